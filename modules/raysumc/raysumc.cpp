// raysumc: Radon transform of a double host image. Each pixel is split into
// four sub-pixels whose values are shared linearly between the two nearest
// radial bins; one sinogram column per angle, optionally the bin radii.
// Algorithm: line integrals by pixel splitting as above. Reference:
// R. N. Bracewell, "Two-Dimensional Imaging", Prentice Hall 1995,
// the Radon transform.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "frame/frame.h"
#include "frame/host_module.h"
#include "frame/interrupt.h"
#include "frame/radon_geometry.h"
#include "radon_pass.h"

namespace {

using pixo::raysum::kAngleGroup;
using pixo::raysum::PassGeometry;

using pixo::hostmod::ArrayOwner;
using pixo::hostmod::isHostResident;
using pixo::hostmod::raise;
using Buffer = pixo::hostmod::Buffer<double>;

Buffer zeroedBuffer(size_t n) { return pixo::hostmod::allocateZeroed<double>(n); }

// True when some pixel of the plane deposits anything (is not zero).
bool anyDeposit(const double* plane, size_t count) {
    for (size_t e = 0; e < count; ++e)
        if (plane[e] != 0) return true;
    return false;
}

// The bands of one pass in column-major pixel order: groups of whole columns
// of about kBandPixels pixels, or, for planes taller than kRowBand rows, one
// column in bands of kRowBand rows. A band's bin window then spans at most
// (its columns + its rows + 3) bins, so the scratch stays small whatever the
// plane's shape.
template <class F> void forEachBand(const PassGeometry& g, F&& f) {
    using pixo::raysum::kBandPixels;
    using pixo::raysum::kRowBand;
    if (g.M == 0 || g.N == 0) return;
    if (g.M <= kRowBand) {
        const size_t cols = std::max<size_t>(1, kBandPixels / g.M);
        for (size_t j0 = 0; j0 < g.N; j0 += cols) f(pixo::raysum::Band{j0, std::min(g.N, j0 + cols), 0, g.M});
    } else {
        for (size_t j = 0; j < g.N; ++j)
            for (size_t i0 = 0; i0 < g.M; i0 += kRowBand)
                f(pixo::raysum::Band{j, j + 1, i0, std::min(g.M, i0 + kRowBand)});
    }
}

// One projection pass: plane (M x N) into out (B x A, zero at the start). The
// sums are kept in `out` between bands; a band's bins are brought into a small
// bin-major window, projected into, and written back, so each bin receives
// exactly the additions of one sweep over the plane, in the same order.
void projectPlane(const double* plane, const PassGeometry& g, size_t B, const double* radians, size_t A,
                  double* out) {
    constexpr size_t G = kAngleGroup;
    const bool tall = g.M > pixo::raysum::kRowBand;
    Buffer yTerms = zeroedBuffer(pixo::raysum::yTermCount(g));
    Buffer window;
    size_t windowBins = 0;
    int deposits = -1;  // whether the plane has a non-zero pixel; found on first need

    for (size_t k0 = 0; k0 < A; k0 += G) {
        double c[G], s[G];
        bool lanes[G];
        bool project = false;
        for (size_t a = 0; a < G; ++a) {
            const size_t k = k0 + a;
            // Lanes past the last angle and lanes of non-finite angles run
            // with c = s = 0 (valid bins) and their sums are not kept.
            lanes[a] = k < A && std::isfinite(radians[k]);
            c[a] = lanes[a] ? std::cos(radians[k]) : 0;
            s[a] = lanes[a] ? std::sin(radians[k]) : 0;
            project = project || lanes[a];
        }
        if (project) {
            if (!tall) pixo::raysum::rowTerms(g, 0, g.M, s, yTerms.get());
            forEachBand(g, [&](const pixo::raysum::Band& band) {
                // Between bands (one thread; the buffers have owners).
                pixo::framework::raiseIfInterrupted();
                if (tall) pixo::raysum::rowTerms(g, band.i0, band.i1, s, yTerms.get());
                long long lo = 0, hi = 0;
                pixo::raysum::bandBins(g, band, c, s, lo, hi);
                hi = std::min<long long>(hi, static_cast<long long>(B));  // acc row B is the spare row
                const size_t bins = static_cast<size_t>(hi - lo + 1);
                if (bins > windowBins) {
                    window = zeroedBuffer(bins * G);
                    windowBins = bins;
                }
                double* w = window.get();
                for (size_t b = 0; b < bins; ++b) {
                    const size_t bin = static_cast<size_t>(lo) + b;
                    for (size_t a = 0; a < G; ++a) w[b * G + a] = lanes[a] && bin < B ? out[(k0 + a) * B + bin] : 0;
                }
                pixo::raysum::projectBand(plane, g, band, c, s, w, lo, yTerms.get());
                for (size_t b = 0; b < bins; ++b) {
                    const size_t bin = static_cast<size_t>(lo) + b;
                    if (bin >= B) break;
                    for (size_t a = 0; a < G; ++a)
                        if (lanes[a]) out[(k0 + a) * B + bin] = w[b * G + a];
                }
            });
        }
        for (size_t a = 0; a < G && k0 + a < A; ++a) {
            if (std::isfinite(radians[k0 + a])) continue;
            // A NaN or infinite angle has no bin position: every bin its
            // pixels would reach is unknown, so the whole column is NaN when
            // the plane has a pixel that deposits, and stays zero otherwise
            // (zero pixels contribute nothing at any angle).
            if (deposits < 0) deposits = anyDeposit(plane, g.M * g.N) ? 1 : 0;
            double* column = out + (k0 + a) * B;
            if (deposits) std::fill(column, column + B, std::numeric_limits<double>::quiet_NaN());
        }
    }
}

}  // namespace

PIXO_MODULE_ENTRY {
    if (nIn < 2) raise<pixo::raysumc::tooFewInputs>();
    if (nIn > 2) raise<pixo::raysumc::tooManyInputs>();
    if (nOut > 2) raise<pixo::raysumc::tooManyOutputs>();
    const hxArray* image = inArgs[0];
    const hxArray* theta = inArgs[1];
    if (hxIsSparse(image) || hxIsSparse(theta)) raise<pixo::raysumc::inputsMustBeNonsparse>();
    // A host module reads host memory only: device-resident inputs are refused.
    if (!hxIsDouble(image) || !hxIsDouble(theta) || !isHostResident(image) || !isHostResident(theta))
        raise<pixo::raysumc::inputsIAndThetaMustBeDouble>();

    // Angles in radians, column-major order of theta (its real part).
    const size_t A = hxGetM(theta) * hxGetN(theta);
    Buffer radians = zeroedBuffer(A);
    const double* degrees = static_cast<const double*>(hxGetData(theta));
    for (size_t k = 0; k < A; ++k) radians[k] = degrees[k] * pixo::raysum::kDegToRad;

    // An image of more than two dimensions is taken as M x (product of the rest).
    const size_t M = hxGetM(image);
    const size_t N = hxGetN(image);
    const pixo::framework::RadonGeometry geo =
        pixo::framework::radonGeometry<long long>(static_cast<long long>(M), static_cast<long long>(N));
    const size_t B = static_cast<size_t>(geo.B);

    ArrayOwner xp;
    if (nOut == 2) {
        xp.reset(hxCreateDoubleMatrix(B, 1, hxREAL));
        double* r = static_cast<double*>(hxGetData(xp.get()));
        for (size_t b = 0; b < B; ++b) r[b] = geo.binRadius(static_cast<long long>(b));
    }

    const bool complex = hxIsComplex(image);
    ArrayOwner R(hxCreateDoubleMatrix(B, A, complex ? hxCOMPLEX : hxREAL));
    PassGeometry g;
    g.M = M;
    g.N = N;
    g.xc = geo.xc;
    g.yc = geo.yc;
    g.rFirst = static_cast<double>(geo.rFirst);
    projectPlane(static_cast<const double*>(hxGetData(image)), g, B, radians.get(), A,
                 static_cast<double*>(hxGetData(R.get())));
    if (complex) {
        projectPlane(static_cast<const double*>(hxGetImagData(image)), g, B, radians.get(), A,
                     static_cast<double*>(hxGetImagData(R.get())));
    }
    radians.reset();  // not needed after the passes

    outArgs[0] = R.release();
    if (xp) outArgs[1] = xp.release();
}
