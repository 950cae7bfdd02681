// The host stand-in: arrays, memory, GPU arrays, calls, errors, warnings,
// loading and the catalog. Module behaviour comes from the `probe` fixture.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <climits>
#include <regex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include <cuda_runtime.h>

#include "hx/gpu.h"
#include "hx/interrupt.h"
#include "pixo/device_array.h"
#include "pixo_test.h"

namespace {

using namespace pixo::host;
using pixo::test::expectHostError;
using pixo::test::LeakGuard;
using Args = std::vector<MsgArg>;

// Builds the mode string as the first input and the optional argument as the second, then calls
// the module with nOut output slots and returns the slots the host gives back. The mode picks the
// behaviour the module shows, and the default module is probe; one test passes probelock instead.
// Any HostError from call propagates, which expectHostError relies on.
std::vector<Array> probe(const std::string& mode, const Array* arg = nullptr, int nOut = 1,
                         const std::string& module = "probe") {
    // The input vector keeps only the address of m, so m has to stay alive until call returns; as
    // a local it does.
    Array m = makeString(mode);
    std::vector<const Array*> in{&m};
    if (arg) in.push_back(arg);
    return call(module, nOut, in);
}

// Errors raised by library functions called outside a module call leave as
// the raised exception; present them like a call's errors.
template <class F> void asHostError(F f) {
    // Library functions called directly by the test, such as hxCreateNumericMatrix, hxSetCell or
    // hxCalloc, throw the library exception rather than HostError. Rethrowing it here lets
    // expectHostError check them the same way it checks a module call. Other exception types pass
    // through untouched.
    try {
        f();
    } catch (const fl::except::IMsgIDException& e) {
        // The identifier, the argument list and the text taken from the catalog for the same
        // message, so the text matches what a failing call would carry.
        throw HostError(e.GetID(), e.GetBaseMsgIDObj()->arguments(), messageText(*e.GetBaseMsgIDObj()));
    }
}

// ---- catalog ----

// Every identifier of msgids.def, with a constructor that fills each argument.
struct AnyArg {
    // Stands in for any argument a message factory takes: it converts to 7 for a long parameter
    // and to "TXT" for a string one. A parameter of any other type would not compile, so the
    // catalog is limited to these two kinds.
    operator long() const { return 7; }
    operator std::string() const { return "TXT"; }
};
// The pack expansion yields one AnyArg per parameter type P. The comma operator throws away
// sizeof(P), which is there only to make P appear in the expansion. Each AnyArg then converts to
// the parameter type it lands on.
template <class R, class... P> R callWithAny(R (*f)(P...)) { return f(((void)sizeof(P), AnyArg{})...); }
// The unary plus turns the captureless lambda into a plain function pointer, so callWithAny can
// deduce its return and parameter types.
template <class L> resource_core::BaseMsgID construct(L lambda) {
    return callWithAny(+lambda);
}
// Each entry of msgids.def is an X line with a namespace, a component, a key, a parameter list and
// an argument list. X passes the trailing lists through to X_IMPL, which names them params and
// args.
#define X(ns, comp, key, ...) X_IMPL(ns, comp, key, __VA_ARGS__)
// Makes one pair per entry. The name is "ns:comp:key", built by stringising the tokens and joining
// the adjacent literals. The value comes from a lambda taking params that returns ns::comp::key
// args, with every parameter filled by AnyArg.
#define X_IMPL(ns, comp, key, params, args) \
    {#ns ":" #comp ":" #key, construct([] params -> resource_core::BaseMsgID { return ns::comp::key args; })},
// Filled during static initialisation; the two macros are undefined right after, so they don't
// reach the rest of the file.
const std::vector<std::pair<std::string, resource_core::BaseMsgID>> kAllIds = {
#include "hx/msgids.def"
};
#undef X
#undef X_IMPL

// For every catalog entry: the identifier has to equal the stringised name, the catalog has to
// know it, and the text must be neither the unknown-message fallback nor carry a leftover
// placeholder. Each argument (7 or TXT) must appear in the text.
TEST(Catalog, EveryIdentifierHasATextWithItsArgumentsSubstituted) {
    ASSERT_GT(kAllIds.size(), 60u);
    // Matches placeholders such as {0} or {12}.
    const std::regex placeholder(R"(\{[0-9]+\})");
    for (const auto& [name, id] : kAllIds) {
        SCOPED_TRACE(name);
        EXPECT_EQ(id.identifier(), name);
        EXPECT_TRUE(catalogHas(name));
        const std::string text = messageText(id);
        // A start position of 0 makes rfind test for a prefix: it gives 0 only when the text
        // begins with the fallback wording and npos otherwise.
        EXPECT_EQ(text.rfind("Unknown message", 0), std::string::npos) << text;
        EXPECT_FALSE(std::regex_search(text, placeholder)) << "unsubstituted placeholder: " << text;
        // AnyArg values render as "7" or "TXT", so finding each one proves its placeholder was
        // substituted.
        for (const MsgArg& a : id.arguments())
            EXPECT_NE(text.find(argToString(a)), std::string::npos) << "argument missing from: " << text;
    }
}

TEST(Catalog, SubstitutesArgumentsAndFallsBackForUnknownIdentifiers) {
    EXPECT_EQ(messageText(pixo::gpugeneric::cudaError("invalid configuration argument")),
              "A device operation failed: invalid configuration argument.");
    EXPECT_EQ(messageText(pixo::gpugeneric::nppFailure(-1000)), "A device image primitive failed with status -1000.");
    // UTF-16 arguments are rendered as UTF-8: u+00FC becomes C3 BC and u+00DF becomes C3 9F.
    EXPECT_EQ(argToString(MsgArg{std::u16string(u"gr\u00fc\u00df")}), "gr\xC3\xBC\xC3\x9F");
    // An identifier unknown to the catalog still yields text: the fallback prefix, the identifier,
    // then the arguments joined by ", " and a closing period.
    resource_core::BaseMsgID unknown("pixo:nowhere:nothing", {std::string("a"), 3L});
    EXPECT_FALSE(catalogHas("pixo:nowhere:nothing"));
    EXPECT_EQ(messageText(unknown), "Unknown message pixo:nowhere:nothing: a, 3.");
}

// ---- arrays and memory through the library ----

TEST(HostArrays, ShapeQueriesScalarsAndStrings) {
    // Records the accounting baseline that the later checks here compare against.
    LeakGuard guard;
    size_t dims3[] = {2, 3, 4};
    // For a 2x3x4 array, hxGetN is the product of every dimension after the first (3*4=12), while
    // hxGetM is the first (2) and the element count is 24.
    Array a(hxCreateNumericArray(3, dims3, hxINT16_CLASS, hxREAL));
    EXPECT_EQ(hxGetNumberOfElements(a.get()), 24u);
    EXPECT_EQ(hxGetN(a.get()), 12u);
    EXPECT_EQ(hxGetM(a.get()), 2u);
    EXPECT_EQ(a.get()->get_M(), 2u);
    for (int16_t v : a.real<int16_t>()) EXPECT_EQ(v, 0);  // zero-filled

    // Trailing singleton dimensions are dropped but two are always kept: {5,1,1} reads back as
    // {5,1}.
    size_t trailing[] = {5, 1, 1};
    Array t(hxCreateUninitNumericArray(3, trailing, hxUINT8_CLASS, hxREAL));
    EXPECT_EQ(t.dims(), (std::vector<size_t>{5, 1}));

    Array empty = makeEmpty(hxDOUBLE_CLASS, {0, 3});
    EXPECT_TRUE(hxIsEmpty(empty.get()));
    // The scalar of an empty array reads as 0.0 instead of raising.
    EXPECT_EQ(hxGetScalar(empty.get()), 0.0);
    EXPECT_EQ(hxGetScalar(makeScalarOf<int8_t>(-5).get()), -5.0);
    EXPECT_EQ(hxGetScalar(toGPU(makeScalarOf<float>(2.5f)).get()), 2.5);  // read from device memory
    EXPECT_TRUE(hxIsLogicalScalarTrue(makeScalarOf<bool>(true).get()));
    // Only a logical scalar counts as true; a double 1 does not.
    EXPECT_FALSE(hxIsLogicalScalarTrue(makeScalar(1).get()));

    Array s = makeString("euclidean");
    EXPECT_EQ(s.dims(), (std::vector<size_t>{1, 9}));
    EXPECT_EQ(hxArrayToStdString(s.get()), "euclidean");
    // A string is a 1xN char row, and the empty string becomes 0x0.
    EXPECT_EQ(makeString("").dims(), (std::vector<size_t>{0, 0}));
    // The copy is allocated by the host and has to be released with hxFree.
    char* copy = hxArrayToString(s.get());
    EXPECT_STREQ(copy, "euclidean");
    hxFree(copy);
    char* none = hxArrayToString(a.get());  // not char: empty, never null
    EXPECT_STREQ(none, "");
    hxFree(none);
}

// A GPU array created to start at zero is zero even when the device hands
// it a reused block that held other data (small and large blocks alike).
TEST(HostArrays, GpuArraysCreatedInitialisedAreZeroOverReusedMemory) {
    // Sides 8 and 300 give blocks of 512 and 720000 bytes. Each round fills an uninitialised block
    // with a non-zero byte and frees it, then asks for the same size with the zero flag set, so
    // the allocator may hand the dirty block back. Every byte must still read zero.
    for (size_t side : {size_t(8), size_t(300)}) {
        SCOPED_TRACE(side);
        const size_t dims[2] = {side, side};
        const size_t bytes = side * side * sizeof(double);
        for (int round = 0; round < 3; ++round) {
            hxGPUArray* dirty = hxGPUCreateGPUArray(2, dims, hxDOUBLE_CLASS, hxREAL, 0);
            std::memset(hxGPUGetData(dirty), 0x5a, bytes);
            hxGPUDestroyGPUArray(dirty);
            hxGPUArray* clean = hxGPUCreateGPUArray(2, dims, hxDOUBLE_CLASS, hxREAL, 1);
            const auto* d = static_cast<const unsigned char*>(hxGPUGetDataReadOnly(clean));
            EXPECT_TRUE(std::all_of(d, d + bytes, [](unsigned char b) { return b == 0; }));
            hxGPUDestroyGPUArray(clean);
        }
    }
}

// Cell, struct and unknown classes, and complex logical or char arrays, raise unsupportedClass
// with the class name in the first argument. A complex uint64 matrix is accepted and its imaginary
// part starts at zero.
TEST(HostArrays, CreationRefusesClassesWithoutElementStorage) {
    LeakGuard guard;
    const std::pair<hxClassID, hxComplexity> cases[] = {
        {hxCELL_CLASS, hxREAL}, {hxSTRUCT_CLASS, hxREAL}, {hxUNKNOWN_CLASS, hxREAL},
        {hxLOGICAL_CLASS, hxCOMPLEX}, {hxCHAR_CLASS, hxCOMPLEX}};
    for (auto [cls, cx] : cases) {
        HostError e = expectHostError([&] { asHostError([&] { hxCreateNumericMatrix(2, 2, cls, cx); }); },
                                      "pixo:host:unsupportedClass");
        EXPECT_NE(argToString(e.arguments.at(0)).find(hxClassName(cls)), std::string::npos);
    }
    Array ok(hxCreateNumericMatrix(2, 2, hxUINT64_CLASS, hxCOMPLEX));
    EXPECT_EQ(ok.imag<uint64_t>(), std::vector<uint64_t>(4, 0));
}

// hxGetString copies at most len-1 characters plus the terminator and returns 0 only when the
// whole text fit. With the six characters of "median": len 7 or 100 fits; len 6 gives "media" and
// 1; len 1 gives "" and 1. buf[len] staying 'Z' shows nothing was written at or past len.
TEST(HostArrays, GetStringCopiesAtMostLenMinusOne) {
    Array s = makeString("median");
    struct Case { size_t len; int rc; const char* text; } cases[] = {
        {7, 0, "median"}, {100, 0, "median"}, {6, 1, "media"}, {1, 1, ""}};
    for (const Case& c : cases) {
        char buf[128];
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(hxGetString(s.get(), buf, c.len), c.rc) << c.len;
        EXPECT_STREQ(buf, c.text) << c.len;
        EXPECT_EQ(buf[c.len], 'Z') << "wrote past len " << c.len;
    }
    char buf[8];
    // An array that is not char gives 1.
    EXPECT_EQ(hxGetString(makeScalar(1).get(), buf, sizeof buf), 1);
}

// Setting a cell destroys the element it held before. Reading an empty or out-of-range cell gives
// nullptr. Writing index 2 of a 1x2 cell raises with both arguments equal to 2, the index asked
// for and the cell's size. The count of +2 shows that the string handed to the failed set is not
// counted afterwards.
TEST(HostArrays, CellsOwnTheirElements) {
    LeakGuard guard;
    {
        Array c(hxCreateCellMatrix(1, 2));
        hxSetCell(c.get(), 0, hxCreateString("a"));
        hxSetCell(c.get(), 0, hxCreateString("b"));  // the first element is destroyed
        EXPECT_EQ(hxArrayToStdString(hxGetCell(c.get(), 0)), "b");
        EXPECT_EQ(hxGetCell(c.get(), 1), nullptr);
        EXPECT_EQ(hxGetCell(c.get(), 2), nullptr);
        HostError e = expectHostError([&] { asHostError([&] { hxSetCell(c.get(), 2, hxCreateString("x")); }); },
                                      "pixo:host:cellIndexOutOfRange");
        EXPECT_EQ(e.arguments, (Args{2L, 2L}));
        EXPECT_EQ(accounting().arrays, guard.baseline().arrays + 2);  // the cell and "b"
    }
}

// hxMalloc(0) still returns a block, and hxCalloc zeroes all 4*8=32 bytes; both count as host
// blocks until freed. hxFree ignores null and pointers the host didn't hand out. SIZE_MAX*16
// overflows, and that is raised as outOfMemory.
TEST(HostMemory, BlocksOutsideCallsLiveUntilFreed) {
    LeakGuard guard;
    void* p = hxMalloc(0);
    void* q = hxCalloc(4, 8);
    ASSERT_NE(p, nullptr);
    for (int k = 0; k < 32; ++k) EXPECT_EQ(static_cast<unsigned char*>(q)[k], 0);
    EXPECT_EQ(accounting().hostBlocks, guard.baseline().hostBlocks + 2);
    hxFree(p);
    hxFree(q);
    hxFree(nullptr);
    int local = 0;
    hxFree(&local);  // not the host's: ignored
    expectHostError([] { asHostError([] { hxCalloc(SIZE_MAX, 16); }); }, "pixo:host:outOfMemory");
}

// ---- round trips host <-> device for every class ----

template <class T> void roundTrip(bool complex) {
    // Builds a 3x5x2 array (30 elements), sends it to the device, then brings it back two ways:
    // echoed through the module and gathered by toHost, and gathered inside the module through two
    // outputs. All five copies must keep the class and the real and imaginary data.
    SCOPED_TRACE(std::string(hxClassName(classOf<T>())) + (complex ? " complex" : " real"));
    LeakGuard guard;
    const std::vector<size_t> dims{3, 5, 2};
    auto re = pixo::test::randomData<T>(30, 1);
    auto im = pixo::test::randomData<T>(30, 2);
    Array host = complex ? makeComplex<T>(dims, re, im) : makeArray<T>(dims, re);
    Array dev = toGPU(host);
    ASSERT_TRUE(dev.isGPU());
    EXPECT_EQ(dev.dims(), dims);
    EXPECT_EQ(dev.isComplex(), complex);
    // The device range spans numel*sizeof(T), doubled for complex; complex double needs 30*8*2=480
    // bytes.
    EXPECT_TRUE(pixo::device::isDeviceRange(dev.get()->realData, host.numel() * sizeof(T) * (complex ? 2 : 1)));
    if (complex) {  // device data are interleaved (re, im) pairs
        // The first four values are re0, im0, re1, im1, so d[2] and d[3] are element 1.
        T d[4];
        pixo::device::hostSideCopy(d, dev.get()->realData, sizeof d);
        EXPECT_EQ(d[2], re[1]);
        EXPECT_EQ(d[3], im[1]);
    }
    // The module's copy on the device, then back to the host in several ways.
    std::vector<Array> echoed = probe("echo", &dev);
    Array back = toHost(echoed[0]);
    std::vector<Array> gathered = probe("gpu-from", &host, 2);
    for (const Array* a : {&dev, &echoed[0], &back, &gathered[0], &gathered[1]}) {
        EXPECT_EQ(a->classID(), classOf<T>());
        EXPECT_EQ(a->real<T>(), re);
        EXPECT_EQ(a->imag<T>(), complex ? im : std::vector<T>{});
    }
    EXPECT_FALSE(back.isGPU());
    EXPECT_FALSE(gathered[1].isGPU());
}

TEST(GpuArrays, RoundTripEveryClassRealAndComplex) {
    // Logical is covered by bytes here and checked on its own below as a real logical array.
    roundTrip<uint8_t>(false);  // logical via bytes below
    roundTrip<int8_t>(false);
    roundTrip<int16_t>(false);
    roundTrip<uint16_t>(false);
    roundTrip<int32_t>(false);
    roundTrip<uint32_t>(false);
    roundTrip<int64_t>(false);
    roundTrip<uint64_t>(false);
    roundTrip<float>(false);
    roundTrip<double>(false);
    roundTrip<char>(false);
    for (bool c : {true}) {
        roundTrip<double>(c);
        roundTrip<float>(c);
        roundTrip<int16_t>(c);
        roundTrip<uint64_t>(c);
    }
    LeakGuard guard;
    auto bits = pixo::test::randomData<bool>(12, 3);
    Array logical = pixo::test::gpuImage<bool>(3, 4, bits);
    EXPECT_EQ(logical.classID(), hxLOGICAL_CLASS);
    EXPECT_EQ(pixo::test::values<bool>(toHost(probe("echo", &logical)[0])), bits);
}

// Cells cannot go to the device: both toGPU and the module's gather raise unsupportedClass, naming
// the class "cell".
TEST(GpuArrays, CellsAndComplexLogicalsAreRefused) {
    LeakGuard guard;
    std::vector<Array> elems;
    elems.push_back(makeScalar(1));
    Array cell = makeCell({1, 1}, std::move(elems));
    HostError e = expectHostError([&] { toGPU(cell); }, "hxgpu:array:unsupportedClass");
    EXPECT_EQ(e.arguments, (Args{std::string("cell")}));
    expectHostError([&] { probe("gpu-from", &cell); }, "hxgpu:array:unsupportedClass");
}

// ---- calls ----

TEST(Calls, OutputsAreReturnedInTheirSlots) {
    // The host returns as many slots as were requested, and a slot the module leaves unset reads
    // as an empty Array. Asking for zero outputs still gives one slot, and the module fills it.
    LeakGuard guard;
    Array x = makeScalar(4);
    std::vector<Array> one = probe("two-outputs", &x, 1);
    ASSERT_EQ(one.size(), 1u);
    std::vector<Array> three = probe("two-outputs", &x, 3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].real<double>(), std::vector<double>{4});
    EXPECT_EQ(three[1].text(), "second");
    EXPECT_FALSE(three[2]);  // left empty by the module
    std::vector<Array> zero = probe("two-outputs", &x, 0);  // one slot even for nOut 0
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_TRUE(zero[0]);
}

// The module returns its input as both outputs; the host copies them, so no output shares an array
// with the input or with the other output.
TEST(Calls, AnOutputThatRepeatsAnInputIsCopied) {
    LeakGuard guard;
    Array x = pixo::test::gpuImage<float>(2, 2, {1, 2, 3, 4});
    std::vector<Array> out = probe("alias-input", &x, 2);
    EXPECT_NE(out[0].get(), x.get());
    EXPECT_NE(out[1].get(), out[0].get());
    EXPECT_EQ(out[1].real<float>(), (std::vector<float>{1, 2, 3, 4}));
}

// Memory lent to calls: read in place, never freed, unregistered when the
// loan ends; outputs made over it come back as copies.
TEST(Calls, LentMemoryIsReadInPlaceAndNeverKeptByAnOutput) {
    // Lending registers the host buffer as one more device allocation without counting any bytes,
    // and lent data cannot be handed over. A second loan of the same buffer is refused without
    // leaving a pending CUDA error. Outputs made from the lent input are copies that can be handed
    // over. Once the loan ends, the buffer is no longer a device range.
    PIXO_SKIP_UNLESS_CPU_DEVICE();
    LeakGuard guard;
    alignas(16) float data[6] = {1, 2, 3, 4, 5, 6};
    {
        LentArray lent = LentArray::lend(hxSINGLE_CLASS, {2, 3}, false, data);
        ASSERT_NE(lent.get(), nullptr);
        EXPECT_TRUE(hxIsGPUArray(lent.get()));
        EXPECT_EQ(hxGetData(lent.get()), static_cast<void*>(data));
        EXPECT_EQ(pixo::device::liveAllocations(), guard.baseline().deviceAllocations + 1);
        EXPECT_EQ(pixo::device::bytesInUse(), guard.baseline().deviceBytes);
        EXPECT_FALSE(canHandOverDeviceData(lent.get()));
        // Taken by another loan at the same time: refused, the caller copies.
        EXPECT_EQ(LentArray::lend(hxSINGLE_CLASS, {2, 3}, false, data).get(), nullptr);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // nothing left for the next call
        for (const char* mode : {"gpu-from", "alias-input"}) {
            Array m = makeString(mode);
            // Raw hxArray pointers are passed because a LentArray is not an Array.
            std::vector<Array> out = call("probe", 1, std::vector<const hxArray*>{m.get(), lent.get()});
            ASSERT_TRUE(out[0]);
            EXPECT_NE(hxGetData(out[0].get()), static_cast<void*>(data)) << mode;
            EXPECT_TRUE(canHandOverDeviceData(out[0].get())) << mode;
            EXPECT_EQ(out[0].real<float>(), (std::vector<float>{1, 2, 3, 4, 5, 6})) << mode;
        }
    }
    EXPECT_FALSE(pixo::device::isDeviceRange(data, sizeof data));
    // Misaligned data, empty arrays and classes without numbers are copied instead.
    EXPECT_EQ(LentArray::lend(hxUINT8_CLASS, {1, 3}, false, reinterpret_cast<char*>(data) + 1).get(), nullptr);
    EXPECT_EQ(LentArray::lend(hxSINGLE_CLASS, {0, 3}, false, data).get(), nullptr);
    EXPECT_EQ(LentArray::lend(hxCHAR_CLASS, {1, 3}, false, data).get(), nullptr);
    // Device memory is lent as it is, without a registration.
    void* owned = nullptr;
    // Memory that the device array already owns is lent without a new registration, so the count
    // stays at baseline+1, which is dev itself. The memory remains a device range after that loan
    // ends.
    Array dev = makeUninitialisedDeviceArray(hxSINGLE_CLASS, {2, 3}, false, &owned);
    EXPECT_TRUE(canHandOverDeviceData(dev.get()));
    {
        LentArray again = LentArray::lend(hxSINGLE_CLASS, {2, 3}, false, owned);
        ASSERT_NE(again.get(), nullptr);
        EXPECT_EQ(pixo::device::liveAllocations(), guard.baseline().deviceAllocations + 1);
    }
    EXPECT_TRUE(pixo::device::isDeviceRange(owned, 24));
}

// The module allocates with hxMalloc and never frees; the host releases the block when the call
// ends, so the count is back at the baseline.
TEST(Calls, MemoryLeftByTheModuleIsFreedAtCallEnd) {
    LeakGuard guard;
    Array x = makeString("abc");
    EXPECT_EQ(probe("string", &x)[0].text(), "abc");
    probe("leak-hxmalloc");
    EXPECT_EQ(accounting().hostBlocks, guard.baseline().hostBlocks);
}

TEST(Calls, GpuScalarsAndTheCInterface) {
    LeakGuard guard;
    Array g = pixo::test::gpuImage<double>(1, 1, {3.5});
    EXPECT_EQ(probe("scalar", &g)[0].real<double>(), std::vector<double>{3.5});
    Array e = toGPU(makeEmpty(hxSINGLE_CLASS, {0, 0}));
    // An empty GPU array reads as the scalar 0.
    EXPECT_EQ(probe("scalar", &e)[0].real<double>(), std::vector<double>{0});
    Array h = pixo::test::hostImage<int32_t>(2, 3, {1, -2, 3, -4, 5, -6});
    Array out = std::move(probe("c-api", &h)[0]);
    EXPECT_TRUE(out.isGPU());
    EXPECT_EQ(out.real<int32_t>(), (std::vector<int32_t>{1, -2, 3, -4, 5, -6}));
    Array dims = makeArray<double>({1, 3}, {4, 0, 2});
    // A shape of {4,0,2} keeps its zero middle dimension and its trailing 2.
    Array z = std::move(probe("gpu-create", &dims)[0]);
    EXPECT_EQ(z.dims(), (std::vector<size_t>{4, 0, 2}));
    EXPECT_TRUE(z.isGPU());
}

TEST(Calls, CellOutputsOwnTheirElements) {
    LeakGuard guard;
    Array x = pixo::test::gpuImage<uint16_t>(1, 2, {7, 9});
    Array c = std::move(probe("cell", &x)[0]);
    ASSERT_EQ(c.classID(), hxCELL_CLASS);
    EXPECT_EQ(hxArrayToStdString(c.cell(0)), "first");
    EXPECT_TRUE(c.cell(1)->onDevice);
    // Four arrays are counted: x, the cell and its two elements, one a string and one on the
    // device.
    EXPECT_EQ(accounting().arrays, guard.baseline().arrays + 4);  // x, the cell, two elements
}

// Every error path: the identifier, its arguments and text, and nothing left behind.
TEST(Calls, ErrorsCarryIdentifierArgumentsAndTextAndLeakNothing) {
    Array boom = makeString("boom");
    Array host = makeScalar(1);
    struct Case {
        const char* mode;
        const Array* arg;
        const char* id;
        Args args;
        const char* text;
    } cases[] = {
        {"raise", &boom, "pixo:gpugeneric:cudaError", {std::string("boom")}, "A device operation failed: boom."},
        {"raise-after-output", nullptr, "pixo:gpugeneric:cudaError", {std::string("after output")}, nullptr},
        {"raise-after-gpu-output", nullptr, "pixo:gpugeneric:cudaError", {std::string("after GPU output")}, nullptr},
        {"cell-out-of-range", nullptr, "pixo:host:cellIndexOutOfRange", {2L, 2L}, nullptr},
        {"not-on-device", &host, "hxgpu:array:notOnDevice", {}, nullptr},
        {"gpu-oom", nullptr, "hxgpu:array:outOfMemory", {long{8} << 40}, nullptr},
        {"throw-std", nullptr, "pixo:host:moduleException", {std::string("probe failure")},
         "The module failed with an unexpected error: probe failure"},
        {"bad-alloc", nullptr, "pixo:host:outOfMemory", {}, nullptr},
    };
    for (bool reportReturns : {false, true}) {
        setLegacyErrorReturns(reportReturns);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.mode) + (reportReturns ? " (report returns)" : ""));
            LeakGuard guard;
            HostError e = expectHostError([&] { probe(c.mode, c.arg, 2); }, c.id);
            EXPECT_EQ(e.arguments, c.args);
            EXPECT_EQ(e.text, messageText(resource_core::BaseMsgID(c.id, c.args)));
            if (c.text) {
                EXPECT_EQ(e.text, c.text);
            }
        }
        // Restored after each pass so later tests start with the mode off.
        setLegacyErrorReturns(false);
    }
}

// The position is 2 because input 1 is always the mode string. The class error lists the function,
// the variable, the position and the allowed classes. The attribute error names the broken
// attribute: a complex array fails real, sparse fails nonsparse, 2x2x2 fails 2d, and a 0x4 array
// fails nonempty.
TEST(Calls, ValidatorsNameFunctionVariableAndPosition) {
    LeakGuard guard;
    Array i64 = makeArray<int64_t>({2, 2}, {1, 2, 3, 4});
    HostError e = expectHostError([&] { probe("validate-class", &i64); }, "hxgpu:validate:badClass");
    EXPECT_EQ(e.arguments, (Args{std::string("probe"), std::string("BW"), 2L, std::string("logical, uint8, double")}));
    EXPECT_NE(e.text.find("input number 2, BW"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find("probe"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find("logical, uint8, double"), std::string::npos) << e.text;
    Array ok = makeArray<uint8_t>({2, 2}, {1, 0, 1, 0});
    EXPECT_NO_THROW(probe("validate-class", &ok));

    std::vector<std::pair<Array, std::string>> attrs;
    attrs.emplace_back(makeComplex<double>({2, 2}, {1, 2, 3, 4}, {0, 0, 0, 1}), "real");
    attrs.emplace_back(markSparse(makeScalar(1)), "nonsparse");
    attrs.emplace_back(makeEmpty(hxDOUBLE_CLASS, {2, 2, 2}), "2d");
    attrs.emplace_back(toGPU(makeEmpty(hxDOUBLE_CLASS, {0, 4})), "nonempty");
    for (const auto& [arg, name] : attrs) {
        HostError a = expectHostError([&] { probe("validate-attributes", &arg); }, "hxgpu:validate:badAttribute");
        EXPECT_EQ(a.arguments, (Args{std::string("probe"), std::string("BW"), 2L, name}));
        EXPECT_NE(a.text.find("input number 2, BW"), std::string::npos) << a.text;
    }
    Array fine = toGPU(makeScalar(2));
    EXPECT_NO_THROW(probe("validate-attributes", &fine));
}

// Warnings pile up across calls until taken, and taking them clears the list; the first take
// empties anything left by earlier tests.
TEST(Calls, WarningsAreCollectedUntilTaken) {
    takeWarnings();
    probe("warn");
    std::vector<Warning> w = takeWarnings();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].identifier, "pixo:binnixcgpu:inputHasNaNs");
    EXPECT_EQ(w[0].text, messageText(pixo::binnixcgpu::inputHasNaNs()));
    EXPECT_EQ(w[1].identifier, "pixo:validate:tooManyInputs");
    EXPECT_EQ(w[1].arguments, (Args{std::string("probe")}));
    EXPECT_EQ(w[1].text, "Too many input arguments for probe.");
    EXPECT_TRUE(takeWarnings().empty());
}

// Four threads each run 50 rounds of echo, leak and raise at once, with distinct seeds t*100+k. A
// wrong echo or a missing error is counted atomically, and the guard checks after the join that
// nothing leaked.
TEST(Calls, ConcurrentCallsKeepTheirOwnState) {
    LeakGuard guard;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int k = 0; k < 50; ++k) {
                auto data = pixo::test::randomData<double>(64, t * 100 + k);
                Array x = pixo::test::gpuImage<double>(8, 8, data);
                if (toHost(probe("echo", &x)[0]).real<double>() != data) ++failures;
                probe("leak-hxmalloc");
                try {
                    probe("raise-after-gpu-output");
                    ++failures;
                } catch (const HostError&) {
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// Refused before the module runs: an unset input, whether a default Array or a null pointer,
// raises with its 1-based position 2, and more than kMaxOutputs outputs raises too. Exactly
// kMaxOutputs is accepted.
TEST(Calls, UnsetInputsAndTooManyOutputsAreRefusedBeforeTheModuleRuns) {
    LeakGuard guard;
    Array mode = makeString("echo");
    Array unset;
    HostError e = expectHostError([&] { call("probe", 1, {&mode, &unset}); }, "pixo:host:unsetInput");
    EXPECT_EQ(e.arguments, (Args{2L}));
    expectHostError([&] { call("probe", 1, std::vector<const hxArray*>{mode.get(), nullptr}); },
                    "pixo:host:unsetInput");
    Array x = makeScalar(1);
    expectHostError([&] { call("probe", kMaxOutputs + 1, {&mode, &x}); }, "pixo:host:tooManyOutputs");
    EXPECT_EQ(call("probe", kMaxOutputs, {&mode, &x}).size(), size_t(kMaxOutputs));
}

// A request from another thread ends a running call at its next check; the
// next call starts with the request withdrawn.
TEST(Calls, AnInterruptEndsTheRunningCallAndIsWithdrawnForTheNext) {
    // The leftover request is withdrawn when the call starts, so only the thread's requests every
    // 20 ms end the call. A request is still pending afterwards, and the next call withdraws it at
    // its start, so echo succeeds and nothing is pending after it.
    LeakGuard guard;
    pixo::host::requestInterrupt();  // left over from before: withdrawn when the call starts
    std::atomic<bool> stop{false};
    std::thread requester([&] {
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pixo::host::requestInterrupt();
        }
    });
    Array wait = makeString("wait-for-interrupt");
    expectHostError([&] { call("probe", 1, {&wait}); }, "pixo:frame:interrupted");
    stop = true;
    requester.join();
    EXPECT_TRUE(hxIsInterruptPending());
    Array x = makeScalar(2);
    EXPECT_EQ(probe("echo", &x)[0].real<double>(), std::vector<double>{2});
    EXPECT_FALSE(hxIsInterruptPending());
}

// ---- loading ----

TEST(Loading, ModulesAreNamedByFileNameOnly) {
    // Names with a path separator or a leading dot, and the empty name, raise badModuleName
    // carrying the name. A missing module raises moduleNotFound, whose second argument names the
    // file searched for, and is not recorded as loaded.
    for (const char* bad : {"../probe", "/tmp/probe", "sub/probe", ".probe", ".", ""}) {
        HostError e = expectHostError([&] { call(bad, 1, std::vector<const hxArray*>{}); }, "pixo:host:badModuleName");
        EXPECT_EQ(e.arguments, (Args{std::string(bad)}));
    }
    HostError missing = expectHostError([] { call("no_such_module", 1, std::vector<const hxArray*>{}); },
                                        "pixo:host:moduleNotFound");
    ASSERT_EQ(missing.arguments.size(), 2u);
    EXPECT_EQ(missing.arguments[0], MsgArg{std::string("no_such_module")});
    EXPECT_NE(argToString(missing.arguments[1]).find("no_such_module.so"), std::string::npos);
    EXPECT_FALSE(isLoaded("no_such_module"));
}

// The library directory holds a shared library without the entry point, so it is refused with a
// message naming vekFunction. Setting an empty path goes back to the default, which must equal the
// path in use before.
TEST(Loading, ALibraryWithoutTheEntryIsRefused) {
    const std::string saved = modulePath();
    setModulePath(saved + "/../lib");  // the platform libraries have no vekFunction
    HostError e = expectHostError([] { call("libpixo_device", 1, std::vector<const hxArray*>{}); },
                                  "pixo:host:moduleNotFound");
    setModulePath("");
    EXPECT_EQ(modulePath(), saved);
    ASSERT_EQ(e.arguments.size(), 2u);
    EXPECT_NE(argToString(e.arguments[1]).find("vekFunction"), std::string::npos);
}

// With the variable unset, the fallback path ends in "/../modules" (11 characters). The variable
// is restored before any check, so a failing assertion cannot leave it unset. realpath resolves
// both paths before comparing them.
TEST(Loading, DefaultModuleDirectoryIsBesideTheLibraryDirectory) {
    const char* env = std::getenv("PIXO_MODULE_PATH");
    if (!env) GTEST_SKIP() << "PIXO_MODULE_PATH is not set";
    const std::string saved = env;
    unsetenv("PIXO_MODULE_PATH");
    const std::string fallback = modulePath();
    setenv("PIXO_MODULE_PATH", saved.c_str(), 1);
    EXPECT_EQ(fallback.substr(fallback.size() - 11), "/../modules");
    char a[4096], b[4096];  // the build puts lib/ and modules/ side by side
    ASSERT_NE(realpath(fallback.c_str(), a), nullptr) << fallback;
    ASSERT_NE(realpath(saved.c_str(), b), nullptr) << saved;
    EXPECT_STREQ(a, b);
}

// Unloading drops every module except those that locked themselves, as probelock does in lock
// mode. probe is loaded again on its next call and stays unlocked.
TEST(Loading, UnloadKeepsOnlyLockedModules) {
    Array one = makeScalar(1);
    probe("echo", &one);
    probe("lock", nullptr, 1, "probelock");
    EXPECT_TRUE(isLoaded("probe"));
    EXPECT_FALSE(isLocked("probe"));
    EXPECT_TRUE(isLocked("probelock"));
    unloadModules();
    EXPECT_FALSE(isLoaded("probe"));
    EXPECT_TRUE(isLoaded("probelock"));
    EXPECT_TRUE(isLocked("probelock"));
    Array x = makeScalar(6);
    EXPECT_EQ(probe("echo", &x)[0].real<double>(), std::vector<double>{6});  // loaded again
    EXPECT_FALSE(isLocked("probe"));
}

// Every plug-in in the module directory exports vekFunction and nothing else.
TEST(Loading, ModulesExportOnlyTheEntry) {
    // Lists the .so files (a bare ".so" is skipped) and runs nm on each one, keeping the last
    // space-separated field of every line as a symbol. stderr is merged in, so an nm error line
    // would also land in the set and fail the comparison, and a non-zero pclose shows nm failed.
    const std::string dir = modulePath();
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) files.push_back(n);
    }
    closedir(d);
    EXPECT_FALSE(files.empty());
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        std::string cmd = "nm -D --defined-only '" + dir + "/" + f + "' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::set<std::string> symbols;
        char line[4096];
        while (fgets(line, sizeof line, p)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            size_t sp = s.rfind(' ');
            symbols.insert(sp == std::string::npos ? s : s.substr(sp + 1));
        }
        EXPECT_EQ(pclose(p), 0);
        EXPECT_EQ(symbols, std::set<std::string>{"vekFunction"});
    }
}

}  // namespace
