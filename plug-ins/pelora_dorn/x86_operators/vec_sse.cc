// The 128-bit members of the element-wise vector family.
#include "simd/lanes_sse.h"
#define YEW_VEC_ONLY_scalar(...)
#define YEW_VEC_ONLY_sse(...) __VA_ARGS__
#define YEW_VEC_ONLY_avx(...)
#include "vec_members.h"
