// backprojgpuvek: unfiltered back-projection of parallel-beam projections into
// an N x N device image. Inputs: the size N, the angles in radians, the
// projections (one column per angle) and the interpolation selector (logical
// true: linear, anything else: nearest).
//
// The calling layer is meant to pass valid arguments; they are checked here
// anyway, so that a size, an angle list or a projection matrix it would have
// refused is reported with a clear message instead of being trusted.
#include <cmath>
#include <vector>

#include "backproj.h"
#include "frame/frame.h"
#include "frame/status.h"

namespace {

using pixo::framework::raise;

// The size: one real, finite, non-negative number, truncated toward zero, that
// fits in 32 bits.
long long readSize(const hxArray* a) {
    if (!(hxIsNumeric(a) || hxIsLogical(a)) || hxIsComplex(a) || hxIsSparse(a) || hxGetNumberOfElements(a) != 1)
        raise<pixo::backprojgpu::badSize>();
    const double v = hxGetScalar(a);
    if (!(v >= 0.0 && v < 2147483648.0)) raise<pixo::backprojgpu::badSize>();  // NaN fails too
    return static_cast<long long>(v);
}

void checkTheta(const hxArray* a) {
    if (!hxIsDouble(a) || hxIsComplex(a) || hxIsSparse(a)) raise<pixo::backprojgpu::badTheta>();
}

void checkProjections(const hxArray* a, size_t A) {
    if (!(hxIsDouble(a) || hxIsSingle(a)) || hxIsComplex(a) || hxIsSparse(a) || hxGetNumberOfDimensions(a) > 2)
        raise<pixo::backprojgpu::badProjections>();
    // At least one column per angle (further columns are not read).
    if (hxGetDimensions(a)[1] < A) raise<pixo::backprojgpu::badProjections>();
}

}  // namespace

PIXO_MODULE_ENTRY {
    (void)nOut;
    vekLock();
    pixo::framework::requireInputs(nIn, 4);
    if (nIn > 4) raise<pixo::backprojgpu::tooManyInputs>();
    const long long N = readSize(inArgs[0]);
    const bool linear = hxIsLogicalScalarTrue(inArgs[3]);
    checkTheta(inArgs[1]);
    const size_t A = hxGetNumberOfElements(inArgs[1]);
    checkProjections(inArgs[2], A);

    boost::shared_ptr<const hxGPUArray> P(hxGPUArray::createFromHxArray(inArgs[2]));
    boost::shared_ptr<const hxGPUArray> theta(hxGPUArray::createFromHxArray(inArgs[1]));
    const hxClassID cls = P->getClassID();
    const std::vector<size_t> dims(P->getDimensions());

    boost::shared_ptr<hxGPUArray> out(
        hxGPUArray::create({static_cast<size_t>(N), static_cast<size_t>(N)}, cls, hxREAL, true));
    outArgs[0] = hxGPUArray::wrapAsOutput(out);
    if (N == 0) return;

    pixo::backproj::Problem p;
    p.N = N;
    p.A = static_cast<long long>(A);
    p.C = static_cast<long long>(dims[0]);
    cudaError_t status = cudaSuccess;
    if (cls == hxDOUBLE_CLASS)
        status = pixo::backproj::backproject(out->getData<double>(), P->getData<double>(), theta->getData<double>(), p,
                                             linear);
    else
        status = pixo::backproj::backproject(out->getData<float>(), P->getData<float>(), theta->getData<double>(), p,
                                             linear);
    pixo::framework::raiseIfFailed(status);
    hxGPUWaitIfNeeded();
}
