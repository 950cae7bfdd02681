// The typed labelling routine: the launches of the strip kernels.
//
// Labels in two passes over the image's pixels and a few over run numbers
// only, after the block-based union-find of GPU labelling (Allegretti et al.,
// 2019) with runs as the units (the run-based scan of He et al.):
//   scanStrips          each strip labelled on its own (runs, local union-find)
//   mergeBorders        the strips' components joined across their borders
//   resolveStripRoots   strip roots pointed at their component's root, counted
//   countStripRoots     the components before each strip (one block)
//   numberStripRoots    components numbered in column-major order of their first pixels
//   writeStripLabels    the double labels
// Numbered in row-major order instead, the strips' scans also find each
// strip root's first pixel in that order, and orderGroupKeys,
// sumGroupRowTallies and numberGroupKeys (row_major_numbering.h) count and
// number the components in place of countStripRoots and numberStripRoots.
// An image of one strip takes one launch (labelOneStrip), run on the calling
// thread. No result depends on the schedule: the only data blocks share are
// the union-find across strips, whose sets and smallest members are the same
// whichever order its links are made in.
#include "ccmark.h"

#include "border_merge.h"
#include "frame/classes.h"
#include "frame/grid.h"
#include "frame/launch.h"
#include "numbering.h"
#include "strip_layout.h"
#include "strip_scan.h"

namespace pixo::ccmark {
namespace {

// One-thread blocks in a row: each block walks its strip (or border) alone.
template <class... P, class... A>
cudaError_t launch(uint64_t blocks, void (*kernel)(const pixo::device::Block&, P...), A... args) {
    return pixo::framework::launchKernel(pixo::framework::linearGrid(blocks), dim3(1, 1, 1), 0, kernel, args...);
}

template <class T, bool Eight>
cudaError_t label(double* labels, double* count, const Scratch& w, const T* image, const StripLayout& L) {
    if (L.S == 1) return launch(1, labelOneStrip<T, Eight>, image, L, w, labels, count);
    cudaError_t s;
    if ((s = launch(L.S, scanStrips<T, Eight>, image, L, w)) != cudaSuccess) return s;
    if ((s = launch(L.S - 1, mergeBorders<Eight>, L, w)) != cudaSuccess) return s;
    if ((s = launch(L.S, resolveStripRoots, L, w)) != cudaSuccess) return s;
    if (w.key != nullptr) {
        if ((s = launch(L.Q, orderGroupKeys, L, w)) != cudaSuccess) return s;
        if ((s = launch(1, sumGroupRowTallies, L, w, count)) != cudaSuccess) return s;
        if ((s = launch(L.Q, numberGroupKeys, L, w)) != cudaSuccess) return s;
        return launch(L.S, writeStripLabels, L, w, labels);
    }
    if ((s = launch(1, countStripRoots, L, w, count)) != cudaSuccess) return s;
    if ((s = launch(L.S, numberStripRoots, L, w)) != cudaSuccess) return s;
    return launch(L.S, writeStripLabels, L, w, labels);
}

}  // namespace

uint64_t scratchWords(uint32_t R, uint32_t C, Numbering numbering) {
    return scratchWordsOf(stripLayout(R, C), numbering == Numbering::rowMajor);
}

template <class T>
cudaError_t labelComponents(double* labels, double* count, uint32_t* scratch, const T* image, int connectivity,
                            Numbering numbering, uint32_t R, uint32_t C) {
    const StripLayout L = stripLayout(R, C);
    const Scratch w = carve(scratch, L, numbering == Numbering::rowMajor, labels);
    return connectivity == 8 ? label<T, true>(labels, count, w, image, L) : label<T, false>(labels, count, w, image, L);
}

#define PIXO_CCMARK_INSTANCE(T, ...) \
    template cudaError_t labelComponents<T>(double*, double*, uint32_t*, const T*, int, Numbering, uint32_t, uint32_t);
PIXO_IMAGE_CLASSES(PIXO_CCMARK_INSTANCE)
#undef PIXO_CCMARK_INSTANCE

}  // namespace pixo::ccmark
