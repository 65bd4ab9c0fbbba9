// The packed GEMM at the fma level (256-bit fused multiply-add).
#include "simd/lanes_avx.h"

#define YEW_LV fma
#define YEW_LV_LEVEL kFma
#define YEW_LV_TRAITS Avx<float>
#define YEW_LV_POLICY Fused
#define YEW_STR_fma "fma"
#include "gemm/sgemm_level.h"
