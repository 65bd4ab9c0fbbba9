// The vectorised im2col members of one level: the template of the family's generated per-level
// sources, which include the level header (simd/level_<set>.h) first.
#include "conv/im2col.h"
#include "conv/im2col_kernels.h"

#define YEW_IM2COL_LEVEL(name, rank)                                                         \
  PELORA_AT_##name(                                                                          \
      void yew_x86::conv::im2col_##name##_f32(YEW_IM2COL_ARGS(float)) {                      \
        im2colBody<yew::simd::level::Lanes<float>>(input, C, H, W, kh, kw, pad_h, pad_w,     \
                                                   stride_h, stride_w, dil_h, dil_w, Ho, Wo, \
                                                   columns);                                 \
      } void yew_x86::conv::im2col_##name##_f64(YEW_IM2COL_ARGS(double)) {                   \
        im2colBody<yew::simd::level::Lanes<double>>(input, C, H, W, kh, kw, pad_h, pad_w,    \
                                                    stride_h, stride_w, dil_h, dil_w, Ho,    \
                                                    Wo, columns);                            \
      })
#include "conv/im2col_levels.inc"
#undef YEW_IM2COL_LEVEL
