// A short tour: load modules through the host by file name, call them as a host
// does, and print what they return.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pixo/host.h"

namespace ph = pixo::host;

static void printMatrix(const char* title, const ph::Array& a) {
    const auto& d = a.dims();
    std::printf("%s (%zux%zu %s%s):\n", title, d[0], d[1], hxClassName(a.classID()), a.isGPU() ? ", on the device" : "");
    const std::vector<double> v = [&] {
        ph::Array h = ph::toHost(a);
        std::vector<double> out(h.numel());
        switch (h.classID()) {
        case hxDOUBLE_CLASS: { auto x = h.real<double>(); out.assign(x.begin(), x.end()); break; }
        case hxSINGLE_CLASS: { auto x = h.real<float>(); out.assign(x.begin(), x.end()); break; }
        case hxUINT8_CLASS: { auto x = h.real<uint8_t>(); out.assign(x.begin(), x.end()); break; }
        case hxLOGICAL_CLASS: { auto x = h.real<uint8_t>(); out.assign(x.begin(), x.end()); break; }
        default: break;
        }
        return out;
    }();
    for (size_t r = 0; r < d[0] && r < 8; ++r) {
        std::printf("  ");
        for (size_t c = 0; c < d[1] && c < 10; ++c) std::printf("%9.4g", v[c * d[0] + r]);
        std::printf("\n");
    }
}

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
        ph::Array h = ph::toGPU(ph::makeArray<double>({3, 3}, std::vector<double>(9, 1.0 / 9)));
        ph::Array fill = ph::makeScalarOf<uint8_t>(0);
        printMatrix("input", image);
        for (const char* mode : {"replicate", "constant"}) {
            ph::Array m = ph::makeString(mode);
            auto out = ph::call("lintapgpuvek", 1, {&image, &h, &m, &fill});
            printMatrix((std::string("3x3 mean, ") + mode + " border").c_str(), out[0]);
        }
        // Errors come back as message identifiers with the catalog's text.
        ph::Array empty = ph::toGPU(ph::makeEmpty(hxUINT8_CLASS, {0, 5}));
        ph::Array m = ph::makeString("replicate");
        try {
            ph::call("lintapgpuvek", 1, {&empty, &h, &m, &fill});
        } catch (const ph::HostError& e) {
            std::printf("\nfiltering a 0x5 image: %s\n  %s\n", e.identifier.c_str(), e.text.c_str());
        }
        std::printf("\n");
    }
    std::printf("done.\n");
    return 0;
}
