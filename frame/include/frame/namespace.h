// The frame's code namespace. Code lives in pixo::framework; pixo::frame is the
// namespace of the pixo:frame:* message identifiers (hx/msgids.def), a
// different thing that callers match on, so the two are kept apart.
#pragma once

namespace pixo::framework {}

// Modules written before the split spell frame code pixo::frame::...; those
// spellings still resolve here, until every module has moved over.
namespace pixo::frame {
using namespace pixo::framework;
}
