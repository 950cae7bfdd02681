// Raising a message identifier: the exception type every module instantiates
// and the routine that hands it to the host. Raising never returns.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <cuda_runtime.h>

#include "hx/error.h"

namespace fl::except {

template <class Id, class StdBase, class Extra> class Exception;

template <class Id>
class Exception<Id, std::exception, void> : public IMsgIDException, public std::exception {
public:
    explicit Exception(const Id& id) : id_(id), errorId_(IMsgIDException::get_error_id(id)) {}
    Exception(const Exception&) = default;
    ~Exception() override = default;

    Exception* clone() const override { return new Exception(*this); }
    [[noreturn]] void rethrow() const override { throw Exception(*this); }
    const char* what() const noexcept override { return IMsgIDException::what(); }
    std::string GetID() const override { return errorId_; }
    const resource_core::BaseMsgID* GetBaseMsgIDObj() const override { return &id_; }

private:
    Id id_;
    std::string errorId_;
};

}  // namespace fl::except

// A failing call leaves no device error behind. Every failure of a module
// passes here, and the device error still recorded for this thread at that
// point belongs to the failing call: either the failure being raised (an
// image primitive, say, reports a failed launch through its own status and
// leaves the runtime's error set; the rotation and morphology modules read
// that error for their report before raising), or one the call met before it
// gave up. Left set, it would be raised by the next call of any module on
// this thread. The identifier is built before it is read here, so nothing of
// it is lost. Neither the primitives nor the host clear it: the primitives'
// callers read it, and the runtime's error is the calling thread's, which the
// host must not wipe at a call's start (its own user may not have read it).
template <class Id> [[noreturn]] void hxErrMsgId(const Id& id) {
    (void)cudaGetLastError();
    using E = fl::except::Exception<Id, std::exception, void>;
    E local(id);
    matrix::detail::do_legacy_hx_error(local);
    // The host chose not to unwind: throw a heap copy ourselves.
    std::unique_ptr<E> copy(local.clone());
    throw E(*copy);
}

namespace pixo::framework {

// Raises the identifier `Id` built from `args` (none for most identifiers);
// never returns.
template <class Id, class... Args> [[noreturn]] void raise(Args&&... args) {
    Id id(std::forward<Args>(args)...);
    hxErrMsgId(id);
}

}  // namespace pixo::framework
