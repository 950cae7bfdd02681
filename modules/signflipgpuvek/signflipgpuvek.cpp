// vekFunction of the zero-crossing detection: image, threshold.
// Algorithm: a negative element next to a positive direct neighbour, with a
// rise above the threshold, marks a zero crossing (the edge criterion for a
// filtered image's second derivative). Reference: D. Marr and E. Hildreth,
// "Theory of edge detection", Proc. R. Soc. Lond. B 207:187-217, 1980.
#include <vector>

#include "frame/frame.h"
#include "frame/options.h"
#include "frame/status.h"
#include "signflip.h"

PIXO_MODULE_ENTRY {
    (void)nOut;
    vekLock();
    pixo::framework::requireInputs(nIn, 2);

    const hxArray* threshold = inArgs[1];
    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::extractFromInput(inArgs[0]));
    // No complex path: interleaved parts would be read as pixels.
    if (image->getComplexity() != hxREAL) {
        pixo::validate::gpuExpectedReal id("1", "I");
        hxErrMsgId(id);
    }
    const std::vector<size_t> dims(image->getDimensions());
    const size_t M = dims[0];
    const size_t N = dims[1];
    const hxClassID cls = image->getClassID();
    const size_t numel = image->getNumberOfElements();

    // Only the first page is computed. Whatever the kernel does not write (a
    // class without a kernel, further pages) is returned as zeros rather than
    // as stale memory.
    const bool classKnown = cls == hxDOUBLE_CLASS || cls == hxSINGLE_CLASS;
    const bool writesAll = classKnown && numel == M * N;
    boost::shared_ptr<hxGPUArray> output(hxGPUArray::create(dims, hxLOGICAL_CLASS, hxREAL, numel == 0 || !writesAll));
    outArgs[0] = hxGPUArray::wrapAsOutput(output);

    // Nothing to mark (this also covers a later dimension of 0, where the
    // first page has no data to read).
    if (numel == 0) return;

    const double t = pixo::framework::readDoubleOption(threshold);
    unsigned char* marks = reinterpret_cast<unsigned char*>(output->getData<bool>());
    if (cls == hxDOUBLE_CLASS) {
        pixo::zerocrossing::zeroCrossing<double>(image->getData<double>(), marks, t, M, N);
    } else if (cls == hxSINGLE_CLASS) {
        pixo::zerocrossing::zeroCrossing<float>(image->getData<float>(), marks, t, M, N);
    }
    pixo::framework::checkLastError();
    hxGPUWaitIfNeeded();
}
