// abs (0x134): -x below zero, else x, so -0 stays -0.
#include "unary.h"

DEFAULT_UNARY_OP(abs, [](float x) { return x < 0 ? -x : x; })
