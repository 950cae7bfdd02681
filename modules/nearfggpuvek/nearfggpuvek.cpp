// vekFunction of the exact Euclidean distance transform: image[, method[,
// "transposed"]] -> distances[, nearest-pixel indices]. With the text
// "transposed" the image input holds the transpose of the image, and the
// outputs are the transposes of the image's own, bit for bit: the indices are
// the image's column-major indices and ties go to the image's own choice (a
// row-major image is transformed where it lies).
#include <cstdint>
#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "nearfg.h"
#include "frame/frame.h"
#include "frame/options.h"
#include "frame/status.h"

namespace {

constexpr size_t kMaxElements = 4294967295u;  // 1-based indices must fit in uint32

using pixo::framework::raise;

// The method, when given, is a one-row character array reading "euclidean"
// in any case.
bool isEuclidean(const hxArray* method) {
    if (!hxIsChar(method) || hxGetNumberOfDimensions(method) != 2 || hxGetM(method) != 1) return false;
    const std::string text = hxArrayToStdString(method);
    return !text.empty() && boost::algorithm::iequals(text, "euclidean");
}

// The optional third input: only the text "transposed" is known; anything
// else is refused rather than silently transformed the plain way.
bool isTransposed(int nIn, const hxArray* const* inArgs) {
    if (nIn < 3) return false;
    if (!pixo::framework::isText(inArgs[2], "transposed")) raise<pixo::nearfggpu::badLayout>();
    return true;
}

}  // namespace

PIXO_MODULE_ENTRY {
    vekLock();
    if (nIn > 3) raise<pixo::nearfggpu::tooManyInputs>();
    if (nOut > 2) raise<pixo::nearfggpu::tooManyOutputs>();
    pixo::framework::requireInputs(nIn, 1);

    if (!hxIsGPUArray(inArgs[0])) raise<pixo::nearfggpu::badInputImage>();
    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::extractFromInput(inArgs[0]));
    if (image->getComplexity() != hxREAL || !pixo::framework::isImageClass(image->getClassID()) ||
        image->getNumberOfDimensions() != 2)
        raise<pixo::nearfggpu::badInputImage>();

    if (nIn >= 2 && !isEuclidean(inArgs[1])) raise<pixo::nearfggpu::badInputMethod>();
    const bool transposed = isTransposed(nIn, inArgs);

    if (image->getNumberOfElements() > kMaxElements) raise<pixo::nearfggpu::tooManyElems>();
    const std::vector<size_t> dims(image->getDimensions());
    if (dims.size() != 2) raise<pixo::nearfggpu::badInputImage>();
    const size_t R = dims[0], C = dims[1];

    // Every element of both outputs is written when the image is not empty,
    // so they are created uninitialised.
    boost::shared_ptr<hxGPUArray> D(hxGPUArray::create(dims, hxSINGLE_CLASS, hxREAL, false));
    boost::shared_ptr<hxGPUArray> H(hxGPUArray::create(dims, hxUINT32_CLASS, hxREAL, false));
    outArgs[0] = hxGPUArray::wrapAsOutput(D);
    boost::shared_ptr<hxGPUArray> I;
    if (nOut == 2) {
        I.reset(hxGPUArray::create(dims, hxUINT32_CLASS, hxREAL, false));
        outArgs[1] = hxGPUArray::wrapAsOutput(I);
    }
    if (R == 0 || C == 0) return;

    const hxClassID cls = image->getClassID();
    cudaError_t status = cudaSuccess;
    pixo::framework::dispatchImageClass(cls, [&](auto zero) {
        using T = decltype(zero);
        status = pixo::nearfg::distanceTransform<T>(image->getData<T>(), H->getData<uint32_t>(),
                                                    D->getData<float>(), I ? I->getData<uint32_t>() : nullptr, R, C,
                                                    transposed);
    });
    pixo::framework::raiseIfFailed(status);
    hxGPUWaitIfNeeded();
}
