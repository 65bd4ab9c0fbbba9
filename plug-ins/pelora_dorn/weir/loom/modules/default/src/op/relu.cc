// relu (0x101): x above zero, else +0 (NaN and -0 give +0).
#include "unary.h"

DEFAULT_UNARY_OP(relu, [](float x) { return x > 0 ? x : 0.0f; })
