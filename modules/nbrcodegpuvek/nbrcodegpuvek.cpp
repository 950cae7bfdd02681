// vekFunction of the binary 3x3 lookup: logical image, 512-entry table.
// Algorithm: table-driven binary neighbourhood operation: the nine pixels of
// each 3x3 neighbourhood form a 9-bit code that indexes the 512-entry table.
// Reference: W. K. Pratt, "Digital Image Processing", 4th ed., Wiley 2007,
// binary image processing by look-up tables.
#include <vector>

#include "frame/frame.h"
#include "frame/status.h"
#include "nbrcode.h"

PIXO_MODULE_ENTRY {
    (void)nOut;
    vekLock();
    pixo::framework::requireInputs(nIn, 2);

    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::extractFromInput(inArgs[0]));
    boost::shared_ptr<const hxGPUArray> table(hxGPUArray::extractFromInput(inArgs[1]));
    // The kernel reads one byte per pixel as 0 or 1: only a real logical image
    // holds that. Other classes would be read as raw bytes (a double as eight
    // wrong pixels), so they are refused rather than taken as "nonzero".
    if (image->getClassID() != hxLOGICAL_CLASS || image->getComplexity() != hxREAL) {
        pixo::nbrcodegpu::badImage id;
        hxErrMsgId(id);
    }
    // Every block copies 512 real entries: a table of any other length would be
    // read out of range (or fall short), so it is refused.
    if (table->getNumberOfElements() != 512 || table->getComplexity() != hxREAL) {
        pixo::nbrcodegpu::badLookupTable id;
        hxErrMsgId(id);
    }

    const hxClassID cls = table->getClassID();
    const std::vector<size_t> dims(image->getDimensions());
    const size_t M = dims[0];
    const size_t N = dims[1];
    const size_t pages = pixo::framework::pagesOf(dims);

    // Only the first page is computed. Whatever the kernel does not write (a
    // table class without a kernel, further pages) is returned as zeros rather
    // than as stale memory.
    const bool classKnown = pixo::framework::dispatchImageClass(cls, [](auto) {});
    const bool writesAll = classKnown && pages <= 1;
    boost::shared_ptr<hxGPUArray> output(hxGPUArray::create(dims, cls, hxREAL, !writesAll));

    // An image with no pages (a later dimension of 0) has no data to read; an
    // empty first page goes to the launch, which refuses a zero grid.
    if (pages != 0) pixo::framework::dispatchImageClass(cls, [&](auto zero) {
        using T = decltype(zero);
        pixo::nbrcode::nbrcode3x3<T>(reinterpret_cast<const unsigned char*>(image->getData<bool>()),
                                     table->getData<T>(), output->getData<T>(), M, N);
    });
    pixo::framework::checkLastError();

    outArgs[0] = hxGPUArray::wrapAsOutput(output);
    hxGPUWaitIfNeeded();
}
