// raysumgpuvek: Radon transform of a device image, returned as a device
// sinogram (one column per angle, in degrees; 0, 1, ..., 179 by default) and,
// on request, the radial coordinate of every sinogram row.
#include <vector>

#include "frame/frame.h"
#include "frame/radon_geometry.h"
#include "frame/status.h"
#include "raysum.h"

namespace {

using pixo::raysumgpu::Projection;

using pixo::framework::raise;

// Angles: a real, full double row, column or scalar. An empty row or column
// means the default angles; a 0 x 0 array has neither shape and is refused.
void checkTheta(const hxArray* theta) {
    if (hxIsSparse(theta)) raise<pixo::raysumc::badTheta>();
    if (!hxIsDouble(theta) || hxIsComplex(theta)) raise<pixo::raysumc::badTheta>();
    const size_t nd = hxGetNumberOfDimensions(theta);
    const size_t* d = hxGetDimensions(theta);
    if (nd > 2 || (d[0] != 1 && d[1] != 1)) raise<pixo::raysumc::badTheta>();
}

cudaError_t dispatch(hxGPUArray& R, const hxGPUArray& image, const double* theta, const Projection& p) {
    using pixo::raysumgpu::project;
    const bool complex = image.getComplexity() == hxCOMPLEX;
    if (complex) {
        if (image.getClassID() == hxDOUBLE_CLASS)
            return project(R.getData<double2>(), image.getData<double2>(), theta, p);
        return project(R.getData<double2>(), image.getData<float2>(), theta, p);
    }
    cudaError_t status = cudaSuccess;  // every class was checked
    pixo::framework::dispatchImageClass(image.getClassID(), [&](auto zero) {
        using T = decltype(zero);
        status = project(R.getData<double>(), image.getData<T>(), theta, p);
    });
    return status;
}

}  // namespace

PIXO_MODULE_ENTRY {
    vekLock();
    if (nIn > 2) raise<pixo::raysumc::tooManyInputs>();
    if (nOut > 2) raise<pixo::raysumc::tooManyOutputs>();
    // The image is needed: a call without it is refused rather than read past.
    pixo::framework::requireInputs(nIn, 1);
    if (!hxIsGPUArray(inArgs[0])) raise<pixo::raysumc::badInputImage>();
    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::extractFromInput(inArgs[0]));
    const hxClassID cls = image->getClassID();
    if (!pixo::framework::isImageClass(cls)) raise<pixo::raysumc::badInputImage>();
    if (image->getComplexity() == hxCOMPLEX && cls != hxDOUBLE_CLASS && cls != hxSINGLE_CLASS)
        raise<pixo::raysumc::complexIntegralImage>();
    if (image->getNumberOfDimensions() != 2) raise<pixo::raysumc::badInputImage>();

    // The angles are checked on the argument itself, before any device copy,
    // so that a cell or a text is refused as a bad angle list too.
    boost::shared_ptr<const hxGPUArray> theta;
    size_t A = 0;
    if (nIn == 2) {
        checkTheta(inArgs[1]);
        theta.reset(hxGPUArray::createFromHxArray(inArgs[1]));
        A = theta->getNumberOfElements();
    }

    const std::vector<size_t> dims(image->getDimensions());
    // The geometry in 64-bit integers: the same values as 32-bit arithmetic
    // wherever that does not overflow, and valid for larger images too.
    const pixo::framework::RadonGeometry geo =
        pixo::framework::radonGeometry<long long>(static_cast<long long>(dims[0]), static_cast<long long>(dims[1]));
    Projection p;
    p.M = static_cast<long long>(dims[0]);
    p.N = static_cast<long long>(dims[1]);
    p.xc = geo.xc;
    p.yc = geo.yc;
    p.rFirst = geo.rFirst;
    p.B = geo.B;
    p.A = A > 0 ? static_cast<long long>(A) : 180;

    const bool complex = image->getComplexity() == hxCOMPLEX;
    boost::shared_ptr<hxGPUArray> R(hxGPUArray::create({static_cast<size_t>(p.B), static_cast<size_t>(p.A)},
                                                       hxDOUBLE_CLASS, complex ? hxCOMPLEX : hxREAL, true));
    outArgs[0] = hxGPUArray::wrapAsOutput(R);
    pixo::framework::raiseIfFailed(dispatch(*R, *image, A > 0 ? theta->getData<double>() : nullptr, p));

    if (nOut == 2) {
        boost::shared_ptr<hxGPUArray> xp(
            hxGPUArray::create({static_cast<size_t>(p.B), 1}, hxDOUBLE_CLASS, hxREAL, true));
        outArgs[1] = hxGPUArray::wrapAsOutput(xp);
        pixo::framework::raiseIfFailed(pixo::raysumgpu::binRadii(xp->getData<double>(), p.rFirst, p.B));
    }
    hxGPUWaitIfNeeded();
}
