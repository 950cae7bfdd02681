// Warnings reported by modules, kept until the user takes them.
#include <vector>

#include "internal.h"
#include "pixo/host.h"

namespace {
// Each thread's calls have their own warnings, so that calls running at the
// same time in several threads each report only what they issued.
std::vector<pixo::host::Warning>& pending() {
    thread_local std::vector<pixo::host::Warning> w;
    return w;
}
}  // namespace

namespace pixo::host::detail {
void recordWarning(const resource_core::BaseMsgID& id) {
    Warning w{id.identifier(), id.arguments(), messageText(id)};
    pending().push_back(std::move(w));
}
}  // namespace pixo::host::detail

void hxWarningMsgId(const resource_core::BaseMsgID& id) { pixo::host::detail::recordWarning(id); }

namespace pixo::host {
std::vector<Warning> takeWarnings() {
    std::vector<Warning> out;
    out.swap(pending());
    return out;
}
}  // namespace pixo::host
