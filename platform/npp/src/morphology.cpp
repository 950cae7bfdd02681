// Flat 8-bit erosion and dilation with an arbitrary mask.
//
// The mask is split into horizontal runs of set entries. The maximum (minimum)
// over a run of length L is a 1-D window of length L along a line: up to
// eight straight from the source line (L loads per step) or, when a shorter
// length L' >= L - L' is also needed, as max(H_L'[u], H_L'[u + L - L']) (two
// loads), longer ones by
// doubling: P2[u] = max(P1[u], P1[u + 1]), P4[u] = max(P2[u], P2[u + 2]), ...,
// and for 2^k <= L < 2^(k+1) H_L[u] = max(P_2^k[u], P_2^k[u + L - 2^k]). Each
// output line is then the maximum of one H_L line per run. A band of output
// lines streams its source lines once, keeping the H_L lines of the last
// mask-height source lines in a ring, so a rectangle costs one window pass per
// source line plus one pass per eight mask lines per output line (no clearing
// pass), all of them byte-wide vector max/min over contiguous memory. The
// result is exact whatever the banding; a small image runs as one band on the
// calling thread.
//
// The bordered variants read a whole source image of known size: a line that
// lies outside it is its nearest line, and a line's bytes before and after it
// are its first and last byte (replication). Windows within a line are taken
// in place; those reaching past its ends are running maxima (minima) of its
// first or last bytes. (Only a run longer than eight that reaches past the
// image has its line assembled in a line buffer first.)
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <cuda_runtime.h>

#include "device_controls.h"

#include "internal.h"

namespace {

struct Run {
    int line;   // mask line j
    int off;    // first entry i
    int len;
};

struct MaskRuns {
    std::vector<Run> runs;
    std::vector<int> lengths;   // distinct run lengths, ascending
    int maxLen = 0;
    int lengthIndex(int len) const {
        return int(std::lower_bound(lengths.begin(), lengths.end(), len) - lengths.begin());
    }
};

MaskRuns runsOf(const Npp8u* mask, NppiSize size) {
    MaskRuns m;
    for (int j = 0; j < size.height; ++j) {
        const Npp8u* line = mask + ptrdiff_t(j) * size.width;
        for (int i = 0; i < size.width;) {
            if (!line[i]) { ++i; continue; }
            int e = i;
            while (e < size.width && line[e]) ++e;
            m.runs.push_back({j, i, e - i});
            m.lengths.push_back(e - i);
            m.maxLen = std::max(m.maxLen, e - i);
            i = e;
        }
    }
    std::sort(m.lengths.begin(), m.lengths.end());
    m.lengths.erase(std::unique(m.lengths.begin(), m.lengths.end()), m.lengths.end());
    return m;
}

template <bool Dilate> inline uint8_t pick(uint8_t a, uint8_t b) { return Dilate ? std::max(a, b) : std::min(a, b); }

// Bytes per step of the line loops below.
constexpr ptrdiff_t kBlock = 32;

// Runs step(u, kBlock) over [0, n) in blocks of kBlock bytes, the last one
// moved back to end at n (overlapping its predecessor) instead of a scalar
// tail: a line of 254 bytes costs eight vector steps, not seven and 30 scalar
// ones. Every loop below writes an output that overlaps none of its inputs,
// and each byte's result depends on its own inputs only (a maximum or minimum,
// possibly with the output's old byte, which it is again when taken twice),
// so a byte computed twice gets the same value. Lines shorter than a block run
// byte by byte.
template <class Step> inline void overLine(ptrdiff_t n, Step&& step) {
    if (n < kBlock) {
        step(0, n);
        return;
    }
    ptrdiff_t u = 0;
    for (; u + kBlock <= n; u += kBlock) step(u, kBlock);
    if (u < n) step(n - kBlock, kBlock);
}

template <bool Dilate> void combine(uint8_t* __restrict out, const uint8_t* a, const uint8_t* b, ptrdiff_t n) {
    overLine(n, [&](ptrdiff_t u, ptrdiff_t m) {
        uint8_t* __restrict o = out + u;
        const uint8_t* __restrict x = a + u;
        const uint8_t* __restrict y = b + u;
        for (ptrdiff_t j = 0; j < m; ++j) o[j] = pick<Dilate>(x[j], y[j]);
    });
}

template <bool Dilate> void accumulate(uint8_t* __restrict acc, const uint8_t* __restrict h, ptrdiff_t n) {
    overLine(n, [&](ptrdiff_t u, ptrdiff_t m) {
        uint8_t* __restrict o = acc + u;
        const uint8_t* __restrict x = h + u;
        for (ptrdiff_t j = 0; j < m; ++j) o[j] = pick<Dilate>(o[j], x[j]);
    });
}

// Input lines combined in one pass over an output line.
constexpr int kPass = 8;

// out[u] = max (min) of in[0][u] .. in[K-1][u], and of out[u] itself when
// `Into` is set: one pass over the output for up to kPass inputs.
template <bool Dilate, int K, bool Into>
void pickOf(uint8_t* __restrict out, const uint8_t* const* in, ptrdiff_t n) {
    static_assert(K >= 1 && K <= kPass);
    const uint8_t* __restrict p0 = in[0];
    const uint8_t* __restrict p1 = in[K > 1 ? 1 : 0];
    const uint8_t* __restrict p2 = in[K > 2 ? 2 : 0];
    const uint8_t* __restrict p3 = in[K > 3 ? 3 : 0];
    const uint8_t* __restrict p4 = in[K > 4 ? 4 : 0];
    const uint8_t* __restrict p5 = in[K > 5 ? 5 : 0];
    const uint8_t* __restrict p6 = in[K > 6 ? 6 : 0];
    const uint8_t* __restrict p7 = in[K > 7 ? 7 : 0];
    overLine(n, [&](ptrdiff_t u, ptrdiff_t m) {
        uint8_t* __restrict o = out + u;
        const uint8_t* __restrict q0 = p0 + u;
        const uint8_t* __restrict q1 = p1 + u;
        const uint8_t* __restrict q2 = p2 + u;
        const uint8_t* __restrict q3 = p3 + u;
        const uint8_t* __restrict q4 = p4 + u;
        const uint8_t* __restrict q5 = p5 + u;
        const uint8_t* __restrict q6 = p6 + u;
        const uint8_t* __restrict q7 = p7 + u;
        for (ptrdiff_t j = 0; j < m; ++j) {
            uint8_t v = q0[j];
            if constexpr (K > 1) v = pick<Dilate>(v, q1[j]);
            if constexpr (K > 2) v = pick<Dilate>(v, q2[j]);
            if constexpr (K > 3) v = pick<Dilate>(v, q3[j]);
            if constexpr (K > 4) v = pick<Dilate>(v, q4[j]);
            if constexpr (K > 5) v = pick<Dilate>(v, q5[j]);
            if constexpr (K > 6) v = pick<Dilate>(v, q6[j]);
            if constexpr (K > 7) v = pick<Dilate>(v, q7[j]);
            if constexpr (Into) v = pick<Dilate>(o[j], v);
            o[j] = v;
        }
    });
}

template <bool Dilate, bool Into, size_t... K>
constexpr auto pickTable(std::index_sequence<K...>) {
    using Fn = void (*)(uint8_t*, const uint8_t* const*, ptrdiff_t);
    return std::array<Fn, sizeof...(K)>{&pickOf<Dilate, int(K) + 1, Into>...};
}

// out = the max (min) over `count` >= 1 input lines, in as few passes of up
// to kPass inputs as it takes, of about equal size (no pass of one input
// after full ones); `out` must not overlap the inputs.
template <bool Dilate> void pickAll(uint8_t* out, const uint8_t* const* in, size_t count, ptrdiff_t n) {
    static constexpr auto first = pickTable<Dilate, false>(std::make_index_sequence<kPass>());
    static constexpr auto more = pickTable<Dilate, true>(std::make_index_sequence<kPass>());
    const size_t passes = (count + kPass - 1) / kPass;
    for (size_t p = 0, done = 0; p < passes; ++p) {
        const size_t k = (count - done) / (passes - p);   // the last passes take the remainder

        if (done == 0 && k == 1) std::memcpy(out, in[0], size_t(n));
        else (done == 0 ? first : more)[k - 1](out, in + done, n);
        done += k;
    }
}

// out = the max (min) of k <= kPass input lines, or of them and out itself.
template <bool Dilate> void pickFirst(int k, uint8_t* out, const uint8_t* const* in, ptrdiff_t n) {
    static constexpr auto first = pickTable<Dilate, false>(std::make_index_sequence<kPass>());
    if (k == 1) std::memcpy(out, in[0], size_t(n));
    else first[size_t(k - 1)](out, in, n);
}
template <bool Dilate> void pickMore(int k, uint8_t* out, const uint8_t* const* in, ptrdiff_t n) {
    static constexpr auto more = pickTable<Dilate, true>(std::make_index_sequence<kPass>());
    more[size_t(k - 1)](out, in, n);
}

// Windows up to this length are taken straight from the source line (one
// pass of as many loads as the length) instead of through the doubling
// pyramid (a pass of two loads and a store per doubling).
constexpr int kDirectWindow = kPass;

// out[u] = the max (min) of src[u .. u + W - 1] for u < count: W loads from
// one base per step. (A plain loop over restrict parameters: the compiler
// vectorises it without the per-block overlap checks that the blocks of
// overLine cost here.)
template <bool Dilate, int W>
void windowOf(uint8_t* __restrict out, const uint8_t* __restrict src, ptrdiff_t count) {
    for (ptrdiff_t u = 0; u < count; ++u) {
        uint8_t v = src[u];
        for (int i = 1; i < W; ++i) v = pick<Dilate>(v, src[u + i]);
        out[u] = v;
    }
}

// out[u] = the max (min) of a[u] and a[u + shift] for u < count: the window
// of length L + shift from windows of length L >= shift (two loads instead of
// L + shift).
template <bool Dilate>
void twoOf(uint8_t* __restrict out, const uint8_t* __restrict a, ptrdiff_t shift, ptrdiff_t count) {
    for (ptrdiff_t u = 0; u < count; ++u) out[u] = pick<Dilate>(a[u], a[u + shift]);
}

// The first and last window of a replicated line (below) that lie wholly
// in the line: windows [lo, hi) are taken in place.
struct InLine {
    ptrdiff_t lo, hi;
};
inline InLine inLine(ptrdiff_t width, ptrdiff_t x, ptrdiff_t W, ptrdiff_t count) {
    const ptrdiff_t lo = std::clamp<ptrdiff_t>(-x, 0, count);                  // windows from lo start in the line
    const ptrdiff_t hi = std::clamp<ptrdiff_t>(width - W + 1 - x, lo, count);  // and up to hi end in it
    return {lo, hi};
}

// The windows of a replicated line outside [lo, hi): one that starts before
// the line covers its first bytes up to where it ends (the first byte standing
// for those before it), one that ends past the line its last bytes from where
// it starts: a running maximum (minimum) of at most W bytes from each end
// serves them all.
template <bool Dilate, int W>
void replicatedEnds(uint8_t* out, const uint8_t* row, ptrdiff_t width, ptrdiff_t x, ptrdiff_t count, InLine in) {
    const ptrdiff_t k = std::min<ptrdiff_t>(W, width);
    uint8_t ends[W];
    if (in.lo > 0) {
        ends[0] = row[0];   // ends[i]: bytes 0 .. i
        for (ptrdiff_t i = 1; i < k; ++i) ends[i] = pick<Dilate>(ends[i - 1], row[i]);
        for (ptrdiff_t u = 0; u < in.lo; ++u) out[u] = ends[std::clamp<ptrdiff_t>(x + u + W - 1, 0, k - 1)];
    }
    if (in.hi < count) {
        ends[0] = row[width - 1];   // ends[i]: bytes width - 1 - i .. width - 1
        for (ptrdiff_t i = 1; i < k; ++i) ends[i] = pick<Dilate>(ends[i - 1], row[width - 1 - i]);
        for (ptrdiff_t u = in.hi; u < count; ++u)
            out[u] = ends[width - 1 - std::clamp<ptrdiff_t>(x + u, width - k, width - 1)];
    }
}

// The windows over a line of `width` bytes whose bytes before and after it
// are its first and last byte (replication): out[u] covers row bytes
// x + u .. x + u + W - 1.
template <bool Dilate, int W>
void windowOfReplicated(uint8_t* out, const uint8_t* row, ptrdiff_t width, ptrdiff_t x, ptrdiff_t count) {
    const InLine in = inLine(width, x, W, count);
    if (in.hi > in.lo) windowOf<Dilate, W>(out + in.lo, row + x + in.lo, in.hi - in.lo);
    replicatedEnds<Dilate, W>(out, row, width, x, count, in);
}

template <bool Dilate, size_t... W> constexpr auto windowTable(std::index_sequence<W...>) {
    using Fn = void (*)(uint8_t*, const uint8_t*, ptrdiff_t);
    return std::array<Fn, sizeof...(W)>{&windowOf<Dilate, int(W) + 1>...};
}
template <bool Dilate, size_t... W> constexpr auto replicatedTable(std::index_sequence<W...>) {
    using Fn = void (*)(uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, ptrdiff_t);
    return std::array<Fn, sizeof...(W)>{&windowOfReplicated<Dilate, int(W) + 1>...};
}

// Windows of length L <= kDirectWindow, in place and over a replicated line.
template <bool Dilate> void directWindow(uint8_t* out, const uint8_t* src, ptrdiff_t L, ptrdiff_t count) {
    static constexpr auto table = windowTable<Dilate>(std::make_index_sequence<kDirectWindow>());
    table[size_t(L - 1)](out, src, count);
}
template <bool Dilate>
void edgeWindow(uint8_t* out, const uint8_t* row, ptrdiff_t width, ptrdiff_t x, ptrdiff_t L, ptrdiff_t count) {
    static constexpr auto table = replicatedTable<Dilate>(std::make_index_sequence<kDirectWindow>());
    table[size_t(L - 1)](out, row, width, x, count);
}

// Loads per byte of a source line that its window lines cost (a rough
// measure of work, for the banding below).
ptrdiff_t rowLoads(const MaskRuns& mask) {
    ptrdiff_t loads = 0;
    for (int L : mask.lengths) loads += L <= kDirectWindow ? L : 2 * std::bit_width(unsigned(L));
    return loads;
}

// A call of at most this many loads runs as one band on the calling thread
// (a few tens of microseconds of work, any mask on a 256x256 image: waking
// the device's workers, and on a busy machine waiting for them to be
// scheduled, costs as much as sharing it saves).
constexpr ptrdiff_t kOneThreadLoads = ptrdiff_t(4) << 20;
// Larger ones in bands of about this many loads, at least two per worker (a
// grid of two blocks or fewer runs on the calling thread).
constexpr ptrdiff_t kBandLoads = ptrdiff_t(2) << 20;

// Output lines per band, given the loads of one source line's window lines and
// of one output line's runs. A band re-reads the mh - 1 source lines before
// its first output line, so bands are at least four times that long.
int linesPerBand(int height, int mh, ptrdiff_t rowLoadsPerLine, ptrdiff_t runLoadsPerLine) {
    const ptrdiff_t total = (rowLoadsPerLine + runLoadsPerLine) * height;
    if (total <= kOneThreadLoads) return height;
    const unsigned setting = pixo::device::workerThreads();
    const ptrdiff_t workers = setting ? setting : std::max(1u, std::thread::hardware_concurrency());
    const ptrdiff_t bands = std::max({ptrdiff_t(4), 2 * workers, total / kBandLoads});
    const int shortest = std::min(height, std::max(8, 4 * (mh - 1)));
    return std::max<int>(shortest, int((height + bands - 1) / bands));
}

// Where the windows of a primitive read. The plain primitives address lines
// relative to pSrc and trust the caller's bounds; the bordered ones know the
// image (size, and the region's first pixel in it) and replicate its border.
struct Source {
    const Npp8u* pSrc;
    int nSrcStep;
    bool bordered;
    NppiBorderType border;  // bordered: only NPP_BORDER_REPLICATE is supported
    NppiSize size;     // bordered: the whole image
    NppiPoint offset;  // bordered: the pixel of the image that dst(0, 0) is anchored at
};

// The n source bytes a window line of source line `line` (relative to the
// region's first line; may lie outside) reads, starting `lead` bytes before
// the region's first column: in place when they lie in the image, otherwise
// assembled in `staging` (n bytes) with the image's border replicated.
inline const Npp8u* sourceBytes(const Source& s, ptrdiff_t line, ptrdiff_t lead, ptrdiff_t n, uint8_t* staging) {
    if (!s.bordered) return s.pSrc + line * s.nSrcStep - lead;
    const ptrdiff_t y = std::clamp<ptrdiff_t>(ptrdiff_t(s.offset.y) + line, 0, s.size.height - 1);
    const Npp8u* row = s.pSrc + y * s.nSrcStep;
    const ptrdiff_t x = ptrdiff_t(s.offset.x) - lead, w = s.size.width;
    if (x >= 0 && x + n <= w) return row + x;
    const ptrdiff_t before = std::min(n, std::max<ptrdiff_t>(0, -x));        // bytes left of the image
    const ptrdiff_t inside = std::clamp<ptrdiff_t>(w - x, before, n) - before;  // bytes within it
    std::memset(staging, row[0], size_t(before));
    if (inside > 0) std::memcpy(staging + before, row + x + before, size_t(inside));
    std::memset(staging + before + inside, row[w - 1], size_t(n - before - inside));
    return staging;
}

// A full rectangle W x H (W <= kDirectWindow) over bands of output lines
// [first, last), in chunks whose window lines (stride w) stay in cache: each
// chunk takes the windows of its new source lines, then each output line the
// max (min) of H window lines. Where lines follow each other in memory at
// the stride of the window lines (the usual whole image) each of the two
// passes is one pass over the whole chunk: the windows computed across the
// joins of consecutive lines are the ones a replicated line replaces by its
// ends, so only those few per line are computed apart.
template <bool Dilate, int W>
void rectangleBand(const Source& src, int lead, int ay, int H, Npp8u* pDst, int nDstStep, int w, int first,
                   int last) {
    const ptrdiff_t kChunkBytes = ptrdiff_t(64) << 10;
    const int chunk = int(std::min<ptrdiff_t>(last - first, std::max<ptrdiff_t>(8, kChunkBytes / w - (H - 1))));
    std::unique_ptr<uint8_t[]> h(new uint8_t[size_t(chunk + H - 1) * size_t(w)]);
    const bool flatSource = src.nSrcStep == w;
    // Window lines of source lines [s0, s1) (relative to the region's first
    // line) into h from line r0 on.
    auto windows = [&](ptrdiff_t s0, ptrdiff_t s1, ptrdiff_t r0) {
        uint8_t* out = h.get() + r0 * w;
        if (!src.bordered) {
            const Npp8u* line = src.pSrc + s0 * src.nSrcStep - lead;
            if (flatSource) {
                windowOf<Dilate, W>(out, line, (s1 - s0) * w);
                return;
            }
            for (ptrdiff_t s = s0; s < s1; ++s, out += w, line += src.nSrcStep) windowOf<Dilate, W>(out, line, w);
            return;
        }
        const ptrdiff_t x = ptrdiff_t(src.offset.x) - lead, width = src.size.width;
        const InLine in = inLine(width, x, W, w);
        // Lines [inside0, inside1) lie in the image; the others are its first or last line.
        const ptrdiff_t inside0 = std::clamp<ptrdiff_t>(-src.offset.y, s0, s1);
        const ptrdiff_t inside1 = std::clamp<ptrdiff_t>(src.size.height - src.offset.y, inside0, s1);
        auto rowOf = [&](ptrdiff_t s) {
            return src.pSrc +
                   std::clamp<ptrdiff_t>(src.offset.y + s, 0, src.size.height - 1) * ptrdiff_t(src.nSrcStep);
        };
        if (flatSource && inside1 - inside0 > 1 && in.hi > in.lo) {
            const Npp8u* row = rowOf(inside0);
            windowOf<Dilate, W>(out + (inside0 - s0) * w + in.lo, row + x + in.lo,
                                (inside1 - inside0 - 1) * w + in.hi - in.lo);
            for (ptrdiff_t s = inside0; s < inside1; ++s, row += w)
                replicatedEnds<Dilate, W>(out + (s - s0) * w, row, width, x, w, in);
            for (ptrdiff_t s = s0; s < inside0; ++s) windowOfReplicated<Dilate, W>(out + (s - s0) * w, rowOf(s), width, x, w);
            for (ptrdiff_t s = inside1; s < s1; ++s) windowOfReplicated<Dilate, W>(out + (s - s0) * w, rowOf(s), width, x, w);
            return;
        }
        for (ptrdiff_t s = s0; s < s1; ++s) windowOfReplicated<Dilate, W>(out + (s - s0) * w, rowOf(s), width, x, w);
    };
    const uint8_t* taps[kPass];
    bool primed = false;
    for (int y0 = first; y0 < last; y0 += chunk) {
        if (pixo::device::interruptPending()) return;  // the launch reports it cut short
        const int y1 = std::min(last, y0 + chunk);
        // Source lines y0 - ay .. y1 - 1 - ay + H - 1 in h; the first H - 1
        // carried over from the chunk before.
        if (primed) std::memmove(h.get(), h.get() + ptrdiff_t(chunk) * w, size_t(H - 1) * size_t(w));
        const ptrdiff_t have = primed ? H - 1 : 0;
        windows(ptrdiff_t(y0) - ay + have, ptrdiff_t(y1) - ay + H - 1, have);
        primed = true;
        Npp8u* out = pDst + ptrdiff_t(y0) * nDstStep;
        for (int done = 0; done < H; done += kPass) {
            const int k = std::min(kPass, H - done);
            for (int j = 0; j < k; ++j) taps[j] = h.get() + ptrdiff_t(done + j) * w;
            auto pass = [&](Npp8u* o, ptrdiff_t count) {
                if (done == 0) pickFirst<Dilate>(k, o, taps, count);
                else pickMore<Dilate>(k, o, taps, count);
            };
            if (nDstStep == w) {
                pass(out, ptrdiff_t(y1 - y0) * w);
                continue;
            }
            for (int y = y0; y < y1; ++y) {
                pass(pDst + ptrdiff_t(y) * nDstStep, w);
                for (int j = 0; j < k; ++j) taps[j] += w;
            }
            for (int j = 0; j < k; ++j) taps[j] = h.get() + ptrdiff_t(done + j) * w;
        }
    }
}

template <bool Dilate, size_t... W> constexpr auto rectangleTable(std::index_sequence<W...>) {
    using Fn = void (*)(const Source&, int, int, int, Npp8u*, int, int, int, int);
    return std::array<Fn, sizeof...(W)>{&rectangleBand<Dilate, int(W) + 1>...};
}

// Whether the mask's set entries are all of it (one run per line, of the
// mask's width).
bool isFullRectangle(const MaskRuns& mask, NppiSize size) {
    if (mask.runs.size() != size_t(size.height)) return false;
    for (const Run& r : mask.runs)
        if (r.off != 0 || r.len != size.width) return false;
    return true;
}

// Whether the window line of length L is best taken from the line of the
// next shorter length `shorter` (still intact: not the buffer about to be
// written, as in the line-by-line path, whose lengths share one buffer),
// which it may be when it is at most twice as long.
inline bool fromShorter(const uint8_t* shorter, ptrdiff_t shorterLen, const uint8_t* out, ptrdiff_t L) {
    return shorter != nullptr && shorter != out && L > 2 && L - shorterLen <= shorterLen;
}

template <bool Dilate>
NppStatus morphology(pixo::npp::Primitive p, const Source& source, Npp8u* pDst, int nDstStep, NppiSize roi,
                     const Npp8u* pMask, NppiSize maskSize, NppiPoint anchor) {
    using namespace pixo::npp::detail;
    if (NppStatus s = countCall(p)) return s;
    if (source.bordered && source.border != NPP_BORDER_REPLICATE) return NPP_NOT_SUPPORTED_MODE_ERROR;
    if (source.pSrc == nullptr || pDst == nullptr || pMask == nullptr) return NPP_NULL_POINTER_ERROR;
    if (roi.width < 0 || roi.height < 0) return NPP_SIZE_ERROR;
    if (maskSize.width <= 0 || maskSize.height <= 0) return NPP_SIZE_ERROR;
    if (anchor.x < 0 || anchor.y < 0 || anchor.x >= maskSize.width || anchor.y >= maskSize.height)
        return NPP_BAD_ARG_ERROR;
    // A bordered image must have a pixel to replicate, and the region must
    // start on one of its pixels (our choice: other offsets are refused).
    if (source.bordered) {
        if (source.size.width <= 0 || source.size.height <= 0) return NPP_SIZE_ERROR;
        if (source.offset.x < 0 || source.offset.y < 0 || source.offset.x >= source.size.width ||
            source.offset.y >= source.size.height)
            return NPP_BAD_ARG_ERROR;
    }
    const int srcLine = source.bordered ? source.size.width : roi.width;
    if (source.nSrcStep <= 0 || nDstStep <= 0 || source.nSrcStep < srcLine || nDstStep < roi.width)
        return NPP_STEP_ERROR;
    if (roi.width == 0 || roi.height == 0) return NPP_NO_ERROR;

    const MaskRuns mask = runsOf(pMask, maskSize);
    const uint8_t init = Dilate ? 0 : 255;
    const int w = roi.width, mh = maskSize.height;
    const ptrdiff_t n = ptrdiff_t(w) + maskSize.width - 1;   // source bytes a window line touches
    const ptrdiff_t lens = ptrdiff_t(mask.lengths.size());
    const ptrdiff_t budget = ptrdiff_t(1) << 20;

    // The H_L lines of one source line: short windows straight from the
    // source, longer ones from the doubling pyramid P_1 (the source itself),
    // P_2, P_4, ... in two alternating buffers, with one combine per distinct
    // length. `dest(l)` gives where H_{lengths[l]} goes (valid for
    // u < n - lengths[l] + 1), or null when it is not needed; `done(l, line)`
    // is told once it is there.
    auto windows = [&](const Npp8u* src, uint8_t* spareA, uint8_t* spareB, auto&& dest, auto&& done) {
        const uint8_t* level = src;
        ptrdiff_t k = 1;
        uint8_t* spare[2] = {spareA, spareB};
        int which = 0;
        const uint8_t* shorter = nullptr;   // the last direct window line, while it is kept
        ptrdiff_t shorterLen = 0;
        for (ptrdiff_t l = 0; l < lens; ++l) {
            const ptrdiff_t L = mask.lengths[size_t(l)];
            uint8_t* out = dest(l);
            if (out == nullptr) continue;
            const ptrdiff_t valid = n - L + 1;
            if (k == 1 && L <= kDirectWindow) {
                if (fromShorter(shorter, shorterLen, out, L)) twoOf<Dilate>(out, shorter, L - shorterLen, valid);
                else directWindow<Dilate>(out, src, L, valid);
                shorter = out, shorterLen = L;
            } else {
                while (2 * k <= L) {
                    uint8_t* next = spare[which];
                    which ^= 1;
                    combine<Dilate>(next, level, level + k, n - 2 * k + 1);
                    level = next;
                    k *= 2;
                }
                if (L == k) std::memcpy(out, level, size_t(valid));
                else combine<Dilate>(out, level, level + (L - k), valid);
            }
            done(l, out);
        }
    };
    // The window lines of source line `line` (relative to the region's first
    // line), from the anchor's column on. A bordered line that reaches past
    // the image takes its inner windows in place and only the few windows
    // that overlap the image's edges byte by byte, when every length is taken
    // directly; otherwise (a pyramid, rare at the edges) the line is first
    // assembled in `staging` with the border replicated.
    auto windowsOf = [&](ptrdiff_t line, uint8_t* staging, uint8_t* spareA, uint8_t* spareB, auto&& dest,
                         auto&& done) {
        const ptrdiff_t lead = anchor.x;
        if (source.bordered && mask.maxLen <= kDirectWindow) {
            const ptrdiff_t y = std::clamp<ptrdiff_t>(ptrdiff_t(source.offset.y) + line, 0, source.size.height - 1);
            const Npp8u* row = source.pSrc + y * source.nSrcStep;
            const ptrdiff_t x = ptrdiff_t(source.offset.x) - lead, width = source.size.width;
            if (x < 0 || x + n > width) {
                const uint8_t* shorter = nullptr;
                ptrdiff_t shorterLen = 0;
                for (ptrdiff_t l = 0; l < lens; ++l) {
                    uint8_t* out = dest(l);
                    if (out == nullptr) continue;
                    const ptrdiff_t L = mask.lengths[size_t(l)];
                    if (fromShorter(shorter, shorterLen, out, L)) twoOf<Dilate>(out, shorter, L - shorterLen, n - L + 1);
                    else edgeWindow<Dilate>(out, row, width, x, L, n - L + 1);
                    shorter = out, shorterLen = L;
                    done(l, out);
                }
                return;
            }
        }
        windows(sourceBytes(source, line, lead, n, staging), spareA, spareB, dest, done);
    };

    // The band's window lines lie hStride bytes apart: n rounded up to whole
    // cache lines, and off a multiple of 512 bytes, so that the lines an
    // output line combines (as many as the mask has runs) do not all fall
    // into the same few cache sets, as they did at a width of 2040 + 8.
    ptrdiff_t hStride = (n + 63) & ~ptrdiff_t(63);
    if (hStride % 512 == 0) hStride += 64;

    if (mask.runs.empty()) {
        return forEachBand(roi.height, linesPerBandFor(w), [&, init](int first, int last) {
            for (int y = first; y < last; ++y) std::memset(pDst + ptrdiff_t(y) * nDstStep, init, size_t(w));
        });
    }
    // Both streaming paths keep about mh window lines per distinct length;
    // a mask too tall for that takes the line-by-line path at the end.
    const bool ringFits = lens * ptrdiff_t(mh) * hStride <= budget * 4;
    if (ringFits && isFullRectangle(mask, maskSize) && maskSize.width <= kDirectWindow) {
        static constexpr auto rectangle = rectangleTable<Dilate>(std::make_index_sequence<kDirectWindow>());
        const auto band = rectangle[size_t(maskSize.width - 1)];
        const int bandLines = linesPerBand(roi.height, mh, rowLoads(mask) * n, ptrdiff_t(mh) * w);
        return forEachBand(roi.height, bandLines, [&](int first, int last) {
            band(source, anchor.x, anchor.y, mh, pDst, nDstStep, w, first, last);
        });
    }
    if (ringFits) {
        // Each band streams its source lines once: a ring of the last mh
        // source lines' window lines (one per distinct length) from which
        // each output line takes its runs. A band re-reads only the mh - 1
        // source lines before its first output line.
        const int bandLines = linesPerBand(roi.height, mh, rowLoads(mask) * n, ptrdiff_t(mask.runs.size()) * w);
        return forEachBand(roi.height, bandLines, [&](int first, int last) {
            // Every byte of the ring's window lines is written before it is
            // read, so the buffers are not cleared.
            std::unique_ptr<uint8_t[]> h(new uint8_t[size_t(lens * mh * hStride)]);
            std::unique_ptr<uint8_t[]> a(new uint8_t[size_t(n)]), b(new uint8_t[size_t(n)]);
            std::unique_ptr<uint8_t[]> staging(source.bordered ? new uint8_t[size_t(n)] : nullptr);
            // ring[l * 2mh + k] and ring[l * 2mh + mh + k]: slot k of the
            // window lines of length index l. Source line r of the band is
            // in slot r % mh, so output line y - first reads mask line j
            // from ring[l * 2mh + (y - first) % mh + j], without a wrap.
            std::vector<uint8_t*> ring(size_t(2 * lens * mh));
            for (ptrdiff_t l = 0; l < lens; ++l)
                for (ptrdiff_t k = 0; k < mh; ++k)
                    ring[size_t(l * 2 * mh + k)] = ring[size_t(l * 2 * mh + mh + k)] =
                        h.get() + (l * mh + k) * hStride;
            auto fill = [&](ptrdiff_t r, ptrdiff_t k) {   // k = r % mh
                windowsOf(ptrdiff_t(first) - anchor.y + r, staging.get(), a.get(), b.get(),
                          [&](ptrdiff_t l) { return ring[size_t(l * 2 * mh + k)]; }, [](ptrdiff_t, uint8_t*) {});
            };
            for (ptrdiff_t r = 0; r + 1 < mh; ++r) fill(r, r);
            // taps[k0 * runs + q]: where run q reads when mask line 0 is in
            // slot k0 (the ring's phase), for every phase once.
            const size_t runs = mask.runs.size();
            std::vector<const uint8_t*> taps(size_t(mh) * runs);
            for (ptrdiff_t k0 = 0; k0 < mh; ++k0)
                for (size_t q = 0; q < runs; ++q) {
                    const Run& run = mask.runs[q];
                    taps[size_t(k0) * runs + q] =
                        ring[size_t(mask.lengthIndex(run.len) * 2 * mh + run.line + k0)] + run.off;
                }
            for (ptrdiff_t r0 = 0, k0 = 0; r0 < last - first; ++r0, k0 = k0 + 1 == mh ? 0 : k0 + 1) {
                if (pixo::device::interruptPending()) return;  // the launch reports it cut short
                fill(r0 + mh - 1, k0 == 0 ? mh - 1 : k0 - 1);
                pickAll<Dilate>(pDst + (first + r0) * ptrdiff_t(nDstStep), taps.data() + size_t(k0) * runs, runs, w);
            }
        });
    }
    // A mask too tall or too varied to keep its source lines: every output
    // line recomputes the windows of each mask line it needs.
    return forEachBand(roi.height, 1, [&, init](int first, int last) {
        std::vector<uint8_t> a(static_cast<size_t>(n)), b(a.size()), hl(a.size()), staging(a.size());
        for (int y = first; y < last; ++y) {
            uint8_t* out = pDst + ptrdiff_t(y) * nDstStep;
            std::memset(out, init, size_t(w));
            size_t next = 0;
            for (int j = 0; j < mh; ++j) {
                if (pixo::device::interruptPending()) return;  // the launch reports it cut short
                const size_t begin = next;
                while (next < mask.runs.size() && mask.runs[next].line == j) ++next;
                if (begin == next) continue;
                windowsOf(
                    ptrdiff_t(y) + j - anchor.y, staging.data(), a.data(), b.data(),
                    [&](ptrdiff_t l) -> uint8_t* {
                        for (size_t q = begin; q < next; ++q)
                            if (mask.runs[q].len == mask.lengths[size_t(l)]) return hl.data();
                        return nullptr;
                    },
                    [&](ptrdiff_t l, uint8_t* line) {
                        for (size_t q = begin; q < next; ++q)
                            if (mask.runs[q].len == mask.lengths[size_t(l)])
                                accumulate<Dilate>(out, line + mask.runs[q].off, w);
                    });
            }
        }
    });
}

}  // namespace

extern "C" {

NppStatus nppiDilate_8u_C1R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                            const Npp8u* pMask, NppiSize oMaskSize, NppiPoint oAnchor) {
    return morphology<true>(pixo::npp::Primitive::Dilate, Source{pSrc, nSrcStep, false, NPP_BORDER_UNDEFINED, {}, {}}, pDst, nDstStep,
                            oSizeROI, pMask, oMaskSize, oAnchor);
}

NppStatus nppiErode_8u_C1R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                           const Npp8u* pMask, NppiSize oMaskSize, NppiPoint oAnchor) {
    return morphology<false>(pixo::npp::Primitive::Erode, Source{pSrc, nSrcStep, false, NPP_BORDER_UNDEFINED, {}, {}}, pDst, nDstStep,
                             oSizeROI, pMask, oMaskSize, oAnchor);
}

NppStatus nppiDilateBorder_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                  Npp8u* pDst, int nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                  NppiSize oMaskSize, NppiPoint oAnchor, NppiBorderType eBorderType) {
    return morphology<true>(pixo::npp::Primitive::DilateBorder, Source{pSrc, nSrcStep, true, eBorderType, oSrcSize, oSrcOffset},
                            pDst, nDstStep, oSizeROI, pMask, oMaskSize, oAnchor);
}

NppStatus nppiErodeBorder_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                 Npp8u* pDst, int nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                 NppiSize oMaskSize, NppiPoint oAnchor, NppiBorderType eBorderType) {
    return morphology<false>(pixo::npp::Primitive::ErodeBorder, Source{pSrc, nSrcStep, true, eBorderType, oSrcSize, oSrcOffset},
                             pDst, nDstStep, oSizeROI, pMask, oMaskSize, oAnchor);
}

}  // extern "C"
