// The module side of errors: identifier objects, the exception type every
// module instantiates, and the raising routine.
#include <memory>
#include <string>

#include "../frame/include/frame/classes.h"
#include "../frame/include/frame/grid.h"
#include "../frame/include/frame/launch.h"
#include "../frame/include/frame/raise.h"
#include "../frame/include/frame/status.h"
#include "pixo_test.h"

namespace {

using pixo::host::MsgArg;
using Args = std::vector<MsgArg>;
// The catch clauses below name the identifier type through this alias, so each one matches only a
// raise built from that identifier class.
template <class Id> using Exc = fl::except::Exception<Id, std::exception, void>;

// One identifier object with the identifier text and the argument list it is expected to report.
struct IdCase {
    std::string name;
    resource_core::BaseMsgID id;
    std::string identifier;
    Args args;
};

// Each identifier object reports its text, a catalog key derived from it and its constructor
// arguments in order, with integers held as long (-7 becomes -7L).
TEST(MsgIds, StoreIdentifierKeyAndArgumentsInOrder) {
    // The cases cover zero, one, two and four arguments, texts mixed with integers, a prefix other
    // than pixo and an upper-camel final name.
    const IdCase cases[] = {
        {"text", pixo::gpugeneric::cudaError("invalid argument"), "pixo:gpugeneric:cudaError", {std::string("invalid argument")}},
        {"long", pixo::gpugeneric::nppFailure(-7), "pixo:gpugeneric:nppFailure", {-7L}},
        {"none", pixo::gpugeneric::nppTextureBindError(), "pixo:gpugeneric:nppTextureBindError", {}},
        {"two texts", pixo::validate::gpuExpected2d("1", "I"), "pixo:validate:gpuExpected2d",
         {std::string("1"), std::string("I")}},
        {"mixed", hxgpu::validate::badClass("ccmark", "BW", 1, "logical, uint8"), "hxgpu:validate:badClass",
         {std::string("ccmark"), std::string("BW"), 1L, std::string("logical, uint8")}},
        {"upper camel", quanto::pairgapvek::OutputTooLarge(), "quanto:pairgapvek:OutputTooLarge", {}},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.id.identifier(), c.identifier);
        // The catalog key is the identifier with every ':' turned into '.', so
        // "pixo:gpugeneric:cudaError" gives "pixo.gpugeneric.cudaError".
        std::string key = c.identifier;
        for (char& ch : key)
            if (ch == ':') ch = '.';
        EXPECT_EQ(c.id.catalogKey(), key);
        EXPECT_EQ(c.id.arguments(), c.args);
        // The static accessor must agree with the object's own identifier() for every case.
        EXPECT_EQ(fl::except::IMsgIDException::get_error_id(c.id), c.identifier);
    }
}

// A copy and an assignment must each own their arguments: the original is destroyed before either
// is read.
TEST(MsgIds, CopiesAreDeepAndIndependent) {
    // If the copy shared the original's argument storage, reading it after reset would read freed
    // memory.
    auto original = std::make_unique<pixo::gpugeneric::cudaError>(std::string(200, 'x'));
    pixo::gpugeneric::cudaError copy(*original);
    pixo::gpugeneric::cudaError assigned("other");
    // Assigning over an object that already holds "other" must replace that argument, not keep or
    // append to it.
    assigned = copy;
    original.reset();
    EXPECT_EQ(copy.arguments(), Args{std::string(200, 'x')});
    EXPECT_EQ(assigned.arguments(), copy.arguments());
    EXPECT_EQ(assigned.identifier(), "pixo:gpugeneric:cudaError");
}

// The exception's narrow and UTF-16 texts are both the catalog message with the argument placed in
// it.
TEST(ExceptionType, ReportsIdArgumentsAndCatalogText) {
    const Exc<pixo::gpugeneric::cudaError> e(pixo::gpugeneric::cudaError("out of memory"));
    EXPECT_EQ(e.GetID(), "pixo:gpugeneric:cudaError");
    ASSERT_NE(e.GetBaseMsgIDObj(), nullptr);
    EXPECT_EQ(e.GetBaseMsgIDObj()->arguments(), Args{std::string("out of memory")});
    EXPECT_STREQ(e.what(), "A device operation failed: out of memory.");
    EXPECT_EQ(e.GetUnicodeMessageTxt(), u"A device operation failed: out of memory.");
    // A four-byte UTF-8 sequence must come out as two UTF-16 units, not be cut or replaced.
    EXPECT_EQ(e.convert_str(std::string("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80")), u"\u00e9t\u00e9 \U0001F600");
}

// clone gives an object of the same dynamic type with its own identifier object, and rethrow
// throws that type.
TEST(ExceptionType, CloneAndRethrowKeepTheIdentifier) {
    const Exc<pixo::gpugeneric::nppFailure> e(pixo::gpugeneric::nppFailure(42));
    std::unique_ptr<fl::except::IException> clone(e.clone());
    auto* typed = dynamic_cast<Exc<pixo::gpugeneric::nppFailure>*>(clone.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->GetID(), e.GetID());
    EXPECT_EQ(typed->GetBaseMsgIDObj()->arguments(), Args{42L});
    EXPECT_NE(typed->GetBaseMsgIDObj(), e.GetBaseMsgIDObj());  // a copy, not a share

    try {
        clone->rethrow();
        FAIL() << "rethrow returned";
    } catch (const std::exception& caught) {  // the standard base is reachable too
        // The thrown object is reachable both as std::exception and as the message-identifier
        // interface.
        auto* msg = dynamic_cast<const fl::except::IMsgIDException*>(&caught);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->GetID(), "pixo:gpugeneric:nppFailure");
        EXPECT_EQ(msg->GetBaseMsgIDObj()->arguments(), Args{42L});
    }
}

// hxErrMsgId never returns, whether the host's report unwinds or returns.
TEST(Raising, NeverReturnsInEitherReportingMode) {
    // The host's report may either unwind or return; hxErrMsgId must throw the typed exception in
    // both modes.
    for (bool reportReturns : {false, true}) {
        SCOPED_TRACE(reportReturns ? "report returns" : "report unwinds");
        pixo::host::setLegacyErrorReturns(reportReturns);
        bool returned = false;
        try {
            pixo::validate::tooManyInputs id("binnix");
            hxErrMsgId(id);
            returned = true;
        } catch (const Exc<pixo::validate::tooManyInputs>& e) {
            EXPECT_EQ(e.GetID(), "pixo:validate:tooManyInputs");
            EXPECT_EQ(e.GetBaseMsgIDObj()->arguments(), Args{std::string("binnix")});
        }
        // The unwinding mode is put back on each pass so later tests see the default.
        pixo::host::setLegacyErrorReturns(false);
        EXPECT_FALSE(returned);
    }
}

// With reports set to return, the legacy report call completes without throwing and adds no
// warnings.
TEST(Raising, ReportWithoutUnwindingRecordsNothing) {
    pixo::test::ScopedLegacyErrorReturns returns;
    const Exc<pixo::ccmark::badConn> e(pixo::ccmark::badConn{});
    EXPECT_NO_THROW(matrix::detail::do_legacy_hx_error(e));
    EXPECT_TRUE(pixo::host::takeWarnings().empty());
}

// Every tile of a folded grid is named exactly once, and grids no launch can
// hold are refused rather than cut short.
TEST(Grid, FoldedGridCoversEveryTileOrIsRefused) {
    using pixo::framework::foldedGrid;
    // The per-dimension limit for y and z; the product yz*yz is the most tile rows a folded grid
    // can name.
    const uint64_t yz = pixo::device::kMaxGridDimYZ;
    struct Case {
        uint64_t tilesX, tilesY;
        bool launchable;
    };
    // Each limit is tried exactly at its edge and one past it, and a zero count in either
    // dimension must be refused.
    const Case cases[] = {{1, 1, true},           {7, 65535, true},         {3, 65536, true},
                          {2, 3 * yz + 5, true},  {1, yz * yz, true},       {1, yz * yz + 1, false},
                          {pixo::device::kMaxGridDimX, 1, true},            {uint64_t(pixo::device::kMaxGridDimX) + 1, 1, false},
                          {0, 5, false},          {5, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tilesX) + "x" + std::to_string(c.tilesY));
        const dim3 g = foldedGrid(c.tilesX, c.tilesY);
        // A refused grid shows as a zero dimension or a y or z beyond the limit, so this test
        // decides refusal only from the returned dim3.
        const bool launchable = g.x != 0 && g.y != 0 && g.z != 0 && g.y <= yz && g.z <= yz;
        ASSERT_EQ(launchable, c.launchable);
        if (!launchable) continue;
        // The x count is kept as given; only the tile rows are spread over y and z.
        EXPECT_EQ(g.x, c.tilesX);
        // The last block of the grid reaches the last tile column, the one
        // before that is one below it only when the grid is full.
        pixo::device::Block last{dim3(0, g.y - 1, g.z - 1), dim3(), g, nullptr, 0};
        EXPECT_GE(pixo::framework::foldedTileY(last) + 1, c.tilesY);
        EXPECT_LT(pixo::framework::foldedTileY(last) + 1 - c.tilesY, yz);
        // The first block of the last z slice must still name a real tile row, so folding never
        // adds a whole slice of empty blocks.
        pixo::device::Block first{dim3(0, 0, g.z - 1), dim3(), g, nullptr, 0};
        EXPECT_LT(pixo::framework::foldedTileY(first), c.tilesY);
    }
}

TEST(Grid, StridedGridIsCappedAtTheLimits) {
    // Both counts lie far beyond the limits, and the grid is clamped to the x and y maxima with z
    // left at 1.
    const dim3 g = pixo::framework::stridedGrid(uint64_t(1) << 40, uint64_t(1) << 20);
    EXPECT_EQ(g.x, pixo::device::kMaxGridDimX);
    EXPECT_EQ(g.y, pixo::device::kMaxGridDimYZ);
    EXPECT_EQ(g.z, 1u);
}

TEST(Grid, LinearGridHoldsItsCountOrIsRefused) {
    const uint64_t limit = pixo::device::kMaxGridDimX;
    const struct {
        uint64_t blocks;
        unsigned x;
    } cases[] = {{1, 1}, {65536, 65536}, {limit, unsigned(limit)}, {limit + 1, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        const dim3 g = pixo::framework::linearGrid(c.blocks);
        EXPECT_EQ(g.x, c.x);
        EXPECT_EQ(g.y, 1u);
        EXPECT_EQ(g.z, 1u);
    }
}

// Called once per block: a 5x2 grid of 32-thread blocks gives 10, not 320.
void countBlock(const pixo::device::Block&, unsigned* blocks) { atomicAdd(blocks, 1u); }

// The status of the step that failed, which also stays in the last error for
// the entry's check; a refused configuration runs nothing.
TEST(Launch, ReturnsTheFirstFailureAndLeavesItInTheLastError) {
    unsigned* blocks = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&blocks), sizeof(unsigned)), cudaSuccess);
    ASSERT_EQ(cudaMemset(blocks, 0, sizeof(unsigned)), cudaSuccess);
    auto count = [&] {
        unsigned n = 0;
        EXPECT_EQ(cudaMemcpy(&n, blocks, sizeof n, cudaMemcpyDeviceToHost), cudaSuccess);
        return n;
    };
    EXPECT_EQ(pixo::framework::launchKernel(dim3(5, 2, 1), dim3(32, 1, 1), 0, countBlock, blocks), cudaSuccess);
    EXPECT_EQ(count(), 10u);
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    // A zero x dimension is refused with invalid configuration, and the count staying at 10 shows
    // no block ran.
    EXPECT_EQ(pixo::framework::launchKernel(dim3(0, 1, 1), dim3(32, 1, 1), 0, countBlock, blocks),
              cudaErrorInvalidConfiguration);
    // The failure also stays in the last error, which cudaGetLastError reads and clears here.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(count(), 10u);
    EXPECT_EQ(cudaFree(blocks), cudaSuccess);
}

// For each image class, dispatch calls the lambda with a value of its element type, and classIdOf
// maps that type back to the same code; for the other classes dispatch returns false without
// calling.
TEST(ImageClasses, OneListForTestDispatchAndClassCodes) {
    const hxClassID image[] = {hxLOGICAL_CLASS, hxDOUBLE_CLASS, hxSINGLE_CLASS, hxINT8_CLASS, hxUINT8_CLASS,
                               hxINT16_CLASS,   hxUINT16_CLASS, hxINT32_CLASS,  hxUINT32_CLASS};
    const hxClassID other[] = {hxCHAR_CLASS, hxCELL_CLASS, hxSTRUCT_CLASS, hxINT64_CLASS, hxUINT64_CLASS,
                               hxVOID_CLASS};
    for (hxClassID cls : image) {
        EXPECT_TRUE(pixo::framework::isImageClass(cls));
        hxClassID seen = hxVOID_CLASS;
        EXPECT_TRUE(pixo::framework::dispatchImageClass(cls, [&](auto zero) {
            seen = pixo::framework::classIdOf<decltype(zero)>();
        }));
        EXPECT_EQ(seen, cls);
    }
    for (hxClassID cls : other) {
        EXPECT_FALSE(pixo::framework::isImageClass(cls));
        EXPECT_FALSE(pixo::framework::dispatchImageClass(cls, [](auto) { ADD_FAILURE(); }));
    }
}

// The numeric classes are the image classes but logical, and their dispatch
// never reaches bool.
TEST(ImageClasses, NumericClassesAreTheImageClassesButLogical) {
    // Non-image codes are included so the check also covers classes for which dispatch must return
    // false.
    const hxClassID codes[] = {hxLOGICAL_CLASS, hxDOUBLE_CLASS, hxSINGLE_CLASS, hxINT8_CLASS,  hxUINT8_CLASS,
                               hxINT16_CLASS,   hxUINT16_CLASS, hxINT32_CLASS,  hxUINT32_CLASS, hxCHAR_CLASS,
                               hxINT64_CLASS,   hxVOID_CLASS};
    for (hxClassID cls : codes) {
        SCOPED_TRACE(int(cls));
        const bool numeric = pixo::framework::isImageClass(cls) && cls != hxLOGICAL_CLASS;
        EXPECT_EQ(pixo::framework::isNumericImageClass(cls), numeric);
        hxClassID seen = hxVOID_CLASS;
        EXPECT_EQ(pixo::framework::dispatchNumericImageClass(cls, [&](auto zero) {
            // Checked for every type the dispatch instantiates, so a bool branch would fail to
            // compile.
            static_assert(!std::is_same_v<decltype(zero), bool>);
            seen = pixo::framework::classIdOf<decltype(zero)>();
        }), numeric);
        EXPECT_EQ(seen, numeric ? cls : hxVOID_CLASS);
    }
    // bool elements are stored as uint8_t, while other types are stored as themselves.
    static_assert(std::is_same_v<pixo::framework::StoredElement<bool>, uint8_t>);
    static_assert(std::is_same_v<pixo::framework::StoredElement<int16_t>, int16_t>);
}

// Sources written per class (pixo_sources_per_class) name class i of the list
// and instantiate its element type.
template <size_t... I> std::vector<hxClassID> perClassCodes(std::index_sequence<I...>) {
    // Expands classIdOf over every index from 0 to kImageClassCount-1, so the comparison checks
    // index order against the class list.
    return {pixo::framework::classIdOf<pixo::framework::ImageElementAt<I>>()...};
}
TEST(ImageClasses, PerClassIndexFollowsTheList) {
    const std::vector<hxClassID> codes{hxLOGICAL_CLASS, hxDOUBLE_CLASS, hxSINGLE_CLASS, hxINT8_CLASS,  hxUINT8_CLASS,
                                       hxINT16_CLASS,   hxUINT16_CLASS, hxINT32_CLASS,  hxUINT32_CLASS};
    const std::vector<std::string_view> names{"bool",  "float64", "float32", "int8",  "uint8",
                                              "int16", "uint16",  "int32",   "uint32"};
    EXPECT_EQ(perClassCodes(std::make_index_sequence<pixo::framework::kImageClassCount>()), codes);
    EXPECT_EQ(std::vector<std::string_view>(std::begin(pixo::framework::kImageClassNames),
                                            std::end(pixo::framework::kImageClassNames)),
              names);
}

// A typed routine's status: the returned failure wins over the last error, the
// last error is raised when the routine returned success, and either way it is
// cleared, so the next call starts clean.
TEST(StatusRule, ReturnedStatusWinsAndLastErrorIsCleared) {
    struct Case {
        const char* name;
        cudaError_t returned;
        bool recordLast;  // a refused configuration leaves invalid configuration as last error
        const char* expected;  // the raised text, or null for no error
    };
    const Case cases[] = {
        {"clean", cudaSuccess, false, nullptr},
        {"last error only", cudaSuccess, true, "invalid configuration argument"},
        {"returned only", cudaErrorMemoryAllocation, false, "out of memory"},
        {"both", cudaErrorMemoryAllocation, true, "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A zero-x configuration is refused and records invalid configuration as the last error
        // before the routine runs.
        if (c.recordLast) {
            ASSERT_NE(cudaConfigureCall(dim3(0, 1, 1), dim3(1, 1, 1), 0, 0), cudaSuccess);
        }
        std::string raised;
        try {
            // In the "both" case the returned out-of-memory is raised and the recorded invalid
            // configuration is dropped.
            pixo::framework::raiseStatusOrLastError(c.returned);
        } catch (const Exc<pixo::gpugeneric::cudaError>& e) {
            // The first argument of the raised identifier is the runtime's error text.
            raised = std::get<std::string>(e.GetBaseMsgIDObj()->arguments().at(0));
        }
        EXPECT_EQ(raised, c.expected ? std::string(c.expected) : std::string());
        // The last error is cleared after every case, so a recorded error does not carry over into
        // the next one.
        EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    }
}

// A failure while an interrupt is pending (a launch cut short, or a step that
// met its incomplete results) is the interrupt; success stays success, and
// the last error is cleared either way.
TEST(StatusRule, AFailureWhileAnInterruptIsPendingIsTheInterrupt) {
    // Clears the pending interrupt on every exit from the test, so later tests do not see it.
    struct Restore {
        ~Restore() { pixo::host::clearInterrupt(); }
    } restore;
    pixo::host::requestInterrupt();
    // A launch timeout and an unrelated allocation failure both become the interrupt while one is
    // pending.
    for (cudaError_t returned : {cudaErrorLaunchTimeout, cudaErrorMemoryAllocation}) {
        std::string raised;
        try {
            pixo::framework::raiseStatusOrLastError(returned);
        } catch (const Exc<pixo::frame::interrupted>& e) {
            raised = e.GetID();
        }
        EXPECT_EQ(raised, "pixo:frame:interrupted");
        EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    }
    // Success raises nothing even with the interrupt still pending.
    EXPECT_NO_THROW(pixo::framework::raiseStatusOrLastError(cudaSuccess));
}

}  // namespace
