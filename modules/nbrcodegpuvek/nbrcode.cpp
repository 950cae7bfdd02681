// The binary 3x3 lookup kernel and its launcher.
//
// One block produces a 62x62 output tile from a 64x64 tile of the image that
// includes a one-element halo, with its own copy of the 512-entry table. On the
// CPU device the block's 64 threads are loop iterations: the load walks each
// tile column top to bottom (the contiguous direction of the image), and the
// compute phase walks output columns left to right with the rows of a column as
// the inner loop: first the neighbourhood codes of the whole column (a
// vectorised loop), then the table reads. Every element gets the same code and
// the same table entry as on a GPU thread, whatever the loop order.
#include "nbrcode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <cuda_runtime.h>

#include "frame/classes.h"
#include "frame/grid.h"
#include "frame/launch.h"

#if defined(__AVX512VBMI__) && defined(__AVX512BW__) && defined(__BMI2__)
#include <immintrin.h>
#define PIXO_NBRCODE_VECTOR_BYTES 1
#else
#define PIXO_NBRCODE_VECTOR_BYTES 0
#endif

namespace pixo::nbrcode {
namespace {

constexpr size_t kTile = 64;       // tile rows and columns, halo included
constexpr size_t kPitch = 65;      // bytes between tile columns
constexpr size_t kOut = 62;        // output rows/columns per block
constexpr size_t kEntries = 512;   // table entries

#if PIXO_NBRCODE_VECTOR_BYTES
// The compute phase for one-byte tables, 64 rows of an output column at once.
// The 512 entries sit in eight 64-entry vectors: a two-vector permute looks up
// 128 entries by the code's low 7 bits, and bits 7 and 8 choose among the four
// such lookups. Every load and store is masked to the rows in use, so nothing
// outside the tile's filled rows or the output column is touched.
inline void byteColumns(const void* lut, const unsigned char* subImage, void* out, size_t M, size_t outRows,
                        size_t outCols) {
    __m512i tab[8];
    for (int k = 0; k < 8; ++k) tab[k] = _mm512_loadu_si512(static_cast<const unsigned char*>(lut) + 64 * k);
    const __mmask64 rowsMask = _bzhi_u64(~0ULL, static_cast<unsigned>(outRows));
    auto load = [&](const unsigned char* p) { return _mm512_maskz_loadu_epi8(rowsMask, p); };
    for (size_t j = 0; j < outCols; ++j) {
        const unsigned char* a = subImage + j * kPitch;
        const unsigned char* b = a + kPitch;
        const unsigned char* c = b + kPitch;
        // Cells hold 0 or 1, so shifting 16-bit lanes never carries into the next byte.
        __m512i low = load(a);
        low = _mm512_or_si512(low, _mm512_slli_epi16(load(a + 1), 1));
        low = _mm512_or_si512(low, _mm512_slli_epi16(load(a + 2), 2));
        low = _mm512_or_si512(low, _mm512_slli_epi16(load(b), 3));
        low = _mm512_or_si512(low, _mm512_slli_epi16(load(b + 1), 4));
        low = _mm512_or_si512(low, _mm512_slli_epi16(load(b + 2), 5));
        low = _mm512_or_si512(low, _mm512_slli_epi16(load(c), 6));
        const __m512i c1 = load(c + 1), c2 = load(c + 2);
        const __mmask64 bit7 = _mm512_test_epi8_mask(c1, c1);
        const __mmask64 bit8 = _mm512_test_epi8_mask(c2, c2);
        const __m512i q0 = _mm512_permutex2var_epi8(tab[0], low, tab[1]);
        const __m512i q1 = _mm512_permutex2var_epi8(tab[2], low, tab[3]);
        const __m512i q2 = _mm512_permutex2var_epi8(tab[4], low, tab[5]);
        const __m512i q3 = _mm512_permutex2var_epi8(tab[6], low, tab[7]);
        const __m512i lo = _mm512_mask_blend_epi8(bit7, q0, q1);
        const __m512i hi = _mm512_mask_blend_epi8(bit7, q2, q3);
        _mm512_mask_storeu_epi8(static_cast<unsigned char*>(out) + j * M, rowsMask,
                                _mm512_mask_blend_epi8(bit8, lo, hi));
    }
}
#endif

template <class T>
__global__ void nbrcode3x3Kernel(const pixo::device::Block& blk, const unsigned char* image, const T* table, T* out,
                                 size_t M, size_t N) {
    const pixo::framework::BlockTile tile = pixo::framework::foldedBlockTile(blk, kOut, kOut, M, N);
    if (tile.rows == 0) return;
    const size_t r0 = tile.r0;
    const size_t c0 = tile.c0;

    __shared__ T localLUT[kEntries];
    __shared__ alignas(64) unsigned char subImage[kTile * kPitch];  // tile element (i, j) at j*65 + i

    // 1. The block's own copy of the table.
    std::memcpy(localLUT, table, sizeof localLUT);

    // 2-3. Tile cell (i, j) holds image element (r0 - 1 + i, c0 - 1 + j), or 0
    // where that lies outside the image. Every value is masked to its lowest
    // bit, so a code never exceeds 511 even for bytes other than 0 and 1.
    const size_t h = std::min<size_t>(63, M - r0);  // image rows from r0 held by the tile
    const size_t w = std::min<size_t>(63, N - c0);  // image columns from c0 held by the tile
    const size_t rows = std::min(kTile, h + 2);     // tile rows in use (border row included)
    const size_t cols = std::min(kTile, w + 2);
    const size_t top = r0 == 0 ? 1 : 0;             // tile row 0 lies above the image
    const size_t first = r0 - 1 + top;              // first image row held
    const size_t count = std::min(rows - top, M - first);
    for (size_t j = 0; j < cols; ++j) {
        unsigned char* dst = subImage + j * kPitch;
        const bool inside = !(c0 == 0 && j == 0) && c0 - 1 + j < N;
        if (!inside) {
            std::memset(dst, 0, rows);
            continue;
        }
        const unsigned char* src = image + (c0 - 1 + j) * M + first;
        if (top) dst[0] = 0;
        for (size_t i = 0; i < count; ++i) dst[top + i] = src[i] & 1u;
        for (size_t i = top + count; i < rows; ++i) dst[i] = 0;
    }
    // -- barrier --

    // 5. Output column c0 + j reads tile columns j, j + 1, j + 2; output row
    // r0 + t reads tile rows t, t + 1, t + 2. Bit i + 3k of the code is tile
    // cell (t + i, j + k).
    const size_t outRows = std::min(kOut, h);
    const size_t outCols = std::min(kOut, w);
#if PIXO_NBRCODE_VECTOR_BYTES
    if constexpr (sizeof(T) == 1) {
        byteColumns(localLUT, subImage, out + c0 * M + r0, M, outRows, outCols);
        return;
    }
#endif
    alignas(64) uint16_t code[kTile];
    for (size_t j = 0; j < outCols; ++j) {
        const unsigned char* a = subImage + j * kPitch;
        const unsigned char* b = a + kPitch;
        const unsigned char* c = b + kPitch;
        for (size_t t = 0; t < outRows; ++t) {
            const unsigned left = a[t] | (a[t + 1] << 1) | (a[t + 2] << 2);
            const unsigned centre = b[t] | (b[t + 1] << 1) | (b[t + 2] << 2);
            const unsigned right = c[t] | (c[t + 1] << 1) | (c[t + 2] << 2);
            code[t] = static_cast<uint16_t>(left | (centre << 3) | (right << 6));
        }
        T* o = out + (c0 + j) * M + r0;
        for (size_t t = 0; t < outRows; ++t) o[t] = localLUT[code[t]];
    }
}

}  // namespace

template <class T> void nbrcode3x3(const unsigned char* image, const T* table, T* out, size_t M, size_t N) {
    // Tile counts are kept at full width and folded into the grid's limits, so
    // any image size is processed. A zero count (an empty image)
    // is refused by the runtime like any other invalid configuration.
    const size_t tilesM = (M + kOut - 1) / kOut;
    const size_t tilesN = (N + kOut - 1) / kOut;
    const dim3 grid = pixo::framework::foldedGrid(tilesM, tilesN);
    // A failure stays in the last error, which the entry checks.
    (void)pixo::framework::launchKernel(grid, dim3(64, 1, 1), 0, nbrcode3x3Kernel<T>, image, table, out, M, N);
}

#define PIXO_NBRCODE_INSTANCE(T, ...) \
    template void nbrcode3x3<T>(const unsigned char*, const T*, T*, size_t, size_t);
PIXO_IMAGE_CLASSES(PIXO_NBRCODE_INSTANCE)
#undef PIXO_NBRCODE_INSTANCE

}  // namespace pixo::nbrcode
