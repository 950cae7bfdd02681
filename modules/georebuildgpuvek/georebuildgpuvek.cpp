// vekFunction of the morphological reconstruction: marker, mask, connectivity.
// Algorithm: grayscale reconstruction by dilation, iterated to its fixed point
// by tiled propagation. Reference: L. Vincent, "Morphological grayscale
// reconstruction in image analysis: applications and efficient algorithms",
// IEEE Trans. Image Processing 2(2):176-201, 1993.
#include <vector>

#include "frame/frame.h"
#include "frame/status.h"
#include "georebuild.h"

PIXO_MODULE_ENTRY {
    (void)nOut;
    vekLock();

    pixo::framework::requireInputs(nIn, 3);
    boost::shared_ptr<const hxGPUArray> marker(hxGPUArray::extractFromInput(inArgs[0]));
    boost::shared_ptr<const hxGPUArray> mask(hxGPUArray::extractFromInput(inArgs[1]));
    // No complex path: interleaved parts would be read as pixels.
    for (int k = 0; k < 2; ++k) {
        if ((k == 0 ? marker : mask)->getComplexity() != hxREAL) {
            pixo::validate::gpuExpectedReal id(k == 0 ? "1" : "2", k == 0 ? "MARKER" : "MASK");
            hxErrMsgId(id);
        }
    }

    const hxClassID cls = mask->getClassID();
    const std::vector<size_t> dims(mask->getDimensions());
    // The marker is read with the mask's element type and size: any other
    // size or class would be read short, past its end, or as other values.
    if (marker->getDimensions() != dims) {
        pixo::georebuildgpu::markerSizeMismatch id;
        hxErrMsgId(id);
    }
    if (marker->getClassID() != cls) {
        pixo::georebuildgpu::markerClassMismatch id;
        hxErrMsgId(id);
    }
    // A class without a routine launches nothing; its output is then returned
    // zero-filled rather than as stale memory.
    const bool classKnown = pixo::framework::dispatchImageClass(cls, [](auto) {});
    boost::shared_ptr<hxGPUArray> output(hxGPUArray::create(dims, cls, hxREAL, !classKnown));

    const double conn = hxGetScalar(inArgs[2]);

    cudaError_t status = cudaSuccess;
    pixo::framework::dispatchImageClass(cls, [&](auto zero) {
        using T = decltype(zero);
        status = pixo::georebuild::georebuild<T>(marker->getData<T>(), mask->getData<T>(), dims,
                                                 output->getData<T>(), conn);
    });
    // The routine's own failure, else whatever the device recorded; reading the
    // last error also clears it for the next call.
    const cudaError_t last = cudaGetLastError();
    pixo::framework::raiseIfFailed(status != cudaSuccess ? status : last);

    outArgs[0] = hxGPUArray::wrapAsOutput(output);
    hxGPUWaitIfNeeded();
}
