// pairgapvek: distances between all pairs of observations (the columns of a
// double or single host matrix), returned as one row in the order (0, 1),
// (0, 2), ..., (0, n-1), (1, 2), ..., (n-2, n-1).
// Algorithm: each metric evaluated from its definition for every pair,
// the cosine group from one Gram matrix. Reference for the definitions:
// M. M. Deza and E. Deza, "Encyclopedia of Distances", Springer 2009.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "frame/frame.h"
#include "frame/host_module.h"
#include "frame/interrupt.h"
#include "pair_metrics.h"

extern "C" {
// The reference BLAS interface: every argument by address.
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy);
void sgemv_(const char* trans, const int* m, const int* n, const float* alpha, const float* a, const int* lda,
            const float* x, const int* incx, const float* beta, float* y, const int* incy);
}

namespace {

using namespace pixo::pairgap;

using pixo::hostmod::Buffer;
using pixo::hostmod::isHostResident;
using pixo::hostmod::raise;

// Position of the pair (i, i + 1) in the condensed order.
inline size_t rowStart(size_t i, size_t n) { return i * (2 * n - i - 1) / 2; }

void gemvT(const int* m, const int* n, const double* a, const int* lda, const double* x, double* y) {
    const char trans = 'T';
    const double one = 1, zero = 0;
    const int inc = 1;
    dgemv_(&trans, m, n, &one, a, lda, x, &inc, &zero, y, &inc);
}
void gemvT(const int* m, const int* n, const float* a, const int* lda, const float* x, float* y) {
    const char trans = 'T';
    const float one = 1, zero = 0;
    const int inc = 1;
    sgemv_(&trans, m, n, &one, a, lda, x, &inc, &zero, y, &inc);
}

// One minus the dot product of every pair: the dot products of observation i
// with all later ones in one transposed matrix-vector product each.
template <class T> void cosineGroup(const T* X, size_t p, size_t n, T* D, size_t count) {
    if (p == 0) {
        std::fill(D, D + count, T(0));  // empty dot products
    } else if (p <= static_cast<size_t>(INT_MAX)) {
        const int m = static_cast<int>(p);  // n - 1 fits as well: n(n-1)/2 < 2^48
        for (size_t i = 0; i + 1 < n; ++i) {
            pixo::framework::raiseIfInterrupted();  // the result is the host's output already
            const int cols = static_cast<int>(n - 1 - i);
            gemvT(&m, &cols, X + (i + 1) * p, &m, X + i * p, D + rowStart(i, n));
        }
    } else {
        // Columns too long for the library's 32-bit sizes: plain dot products.
        for (size_t i = 0; i + 1 < n; ++i) {
            pixo::framework::raiseIfInterrupted();
            T* d = D + rowStart(i, n);
            for (size_t j = i + 1; j < n; ++j) {
                T s = 0;
                for (size_t k = 0; k < p; ++k) s += X[i * p + k] * X[j * p + k];
                d[j - i - 1] = s;
            }
        }
    }
    for (size_t e = 0; e < count; ++e) D[e] = D[e] > 1 ? T(0) : T(1) - D[e];
}

// Observation j0.. of the data in variable-major layout (xt[k * n + j]).
template <class T> Buffer<T> transposed(const T* X, size_t p, size_t n) {
    Buffer<T> xt = pixo::hostmod::allocate<T>(p * n);
    constexpr size_t Tile = 32;
    for (size_t j0 = 0; j0 < n; j0 += Tile)
        for (size_t k0 = 0; k0 < p; k0 += Tile)
            for (size_t j = j0; j < std::min(n, j0 + Tile); ++j)
                for (size_t k = k0; k < std::min(p, k0 + Tile); ++k) xt[k * n + j] = X[j * p + k];
    return xt;
}

// Every pair through the metric's block form (blocks of kLanes later
// observations) and its pair form for the rest of each row. Rows are taken
// in groups that walk the later observations together, so the block of data
// a group reads stays in cache while each of its rows uses it.
template <class T, class Metric> void allPairs(const Metric& metric, const T* X, size_t p, size_t n, T* D) {
    if (n < 2) return;
    constexpr size_t L = kLanes<T>;
    constexpr size_t RowGroup = 8;
    constexpr bool hasBlock = requires(const Metric& m, const T* a, T* o) { m.block(a, a, n, p, o); };
    const bool blocks = hasBlock && n > L && p > 0 && p < (size_t{1} << 31);
    Buffer<T> xt;
    if (blocks) xt = transposed(X, p, n);
    for (size_t i0 = 0; i0 + 1 < n; i0 += RowGroup) {
        // Between groups of rows: the result is the host's output already and
        // the scratch has an owner.
        pixo::framework::raiseIfInterrupted();
        const size_t i1 = std::min(i0 + RowGroup, n - 1);
        size_t blocked[RowGroup] = {};  // observations done by blocks, per row
        if constexpr (hasBlock) {
            if (blocks) {
                const size_t most = (n - 1 - i0) / L;
                for (size_t b = 0; b < most; ++b) {
                    for (size_t i = i0; i < i1; ++i) {
                        if (b >= (n - 1 - i) / L) continue;
                        const size_t j = i + 1 + b * L;
                        metric.block(X + i * p, xt.get() + j, n, p, D + rowStart(i, n) + b * L);
                        blocked[i - i0] = (b + 1) * L;
                    }
                }
            }
        }
        for (size_t i = i0; i < i1; ++i) {
            T* d = D + rowStart(i, n);  // d[j - i - 1] is the pair (i, j)
            for (size_t j = i + 1 + blocked[i - i0]; j < n; ++j) d[j - i - 1] = metric.pair(X + i * p, X + j * p, p);
        }
    }
}

// Pairs with a NaN in either observation are flag[i] + flag[j] (a NaN) for
// the metrics that compare values ("ham", "jac", "che").
template <class T, class Metric> void comparingPairs(const Metric& metric, const T* X, size_t p, size_t n, T* D) {
    Buffer<T> flag = pixo::hostmod::allocateZeroed<T>(n);
    std::vector<size_t> flagged;
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < p; ++k) {
            if (std::isnan(X[i * p + k])) {
                flag[i] = X[i * p + k];
                flagged.push_back(i);
                break;
            }
        }
    }
    allPairs<T>(metric, X, p, n, D);
    for (size_t i = 0; i + 1 < n; ++i) {
        T* d = D + rowStart(i, n);
        if (flag[i] != 0) {
            for (size_t j = i + 1; j < n; ++j) d[j - i - 1] = flag[i] + flag[j];
        } else {
            for (size_t j : flagged)
                if (j > i) d[j - i - 1] = flag[i] + flag[j];
        }
    }
}

template <class T> void run(int nIn, const hxArray* inArgs[], hxArray* outArgs[], hxClassID cls) {
    // Only the first three characters of the name count; a name that is not
    // a character array selects nothing.
    char name[4] = {0, 0, 0, 0};
    hxGetString(inArgs[1], name, sizeof name);
    const T* X = static_cast<const T*>(hxGetData(inArgs[0]));
    const size_t p = hxGetM(inArgs[0]);
    const size_t n = hxGetN(inArgs[0]);
    auto is = [&](const char* metric) { return std::memcmp(name, metric, 4) == 0; };

    const hxArray* param = nIn > 2 && !hxIsEmpty(inArgs[2]) ? inArgs[2] : nullptr;
    double exponent = 0;
    const T* values = nullptr;
    size_t valueCount = 0;
    if (param) {
        if (is("min")) {
            exponent = hxGetScalar(param);
        } else {
            if (hxGetClassID(param) != cls) raise<quanto::pairgapvek::MixedInputTypes>();
            values = static_cast<const T*>(hxGetData(param));
            valueCount = hxGetNumberOfElements(param);
        }
    }
    // The metrics with a parameter never read past it nor use an undefined
    // one: "min" needs its exponent, "seu" exactly p weights, "mah" a p x p
    // matrix (p * p values).
    if (is("min") && !param) raise<quanto::pairgapvek::MissingExponent>();
    if (is("seu") && valueCount != p) raise<quanto::pairgapvek::ParameterSizeMismatch>();
    if (is("mah") && valueCount != p * p) raise<quanto::pairgapvek::ParameterSizeMismatch>();

    const double count = static_cast<double>(n - 1) * static_cast<double>(n) * 0.5;
    if (count >= 281474976710655.0) raise<quanto::pairgapvek::OutputTooLarge>();
    hxArray* result = hxCreateNumericMatrix(1, static_cast<size_t>(count), cls, hxREAL);
    outArgs[0] = result;
    T* D = static_cast<T*>(hxGetData(result));
    const size_t pairs = static_cast<size_t>(count);

    if (is("euc")) {
        allPairs<T>(Euclidean<T>{}, X, p, n, D);
    } else if (is("seu")) {
        allPairs<T>(WeightedEuclidean<T>{values}, X, p, n, D);
    } else if (is("cit")) {
        allPairs<T>(CityBlock<T>{}, X, p, n, D);
    } else if (is("min")) {
        if (std::isinf(static_cast<T>(exponent)) && exponent > 0)
            allPairs<T>(MinkowskiInfinite<T>{}, X, p, n, D);
        else if constexpr (std::is_same_v<T, double>)
            allPairs<T>(MinkowskiDouble{exponent}, X, p, n, D);
        else
            allPairs<T>(MinkowskiSingle{static_cast<float>(exponent)}, X, p, n, D);
    } else if (is("cos") || is("cor") || is("spe")) {
        cosineGroup<T>(X, p, n, D, pairs);
    } else if (is("ham")) {
        comparingPairs<T>(Hamming<T>{}, X, p, n, D);
    } else if (is("jac")) {
        comparingPairs<T>(Jaccard<T>{}, X, p, n, D);
    } else if (is("che")) {
        comparingPairs<T>(Chebychev<T>{}, X, p, n, D);
    } else if (is("mah")) {
        Buffer<T> scratch = pixo::hostmod::allocate<T>((p ? p : 1) * kLanes<T>);
        allPairs<T>(Mahalanobis<T>{values, scratch.get()}, X, p, n, D);
    }
    // Any other name computes nothing: D is returned as created.
}

}  // namespace

PIXO_MODULE_ENTRY {
    if (nIn < 2) raise<quanto::pairgapvek::TooFewInputs>();
    if (nOut > 1) raise<quanto::pairgapvek::TooManyOutputs>();
    // This module reads host memory only: device-resident inputs are refused.
    for (int k = 0; k < nIn; ++k)
        if (!isHostResident(inArgs[k])) raise<quanto::pairgapvek::BadInputType>();
    const hxClassID cls = hxGetClassID(inArgs[0]);
    if (cls == hxDOUBLE_CLASS) {
        run<double>(nIn, inArgs, outArgs, cls);
    } else if (cls == hxSINGLE_CLASS) {
        run<float>(nIn, inArgs, outArgs, cls);
    } else {
        raise<quanto::pairgapvek::BadInputType>();
    }
}
