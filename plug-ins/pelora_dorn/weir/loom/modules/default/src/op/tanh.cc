// tanh (0x113): the math library's hyperbolic tangent in double precision, rounded once.
#include <cmath>

#include "unary.h"

DEFAULT_UNARY_OP(tanh, [](float x) { return float(std::tanh(double(x))); })
