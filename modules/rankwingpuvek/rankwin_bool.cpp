// The seven median kernels of class bool.
#include "rankwin_kernel.h"

PIXO_RANKWIN_INSTANTIATE(bool)
