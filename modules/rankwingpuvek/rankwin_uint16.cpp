// The seven median kernels of class uint16.
#include "rankwin_kernel.h"

PIXO_RANKWIN_INSTANTIATE(unsigned short)
