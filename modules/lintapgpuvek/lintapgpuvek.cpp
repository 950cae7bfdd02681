// vekFunction of the 3x3 linear filter: image, coefficients, border mode, fill
// and, optionally, the text "transposed": the image input then holds the
// transpose of the image to filter, and the output is the transpose of the
// filtered image, every element the same bits as filtering the image itself
// (a row-major image is filtered where it lies).
// Algorithm: direct 3x3 convolution (the coefficients rotated by 180 degrees,
// nine products summed in a fixed order) with constant, replicated or
// symmetric borders. Reference: R. C. Gonzalez and R. E. Woods, "Digital Image
// Processing", 4th ed., Pearson 2018, the fundamentals of spatial filtering.
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/options.h"
#include "frame/status.h"
#include "lintap.h"
#include "lintap_convert.h"

namespace {

using pixo::lintap::Border;
using pixo::lintap::convertSum;
using pixo::lintap::Layout;
using pixo::framework::raise;

// The border of a mode text, compared byte for byte; false for any other text.
// For a one-element border the symmetric extension is the replicated one.
bool borderOfMode(const std::string& mode, Border& border) {
    if (mode == "constant") border = Border::Constant;
    else if (mode == "replicate" || mode == "symmetric") border = Border::Replicate;
    else return false;
    return true;
}

// The layout of the optional fifth input: only the text "transposed" is
// known; any other value (another text, an empty one, a non-text) is refused
// rather than silently filtered the plain way.
Layout layoutOf(int nIn, const hxArray* const* inArgs) {
    if (nIn < 5) return Layout::Plain;
    if (nIn > 5) raise<pixo::validate::tooManyInputs>(std::string("lintapgpuvek"));
    if (!pixo::framework::isText(inArgs[4], "transposed")) raise<pixo::lintapgpu::badLayout>();
    return Layout::Transposed;
}

// The fill value as T: read directly as the calling layer passes it (in the
// image's class); another class is converted from its value with the
// filter's own conversion, never reinterpreted.
template <class T> T readFill(const hxArray* a) {
    return pixo::framework::readOption<T>(a, pixo::framework::classIdOf<T>(), convertSum<T>);
}

}  // namespace

PIXO_MODULE_ENTRY {
    (void)nOut;
    vekLock();
    pixo::framework::requireInputs(nIn, 4);
    const Layout layout = layoutOf(nIn, inArgs);

    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::extractFromInput(inArgs[0]));
    // The filter has no complex path: interleaved parts would be read as pixels.
    if (image->getComplexity() != hxREAL) {
        pixo::validate::gpuExpectedReal id("1", "I");
        hxErrMsgId(id);
    }
    boost::shared_ptr<const hxGPUArray> coefficients(hxGPUArray::extractFromInput(inArgs[1]));
    // The kernel reads nine doubles: anything else would be read out of range.
    if (coefficients->getClassID() != hxDOUBLE_CLASS || coefficients->getComplexity() != hxREAL ||
        coefficients->getNumberOfElements() != 9) {
        pixo::lintapgpu::badCoefficients id;
        hxErrMsgId(id);
    }
    std::string mode;
    {
        char* text = hxArrayToString(inArgs[2]);
        if (text) mode = text;
        hxFree(text);
    }
    const hxArray* fillArray = inArgs[3];

    const hxClassID cls = image->getClassID();
    const std::vector<size_t> dims(image->getDimensions());
    const size_t M = dims[0];
    const size_t N = dims[1];
    const size_t pages = pixo::framework::pagesOf(dims);

    // Only the first page is filtered. Whatever the filter does not write (an
    // unrecognised mode, a class without a kernel, further pages) is returned
    // as zeros rather than as stale memory.
    const bool classKnown = pixo::framework::dispatchImageClass(cls, [](auto) {});
    Border border = Border::Constant;
    const bool modeKnown = borderOfMode(mode, border);
    const bool writesAll = classKnown && modeKnown && pages == 1;
    boost::shared_ptr<hxGPUArray> output(hxGPUArray::create(dims, cls, hxREAL, !writesAll));

    // A zero-size trailing dimension leaves no first page: the image is then
    // as empty as one with no rows, and is treated as one (never read).
    const size_t rows = pages == 0 ? 0 : M;
    pixo::framework::dispatchImageClass(cls, [&](auto zero) {
        using T = decltype(zero);
        const T fill = readFill<T>(fillArray);
        if (modeKnown)
            pixo::lintap::lintap3x3<T>(image->getData<T>(), rows, N, coefficients->getData<double>(),
                                       output->getData<T>(), border, fill, layout);
    });
    pixo::framework::checkLastError();

    outArgs[0] = hxGPUArray::wrapAsOutput(output);
    hxGPUWaitIfNeeded();
}
