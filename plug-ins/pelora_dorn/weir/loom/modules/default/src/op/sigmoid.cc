// sigmoid (0x10a): 1 / (1 + exp(-x)); the negation is single precision, the rest double.
#include <cmath>

#include "unary.h"

DEFAULT_UNARY_OP(sigmoid, [](float x) {
  const float minus_x = -x;
  return float(1.0 / (1.0 + std::exp(double(minus_x))));
})
