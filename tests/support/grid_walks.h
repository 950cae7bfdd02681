// Plain walks over a column-major M-by-N grid, shared by the tests'
// references and the benchmarks' sequential baselines (no test framework
// here, so both can include it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace pixo::test {

// Calls f(q) for each 4- or 8-connected neighbour q of pixel p inside the
// grid (column-major indices), columns outer and rows inner.
template <class F> void forEachNeighbour(size_t p, size_t M, size_t N, int conn, F&& f) {
    const long r = long(p % M), c = long(p / M);
    for (int dc = -1; dc <= 1; ++dc)
        for (int dr = -1; dr <= 1; ++dr) {
            if ((dr == 0 && dc == 0) || (conn == 4 && dr != 0 && dc != 0)) continue;
            const long rr = r + dr, cc = c + dc;
            if (rr < 0 || cc < 0 || rr >= long(M) || cc >= long(N)) continue;
            f(size_t(cc) * M + size_t(rr));
        }
}

// A random maze (depth-first, seeded) of cellsR by cellsC cells: corridors
// of one pixel (1) between walls (0), on an M = 2 cellsR + 1 by
// N = 2 cellsC + 1 grid; every corridor pixel reaches pixel (1, 1).
inline std::vector<uint8_t> mazeCorridors(size_t cellsR, size_t cellsC, unsigned seed, size_t& M, size_t& N) {
    M = 2 * cellsR + 1;
    N = 2 * cellsC + 1;
    std::vector<uint8_t> maze(M * N, 0);
    std::vector<bool> seen(cellsR * cellsC, false);
    std::mt19937 gen(seed);
    std::vector<size_t> stack{0};
    seen[0] = true;
    maze[1 * M + 1] = 1;
    while (!stack.empty()) {
        const size_t cell = stack.back();
        const long cr = long(cell % cellsR), cc = long(cell / cellsR);
        std::vector<std::pair<long, long>> next;
        for (auto [dr, dc] : {std::pair{1L, 0L}, {-1L, 0L}, {0L, 1L}, {0L, -1L}}) {
            const long nr = cr + dr, nc = cc + dc;
            if (nr >= 0 && nc >= 0 && nr < long(cellsR) && nc < long(cellsC) && !seen[size_t(nc) * cellsR + size_t(nr)])
                next.push_back({nr, nc});
        }
        if (next.empty()) {
            stack.pop_back();
            continue;
        }
        const auto [nr, nc] = next[std::uniform_int_distribution<size_t>(0, next.size() - 1)(gen)];
        seen[size_t(nc) * cellsR + size_t(nr)] = true;
        maze[size_t(2 * nc + 1) * M + size_t(2 * nr + 1)] = 1;
        maze[size_t(cc + nc + 1) * M + size_t(cr + nr + 1)] = 1;  // the wall between
        stack.push_back(size_t(nc) * cellsR + size_t(nr));
    }
    return maze;
}

// Regional maxima by a flood fill of each plateau: a plateau is a connected
// set of equal pixels (a NaN equals nothing, so it is a plateau of its own),
// and all its pixels are marked (1) when no neighbour of any of them is
// higher (a NaN is never higher).
template <class V> std::vector<uint8_t> referenceMaxima(const std::vector<V>& img, size_t M, size_t N, int conn) {
    std::vector<uint8_t> out(M * N, 0), seen(M * N, 0);
    std::vector<size_t> plateau;
    for (size_t start = 0; start < M * N; ++start) {
        if (seen[start]) continue;
        const V v = img[start];
        plateau.assign(1, start);
        seen[start] = 1;
        bool maximal = true;
        for (size_t k = 0; k < plateau.size(); ++k)
            forEachNeighbour(plateau[k], M, N, conn, [&](size_t q) {
                if (img[q] > v) maximal = false;
                if (img[q] == v && !seen[q]) {
                    seen[q] = 1;
                    plateau.push_back(q);
                }
            });
        if (maximal)
            for (size_t p : plateau) out[p] = 1;
    }
    return out;
}

}  // namespace pixo::test
