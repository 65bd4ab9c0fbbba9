// Depthwise tile kernels at the FMA level (one rounding per tap). Compiled for FMA alone.
#include "conv/depthwise/dw_tile.h"

#define YEW_DW_ONLY_fma(...) __VA_ARGS__
#define YEW_DW_ONLY_avx(...)
#define YEW_DW_ONLY_sse(...)
#include "conv/depthwise/dw_tiles.inc"
