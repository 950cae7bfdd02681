// vekFunction of the rotation of an image about its centre through the
// device's rotation primitives: image, angle in degrees, method text, output
// size and, optionally, the text "transposed". The shift places the centre of
// the rotated input on the centre of the output; every page is rotated the same
// way into a zero-filled output.
//
// The primitive sees each column-major page as a row-major image whose line is
// one column: width = rows, height = columns. Its sizes and steps are 32-bit,
// so sides beyond that range are refused with a clear error rather than
// wrapped.
//
// With "transposed", each page of the image input holds the transpose of the
// image to rotate and each output page the transpose of the rotated image, every
// element the same bits as rotating the image itself (a row-major image is
// rotated where it lies). The output size is that of the output array as
// stored, so that it names the same dimensions as the image input does.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <npp.h>

#include "frame/frame.h"
#include "frame/interrupt.h"
#include "frame/options.h"

namespace {

constexpr double kIntMax = 2147483647.0;

using pixo::framework::raise;

// A failing primitive reports the device's current error text. A status with
// no runtime error behind it (the primitive's own refusal) is reported as that
// status instead of as a device failure saying "no error".
void raiseNppStatus(NppStatus status) {
    const cudaError_t last = cudaGetLastError();
    pixo::framework::raiseIfInterrupted();  // a band launch cut short by an interrupt
    if (last != cudaSuccess) {
        pixo::gpugeneric::cudaError id(std::string(cudaGetErrorString(last)));
        hxErrMsgId(id);
    }
    pixo::gpugeneric::nppFailure id(static_cast<long>(status));
    hxErrMsgId(id);
}

// The layout of the optional fifth input: only the text "transposed" is
// known; any other value (another text, an empty one, a non-text) is refused
// rather than silently rotated the plain way.
bool transposedLayout(int nIn, const hxArray* const* inArgs) {
    if (nIn < 5) return false;
    if (nIn > 5) raise<pixo::validate::tooManyInputs>(std::string("swivixgpuvek"));
    if (!pixo::framework::isText(inArgs[4], "transposed")) raise<pixo::swivixgpu::badLayout>();
    return true;
}

int interpolationOf(const std::string& method) {
    if (method == "bilinear") return NPPI_INTER_LINEAR;
    if (method == "bicubic") return NPPI_INTER_CUBIC;
    return NPPI_INTER_NN;   // "nearest" and any other text
}

// The output size: two finite, non-negative numbers, truncated.
std::vector<size_t> outputSize(const hxArray* a) {
    if (hxIsSparse(a) || hxGetNumberOfElements(a) < 2 || !(hxIsNumeric(a) || hxIsLogical(a)))
        raise<pixo::swivixgpu::badOutputSize>();
    double v[2] = {0, 0};
    pixo::framework::dispatchImageClass(hxGetClassID(a), [&](auto zero) {
        using T = decltype(zero);
        const T* p = static_cast<const T*>(hxGetData(a));   // device memory is host-addressable
        v[0] = double(p[0]);
        v[1] = double(p[1]);
    });
    std::vector<size_t> out(2);
    for (int k = 0; k < 2; ++k) {
        const double t = std::trunc(v[k]);
        if (!(t >= 0.0 && t <= 1e18)) raise<pixo::swivixgpu::badOutputSize>();
        out[k] = static_cast<size_t>(t);
    }
    return out;
}

struct Geometry {
    NppiSize srcSize;
    NppiRect srcRoi, dstRoi;
    int srcStep, dstStep;
    size_t srcPage, dstPage;   // elements
    size_t pages;
};

template <class T, class Rotate>
void rotatePages(const hxGPUArray& image, hxGPUArray& output, const Geometry& g, double angle, double shiftX,
                 double shiftY, int interpolation, Rotate rotate) {
    const T* src = image.getData<T>();
    T* dst = output.getData<T>();
    for (size_t p = 0; p < g.pages; ++p) {
        const NppStatus status = rotate(src + p * g.srcPage, g.srcSize, g.srcStep, g.srcRoi, dst + p * g.dstPage,
                                        g.dstStep, g.dstRoi, angle, shiftX, shiftY, interpolation);
        // A rotated image that reaches no output pixel (a tiny output between
        // pixel centres) leaves the zero-filled output as it is: not a failure.
        if (status != NPP_NO_ERROR && status != NPP_WRONG_INTERSECTION_QUAD_WARNING) raiseNppStatus(status);
    }
}

}  // namespace

PIXO_MODULE_ENTRY {
    (void)nOut;
    vekLock();
    pixo::framework::requireInputs(nIn, 4);
    const bool transposed = transposedLayout(nIn, inArgs);

    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::extractFromInput(inArgs[0]));
    const hxClassID cls = image->getClassID();
    const std::vector<size_t> dims(image->getDimensions());
    const size_t numel = image->getNumberOfElements();
    // Complex data would be read as interleaved pairs of pixels, and a class
    // the primitives do not take would come back as a zero-filled "rotation":
    // both refused, so that no call reports a result it did not compute.
    if (image->getComplexity() != hxREAL) raise<pixo::swivixgpu::complexImage>();
    if (cls != hxLOGICAL_CLASS && cls != hxUINT8_CLASS && cls != hxUINT16_CLASS && cls != hxSINGLE_CLASS)
        raise<pixo::swivixgpu::unsupportedClass>();

    std::vector<size_t> outDims(dims);
    const std::vector<size_t> size = outputSize(inArgs[3]);
    outDims[0] = size[0];
    outDims[1] = size[1];
    const size_t E = (cls == hxUINT16_CLASS) ? 2 : (cls == hxSINGLE_CLASS) ? 4 : 1;
    // The primitive's steps span the stored columns, whichever layout.
    if (double(dims[0]) * E > kIntMax || double(dims[1]) > kIntMax || double(outDims[0]) * E > kIntMax ||
        double(outDims[1]) > kIntMax)
        raise<pixo::swivixgpu::tooLarge>();
    // The image's own rows and columns (those of the stored pages, swapped
    // when they hold the transposes).
    const size_t rows = transposed ? dims[1] : dims[0], cols = transposed ? dims[0] : dims[1];
    const size_t outRows = transposed ? outDims[1] : outDims[0], outCols = transposed ? outDims[0] : outDims[1];
    const double Mo = double(outRows), No = double(outCols);

    boost::shared_ptr<hxGPUArray> output(hxGPUArray::create(outDims, cls, hxREAL, true));
    outArgs[0] = hxGPUArray::wrapAsOutput(output);

    const double a = pixo::framework::readDoubleOption(inArgs[1]);
    if (!std::isfinite(a)) raise<pixo::swivixgpu::badAngle>();
    // A turn of 360 degrees changes nothing: the angle modulo 360 (exact in
    // double, same sign as a) keeps the primitive's sines and corner
    // coordinates in range whatever the magnitude; angles within a turn are
    // passed unchanged.
    const double angle = -std::fmod(a, 360.0);
    const std::string method = hxArrayToStdString(inArgs[2]);

    Geometry g;
    g.srcSize = NppiSize{int(rows), int(cols)};
    g.srcRoi = NppiRect{0, 0, int(rows), int(cols)};
    g.dstRoi = NppiRect{0, 0, int(outRows), int(outCols)};
    g.srcStep = int(dims[0] * E);
    g.dstStep = int(outDims[0] * E);
    g.srcPage = dims[0] * dims[1];
    g.dstPage = outDims[0] * outDims[1];

    // The shift that puts the centre of the rotated source (midpoint of the
    // opposite corners 0 and 2 of its quad) on the centre of the output.
    double quad[4][2];
    const NppStatus quadStatus = nppiGetRotateQuad(g.srcRoi, quad, angle, 0.0, 0.0);
    if (quadStatus != NPP_NO_ERROR) raiseNppStatus(quadStatus);
    const double qx = (quad[0][0] + quad[2][0]) / 2, qy = (quad[0][1] + quad[2][1]) / 2;
    const double cx = 0.5 * Mo - 0.5, cy = 0.5 * No - 0.5;
    const double shiftX = cx - qx, shiftY = cy - qy;

    const int interpolation = interpolationOf(method);
    g.pages = (numel == 0 || g.srcPage == 0) ? 0 : numel / g.srcPage;
    if (g.pages != 0 && g.dstPage != 0) {
        switch (cls) {
        case hxLOGICAL_CLASS:
        case hxUINT8_CLASS:
            rotatePages<Npp8u>(*image, *output, g, angle, shiftX, shiftY, interpolation,
                               transposed ? pixoRotateTransposed_8u_C1R : nppiRotate_8u_C1R);
            break;
        case hxUINT16_CLASS:
            rotatePages<Npp16u>(*image, *output, g, angle, shiftX, shiftY, interpolation,
                                transposed ? pixoRotateTransposed_16u_C1R : nppiRotate_16u_C1R);
            break;
        case hxSINGLE_CLASS:
            rotatePages<Npp32f>(*image, *output, g, angle, shiftX, shiftY, interpolation,
                                transposed ? pixoRotateTransposed_32f_C1R : nppiRotate_32f_C1R);
            break;
        default:
            break;   // refused above
        }
    }
    hxGPUWaitIfNeeded();
}
