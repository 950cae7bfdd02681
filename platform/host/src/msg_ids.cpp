// Message identifier objects: the base class and one constructor per message
// of msgids.def. The identifier string is "ns:comp:key"; the catalog key
// "ns.comp.key"; the constructor's arguments are stored in order.
#include <utility>

#include "hx/error.h"

namespace resource_core {

BaseMsgID::BaseMsgID(std::string identifier, std::vector<Arg> args)
    : args_(std::move(args)), identifier_(std::move(identifier)), catalogKey_(identifier_) {
    for (char& c : catalogKey_)
        if (c == ':') c = '.';
}

BaseMsgID::~BaseMsgID() = default;

}  // namespace resource_core

#define HX_MSGID_ARGS(...) std::vector<resource_core::BaseMsgID::Arg>{__VA_ARGS__}
#define HX_MSGID_DEFINE(ns, comp, key, params, args) \
    ns::comp::key::key params : resource_core::BaseMsgID(#ns ":" #comp ":" #key, HX_MSGID_ARGS args) {}
#define X(ns, comp, key, ...) HX_MSGID_DEFINE(ns, comp, key, __VA_ARGS__)
#include "hx/msgids.def"
#undef X
