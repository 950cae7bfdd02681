// A short tour: load modules through the host by file name, call them as a host
// does, and print what they return.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pixo/host.h"

namespace ph = pixo::host;

// Copies the array to the host, widens the double, single, uint8, logical and uint32 classes to
// double, and prints at most the first 8 rows and 10 columns; other classes are not converted.
static void printMatrix(const char* title, const ph::Array& a) {
    const auto& d = a.dims();
    // Reads d[0] and d[1], so the array needs at least two dimensions.
    std::printf("%s (%zux%zu %s%s):\n", title, d[0], d[1], hxClassName(a.classID()), a.isGPU() ? ", on the device" : "");
    // An immediately invoked lambda, so the converted values can be a const vector built in one
    // expression.
    const std::vector<double> v = [&] {
        ph::Array h = ph::toHost(a);
        std::vector<double> out(h.numel());
        switch (h.classID()) {
        case hxDOUBLE_CLASS: { auto x = h.real<double>(); out.assign(x.begin(), x.end()); break; }
        case hxSINGLE_CLASS: { auto x = h.real<float>(); out.assign(x.begin(), x.end()); break; }
        case hxUINT8_CLASS: { auto x = h.real<uint8_t>(); out.assign(x.begin(), x.end()); break; }
        // Logical pixels are read as the bytes 0 and 1.
        case hxLOGICAL_CLASS: { auto x = h.real<uint8_t>(); out.assign(x.begin(), x.end()); break; }
        case hxUINT32_CLASS: { auto x = h.real<uint32_t>(); out.assign(x.begin(), x.end()); break; }
        default: break;
        }
        return out;
    }();
    for (size_t r = 0; r < d[0] && r < 8; ++r) {
        std::printf("  ");
        // Elements are column-major: (r, c) sits at c * rows + r, so in a 6-row image (2, 1) is at
        // index 8.
        for (size_t c = 0; c < d[1] && c < 10; ++c) std::printf("%9.4g", v[c * d[0] + r]);
        std::printf("\n");
    }
}

// Looks for the module's shared object under the host's module path; each section of main is
// skipped when its file is absent.
static bool available(const std::string& name) {
    return std::filesystem::exists(ph::modulePath() + "/" + name + ".so");
}

int main() {
    std::printf("pixo demo: modules from %s\n\n", ph::modulePath().c_str());

    if (available("lintapgpuvek")) {
        // A 6x6 uint8 ramp on the device, smoothed by a 3x3 box under two borders.
        std::vector<uint8_t> img(36);
        for (size_t c = 0; c < 6; ++c)
            for (size_t r = 0; r < 6; ++r) img[c * 6 + r] = uint8_t(10 * r + 40 * c);
        ph::Array image = ph::toGPU(ph::makeArray<uint8_t>({6, 6}, img));
        // Nine weights of 1/9 sum to 1, so each output is the mean of its 3x3 neighbourhood.
        ph::Array h = ph::toGPU(ph::makeArray<double>({3, 3}, std::vector<double>(9, 1.0 / 9)));
        ph::Array fill = ph::makeScalarOf<uint8_t>(0);
        printMatrix("input", image);
        // The same image and kernel are filtered under each border mode in turn, so only the edge
        // pixels of the two results can differ; the fill value 0 is passed to both calls.
        for (const char* mode : {"replicate", "constant"}) {
            ph::Array m = ph::makeString(mode);
            auto out = ph::call("lintapgpuvek", 1, {&image, &h, &m, &fill});
            printMatrix((std::string("3x3 mean, ") + mode + " border").c_str(), out[0]);
        }
        // Errors come back as message identifiers with the catalog's text.
        ph::Array empty = ph::toGPU(ph::makeEmpty(hxUINT8_CLASS, {0, 5}));
        ph::Array m = ph::makeString("replicate");
        try {
            // A failure arrives as a HostError, whose identifier and text are printed.
            ph::call("lintapgpuvek", 1, {&empty, &h, &m, &fill});
        } catch (const ph::HostError& e) {
            std::printf("\nfiltering a 0x5 image: %s\n  %s\n", e.identifier.c_str(), e.text.c_str());
        }
        std::printf("\n");
    }
    if (available("raysumc")) {
        // Line integrals of a single bright pixel at 0, 45 and 90 degrees.
        std::vector<double> img(25, 0.0);
        // Index 2*5 + 2 = 12 is row 2, column 2: the centre of the 5x5 image.
        img[2 * 5 + 2] = 1.0;
        ph::Array image = ph::makeArray<double>({5, 5}, img);
        ph::Array theta = ph::makeArray<double>({1, 3}, {0.0, 45.0, 90.0});
        // Two outputs are requested, but only the first is printed.
        auto out = ph::call("raysumc", 2, std::vector<const ph::Array*>{&image, &theta});
        printMatrix("Radon transform of a centred point (angles 0, 45, 90)", out[0]);
        std::printf("\n");
    }
    if (available("pairgapvek")) {
        // Two observations (columns) (0, 0) and (3, 4).
        ph::Array x = ph::makeArray<double>({2, 2}, {0.0, 0.0, 3.0, 4.0});
        for (const char* metric : {"euc", "cit", "che"}) {
            ph::Array name = ph::makeString(metric);
            auto out = ph::call("pairgapvek", 1, std::vector<const ph::Array*>{&x, &name});
            std::printf("distance '%s' between (0,0) and (3,4): %g\n", metric, out[0].real<double>()[0]);
        }
        std::printf("\n");
    }
    if (available("bytefillvek")) {
        // Column-major: the columns are (1, 2), (3, 4) and (5, 6).
        ph::Array image = ph::toGPU(ph::makeArray<uint8_t>({2, 3}, {1, 2, 3, 4, 5, 6}));
        ph::Array amounts = ph::makeArray<double>({1, 2}, {1.0, 2.0});
        ph::Array fill = ph::makeScalarOf<uint8_t>(9);
        ph::Array where = ph::makeString("both");
        auto out = ph::call("bytefillvek", 1, {&image, &amounts, &fill, &where});
        printMatrix("2x3 image padded by 1 row and 2 columns of 9s on both sides", out[0]);
        std::printf("\n");
    }
    if (available("georebuildgpuvek")) {
        // Reconstruction: a marker at one point grows through the connected part of the mask.
        const size_t M = 5, N = 7;
        std::vector<double> mask(M * N, 0.0), marker(M * N, 0.0);
        // Index c*M + 1 is row 1 of every column, giving a ridge of 4 across the full width.
        for (size_t c = 0; c < N; ++c) mask[c * M + 1] = 4.0;  // a horizontal ridge
        // Row 3, column 3 gets 7; no other pixel of row 2 or row 4 is set, so its only nonzero
        // neighbours are on the ridge two rows up.
        mask[3 * M + 3] = 7.0;                                  // and an isolated peak
        // The marker is 3 at row 1, column 0: the left end of the ridge.
        marker[0 * M + 1] = 3.0;
        ph::Array mk = ph::toGPU(ph::makeArray<double>({M, N}, marker));
        ph::Array mm = ph::toGPU(ph::makeArray<double>({M, N}, mask));
        // Connectivity 8 lets the marker spread through diagonal neighbours as well as edge
        // neighbours.
        ph::Array conn = ph::makeScalar(8);
        auto out = ph::call("georebuildgpuvek", 1, {&mk, &mm, &conn});
        printMatrix("reconstruction of a marker of 3 under a ridge of 4", out[0]);
        std::printf("\n");
    }
    std::printf("done.\n");
    return 0;
}
