// Modules that trust their calling layer for the argument count must still
// never read past the argument list: too few inputs raise a clear error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pixo_test.h"

namespace ph = pixo::host;

namespace {

struct Case {
    const char* module;
    int needed;
};

const Case kCases[] = {
    {"lintapgpuvek", 4},
    {"georebuildgpuvek", 3},
    {"crestfindgpuvek", 2},
    {"nbrcodegpuvek", 2},
    {"bytefillvek", 4},
    {"ridgethingpuvek", 8},
    {"signflipgpuvek", 2},
};

TEST(ArgumentCount, TooFewInputsAreRefusedBeforeAnyIsRead) {
    for (const Case& c : kCases) {
        for (int given = 0; given < c.needed; ++given) {
            pixo::test::LeakGuard guard;
            std::vector<ph::Array> args;
            for (int i = 0; i < given; ++i) args.push_back(ph::toGPU(ph::makeArray<double>({2, 2}, {1, 2, 3, 4})));
            std::vector<const ph::Array*> in;
            for (auto& a : args) in.push_back(&a);
            const ph::HostError e = pixo::test::expectHostError([&] { ph::call(c.module, 1, in); },
                                                                "pixo:frame:tooFewInputs");
            ASSERT_EQ(e.arguments.size(), 2u) << c.module;
            EXPECT_EQ(ph::argToString(e.arguments[0]), std::to_string(c.needed)) << c.module;
            EXPECT_EQ(ph::argToString(e.arguments[1]), std::to_string(given)) << c.module;
        }
    }
}

}  // namespace
