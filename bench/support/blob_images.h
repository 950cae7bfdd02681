// Test images of the labelling benchmarks: uniform random foreground and
// "blobs", a smooth noise field thresholded at its median.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace pixo::bench {

// M-by-N column-major bytes, 1 with probability `density`.
inline std::vector<uint8_t> randomForeground(size_t M, size_t N, double density, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::bernoulli_distribution d(density);
    std::vector<uint8_t> v(M * N);
    for (auto& x : v) x = d(gen);
    return v;
}

// Uniform noise smoothed by `passes` box filters of half-width `radius` along
// both axes (wrapping around), then thresholded at 0.5: blobs whose size
// grows with the radius.
inline std::vector<uint8_t> blobs(size_t M, size_t N, int radius, int passes = 2, unsigned seed = 2) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(0.f, 1.f);
    std::vector<float> a(M * N), b(M * N);
    for (auto& x : a) x = d(gen);
    const float w = 1.f / float(2 * radius + 1);
    for (int p = 0; p < passes; ++p) {
        for (size_t c = 0; c < N; ++c)  // along columns (rows vary)
            for (size_t r = 0; r < M; ++r) {
                float s = 0;
                for (int k = -radius; k <= radius; ++k) s += a[c * M + (r + M + size_t(k + long(M))) % M];
                b[c * M + r] = s * w;
            }
        for (size_t c = 0; c < N; ++c)  // along rows
            for (size_t r = 0; r < M; ++r) {
                float s = 0;
                for (int k = -radius; k <= radius; ++k) s += b[((c + N + size_t(k + long(N))) % N) * M + r];
                a[c * M + r] = s * w;
            }
    }
    std::vector<uint8_t> v(M * N);
    for (size_t i = 0; i < v.size(); ++i) v[i] = a[i] > 0.5f;
    return v;
}

}  // namespace pixo::bench
