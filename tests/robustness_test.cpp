// Every module, called with arbitrary argument lists, returns or raises a host
// error: it never reads or writes outside an array (the sanitizer builds run
// this too), never crashes, and leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pixo_test.h"

namespace ph = pixo::host;

namespace {

// Every module present in the module directory (modules being written by
// others may be missing: they are simply not called).
std::vector<std::string> builtModules() {
    std::vector<std::string> names;
    // Lists each file with the .so extension in the module directory by its stem, so "x.so"
    // becomes "x". Sorting matters because directory order is unspecified: with the fixed seed
    // below, the same index then picks the same module on every run.
    for (const auto& entry : std::filesystem::directory_iterator(ph::modulePath()))
        if (entry.path().extension() == ".so") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool isBuilt(const std::string& name) {
    // Rescans the directory on each call. It is called once per template or reproducer, not once
    // per call of a module.
    const std::vector<std::string> all = builtModules();
    return std::find(all.begin(), all.end(), name) != all.end();
}

// Shapes that generators easily miss: zero-size trailing dimensions, a single
// element, a row, a column, thin images and four dimensions.
const std::vector<std::vector<size_t>>& awkwardShapes() {
    // Four of these shapes hold no elements because one dimension is zero. The rest range from a
    // single element to 300 elements.
    static const std::vector<std::vector<size_t>> shapes{
        {4, 5, 0}, {2, 2, 1, 0}, {0, 3}, {3, 0}, {1, 1}, {1, 7}, {7, 1}, {1, 300}, {300, 1}, {2, 3, 2, 2}, {3, 4, 2}};
    return shapes;
}

// A zero-based ramp of `dims` elements of class `cls`, real or complex, on the
// host or on the device.
ph::Array awkwardImage(hxClassID cls, const std::vector<size_t>& dims, bool complex, bool onDevice) {
    // Product of the dimensions. It is zero as soon as any dimension is zero, e.g. {4, 5, 0} gives
    // n = 0.
    size_t n = 1;
    for (size_t d : dims) n *= d;
    // Each buffer gets eight bytes per element and at least one element's worth. An empty shape
    // therefore still passes a real, zero-filled pointer; {1, 7}, for example, gets 56 bytes per
    // buffer.
    std::vector<unsigned char> re(std::max<size_t>(n, 1) * 8, 0), im(re.size(), 0);
    const size_t unit = hxElementSize(cls);
    // Only the first byte of element i is written, set to 1 when i % 3 == 1, so elements 1, 4 and
    // 7 of a {1, 7} image. Every other byte, and the whole imaginary buffer, stays zero.
    for (size_t i = 0; i < n; ++i) re[i * unit] = static_cast<unsigned char>(i % 3 == 1);  // some ones
    // The imaginary part is passed only for a complex image; otherwise the pointer is null.
    ph::Array a = ph::makeArray(cls, dims, re.data(), complex ? im.data() : nullptr);
    // A host image is moved out as it is, while a device image is the copy made by toGPU.
    return onDevice ? ph::toGPU(a) : std::move(a);
}

// Builds the pool that random argument lists draw from. It holds odd scalars (NaN, infinity, very
// large values), option strings including an empty one, empty arrays, host and device arrays of
// several classes, a sparse array, a cell, and three images for every awkward shape.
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
    // A 512-entry column cycling 0, 1, 2, placed on the device.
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
    // Each awkward shape enters the pool three times: as a real double on the host, a real uint8
    // on the device, and a complex single on the device.
    for (const auto& dims : awkwardShapes()) {
        v.push_back(awkwardImage(hxDOUBLE_CLASS, dims, false, false));
        v.push_back(awkwardImage(hxUINT8_CLASS, dims, false, true));
        v.push_back(awkwardImage(hxSINGLE_CLASS, dims, true, true));
    }
    v.push_back(ph::toGPU(ph::makeComplex<double>({6, 4}, std::vector<double>(24, 1.0), std::vector<double>(24, 0.0))));
    return v;
}

// Makes 20000 calls, each to a random module with 0 to 8 arguments drawn with repetition from the
// pool and 0 to 2 outputs. A host error is accepted; any other exception fails the test, and a
// crash ends the run.
TEST(Robustness, ArbitraryArgumentListsNeverCrashOrLeak) {
    const std::vector<std::string> modules = builtModules();
    // Guards the modulo below, which would divide by zero on an empty list.
    ASSERT_FALSE(modules.empty());
    // The guard is created before the inner block, so the argument pool is destroyed before the
    // guard checks for leftovers when it goes out of scope.
    pixo::test::LeakGuard guard;
    {
        const std::vector<ph::Array> values = candidateArguments();
        // A fixed seed, together with the sorted module list and the fixed pool, repeats the same
        // call sequence on every run.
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
        // Collects whatever warnings the calls left and discards them, inside the guarded scope.
        ph::takeWarnings();
    }
}

// Each module called the way its calling layer calls it, with the image
// replaced by every awkward shape, a few classes, real and complex, on the host
// and on the device: a result or a host error, never a crash or a leak.
// "@" marks the image's positions; modules that are not built are skipped.
struct Template {
    const char* module;
    std::vector<std::function<ph::Array()>> args;  // null: the image
};

std::vector<Template> callTemplates() {
    // An empty std::function marks an image position; the loop in the next test tells it apart
    // from real makers by testing it as a bool.
    auto img = std::function<ph::Array()>();
    auto scalar = [](double v) { return std::function<ph::Array()>([v] { return ph::makeScalar(v); }); };
    auto text = [](const char* t) { return std::function<ph::Array()>([t] { return ph::makeString(t); }); };
    // The identity. It only lets a lambda stand in a braced argument list as a std::function.
    auto fixed = [](std::function<ph::Array()> f) { return f; };
    return {
        {"lintapgpuvek",
         {img, fixed([] { return ph::toGPU(ph::makeArray<double>({3, 3}, std::vector<double>(9, 1.0 / 9))); }),
          text("replicate"), scalar(0)}},
        {"nbrcodegpuvek",
         {img, fixed([] { return ph::toGPU(ph::makeArray<double>({512, 1}, std::vector<double>(512, 1.0))); })}},
        {"crestfindgpuvek", {img, scalar(8)}},
        {"georebuildgpuvek", {img, img, scalar(8)}},
        {"ridgethingpuvek", {img, img, img, scalar(1), scalar(1), scalar(0), scalar(0), scalar(0)}},
        {"signflipgpuvek", {img, scalar(0)}},
        {"bytefillvek", {img, fixed([] { return ph::makeArray<double>({1, 2}, {1.0, 1.0}); }), scalar(0), text("both")}},
        {"zoomixvek",
         {img, fixed([] { return ph::makeArray<double>({1, 2}, {0.5, 0.5}); }),
          fixed([] { return ph::makeArray<double>({1, 2}, {1.0, 1.0}); }), scalar(2)}},
        {"raysumc", {img, fixed([] { return ph::makeArray<double>({1, 2}, {0.0, 45.0}); })}},
        {"pairgapvek", {img, text("euc")}},
    };
}

// For each built template it tries 11 shapes × 5 classes × real and complex × host and device.
// Complex logical is skipped, which leaves 11 × 18 = 198 calls per template, each asking for one
// output.
TEST(Robustness, EveryModuleTakesAwkwardShapesClassesAndResidencies) {
    pixo::test::LeakGuard guard;
    const hxClassID classes[] = {hxDOUBLE_CLASS, hxSINGLE_CLASS, hxUINT8_CLASS, hxLOGICAL_CLASS, hxINT32_CLASS};
    int called = 0;
    for (const Template& t : callTemplates()) {
        if (!isBuilt(t.module)) continue;
        for (const auto& dims : awkwardShapes())
            for (hxClassID cls : classes)
                for (bool complex : {false, true})
                    for (bool onDevice : {false, true}) {
                        // Logical images are tried only as real.
                        if (complex && cls == hxLOGICAL_CLASS) continue;  // no complex logical arrays
                        // One image per combination, shared by every image position.
                        // georebuildgpuvek therefore gets it twice and ridgethingpuvek three
                        // times.
                        ph::Array image = awkwardImage(cls, dims, complex, onDevice);
                        std::vector<ph::Array> fixedArgs;
                        std::vector<const ph::Array*> args;
                        // args keeps pointers into fixedArgs, and a reallocation would leave them
                        // dangling. Reserving the full argument count guarantees the push_backs
                        // below never reallocate.
                        fixedArgs.reserve(t.args.size());
                        for (const auto& make : t.args) {
                            // A null maker stands for the image.
                            if (!make) {
                                args.push_back(&image);
                            } else {
                                fixedArgs.push_back(make());
                                args.push_back(&fixedArgs.back());
                            }
                        }
                        try {
                            ph::call(t.module, 1, args);
                        } catch (const ph::HostError&) {
                        }
                        ++called;
                    }
    }
    ph::takeWarnings();
    // The skip comes only after every template has been tried, so an empty run is reported rather
    // than passing silently.
    if (called == 0) GTEST_SKIP() << "none of the template modules is built";
}

// A fold expression pushes the arguments in order and forwards rvalues so they are moved. An
// initializer list's elements are const and could only be copied.
template <class... A> std::vector<ph::Array> vectorOf(A&&... a) {
    std::vector<ph::Array> v;
    (v.push_back(std::forward<A>(a)), ...);
    return v;
}

// The reported faults, as they were found.
TEST(Robustness, ReportedReproducersGiveAResultOrAClearError) {
    pixo::test::LeakGuard guard;
    struct Case {
        const char* module;
        std::function<std::vector<ph::Array>()> args;
        const char* identifier;  // expected error, or null for a result
    };
    // A uint8 image on the device built by awkwardImage; the cases give it shapes with no
    // elements.
    auto gpuZeros = [](std::vector<size_t> dims) { return awkwardImage(hxUINT8_CLASS, dims, false, true); };
    // A complex double image on the device. The cases below expect each module to refuse it with a
    // named error.
    auto complexGpu = [](std::vector<size_t> dims) { return awkwardImage(hxDOUBLE_CLASS, dims, true, true); };
    auto kernel = [] { return ph::toGPU(ph::makeArray<double>({3, 3}, std::vector<double>(9, 1.0 / 9))); };
    auto angles = [] { return ph::makeArray<double>({1, 2}, {0.0, 45.0}); };
    // Each listed case names the error identifier it expects, so none of them expects a result.
    const std::vector<Case> cases{
        {"lintapgpuvek", [&] { return vectorOf(gpuZeros({4, 5, 0}), kernel(), ph::makeString("replicate"), ph::makeScalarOf<uint8_t>(0)); }, "pixo:gpugeneric:cudaError"},
        {"lintapgpuvek", [&] { return vectorOf(gpuZeros({2, 2, 1, 0}), kernel(), ph::makeString("replicate"), ph::makeScalarOf<uint8_t>(0)); }, "pixo:gpugeneric:cudaError"},
        {"raysumc", [&] { return vectorOf(complexGpu({6, 4}), angles()); }, "pixo:raysumc:inputsIAndThetaMustBeDouble"},
        {"zoomixvek", [&] { return vectorOf(complexGpu({6, 4}), ph::makeArray<double>({1, 2}, {0.5, 0.5}), ph::makeArray<double>({1, 2}, {1.0, 1.0}), ph::makeScalar(2)); }, "pixo:resizeDim:invalidImage"},
        {"pairgapvek", [&] { return vectorOf(ph::toGPU(ph::makeArray<double>({2, 2}, {0, 0, 1, 1})), ph::makeString("euc")); }, "quanto:pairgapvek:BadInputType"},
        {"lintapgpuvek", [&] { return vectorOf(complexGpu({4, 5}), kernel(), ph::makeString("replicate"), ph::makeScalar(0)); }, "pixo:validate:gpuExpectedReal"},
        {"crestfindgpuvek", [&] { return vectorOf(complexGpu({4, 5}), ph::makeScalar(8)); }, "pixo:validate:gpuExpectedReal"},
        {"signflipgpuvek", [&] { return vectorOf(complexGpu({4, 5}), ph::makeScalar(0)); }, "pixo:validate:gpuExpectedReal"},
        {"georebuildgpuvek", [&] { return vectorOf(complexGpu({4, 5}), awkwardImage(hxDOUBLE_CLASS, {4, 5}, false, true), ph::makeScalar(8)); }, "pixo:validate:gpuExpectedReal"},
        {"ridgethingpuvek", [&] { return vectorOf(awkwardImage(hxDOUBLE_CLASS, {4, 5}, false, true), complexGpu({4, 5}), awkwardImage(hxDOUBLE_CLASS, {4, 5}, false, true), ph::makeScalar(1), ph::makeScalar(1), ph::makeScalar(0), ph::makeScalar(0), ph::makeScalar(0)); }, "pixo:validate:gpuExpectedReal"},
    };
    for (const Case& c : cases) {
        // As in the template test, modules that are not built are skipped without failing.
        if (!isBuilt(c.module)) continue;
        SCOPED_TRACE(c.module);
        // args stays alive and unchanged for the whole iteration, which keeps the pointers
        // collected in `in` valid through the call.
        std::vector<ph::Array> args = c.args();
        std::vector<const ph::Array*> in;
        for (const ph::Array& a : args) in.push_back(&a);
        // With an identifier the call must raise that host error; with null it must raise nothing.
        if (c.identifier)
            pixo::test::expectHostError([&] { ph::call(c.module, 1, in); }, c.identifier);
        else
            EXPECT_NO_THROW(ph::call(c.module, 1, in));
    }
}

}  // namespace
