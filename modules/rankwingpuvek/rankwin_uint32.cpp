// The seven median kernels of class uint32.
#include "rankwin_kernel.h"

PIXO_RANKWIN_INSTANTIATE(unsigned int)
