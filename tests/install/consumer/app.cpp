// Calls a module through an installed pixo and reports what it used: the
// package's version and module directory, the host's module directory, and
// every pixo library and module file mapped into the process. The test checks
// that all of them lie in the installed tree.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "pixo/host.h"

namespace ph = pixo::host;

int main() {
#ifdef PACKAGE_VERSION
    std::cout << "package version " << PACKAGE_VERSION << "\n";
    std::cout << "package modules " << PACKAGE_MODULE_DIR << "\n";
#endif
    std::cout << "host modules " << ph::modulePath() << "\n";

    // A 3x3 filter that keeps every pixel: the result is the image itself.
    const size_t rows = 7, cols = 5;
    std::vector<uint8_t> pixels(rows * cols);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(37 * i + 11);
    std::vector<double> keep(9, 0.0);
    keep[4] = 1.0;
    try {
        ph::Array image = ph::toGPU(ph::makeArray<uint8_t>({rows, cols}, pixels));
        ph::Array h = ph::toGPU(ph::makeArray<double>({3, 3}, keep));
        ph::Array mode = ph::makeString("replicate");
        ph::Array fill = ph::makeScalarOf<uint8_t>(0);
        std::vector<ph::Array> out = ph::call("lintapgpuvek", 1, {&image, &h, &mode, &fill});
        if (out[0].real<uint8_t>() != pixels) {
            std::cerr << "lintapgpuvek changed the image\n";
            return 1;
        }
    } catch (const ph::HostError& e) {
        std::cerr << e.identifier << ": " << e.text << "\n";
        return 1;
    }

    std::ifstream maps("/proc/self/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string file = line.substr(slash);
        std::string name = file.substr(file.rfind('/') + 1);
        if (name.rfind("libpixo_", 0) == 0 || name == "lintapgpuvek.so") files.insert(file);
    }
    for (const std::string& f : files) std::cout << "loaded " << f << "\n";
    return 0;
}
