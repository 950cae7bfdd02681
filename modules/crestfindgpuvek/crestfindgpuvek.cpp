// vekFunction of the regional maxima: image, connectivity.
// Algorithm: regional maxima as the connected plateaus with no higher
// neighbour, found by a union-find over the runs of the pixels without a
// higher neighbour (crestfind.cpp). Reference:
// P. Soille, "Morphological Image Analysis", 2nd ed., Springer 2003, regional
// extrema.
#include <vector>

#include "crestfind.h"
#include "frame/frame.h"
#include "frame/status.h"

PIXO_MODULE_ENTRY {
    (void)nOut;

    pixo::framework::requireInputs(nIn, 2);
    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::extractFromInput(inArgs[0]));
    // No complex path: interleaved parts would be read as pixels.
    if (image->getComplexity() != hxREAL) {
        pixo::validate::gpuExpectedReal id("1", "I");
        hxErrMsgId(id);
    }
    const hxClassID cls = image->getClassID();
    const std::vector<size_t> dims(image->getDimensions());
    // A class without a routine launches nothing; its output is then returned
    // zero-filled rather than as stale memory.
    const bool classKnown = pixo::framework::dispatchImageClass(cls, [](auto) {});
    boost::shared_ptr<hxGPUArray> output(hxGPUArray::create(dims, hxLOGICAL_CLASS, hxREAL, !classKnown));

    const double conn = hxGetScalar(inArgs[1]);

    cudaError_t status = cudaSuccess;
    pixo::framework::dispatchImageClass(cls, [&](auto zero) {
        using T = decltype(zero);
        status = pixo::crestfind::crestfind<T>(image->getData<T>(), dims, output->getData<bool>(), conn);
    });
    // The routine's own failure, else whatever the device recorded; reading the
    // last error also clears it for the next call.
    const cudaError_t last = cudaGetLastError();
    pixo::framework::raiseIfFailed(status != cudaSuccess ? status : last);

    outArgs[0] = hxGPUArray::wrapAsOutput(output);
    hxGPUWaitIfNeeded();
}
