// Flat 8-bit erosion and dilation with an arbitrary mask.
//
// The mask is split into horizontal runs of set entries. The maximum (minimum)
// over a run of length L is a 1-D window of length L along a line, computed
// for every source line by doubling: P2[u] = max(P1[u], P1[u + 1]),
// P4[u] = max(P2[u], P2[u + 2]), ..., and for 2^k <= L < 2^(k+1)
// H_L[u] = max(P_2^k[u], P_2^k[u + L - 2^k]). Each output line is then the
// maximum of one H_L line per run. A band of output lines shares the H_L lines
// of its source lines, so a rectangle costs log2(width) passes per source line
// plus one pass per mask line per output line, all of them byte-wide vector
// max/min over contiguous memory. The result is exact whatever the banding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

template <bool Dilate> void combine(uint8_t* __restrict out, const uint8_t* a, const uint8_t* b, ptrdiff_t n) {
    for (ptrdiff_t u = 0; u < n; ++u) out[u] = pick<Dilate>(a[u], b[u]);
}

template <bool Dilate> void accumulate(uint8_t* __restrict acc, const uint8_t* __restrict h, ptrdiff_t n) {
    for (ptrdiff_t u = 0; u < n; ++u) acc[u] = pick<Dilate>(acc[u], h[u]);
}

template <bool Dilate>
NppStatus morphology(pixo::npp::Primitive p, const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep,
                     NppiSize roi, const Npp8u* pMask, NppiSize maskSize, NppiPoint anchor) {
    using namespace pixo::npp::detail;
    if (NppStatus s = countCall(p)) return s;
    if (pSrc == nullptr || pDst == nullptr || pMask == nullptr) return NPP_NULL_POINTER_ERROR;
    if (roi.width < 0 || roi.height < 0) return NPP_SIZE_ERROR;
    if (maskSize.width <= 0 || maskSize.height <= 0) return NPP_SIZE_ERROR;
    if (anchor.x < 0 || anchor.y < 0 || anchor.x >= maskSize.width || anchor.y >= maskSize.height)
        return NPP_BAD_ARG_ERROR;
    if (nSrcStep <= 0 || nDstStep <= 0 || nSrcStep < roi.width || nDstStep < roi.width) return NPP_STEP_ERROR;
    if (roi.width == 0 || roi.height == 0) return NPP_NO_ERROR;

    const MaskRuns mask = runsOf(pMask, maskSize);
    const uint8_t init = Dilate ? 0 : 255;
    const int w = roi.width, mh = maskSize.height;
    const ptrdiff_t n = ptrdiff_t(w) + maskSize.width - 1;   // source bytes a window line touches
    const ptrdiff_t lens = ptrdiff_t(mask.lengths.size());
    const ptrdiff_t budget = ptrdiff_t(1) << 20;

    // The H_L lines of one source line: the doubling pyramid P_1 (the source
    // itself), P_2, P_4, ... in two alternating buffers, and one combine per
    // distinct length. `put(l, line)` receives H_{lengths[l]}, valid for
    // u < n - lengths[l] + 1.
    auto windows = [&](const Npp8u* src, uint8_t* spareA, uint8_t* spareB, auto&& put) {
        const uint8_t* level = src;
        ptrdiff_t k = 1;
        uint8_t* spare[2] = {spareA, spareB};
        int which = 0;
        for (ptrdiff_t l = 0; l < lens; ++l) {
            const ptrdiff_t L = mask.lengths[size_t(l)];
            while (2 * k <= L) {
                uint8_t* next = spare[which];
                which ^= 1;
                combine<Dilate>(next, level, level + k, n - 2 * k + 1);
                level = next;
                k *= 2;
            }
            put(l, level, L - k, n - L + 1);
        }
    };
    auto sourceLine = [&](ptrdiff_t line) { return pSrc + line * nSrcStep - anchor.x; };

    if (lens * (64 + ptrdiff_t(mh) - 1) * n <= budget * 4 || mask.runs.empty()) {
        // Output lines per band: the band's H_L lines stay within about 1 MiB
        // where the mask allows, and bands stay small enough to spread over
        // the workers.
        const ptrdiff_t perLine = std::max<ptrdiff_t>(1, lens * n);
        const int bandLines = int(std::clamp<ptrdiff_t>(budget / perLine - (mh - 1), 1, 64));
        return forEachBand(roi.height, bandLines, [&, init](int first, int last) {
            const ptrdiff_t sourceLines = ptrdiff_t(last - first) + mh - 1;
            std::vector<uint8_t> h(mask.runs.empty() ? 0 : size_t(lens * sourceLines * n));
            std::vector<uint8_t> a(mask.runs.empty() ? 0 : size_t(n)), b(a.size());
            auto hLine = [&](ptrdiff_t l, ptrdiff_t r) { return h.data() + (l * sourceLines + r) * n; };
            if (!mask.runs.empty())
                for (ptrdiff_t r = 0; r < sourceLines; ++r)
                    windows(sourceLine(ptrdiff_t(first) + r - anchor.y), a.data(), b.data(),
                            [&](ptrdiff_t l, const uint8_t* level, ptrdiff_t shift, ptrdiff_t valid) {
                                if (shift == 0) std::memcpy(hLine(l, r), level, size_t(valid));
                                else combine<Dilate>(hLine(l, r), level, level + shift, valid);
                            });
            for (int y = first; y < last; ++y) {
                uint8_t* out = pDst + ptrdiff_t(y) * nDstStep;
                std::memset(out, init, size_t(w));
                for (const Run& run : mask.runs)
                    accumulate<Dilate>(out, hLine(mask.lengthIndex(run.len), y - first + run.line) + run.off, w);
            }
        });
    }

    // A mask too tall or too varied to keep its source lines: every output
    // line recomputes the windows of each mask line it needs.
    return forEachBand(roi.height, 1, [&, init](int first, int last) {
        std::vector<uint8_t> a(static_cast<size_t>(n)), b(a.size()), hl(a.size());
        for (int y = first; y < last; ++y) {
            uint8_t* out = pDst + ptrdiff_t(y) * nDstStep;
            std::memset(out, init, size_t(w));
            size_t next = 0;
            for (int j = 0; j < mh; ++j) {
                const size_t begin = next;
                while (next < mask.runs.size() && mask.runs[next].line == j) ++next;
                if (begin == next) continue;
                windows(sourceLine(ptrdiff_t(y) + j - anchor.y), a.data(), b.data(),
                        [&](ptrdiff_t l, const uint8_t* level, ptrdiff_t shift, ptrdiff_t valid) {
                            const int L = mask.lengths[size_t(l)];
                            bool used = false;
                            for (size_t q = begin; q < next; ++q) used |= mask.runs[q].len == L;
                            if (!used) return;
                            if (shift == 0) std::memcpy(hl.data(), level, size_t(valid));
                            else combine<Dilate>(hl.data(), level, level + shift, valid);
                            for (size_t q = begin; q < next; ++q)
                                if (mask.runs[q].len == L) accumulate<Dilate>(out, hl.data() + mask.runs[q].off, w);
                        });
            }
        }
    });
}

}  // namespace

extern "C" {

NppStatus nppiDilate_8u_C1R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                            const Npp8u* pMask, NppiSize oMaskSize, NppiPoint oAnchor) {
    return morphology<true>(pixo::npp::Primitive::Dilate, pSrc, nSrcStep, pDst, nDstStep, oSizeROI, pMask,
                            oMaskSize, oAnchor);
}

NppStatus nppiErode_8u_C1R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                           const Npp8u* pMask, NppiSize oMaskSize, NppiPoint oAnchor) {
    return morphology<false>(pixo::npp::Primitive::Erode, pSrc, nSrcStep, pDst, nDstStep, oSizeROI, pMask,
                             oMaskSize, oAnchor);
}

}  // extern "C"
