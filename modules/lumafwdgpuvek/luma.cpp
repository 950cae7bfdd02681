// vekFunction of the colour-space conversion of an M-by-N-by-3 uint8 image,
// built twice: PIXO_LUMA_PRIMITIVE is the RGB-to-YCbCr primitive in
// lumafwdgpuvek and the YCbCr-to-RGB one in lumainvgpuvek, and
// PIXO_LUMA_PACKED_PRIMITIVE its form for packed pixels.
//
// The module works through the GPU array library's C interface and does not
// lock itself. Each channel is one M-by-N plane of M*N bytes; the primitive
// sees the three planes as a planar image of width M (the contiguous
// dimension), height N and line step M, which converts element by element
// exactly as the natural view would.
//
// An optional second input, the text "interleaved", says that the image is
// held channels first: a 3-by-P-by-Q array whose every pixel has its three
// channels side by side (a row-major P-by-Q-by-3 image as it lies, seen
// column-major). The packed primitive converts it as an image of width P,
// height Q and line step 3P, and the output has the same layout; every pixel
// is the same bits as in the planar call.
//
// The primitives read whole images and take 32-bit sizes and steps, so the
// image is checked first: uint8, real, exactly three channels, sides (and the
// packed line of 3P bytes) within the 32-bit range. Anything else is a clear
// error instead of undefined output or reads past the array.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <npp.h>

#include "frame/frame.h"
#include "frame/interrupt.h"
#include "frame/options.h"

#if !defined(PIXO_LUMA_PRIMITIVE) || !defined(PIXO_LUMA_PACKED_PRIMITIVE) || !defined(PIXO_LUMA_MODULE)
#error "PIXO_LUMA_PRIMITIVE, PIXO_LUMA_PACKED_PRIMITIVE and PIXO_LUMA_MODULE name this deliverable's primitives and itself"
#endif

namespace {

using pixo::framework::raise;

// The C interface hands out bare objects; these owners destroy them on every
// exit, the error paths included.
struct DestroyGPUArray {
    void operator()(const hxGPUArray* a) const { hxGPUDestroyGPUArray(a); }
};
using InputOwner = std::unique_ptr<const hxGPUArray, DestroyGPUArray>;
using OutputOwner = std::unique_ptr<hxGPUArray, DestroyGPUArray>;

// The layout of the optional second input: only the text "interleaved" is
// known; any other value (another text, an empty one, a non-text) is refused
// rather than converted the planar way.
bool interleavedLayout(int nIn, const hxArray* const* inArgs) {
    if (nIn < 2) return false;
    if (nIn > 2) raise<pixo::validate::tooManyInputs>(std::string(PIXO_LUMA_MODULE));
    if (!pixo::framework::isText(inArgs[1], "interleaved")) raise<pixo::lumagpu::badLayout>();
    return true;
}

// The image's pixel lines: `width` pixels along the contiguous pixel
// dimension, `height` lines. An interleaved image of one line is 3-by-P (the
// array drops its trailing dimension of one).
struct Lines {
    size_t width, height;
};
Lines linesOf(size_t nd, const size_t* d, bool interleaved) {
    if (!interleaved) return {d[0], d[1]};
    return {d[1], nd == 3 ? d[2] : 1};
}

Lines checkImage(const hxArray* a, bool interleaved) {
    const size_t nd = hxGetNumberOfDimensions(a);
    const size_t* d = hxGetDimensions(a);
    const bool shaped = interleaved ? (nd == 2 || nd == 3) && d[0] == 3 : nd == 3 && d[2] == 3;
    if (hxGetClassID(a) != hxUINT8_CLASS || hxIsComplex(a) || hxIsSparse(a) || !shaped)
        raise<pixo::lumagpu::badImage>();
    const Lines lines = linesOf(nd, d, interleaved);
    const size_t maxWidth = interleaved ? 2147483647u / 3 : 2147483647u;
    if (lines.width > maxWidth || lines.height > 2147483647u) raise<pixo::lumagpu::tooLarge>();
    return lines;
}

}  // namespace

PIXO_MODULE_ENTRY {
    (void)nOut;
    pixo::framework::requireInputs(nIn, 1);
    const bool interleaved = interleavedLayout(nIn, inArgs);
    const Lines lines = checkImage(inArgs[0], interleaved);

    InputOwner input(hxGPUCreateFromHxArray(inArgs[0]));
    const size_t nd = hxGPUGetNumberOfDimensions(input.get());
    const hxClassID cls = hxGPUGetClassID(input.get());
    const size_t* d = hxGPUGetDimensions(input.get());
    const std::vector<size_t> dims(d, d + nd);

    OutputOwner output(hxGPUCreateGPUArray(nd, dims.data(), cls, hxREAL, 0));
    outArgs[0] = hxGPUCreateHxArrayOnGPU(output.get());

    const Npp8u* src = static_cast<const Npp8u*>(hxGPUGetDataReadOnly(input.get()));
    Npp8u* dst = static_cast<Npp8u*>(hxGPUGetData(output.get()));
    const size_t width = lines.width, height = lines.height;
    const NppiSize size{static_cast<int>(width), static_cast<int>(height)};
    NppStatus status = NPP_NO_ERROR;
    // An empty image has nothing to convert; its zero line step would be
    // refused by the primitive, so it is not called.
    if (width * height == 0) {
    } else if (interleaved) {
        const int step = static_cast<int>(3 * width);
        status = PIXO_LUMA_PACKED_PRIMITIVE(src, step, dst, step, size);
    } else {
        const size_t P = width * height;
        const std::array<const Npp8u*, 3> srcPlanes{src, src + P, src + 2 * P};
        std::array<Npp8u*, 3> dstPlanes{dst, dst + P, dst + 2 * P};
        const int step = static_cast<int>(width);
        status = PIXO_LUMA_PRIMITIVE(srcPlanes.data(), step, dstPlanes.data(), step, size);
    }
    if (status != NPP_NO_ERROR) {
        // The device's record of the failure is read, so that it does not
        // surface in a later call; a band launch cut short by an interrupt is
        // the interrupt.
        (void)cudaGetLastError();
        pixo::framework::raiseIfInterrupted();
        pixo::gpugeneric::nppFailure id(static_cast<long>(status));
        hxErrMsgId(id);
    }

    input.reset();
    output.reset();
    hxGPUWaitIfNeeded();
}
