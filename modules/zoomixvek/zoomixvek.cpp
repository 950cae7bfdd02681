// zoomixvek: resampling of a 2-D or 3-D host array along its first or second
// dimension with caller-given weights and input positions, spread over the
// processor's cores.
// Algorithm: separable resampling as weighted sums over precomputed
// contributor lists, one dimension per call. Reference: D. Schumacher,
// "General filtered image rescaling", Graphics Gems III, Academic Press 1992.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include "frame/frame.h"
#include "frame/host_module.h"
#include "frame/simd.h"
#include "fixed_point.h"
#include "fixed_point_kernels.h"
#include "parallel_for.h"
#include "resize_kernels.h"

namespace {

using pixo::resizedim::ResizeCols;
using pixo::resizedim::ResizeRows;
using pixo::resizedim::parallelColumns;

using pixo::hostmod::ArrayOwner;
using pixo::hostmod::isHostResident;
using pixo::hostmod::raise;
using OffsetTable = pixo::hostmod::Buffer<uint64_t>;
using WeightTable = pixo::hostmod::Buffer<double>;

struct Plan {
    size_t R, C, L;  // image rows, columns, planes
    size_t P, N;     // contributions per output, output length
    bool alongRows;  // true: dimension 1 (new number of rows)
    // Dimension 1: per-thread scratch for groups of columns (R x kLanes
    // doubles per thread), or null.
    double* tiles = nullptr;
};

// One real plane pair (real or imaginary parts) resampled with the same
// weights and offsets. Returns after every parallel task has finished.
template <class TIn, class TOut>
void resizePlane(const Plan& plan, const TIn* in, TOut* out, const double* weights, const uint64_t* offsets) {
    if (plan.P == 0) {
        // Every sum is the starting +0.0, which every class converts to
        // all-zero bits.
        std::memset(out, 0, (plan.alongRows ? plan.N * plan.C : plan.R * plan.N) * plan.L * sizeof(TOut));
        return;
    }
    if (plan.alongRows) {
        ResizeCols<TIn, TOut> body(in, out, weights, offsets, plan.R, plan.N, plan.P, plan.tiles);
        // The loop runs over groups of kLanes columns, so that no chunk the
        // scheduler hands out splits a group (a split group would fall back
        // to one column at a time: the same bits, much slower).
        constexpr size_t lanes = ResizeCols<TIn, TOut>::kLanes;
        const size_t columns = plan.C * plan.L;
        parallelColumns(
            (columns + lanes - 1) / lanes,
            [&body, columns](const tbb::blocked_range<size_t>& groups) {
                body(tbb::blocked_range<size_t>(groups.begin() * lanes, std::min(columns, groups.end() * lanes), 1));
            },
            pixo::resizedim::kColumnsPerPoll / lanes);
    } else {
        ResizeRows<TIn, TOut> body(in, out, weights, offsets, plan.C, plan.N, plan.P, plan.R, plan.L);
        const size_t blocks = plan.N / ResizeRows<TIn, TOut>::BlockWidth;
        parallelColumns(blocks, body);
        // The columns after the last whole block, on the calling thread.
        body.columns(blocks * ResizeRows<TIn, TOut>::BlockWidth, plan.N);
    }
}

// Both parts of a byte image through the integer bodies (fixed_point.h),
// when its weights have an integer form; false otherwise (nothing done).
template <class T>
bool resizeFixedPoint(const Plan& plan, const hxArray* image, hxArray* output, const double* weights,
                      const uint64_t* offsets) {
#ifdef PIXO_SIMD_AVX2
    using pixo::resizedim::FixedCols;
    using pixo::resizedim::FixedRows;
    using pixo::resizedim::WindowTap;
    if (plan.N == 0 || plan.P == 0) return false;
    pixo::hostmod::Buffer<int16_t> multiples = pixo::hostmod::allocate<int16_t>(plan.P * plan.N);
    const pixo::resizedim::FixedPoint fp = pixo::resizedim::fixedPointOf<T>(weights, plan.P, plan.N, multiples.get());
    if (!fp) return false;
    pixo::hostmod::Buffer<WindowTap> windows;
    if (plan.alongRows) {
        windows = pixo::hostmod::allocate<WindowTap>(plan.N / pixo::resizedim::kWindowOutputs * plan.P);
        pixo::resizedim::buildWindows(windows.get(), offsets, multiples.get(), plan.R, plan.P, plan.N);
    }
    const bool complex = hxIsComplex(image);
    for (int part = 0; part < (complex ? 2 : 1); ++part) {
        const T* in = static_cast<const T*>(part ? hxGetImagData(image) : hxGetData(image));
        T* out = static_cast<T*>(part ? hxGetImagData(output) : hxGetData(output));
        if (plan.alongRows) {
            FixedCols<T> body(in, out, weights, offsets, windows.get(), fp, plan.R, plan.N, plan.P);
            parallelColumns(plan.C * plan.L, body);
        } else {
            FixedRows<T> body(in, out, weights, offsets, multiples.get(), fp, plan.C, plan.N, plan.P, plan.R, plan.L);
            const size_t blocks = plan.N / FixedRows<T>::BlockWidth;
            parallelColumns(blocks, body);
            body.columns(blocks * FixedRows<T>::BlockWidth, plan.N);
        }
    }
    return true;
#else
    (void)plan, (void)image, (void)output, (void)weights, (void)offsets;
    return false;
#endif
}

template <class T>
void resizeImage(const Plan& plan, const hxArray* image, hxArray* output, const double* weights,
                 const uint64_t* offsets) {
    if constexpr (pixo::resizedim::kHasFixedPoint<T>) {
        if (resizeFixedPoint<T>(plan, image, output, weights, offsets)) return;
    }
    resizePlane<T, T>(plan, static_cast<const T*>(hxGetData(image)), static_cast<T*>(hxGetData(output)), weights,
                      offsets);
    if (hxIsComplex(image)) {
        resizePlane<T, T>(plan, static_cast<const T*>(hxGetImagData(image)), static_cast<T*>(hxGetImagData(output)),
                          weights, offsets);
    }
}

}  // namespace

PIXO_MODULE_ENTRY {
    (void)nOut;
    if (nIn != 4) raise<pixo::resizeDim::notThreeArgs>();
    const hxArray* image = inArgs[0];
    const hxArray* W = inArgs[1];
    const hxArray* X = inArgs[2];
    const hxArray* d = inArgs[3];

    // Device-resident arguments are refused: this module reads host memory only.
    if (!hxIsNumeric(image) || hxIsSparse(image) || !isHostResident(image)) raise<pixo::resizeDim::invalidImage>();
    if (hxGetNumberOfDimensions(image) > 3) raise<pixo::resizeDim::tooManyDims>();
    if (!hxIsDouble(W) || !isHostResident(W) || hxGetNumberOfDimensions(W) != 2 || hxIsSparse(W)) raise<pixo::resizeDim::badWeights>();
    if (!hxIsDouble(X) || hxIsSparse(X) || !isHostResident(X)) raise<pixo::resizeDim::badIndices>();
    if (hxGetNumberOfDimensions(X) != 2) raise<pixo::resizeDim::sizeMismatch>();
    if (hxGetDimensions(X)[0] != hxGetDimensions(W)[0] || hxGetDimensions(X)[1] != hxGetDimensions(W)[1])
        raise<pixo::resizeDim::sizeMismatch>();
    if (!hxIsDouble(d) || hxIsSparse(d) || !isHostResident(d)) raise<pixo::resizeDim::invalidDim>();

    const size_t* idims = hxGetDimensions(image);
    Plan plan;
    plan.R = idims[0];
    plan.C = idims[1];
    plan.L = hxGetNumberOfDimensions(image) == 3 ? idims[2] : 1;
    plan.P = hxGetM(W);
    plan.N = hxGetN(W);
    // The selector truncated toward zero: 1 resizes along dimension 1, every
    // other value along dimension 2.
    const double selector = hxGetScalar(d);
    plan.alongRows = std::trunc(selector) == 1.0;

    // Every index must address a position of the image: its integer part must
    // lie in 1..R (dimension 1) or 1..C (dimension 2). Zero, negative, NaN and
    // too large values are refused here, before anything is allocated, so no
    // element outside the image is ever read.
    const double* xs = static_cast<const double*>(hxGetData(X));
    const size_t count = plan.P * plan.N;
    const double limit = static_cast<double>(plan.alongRows ? plan.R : plan.C);
    for (size_t e = 0; e < count; ++e) {
        const double t = std::trunc(xs[e]);
        if (!(t >= 1.0 && t <= limit)) raise<pixo::resizeDim::badIndices>();
    }

    const hxClassID inClass = hxGetClassID(image);
    const hxClassID outClass = inClass == hxLOGICAL_CLASS ? hxUINT8_CLASS : inClass;
    size_t odims[3] = {plan.alongRows ? plan.N : plan.R, plan.alongRows ? plan.C : plan.N, plan.L};
    ArrayOwner output(hxCreateUninitNumericArray(3, odims, outClass, hxIsComplex(image) ? hxCOMPLEX : hxREAL));

    // Element offsets, column j holding the P offsets of output position j.
    OffsetTable offsets = pixo::hostmod::allocate<uint64_t>(count);
    const uint64_t stride = plan.alongRows ? 1 : plan.R;
    for (size_t e = 0; e < count; ++e) offsets[e] = stride * (static_cast<uint64_t>(xs[e]) - 1);

    const double* weights = static_cast<const double*>(hxGetData(W));
    const uint64_t* table = offsets.get();
    // Scratch for resizing several columns at once (one per vector lane)
    // along dimension 1, one tile per thread that may run a part of the loop
    // (allocated here: the loop bodies allocate nothing).
    WeightTable tiles;
    constexpr size_t lanes = ResizeCols<double, double>::kLanes;
    if (lanes > 1 && plan.alongRows && plan.P > 0 && plan.N > 0 && plan.C * plan.L >= lanes && plan.R > 0 &&
        plan.R <= ResizeCols<double, double>::kMaxTileRows) {
        const size_t slots = static_cast<size_t>(tbb::this_task_arena::max_concurrency());
        tiles = pixo::hostmod::allocate<double>(lanes * plan.R * slots);
        plan.tiles = tiles.get();
    }
    // A logical array is resized as its bytes.
    const bool known = pixo::framework::dispatchImageClass(inClass, [&](auto zero) {
        using T = pixo::framework::StoredElement<decltype(zero)>;
        resizeImage<T>(plan, image, output.get(), weights, table);
    });
    // The output and the offset table are released by their owners.
    if (!known) raise<pixo::resizeDim::invalidInputClass>();

    offsets.reset();
    tiles.reset();
    outArgs[0] = output.release();
}
