// Raising a message identifier: the exception type every module instantiates
// and the routine that hands it to the host. Raising never returns.
#pragma once

#include <exception>
#include <memory>
#include <string>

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

template <class Id> [[noreturn]] void hxErrMsgId(const Id& id) {
    using E = fl::except::Exception<Id, std::exception, void>;
    E local(id);
    matrix::detail::do_legacy_hx_error(local);
    // The host chose not to unwind: throw a heap copy ourselves.
    std::unique_ptr<E> copy(local.clone());
    throw E(*copy);
}
