// log (0x2): the math library's single-precision natural logarithm (0 gives -inf, negative
// inputs NaN).
#include <cmath>

#include "unary.h"

DEFAULT_UNARY_OP(log, [](float x) { return logf(x); })
