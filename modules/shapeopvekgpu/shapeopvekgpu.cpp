// vekFunction of the flat erosion and dilation of byte images through the
// device's 8-bit morphology primitives: padded image, mask, anchor, offset,
// result size, "dilate" or "erode". The calling layer pads the image; the
// module turns the geometry into the primitive's region, steps and source
// pointer and applies the operation to every page.
//
// The primitive cannot see the padded image's bounds, so the module checks
// that every byte it reads lies inside the padded page (the box of the mask's
// set entries placed at every result pixel; entries that are zero are never
// read), and that every size fits the primitive's 32-bit arguments, before
// any device work.
//
// A mask without a set entry reads nothing: the result is the operation's
// identity, written directly (0 for dilation; for erosion 255, or true for a
// logical image, whose bytes hold only 0 and 1).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <npp.h>

#include "frame/device_buffer.h"
#include "frame/frame.h"
#include "frame/interrupt.h"
#include "frame/status.h"

namespace {

constexpr double kIntMax = 2147483647.0;

using pixo::framework::raise;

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

// The smallest box of a column-major Ms x Ns byte mask holding all of its set
// entries; `any` is false when none is set.
struct SetBox {
    bool any = false;
    long long firstRow = 0, lastRow = 0, firstCol = 0, lastCol = 0;
};

SetBox setBoxOf(const unsigned char* mask, size_t Ms, size_t Ns) {
    SetBox box;
    for (size_t j = 0; j < Ns; ++j)
        for (size_t i = 0; i < Ms; ++i) {
            if (!mask[j * Ms + i]) continue;
            const long long r = (long long)i, c = (long long)j;
            if (!box.any) {
                box = {true, r, r, c, c};
                continue;
            }
            box.firstRow = std::min(box.firstRow, r);
            box.lastRow = std::max(box.lastRow, r);
            box.lastCol = c;   // columns are visited in order
        }
    return box;
}

// A primitive status other than 0 (warnings too). The device's error state is
// cleared first; -24 is the texture-bind failure; otherwise the runtime's text
// of the kept code. A status with no runtime error behind it is reported as
// the primitive's own status rather than as a device failure saying "no error".
void raiseNppStatus(NppStatus status) {
    const cudaError_t kept = cudaGetLastError();
    pixo::framework::raiseIfInterrupted();  // a band launch cut short by an interrupt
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
    (void)anchorRow;   // checked only: the primitive's anchor is placed by the set entries (below)
    (void)anchorCol;
    // An offset may be negative where the mask's first rows or columns are
    // zero: only the reads are bounded (below).
    if (!readPair(inArgs[3], o0, o1) || !readPair(inArgs[4], s0, s1) || !toIndex(o0, -kIntMax, kIntMax, offRow) ||
        !toIndex(o1, -kIntMax, kIntMax, offCol) || !toIndex(s0, 0, kIntMax, Mo) || !toIndex(s1, 0, kIntMax, No))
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
        const unsigned char* src = cls == hxLOGICAL_CLASS ? reinterpret_cast<const unsigned char*>(image->getData<bool>())
                                                          : image->getData<unsigned char>();
        unsigned char* dst = cls == hxLOGICAL_CLASS ? reinterpret_cast<unsigned char*>(output->getData<bool>())
                                                    : output->getData<unsigned char>();
        const unsigned char* maskData = mask->getClassID() == hxLOGICAL_CLASS
                                            ? reinterpret_cast<const unsigned char*>(mask->getData<bool>())
                                            : mask->getData<unsigned char>();
        const SetBox box = setBoxOf(maskData, Ms, Ns);   // device memory is host-addressable
        if (!box.any) {
            const int identity = dilate ? 0 : cls == hxLOGICAL_CLASS ? 1 : 255;
            pixo::framework::raiseStatusOrLastError(cudaMemset(dst, identity, output->getNumberOfElements()));
        } else {
            // Result pixel (r, c) reads padded rows offRow + r + [firstRow,
            // lastRow] and columns offCol + c + [firstCol, lastCol] (the set
            // entries): all of them must lie in the page.
            if (offRow + box.firstRow < 0 || offCol + box.firstCol < 0 ||
                offRow + Mo - 1 + box.lastRow > (long long)Mp - 1 || offCol + No - 1 + box.lastCol > (long long)Np - 1)
                raise<pixo::shapeopgpu::badGeometry>();

            // The primitive may read every source pixel under the mask's box,
            // set or not, so it is given the box of the set entries only (a
            // copy when that is smaller than the mask) with its first entry
            // as the anchor, and as the source the padded pixel the first
            // result pixel reads there. It then reads exactly what the check
            // above bounds, the source pointer never leaves the page whatever
            // the caller's anchor (checked above), and the result is the same:
            // the anchor only shifts the source.
            const long long boxRows = box.lastRow - box.firstRow + 1, boxCols = box.lastCol - box.firstCol + 1;
            pixo::framework::DeviceBuffer cropped;
            const unsigned char* boxMask = maskData;
            if (boxRows != (long long)Ms || boxCols != (long long)Ns) {
                pixo::framework::raiseIfFailed(cropped.allocate(size_t(boxRows) * size_t(boxCols)));
                const unsigned char* first = maskData + size_t(box.firstCol) * Ms + size_t(box.firstRow);
                pixo::framework::raiseIfFailed(cudaMemcpy2D(cropped.get<unsigned char>(), size_t(boxRows), first, Ms,
                                                            size_t(boxRows), size_t(boxCols), cudaMemcpyDeviceToDevice));
                boxMask = cropped.get<const unsigned char>();
            }
            const NppiSize region{int(Mo), int(No)};
            const NppiSize maskSize{int(boxRows), int(boxCols)};
            const NppiPoint anchor{0, 0};
            // Offsets in 64 bits: a 32-bit sum would wrap for large pages.
            const ptrdiff_t origin =
                ptrdiff_t(offCol + box.firstCol) * ptrdiff_t(Mp) + ptrdiff_t(offRow + box.firstRow);
            const size_t pages = numel / Mp / Np;
            for (size_t p = 0; p < pages; ++p) {
                const unsigned char* pageSrc = src + p * Mp * Np + origin;
                unsigned char* pageDst = dst + p * size_t(Mo) * size_t(No);
                const NppStatus status =
                    dilate ? nppiDilate_8u_C1R(pageSrc, int(Mp), pageDst, int(Mo), region, boxMask, maskSize, anchor)
                           : nppiErode_8u_C1R(pageSrc, int(Mp), pageDst, int(Mo), region, boxMask, maskSize, anchor);
                if (status != NPP_NO_ERROR) raiseNppStatus(status);
            }
        }
    }
    outArgs[0] = hxGPUArray::wrapAsOutput(output);
    hxGPUWaitIfNeeded();
}
