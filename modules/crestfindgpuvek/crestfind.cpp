// Regional maxima: the plateaus (connected sets of equal pixels) none of whose
// pixels has a higher neighbour.
//
// A pixel with a higher neighbour is no maximum. Two neighbouring pixels that
// both lack a higher neighbour are not higher than each other, so they are
// equal (or one is NaN, which is never higher, never equal and always
// marked): the connected components of the pixels without a higher neighbour
// ("candidates") are parts of plateaus. A component is a whole plateau, and
// so a maximum, unless one of its pixels has an equal neighbour that has a
// higher neighbour (the plateau goes on into that pixel, which is no
// maximum). So the marking is: no higher neighbour, and no such "spoiled"
// pixel in the component. The components are found by union-find over the
// runs of candidates down each column, whatever their shape (long plateaus,
// spirals, mazes): the work is one pass over the pixels and one over the runs.
//
// Per page, three launches:
//  1. strips of whole columns, one block each: for every pixel the test for
//     a higher neighbour and for a spoiled candidate (neighbours outside the
//     image are copies of the edge pixels, which adds no neighbour value the
//     pixel does not have); the candidate runs of each column numbered from
//     the strip's first node, joined with the overlapping runs of the column
//     before within the strip (the root of a set is its smallest node, which
//     keeps every parent below its node), a spoiled run flagging its root.
//     The output holds 0 (higher neighbour), 1 (NaN) or 2 (candidate) after it;
//  2. one block: the runs on both sides of each border between strips
//     joined, the flags carried to the surviving root;
//  3. strips again: each candidate run gets 1 unless its root is flagged.
// Blocks write only their own nodes and columns, and the sets found are those
// of the image whatever the order of the unions, so the marking is exact for
// any number of workers without atomics.
#include "frame/classes.h"
#include "frame/device_buffer.h"
#include "frame/grid.h"
#include "frame/launch.h"
#include "crestfind.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace pixo::crestfind {
namespace {

using pixo::device::Block;
using pixo::framework::StoredElement;

// Pixels per strip of whole columns (at least one column): enough work per
// block to pay for it, and strips enough for the workers on large images.
constexpr uint64_t kStripPixels = 65536;

// Output marks between the launches.
constexpr uint8_t kNotMaximum = 0, kMaximum = 1, kCandidate = 2;
// A candidate with an equal neighbour that has a higher neighbour (launch 1 only).
constexpr uint8_t kSpoiled = 3;

// One candidate run of a column: rows [first, last], its node.
template <class Node> struct Run {
    uint64_t first, last;
    Node node;
};

// Where a page's strips are and what scratch each has.
struct Strips {
    uint64_t M, N, width, count;  // rows, columns, columns per strip, strips
    uint64_t runsPerColumn;       // at most (M + 1) / 2 candidate runs in a column
    uint64_t nodesPerStrip() const { return width * runsPerColumn; }
    uint64_t firstColumn(uint64_t s) const { return s * width; }
    uint64_t endColumn(uint64_t s) const { return std::min(N, (s + 1) * width); }
};

// Bytes a strip works on in launch 1: the higher-neighbour tests of four
// columns, the marks of three with a zero byte above and below each, a column
// of zeros (the marks beyond the image's edge columns) and the settled marks.
inline uint64_t stripColumnBytes(uint64_t M) { return 4 * M + 4 * (M + 2) + M; }

// The scratch of a page: a parent and a flag per node; per strip the node of
// the first run of its last column, the end of its nodes, its columns of bytes
// and two run lists.
template <class Node> struct Scratch {
    Node* parent;
    uint8_t* flag;
    Node* lastColumnNode;
    Node* nodeEnd;
    uint8_t* columns;     // per strip: stripColumnBytes(M)
    Run<Node>* runs;      // per strip: 2 * runsPerColumn
};

template <class V> inline bool isNaN(V v) {
    if constexpr (std::is_floating_point_v<V>) return v != v;
    else return false;
}

// Whether pixel r of column C (columns L and R beside it, u and d the rows
// above and below, clamped to the image) has a higher neighbour. Written
// without branches so that the loop over a column's inner rows vectorises.
template <int Conn, class V>
inline uint8_t higherAt(const V* L, const V* C, const V* R, uint64_t u, uint64_t r, uint64_t d) {
    const V v = C[r];
    bool h = (C[u] > v) | (C[d] > v) | (L[r] > v) | (R[r] > v);
    if constexpr (Conn == 1) h |= (L[u] > v) | (L[d] > v) | (R[u] > v) | (R[d] > v);
    return uint8_t(h);
}

template <int Conn, class V> void higherColumn(const V* L, const V* C, const V* R, uint8_t* h, uint64_t M) {
    if (M == 1) {
        h[0] = higherAt<Conn>(L, C, R, 0, 0, 0);
        return;
    }
    h[0] = higherAt<Conn>(L, C, R, 0, 0, 1);
    for (uint64_t r = 1; r + 1 < M; ++r) h[r] = higherAt<Conn>(L, C, R, r - 1, r, r + 1);
    h[M - 1] = higherAt<Conn>(L, C, R, M - 2, M - 1, M - 1);
}

// The mark of pixel r of column C: kNotMaximum, kMaximum (NaN), kSpoiled or
// kCandidate; hL, hC, hR the higher-neighbour bytes of the three columns.
template <int Conn, class V>
inline uint8_t markAt(const V* L, const V* C, const V* R, const uint8_t* hL, const uint8_t* hC, const uint8_t* hR,
                      uint64_t u, uint64_t r, uint64_t d) {
    const V v = C[r];
    bool s = ((C[u] == v) & (hC[u] != 0)) | ((C[d] == v) & (hC[d] != 0)) | ((L[r] == v) & (hL[r] != 0)) |
             ((R[r] == v) & (hR[r] != 0));
    if constexpr (Conn == 1)
        s |= ((L[u] == v) & (hL[u] != 0)) | ((L[d] == v) & (hL[d] != 0)) | ((R[u] == v) & (hR[u] != 0)) |
             ((R[d] == v) & (hR[d] != 0));
    const uint8_t candidate = isNaN(v) ? kMaximum : (s ? kSpoiled : kCandidate);
    return hC[r] != 0 ? kNotMaximum : candidate;
}

template <int Conn, class V>
void markColumn(const V* L, const V* C, const V* R, const uint8_t* hL, const uint8_t* hC, const uint8_t* hR,
                uint8_t* marks, uint64_t M) {
    if (M == 1) {
        marks[0] = markAt<Conn>(L, C, R, hL, hC, hR, 0, 0, 0);
        return;
    }
    marks[0] = markAt<Conn>(L, C, R, hL, hC, hR, 0, 0, 1);
    for (uint64_t r = 1; r + 1 < M; ++r) marks[r] = markAt<Conn>(L, C, R, hL, hC, hR, r - 1, r, r + 1);
    marks[M - 1] = markAt<Conn>(L, C, R, hL, hC, hR, M - 2, M - 1, M - 1);
}

// Calls f(first, last) for every run of bytes of `marks` (M of them) with
// bit 1 set (kCandidate, kSpoiled), eight bytes at a time where none is.
template <class F> inline void forCandidateRuns(const uint8_t* marks, uint64_t M, F&& f) {
    constexpr uint64_t kBit = 0x0202020202020202ull;
    uint64_t r = 0;
    while (r < M) {
        if (r + 8 <= M) {
            uint64_t word;
            std::memcpy(&word, marks + r, 8);
            if ((word & kBit) == 0) {
                r += 8;
                continue;
            }
        }
        if ((marks[r] & 2u) == 0) {
            ++r;
            continue;
        }
        const uint64_t first = r;
        while (r < M && (marks[r] & 2u) != 0) ++r;
        f(first, r - 1);
    }
}

// The root of `x`, halving the path on the way (the caller owns every node on it).
template <class Node> inline Node findHalving(Node* parent, Node x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Joins the sets of a and b: the larger root goes under the smaller one and
// hands it its flag.
template <class Node> inline void unite(Node* parent, uint8_t* flag, Node a, Node b) {
    a = findHalving(parent, a);
    b = findHalving(parent, b);
    if (a == b) return;
    if (a < b) std::swap(a, b);
    parent[a] = b;
    flag[b] |= flag[a];
}

// Joins every run of `cur` with the runs of `prev` (the column before) that
// touch it: rows overlapping, or one row apart with 8-connectivity.
template <int Conn, class Node>
inline void joinColumns(const Run<Node>* prev, uint64_t nPrev, const Run<Node>* cur, uint64_t nCur, Node* parent,
                        uint8_t* flag) {
    uint64_t j = 0;
    for (uint64_t k = 0; k < nCur; ++k) {
        const uint64_t lo = cur[k].first > uint64_t(Conn) ? cur[k].first - uint64_t(Conn) : 0;
        const uint64_t hi = cur[k].last + uint64_t(Conn);
        while (j < nPrev && prev[j].last < lo) ++j;
        for (uint64_t i = j; i < nPrev && prev[i].first <= hi; ++i) unite(parent, flag, cur[k].node, prev[i].node);
    }
}

// The final marks of column C (marks of columns L, C, R from markColumn, each
// with a zero byte above and below; a column beyond the image all zeros): a
// candidate none of whose neighbours in the image is one is a plateau of its
// own, marked now (0 when spoiled, else 1); the others stay kCandidate or
// kSpoiled for the runs.
template <int Conn>
void settleColumn(const uint8_t* L, const uint8_t* C, const uint8_t* R, uint8_t* settled, uint64_t M) {
    for (uint64_t r = 0; r < M; ++r) {
        const uint64_t i = r + 1;
        uint8_t joined = C[i - 1] | C[i + 1] | L[i] | R[i];
        if constexpr (Conn == 1) joined |= L[i - 1] | L[i + 1] | R[i - 1] | R[i + 1];
        const uint8_t m = C[i];
        const uint8_t alone = m == kSpoiled ? kNotMaximum : kMaximum;
        settled[r] = (m & 2u) == 0 || (joined & 2u) != 0 ? m : alone;
    }
}

// Launch 1: marks and runs of strip blockIdx.x, joined within the strip.
template <class V, int Conn, class Node>
__global__ void stripRunsKernel(const Block& blk, const V* image, uint8_t* B, Strips st, Scratch<Node> sc) {
    const uint64_t s = blk.blockIdx.x, M = st.M;
    const int64_t N = int64_t(st.N);
    const int64_t c0 = int64_t(st.firstColumn(s)), c1 = int64_t(st.endColumn(s));
    // Columns of bytes: higher-neighbour tests of columns c-1 .. c+2, marks of
    // c-1 .. c+1, the settled marks of c. The tests take positions outside the
    // image as copies of the edge (columns clamped); the settling looks at
    // neighbours in the image only (zeros beyond it).
    uint8_t* bytes = sc.columns + s * stripColumnBytes(M);
    uint8_t* h[4] = {bytes, bytes + M, bytes + 2 * M, bytes + 3 * M};
    uint8_t* m[3] = {bytes + 4 * M, bytes + 5 * M + 2, bytes + 6 * M + 4};
    uint8_t* zeros = bytes + 7 * M + 6;
    uint8_t* settled = bytes + 8 * M + 8;
    for (uint8_t* column : {m[0], m[1], m[2]}) column[0] = column[M + 1] = 0;
    std::memset(zeros, 0, M + 2);
    Run<Node>* prev = sc.runs + s * 2 * st.runsPerColumn;
    Run<Node>* cur = prev + st.runsPerColumn;
    uint64_t nPrev = 0;
    const Node base = Node(s * st.nodesPerStrip());
    Node next = base;

    auto column = [&](int64_t c) { return image + uint64_t(std::clamp<int64_t>(c, 0, N - 1)) * M; };
    auto higher = [&](int64_t c, uint8_t* out) { higherColumn<Conn>(column(c - 1), column(c), column(c + 1), out, M); };
    auto mark = [&](int64_t c, const uint8_t* hL, const uint8_t* hC, const uint8_t* hR, uint8_t* out) {
        markColumn<Conn>(column(c - 1), column(c), column(c + 1), hL, hC, hR, out, M);
    };
    higher(c0 - 2, h[0]);
    higher(c0 - 1, h[1]);
    higher(c0, h[2]);
    higher(c0 + 1, h[3]);
    mark(c0 - 1, h[0], h[1], h[2], m[0] + 1);
    mark(c0, h[1], h[2], h[3], m[1] + 1);
    for (int64_t c = c0; c < c1; ++c) {
        if (pixo::device::interruptPending()) return;
        // Slide: h holds c-1 .. c+2 and m holds c-1 .. c+1 after these two.
        {
            uint8_t* t = h[0];
            h[0] = h[1];
            h[1] = h[2];
            h[2] = h[3];
            h[3] = t;
        }
        higher(c + 2, h[3]);
        mark(c + 1, h[1], h[2], h[3], m[2] + 1);
        settleColumn<Conn>(c == 0 ? zeros : m[0], m[1], c + 1 == N ? zeros : m[2], settled, M);
        uint8_t* out = B + uint64_t(c) * M;
        for (uint64_t r = 0; r < M; ++r) out[r] = settled[r] == kSpoiled ? kCandidate : settled[r];

        if (c + 1 == c1) sc.lastColumnNode[s] = next;
        uint64_t nCur = 0;
        forCandidateRuns(settled, M, [&](uint64_t first, uint64_t last) {
            const Node node = next++;
            sc.parent[node] = node;
            uint8_t spoiled = 0;
            for (uint64_t r = first; r <= last; ++r) spoiled |= uint8_t(settled[r] == kSpoiled);
            sc.flag[node] = spoiled;
            cur[nCur++] = {first, last, node};
        });
        joinColumns<Conn>(prev, nPrev, cur, nCur, sc.parent, sc.flag);
        std::swap(prev, cur);
        nPrev = nCur;
        uint8_t* t = m[0];
        m[0] = m[1];
        m[1] = m[2];
        m[2] = t;
    }
    // Every node straight to its root: parents lie below their nodes, so in
    // increasing order each parent already points at its root.
    for (Node x = base; x < next; ++x) sc.parent[x] = sc.parent[sc.parent[x]];
    sc.nodeEnd[s] = next;
}

// The candidate runs of column `marks` (M bytes of the output after launch
// 1), numbered from `node`, into `runs`; returns their count.
template <class Node> inline uint64_t runsOf(const uint8_t* marks, uint64_t M, Node node, Run<Node>* runs) {
    uint64_t n = 0;
    forCandidateRuns(marks, M, [&](uint64_t first, uint64_t last) { runs[n++] = {first, last, node++}; });
    return n;
}

// Launch 2 (one block): the runs on both sides of every border between strips
// joined; then every node pointed straight at its root (in increasing order,
// as at the end of launch 1), so that launch 3 finds each root in one step
// however the strips' sets were chained (a spiral's pieces in every strip).
template <int Conn, class Node> __global__ void stripBordersKernel(const Block&, const uint8_t* B, Strips st,
                                                                   Scratch<Node> sc) {
    Run<Node>* left = sc.runs;
    Run<Node>* right = sc.runs + st.runsPerColumn;
    for (uint64_t s = 0; s + 1 < st.count; ++s) {
        if (pixo::device::interruptPending()) return;
        const uint64_t c = st.endColumn(s);
        const uint64_t nLeft = runsOf(B + (c - 1) * st.M, st.M, sc.lastColumnNode[s], left);
        const uint64_t nRight = runsOf(B + c * st.M, st.M, Node((s + 1) * st.nodesPerStrip()), right);
        joinColumns<Conn>(left, nLeft, right, nRight, sc.parent, sc.flag);
    }
    for (uint64_t s = 0; s < st.count; ++s) {
        if (pixo::device::interruptPending()) return;
        for (Node x = Node(s * st.nodesPerStrip()); x < sc.nodeEnd[s]; ++x) sc.parent[x] = sc.parent[sc.parent[x]];
    }
}

// Launch 3: every candidate run of strip blockIdx.x marked 1 unless its set
// is flagged. Nothing is written but the strip's columns (every node's parent
// is its root by now).
template <class Node> __global__ void stripMarksKernel(const Block& blk, uint8_t* B, Strips st, Scratch<Node> sc) {
    const uint64_t s = blk.blockIdx.x, M = st.M;
    Node node = Node(s * st.nodesPerStrip());
    for (uint64_t c = st.firstColumn(s); c < st.endColumn(s); ++c) {
        if (pixo::device::interruptPending()) return;
        uint8_t* out = B + c * M;
        forCandidateRuns(out, M, [&](uint64_t first, uint64_t last) {
            const Node root = sc.parent[node++];
            std::memset(out + first, sc.flag[root] ? kNotMaximum : kMaximum, last - first + 1);
        });
    }
}

// The strips of an M-by-N page.
Strips stripsOf(uint64_t M, uint64_t N) {
    Strips st;
    st.M = M;
    st.N = N;
    st.width = std::max<uint64_t>(1, kStripPixels / M);
    st.count = (N + st.width - 1) / st.width;
    st.runsPerColumn = (M + 1) / 2;
    return st;
}

// Every page of the image, with node numbers of type Node.
template <class V, int Conn, class Node>
cudaError_t runPages(const V* image, bool* out, uint64_t M, uint64_t N, uint64_t pages) {
    const Strips st = stripsOf(M, N);
    const uint64_t nodes = st.count * st.nodesPerStrip();
    // Parents, two words per strip, flags, the strips' columns, then their runs (aligned for their type).
    const uint64_t parentBytes = nodes * sizeof(Node);
    const uint64_t wordsAndColumns = st.count * (2 * sizeof(Node) + stripColumnBytes(M));
    const uint64_t runsOffset = (parentBytes + nodes + wordsAndColumns + 15) & ~uint64_t(15);
    const uint64_t bytes = runsOffset + st.count * 2 * st.runsPerColumn * sizeof(Run<Node>);
    pixo::framework::DeviceBuffer buffer;
    if (const cudaError_t status = buffer.allocate(bytes)) return status;
    char* p = buffer.get<char>();
    Scratch<Node> sc;
    sc.parent = reinterpret_cast<Node*>(p);
    sc.lastColumnNode = reinterpret_cast<Node*>(p + parentBytes);
    sc.nodeEnd = sc.lastColumnNode + st.count;
    sc.flag = reinterpret_cast<uint8_t*>(p + parentBytes + 2 * st.count * sizeof(Node));
    sc.columns = sc.flag + nodes;
    sc.runs = reinterpret_cast<Run<Node>*>(p + runsOffset);

    using pixo::framework::launchKernel;
    const dim3 strips = pixo::framework::linearGrid(st.count);
    for (uint64_t q = 0; q < pages; ++q) {
        const V* I = image + q * M * N;
        uint8_t* B = reinterpret_cast<uint8_t*>(out + q * M * N);
        cudaError_t status = launchKernel(strips, dim3(32), 0, stripRunsKernel<V, Conn, Node>, I, B, st, sc);
        if (status == cudaSuccess && st.count > 1)
            status = launchKernel(dim3(1), dim3(32), 0, stripBordersKernel<Conn, Node>, B, st, sc);
        if (status == cudaSuccess) status = launchKernel(strips, dim3(32), 0, stripMarksKernel<Node>, B, st, sc);
        if (status != cudaSuccess) return status;
    }
    return cudaSuccess;
}

}  // namespace

// Every page is marked on its own. A single column is the same image as a
// single row (the same pixels in the same order, each with the same
// neighbours under either connectivity), so it is run as a row, in strips.
template <class T> cudaError_t crestfind(const T* image, const std::vector<size_t>& dims, bool* out, double conn) {
    using V = StoredElement<T>;
    uint64_t M = dims[0], N = dims[1];
    const uint64_t pages = pixo::framework::pagesOf(dims);
    if (M == 0 || N == 0 || pages == 0) return cudaSuccess;
    // A connectivity other than 4 or 8 marks every pixel.
    if (conn != 8.0 && conn != 4.0) return cudaMemset(out, 1, M * N * pages);
    if (N == 1) std::swap(M, N);
    const V* I = reinterpret_cast<const V*>(image);
    // Node numbers of 32 bits unless a page could have more runs.
    const Strips st = stripsOf(M, N);
    const bool wide = st.count * st.nodesPerStrip() > uint64_t(std::numeric_limits<uint32_t>::max());
    if (conn == 8.0)
        return wide ? runPages<V, 1, uint64_t>(I, out, M, N, pages) : runPages<V, 1, uint32_t>(I, out, M, N, pages);
    return wide ? runPages<V, 0, uint64_t>(I, out, M, N, pages) : runPages<V, 0, uint32_t>(I, out, M, N, pages);
}

#define PIXO_CRESTFIND_INSTANCE(T, ...) \
    template cudaError_t crestfind<T>(const T*, const std::vector<size_t>&, bool*, double);
PIXO_IMAGE_CLASSES(PIXO_CRESTFIND_INSTANCE)
#undef PIXO_CRESTFIND_INSTANCE

}  // namespace pixo::crestfind
