// sqrt (0x1): the square root taken in double precision and rounded once, which equals the
// correctly rounded single-precision root; negative inputs give NaN.
#include <cmath>

#include "unary.h"

DEFAULT_UNARY_OP(sqrt, [](float x) { return float(std::sqrt(double(x))); })
