// vekFunction of the median filter: image, optional window size [m n].
#include <cmath>
#include <vector>

#include "frame/frame.h"
#include "frame/status.h"
#include "rankwin.h"

namespace {

using pixo::framework::raise;

// The window half-width E from the window argument, checked in order.
int windowHalfWidth(const hxArray* w) {
    using namespace pixo::rankwingpu;
    if (hxGetClassID(w) == hxCHAR_CLASS) raise<badSecondArg>();
    if (hxGetNumberOfElements(w) != 2) raise<badSecondArg>();
    if (hxIsComplex(w)) raise<badSecondArg>();
    if (hxGetClassID(w) != hxDOUBLE_CLASS) raise<badSecondArg>();
    // The size is read from host memory: a device-resident window is not a
    // host array and is refused like any other wrong kind.
    if (hxIsGPUArray(w)) raise<badSecondArg>();
    const double* mn = static_cast<const double*>(hxGetData(w));
    const double m = mn[0], n = mn[1];
    if (!(m == n)) raise<nonsquareWindow>();  // NaN included
    if (m < 3 || m > 15) raise<badSecondArg>();
    const int size = static_cast<int>(std::trunc(m));  // 3.9 acts as 3
    if (size % 2 == 0) raise<nonsquareWindow>();
    return (size - 1) / 2;
}

}  // namespace

PIXO_MODULE_ENTRY {
    (void)nOut;
    using namespace pixo::rankwingpu;
    vekLock();
    if (nIn > 2) raise<tooManyInputs>();
    // A call without the image is refused before any argument is read.
    pixo::framework::requireInputs(nIn, 1);
    if (!hxIsGPUArray(inArgs[0])) raise<badFirstArg>();

    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::extractFromInput(inArgs[0]));
    if (image->getComplexity() != hxREAL) raise<badFirstArg>();
    const hxClassID cls = image->getClassID();
    if (!pixo::framework::dispatchImageClass(cls, [](auto) {})) raise<badFirstArg>();
    const std::vector<size_t> dims(image->getDimensions());
    if (dims.size() > 2) raise<badFirstArg>();
    const int E = nIn == 2 ? windowHalfWidth(inArgs[1]) : 1;

    boost::shared_ptr<hxGPUArray> output(hxGPUArray::create(dims, cls, hxREAL, false));
    outArgs[0] = hxGPUArray::wrapAsOutput(output);
    const size_t R = dims[0], C = dims[1];
    if (R * C == 0) return;

    pixo::rankwin::FilterFlags flags;
    cudaError_t status = cudaSuccess;
    pixo::framework::dispatchImageClass(cls, [&](auto zero) {
        using T = decltype(zero);
        status = pixo::rankwin::rankwinFilter<T>(output->getData<T>(), image->getData<T>(), R, C, E, flags);
    });
    if (flags.infinity) raise<badFirstArg>();
    if (flags.nan) raise<badFirstArg>();
    pixo::framework::raiseIfFailed(status);
    hxGPUWaitIfNeeded();
}
