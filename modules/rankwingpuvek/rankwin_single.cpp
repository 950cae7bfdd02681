// The seven median kernels of class single.
#include "rankwin_kernel.h"

PIXO_RANKWIN_INSTANTIATE(float)
