// Message identifiers, the host's exception framework, and warnings.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "hx/array.h"

namespace resource_core {

// One message of the host's catalog and its arguments.
class HX_API BaseMsgID {
public:
    using Arg = std::variant<long, std::string, std::u16string>;
    BaseMsgID(std::string identifier, std::vector<Arg> args);
    BaseMsgID(const BaseMsgID&) = default;
    BaseMsgID& operator=(const BaseMsgID&) = default;
    virtual ~BaseMsgID();

    const std::vector<Arg>& arguments() const { return args_; }
    const std::string& identifier() const { return identifier_; }  // "pixo:gpugeneric:cudaError"
    const std::string& catalogKey() const { return catalogKey_; }  // "pixo.gpugeneric.cudaError"

private:
    std::vector<Arg> args_;
    std::string identifier_;
    std::string catalogKey_;
};

}  // namespace resource_core

// The identifier classes: one per message, named <namespace>::<component>::<key>.
// X takes its parameter and argument lists either spelled out, (params), (args),
// or through one of the HX_* shorthands of msgids.def; the shorthand is expanded
// before the lists are split.
#define HX_MSGID_DECLARE(ns, comp, key, params, args)        \
    namespace ns::comp {                                     \
    class HX_API key : public resource_core::BaseMsgID {     \
    public:                                                  \
        explicit key params;                                 \
    };                                                       \
    }
#define X(ns, comp, key, ...) HX_MSGID_DECLARE(ns, comp, key, __VA_ARGS__)
#include "hx/msgids.def"
#undef X

namespace fl::except {

class HX_API IException {
public:
    virtual ~IException();
    virtual IException* clone() const = 0;
    virtual void rethrow() const = 0;
    virtual const char* what() const noexcept;
};

class HX_API IUserException : public IException {
public:
    ~IUserException() override;
    virtual std::u16string convert_str(const std::u16string& s) const;
    virtual std::u16string convert_str(const std::string& s) const;
    virtual std::u16string ToUstringImpl() const;
};

class HX_API IMsgIDException : public IUserException {
public:
    ~IMsgIDException() override;
    // The textual error id of an identifier ("pixo:gpugeneric:cudaError").
    static std::string get_error_id(const resource_core::BaseMsgID& id);
    virtual std::string GetID() const = 0;
    virtual std::u16string GetUnicodeMessageTxt() const;
    virtual const resource_core::BaseMsgID* GetBaseMsgIDObj() const = 0;
    const char* what() const noexcept override;

private:
    mutable std::string whatText_;
};

}  // namespace fl::except

namespace matrix::detail {
// Reports an error to the user through the host's error machinery. The host
// unwinds the call by rethrowing the exception (a test switch makes it return
// instead; the raising routine then throws by itself).
HX_API void do_legacy_hx_error(const fl::except::IUserException& e);
}  // namespace matrix::detail

// Reports a warning and returns.
HX_API void hxWarningMsgId(const resource_core::BaseMsgID& id);

namespace pixo::host {
// The catalog text of a message with its arguments substituted.
HX_API std::string messageText(const resource_core::BaseMsgID& id);
// True when the catalog holds the identifier.
HX_API bool catalogHas(const std::string& identifier);
}  // namespace pixo::host
