// The device flag word shared by the median kernels of every class.
#include "rankwin_cuda.h"

namespace pixo::rankwin {

__device__ unsigned int d_Inf_NaN = 0;

}  // namespace pixo::rankwin
