// The packed GEMM at the avx level (256-bit, multiply then add).
#include "simd/lanes_avx.h"

#define YEW_LV avx
#define YEW_LV_LEVEL kAvx
#define YEW_LV_TRAITS Avx<float>
#define YEW_LV_POLICY ProductThenSum
#define YEW_STR_avx "avx"
#include "gemm/sgemm_level.h"
