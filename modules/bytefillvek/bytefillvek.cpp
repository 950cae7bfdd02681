// vekFunction of the constant padding of one-byte images: image, pad amounts,
// fill value, direction ("pre", "post" or "both"). One launch writes every
// output byte once: the fill around the input as memory sets, the input's
// columns as copies (padding.cpp).
// Algorithm: plain array padding, no published method behind it.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "frame/frame.h"
#include "frame/status.h"
#include "padding.h"

namespace {

[[noreturn]] void badPadAmount() {
    pixo::bytefill::badPadAmount id;
    hxErrMsgId(id);
}

// One pad amount as an element count: truncated toward zero, so fractions of
// an element are dropped. NaN, infinite and negative counts cannot describe a
// padding and are refused rather than converted into a wild size.
uint64_t toCount(double v) {
    const double t = std::trunc(v);
    if (!(t >= 0.0) || t >= 18446744073709551616.0) badPadAmount();  // NaN, < 0, >= 2^64
    return static_cast<uint64_t>(t);
}

// The R-by-K pad amounts in storage order, as counts. The calling layer passes
// doubles; any other numeric class is converted from its values so that no
// more bytes are read than the array holds.
std::vector<uint64_t> readAmounts(const hxArray* a) {
    const size_t count = hxGetM(a) * hxGetN(a);
    std::vector<uint64_t> amounts(count);
    if (count == 0) return amounts;
    const bool known = pixo::framework::dispatchImageClass(hxGetClassID(a), [&](auto zero) {
        using T = decltype(zero);
        const T* v = static_cast<const T*>(hxGetData(a));
        for (size_t k = 0; k < count; ++k) amounts[k] = toCount(static_cast<double>(v[k]));
    });
    if (!known) badPadAmount();
    return amounts;
}

// The fill byte. A one-byte fill array gives its first byte, as the calling
// layer passes it; a fill of another class is converted from its value; an
// empty one means 0. A logical image only ever receives 0 or 1.
unsigned char readFill(const hxArray* a, hxClassID imageClass) {
    if (hxIsEmpty(a) || !(hxIsNumeric(a) || hxIsLogical(a))) return 0;
    const bool oneByte = hxGetClassID(a) == hxUINT8_CLASS || hxGetClassID(a) == hxINT8_CLASS ||
                         hxGetClassID(a) == hxLOGICAL_CLASS;
    if (oneByte && !hxIsGPUArray(a)) {
        const unsigned char b = *static_cast<const unsigned char*>(hxGetData(a));
        return imageClass == hxLOGICAL_CLASS ? (b != 0) : b;
    }
    const double v = hxGetScalar(a);
    if (imageClass == hxLOGICAL_CLASS) return v != 0 && v == v;
    if (!(v > 0)) return 0;  // NaN too
    return v >= 255 ? 255 : static_cast<unsigned char>(v);
}

size_t checkedAdd(size_t a, size_t b) {
    size_t s;
    if (__builtin_add_overflow(a, b, &s)) badPadAmount();
    return s;
}

struct Layout {
    std::vector<size_t> outDims;
    std::vector<size_t> offset;   // elements before the input along each dimension
};

// Output size and input offset for the direction. Amounts missing for
// trailing dimensions count as 0; a non-zero amount for a dimension beyond the
// image's pads that (singleton) dimension too, so no amount is ignored.
Layout layoutFor(const std::string& direction, const std::vector<size_t>& dims, const hxArray* amountArray) {
    const size_t n = dims.size();
    const bool pre = direction == "pre";
    const bool post = !pre && direction == "post";
    const bool both = !pre && !post && direction == "both";
    if (!pre && !post && !both) return Layout{std::vector<size_t>(n, 0), std::vector<size_t>(n, 0)};

    const std::vector<uint64_t> pad = readAmounts(amountArray);
    const bool twoRow = both && hxGetM(amountArray) >= 2;
    const size_t perDim = twoRow ? 2 : 1;
    size_t used = n;
    for (size_t k = 0; k < pad.size(); ++k)
        if (pad[k] != 0 && k / perDim + 1 > used) used = k / perDim + 1;
    auto amount = [&](size_t k) -> size_t { return k < pad.size() ? pad[k] : 0; };

    Layout L;
    L.outDims.resize(used);
    L.offset.resize(used);
    for (size_t j = 0; j < used; ++j) {
        const size_t d = j < n ? dims[j] : 1;
        if (twoRow) {
            L.outDims[j] = checkedAdd(checkedAdd(d, amount(2 * j)), amount(2 * j + 1));
            L.offset[j] = amount(2 * j);
        } else if (both) {
            L.outDims[j] = checkedAdd(checkedAdd(d, amount(j)), amount(j));
            L.offset[j] = amount(j);
        } else {
            L.outDims[j] = checkedAdd(d, amount(j));
            L.offset[j] = pre ? amount(j) : 0;
        }
    }
    size_t bytes = 1;
    for (size_t d : L.outDims)
        if (__builtin_mul_overflow(bytes, d, &bytes)) badPadAmount();
    return L;
}

// Where the input lies in the output. Dimensions past the second are padded
// like the first two: input page (i2, i3, ...) lands on output page
// (i2 + offset2, i3 + offset3, ...); the other output pages hold fill only.
pixo::bytefill::Placement placementOf(std::vector<size_t> dims, const Layout& L) {
    pixo::bytefill::Placement w;
    w.outM = L.outDims[0];
    w.outN = L.outDims[1];
    w.rowsBefore = L.offset[0];
    w.colsBefore = L.offset[1];
    size_t outNumel = 1, inNumel = 1;
    for (size_t d : L.outDims) outNumel *= d;
    for (size_t d : dims) inNumel *= d;
    w.pages = outNumel / (w.outM * w.outN);
    w.inputPageOf.assign(w.pages, -1);
    if (inNumel == 0) return w;
    w.M = dims[0];
    w.N = dims[1];
    dims.resize(L.outDims.size(), 1);
    std::vector<size_t> index(dims.size(), 0);  // odometer over dimensions 2 and up
    const size_t inPages = inNumel / (w.M * w.N);
    for (size_t p = 0; p < inPages; ++p) {
        size_t outPage = 0, stride = 1;
        for (size_t k = 2; k < dims.size(); ++k) {
            outPage += (index[k] + L.offset[k]) * stride;
            stride *= L.outDims[k];
        }
        w.inputPageOf[outPage] = int64_t(p);
        for (size_t k = 2; k < dims.size() && ++index[k] == dims[k]; ++k) index[k] = 0;
    }
    return w;
}

}  // namespace

PIXO_MODULE_ENTRY {
    (void)nOut;
    vekLock();
    pixo::framework::requireInputs(nIn, 4);

    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::extractFromInput(inArgs[0]));
    const hxClassID cls = image->getClassID();
    std::vector<size_t> dims(image->getDimensions());
    // The sets and copies work in bytes and the fill is one byte: an image of
    // wider elements would be copied in part and filled with a repeated byte.
    if ((cls != hxUINT8_CLASS && cls != hxLOGICAL_CLASS) || image->getComplexity() != hxREAL) {
        pixo::bytefill::badImageClass id;
        hxErrMsgId(id);
    }

    const std::string direction = hxArrayToStdString(inArgs[3]);
    const Layout L = layoutFor(direction, dims, inArgs[1]);
    const unsigned char fill = readFill(inArgs[2], cls);

    // Every output byte is written below (fill or input), so the output
    // needs no zeroing first.
    boost::shared_ptr<hxGPUArray> output(hxGPUArray::create(L.outDims, cls, hxREAL, false));
    outArgs[0] = hxGPUArray::wrapAsOutput(output);

    size_t outNumel = 1;
    for (size_t d : L.outDims) outNumel *= d;
    if (outNumel != 0) {
        unsigned char* out = cls == hxLOGICAL_CLASS ? reinterpret_cast<unsigned char*>(output->getData<bool>())
                                                    : output->getData<unsigned char>();
        const unsigned char* in = cls == hxLOGICAL_CLASS
                                      ? reinterpret_cast<const unsigned char*>(image->getData<bool>())
                                      : image->getData<unsigned char>();
        const pixo::bytefill::Placement where = placementOf(dims, L);
        pixo::framework::raiseIfFailed(pixo::bytefill::padBytes(out, in, where, fill));
    }
    hxGPUWaitIfNeeded();
}
