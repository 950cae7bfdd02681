// The module side of errors: identifier objects, the exception type every
// module instantiates, and the raising routine.
#include <memory>
#include <string>

#include "../frame/include/frame/raise.h"
#include "pixo_test.h"

namespace {

using pixo::host::MsgArg;
using Args = std::vector<MsgArg>;
template <class Id> using Exc = fl::except::Exception<Id, std::exception, void>;

struct IdCase {
    std::string name;
    resource_core::BaseMsgID id;
    std::string identifier;
    Args args;
};

TEST(MsgIds, StoreIdentifierKeyAndArgumentsInOrder) {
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
        std::string key = c.identifier;
        for (char& ch : key)
            if (ch == ':') ch = '.';
        EXPECT_EQ(c.id.catalogKey(), key);
        EXPECT_EQ(c.id.arguments(), c.args);
        EXPECT_EQ(fl::except::IMsgIDException::get_error_id(c.id), c.identifier);
    }
}

TEST(MsgIds, CopiesAreDeepAndIndependent) {
    auto original = std::make_unique<pixo::gpugeneric::cudaError>(std::string(200, 'x'));
    pixo::gpugeneric::cudaError copy(*original);
    pixo::gpugeneric::cudaError assigned("other");
    assigned = copy;
    original.reset();
    EXPECT_EQ(copy.arguments(), Args{std::string(200, 'x')});
    EXPECT_EQ(assigned.arguments(), copy.arguments());
    EXPECT_EQ(assigned.identifier(), "pixo:gpugeneric:cudaError");
}

TEST(ExceptionType, ReportsIdArgumentsAndCatalogText) {
    const Exc<pixo::gpugeneric::cudaError> e(pixo::gpugeneric::cudaError("out of memory"));
    EXPECT_EQ(e.GetID(), "pixo:gpugeneric:cudaError");
    ASSERT_NE(e.GetBaseMsgIDObj(), nullptr);
    EXPECT_EQ(e.GetBaseMsgIDObj()->arguments(), Args{std::string("out of memory")});
    EXPECT_STREQ(e.what(), "A device operation failed: out of memory.");
    EXPECT_EQ(e.GetUnicodeMessageTxt(), u"A device operation failed: out of memory.");
    EXPECT_EQ(e.convert_str(std::string("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80")), u"\u00e9t\u00e9 \U0001F600");
}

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
        auto* msg = dynamic_cast<const fl::except::IMsgIDException*>(&caught);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->GetID(), "pixo:gpugeneric:nppFailure");
        EXPECT_EQ(msg->GetBaseMsgIDObj()->arguments(), Args{42L});
    }
}

// hxErrMsgId never returns, whether the host's report unwinds or returns.
TEST(Raising, NeverReturnsInEitherReportingMode) {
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
        pixo::host::setLegacyErrorReturns(false);
        EXPECT_FALSE(returned);
    }
}

TEST(Raising, ReportWithoutUnwindingRecordsNothing) {
    pixo::test::ScopedLegacyErrorReturns returns;
    const Exc<pixo::ccmark::badConn> e(pixo::ccmark::badConn{});
    EXPECT_NO_THROW(matrix::detail::do_legacy_hx_error(e));
    EXPECT_TRUE(pixo::host::takeWarnings().empty());
}

}  // namespace
