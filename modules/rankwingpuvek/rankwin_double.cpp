// The seven median kernels of class double.
#include "rankwin_kernel.h"

PIXO_RANKWIN_INSTANTIATE(double)
