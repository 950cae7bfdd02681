// vekFunction of the flat erosion and dilation of byte images through the
// device's 8-bit morphology primitives: padded image, mask, anchor, offset,
// result size, "dilate" or "erode", and optionally the text "unpadded". The
// calling layer pads the image; the module turns the geometry into the
// primitive's region, steps and source pointer and applies the operation to
// every page.
//
// The primitive cannot see the padded image's bounds, so the module checks
// that every byte it reads lies inside the padded page (the box of the mask's
// set entries placed at every result pixel; entries that are zero are never
// read), and that every size fits the primitive's 32-bit arguments, before
// any device work.
//
// Given "unpadded", the first input is the image itself, the offset places the
// result relative to it (it may be negative), and every pixel outside the
// image counts as the operation's identity, so the border never wins and any
// geometry is valid (see unpaddedPages below).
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
#include "frame/options.h"
#include "frame/status.h"
#include "pad_copy.h"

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

// Whether every entry of the box is set (the mask is a full rectangle there).
bool fillsBox(const unsigned char* mask, size_t Ms, const SetBox& box) {
    for (long long c = box.firstCol; c <= box.lastCol; ++c)
        for (long long r = box.firstRow; r <= box.lastRow; ++r)
            if (!mask[size_t(c) * Ms + size_t(r)]) return false;
    return true;
}

// The optional seventh input: only the text "unpadded" is known; any other
// value is refused rather than read as a padded image.
bool unpaddedLayout(int nIn, const hxArray* const* inArgs) {
    if (nIn < 7) return false;
    if (!pixo::framework::isText(inArgs[6], "unpadded")) raise<pixo::shapeopgpu::badLayout>();
    return true;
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

// The primitive may read every source pixel under the mask's box, set or
// not, so it is given the box of the set entries only (a copy when that is
// with rows fewer than the mask's) with its first entry as the anchor, and as the source
// the pixel the first result pixel reads there. It then reads exactly the set
// entries' box, whatever the caller's anchor, and the result is the same: the
// anchor only shifts the source.
class BoxMask {
public:
    BoxMask(const unsigned char* mask, size_t Ms, const SetBox& box)
        : rows_(box.lastRow - box.firstRow + 1), cols_(box.lastCol - box.firstCol + 1), data_(mask) {
        const unsigned char* first = mask + size_t(box.firstCol) * Ms + size_t(box.firstRow);
        if (size_t(rows_) == Ms) {
            data_ = first;   // whole columns: contiguous in the mask
            return;
        }
        pixo::framework::raiseIfFailed(cropped_.allocate(size_t(rows_) * size_t(cols_)));
        pixo::framework::raiseIfFailed(cudaMemcpy2D(cropped_.get<unsigned char>(), size_t(rows_), first, Ms,
                                                    size_t(rows_), size_t(cols_), cudaMemcpyDeviceToDevice));
        data_ = cropped_.get<const unsigned char>();
    }
    const unsigned char* data() const { return data_; }
    NppiSize size() const { return NppiSize{int(rows_), int(cols_)}; }

private:
    long long rows_, cols_;
    pixo::framework::DeviceBuffer cropped_;
    const unsigned char* data_;
};

// One page through the plain primitive: `source` is the pixel the first result
// pixel reads at the box's first entry, `step` the bytes between its columns.
void plainPrimitive(bool dilate, const unsigned char* source, int step, unsigned char* out, int outStep,
                    long long rows, long long cols, const BoxMask& mask) {
    const NppiSize region{int(rows), int(cols)};
    const NppiPoint anchor{0, 0};
    const NppStatus status =
        dilate ? nppiDilate_8u_C1R(source, step, out, outStep, region, mask.data(), mask.size(), anchor)
               : nppiErode_8u_C1R(source, step, out, outStep, region, mask.data(), mask.size(), anchor);
    if (status != NPP_NO_ERROR) raiseNppStatus(status);
}

// Where the result of an unpadded image reads: result pixel (r, c) reads
// image rows sr + r + [0, boxRows) and columns sc + c + [0, boxCols).
struct Reads {
    bool dilate;
    int identity;
    long long Mp, Np, Mo, sr, sc, boxRows, boxCols;
};

// Result rows [r0, r1) and columns [c0, c1) of one page (`out`: the page's
// result, Mo rows) through a copy of what they read, padded with the identity
// where that lies outside the image.
void throughPaddedCopy(const Reads& g, const unsigned char* page, unsigned char* out, long long r0, long long r1,
                       long long c0, long long c1, const BoxMask& mask) {
    const long long Pm = r1 - r0 + g.boxRows - 1, Pn = c1 - c0 + g.boxCols - 1;
    const long long gr = g.sr + r0, gc = g.sc + c0;   // the copy's first pixel in image coordinates
    pixo::framework::DeviceBuffer padded;
    pixo::framework::raiseIfFailed(padded.allocate(size_t(Pm) * size_t(Pn)));
    unsigned char* const copy = padded.get<unsigned char>();
    pixo::framework::raiseIfFailed(pixo::shapeop::padCopy(copy, Pm, Pn, page, g.Mp, g.Np, gr, gc,
                                                           static_cast<unsigned char>(g.identity)));
    plainPrimitive(g.dilate, copy, int(Pm), out + size_t(c0) * size_t(g.Mo) + size_t(r0), int(g.Mo), r1 - r0, c1 - c0,
                   mask);
}

// The pages of an unpadded image (Mp x Np x pages), every pixel outside it
// the operation's identity. Result pixel (r, c) reads image rows sr + r +
// [0, boxRows) and columns sc + c + [0, boxCols) (the set entries' box).
//
// When the set entries fill their box and every result pixel's box meets the
// image, the bordered primitive reads the image itself: a pixel outside it is
// then replaced by the nearest image pixel, which lies in the same box (the
// box's part inside the image is a box, and clamping a point of the box into
// the image keeps each coordinate within the box's range), so the minimum or
// maximum over the box's pixels inside the image is unchanged. Otherwise (a
// mask with holes, or a result reaching past the image) the primitive reads a
// copy of what the result reads, padded with the identity. (Reading the inside
// of the image in place and copying only the frame around it was slower: the
// frame's rows above and below are thousands of lines of a few bytes each.)
void unpaddedPages(bool dilate, bool logical, const unsigned char* src, const std::vector<size_t>& dims,
                   unsigned char* dst, long long Mo, long long No, long long offRow, long long offCol,
                   const unsigned char* mask, size_t Ms, const SetBox& box) {
    const long long Mp = (long long)dims[0], Np = (long long)dims[1];
    const long long boxRows = box.lastRow - box.firstRow + 1, boxCols = box.lastCol - box.firstCol + 1;
    const long long sr = offRow + box.firstRow, sc = offCol + box.firstCol;
    size_t pages = 1;
    for (size_t k = 2; k < dims.size(); ++k) pages *= dims[k];
    const size_t pageIn = size_t(Mp) * size_t(Np), pageOut = size_t(Mo) * size_t(No);
    const int identity = dilate ? 0 : logical ? 1 : 255;
    const BoxMask boxMask(mask, Ms, box);
    const bool meets = Mp > 0 && Np > 0 && sr + boxRows - 1 >= 0 && sc + boxCols - 1 >= 0 && sr + Mo - 1 <= Mp - 1 &&
                       sc + No - 1 <= Np - 1;
    if (meets && fillsBox(mask, Ms, box)) {
        // The region starts at the image pixel the first result pixel's box
        // starts at, or at the image's edge with the anchor moved into the box
        // by as much (the box meets the image, so the anchor stays inside it).
        const NppiSize size{int(Mp), int(Np)};
        const NppiPoint offset{int(std::max(sr, 0LL)), int(std::max(sc, 0LL))};
        const NppiPoint anchor{int(std::max(-sr, 0LL)), int(std::max(-sc, 0LL))};
        const NppiSize region{int(Mo), int(No)};
        for (size_t p = 0; p < pages; ++p) {
            const unsigned char* page = src + p * pageIn;
            unsigned char* out = dst + p * pageOut;
            const NppStatus status =
                dilate ? nppiDilateBorder_8u_C1R(page, int(Mp), size, offset, out, int(Mo), region, boxMask.data(),
                                                 boxMask.size(), anchor, NPP_BORDER_REPLICATE)
                       : nppiErodeBorder_8u_C1R(page, int(Mp), size, offset, out, int(Mo), region, boxMask.data(),
                                                boxMask.size(), anchor, NPP_BORDER_REPLICATE);
            if (status != NPP_NO_ERROR) raiseNppStatus(status);
        }
        return;
    }
    // The whole result's reads must fit the primitive's 32-bit sizes.
    if (Mo + boxRows - 1 > kIntMax || No + boxCols - 1 > kIntMax) raise<pixo::shapeopgpu::tooLarge>();
    const Reads g{dilate, identity, Mp, Np, Mo, sr, sc, boxRows, boxCols};
    for (size_t p = 0; p < pages; ++p) throughPaddedCopy(g, src + p * pageIn, dst + p * pageOut, 0, Mo, 0, No, boxMask);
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

    const bool unpadded = unpaddedLayout(nIn, inArgs);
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
        } else if (unpadded) {
            unpaddedPages(dilate, cls == hxLOGICAL_CLASS, src, dims, dst, Mo, No, offRow, offCol, maskData, Ms,
                          box);
        } else {
            // Result pixel (r, c) reads padded rows offRow + r + [firstRow,
            // lastRow] and columns offCol + c + [firstCol, lastCol] (the set
            // entries): all of them must lie in the page.
            if (offRow + box.firstRow < 0 || offCol + box.firstCol < 0 ||
                offRow + Mo - 1 + box.lastRow > (long long)Mp - 1 || offCol + No - 1 + box.lastCol > (long long)Np - 1)
                raise<pixo::shapeopgpu::badGeometry>();
            const BoxMask boxMask(maskData, Ms, box);
            // Offsets in 64 bits: a 32-bit sum would wrap for large pages.
            const ptrdiff_t origin =
                ptrdiff_t(offCol + box.firstCol) * ptrdiff_t(Mp) + ptrdiff_t(offRow + box.firstRow);
            const size_t pages = numel / Mp / Np;
            for (size_t p = 0; p < pages; ++p)
                plainPrimitive(dilate, src + p * Mp * Np + origin, int(Mp), dst + p * size_t(Mo) * size_t(No), int(Mo),
                               Mo, No, boxMask);
        }
    }
    outArgs[0] = hxGPUArray::wrapAsOutput(output);
    hxGPUWaitIfNeeded();
}
