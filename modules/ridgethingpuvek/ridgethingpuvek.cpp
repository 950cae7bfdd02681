// vekFunction of the gradient edge thinning: magnitude B, components Bx and By,
// factors fx and fy, geometry flag, tolerance e, threshold t.
// Algorithm: non-maximum suppression of a gradient magnitude across the
// edge, along the direction the gradient components select, then a threshold.
// Reference: J. Canny, "A computational approach to edge detection", IEEE
// Trans. Pattern Analysis and Machine Intelligence 8(6):679-698, 1986.
#include <string>
#include <vector>

#include "ridgethin.h"
#include "frame/frame.h"
#include "frame/options.h"
#include "frame/status.h"

namespace {

// The geometry flag: the first byte of a one-byte array (logical or uint8, as
// the calling layer passes it), otherwise the value's test against 0.
bool readFlag(const hxArray* a) {
    if (hxIsEmpty(a) || !(hxIsNumeric(a) || hxIsLogical(a))) return false;
    const hxClassID cls = hxGetClassID(a);
    if ((cls == hxLOGICAL_CLASS || cls == hxUINT8_CLASS || cls == hxINT8_CLASS) && !hxIsGPUArray(a))
        return *static_cast<const unsigned char*>(hxGetData(a)) != 0;
    return hxGetScalar(a) != 0;
}

}  // namespace

PIXO_MODULE_ENTRY {
    (void)nOut;
    vekLock();
    pixo::framework::requireInputs(nIn, 8);

    const hxArray* fxArg = inArgs[3];
    const hxArray* fyArg = inArgs[4];
    const hxArray* flagArg = inArgs[5];
    const hxArray* eArg = inArgs[6];
    const hxArray* tArg = inArgs[7];
    boost::shared_ptr<const hxGPUArray> B(hxGPUArray::extractFromInput(inArgs[0]));
    boost::shared_ptr<const hxGPUArray> Bx(hxGPUArray::extractFromInput(inArgs[1]));
    boost::shared_ptr<const hxGPUArray> By(hxGPUArray::extractFromInput(inArgs[2]));
    // No complex path: interleaved parts would be read as pixels.
    const char* const names[3] = {"B", "BX", "BY"};
    const hxGPUArray* const planes[3] = {B.get(), Bx.get(), By.get()};
    for (int k = 0; k < 3; ++k) {
        if (planes[k]->getComplexity() != hxREAL) {
            pixo::validate::gpuExpectedReal id(std::to_string(k + 1), names[k]);
            hxErrMsgId(id);
        }
    }

    const std::vector<size_t> dims(B->getDimensions());
    const size_t M = dims[0];
    const size_t N = dims[1];
    const hxClassID cls = B->getClassID();
    const size_t numel = B->getNumberOfElements();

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

    const double fx = pixo::framework::readDoubleOption(fxArg);
    const double fy = pixo::framework::readDoubleOption(fyArg);
    const bool roberts = readFlag(flagArg);
    const double e = pixo::framework::readDoubleOption(eArg);
    const double t = pixo::framework::readDoubleOption(tArg);
    unsigned char* marks = reinterpret_cast<unsigned char*>(output->getData<bool>());

    if (classKnown) {
        // The kernels read Bx and By element for element with B: components of
        // another shape or class would be read out of range or misread.
        if (Bx->getClassID() != cls || By->getClassID() != cls || Bx->getDimensions() != dims ||
            By->getDimensions() != dims) {
            pixo::ridgethingpu::inputMismatch id;
            hxErrMsgId(id);
        }
        const auto geometry =
            roberts ? pixo::edgethinning::Geometry::Roberts : pixo::edgethinning::Geometry::SobelPrewitt;
        if (cls == hxDOUBLE_CLASS) {
            pixo::edgethinning::edgeThinning<double>(geometry, B->getData<double>(), Bx->getData<double>(),
                                                     By->getData<double>(), marks, fx, fy, e, t, M, N);
        } else {
            pixo::edgethinning::edgeThinning<float>(geometry, B->getData<float>(), Bx->getData<float>(),
                                                    By->getData<float>(), marks, fx, fy, e, t, M, N);
        }
    }
    pixo::framework::checkLastError();
    hxGPUWaitIfNeeded();
}
