// A user's request to stop the running call (Ctrl-C in an interactive session).
// The word is the device's (device_controls.h): launches stop handing out blocks
// once it is set and report failure, long kernels and host loops look at it,
// and modules leave with pixo:frame:interrupted; everything the call holds is
// released on the way out.
#pragma once

#include "hx/array.h"

extern "C" {
// True while an interrupt is pending for the calls of this process.
HX_API bool hxIsInterruptPending(void);
}

namespace pixo::host {
// Asks the running calls to stop at their next check (async-signal-safe).
HX_API void requestInterrupt();
// Withdraws a pending request (the calling API does this when a call starts).
HX_API void clearInterrupt();
}  // namespace pixo::host
