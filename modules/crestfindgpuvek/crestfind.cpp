// The regional-maxima kernel and the host loop that relaunches it.
//
// The result B starts with every pixel marked; a pixel is cleared when a
// neighbour is higher, or when an equal neighbour has been cleared. The image is
// cut into 30x30 tiles; one block takes one tile, loads it with a one-pixel halo
// (`subImage` for the image, `subResult` for B), clears inside the tile until
// nothing changes, and when anything changed writes the tile of B back and
// wakes the tiles around it. The host relaunches until a launch changes nothing.
//
// Concurrency on the CPU device. The image is only read. B is read as a halo by
// the blocks of neighbouring tiles while its own block may be writing it back,
// so every access of B that can meet another block's is an atomic: relaxed
// loads of halo bytes, relaxed stores of a tile's border bytes (a tile's inner
// bytes are touched by its own block only). A tile flag is cleared with an
// acquire exchange and set by a neighbour with a release exchange after that
// neighbour's write-back, so a block that finds its flag set also sees the
// bytes of the block that set it. B only goes from 1 to 0 and every clearing is
// justified by the final image, whatever mix of old and new halo bytes a block
// sees; a tile whose halo changed after it was loaded is flagged again; and the
// host stops only after a launch in which no tile changed, when every tile is
// stable against its final halo. The marking is therefore exact, whatever the
// number of workers and the order of the blocks (only the number of launches
// may vary).
#include "crestfind.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace pixo::crestfind {
namespace {

using pixo::device::Block;

// Logical pixels are bytes holding 0 or 1 and compare as small integers.
template <class T> using Pixel = std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>;

constexpr unsigned S = 30;     // tile side
constexpr unsigned W = S + 2;  // stride of the shared tiles

// Grid limits of the runtime. Tile counts are kept in 64 bits; a grid larger
// than a launch allows is folded, each block taking every gridDim-th tile.
constexpr uint64_t kMaxGridX = 2147483647u;
constexpr uint64_t kMaxGridY = 65535u;

inline uint8_t loadShared(const uint8_t* p) {
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(p)).load(std::memory_order_relaxed);
}
inline void storeShared(uint8_t* p, uint8_t v) { std::atomic_ref<uint8_t>(*p).store(v, std::memory_order_relaxed); }

// Comparisons are those of the element type (ordered IEEE comparisons for
// floating point): a NaN is neither higher nor equal than anything, so a NaN
// pixel is never cleared and never clears a neighbour.

// First pass over a column: a pixel with a higher neighbour is cleared. `img`
// and `res` are the column in `subImage` and `subResult`, `a`/`b` the image
// columns on either side. Returns whether a byte of the column changed.
template <class V, int Conn>
inline bool clearBelowHigher(const V* img, const V* a, const V* b, uint8_t* res, unsigned R) {
    uint8_t changed = 0;
    for (unsigned t = 1; t <= R; ++t) {
        const V v = img[t];
        bool higher = (img[t - 1] > v) | (img[t + 1] > v) | (a[t] > v) | (b[t] > v);
        if constexpr (Conn == 1) higher |= (a[t - 1] > v) | (a[t + 1] > v) | (b[t - 1] > v) | (b[t + 1] > v);
        const uint8_t old = res[t];
        const uint8_t now = uint8_t(old & uint8_t(!higher));
        changed |= uint8_t(old ^ now);
        res[t] = now;
    }
    return changed != 0;
}

// One column of a sweep: a pixel is cleared when an equal pixel among its
// neighbours in the side columns (`a`, `b` with their results `ra`, `rb`) is
// cleared (a vectorised pass), then two scans carry clearing down and up the
// column through runs of equal pixels, so that it travels the whole column in
// one sweep. Returns whether a byte of the column changed.
template <class V, int Conn>
inline bool sweepColumn(const V* img, uint8_t* res, const V* a, const uint8_t* ra, const V* b, const uint8_t* rb,
                        unsigned R, uint8_t* next) {
    for (unsigned t = 1; t <= R; ++t) {
        const V v = img[t];
        bool clear = ((a[t] == v) & (ra[t] == 0)) | ((b[t] == v) & (rb[t] == 0));
        if constexpr (Conn == 1) {
            clear |= ((a[t - 1] == v) & (ra[t - 1] == 0)) | ((a[t + 1] == v) & (ra[t + 1] == 0)) |
                     ((b[t - 1] == v) & (rb[t - 1] == 0)) | ((b[t + 1] == v) & (rb[t + 1] == 0));
        }
        next[t] = uint8_t(res[t] & uint8_t(!clear));
    }
    uint8_t carry = res[0];
    for (unsigned t = 1; t <= R; ++t) {
        if (carry == 0 && img[t - 1] == img[t]) next[t] = 0;
        carry = next[t];
    }
    carry = res[R + 1];
    for (unsigned t = R; t >= 1; --t) {
        if (carry == 0 && img[t + 1] == img[t]) next[t] = 0;
        carry = next[t];
    }
    uint8_t changed = 0;
    for (unsigned t = 1; t <= R; ++t) changed |= uint8_t(next[t] ^ res[t]);
    if (changed != 0) std::memcpy(res + 1, next + 1, R);
    return changed != 0;
}

// Copies the missing halo where the image ends from the nearest loaded pixels
// (rows first, then whole columns, which also fills the corners), so that
// positions outside the image behave as copies of the edge pixels.
template <class U>
inline void replicateHalo(U* tile, unsigned R, unsigned C, bool top, bool bottom, bool left, bool right) {
    const unsigned b0 = left ? 0 : 1;
    const unsigned b1 = right ? C + 1 : C;
    if (!top)
        for (unsigned b = b0; b <= b1; ++b) tile[b * W] = tile[b * W + 1];
    if (!bottom)
        for (unsigned b = b0; b <= b1; ++b) tile[b * W + R + 1] = tile[b * W + R];
    if (!left) std::memcpy(tile, tile + W, (R + 2) * sizeof(U));
    if (!right) std::memcpy(tile + (C + 1) * W, tile + C * W, (R + 2) * sizeof(U));
}

// The work of one block on tile (x, y).
template <class T, int Conn>
void crestTile(const Pixel<T>* image, uint8_t* B, uint64_t M, uint64_t N, uint32_t* tileFlags, uint64_t TR,
               uint64_t TC, uint32_t* changeFlag, uint64_t x, uint64_t y) {
    using V = Pixel<T>;

    std::atomic_ref<uint32_t> flag(tileFlags[y * TR + x]);
    if (flag.load(std::memory_order_relaxed) == 0) return;
    flag.exchange(0, std::memory_order_acquire);

    __shared__ alignas(64) V subImage[W * W];
    __shared__ alignas(64) uint8_t subResult[W * W];
    alignas(64) uint8_t next[W];

    const uint64_t r0 = x * S;
    const uint64_t c0 = y * S;
    const unsigned R = unsigned(std::min<uint64_t>(S, M - r0));
    const unsigned C = unsigned(std::min<uint64_t>(S, N - c0));
    const bool top = r0 > 0;
    const bool bottom = r0 + R < M;
    const bool left = c0 > 0;
    const bool right = c0 + C < N;

    // Load: pixel (r, c) goes to row r - r0 + 1, column c - c0 + 1 of both tiles.
    for (unsigned b = left ? 0 : 1; b <= (right ? C + 1 : C); ++b) {
        const uint64_t first = (c0 + b - 1) * M + r0;
        const V* ic = image + first;
        const uint8_t* bc = B + first;
        V* si = subImage + b * W;
        uint8_t* sr = subResult + b * W;
        std::memcpy(si + 1, ic, R * sizeof(V));
        if (b == 0 || b == C + 1) {
            for (unsigned t = 0; t < R; ++t) sr[t + 1] = loadShared(bc + t);
        } else {
            std::memcpy(sr + 1, bc, R);
        }
        if (top) {
            si[0] = ic[-1];
            sr[0] = loadShared(bc - 1);
        }
        if (bottom) {
            si[R + 1] = ic[R];
            sr[R + 1] = loadShared(bc + R);
        }
    }
    replicateHalo(subImage, R, C, top, bottom, left, right);
    replicateHalo(subResult, R, C, top, bottom, left, right);
    // -- barrier --

    bool needToPropagate = false;
    for (unsigned b = 1; b <= C; ++b)
        needToPropagate |= clearBelowHigher<V, Conn>(subImage + b * W, subImage + (b - 1) * W,
                                                     subImage + (b + 1) * W, subResult + b * W, R);

    // Sweeps to local stability, alternately left to right and right to left
    // (each side column of a pixel is the updated one in one of the two).
    bool localChange;
    unsigned sweep = 0;
    do {
        localChange = false;
        const bool forward = (sweep++ & 1u) == 0;
        for (unsigned k = 1; k <= C; ++k) {
            const unsigned b = forward ? k : C + 1 - k;
            localChange |= sweepColumn<V, Conn>(subImage + b * W, subResult + b * W, subImage + (b - 1) * W,
                                                subResult + (b - 1) * W, subImage + (b + 1) * W,
                                                subResult + (b + 1) * W, R, next);
        }
        needToPropagate |= localChange;
    } while (localChange);
    if (!needToPropagate) return;

    std::atomic_ref<uint32_t>(*changeFlag).store(1u, std::memory_order_relaxed);
    // Write-back of the tile's inner part (never the halo). The first and last
    // row and column are what neighbouring blocks read as their halo.
    for (unsigned b = 1; b <= C; ++b) {
        uint8_t* dst = B + (c0 + b - 1) * M + r0;
        const uint8_t* src = subResult + b * W + 1;
        if (b == 1 || b == C || R <= 2) {
            for (unsigned t = 0; t < R; ++t) storeShared(dst + t, src[t]);
        } else {
            storeShared(dst, src[0]);
            std::memcpy(dst + 1, src + 1, R - 2);
            storeShared(dst + R - 1, src[R - 1]);
        }
    }
    // Wake the neighbouring tiles (the four sharing an edge, and with
    // 8-connectivity the four sharing a corner). Neighbours are found on the
    // two-dimensional tile grid, so no tile of another tile column is woken.
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if ((dx == 0 && dy == 0) || (Conn == 0 && dx != 0 && dy != 0)) continue;
            if ((dx < 0 && x == 0) || (dx > 0 && x + 1 == TR) || (dy < 0 && y == 0) || (dy > 0 && y + 1 == TC))
                continue;
            std::atomic_ref<uint32_t>(tileFlags[(y + dy) * TR + (x + dx)]).exchange(1u, std::memory_order_release);
        }
    }
}

// image: M-by-N; B: the marking, 1 = maximum; tileFlags: one word per tile;
// changeFlag: set to 1 when a tile changed.
template <class T, int ConnType>
__global__ void crestfindKernel(const Block& blk, const T* image, bool* B, uint64_t M, uint64_t N,
                                uint32_t* tileFlags, uint32_t* changeFlag) {
    const uint64_t TR = (M + S - 1) / S;
    const uint64_t TC = (N + S - 1) / S;
    for (uint64_t y = blk.blockIdx.y; y < TC; y += blk.gridDim.y)
        for (uint64_t x = blk.blockIdx.x; x < TR; x += blk.gridDim.x)
            crestTile<T, ConnType>(reinterpret_cast<const Pixel<T>*>(image), reinterpret_cast<uint8_t*>(B), M, N,
                                   tileFlags, TR, TC, changeFlag, x, y);
}

// Owns one cudaMalloc'd buffer and frees it on every exit.
class DeviceBuffer {
public:
    DeviceBuffer() = default;
    ~DeviceBuffer() {
        if (p_ != nullptr) cudaFree(p_);
    }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    cudaError_t allocate(size_t bytes) {
        void* p = nullptr;
        const cudaError_t status = cudaMalloc(&p, bytes);
        if (status == cudaSuccess) p_ = p;
        return status;
    }
    template <class U> U* get() const { return static_cast<U*>(p_); }

private:
    void* p_ = nullptr;
};

// Launches until a launch reports no change. No cap on the number of launches:
// every launch that reports a change has cleared some pixel.
template <class T, int Conn>
cudaError_t iterate(const T* image, bool* B, uint64_t M, uint64_t N, uint32_t* tileFlags, uint32_t* changeFlag) {
    const uint64_t TR = (M + S - 1) / S;
    const uint64_t TC = (N + S - 1) / S;
    const dim3 grid(unsigned(std::min(TR, kMaxGridX)), unsigned(std::min(TC, kMaxGridY)), 1);
    const dim3 block(32, 1, 1);
    uint32_t changed = 0;
    do {
        cudaError_t status = cudaMemset(changeFlag, 0, sizeof(uint32_t));
        if (status != cudaSuccess) return status;
        if ((status = cudaConfigureCall(grid, block, 0, 0)) != cudaSuccess) return status;
        status = cudaLaunch(crestfindKernel<T, Conn>, image, B, M, N, tileFlags, changeFlag);
        if (status != cudaSuccess) return status;
        // Its own status is not examined: a device failure shows in the copy
        // below or in the caller's final check.
        (void)cudaDeviceSynchronize();
        status = cudaMemcpy(&changed, changeFlag, sizeof changed, cudaMemcpyDeviceToHost);
        if (status != cudaSuccess) return status;
    } while (changed != 0);
    return cudaSuccess;
}

}  // namespace

template <class T> cudaError_t crestfind(const T* image, const std::vector<size_t>& dims, bool* out, double conn) {
    const uint64_t M = dims[0];
    const uint64_t N = dims[1];
    uint64_t pages = 1;
    for (size_t d = 2; d < dims.size(); ++d) pages *= dims[d];
    // An empty image has no maxima to mark: its (empty) output is returned
    // without any device work rather than meeting a refused launch.
    if (M == 0 || N == 0 || pages == 0) return cudaSuccess;

    const uint64_t TR = (M + S - 1) / S;
    const uint64_t TC = (N + S - 1) / S;
    const uint64_t NT = TR * TC;
    const uint64_t pixels = M * N;

    DeviceBuffer tileFlags;
    DeviceBuffer changeFlag;
    cudaError_t status = tileFlags.allocate(NT * sizeof(uint32_t));
    if (status != cudaSuccess) return status;
    // Every byte 1: every tile starts pending.
    if ((status = cudaMemset(tileFlags.get<void>(), 1, NT * sizeof(uint32_t))) != cudaSuccess) return status;
    if ((status = changeFlag.allocate(sizeof(uint32_t))) != cudaSuccess) return status;
    // Every pixel of every page starts marked.
    if ((status = cudaMemset(out, 1, pixels * pages)) != cudaSuccess) return status;

    if (conn != 8.0 && conn != 4.0) return cudaSuccess;  // no iteration: every pixel stays marked
    // Each further page of an N-D array is an image of its own.
    for (uint64_t p = 0; p < pages; ++p) {
        if (p > 0 && (status = cudaMemset(tileFlags.get<void>(), 1, NT * sizeof(uint32_t))) != cudaSuccess)
            return status;
        const T* I = image + p * pixels;
        bool* B = out + p * pixels;
        status = conn == 8.0 ? iterate<T, 1>(I, B, M, N, tileFlags.get<uint32_t>(), changeFlag.get<uint32_t>())
                             : iterate<T, 0>(I, B, M, N, tileFlags.get<uint32_t>(), changeFlag.get<uint32_t>());
        if (status != cudaSuccess) return status;
    }
    return cudaSuccess;
}

#define PIXO_CRESTFIND_INSTANCE(T) template cudaError_t crestfind<T>(const T*, const std::vector<size_t>&, bool*, double);
PIXO_CRESTFIND_INSTANCE(bool)
PIXO_CRESTFIND_INSTANCE(double)
PIXO_CRESTFIND_INSTANCE(float)
PIXO_CRESTFIND_INSTANCE(signed char)
PIXO_CRESTFIND_INSTANCE(unsigned char)
PIXO_CRESTFIND_INSTANCE(short)
PIXO_CRESTFIND_INSTANCE(unsigned short)
PIXO_CRESTFIND_INSTANCE(int)
PIXO_CRESTFIND_INSTANCE(unsigned int)
#undef PIXO_CRESTFIND_INSTANCE

}  // namespace pixo::crestfind
