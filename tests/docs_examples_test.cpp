// The C++ examples of README.md and docs/HOST.md, verbatim (without their
// #include lines), run as tests; tests/python/test_docs.py checks that every
// C++ block of those pages appears here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pixo_test.h"

namespace {

TEST(DocsExamples, HostPageCallingAModule) {
    pixo::test::LeakGuard guard;
    const size_t M = 6, N = 5;
    const std::vector<float> data = pixo::test::randomData<float>(M * N, 4);
    {
        // ---- docs/HOST.md ----
using namespace pixo::host;

Array img = toGPU(makeArray<float>({M, N}, data));   // device-resident copy
Array h = toGPU(makeArray<double>({3, 3}, std::vector<double>(9, 1.0 / 9)));
Array mode = makeString("replicate");
Array fill = makeScalarOf<float>(0);
std::vector<Array> out = call("lintapgpuvek", 1, {&img, &h, &mode, &fill});
std::vector<float> result = out[0].real<float>();     // gathered from the device
        // ----
        EXPECT_EQ(result.size(), M * N);
    }
}

TEST(DocsExamples, ReadmeCallingAModuleFromCpp) {
    pixo::test::LeakGuard guard;
    const std::vector<uint8_t> pixels = pixo::test::randomData<uint8_t>(480 * 640, 5);
    bool ran = false;
    {
        // ---- README.md ----
namespace ph = pixo::host;

ph::Array image = ph::toGPU(ph::makeArray<uint8_t>({480, 640}, pixels));   // column-major
ph::Array h     = ph::toGPU(ph::makeArray<double>({3, 3}, std::vector<double>(9, 1.0 / 9)));
ph::Array mode  = ph::makeString("replicate");
ph::Array fill  = ph::makeScalarOf<uint8_t>(0);
try {
    std::vector<ph::Array> out = ph::call("lintapgpuvek", 1, {&image, &h, &mode, &fill});
    std::vector<uint8_t> result = out[0].real<uint8_t>();
    ran = result.size() == pixels.size();
} catch (const ph::HostError& e) {
    // e.identifier, e.arguments, e.text (the catalog's message)
}
        // ----
    }
    EXPECT_TRUE(ran);
}

}  // namespace
