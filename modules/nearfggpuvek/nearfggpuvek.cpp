// vekFunction of the exact Euclidean distance transform: image[, method] ->
// distances[, nearest-pixel indices].
#include <cstdint>
#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "nearfg.h"
#include "frame/frame.h"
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

}  // namespace

PIXO_MODULE_ENTRY {
    vekLock();
    if (nIn > 2) raise<pixo::nearfggpu::tooManyInputs>();
    if (nOut > 2) raise<pixo::nearfggpu::tooManyOutputs>();
    pixo::framework::requireInputs(nIn, 1);

    if (!hxIsGPUArray(inArgs[0])) raise<pixo::nearfggpu::badInputImage>();
    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::extractFromInput(inArgs[0]));
    if (image->getComplexity() != hxREAL || !pixo::framework::isImageClass(image->getClassID()) ||
        image->getNumberOfDimensions() != 2)
        raise<pixo::nearfggpu::badInputImage>();

    if (nIn == 2 && !isEuclidean(inArgs[1])) raise<pixo::nearfggpu::badInputMethod>();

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
                                                    D->getData<float>(), I ? I->getData<uint32_t>() : nullptr, R, C);
    });
    pixo::framework::raiseIfFailed(status);
    hxGPUWaitIfNeeded();
}
