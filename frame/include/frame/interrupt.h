// A user's interrupt in a module: the host's pending-interrupt word
// (hx/interrupt.h; Ctrl-C in Python sets it). The device stops handing out
// the blocks of a launch once it is pending and reports such a launch as
// failed; the status rule (frame/status.h) turns any failure seen while it is
// pending into pixo:frame:interrupted, and host loops between launches or in
// host modules call raiseIfInterrupted() themselves. Raising releases what the
// call holds (owners), and the host withdraws the request when the next call
// starts.
#pragma once

#include "frame/raise.h"
#include "hx/interrupt.h"

namespace pixo::framework {

// A pending interrupt raises pixo:frame:interrupted (never returns then).
inline void raiseIfInterrupted() {
    if (hxIsInterruptPending()) {
        pixo::frame::interrupted id;
        hxErrMsgId(id);
    }
}

}  // namespace pixo::framework
