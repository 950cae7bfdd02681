// zoomixgpuvek: bicubic resize of a real double or single device array by one
// scale factor applied to its first two dimensions; every further plane is
// resized with the same weights. Shrinking widens the kernel (antialiasing).
// An optional fourth input, the text "transposed" (after the method), says
// that the image input holds the transpose of the image to resize (a
// row-major image): the output is then the transpose of the resized image,
// every element the same bits as resizing the image itself.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/options.h"
#include "frame/status.h"
#include "zoomix.h"

namespace {

using pixo::framework::raise;

// Below this scale each output pixel would gather more than 16385 taps along
// each axis (the kernel is 4 / scale wide); such a call is refused rather
// than left running for hours.
constexpr double kSmallestScale = 1.0 / 4096.0;

double readScale(const hxArray* a) {
    if (hxIsCell(a) && hxGetNumberOfElements(a) == 2) raise<pixo::zoomixgpu::customKernelNotSupportedOnGPU>();
    if (hxIsSparse(a)) raise<pixo::zoomixgpu::expectedNonsparse>();
    if (!hxIsNumeric(a) || hxGetNumberOfElements(a) != 1 || hxIsComplex(a)) raise<pixo::zoomixgpu::badInputScale>();
    const double s = hxGetScalar(a);
    // NaN and infinity give no output size.
    if (!(s > 0.0) || !std::isfinite(s) || s < kSmallestScale) raise<pixo::zoomixgpu::badInputScale>();
    return s;
}

void checkMethod(const hxArray* a) {
    if (!hxIsChar(a) || hxGetNumberOfElements(a) == 0) raise<pixo::zoomixgpu::badInputMethod>();
    std::unique_ptr<char, void (*)(void*)> text(hxArrayToString(a), hxFree);
    if (!text || (std::strcmp(text.get(), "bicubic") != 0 && std::strcmp(text.get(), "cubic") != 0))
        raise<pixo::zoomixgpu::badInputMethod>();
}

// ceil(size * s), refused when it does not fit the kernels' 32-bit sizes.
size_t newSize(size_t size, double s) {
    const double v = std::ceil(static_cast<double>(size) * s);
    if (!(v <= 4294967295.0)) raise<pixo::zoomixgpu::outputTooLarge>();
    return static_cast<size_t>(v);
}

}  // namespace

PIXO_MODULE_ENTRY {
    (void)nOut;
    vekLock();
    if (nIn < 2) raise<pixo::zoomixgpu::tooFewInputs>();
    if (nIn > 4) raise<pixo::zoomixgpu::tooManyInputs>();
    if (!hxIsGPUArray(inArgs[0])) raise<pixo::zoomixgpu::badInputImage>();
    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::extractFromInput(inArgs[0]));
    const hxClassID cls = image->getClassID();
    if ((cls != hxDOUBLE_CLASS && cls != hxSINGLE_CLASS) || image->getComplexity() == hxCOMPLEX)
        raise<pixo::zoomixgpu::badInputImage>();
    const double s = readScale(inArgs[1]);
    if (nIn >= 3) checkMethod(inArgs[2]);
    // Any other layout value is refused rather than resized the plain way.
    if (nIn == 4 && !pixo::framework::isText(inArgs[3], "transposed")) raise<pixo::zoomixgpu::badLayout>();

    const std::vector<size_t> dims(image->getDimensions());
    for (size_t d : dims)
        if (d == 0) raise<pixo::zoomixgpu::badInputImage>();
    if (dims[0] > 4294967295u || dims[1] > 4294967295u) raise<pixo::zoomixgpu::badInputImage>();

    // Every plane is resized: the product of the dimensions from the third
    // on (arrays of four or more dimensions included, none left unwritten).
    std::vector<size_t> outDims(dims);
    outDims[0] = newSize(dims[0], s);
    outDims[1] = newSize(dims[1], s);
    size_t planes = 1;
    for (size_t d = 2; d < dims.size(); ++d) planes *= dims[d];
    const size_t limit = std::numeric_limits<size_t>::max() / 16;
    if (outDims[0] > limit / outDims[1] || outDims[0] * outDims[1] > limit / planes)
        raise<pixo::zoomixgpu::outputTooLarge>();

    boost::shared_ptr<hxGPUArray> out(hxGPUArray::create(outDims, cls, hxREAL, false));
    pixo::zoomixgpu::zoomix_param_t p;
    p.outRows = static_cast<uint32_t>(outDims[0]);
    p.outCols = static_cast<uint32_t>(outDims[1]);
    p.inRows = static_cast<uint32_t>(dims[0]);
    p.inCols = static_cast<uint32_t>(dims[1]);
    p.invScale = 1.0 / s;
    p.scale = s;
    p.planes = planes;
    p.transposed = nIn == 4;
    const cudaError_t status = cls == hxDOUBLE_CLASS
                                   ? pixo::zoomixgpu::resize(out->getData<double>(), image->getData<double>(), p)
                                   : pixo::zoomixgpu::resize(out->getData<float>(), image->getData<float>(), p);
    pixo::framework::raiseIfFailed(status);
    outArgs[0] = hxGPUArray::wrapAsOutput(out);
    hxGPUWaitIfNeeded();
}
