// The 256-bit members of the element-wise vector family (compiled for AVX alone).
#include "simd/lanes_avx.h"
#define YEW_VEC_ONLY_scalar(...)
#define YEW_VEC_ONLY_sse(...)
#define YEW_VEC_ONLY_avx(...) __VA_ARGS__
#include "vec_members.h"
