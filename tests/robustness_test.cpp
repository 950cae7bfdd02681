// Every module, called with arbitrary argument lists, returns or raises a host
// error: it never reads or writes outside an array (the sanitizer builds run
// this too), never crashes, and leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pixo_test.h"

namespace ph = pixo::host;

namespace {

std::vector<std::string> builtModules() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(ph::modulePath()))
        if (entry.path().extension() == ".so") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<ph::Array> candidateArguments() {
    std::vector<ph::Array> v;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double x : std::vector<double>{0.0, 1.0, -1.0, 3.0, 4.0, 8.0, nan, HUGE_VAL, 1e300, 1099511627776.0}) v.push_back(ph::makeScalar(x));
    for (const char* s : {"replicate", "constant", "", "both", "pre", "post", "euc", "mah", "seu", "min", "euclidean"})
        v.push_back(ph::makeString(s));
    v.push_back(ph::makeEmpty(hxDOUBLE_CLASS, {0, 0}));
    v.push_back(ph::makeEmpty(hxDOUBLE_CLASS, {3, 0}));
    v.push_back(ph::makeArray<double>({3, 3}, std::vector<double>(9, 1.0)));
    v.push_back(ph::makeArray<double>({1, 2}, {1.0, 2.0}));
    v.push_back(ph::makeArray<uint8_t>({4, 5}, std::vector<uint8_t>(20, 200)));
    v.push_back(ph::makeArray<bool>({4, 5}, std::vector<bool>(20, true)));
    v.push_back(ph::makeArray<double>({2, 3, 2}, std::vector<double>(12, 2.0)));
    v.push_back(ph::makeComplex<double>({2, 2}, std::vector<double>(4, 1.0), std::vector<double>(4, -1.0)));
    v.push_back(ph::makeArray<int64_t>({3, 3}, std::vector<int64_t>(9, 7)));
    v.push_back(ph::markSparse(ph::makeArray<double>({2, 2}, std::vector<double>(4, 1.0))));
    {
        std::vector<ph::Array> cell;
        cell.push_back(ph::makeScalar(2));
        cell.push_back(ph::makeString("x"));
        v.push_back(ph::makeCell({1, 2}, std::move(cell)));
    }
    std::vector<double> table(512);
    for (size_t i = 0; i < table.size(); ++i) table[i] = double(i % 3);
    v.push_back(ph::toGPU(ph::makeArray<double>({512, 1}, table)));
    v.push_back(ph::toGPU(ph::makeArray<double>({4, 5}, pixo::test::randomData<double>(20, 1))));
    v.push_back(ph::toGPU(ph::makeArray<uint8_t>({4, 5}, pixo::test::randomData<uint8_t>(20, 2))));
    v.push_back(ph::toGPU(ph::makeArray<double>({3, 3}, std::vector<double>(9, 0.25))));
    v.push_back(ph::toGPU(ph::makeEmpty(hxDOUBLE_CLASS, {0, 3})));
    v.push_back(ph::toGPU(ph::makeArray<bool>({1, 1}, {true})));
    v.push_back(ph::toGPU(ph::makeArray<double>({2, 2, 3}, std::vector<double>(12, 1.0))));
    v.push_back(ph::toGPU(ph::makeComplex<float>({4, 5}, std::vector<float>(20, 1.f), std::vector<float>(20, 0.f))));
    v.push_back(ph::toGPU(ph::makeArray<int8_t>({6, 1}, std::vector<int8_t>(6, -3))));
    v.push_back(ph::toGPU(ph::makeArray<float>({40, 40}, pixo::test::randomData<float>(1600, 3))));
    v.push_back(ph::toGPU(ph::makeArray<uint32_t>({3, 3}, std::vector<uint32_t>(9, 5))));
    v.push_back(ph::toGPU(ph::makeArray<int64_t>({2, 2}, std::vector<int64_t>(4, 1))));
    return v;
}

TEST(Robustness, ArbitraryArgumentListsNeverCrashOrLeak) {
    const std::vector<std::string> modules = builtModules();
    ASSERT_FALSE(modules.empty());
    pixo::test::LeakGuard guard;
    {
        const std::vector<ph::Array> values = candidateArguments();
        std::mt19937 rng(20261213);
        for (int call = 0; call < 20000; ++call) {
            const std::string& name = modules[rng() % modules.size()];
            std::vector<const ph::Array*> args(rng() % 9);
            for (auto& a : args) a = &values[rng() % values.size()];
            const int nOut = int(rng() % 3);
            try {
                ph::call(name, nOut, args);
            } catch (const ph::HostError&) {
            }
        }
        ph::takeWarnings();
    }
}

}  // namespace
