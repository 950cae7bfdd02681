// vekFunction of the colour-space conversion of an M-by-N-by-3 uint8 image,
// built twice: PIXO_LUMA_PRIMITIVE is the RGB-to-YCbCr primitive in
// lumafwdgpuvek and the YCbCr-to-RGB one in lumainvgpuvek.
//
// The module works through the GPU array library's C interface and does not
// lock itself. Each channel is one M-by-N plane of M*N bytes; the primitive
// sees the three planes as a planar image of width M (the contiguous
// dimension), height N and line step M, which converts element by element
// exactly as the natural view would.
//
// The primitive reads three full planes and takes 32-bit sizes, so the image
// is checked first: uint8, real, exactly three channels, sides within the
// 32-bit range. Anything else is a clear error instead of undefined output
// or reads past the array.
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include <cuda_runtime.h>
#include <npp.h>

#include "frame/frame.h"
#include "frame/interrupt.h"

#ifndef PIXO_LUMA_PRIMITIVE
#error "PIXO_LUMA_PRIMITIVE names the conversion primitive of this deliverable"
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

void checkImage(const hxArray* a) {
    const size_t nd = hxGetNumberOfDimensions(a);
    const size_t* d = hxGetDimensions(a);
    if (hxGetClassID(a) != hxUINT8_CLASS || hxIsComplex(a) || hxIsSparse(a) || nd != 3 || d[2] != 3)
        raise<pixo::lumagpu::badImage>();
    if (d[0] > 2147483647u || d[1] > 2147483647u) raise<pixo::lumagpu::tooLarge>();
}

}  // namespace

PIXO_MODULE_ENTRY {
    (void)nOut;
    pixo::framework::requireInputs(nIn, 1);
    checkImage(inArgs[0]);

    InputOwner input(hxGPUCreateFromHxArray(inArgs[0]));
    const size_t nd = hxGPUGetNumberOfDimensions(input.get());
    const hxClassID cls = hxGPUGetClassID(input.get());
    const size_t* d = hxGPUGetDimensions(input.get());
    const std::vector<size_t> dims(d, d + nd);

    OutputOwner output(hxGPUCreateGPUArray(nd, dims.data(), cls, hxREAL, 0));
    outArgs[0] = hxGPUCreateHxArrayOnGPU(output.get());

    const Npp8u* src = static_cast<const Npp8u*>(hxGPUGetDataReadOnly(input.get()));
    Npp8u* dst = static_cast<Npp8u*>(hxGPUGetData(output.get()));
    const size_t P = dims[0] * dims[1];
    const std::array<const Npp8u*, 3> srcPlanes{src, src + P, src + 2 * P};
    const std::array<Npp8u*, 3> dstPlanes{dst, dst + P, dst + 2 * P};
    std::array<Npp8u*, 3> dstArg = dstPlanes;
    const int step = static_cast<int>(dims[0]);
    // An empty image has nothing to convert; its zero line step would be
    // refused by the primitive, so it is not called.
    const NppStatus status = P == 0 ? NPP_NO_ERROR
                                    : PIXO_LUMA_PRIMITIVE(srcPlanes.data(), step, dstArg.data(), step,
                                                          NppiSize{static_cast<int>(dims[0]), static_cast<int>(dims[1])});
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
