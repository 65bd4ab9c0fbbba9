// exp (0x3): the math library's single-precision exponential.
#include <cmath>

#include "unary.h"

DEFAULT_UNARY_OP(exp, [](float x) { return expf(x); })
