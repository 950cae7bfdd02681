// vekFunction of the flat erosion and dilation of byte images through the
// device's 8-bit morphology primitives: padded image, mask, anchor, offset,
// result size, "dilate" or "erode". The calling layer pads the image; the
// module turns the geometry into the primitive's region, steps and source
// pointer and applies the operation to every page.
//
// The primitive cannot see the padded image's bounds, so the module checks
// that every byte it may read lies inside the padded page (the whole mask box
// placed at every result pixel), and that every size fits the primitive's
// 32-bit arguments, before any device work.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <npp.h>

#include "frame/frame.h"

namespace {

constexpr double kIntMax = 2147483647.0;

template <class Id> [[noreturn]] void raise() {
    Id id;
    hxErrMsgId(id);
}

// The first two elements of a numeric option, as doubles; false when it has
// fewer, or is not numeric.
bool readPair(const hxArray* a, double& first, double& second) {
    if (hxIsSparse(a) || hxGetNumberOfElements(a) < 2 || !(hxIsNumeric(a) || hxIsLogical(a))) return false;
    return pixo::framework::dispatchImageClass(hxGetClassID(a), [&](auto zero) {
        using T = decltype(zero);
        const T* v = static_cast<const T*>(hxGetData(a));   // device memory is host-addressable
        first = double(v[0]);
        second = double(v[1]);
    });
}

// A value truncated toward zero into [lo, hi]; false for NaN or out of range.
bool toIndex(double v, double lo, double hi, long long& out) {
    const double t = std::trunc(v);
    if (!(t >= lo && t <= hi)) return false;
    out = static_cast<long long>(t);
    return true;
}

bool isByteImage(hxClassID cls) { return cls == hxUINT8_CLASS || cls == hxLOGICAL_CLASS; }

// A primitive status other than 0 (warnings too). The device's error state is
// cleared first; -24 is the texture-bind failure; otherwise the runtime's text
// of the kept code. A status with no runtime error behind it is reported as
// the primitive's own status rather than as a device failure saying "no error".
void raiseNppStatus(NppStatus status) {
    const cudaError_t kept = cudaGetLastError();
    if (status == NPP_TEXTURE_BIND_ERROR) raise<pixo::gpugeneric::nppTextureBindError>();
    if (kept != cudaSuccess) {
        pixo::gpugeneric::cudaError id(std::string(cudaGetErrorString(kept)));
        hxErrMsgId(id);
    }
    pixo::gpugeneric::nppFailure id(static_cast<long>(status));
    hxErrMsgId(id);
}

}  // namespace

PIXO_MODULE_ENTRY {
    (void)nOut;
    vekLock();
    pixo::framework::requireInputs(nIn, 6);

    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::extractFromInput(inArgs[0]));
    boost::shared_ptr<const hxGPUArray> mask(hxGPUArray::extractFromInput(inArgs[1]));
    const hxClassID cls = image->getClassID();
    const std::vector<size_t> dims(image->getDimensions());
    const size_t numel = image->getNumberOfElements();
    const std::vector<size_t> maskDims(mask->getDimensions());

    // The primitive works on bytes: any other class would be read in part.
    if (!isByteImage(cls) || image->getComplexity() != hxREAL) raise<pixo::shapeopgpu::badImage>();
    if (!isByteImage(mask->getClassID()) || mask->getComplexity() != hxREAL || maskDims.size() != 2 ||
        mask->getNumberOfElements() == 0)
        raise<pixo::shapeopgpu::badMask>();

    const size_t Mp = dims[0], Np = dims[1], Ms = maskDims[0], Ns = maskDims[1];
    if (Mp > kIntMax || Np > kIntMax || Ms > kIntMax || Ns > kIntMax) raise<pixo::shapeopgpu::tooLarge>();

    double a0, a1, o0, o1, s0, s1;
    long long anchorRow, anchorCol, offRow, offCol, Mo, No;
    if (!readPair(inArgs[2], a0, a1) || !toIndex(a0, 0, double(Ms) - 1, anchorRow) ||
        !toIndex(a1, 0, double(Ns) - 1, anchorCol))
        raise<pixo::shapeopgpu::badAnchor>();
    if (!readPair(inArgs[3], o0, o1) || !readPair(inArgs[4], s0, s1) || !toIndex(o0, 0, kIntMax, offRow) ||
        !toIndex(o1, 0, kIntMax, offCol) || !toIndex(s0, 0, kIntMax, Mo) || !toIndex(s1, 0, kIntMax, No))
        raise<pixo::shapeopgpu::badGeometry>();

    const std::string operation = hxArrayToStdString(inArgs[5]);
    const bool dilate = operation == "dilate";
    if (!dilate && operation != "erode") {
        pixo::shapeopgpu::badOperation id(operation);
        hxErrMsgId(id);
    }

    std::vector<size_t> outDims(dims);
    outDims[0] = size_t(Mo);
    outDims[1] = size_t(No);
    boost::shared_ptr<hxGPUArray> output(hxGPUArray::create(outDims, cls, hxREAL, false));

    if (output->getNumberOfElements() != 0) {
        // Result pixel (r, c) reads padded rows offRow + r + [0, Ms) and
        // columns offCol + c + [0, Ns): all of them must lie in the page.
        if (offRow + Mo + (long long)Ms - 1 > (long long)Mp || offCol + No + (long long)Ns - 1 > (long long)Np)
            raise<pixo::shapeopgpu::badGeometry>();

        const unsigned char* src = cls == hxLOGICAL_CLASS ? reinterpret_cast<const unsigned char*>(image->getData<bool>())
                                                          : image->getData<unsigned char>();
        unsigned char* dst = cls == hxLOGICAL_CLASS ? reinterpret_cast<unsigned char*>(output->getData<bool>())
                                                    : output->getData<unsigned char>();
        const unsigned char* maskData = mask->getClassID() == hxLOGICAL_CLASS
                                            ? reinterpret_cast<const unsigned char*>(mask->getData<bool>())
                                            : mask->getData<unsigned char>();
        const NppiSize region{int(Mo), int(No)};
        const NppiSize maskSize{int(Ms), int(Ns)};
        const NppiPoint anchor{int(anchorRow), int(anchorCol)};
        // Offsets in 64 bits: a 32-bit sum would wrap for large pages.
        const ptrdiff_t origin = ptrdiff_t(anchorCol + offCol) * ptrdiff_t(Mp) + ptrdiff_t(anchorRow + offRow);
        const size_t pages = numel / Mp / Np;
        for (size_t p = 0; p < pages; ++p) {
            const unsigned char* pageSrc = src + p * Mp * Np + origin;
            unsigned char* pageDst = dst + p * size_t(Mo) * size_t(No);
            const NppStatus status =
                dilate ? nppiDilate_8u_C1R(pageSrc, int(Mp), pageDst, int(Mo), region, maskData, maskSize, anchor)
                       : nppiErode_8u_C1R(pageSrc, int(Mp), pageDst, int(Mo), region, maskData, maskSize, anchor);
            if (status != NPP_NO_ERROR) raiseNppStatus(status);
        }
    }
    outArgs[0] = hxGPUArray::wrapAsOutput(output);
    hxGPUWaitIfNeeded();
}
