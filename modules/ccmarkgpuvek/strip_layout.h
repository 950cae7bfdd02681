// How the labelling splits an image and its working memory.
//
// The image is cut into strips of W whole columns. Every strip is labelled by
// one block on its own (its foreground runs down each column, joined by a
// union-find over run numbers), so that a strip's working data stay in the
// block's cache. Runs are numbered in column-major order of their first
// pixel: strip s owns the run numbers [s * cap, s * cap + cap), cap being the
// most runs its columns can hold. So the smallest run number of a component is
// the run of its first pixel, and the strips are in the order of the
// column-major numbering: a strip's components are numbered after those of the
// strips to its left (the row-major numbering: row_major_numbering.h).
#pragma once

#include <algorithm>
#include <cstdint>

namespace pixo::ccmark {

// Pixels of a strip: its image columns and runs (12 bytes each, at most one
// per two pixels) stay in a core's cache.
inline constexpr uint64_t kStripPixels = 65536;
// Images up to this many pixels are one strip, labelled by one block: cheaper
// than waking the workers for several launches. Images of up to four strips
// are cut into four, so that the launches have blocks for two workers and more
// (the device runs grids of two blocks on the calling thread).
inline constexpr uint64_t kOneStripPixels = 32768;

// One run of foreground down a column: rows [first, end).
struct Run {
    uint32_t first, end;
};

struct StripLayout {
    uint32_t R = 0, C = 0;
    uint32_t W = 0;         // columns per strip (the last may have fewer)
    uint32_t S = 0;         // strips
    uint32_t cap = 0;       // run numbers per strip: W columns of at most ceil(R / 2) runs
    uint64_t runIds = 0;    // run numbers in all: the last strip holds only its own columns' runs
    // The row-major numbering tallies rows per group of G strips (Q groups):
    // about 4 + 4C/R groups, so that their R counters each come to a few
    // times R + C in all however thin the strips are.
    uint32_t G = 0, Q = 0;

    uint32_t firstColumn(uint32_t s) const { return uint32_t(uint64_t(s) * W); }
    uint32_t endColumn(uint32_t s) const { return uint32_t(std::min<uint64_t>(C, (uint64_t(s) + 1) * W)); }
    uint32_t firstRun(uint32_t s) const { return uint32_t(uint64_t(s) * cap); }
    uint32_t firstStripOfGroup(uint32_t q) const { return q * G; }
    uint32_t endStripOfGroup(uint32_t q) const { return uint32_t(std::min<uint64_t>(S, (uint64_t(q) + 1) * G)); }
};

inline StripLayout stripLayout(uint32_t R, uint32_t C) {
    StripLayout L;
    L.R = R;
    L.C = C;
    const uint64_t n = uint64_t(R) * C;
    const uint64_t w = n <= kOneStripPixels       ? C
                       : n < 4 * kStripPixels ? (uint64_t(C) + 3) / 4
                                              : (kStripPixels + R - 1) / R;
    L.W = uint32_t(std::clamp<uint64_t>(w, 1, C));
    L.S = uint32_t((uint64_t(C) + L.W - 1) / L.W);
    const uint64_t runsPerColumn = (uint64_t(R) + 1) / 2;
    L.cap = uint32_t(uint64_t(L.W) * runsPerColumn);  // below 2^32: see runIds
    // At most C * ceil(R / 2) <= 3n / 4 (R >= 2) or C = n (R = 1): below 2^32.
    L.runIds = uint64_t(L.S - 1) * L.cap + uint64_t(C - L.firstColumn(L.S - 1)) * runsPerColumn;
    const uint64_t groups = std::clamp<uint64_t>(4 + 4 * (uint64_t(C) / R), 1, L.S);
    L.G = uint32_t((uint64_t(L.S) + groups - 1) / groups);
    L.Q = (L.S + L.G - 1) / L.G;
    return L;
}

// The working arrays, carved from one allocation of 32-bit words.
struct Scratch {
    Run* runs;             // per run number: its rows
    uint32_t* local;       // per run number: within its strip, the smallest run number of its component
    uint32_t* parent;      // per run number of a strip's root: the union-find across strips
    uint32_t* number;      // per run number of a component's root: the component's number; before
                           // numbering, from each strip's first run on: the strip's roots, in order
    uint32_t* columnBegin; // per column: its first run number
    uint32_t* columnEnd;   // per column: one past its last run number
    uint32_t* stripLocalRoots;  // per strip: the roots of its own union-find
    uint32_t* stripRoots;  // per strip: the components whose first pixel it holds
    uint32_t* stripBase;   // per strip: the components numbered before it
    // Numbering in row-major order only (null otherwise; row_major_numbering.h):
    uint32_t* key;          // per run number of a strip root: row * C + column of the strip's first
                            // pixel of its set in row-major order
    uint32_t* firstKey;     // per run number of a component's root: the smallest key of the component
    uint32_t* order;        // from each group's first run on: the components whose first pixel it
                            // holds, by column
    uint32_t* rowTally;     // per group, R counters: its components' first pixels per row
    uint32_t* rowBase;      // per row: the components whose first pixel lies above it
    uint32_t* columnTally;  // per group, one more counter than it has columns
    // stripRoots then holds per group its components; stripBase per strip
    // those whose first pixel it holds.
};

// The row-major numbering's three arrays per run number (key, firstKey,
// order) are dead once the components are numbered, before any label is
// written: they live in the labels' own storage (two words per pixel), which
// holds them unless the image is a single row (a run per pixel).
inline bool keysInLabels(const StripLayout& L) { return 3 * L.runIds <= 2 * uint64_t(L.R) * L.C; }

inline uint64_t scratchWordsOf(const StripLayout& L, bool rowMajor) {
    const uint64_t words = L.runIds * 5 + uint64_t(L.C) * 2 + uint64_t(L.S) * 3;
    if (!rowMajor) return words;
    const uint64_t keys = keysInLabels(L) ? 0 : L.runIds * 3;
    return words + keys + uint64_t(L.Q) * L.R + L.R + uint64_t(L.C) + L.Q;
}

// The working arrays in `words` (scratchWordsOf(L, rowMajor) of them) and,
// numbered in row-major order, in the storage of the labels.
inline Scratch carve(uint32_t* words, const StripLayout& L, bool rowMajor, double* labels) {
    auto take = [&words](uint64_t count) {
        uint32_t* p = words;
        words += count;
        return p;
    };
    Scratch s;
    s.runs = reinterpret_cast<Run*>(take(2 * L.runIds));
    s.local = take(L.runIds);
    s.parent = take(L.runIds);
    s.number = take(L.runIds);
    s.columnBegin = take(L.C);
    s.columnEnd = take(L.C);
    s.stripLocalRoots = take(L.S);
    s.stripRoots = take(L.S);
    s.stripBase = take(L.S);
    s.key = s.firstKey = s.order = s.rowTally = s.rowBase = s.columnTally = nullptr;
    if (!rowMajor) return s;
    s.rowTally = take(uint64_t(L.Q) * L.R);
    s.rowBase = take(L.R);
    s.columnTally = take(uint64_t(L.C) + L.Q);
    uint32_t* keys = keysInLabels(L) ? reinterpret_cast<uint32_t*>(labels) : take(3 * L.runIds);
    s.key = keys;
    s.firstKey = keys + L.runIds;
    s.order = keys + 2 * L.runIds;
    return s;
}

}  // namespace pixo::ccmark
