// The 8-lane exponential and logarithm at the FMA level (fused multiply-add).
#define YEW_MATH_ONLY_avx(...)
#define YEW_MATH_ONLY_fma(...) __VA_ARGS__
#include "math_level.h"
