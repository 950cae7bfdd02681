// vekFunction of the connected-component labelling: image, optional
// connectivity (4 or 8, default 8), optional numbering "rowmajor"; outputs the
// double labels and, when asked for, the number of components.
#include <vector>

#include "ccmark.h"
#include "frame/frame.h"
#include "frame/options.h"
#include "frame/status.h"

PIXO_MODULE_ENTRY {
    // The image is read in every call; a call without it is refused before
    // anything is read.
    pixo::framework::requireInputs(nIn, 1);

    // A third input reading "rowmajor" asks for the components numbered in
    // row-major order of their first pixels. Any other third input is ignored,
    // as calls of three inputs always were (the connectivity then keeps its
    // default), so that they keep their meaning.
    const bool rowMajor = nIn == 3 && pixo::framework::isText(inArgs[2], "rowmajor");
    const pixo::ccmark::Numbering numbering =
        rowMajor ? pixo::ccmark::Numbering::rowMajor : pixo::ccmark::Numbering::columnMajor;

    int connectivity = 8;
    if (nIn == 2 || rowMajor) {
        const hxArray* conn = inArgs[1];
        if (!hxIsScalar(conn) || hxIsComplex(conn) || hxGetClassID(conn) != hxDOUBLE_CLASS)
            pixo::framework::raise<pixo::ccmark::badConnAttributes>();
        const double value = hxGetScalar(conn);
        if (value != 8.0 && value != 4.0) pixo::framework::raise<pixo::ccmark::badConn>();
        connectivity = static_cast<int>(value);
    }

    hxgpu::validateAttributes(inArgs[0], {gpuattribute::real, gpuattribute::twoD}, "ccmark", "BW", 1);
    // The image classes in the order the refusal lists them (not the frame's
    // order of the class list).
    hxgpu::validateClass(inArgs[0],
                         {hxLOGICAL_CLASS, hxUINT8_CLASS, hxUINT16_CLASS, hxUINT32_CLASS, hxINT8_CLASS, hxINT16_CLASS,
                          hxINT32_CLASS, hxSINGLE_CLASS, hxDOUBLE_CLASS},
                         "ccmark", "BW", 1);
    // Labels, counts and indices are 32-bit: an image they cannot number is
    // refused before it is copied anywhere, rather than labelled with wrapped
    // indices.
    {
        const std::vector<size_t> d(hxGetDimensions(inArgs[0]), hxGetDimensions(inArgs[0]) + hxGetNumberOfDimensions(inArgs[0]));
        const unsigned __int128 pixels = static_cast<unsigned __int128>(d[0]) * d[1];
        if (pixels >= pixo::ccmark::kPixelLimit) pixo::framework::raise<pixo::ccmark::tooManyPixels>();
    }

    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::createFromHxArray(inArgs[0]));
    const hxClassID cls = image->getClassID();
    const std::vector<size_t> dims(image->getDimensions());
    const uint32_t R = static_cast<uint32_t>(dims[0]);
    const uint32_t C = static_cast<uint32_t>(dims[1]);

    boost::shared_ptr<hxGPUArray> labels(hxGPUArray::create(dims, hxDOUBLE_CLASS, hxREAL, false));
    outArgs[0] = hxGPUArray::wrapAsOutput(labels);
    boost::shared_ptr<hxGPUArray> count(hxGPUArray::create({1, 1}, hxDOUBLE_CLASS, hxREAL, true));

    // An empty image launches nothing: empty labels and a count of 0.
    if (R != 0 && C != 0) {
        // The working memory, as a device array: refused like any array the
        // device cannot hold.
        boost::shared_ptr<hxGPUArray> scratch(hxGPUArray::create(
            {size_t(pixo::ccmark::scratchWords(R, C, numbering)), 1}, hxUINT32_CLASS, hxREAL, false));
        cudaError_t status = cudaSuccess;
        pixo::framework::dispatchImageClass(cls, [&](auto zero) {
            using T = decltype(zero);
            status = pixo::ccmark::labelComponents<T>(labels->getData<double>(), count->getData<double>(),
                                                      scratch->getData<uint32_t>(), image->getData<T>(),
                                                      connectivity, numbering, R, C);
        });
        pixo::framework::raiseStatusOrLastError(status);
    }

    if (nOut == 2) outArgs[1] = count->gather();
    hxGPUWaitIfNeeded();
}
