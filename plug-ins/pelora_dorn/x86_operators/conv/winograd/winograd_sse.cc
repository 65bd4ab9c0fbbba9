// The Winograd forwards of the sse level (128-bit lanes).
#include "simd/lanes_sse.h"

namespace yew_x86::winograd::level {
using K = yew_x86::Sse<float>;
using MP = yew_x86::ProductThenSum;
}  // namespace yew_x86::winograd::level

#define WG_KEEP_fma(...) 
#define WG_KEEP_avx(...) 
#define WG_KEEP_sse(...) __VA_ARGS__
#include "conv/winograd/winograd_level.h"
