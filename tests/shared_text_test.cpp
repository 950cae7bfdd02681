// The host's shared option texts (pixo::host::sharedText): one read-only char
// array per text for the process, which calls take as they take a text built
// for them, and which no module can change.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pixo_test.h"

namespace {

using pixo::host::Array;
using pixo::test::LeakGuard;

// Tests the host's shared texts. Asking twice for the same text returns the same array, and that
// array is a one-row char array holding exactly the text's characters. An empty text, or one
// longer than 64 characters, returns null. Eight threads asking at once all get one array. Writing
// to its data kills the process. A module given the shared array returns bits identical to those
// it gives for a freshly built string. textOf reads the characters by element count, since no
// terminator is stored.
std::string textOf(const hxArray* a) {
    return std::string(static_cast<const char*>(hxGetData(a)), hxGetNumberOfElements(a));
}

TEST(SharedText, OneArrayPerTextHoldingItsCharacters) {
    LeakGuard guard;  // shared texts are the host's, not counted as live arrays
    const hxArray* a = pixo::host::sharedText("replicate");
    const hxArray* b = pixo::host::sharedText("symmetric");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // A std::string argument finds the same array as the literal did.
    EXPECT_EQ(pixo::host::sharedText(std::string("replicate")), a);
    EXPECT_EQ(hxGetClassID(a), hxCHAR_CLASS);
    EXPECT_EQ(hxGetM(a), 1u);
    EXPECT_EQ(hxGetNumberOfElements(a), 9u);
    EXPECT_EQ(textOf(a), "replicate");
    EXPECT_EQ(textOf(b), "symmetric");
    // 64 characters is the longest accepted; 65 is refused below.
    const std::string longest(64, 'x');
    ASSERT_NE(pixo::host::sharedText(longest), nullptr);
    EXPECT_EQ(textOf(pixo::host::sharedText(longest)), longest);
}

TEST(SharedText, EmptyAndLongTextsAreLeftToTheCaller) {
    // Null tells the caller to build its own text.
    EXPECT_EQ(pixo::host::sharedText(""), nullptr);
    EXPECT_EQ(pixo::host::sharedText(std::string(65, 'y')), nullptr);
}

TEST(SharedText, ThreadsAskingForANewTextAtOnceGetTheSameArray) {
    std::vector<const hxArray*> got(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&got, t] { got[t] = pixo::host::sharedText("asked by every thread at once"); });
    for (std::thread& t : threads) t.join();
    ASSERT_NE(got[0], nullptr);
    for (const hxArray* a : got) EXPECT_EQ(a, got[0]);
}

TEST(SharedText, ItsCharactersCannotBeWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const hxArray* a = pixo::host::sharedText("read only");
    ASSERT_NE(a, nullptr);
    // Volatile keeps the store from being optimised away, so the write really happens in the dying
    // child.
    EXPECT_DEATH(static_cast<volatile char*>(hxGetData(a))[0] = 'X', "");
    // The parent process still sees the text unchanged.
    EXPECT_EQ(textOf(a), "read only");
}

TEST(SharedText, AModuleTakesItAsATextBuiltForTheCall) {
    const size_t M = 7, N = 5;
    const Array image = pixo::test::gpuImage<float>(M, N, pixo::test::randomData<float>(M * N, 3));
    const Array h = pixo::test::deviceArray<double>({3, 3}, pixo::test::randomData<double>(9, 4));
    const Array fill = pixo::host::makeScalarOf<float>(0.5f);
    for (const char* mode : {"replicate", "constant", "symmetric"}) {
        LeakGuard guard;
        const Array built = pixo::host::makeString(mode);
        const hxArray* shared = pixo::host::sharedText(mode);
        ASSERT_NE(shared, nullptr);
        auto run = [&](const hxArray* text) {
            std::vector<Array> out = pixo::host::call("lintapgpuvek", 1, {image.get(), h.get(), text, fill.get()});
            return out[0].real<float>();
        };
        // Run the module with the shared array and with the built string; the results must match
        // bit for bit.
        EXPECT_TRUE(pixo::test::sameBits(run(shared), run(built.get()))) << mode;
        // The module left the shared text as it was.
        EXPECT_EQ(textOf(shared), mode);
    }
}

}  // namespace
