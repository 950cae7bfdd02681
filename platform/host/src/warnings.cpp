// Warnings reported by modules, kept until the user takes them.
#include <mutex>

#include "internal.h"
#include "pixo/host.h"

namespace {
std::mutex warningsMutex;
std::vector<pixo::host::Warning>& pending() {
    static auto* w = new std::vector<pixo::host::Warning>;
    return *w;
}
}  // namespace

namespace pixo::host::detail {
void recordWarning(const resource_core::BaseMsgID& id) {
    Warning w{id.identifier(), id.arguments(), messageText(id)};
    std::lock_guard<std::mutex> lock(warningsMutex);
    pending().push_back(std::move(w));
}
}  // namespace pixo::host::detail

void hxWarningMsgId(const resource_core::BaseMsgID& id) { pixo::host::detail::recordWarning(id); }

namespace pixo::host {
std::vector<Warning> takeWarnings() {
    std::lock_guard<std::mutex> lock(warningsMutex);
    std::vector<Warning> out;
    out.swap(pending());
    return out;
}
}  // namespace pixo::host
