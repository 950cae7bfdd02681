#include "layout_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include <tmmintrin.h>

#include "device_parallel.h"

namespace pixo::python {

namespace {

// Below this many bytes a copy runs on the calling thread: waking the workers
// would cost more than it saves.
constexpr size_t kParallelBytes = size_t(512) << 10;

// Tiles of kTileRows x TC elements (rows: the length of a column piece
// written, TC: the length of a strided row piece read): the rows a tile reads
// and its buffer stay in the first-level cache while it is transposed. Short
// columns of 4-byte elements take tiles 32 columns wide, written without the
// buffer (see below); 64 columns were slower there and faster for long
// columns.
constexpr size_t kTileRows = 64;
// A tile whose column pieces all lie within this many bytes of the
// column-major buffer (a small image's: its columns are short) is written
// straight from the vector registers: the pieces fall into different cache
// sets, so the buffer that keeps long columns apart would only cost a
// second pass.
constexpr size_t kDirectSpanBytes = size_t(32) << 10;
// Elements of other sizes (16 bytes): plain tiles of 64 x 64.
constexpr size_t kTile = 64;

// Runs body(begin, end) over [0, n) on the device's workers when `bytes` is
// large, otherwise on the calling thread.
template <class Body> void forChunks(size_t n, size_t bytes, const Body& body) {
    if (n > 1 && bytes >= kParallelBytes) pixo::device::onWorkers(n, body);
    else if (n > 0) body(size_t(0), n);
}

// ---- n x n transposes in vector registers ----------------------------------
//
// Written with the compiler's generic vector types: on x86-64 they become the
// unpack instructions of the target (SSE2 on every x86-64 CPU). A square of n
// rows of n elements (n = 16 / element size, one 16-byte lane per row) is
// transposed by log2(n) rounds that interleave row i with row i + n/2: each
// round rotates the bits of the element index (row bits, then column bits) by
// one place, so after log2(n) rounds rows and columns have changed places.
// The interleaves stay within 16-byte lanes, so a vector of W bytes could
// carry W / 16 squares side by side; on AVX2 that measured slower than 16-byte
// squares (the lanes must be split again to be stored as columns), so the
// copies use W = 16.

template <class T, size_t W> struct Vec {
    typedef T type __attribute__((vector_size(W), aligned(1)));
};

// Element k of the result: element p / 2 (Low) or n / 2 + p / 2 (High) of the
// same lane of a (p even) or b (p odd), p = k's place in its lane of n.
template <size_t L, size_t K, bool High> constexpr int laneInterleave(int total) {
    const int lane = int(K / L), p = int(K % L);
    return (p % 2 ? total : 0) + lane * int(L) + (High ? int(L) / 2 : 0) + p / 2;
}
template <size_t L, bool High, class V, size_t... K> inline V interleave(V a, V b, std::index_sequence<K...>) {
    constexpr int total = int(sizeof...(K));
    return __builtin_shufflevector(a, b, laneInterleave<L, K, High>(total)...);
}

template <class T, size_t W> inline void transposeSquares(typename Vec<T, W>::type* v) {
    using V = typename Vec<T, W>::type;
    constexpr size_t n = 16 / sizeof(T), total = W / sizeof(T);
    for (size_t half = n / 2, round = 1; round < n; round *= 2) {
        V w[n];
        for (size_t i = 0; i < half; ++i) {
            w[2 * i] = interleave<n, false>(v[i], v[i + half], std::make_index_sequence<total>());
            w[2 * i + 1] = interleave<n, true>(v[i], v[i + half], std::make_index_sequence<total>());
        }
        for (size_t i = 0; i < n; ++i) v[i] = w[i];
    }
}

// ---- the transposing copy ---------------------------------------------------
//
// The strided array is seen as a matrix: rows along its first axis (byte
// stride rowStride), columns q along its other axes taken together in C order
// (byte stride colStride). Column q of the matrix is one contiguous column of
// the column-major buffer; where it lies there depends on the axes q stands
// for (columnOffset).

struct Matrix {
    size_t elemBytes;
    size_t rows, cols, pages;
    ptrdiff_t rowStride, colStride;
    // Axes of the columns (C order, last fastest) and of the pages, with
    // their strided byte strides and column-major element strides.
    std::vector<size_t> colShape, pageShape;
    std::vector<ptrdiff_t> pageStrides;
    std::vector<size_t> colMajorCol, colMajorPage;
};

// Column-major element offset of column q (within a page).
size_t columnOffset(const Matrix& m, size_t q) {
    // One axis (the common case): no divisions, which cost tens of cycles each.
    if (m.colShape.size() == 1) return q * m.colMajorCol[0];
    size_t off = 0;
    for (size_t a = m.colShape.size(); a-- > 0;) {
        const size_t e = m.colShape[a];
        off += (q % e) * m.colMajorCol[a];
        q /= e;
    }
    return off;
}

// Byte offset in the strided array and element offset in the column-major
// buffer of page p (first page axis fastest).
void pageOffsets(const Matrix& m, size_t p, ptrdiff_t& strided, size_t& colMajor) {
    if (m.pageShape.size() <= 1) {  // p < the one extent (or 0 without pages)
        strided = m.pageShape.empty() ? 0 : ptrdiff_t(p) * m.pageStrides[0];
        colMajor = m.pageShape.empty() ? 0 : p * m.colMajorPage[0];
        return;
    }
    strided = 0;
    colMajor = 0;
    for (size_t a = 0; a < m.pageShape.size(); ++a) {
        const size_t i = p % m.pageShape[a];
        p /= m.pageShape[a];
        strided += ptrdiff_t(i) * m.pageStrides[a];
        colMajor += i * m.colMajorPage[a];
    }
}

// A whole tile of a matrix whose columns are adjacent, square by square
// between the matrix and the columns with nothing in between (see
// kDirectSpanBytes).
template <size_t E, size_t TC, bool ToColumns>
void copyWholeTileDirect(const Matrix& m, char* mat, char* const* col, size_t r0, size_t q0) {
    using T = std::conditional_t<E == 1, uint8_t,
              std::conditional_t<E == 2, uint16_t, std::conditional_t<E == 4, uint32_t, uint64_t>>>;
    using V = typename Vec<T, 16>::type;
    constexpr size_t n = 16 / E;
    const ptrdiff_t rs = m.rowStride;
    for (size_t i = 0; i < kTileRows; i += n)
        for (size_t j = 0; j < TC; j += n) {
            V v[n];
            char* at = mat + ptrdiff_t(r0 + i) * rs + ptrdiff_t((q0 + j) * E);
            if constexpr (ToColumns) {
                for (size_t k = 0; k < n; ++k) std::memcpy(&v[k], at + ptrdiff_t(k) * rs, 16);
                transposeSquares<T, 16>(v);
                for (size_t k = 0; k < n; ++k) std::memcpy(col[j + k] + (r0 + i) * E, &v[k], 16);
            } else {
                for (size_t k = 0; k < n; ++k) std::memcpy(&v[k], col[j + k] + (r0 + i) * E, 16);
                transposeSquares<T, 16>(v);
                for (size_t k = 0; k < n; ++k) std::memcpy(at + ptrdiff_t(k) * rs, &v[k], 16);
            }
        }
}

// One tile: rows [r0, r1) by columns [q0, q1) between the matrix at `mat`
// (element (r, q) at mat + r * rowStride + q * colStride) and the columns
// col[q - q0] (element r at col[q - q0] + r * E). ToColumns copies matrix ->
// columns, otherwise columns -> matrix.
//
// The tile passes through a small column-major buffer (unless it is a whole
// tile of short columns: copyWholeTileDirect) whose columns are padded apart: rows and columns of power-of-two lengths lie a multiple of
// 4 KiB apart, so the lines of a tile would compete for a few cache sets on
// both sides. The matrix side is walked along its rows (n rows at a time,
// every square of them before the next n), the column side is read or
// written in whole contiguous pieces.
template <size_t E, size_t TC, bool ToColumns>
void copyTile(const Matrix& m, char* mat, char* const* col, size_t r0, size_t r1, size_t q0, size_t q1) {
    using T = std::conditional_t<E == 1, uint8_t,
              std::conditional_t<E == 2, uint16_t, std::conditional_t<E == 4, uint32_t, uint64_t>>>;
    constexpr size_t n = 16 / E;
    constexpr size_t tileRows = kTileRows;
    constexpr size_t pitch = tileRows * E + 64;
    alignas(64) char buffer[TC * pitch];
    const size_t rows = r1 - r0, cols = q1 - q0;
    // Column pieces of a whole tile have a size known here: copied inline in
    // 16-byte moves, not through a library call per piece, nor by the string
    // instruction the compiler picks for a fixed copy of 256 or 512 bytes,
    // which starts slowly (two thirds of a double transpose's time).
    auto piece = [rows](char* to, const char* from) {
        if (rows == tileRows) {
            using V = typename Vec<uint8_t, 16>::type;
#pragma GCC unroll 32
            for (size_t b = 0; b < tileRows * E; b += 16) {
                V v;
                std::memcpy(&v, from + b, 16);
                std::memcpy(to + b, &v, 16);
            }
        } else {
            std::memcpy(to, from, rows * E);
        }
    };
    const ptrdiff_t rs = m.rowStride, cs = m.colStride;
    if (rows == tileRows && cols == TC && cs == ptrdiff_t(E) && m.rows * E * cols <= kDirectSpanBytes) {
        copyWholeTileDirect<E, TC, ToColumns>(m, mat, col, r0, q0);
        return;
    }
    if constexpr (!ToColumns)
        for (size_t j = 0; j < cols; ++j) piece(buffer + j * pitch, col[j] + r0 * E);
    // Element (i, j) of the tile in the matrix and in the buffer.
    auto matAt = [&](size_t i, size_t j) { return mat + ptrdiff_t(r0 + i) * rs + ptrdiff_t(q0 + j) * cs; };
    auto bufAt = [&](size_t i, size_t j) { return buffer + j * pitch + i * E; };
    // The squares of rows [i, i + n) and columns [j, j + W / 16 * n) in
    // vectors of W bytes: row k of square b is lane b of v[k].
    auto squares = [&](auto width, size_t i, size_t j) {
        constexpr size_t W = decltype(width)::value, lanes = W / 16;
        using V = typename Vec<T, W>::type;
        V v[n];
        if constexpr (ToColumns) {
            for (size_t k = 0; k < n; ++k) std::memcpy(&v[k], matAt(i + k, j), W);
            transposeSquares<T, W>(v);
            for (size_t k = 0; k < n; ++k)
                for (size_t b = 0; b < lanes; ++b)
                    std::memcpy(bufAt(i, j + b * n + k), reinterpret_cast<const char*>(&v[k]) + 16 * b, 16);
        } else {
            for (size_t k = 0; k < n; ++k)
                for (size_t b = 0; b < lanes; ++b)
                    std::memcpy(reinterpret_cast<char*>(&v[k]) + 16 * b, bufAt(i, j + b * n + k), 16);
            transposeSquares<T, W>(v);
            for (size_t k = 0; k < n; ++k) std::memcpy(matAt(i + k, j), &v[k], W);
        }
    };
    size_t iv = 0;
    if (cs == ptrdiff_t(E)) {
        for (; iv + n <= rows; iv += n) {
            size_t j = 0;
            for (; j + n <= cols; j += n) squares(std::integral_constant<size_t, 16>(), iv, j);
            // Columns right of the last square.
            for (size_t i = iv; i < iv + n; ++i)
                for (size_t jj = j; jj < cols; ++jj) {
                    if constexpr (ToColumns) std::memcpy(bufAt(i, jj), matAt(i, jj), E);
                    else std::memcpy(matAt(i, jj), bufAt(i, jj), E);
                }
        }
    }
    // Rows below the last square (or a matrix whose columns are not adjacent).
    for (size_t i = iv; i < rows; ++i)
        for (size_t j = 0; j < cols; ++j) {
            if constexpr (ToColumns) std::memcpy(bufAt(i, j), matAt(i, j), E);
            else std::memcpy(matAt(i, j), bufAt(i, j), E);
        }
    if constexpr (ToColumns)
        for (size_t j = 0; j < cols; ++j) piece(col[j] + r0 * E, buffer + j * pitch);
}

// Elements of 16 bytes (complex double) and other sizes: plain tiles.
template <bool ToColumns>
void copyTileAnySize(const Matrix& m, char* mat, char* const* col, size_t r0, size_t r1, size_t q0, size_t q1) {
    const size_t E = m.elemBytes;
    for (size_t q = q0; q < q1; ++q) {
        char* c = col[q - q0];
        for (size_t r = r0; r < r1; ++r) {
            char* e = mat + ptrdiff_t(r) * m.rowStride + ptrdiff_t(q) * m.colStride;
            if constexpr (ToColumns) std::memcpy(c + r * E, e, E);
            else std::memcpy(e, c + r * E, E);
        }
    }
}

// Tiles are taken in blocks of tiles down one column of tiles (1024 rows),
// every column of tiles of those rows before the next rows: a block reads
// 1024 rows of the matrix, few enough pages for the address translation
// caches (a whole column of tiles of a large image would touch a new page
// with every row), and writes a tile's columns as pieces of 1024 elements.
constexpr size_t kBlockRows = 1024;

template <bool ToColumns, size_t TR, size_t TC, class TileFn>
void transposeCopyTiled(const Matrix& m, char* mat, char* colMajor, const TileFn& tile) {
    constexpr size_t kBlock = kBlockRows / TR;
    const size_t rowTiles = (m.rows + TR - 1) / TR, colTiles = (m.cols + TC - 1) / TC;
    const size_t rowBlocks = (rowTiles + kBlock - 1) / kBlock, colBlocks = colTiles;
    const size_t blocks = rowBlocks * colBlocks * m.pages;
    const size_t bytes = m.rows * m.cols * m.pages * m.elemBytes;
    const size_t E = m.elemBytes;
    forChunks(blocks, bytes, [&](size_t begin, size_t end) {
        char* col[TC];
        for (size_t b = begin; b < end; ++b) {
            const size_t cb = b % colBlocks, rb = (b / colBlocks) % rowBlocks, page = b / rowBlocks / colBlocks;
            ptrdiff_t pageStrided;
            size_t pageColMajor;
            pageOffsets(m, page, pageStrided, pageColMajor);
            char* base = mat + pageStrided;
            const size_t q0 = cb * TC, q1 = std::min(m.cols, q0 + TC);
            for (size_t q = q0; q < q1; ++q)
                col[q - q0] = colMajor + (pageColMajor + columnOffset(m, q)) * m.rows * E;
            for (size_t rt = rb * kBlock; rt < std::min(rowTiles, (rb + 1) * kBlock); ++rt) {
                const size_t r0 = rt * TR, r1 = std::min(m.rows, r0 + TR);
                tile(base, col, r0, r1, q0, q1);
            }
        }
    });
}

template <bool ToColumns, size_t E, size_t TC> void transposeCopyOf(const Matrix& m, char* mat, char* colMajor) {
    transposeCopyTiled<ToColumns, kTileRows, TC>(
        m, mat, colMajor, [&](char* base, char* const* col, size_t r0, size_t r1, size_t q0, size_t q1) {
            copyTile<E, TC, ToColumns>(m, base, col, r0, r1, q0, q1);
        });
}

template <bool ToColumns> void transposeCopy(const Matrix& m, char* mat, char* colMajor) {
    switch (m.elemBytes) {
    case 1: transposeCopyOf<ToColumns, 1, 64>(m, mat, colMajor); break;
    case 2: transposeCopyOf<ToColumns, 2, 64>(m, mat, colMajor); break;
    case 4:
        if (m.rows * 4 * 32 <= kDirectSpanBytes) transposeCopyOf<ToColumns, 4, 32>(m, mat, colMajor);
        else transposeCopyOf<ToColumns, 4, 64>(m, mat, colMajor);
        break;
    case 8: transposeCopyOf<ToColumns, 8, 64>(m, mat, colMajor); break;
    default:
        transposeCopyTiled<ToColumns, kTile, kTile>(
            m, mat, colMajor, [&](char* base, char* const* col, size_t r0, size_t r1, size_t q0, size_t q1) {
                copyTileAnySize<ToColumns>(m, base, col, r0, r1, q0, q1);
            });
    }
}

// ---- interleaved channels ---------------------------------------------------
//
// A matrix of at most four columns whose rows are packed (column q of row r
// right after column q - 1: the channels of a pixel) is copied row by row,
// each pixel's channels to or from their columns: a stream on both sides,
// which the compiler vectorises with shuffles for a fixed channel count.

constexpr size_t kMaxChannels = 4;
constexpr size_t kChannelRun = 4096;  // pixels of one piece of work

// Byte shuffles between three planes and 16 pixels of three bytes (48 bytes
// in three vectors): byte j of plane c is byte 3 j + c of the pixels. Entry
// [v][c] selects, for the planes, what vector v of the pixels holds of plane
// c and, for the pixels, what plane c gives to vector v (0x80: nothing).
struct RgbMasks {
    alignas(16) uint8_t toPlanes[3][3][16];
    alignas(16) uint8_t toPixels[3][3][16];
};
constexpr RgbMasks rgbMasks() {
    RgbMasks m{};
    for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 16; ++j) {
                const int b = 3 * j + c;  // pixel byte of plane byte j
                m.toPlanes[v][c][j] = b >= 16 * v && b < 16 * v + 16 ? uint8_t(b - 16 * v) : uint8_t(0x80);
                const int t = 16 * v + j;  // pixel byte j of vector v
                m.toPixels[v][c][j] = t % 3 == c ? uint8_t(t / 3) : uint8_t(0x80);
            }
    return m;
}
constexpr RgbMasks kRgb = rgbMasks();

inline __m128i maskOf(const uint8_t (&m)[16]) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

// Pixels [r, r + 16k) of three one-byte channels, 16 at a time; returns
// where the vectors stopped.
template <bool ToColumns> size_t rgbBytes(uint8_t* p, uint8_t* const* c, size_t r, size_t r1) {
    for (; r + 16 <= r1; r += 16) {
        __m128i px[3], pl[3];
        if constexpr (ToColumns) {
            for (int v = 0; v < 3; ++v) px[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * r + 16 * v));
            for (int q = 0; q < 3; ++q) {
                pl[q] = _mm_shuffle_epi8(px[0], maskOf(kRgb.toPlanes[0][q]));
                for (int v = 1; v < 3; ++v)
                    pl[q] = _mm_or_si128(pl[q], _mm_shuffle_epi8(px[v], maskOf(kRgb.toPlanes[v][q])));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(c[q] + r), pl[q]);
            }
        } else {
            for (int q = 0; q < 3; ++q) pl[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c[q] + r));
            for (int v = 0; v < 3; ++v) {
                px[v] = _mm_shuffle_epi8(pl[0], maskOf(kRgb.toPixels[v][0]));
                for (int q = 1; q < 3; ++q)
                    px[v] = _mm_or_si128(px[v], _mm_shuffle_epi8(pl[q], maskOf(kRgb.toPixels[v][q])));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 3 * r + 16 * v), px[v]);
            }
        }
    }
    return r;
}

template <size_t E, size_t K, bool ToColumns>
void channelRun(char* pixels, char* const* col, size_t r0, size_t r1) {
    using T = std::conditional_t<E == 1, uint8_t,
              std::conditional_t<E == 2, uint16_t, std::conditional_t<E == 4, uint32_t, uint64_t>>>;
    T* p = reinterpret_cast<T*>(pixels);
    T* c[K];
    for (size_t q = 0; q < K; ++q) c[q] = reinterpret_cast<T*>(col[q]);
    size_t r = r0;
    if constexpr (E == 1 && K == 3) r = rgbBytes<ToColumns>(p, c, r, r1);
    for (; r < r1; ++r)
        for (size_t q = 0; q < K; ++q) {
            if constexpr (ToColumns) std::memcpy(&c[q][r], &p[r * K + q], E);
            else std::memcpy(&p[r * K + q], &c[q][r], E);
        }
}

template <size_t E, bool ToColumns>
void channelRunOf(size_t k, char* pixels, char* const* col, size_t r0, size_t r1) {
    switch (k) {
    case 2: channelRun<E, 2, ToColumns>(pixels, col, r0, r1); break;
    case 3: channelRun<E, 3, ToColumns>(pixels, col, r0, r1); break;
    default: channelRun<E, 4, ToColumns>(pixels, col, r0, r1); break;
    }
}

bool packedChannels(const Matrix& m) {
    return m.cols >= 2 && m.cols <= kMaxChannels && m.colStride == ptrdiff_t(m.elemBytes) &&
           m.rowStride == ptrdiff_t(m.cols * m.elemBytes) &&
           (m.elemBytes == 1 || m.elemBytes == 2 || m.elemBytes == 4 || m.elemBytes == 8);
}

template <bool ToColumns> void channelCopy(const Matrix& m, char* mat, char* colMajor) {
    const size_t runs = (m.rows + kChannelRun - 1) / kChannelRun;
    const size_t E = m.elemBytes;
    size_t offset[kMaxChannels];
    for (size_t q = 0; q < m.cols; ++q) offset[q] = columnOffset(m, q);
    forChunks(runs * m.pages, m.rows * m.cols * m.pages * E, [&](size_t begin, size_t end) {
        char* col[kMaxChannels];
        for (size_t b = begin; b < end; ++b) {
            const size_t page = runs == 1 ? b : b / runs;
            const size_t r0 = runs == 1 ? 0 : (b % runs) * kChannelRun, r1 = std::min(m.rows, r0 + kChannelRun);
            ptrdiff_t pageStrided;
            size_t pageColMajor;
            pageOffsets(m, page, pageStrided, pageColMajor);
            for (size_t q = 0; q < m.cols; ++q) col[q] = colMajor + (pageColMajor + offset[q]) * m.rows * E;
            char* pixels = mat + pageStrided;
            switch (E) {
            case 1: channelRunOf<1, ToColumns>(m.cols, pixels, col, r0, r1); break;
            case 2: channelRunOf<2, ToColumns>(m.cols, pixels, col, r0, r1); break;
            case 4: channelRunOf<4, ToColumns>(m.cols, pixels, col, r0, r1); break;
            default: channelRunOf<8, ToColumns>(m.cols, pixels, col, r0, r1); break;
            }
        }
    });
}

// ---- planning -------------------------------------------------------------

struct Axes {
    size_t elemBytes;
    std::vector<size_t> shape, colMajor;  // colMajor: element stride in the column-major buffer
    std::vector<ptrdiff_t> strides;
    size_t count = 1;
};

// The layout without its axes of extent 1, which change no address.
Axes axesOf(const StridedLayout& l) {
    Axes a;
    a.elemBytes = l.elemBytes;
    size_t cm = 1;
    for (size_t d = 0; d < l.shape.size(); ++d) {
        a.count *= l.shape[d];
        if (l.shape[d] != 1) {
            a.shape.push_back(l.shape[d]);
            a.strides.push_back(l.strides[d]);
            a.colMajor.push_back(cm);
        }
        cm *= l.shape[d];
    }
    return a;
}

bool isColumnMajor(const Axes& a) {
    for (size_t d = 0; d < a.shape.size(); ++d)
        if (a.strides[d] != ptrdiff_t(a.colMajor[d] * a.elemBytes)) return false;
    return true;
}

// Copies between a strided array whose first axis is its innermost and the
// column-major buffer, one (strided) column at a time.
template <bool ToColumns> void columnCopy(const Axes& a, char* strided, char* colMajor) {
    const size_t rows = a.shape[0], cols = a.count / rows, E = a.elemBytes;
    const ptrdiff_t rs = a.strides[0];
    forChunks(cols, a.count * E, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
            ptrdiff_t off = 0;
            size_t rest = c;
            for (size_t d = 1; d < a.shape.size(); ++d) {
                off += ptrdiff_t(rest % a.shape[d]) * a.strides[d];
                rest /= a.shape[d];
            }
            char* s = strided + off;
            char* cm = colMajor + c * rows * E;
            if (rs == ptrdiff_t(E)) {
                if constexpr (ToColumns) std::memcpy(cm, s, rows * E);
                else std::memcpy(s, cm, rows * E);
                continue;
            }
            for (size_t r = 0; r < rows; ++r) {
                if constexpr (ToColumns) std::memcpy(cm + r * E, s + ptrdiff_t(r) * rs, E);
                else std::memcpy(s + ptrdiff_t(r) * rs, cm + r * E, E);
            }
        }
    });
}

template <bool ToColumns> void copy(char* strided, const StridedLayout& layout, char* colMajor) {
    const Axes a = axesOf(layout);
    const size_t E = a.elemBytes;
    if (a.count == 0) return;
    if (a.shape.empty()) {
        if constexpr (ToColumns) std::memcpy(colMajor, strided, E);
        else std::memcpy(strided, colMajor, E);
        return;
    }
    if (isColumnMajor(a)) {
        // One contiguous range: copied in bands on the workers when large.
        const size_t total = a.count * E, band = size_t(256) << 10;
        forChunks((total + band - 1) / band, total, [&](size_t begin, size_t end) {
            const size_t from = begin * band, to = std::min(total, end * band);
            if constexpr (ToColumns) std::memcpy(colMajor + from, strided + from, to - from);
            else std::memcpy(strided + from, colMajor + from, to - from);
        });
        return;
    }
    ptrdiff_t innermost = std::abs(a.strides[0]);
    bool firstInnermost = true;
    for (size_t d = 1; d < a.shape.size(); ++d)
        if (std::abs(a.strides[d]) < innermost) firstInnermost = false;
    if (firstInnermost || a.shape.size() == 1) {
        columnCopy<ToColumns>(a, strided, colMajor);
        return;
    }
    // Transposing: the columns are the longest run of trailing axes that
    // step through memory as one (C order), the axes before them pages.
    Matrix m;
    m.elemBytes = E;
    m.rows = a.shape[0];
    m.rowStride = a.strides[0];
    const size_t k = a.shape.size() - 1;
    size_t t = k;
    while (t > 1 && a.strides[t - 1] == a.strides[t] * ptrdiff_t(a.shape[t])) --t;
    m.colStride = a.strides[k];
    m.cols = 1;
    for (size_t d = t; d <= k; ++d) {
        m.colShape.push_back(a.shape[d]);
        m.colMajorCol.push_back(a.colMajor[d]);
        m.cols *= a.shape[d];
    }
    m.pages = 1;
    for (size_t d = 1; d < t; ++d) {
        m.pageShape.push_back(a.shape[d]);
        m.pageStrides.push_back(a.strides[d]);
        m.colMajorPage.push_back(a.colMajor[d]);
        m.pages *= a.shape[d];
    }
    // Column-major offsets are counted in whole columns of `rows` elements.
    for (size_t& s : m.colMajorCol) s /= m.rows;
    for (size_t& s : m.colMajorPage) s /= m.rows;
    if (packedChannels(m)) channelCopy<ToColumns>(m, strided, colMajor);
    else transposeCopy<ToColumns>(m, strided, colMajor);
}

}  // namespace

void copyIntoPadded(const char* src, size_t rows, size_t cols, size_t pages, char* dst, Margins before, Margins after,
                    unsigned char fill) {
    const size_t outRows = before.rows + rows + after.rows, outCols = before.cols + cols + after.cols;
    // One piece of work per output column: the margins' fill and the column's
    // elements, each byte of the output written once.
    forChunks(outCols * pages, outRows * outCols * pages, [&](size_t begin, size_t end) {
        for (size_t q = begin; q < end; ++q) {
            const size_t page = q / outCols, c = q % outCols;
            char* out = dst + q * outRows;
            if (c < before.cols || c >= before.cols + cols) {
                std::memset(out, fill, outRows);
                continue;
            }
            std::memset(out, fill, before.rows);
            std::memcpy(out + before.rows, src + (page * cols + c - before.cols) * rows, rows);
            std::memset(out + before.rows + rows, fill, after.rows);
        }
    });
}

void copyToColumnMajor(const char* src, const StridedLayout& layout, char* dst) {
    copy<true>(const_cast<char*>(src), layout, dst);
}

void copyFromColumnMajor(const char* src, char* dst, const StridedLayout& layout) {
    copy<false>(dst, layout, const_cast<char*>(src));
}

}  // namespace pixo::python
