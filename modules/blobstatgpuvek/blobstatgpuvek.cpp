// vekFunction of the per-label pixel lists: label image, number of labels L.
// Outputs two L-by-1 cells of GPU arrays: for label j the 1-based linear
// indices of its pixels (c_j-by-1, ascending) and the same pixels as
// [column row] pairs (c_j-by-2). Background (0), labels above L and negative
// labels are in no list.
#include <cstdint>
#include <memory>
#include <vector>

#include "blobstat.h"
#include "frame/fixed_point.h"
#include "frame/frame.h"
#include "frame/host_module.h"
#include "frame/status.h"

namespace {

using pixo::framework::raise;

using pixo::hostmod::ArrayOwner;

// What the call holds for each label at its peak: the two output arrays
// (header, two dimensions, cell slot each; an empty list has no data), the
// run start on the device, the host's run starts and lengths, the list sizes
// handed to the host, the pointer table on the host and on the device, and
// the host's per-array data and offset words for both outputs. An empty list
// costs the same as any other, so the count alone decides it.
constexpr uint64_t kOutputArrayBytes = sizeof(hxArray) + 2 * sizeof(size_t) + sizeof(hxArray*);
constexpr uint64_t kBytesPerLabel = 2 * kOutputArrayBytes + sizeof(uint32_t) + 2 * sizeof(uint32_t) + sizeof(size_t) +
                                    2 * 3 * sizeof(double*) + 2 * (sizeof(void*) + sizeof(size_t));

// Labels handled between two looks at the interrupt word.
constexpr uint32_t kLabelsPerInterruptCheck = 1u << 16;

// A count whose lists could not fit the device's free memory is refused
// before anything is allocated: the output grows with the count, not with
// the image, and a huge count would otherwise exhaust the memory on the way.
void refuseCountBeyondCapacity(uint32_t L) {
    size_t freeBytes = 0, totalBytes = 0;
    pixo::framework::raiseIfFailed(cudaMemGetInfo(&freeBytes, &totalBytes));
    const uint64_t need = uint64_t(L) * kBytesPerLabel;
    if (need > freeBytes) {
        hxgpu::array::outOfMemory id(static_cast<long>(need));
        hxErrMsgId(id);
    }
}

}  // namespace

PIXO_MODULE_ENTRY {
    using namespace pixo::blobstatgpuvek;
    if (nIn != 2) raise<invalidNumInputs>();
    if (hxGetNumberOfElements(inArgs[1]) != 1) raise<invalidNumLabels>();
    const double s = hxGetScalar(inArgs[1]);
    if (s >= 4294967295.0) raise<invalidLabelType>();
    // A count that truncates to 0 is refused, and so are NaN and counts of -1
    // or less, which would wrap around to a huge number of labels.
    if (!(s >= 1.0)) raise<invalidNumLabels>();
    const uint32_t L = static_cast<uint32_t>(static_cast<int64_t>(s));
    // Linear indices, keys and run positions are 32-bit: a larger image is
    // refused before it is copied to the device.
    if (hxGetNumberOfElements(inArgs[0]) > UINT32_MAX) raise<tooManyElements>();
    refuseCountBeyondCapacity(L);

    boost::shared_ptr<const hxGPUArray> image(hxGPUArray::createFromHxArray(inArgs[0]));
    const hxClassID cls = image->getClassID();

    // The cells are held here until the call succeeds; the host provides a
    // second output slot only when two outputs are asked for, so the
    // subscript cell is handed out only then.
    ArrayOwner indexCell(hxCreateCellMatrix(L, 1));
    ArrayOwner subscriptCell(hxCreateCellMatrix(L, 1));

    // Complex labels have no meaning as labels: refused like a foreign class.
    if (!pixo::framework::isNumericImageClass(cls) || image->getComplexity() != hxREAL) raise<invalidType>();

    const std::vector<size_t> dims(image->getDimensions());
    const uint32_t n = static_cast<uint32_t>(image->getNumberOfElements());
    const uint32_t rows = static_cast<uint32_t>(dims[0]);

    // Run starts: one word per label and one for the end of the last run.
    boost::shared_ptr<hxGPUArray> runStarts(hxGPUArray::create({size_t(L) + 1, 1}, hxUINT32_CLASS, hxREAL, true));
    std::vector<uint32_t> starts(size_t(L) + 1, 0);
    boost::shared_ptr<hxGPUArray> keys, indices;

    cudaError_t status = cudaSuccess;
    // An empty image launches nothing: every label gets empty lists.
    if (n != 0) {
        keys.reset(hxGPUArray::create(dims, hxUINT32_CLASS, hxREAL, false));
        indices.reset(hxGPUArray::create(dims, hxUINT32_CLASS, hxREAL, false));
        pixo::framework::dispatchNumericImageClass(cls, [&](auto zero) {
            using T = decltype(zero);
            status = pixo::blobstat::prepareAndSort<T>(image->getData<T>(), keys->getData<uint32_t>(),
                                                       indices->getData<uint32_t>(), n);
        });
        if (status == cudaSuccess)
            status = pixo::blobstat::findRunStarts(runStarts->getData<uint32_t>(), keys->getData<uint32_t>(), n, L);
        if (status == cudaSuccess)
            status = cudaMemcpy(starts.data(), runStarts->getData<uint32_t>(), starts.size() * sizeof(uint32_t),
                                cudaMemcpyDeviceToHost);
    }

    std::vector<double*> table;
    if (status == cudaSuccess) {
        // Run lengths: from each run start to the next one (or to the end of
        // the keys in 1..L), walked backwards.
        std::vector<uint32_t> lengths(L, 0);
        uint64_t next = starts[L] != 0 ? starts[L] : uint64_t(n) + 1;
        for (uint32_t j = L; j-- > 0;) {
            if (j % kLabelsPerInterruptCheck == 0) pixo::framework::raiseIfInterrupted();
            if (starts[j] == 0) continue;
            lengths[j] = uint32_t(next - starts[j]);
            next = starts[j];
        }
        table.assign(3 * size_t(L), nullptr);
        // The lists of all labels in two device allocations (one per output)
        // rather than two per label: with hundreds of thousands of labels the
        // allocations, not the sort, would take most of the time.
        const std::vector<size_t> rowsOf(lengths.begin(), lengths.end());
        const std::vector<void*> lists =
            hxGPUArray::createOutputsInCell(indexCell.get(), rowsOf, 1, hxDOUBLE_CLASS, hxREAL, false);
        const std::vector<void*> subs =
            hxGPUArray::createOutputsInCell(subscriptCell.get(), rowsOf, 2, hxDOUBLE_CLASS, hxREAL, false);
        pixo::framework::raiseIfInterrupted();
        for (uint32_t j = 0; j < L; ++j) {
            if (j % kLabelsPerInterruptCheck == 0) pixo::framework::raiseIfInterrupted();
            if (lengths[j] == 0) continue;
            table[3 * size_t(j)] = static_cast<double*>(lists[j]);
            table[3 * size_t(j) + 1] = static_cast<double*>(subs[j]);
            table[3 * size_t(j) + 2] = static_cast<double*>(subs[j]) + lengths[j];
        }
    }

    if (status == cudaSuccess && n != 0) {
        boost::shared_ptr<hxGPUArray> deviceTable(hxGPUArray::create({L, 3}, hxUINT64_CLASS, hxREAL, false));
        status = cudaMemcpy(deviceTable->getUntypedPointer(), table.data(), table.size() * sizeof(double*),
                            cudaMemcpyHostToDevice);
        if (status == cudaSuccess)
            status = pixo::blobstat::gatherLists(keys->getData<uint32_t>(), indices->getData<uint32_t>(),
                                                 runStarts->getData<uint32_t>(),
                                                 deviceTable->getData<double* const>(), rows, n, L);
    }
    pixo::framework::raiseStatusOrLastError(status);

    outArgs[0] = indexCell.release();
    if (nOut >= 2) outArgs[1] = subscriptCell.release();
    hxGPUWaitIfNeeded();
}
