// The Winograd forwards of the fma level (256-bit lanes, fused products).
#include "simd/lanes_avx.h"

namespace yew_x86::winograd::level {
using K = yew_x86::Avx<float>;
using MP = yew_x86::Fused;
}  // namespace yew_x86::winograd::level

#define WG_KEEP_fma(...) __VA_ARGS__
#define WG_KEEP_avx(...) 
#define WG_KEEP_sse(...) 
#include "conv/winograd/winograd_level.h"
