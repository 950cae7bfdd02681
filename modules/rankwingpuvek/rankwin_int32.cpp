// The seven median kernels of class int32.
#include "rankwin_kernel.h"

PIXO_RANKWIN_INSTANTIATE(int)
