// The padded copy as one launch: each block fills a band of whole columns
// (the image's part of each copied, the rest set to the identity), so that
// the copy of a large image runs on all of the device's workers.
#include "pad_copy.h"

#include <algorithm>
#include <cstring>

#include "frame/launch.h"

namespace pixo::shapeop {

namespace {

struct Geometry {
    long long Pm, Pn, Mp, Np, firstRow, firstCol;
    long long columnsPerBlock;
};

__global__ void padColumns(const pixo::device::Block& blk, unsigned char* copy, const unsigned char* page,
                           Geometry g, unsigned char identity) {
    const long long j0 = (long long)blk.blockIdx.x * g.columnsPerBlock;
    const long long j1 = std::min(g.Pn, j0 + g.columnsPerBlock);
    // Rows [before, before + inside) of every column come from the image.
    const long long before = std::clamp(-g.firstRow, 0LL, g.Pm);
    const long long inside = std::clamp(g.Mp - g.firstRow, before, g.Pm) - before;
    for (long long j = j0; j < j1; ++j) {
        unsigned char* column = copy + size_t(j) * size_t(g.Pm);
        const long long c = g.firstCol + j;
        if (c < 0 || c >= g.Np || inside == 0) {
            std::memset(column, identity, size_t(g.Pm));
            continue;
        }
        std::memset(column, identity, size_t(before));
        std::memcpy(column + before, page + size_t(c) * size_t(g.Mp) + size_t(g.firstRow + before), size_t(inside));
        std::memset(column + before + inside, identity, size_t(g.Pm - before - inside));
    }
}

}  // namespace

cudaError_t padCopy(unsigned char* copy, long long Pm, long long Pn, const unsigned char* page, long long Mp,
                    long long Np, long long firstRow, long long firstCol, unsigned char identity) {
    // Bands of about 64 KiB, in at most 65535 blocks.
    long long perBlock = std::max(1LL, (64LL << 10) / std::max(1LL, Pm));
    perBlock = std::max(perBlock, (Pn + 65534) / 65535);
    const Geometry g{Pm, Pn, Mp, Np, firstRow, firstCol, perBlock};
    const unsigned grid = unsigned((Pn + perBlock - 1) / perBlock);
    return pixo::framework::launchKernel(dim3(grid), dim3(1), 0, padColumns, copy, page, g, identity);
}

}  // namespace pixo::shapeop
