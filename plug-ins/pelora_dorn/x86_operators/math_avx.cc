// The 8-lane exponential and logarithm at the AVX level (multiply, then add).
#define YEW_MATH_ONLY_avx(...) __VA_ARGS__
#define YEW_MATH_ONLY_fma(...)
#include "math_level.h"
