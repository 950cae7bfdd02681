// Per-pair arithmetic of the pairwise distances. Every metric has a one-pair
// form and a block form that computes the pairs (i, j0), ..., (i, j0 + L - 1)
// at once, one pair per vector lane; in both, each pair's sum runs over the
// variables k = 0..p-1 in order, in the precision T of the data, so the two
// forms give the same bits.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace pixo::pairgap {

// Pairs per block: four 512-bit vectors of T.
template <class T> inline constexpr size_t kLanes = 256 / sizeof(T);

// Column j of the data in transposed (variable-major) layout: variable k of
// observation j is at xt[k * n + j]; `xt` below points at observation j0.

template <class T> struct Euclidean {
    static T pair(const T* a, const T* b, size_t p) {
        T s = 0;
        for (size_t k = 0; k < p; ++k) {
            const T d = a[k] - b[k];
            s += d * d;
        }
        return std::sqrt(s);
    }
    static void block(const T* a, const T* xt, size_t n, size_t p, T* out) {
        constexpr size_t L = kLanes<T>;
        T s[L] = {};
        for (size_t k = 0; k < p; ++k) {
            const T ak = a[k];
            const T* row = xt + k * n;
            for (size_t l = 0; l < L; ++l) {
                const T d = ak - row[l];
                s[l] += d * d;
            }
        }
        for (size_t l = 0; l < L; ++l) out[l] = std::sqrt(s[l]);
    }
};

template <class T> struct WeightedEuclidean {
    const T* w;
    T pair(const T* a, const T* b, size_t p) const {
        T s = 0;
        for (size_t k = 0; k < p; ++k) {
            const T d = a[k] - b[k];
            s += (d * d) * w[k];
        }
        return std::sqrt(s);
    }
    void block(const T* a, const T* xt, size_t n, size_t p, T* out) const {
        constexpr size_t L = kLanes<T>;
        T s[L] = {};
        for (size_t k = 0; k < p; ++k) {
            const T ak = a[k], wk = w[k];
            const T* row = xt + k * n;
            for (size_t l = 0; l < L; ++l) {
                const T d = ak - row[l];
                s[l] += (d * d) * wk;
            }
        }
        for (size_t l = 0; l < L; ++l) out[l] = std::sqrt(s[l]);
    }
};

template <class T> struct CityBlock {
    static T pair(const T* a, const T* b, size_t p) {
        T s = 0;
        for (size_t k = 0; k < p; ++k) s += std::fabs(a[k] - b[k]);
        return s;
    }
    static void block(const T* a, const T* xt, size_t n, size_t p, T* out) {
        constexpr size_t L = kLanes<T>;
        T s[L] = {};
        for (size_t k = 0; k < p; ++k) {
            const T ak = a[k];
            const T* row = xt + k * n;
            for (size_t l = 0; l < L; ++l) s[l] += std::fabs(ak - row[l]);
        }
        for (size_t l = 0; l < L; ++l) out[l] = s[l];
    }
};

// Largest absolute difference, starting from 0. Pairs with a NaN are set
// apart by the caller, so the order of comparisons does not matter.
template <class T> struct Chebychev {
    static T pair(const T* a, const T* b, size_t p) {
        T m = 0;
        for (size_t k = 0; k < p; ++k) {
            const T d = std::fabs(a[k] - b[k]);
            if (d > m) m = d;
        }
        return m;
    }
    static void block(const T* a, const T* xt, size_t n, size_t p, T* out) {
        constexpr size_t L = kLanes<T>;
        T m[L] = {};
        for (size_t k = 0; k < p; ++k) {
            const T ak = a[k];
            const T* row = xt + k * n;
            for (size_t l = 0; l < L; ++l) {
                const T d = std::fabs(ak - row[l]);
                m[l] = d > m[l] ? d : m[l];
            }
        }
        for (size_t l = 0; l < L; ++l) out[l] = m[l];
    }
};

// Share of differing variables (a NaN for p = 0).
template <class T> struct Hamming {
    static T pair(const T* a, const T* b, size_t p) {
        size_t c = 0;
        for (size_t k = 0; k < p; ++k) c += a[k] != b[k];
        return static_cast<T>(c) / static_cast<T>(p);
    }
    static void block(const T* a, const T* xt, size_t n, size_t p, T* out) {
        constexpr size_t L = kLanes<T>;
        uint32_t c[L] = {};  // callers use blocks only for p < 2^32
        for (size_t k = 0; k < p; ++k) {
            const T ak = a[k];
            const T* row = xt + k * n;
            for (size_t l = 0; l < L; ++l) c[l] += ak != row[l] ? 1u : 0u;
        }
        for (size_t l = 0; l < L; ++l) out[l] = static_cast<T>(c[l]) / static_cast<T>(p);
    }
};

// Among the variables where either observation is non-zero, the share that
// differ (a NaN when there are none).
template <class T> struct Jaccard {
    static T ratio(size_t f, size_t e) {
        return e != 0 ? static_cast<T>(f) / static_cast<T>(e) : std::numeric_limits<T>::quiet_NaN();
    }
    static T pair(const T* a, const T* b, size_t p) {
        size_t e = 0, f = 0;
        for (size_t k = 0; k < p; ++k) {
            const bool nz = a[k] != 0 || b[k] != 0;
            e += nz;
            f += nz && a[k] != b[k];
        }
        return ratio(f, e);
    }
    static void block(const T* a, const T* xt, size_t n, size_t p, T* out) {
        constexpr size_t L = kLanes<T>;
        uint32_t e[L] = {}, f[L] = {};
        for (size_t k = 0; k < p; ++k) {
            const T ak = a[k];
            const T* row = xt + k * n;
            for (size_t l = 0; l < L; ++l) {
                const bool nz = ak != 0 || row[l] != 0;
                e[l] += nz ? 1u : 0u;
                f[l] += (nz && ak != row[l]) ? 1u : 0u;
            }
        }
        for (size_t l = 0; l < L; ++l) out[l] = ratio(f[l], e[l]);
    }
};

// Mahalanobis with the upper triangle of S (p x p, column-major): t_k is the
// sum over l = 0..k of delta_l * S(l, k), the distance sqrt(sum of t_k^2).
// `scratch` holds p (pair form) or p * kLanes (block form) values.
template <class T> struct Mahalanobis {
    const T* S;
    T* scratch;
    T pair(const T* a, const T* b, size_t p) const {
        T* delta = scratch;
        for (size_t k = 0; k < p; ++k) delta[k] = a[k] - b[k];
        T s = 0;
        for (size_t k = 0; k < p; ++k) {
            const T* col = S + k * p;
            T t = 0;
            for (size_t l = 0; l <= k; ++l) t += delta[l] * col[l];
            s += t * t;
        }
        return std::sqrt(s);
    }
    void block(const T* a, const T* xt, size_t n, size_t p, T* out) const {
        constexpr size_t L = kLanes<T>;
        T* delta = scratch;  // delta[k * L + l]
        for (size_t k = 0; k < p; ++k) {
            const T ak = a[k];
            const T* row = xt + k * n;
            for (size_t l = 0; l < L; ++l) delta[k * L + l] = ak - row[l];
        }
        T s[L] = {};
        for (size_t k = 0; k < p; ++k) {
            const T* col = S + k * p;
            T t[L] = {};
            for (size_t m = 0; m <= k; ++m) {
                const T sk = col[m];
                const T* dm = delta + m * L;
                for (size_t l = 0; l < L; ++l) t[l] += dm[l] * sk;
            }
            for (size_t l = 0; l < L; ++l) s[l] += t[l] * t[l];
        }
        for (size_t l = 0; l < L; ++l) out[l] = std::sqrt(s[l]);
    }
};

// Minkowski, pair form only (the power function dominates). The double path
// takes every power in double; the single path raises each float |delta| with
// the double power function, rounds it to float and sums in float, then takes
// the final power in double from the float sum and the widened float 1/e.
struct MinkowskiDouble {
    double e;
    double pair(const double* a, const double* b, size_t p) const {
        double s = 0;
        for (size_t k = 0; k < p; ++k) s += std::pow(std::fabs(a[k] - b[k]), e);
        return std::pow(s, 1.0 / e);
    }
};
struct MinkowskiSingle {
    float e;
    float pair(const float* a, const float* b, size_t p) const {
        const float inv = 1.0f / e;
        float s = 0;
        for (size_t k = 0; k < p; ++k) {
            const float d = std::fabs(a[k] - b[k]);
            s += static_cast<float>(std::pow(static_cast<double>(d), static_cast<double>(e)));
        }
        return static_cast<float>(std::pow(static_cast<double>(s), static_cast<double>(inv)));
    }
};
// Minkowski with an infinite exponent: the limit of the formula as the
// exponent grows, the largest absolute difference (raising each difference to
// infinity and the sum to 1/infinity = 0 would give 1 for every pair). A NaN
// difference makes the distance NaN, as it does for a finite exponent.
template <class T> struct MinkowskiInfinite {
    T pair(const T* a, const T* b, size_t p) const {
        T m = 0;
        for (size_t k = 0; k < p; ++k) {
            const T d = std::fabs(a[k] - b[k]);
            if (d > m || d != d) m = d;
            if (m != m) break;
        }
        return m;
    }
};

}  // namespace pixo::pairgap
