#include "padding.h"

#include <algorithm>
#include <cstring>

#include "frame/launch.h"

namespace pixo::bytefill {

namespace {

// Output bytes of one block: large enough that a block's sets and copies
// outweigh handing it to a worker, so a small image (up to two blocks) runs
// on the calling thread and wakes no worker, and a large one is spread over
// all of them.
constexpr size_t kBlockBytes = size_t(256) << 10;
constexpr size_t kMaxBlocks = 65535;

// A block walks its output columns in memory order: the fill between two
// input columns (the rows after one and before the next, or whole columns
// and pages of fill) is one memory set, each input column one copy.
__global__ void padKernel(const pixo::device::Block& blk, unsigned char* out, const unsigned char* in,
                          const Placement* where, size_t columnsPerBlock, unsigned char fill) {
    const Placement& w = *where;
    const size_t columns = w.outN * w.pages;
    const size_t first = size_t(blk.blockIdx.x) * columnsPerBlock;
    const size_t last = std::min(columns, first + columnsPerBlock);
    unsigned char* filledTo = out + first * w.outM;  // everything before is written
    for (size_t q = first; q < last; ++q) {
        const size_t page = q / w.outN, c = q - page * w.outN;
        const int64_t inPage = w.inputPageOf[page];
        if (inPage < 0 || c < w.colsBefore || c - w.colsBefore >= w.N) continue;
        unsigned char* dst = out + q * w.outM + w.rowsBefore;
        std::memset(filledTo, fill, size_t(dst - filledTo));
        std::memcpy(dst, in + (size_t(inPage) * w.N + (c - w.colsBefore)) * w.M, w.M);
        filledTo = dst + w.M;
    }
    std::memset(filledTo, fill, size_t(out + last * w.outM - filledTo));
}

}  // namespace

cudaError_t padBytes(unsigned char* out, const unsigned char* in, const Placement& where, unsigned char fill) {
    const size_t columns = where.outN * where.pages;
    if (columns == 0 || where.outM == 0) return cudaSuccess;
    // At most 65535 blocks: a grid extent the runtime always takes.
    const size_t columnsPerBlock =
        std::max({size_t(1), kBlockBytes / where.outM, (columns + kMaxBlocks - 1) / kMaxBlocks});
    const size_t blocks = (columns + columnsPerBlock - 1) / columnsPerBlock;
    // The placement is read by the blocks in place: the CPU device shares the
    // host's address space (the module has no other device backend).
    return pixo::framework::launchKernel(dim3(unsigned(blocks)), dim3(1), 0, padKernel, out, in, &where,
                                         columnsPerBlock, fill);
}

}  // namespace pixo::bytefill
