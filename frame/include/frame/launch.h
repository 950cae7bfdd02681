// Configuring and launching a kernel in one step. The status is that of the
// first step that failed (a refused configuration launches nothing), or of a
// launch cut short by an interrupt; the runtime records the same failure as
// its last error, which stays for the entry's status rule to read and clear
// (frame/status.h). So a typed routine may return the status, or ignore it
// and leave the failure in the last error.
#pragma once

#include <cstddef>
#include <utility>

#include <cuda_runtime.h>

namespace pixo::framework {

#ifdef PIXO_CPU_DEVICE
template <class... P, class... A>
cudaError_t launchKernel(dim3 grid, dim3 block, size_t sharedBytes, void (*kernel)(const pixo::device::Block&, P...),
                         A&&... args) {
    const cudaError_t status = cudaConfigureCall(grid, block, sharedBytes, 0);
    return status != cudaSuccess ? status : cudaLaunch(kernel, std::forward<A>(args)...);
}
#endif

}  // namespace pixo::framework
