// The seven median kernels of class uint8.
#include "rankwin_kernel.h"

PIXO_RANKWIN_INSTANTIATE(unsigned char)
