// The pending-interrupt word is the device's (device_controls.h), so that its
// launches stop handing out blocks once a request is pending; the host's calls
// set, read and withdraw it.
#include "hx/interrupt.h"

#include <cuda_runtime.h>

#include "device_controls.h"

extern "C" bool hxIsInterruptPending(void) { return pixo::device::interruptPending(); }

namespace pixo::host {
void requestInterrupt() { pixo::device::requestInterrupt(); }
void clearInterrupt() { pixo::device::clearInterrupt(); }
}  // namespace pixo::host
