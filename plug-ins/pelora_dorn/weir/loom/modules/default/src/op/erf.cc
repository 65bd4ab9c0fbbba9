// erf (0x138): the math library's error function in double precision, rounded once.
#include <cmath>

#include "unary.h"

DEFAULT_UNARY_OP(erf, [](float x) { return float(std::erf(double(x))); })
