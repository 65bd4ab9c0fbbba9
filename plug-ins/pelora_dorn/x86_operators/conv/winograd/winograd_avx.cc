// The Winograd forwards of the avx level (256-bit lanes, products rounded before the sum).
#include "simd/lanes_avx.h"

namespace yew_x86::winograd::level {
using K = yew_x86::Avx<float>;
using MP = yew_x86::ProductThenSum;
}  // namespace yew_x86::winograd::level

#define WG_KEEP_fma(...) 
#define WG_KEEP_avx(...) __VA_ARGS__
#define WG_KEEP_sse(...) 
#include "conv/winograd/winograd_level.h"
