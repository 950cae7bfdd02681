// The median kernels rankwin<T, N, N> and the typed launcher. Included by one
// source file per element class (pixo_sources_per_class in CMakeLists.txt), so
// that the 63 instantiations compile in parallel.
//
// One 16x16 block computes the 16x16 output tile at rows 16*bx.., columns
// 16*by.. from a (16 + 2E)-square tile of the zero-padded image. On the CPU
// device the block's 256 threads are vector lanes: one lane per pixel of a
// tile column (16 rows), and for 8- and 16-bit classes several tile columns
// side by side so that one vector fills 64 bytes. Every lane selects the
// median of its own window without branches: 3x3 and 5x5 windows by min/max
// networks (rankwin_median3.h, rankwin_median5.h), byte windows of 7x7 and
// more by bitwise selection, the others by the forgetful selection of a GPU
// thread written with minimum/maximum pairs. Each lane's result is exactly
// the median of its window.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include <cuda_runtime.h>

#include "frame/classes.h"
#include "frame/device_flag.h"
#include "frame/grid.h"
#include "frame/launch.h"
#include "rankwin.h"
#include "rankwin_minmax.h"
#include "rankwin_median3.h"
#include "rankwin_median5.h"

namespace pixo::rankwin {

constexpr size_t kTile = 16;  // block edge: threads along x (rows) and y (columns)

// Logical pixels are the bytes 0 and 1; their median is taken as unsigned bytes.
using pixo::framework::StoredElement;

// Lanes of one vector (64 bytes): kRows tile rows times kCols tile columns;
// 8-byte values take a tile column in two halves of 8 rows, as vectors of 16
// of them are handled through memory.
template <class U> struct Lanes {
    static constexpr size_t kRows = sizeof(U) == 8 ? kTile / 2 : kTile;
    static constexpr size_t kCols = sizeof(U) >= 4 ? 1 : 64 / (kTile * sizeof(U));
    static constexpr size_t kCount = kRows * kCols;
    typedef U V __attribute__((vector_size(kCount * sizeof(U))));
};

// Forgetful selection of the median of the N-by-N window values load(r, c):
// the first E + 1 columns form the working set; each further value replaces
// the set's minimum while its maximum is dropped; the last N values give up
// their minimum and maximum E times.
template <class V, int N, class Load> inline V forgetfulMedian(Load&& load) {
    constexpr int E = (N - 1) / 2;
    constexpr int W = N * (N + 1) / 2;
    V w[W];
    int k = 0;
    for (int c = 0; c <= E; ++c)
        for (int r = 0; r < N; ++r) w[k++] = load(r, c);
    int n = W;
    extremesToEnds(w, n);
    if constexpr (N <= 7) {
        for (int c = E + 1; c < N; ++c)
            for (int r = 0; r < N; ++r) {
                w[0] = load(r, c);
                --n;
                extremesToEnds(w, n);
            }
    } else {
        // Unrolled, the larger windows would not fit the instruction cache.
#pragma GCC unroll 1
        for (int step = 0; step < E * N; ++step) {
            w[0] = load(step % N, E + 1 + step / N);
            --n;
            extremesToEnds(w, n);
        }
    }
    V* s = w;
    for (int i = 0; i < E; ++i) {
        ++s;
        n -= 2;
        if (n > 1) extremesToEnds(s, n);
    }
    return s[0];
}

// The median of the N-by-N window values load(r, c), unsigned integer lanes,
// by bitwise selection: the k-th smallest of the values is the largest t with
// fewer than k values below it, k = (N*N + 1) / 2, built one bit at a time
// from the top. Each bit costs one comparison and one masked addition per
// window value: for bytes from 7x7 and for 16-bit values from 11x11 on, fewer
// operations than the forgetful selection's minimum and maximum walks. The
// result is the same value.
template <class V, int N, class Load> inline V bitwiseMedian(Load&& load) {
    constexpr int K = (N * N + 1) / 2;
    constexpr int kBits = 8 * sizeof(V{}[0]);
    V result = V{} & 0;
    for (int bit = kBits - 1; bit >= 0; --bit) {
        const V trial = result | ((V{} + 1) << bit);
        V below = V{} & 0;  // at most N * N <= 225 per lane, so even a byte holds it
        for (int c = 0; c < N; ++c)
            for (int r = 0; r < N; ++r) below = countBelow(below, load(r, c), trial);
        result = pickWhereBelow(below, V{} + K, trial, result);
    }
    return result;
}

// Whether the bitwise selection serves class U (as stored) and window N.
template <class U, int N> constexpr bool kBitwise =
    std::is_integral_v<U> && ((sizeof(U) == 1 && N >= 7) || (sizeof(U) == 2 && N >= 11) || (sizeof(U) == 4 && N >= 13));

// The bitwise selection on lanes of class U: signed values are ordered as
// unsigned keys with the sign bit flipped.
template <class V, int N, class Load> inline V bitwiseMedianOf(Load&& load) {
    using U = std::remove_cvref_t<decltype(V{}[0])>;
    using Key = std::make_unsigned_t<U>;
    typedef Key KV __attribute__((vector_size(sizeof(V))));
    constexpr Key flip = std::is_signed_v<U> ? Key(Key(1) << (8 * sizeof(U) - 1)) : Key(0);
    const KV key = bitwiseMedian<KV, N>([&](int r, int c) { return KV(load(r, c)) ^ flip; });
    return V(key ^ flip);
}

// Single values as unsigned keys in the same order: non-negative values with
// the sign bit set, negative ones with every bit flipped. Only -0 (before +0)
// and NaN (ordered here, unordered for comparisons) differ from the floats'
// own order, so tiles holding either keep the forgetful selection; elsewhere
// equal keys are equal bits and the bitwise selection gives the same value.
constexpr int kSingleBitwiseFrom = 13;
inline uint32_t singleKey(uint32_t bits) { return bits ^ (uint32_t(int32_t(bits) >> 31) | 0x80000000u); }
inline uint32_t keySingle(uint32_t key) { return key ^ ((key >> 31) != 0 ? 0x80000000u : 0xFFFFFFFFu); }

// The median of the N-by-N window of single keys at keys[c * stride + r], as
// single values.
template <class V, int N> inline V singleBitwiseMedian(const uint32_t* keys, size_t stride) {
    static_assert(sizeof(V) == 64, "single lanes fill 64 bytes");
    typedef uint32_t KV __attribute__((vector_size(64)));
    constexpr size_t kLanes = 16;
    const KV key = bitwiseMedian<KV, N>([&](int r, int c) {
        KV v;
        std::memcpy(&v, keys + size_t(c) * stride + size_t(r), sizeof(KV));
        return v;
    });
    alignas(64) uint32_t bits[kLanes];
    for (size_t i = 0; i < kLanes; ++i) bits[i] = keySingle(key[i]);
    V med;
    std::memcpy(&med, bits, sizeof(V));
    return med;
}

// Double values as unsigned keys in the same order, as singleKey does for singles.
constexpr int kDoubleRankedFrom = 11;
inline uint64_t doubleKey(uint64_t bits) { return bits ^ (uint64_t(int64_t(bits) >> 63) | (uint64_t(1) << 63)); }

// Bitwise selection of the median of N-by-N windows of ranks below 2^bits, 16
// lanes (one tile column), window value (r, c) at ranks[c * stride + r].
template <int N> inline void rankMedians(const uint32_t* ranks, size_t stride, int bits, uint32_t* out) {
    typedef uint32_t RV __attribute__((vector_size(64)));
    constexpr uint32_t K = (N * N + 1) / 2;
    RV result = RV{} & 0;
    for (int bit = bits - 1; bit >= 0; --bit) {
        const RV trial = result | (uint32_t(1) << bit);
        RV below = RV{} & 0;
        for (int c = 0; c < N; ++c)
            for (int r = 0; r < N; ++r) {
                RV v;
                std::memcpy(&v, ranks + size_t(c) * stride + size_t(r), sizeof v);
                below = countBelow(below, v, trial);
            }
        result = pickWhereBelow(below, RV{} + K, trial, result);
    }
    std::memcpy(out, &result, sizeof result);
}

// The ranked selection of one double tile (P-square, column-major); returns
// false, writing nothing, when the tile holds -0 or NaN.
template <int N, class OutColumn>
inline bool rankedDoubleTile(const double* tile, OutColumn&& outColumn, size_t rowsIn, size_t colsIn) {
    constexpr size_t P = kTile + 2 * ((N - 1) / 2);
    static_assert(P * P < 1024, "ranks and positions fit in 10 bits");
    // (key, position) pairs, sorted: equal keys become one rank.
    alignas(64) unsigned __int128 order[P * P];
    for (size_t i = 0; i < P * P; ++i) {
        uint64_t bits;
        std::memcpy(&bits, tile + i, sizeof bits);
        if (bits == (uint64_t(1) << 63) || (bits & ~(uint64_t(1) << 63)) > 0x7FF0000000000000u) return false;
        order[i] = (static_cast<unsigned __int128>(doubleKey(bits)) << 10) | i;
    }
    std::sort(order, order + P * P);
    alignas(64) uint32_t ranks[P * P + kTile];
    alignas(64) double valueOfRank[P * P];
    uint32_t rank = 0;
    for (size_t k = 0; k < P * P; ++k) {
        const size_t i = size_t(order[k] & 1023);
        if (k > 0 && (order[k] >> 10) != (order[k - 1] >> 10)) ++rank;
        ranks[i] = rank;
        valueOfRank[rank] = tile[i];
    }
    std::fill(ranks + P * P, ranks + P * P + kTile, 0u);
    int bits = 0;
    while ((uint32_t(1) << bits) <= rank) ++bits;
    alignas(64) uint32_t med[kTile];
    for (size_t j = 0; j < colsIn; ++j) {
        rankMedians<N>(ranks + j * P, P, bits, med);
        double* dst = outColumn(j);
        for (size_t i = 0; i < rowsIn; ++i) dst[i] = valueOfRank[med[i]];
    }
    return true;
}

// Inf/NaN word of the block's own rowsIn x colsIn pixels, column j at
// first + j * stride.
template <class U> inline unsigned infNaNWord(const U* first, size_t stride, size_t rowsIn, size_t colsIn) {
    if constexpr (!std::is_floating_point_v<U>) {
        return 0;
    } else {
        // A value is Inf or NaN when its magnitude bits reach the exponent's
        // all-ones pattern; adding the exponent's lowest bit then carries
        // into the sign bit (which the magnitude leaves clear). An OR of
        // integers, unlike a floating comparison, vectorises on every
        // instruction set.
        using Bits = std::conditional_t<sizeof(U) == 4, uint32_t, uint64_t>;
        constexpr Bits kSign = Bits(1) << (8 * sizeof(U) - 1);
        constexpr Bits kExponentLow = Bits(1) << (std::numeric_limits<U>::digits - 1);
        Bits any = 0;
        if (rowsIn == kTile) {
            // Whole tile columns as one vector each (the compiler leaves the
            // loop below scalar).
            typedef Bits BV __attribute__((vector_size(kTile * sizeof(Bits))));
            BV acc = BV{} & 0;
            for (size_t j = 0; j < colsIn; ++j) {
                BV bits;
                std::memcpy(&bits, first + j * stride, sizeof bits);
                acc |= (bits & ~kSign) + kExponentLow;
            }
            for (size_t i = 0; i < kTile; ++i) any |= acc[i];
        } else {
            for (size_t j = 0; j < colsIn; ++j) {
                const U* col = first + j * stride;
                for (size_t i = 0; i < rowsIn; ++i) {
                    Bits bits;
                    std::memcpy(&bits, col + i, sizeof bits);
                    any |= (bits & ~kSign) + kExponentLow;
                }
            }
        }
        if ((any & kSign) == 0) return 0;
        unsigned word = 0;
        for (size_t j = 0; j < colsIn; ++j) {
            const U* col = first + j * stride;
            for (size_t i = 0; i < rowsIn; ++i) {
                if (std::isnan(col[i])) word |= 1u;
                else if (std::isinf(col[i])) word |= 1u << 16;
            }
        }
        return word;
    }
}

template <class T, int NR, int NC>
__global__ void rankwin(const pixo::device::Block& blk, T* out, const T* in, size_t rows, size_t cols,
                        unsigned* d_Inf_NaN) {
    static_assert(NR == NC && NR % 2 == 1 && NR >= 3 && NR <= 15, "odd square windows 3 to 15");
    using U = StoredElement<T>;
    using L = Lanes<U>;
    using V = typename L::V;
    constexpr int N = NR;
    constexpr size_t E = (N - 1) / 2;
    constexpr size_t P = kTile + 2 * E;  // tile edge
    constexpr size_t G = L::kCols;

    const auto [x0, y0, rowsIn, colsIn] = pixo::framework::foldedBlockTile(blk, kTile, kTile, rows, cols);
    if (rowsIn == 0) return;
    const U* src = reinterpret_cast<const U*>(in);
    U* dst = reinterpret_cast<U*>(out);
    const auto outColumn = [&](size_t j) { return dst + (y0 + j) * rows + x0; };

    // 3x3 tiles inside the image read their columns straight from it.
    if constexpr (N == 3) {
        if (x0 >= 1 && rows - x0 >= kTile + 1 && y0 >= 1 && cols - y0 >= kTile + 1) {
            if (const unsigned word = infNaNWord(src + y0 * rows + x0, rows, kTile, kTile)) atomicOr(d_Inf_NaN, word);
            // -- barrier --
            const U* corner = src + (y0 - 1) * rows + (x0 - 1);
            // Blocks run down the tile columns: ask early for the cache lines
            // the blocks one line further down will read and write, as 34
            // strided column streams are more than the hardware follows.
            constexpr size_t kLine = 64 / sizeof(U);
            if (x0 % kLine == 0 && rows - x0 >= 2 * kLine + 1) {
                for (size_t j = 0; j < kTile + 2; ++j) __builtin_prefetch(corner + j * rows + kLine + 1, 0);
                for (size_t j = 0; j < kTile; ++j) __builtin_prefetch(outColumn(j) + kLine, 1);
            }
            median3Tile<U>(corner, rows, outColumn(0), rows, kTile, kTile);
            return;
        }
    }

    // subImage: the tile, column-major (cell (i, j) at j * P + i holds image
    // element (x0 - E + i, y0 - E + j), 0 outside the image).
    alignas(64) U subImage[P * P + L::kCount];
    const size_t iFirst = x0 >= E ? 0 : E - x0;                      // tile rows above the image
    const size_t iEnd = std::min(P, rows + E - x0);                  // tile rows from here on lie below it
    for (size_t j = 0; j < P; ++j) {
        U* cell = subImage + j * P;
        const size_t y = y0 + j;  // image column + E
        if (y < E || y - E >= cols) {
            std::fill(cell, cell + P, U(0));
            continue;
        }
        std::fill(cell, cell + iFirst, U(0));
        std::memcpy(cell + iFirst, src + (y - E) * rows + (x0 + iFirst - E), (iEnd - iFirst) * sizeof(U));
        std::fill(cell + iEnd, cell + P, U(0));
    }
    std::fill(subImage + P * P, subImage + P * P + L::kCount, U(0));  // read past the end by the last lanes only

    if (const unsigned word = infNaNWord(subImage + E * P + E, P, rowsIn, colsIn)) atomicOr(d_Inf_NaN, word);
    // -- barrier --

    if constexpr (N == 3) {
        median3Tile<U>(subImage, P, outColumn(0), rows, rowsIn, colsIn);
        return;
    }

    // 5x5 windows of 4- and 8-byte classes: vectors of the processor's own
    // width (see kStripLanes), one strip of rows of a tile column at a time.
    // Each window column is sorted once, for the five outputs that share it.
    if constexpr (N == 5 && kStripLanes<U> != 0) {
        constexpr size_t W = kStripLanes<U>;
        typedef U NV __attribute__((vector_size(W * sizeof(U))));
        // sorted[jc][k]: the k-th smallest of rows tx .. tx + 4 of tile column
        // jc, at lane tx.
        alignas(64) U sorted[P][5][kTile];
        for (size_t jc = 0; jc < colsIn + 4; ++jc)
            for (size_t r0 = 0; r0 < rowsIn; r0 += W) {
                NV v[5];
#pragma GCC unroll 5
                for (size_t k = 0; k < 5; ++k) std::memcpy(&v[k], subImage + jc * P + r0 + k, sizeof(NV));
                sort5(v[0], v[1], v[2], v[3], v[4]);
#pragma GCC unroll 5
                for (size_t k = 0; k < 5; ++k) std::memcpy(&sorted[jc][k][r0], &v[k], sizeof(NV));
            }
        for (size_t j = 0; j < colsIn; ++j)
            for (size_t r0 = 0; r0 < rowsIn; r0 += W) {
                NV m[5][5];
#pragma GCC unroll 5
                for (size_t c = 0; c < 5; ++c)
#pragma GCC unroll 5
                    for (size_t k = 0; k < 5; ++k) std::memcpy(&m[c][k], &sorted[j + c][k][r0], sizeof(NV));
                const NV med = median5x5OfSortedColumns(m);
                alignas(64) U lanes[W];
                std::memcpy(lanes, &med, sizeof med);
                std::memcpy(outColumn(j) + r0, lanes, std::min(W, rowsIn - r0) * sizeof(U));
            }
        return;
    }

    // With several tile columns per vector the window rows are gathered once
    // into row-shifted copies: shifted[r][j][tx] = subImage[j * P + tx + r],
    // so the G columns of one load lie side by side.
    constexpr size_t kShifted = G > 1 ? size_t(N) * P * kTile : 1;
    alignas(64) U shifted[kShifted];
    if constexpr (G > 1) {
        for (size_t r = 0; r < size_t(N); ++r)
            for (size_t j = 0; j < P; ++j) std::memcpy(shifted + (r * P + j) * kTile, subImage + j * P + r, kTile * sizeof(U));
    }

    // Keys of single tiles for the bitwise selection (see singleKey).
    constexpr bool kSingleKeys = std::is_same_v<U, float> && N >= kSingleBitwiseFrom;
    constexpr size_t kKeys = kSingleKeys ? P * P + L::kCount : 1;
    alignas(64) uint32_t keys[kKeys];
    bool keyed = false;
    if constexpr (kSingleKeys) {
        unsigned odd = 0;
        for (size_t i = 0; i < P * P; ++i) {
            uint32_t bits;
            std::memcpy(&bits, subImage + i, sizeof bits);
            odd |= unsigned(bits == 0x80000000u) | unsigned((bits & 0x7FFFFFFFu) > 0x7F800000u);
            keys[i] = singleKey(bits);
        }
        std::fill(keys + P * P, keys + kKeys, 0u);
        keyed = odd == 0;
    }

    // Double tiles of larger windows: the tile's values replaced by their ranks
    // among its distinct values (fewer than 1024), whose median is found by
    // bitwise selection over only as many bits as the ranks need. The order
    // is the doubles' own where the tile holds no -0 and no NaN (see
    // singleKey), so the value of the median rank is the median's bits.
    if constexpr (std::is_same_v<U, double> && N >= kDoubleRankedFrom) {
        if (rankedDoubleTile<N>(subImage, outColumn, rowsIn, colsIn)) return;
    }

    constexpr size_t H = L::kRows;  // with several tile columns per vector, H is the whole tile column
    for (size_t g = 0; g * G < colsIn; ++g)
        for (size_t tx0 = 0; tx0 < rowsIn; tx0 += H) {
            const size_t ty0 = g * G;
            const auto load = [&](int r, int c) {
                V v;
                if constexpr (G > 1) std::memcpy(&v, shifted + (size_t(r) * P + ty0 + size_t(c)) * kTile, sizeof(V));
                else std::memcpy(&v, subImage + (ty0 + size_t(c)) * P + tx0 + size_t(r), sizeof(V));
                return v;
            };
            V med;
            if constexpr (kSingleKeys) {
                if (keyed) med = singleBitwiseMedian<V, N>(keys + ty0 * P + tx0, P);
                else med = forgetfulMedian<V, N>(load);
            } else if constexpr (N == 5) med = median5x5<V>(load);
            else if constexpr (kBitwise<U, N>) med = bitwiseMedianOf<V, N>(load);
            else med = forgetfulMedian<V, N>(load);
            alignas(64) U lanes[L::kCount];
            std::memcpy(lanes, &med, sizeof(V));
            const size_t m = std::min(H, rowsIn - tx0);
            for (size_t j = 0; j < G && ty0 + j < colsIn; ++j)
                std::memcpy(dst + (y0 + ty0 + j) * rows + x0 + tx0, lanes + j * H, m * sizeof(U));
        }
}

template <class T, int N> cudaError_t launchRankwin(T* out, const T* in, size_t R, size_t C, unsigned* d_Inf_NaN) {
    // Column tiles beyond the y limit continue in grid z, so any width is filtered.
    const dim3 grid = pixo::framework::foldedGrid((R + kTile - 1) / kTile, (C + kTile - 1) / kTile);
    return pixo::framework::launchKernel(grid, dim3(kTile, kTile, 1), 0, rankwin<T, N, N>, out, in, R, C, d_Inf_NaN);
}

template <class T> cudaError_t rankwinFilter(T* out, const T* in, size_t R, size_t C, int E, FilterFlags& flags) {
    // The call's own flag word (see rankwin.h).
    pixo::framework::DeviceWords<unsigned> word;
    cudaError_t status = word.allocate();
    if (status != cudaSuccess) return status;
    unsigned* const d_Inf_NaN = word.get();
    if ((status = pixo::framework::clearDeviceFlag(d_Inf_NaN)) != cudaSuccess) return status;
    // Unlike a bare launch, a launch the device refuses is reported too.
    cudaError_t launched = cudaSuccess;
    switch (E) {
    case 1: launched = launchRankwin<T, 3>(out, in, R, C, d_Inf_NaN); break;
    case 2: launched = launchRankwin<T, 5>(out, in, R, C, d_Inf_NaN); break;
    case 3: launched = launchRankwin<T, 7>(out, in, R, C, d_Inf_NaN); break;
    case 4: launched = launchRankwin<T, 9>(out, in, R, C, d_Inf_NaN); break;
    case 5: launched = launchRankwin<T, 11>(out, in, R, C, d_Inf_NaN); break;
    case 6: launched = launchRankwin<T, 13>(out, in, R, C, d_Inf_NaN); break;
    case 7: launched = launchRankwin<T, 15>(out, in, R, C, d_Inf_NaN); break;
    default: launched = cudaErrorInvalidValue; break;
    }
    unsigned found = 0;
    status = pixo::framework::readDeviceFlag(d_Inf_NaN, found);
    if (status != cudaSuccess) return status;
    flags.infinity = found > 0xFFFFu;
    flags.nan = (found & 0xFFFFu) != 0;
    return launched;
}

}  // namespace pixo::rankwin

#define PIXO_RANKWIN_INSTANTIATE(T)                                                                     \
    template cudaError_t pixo::rankwin::rankwinFilter<T>(T*, const T*, size_t, size_t, int,              \
                                                         pixo::rankwin::FilterFlags&);
