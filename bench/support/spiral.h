// A one-pixel-wide spiral corridor with one-pixel walls, the worst case of the
// tiled propagation operators: a value entering at the outer end has to travel
// every ring, against the launch order of the tiles on half of each ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixo::bench {

// M-by-N column-major bytes, 1 on the corridor. `end` receives the linear index
// of the inner end (the corridor starts at index 0).
inline std::vector<uint8_t> spiralCorridor(size_t M, size_t N, size_t& end) {
    std::vector<uint8_t> on(M * N, 0);
    auto inside = [&](long r, long c) { return r >= 0 && c >= 0 && r < long(M) && c < long(N); };
    auto visited = [&](long r, long c) { return on[size_t(c) * M + size_t(r)] != 0; };
    // May the walk step from (r, c) in direction (dr, dc)? Only when the step
    // and the pixel after it leave a wall toward the ring walked before.
    auto canStep = [&](long r, long c, long dr, long dc) {
        const long r1 = r + dr, c1 = c + dc, r2 = r1 + dr, c2 = c1 + dc;
        return inside(r1, c1) && !visited(r1, c1) && (!inside(r2, c2) || !visited(r2, c2));
    };
    const long dirs[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};  // right, down, left, up
    long r = 0, c = 0;
    int d = 0;
    on[0] = 1;
    for (;;) {
        if (!canStep(r, c, dirs[d][0], dirs[d][1])) {
            d = (d + 1) % 4;
            if (!canStep(r, c, dirs[d][0], dirs[d][1])) break;
        }
        r += dirs[d][0];
        c += dirs[d][1];
        on[size_t(c) * M + size_t(r)] = 1;
    }
    end = size_t(c) * M + size_t(r);
    return on;
}

}  // namespace pixo::bench
