// erf (0x138): the math library's error function in double precision, rounded once.
#include "rounded_libm.h"
#include "unary.h"

DEFAULT_UNARY_ARRAY_OP(erf, rounded_erf_array)
