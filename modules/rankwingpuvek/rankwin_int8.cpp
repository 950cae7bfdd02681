// The seven median kernels of class int8.
#include "rankwin_kernel.h"

PIXO_RANKWIN_INSTANTIATE(signed char)
