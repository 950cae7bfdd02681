// vekFunction of the histogram: image, optional number of bins; counts and,
// on request, the bin centres.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "binnix.h"
#include "frame/frame.h"
#include "frame/status.h"

namespace {

// The name put into the too-many-inputs and too-many-outputs messages.
const char* const kFunction = "binnix";

using pixo::framework::raise;

// The number of bins from its argument, checked in order.
uint32_t numberOfBins(const hxArray* a) {
    using pixo::binnixcgpu::badNumBins;
    // Each failed check raises the same badNumBins, so hxGetScalar is reached only for a real,
    // non-sparse, numeric scalar that is not a GPU array.
    if (hxIsSparse(a)) raise<badNumBins>();
    if (hxIsNumeric(a) && hxIsComplex(a)) raise<badNumBins>();
    if (!hxIsScalar(a)) raise<badNumBins>();
    if (hxIsGPUArray(a)) raise<badNumBins>();
    if (!hxIsNumeric(a)) raise<badNumBins>();
    const double v = hxGetScalar(a);
    // For example, 256 passes, while 0, 0.5 and 2.5 fail here.
    if (v < 1 || v != std::floor(v)) raise<badNumBins>();  // NaN included
    // Counts are 32-bit: 2^32 bins or more (and +Inf) cannot be addressed.
    if (v >= 4294967296.0) raise<badNumBins>();
    // Exact, because v is whole and lies in [1, 2^32).
    return static_cast<uint32_t>(v);
}

}  // namespace

// The argument counts are checked first, then the image, then the bin count, which defaults to
// 256; the counts output is set before any counting.
PIXO_MODULE_ENTRY {
    vekLock();
    if (nIn > 2) raise<pixo::validate::tooManyInputs>(std::string(kFunction));
    if (nOut > 2) raise<pixo::validate::tooManyOutputs>(std::string(kFunction));
    // A call without the image is refused before any argument is read.
    pixo::framework::requireInputs(nIn, 1);
    if (!hxIsGPUArray(inArgs[0])) raise<pixo::validate::imageNotGPUArray>();

    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::extractFromInput(inArgs[0]));
    if (image->getComplexity() != hxREAL) raise<pixo::validate::gpuExpectedReal>(std::string("1"), std::string("I"));
    const hxClassID cls = image->getClassID();
    if (!pixo::framework::isNumericImageClass(cls)) raise<pixo::binnixcgpu::badInputImageType>();
    if (image->getNumberOfDimensions() > 2) raise<pixo::validate::gpuExpected2d>(std::string("1"), std::string("I"));
    const size_t n = image->getNumberOfElements();
    const uint32_t B = nIn == 2 ? numberOfBins(inArgs[1]) : 256;

    const std::vector<size_t> binDims{B, 1};
    boost::shared_ptr<hxGPUArray> counts(hxGPUArray::create(binDims, hxDOUBLE_CLASS, hxREAL, n == 0));
    outArgs[0] = hxGPUArray::wrapAsOutput(counts);

    if (n > 0) {
        bool sawNaN = false;
        cudaError_t status = cudaSuccess;
        // The lambda picks T from the image's class and writes status and sawNaN through its
        // captures.
        pixo::framework::dispatchNumericImageClass(cls, [&](auto zero) {
            using T = decltype(zero);
            // n > 0 holds here, as histogram requires.
            status = pixo::binnix::histogram<T>(counts->getData<double>(), B, image->getData<T>(), n, sawNaN);
        });
        // The warning comes before any failure is raised; sawNaN is true only when the flag was
        // read back successfully.
        if (sawNaN) {
            pixo::binnixcgpu::inputHasNaNs warning;
            hxWarningMsgId(warning);
        }
        pixo::framework::raiseIfFailed(status);
    }

    if (nOut == 2) {
        // Centres depend only on B and the class, so an empty image still gets B of them.
        boost::shared_ptr<hxGPUArray> centres(hxGPUArray::create(binDims, hxDOUBLE_CLASS, hxREAL, false));
        outArgs[1] = hxGPUArray::wrapAsOutput(centres);
        pixo::framework::dispatchNumericImageClass(cls, [&](auto zero) {
            pixo::binnix::binCentres<decltype(zero)>(centres->getData<double>(), B);
        });
        // binCentres reports its launch only through the last error, which is read here.
        pixo::framework::checkLastError();
    }
    hxGPUWaitIfNeeded();
}
