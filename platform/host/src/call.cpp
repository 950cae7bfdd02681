// One call of a module: per-call state, the call itself, cleanup, and the
// translation of whatever the module raised into HostError.
#include <algorithm>
#include <atomic>
#include <optional>

#include "hx/interrupt.h"
#include "internal.h"

namespace pixo::host::detail {

namespace {
thread_local CallState* tlsCall = nullptr;
}

CallState* currentCall() { return tlsCall; }
void enterCall(CallState* s) {
    s->outer = tlsCall;
    tlsCall = s;
}
void leaveCall(CallState* s) { tlsCall = s->outer; }

HostError hostErrorFrom(const resource_core::BaseMsgID& id) {
    return HostError(id.identifier(), id.arguments(), messageText(id));
}

}  // namespace pixo::host::detail

namespace pixo::host {

using namespace detail;

HostError::HostError(std::string id, std::vector<MsgArg> args, std::string txt)
    : std::runtime_error(id + ": " + txt), identifier(std::move(id)), arguments(std::move(args)),
      text(std::move(txt)) {}
HostError::~HostError() = default;

// The output array holds exactly max(nOut, 1) slots: a module writes only the
// slots it was asked for. An output slot that repeats an input or an earlier
// output gets its own copy, so every returned Array owns a distinct array.
namespace {
// Calls running now in the process (nested calls included).
std::atomic<long> runningCalls{0};

// A call starting while no other call runs withdraws an interrupt left pending
// from before; while calls run, a request stays pending so that every running
// call sees it.
struct RunningCall {
    RunningCall() {
        if (runningCalls.fetch_add(1) == 0) clearInterrupt();
    }
    ~RunningCall() { runningCalls.fetch_sub(1); }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;
};
}  // namespace

std::vector<Array> call(const std::string& name, int nOut, const std::vector<const hxArray*>& inputs) {
    // No module returns more than a few outputs; a request for more is refused
    // before anything is allocated for it.
    if (nOut > kMaxOutputs) throw hostErrorFrom(pixo::host::tooManyOutputs(kMaxOutputs, nOut));
    // An unset input would reach the module as a null pointer.
    for (size_t k = 0; k < inputs.size(); ++k)
        if (inputs[k] == nullptr) throw hostErrorFrom(pixo::host::unsetInput(static_cast<long>(k + 1)));
    RunningCall running;
    Module* m = acquireModule(name);
    struct Release {
        Module* m;
        ~Release() { releaseModule(m); }
    } release{m};

    const size_t slots = nOut > 1 ? static_cast<size_t>(nOut) : 1;
    std::vector<hxArray*> outs(slots, nullptr);
    std::vector<const hxArray*> ins(inputs);
    ins.push_back(nullptr);  // inArgs is never a null pointer, even with no inputs

    CallState state;
    state.module = m;
    state.moduleName = name;
    std::optional<HostError> error;
    enterCall(&state);
    try {
        m->entry(nOut, outs.data(), static_cast<int>(inputs.size()), ins.data());
    } catch (const fl::except::IMsgIDException& e) {
        error = hostErrorFrom(*e.GetBaseMsgIDObj());
    } catch (const std::bad_alloc&) {
        error = hostErrorFrom(pixo::host::outOfMemory());
    } catch (const std::exception& e) {
        error = hostErrorFrom(pixo::host::moduleException(e.what()));
    } catch (...) {
        error = hostErrorFrom(pixo::host::moduleException("an exception of unknown type"));
    }
    leaveCall(&state);
    releaseCallBlocks(&state);

    // A slot that repeats an input or an earlier slot does not own its array.
    auto aliased = [&](size_t k) {
        return std::find(outs.begin(), outs.begin() + k, outs[k]) != outs.begin() + k ||
               std::find(inputs.begin(), inputs.end(), outs[k]) != inputs.end();
    };
    // An output over memory lent to the call (an input's, say, wrapped again)
    // would outlive the loan: it is returned as a copy, and the array made
    // over the lent memory is destroyed with the call.
    auto overLentMemory = [&](size_t k) { return outs[k]->device && !outs[k]->device->owned; };

    if (error) {
        // Outputs stored before the error are discarded with the call.
        for (size_t k = 0; k < slots; ++k)
            if (outs[k] && !aliased(k)) destroyArray(outs[k]);
        throw *error;
    }

    std::vector<Array> result(slots);
    std::vector<size_t> copies;
    std::vector<Array> overLent;  // destroyed when the call returns or fails, after the copies
    for (size_t k = 0; k < slots; ++k) {
        if (!outs[k]) continue;
        if (aliased(k)) {
            copies.push_back(k);
        } else if (overLentMemory(k)) {
            copies.push_back(k);
            overLent.emplace_back(outs[k]);
        } else {
            result[k] = Array(outs[k]);
        }
    }
    for (size_t k : copies) {
        const hxArray* src = outs[k];
        result[k] = Array(translatingErrors([&] { return copyArray(src, src->onDevice); }));
    }
    return result;
}

std::vector<Array> call(const std::string& name, int nOut, const std::vector<const Array*>& inputs) {
    std::vector<const hxArray*> raw;
    raw.reserve(inputs.size());
    for (const Array* a : inputs) raw.push_back(a ? a->get() : nullptr);
    return call(name, nOut, raw);
}

std::vector<Array> call(const std::string& name, int nOut, std::initializer_list<const Array*> inputs) {
    return call(name, nOut, std::vector<const Array*>(inputs));
}

}  // namespace pixo::host
