// Per-label pixel lists: the device steps (key preparation and sort, run
// marking, gathering into the lists) called by the entry.
#pragma once

#include <cstdint>

#include <cuda_runtime.h>

namespace pixo::blobstat {

// keys[i] = the key of labels[i] (labels converted to 32-bit keys: floating
// labels truncated toward zero, negative ones, NaN and those of signed classes
// 0, i.e. background; at or above 2^32: 2^32 - 1), indices[i] = i; then the n
// pairs sorted by key, stably. Returns cudaSuccess or the first failing status.
template <class T> cudaError_t prepareAndSort(const T* labels, uint32_t* keys, uint32_t* indices, uint32_t n);

// Marks in runStarts (L + 1 words, zero on entry) 1 + the sorted position of
// the first key k for every k in 1..L present, and in runStarts[L] 1 + the
// position of the first key above L (0 when there is none). Returns
// cudaGetLastError().
cudaError_t findRunStarts(uint32_t* runStarts, const uint32_t* sortedKeys, uint32_t n, uint32_t numLabels);

// Scatters every sorted pair with a key in 1..L into its label's lists:
// listTable[3(k-1)] the 1-based linear indices, [3(k-1)+1] the 1-based columns
// (the linear index over `rows`, counting across trailing dimensions),
// [3(k-1)+2] the 1-based rows. Returns cudaGetLastError().
cudaError_t gatherLists(const uint32_t* sortedKeys, const uint32_t* sortedIndices, const uint32_t* runStarts,
                        double* const* listTable, uint32_t rows, uint32_t n, uint32_t numLabels);

}  // namespace pixo::blobstat
