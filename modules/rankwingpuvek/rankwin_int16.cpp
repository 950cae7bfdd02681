// The seven median kernels of class int16.
#include "rankwin_kernel.h"

PIXO_RANKWIN_INSTANTIATE(short)
