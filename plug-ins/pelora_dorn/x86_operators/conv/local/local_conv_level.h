// The local convolution's tap step at one level: the template of the family's generated
// per-level sources, which include the level header (simd/level_<set>.h) first.
#include "conv/local/local_conv_kernels.h"

#define YEW_LOCAL_CONV_TAP(name, rank)                                                       \
  PELORA_AT_##name(void yew_x86::local_conv::tap_##name(                                     \
      const float *padded, int64_t Wp, const float *plane, float *out, int64_t H, int64_t W, \
      int64_t i, int64_t j) {                                                                \
    tap<yew::simd::level::Lanes<float>, yew::simd::level::Madd>(padded, Wp, plane, out, H, W, \
                                                                 i, j);                       \
  })
#include "conv/local/local_conv_levels.inc"
#undef YEW_LOCAL_CONV_TAP
