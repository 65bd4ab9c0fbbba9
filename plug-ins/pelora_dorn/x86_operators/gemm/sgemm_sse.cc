// The packed GEMM at the sse level (128-bit, multiply then add).
#include "simd/lanes_sse.h"

#define YEW_LV sse
#define YEW_LV_LEVEL kSse
#define YEW_LV_TRAITS Sse<float>
#define YEW_LV_POLICY ProductThenSum
#define YEW_STR_sse "sse"
#include "gemm/sgemm_level.h"
