// The host's exception framework and its error report.
#include <atomic>

#include "internal.h"
#include "pixo/host.h"

namespace {
std::atomic<bool> legacyErrorReturns{false};
}  // namespace

using pixo::host::detail::toUtf16;

namespace fl::except {

IException::~IException() = default;
const char* IException::what() const noexcept { return "host exception"; }

IUserException::~IUserException() = default;
std::u16string IUserException::convert_str(const std::u16string& s) const { return s; }
std::u16string IUserException::convert_str(const std::string& s) const { return toUtf16(s); }
std::u16string IUserException::ToUstringImpl() const { return convert_str(std::string(what())); }

IMsgIDException::~IMsgIDException() = default;

std::string IMsgIDException::get_error_id(const resource_core::BaseMsgID& id) { return id.identifier(); }

std::u16string IMsgIDException::GetUnicodeMessageTxt() const {
    const resource_core::BaseMsgID* id = GetBaseMsgIDObj();
    return convert_str(id ? pixo::host::messageText(*id) : std::string());
}

const char* IMsgIDException::what() const noexcept {
    try {
        if (whatText_.empty()) {
            const resource_core::BaseMsgID* id = GetBaseMsgIDObj();
            whatText_ = id ? pixo::host::messageText(*id) : GetID();
        }
        return whatText_.c_str();
    } catch (...) {
        return "message text unavailable";
    }
}

}  // namespace fl::except

namespace matrix::detail {

// The host unwinds the module's call by rethrowing the error; the test switch
// makes the report return without recording anything.
void do_legacy_hx_error(const fl::except::IUserException& e) {
    if (legacyErrorReturns.load(std::memory_order_relaxed)) return;
    e.rethrow();
}

}  // namespace matrix::detail

namespace pixo::host {
void setLegacyErrorReturns(bool returns) { legacyErrorReturns.store(returns); }
}  // namespace pixo::host
