// Instantiates the forwards of one level. Include once from winograd_<level>.cc after defining
// WG_KEEP_fma, WG_KEEP_avx and WG_KEEP_sse (each keeps or drops its arguments) and the level's
// lane traits K and product policy MP in yew_x86::winograd::level.
#include "conv/winograd/winograd_kernels.h"

extern "C" {

#define WINOGRAD_VARIANT(stem, lv, L, alg, k, set, plan, fwd, tp)                              \
  WG_KEEP_##lv(void yew_x86_winograd_##stem##_forward_##lv(                                   \
      const float *input, int H, int W, int Cin, int pad_h, int pad_w, const float *packed,   \
      int Cout, const float *bias, void *workspace, float *output) {                          \
    yew_x86::winograd::fwd<yew_x86::winograd::set, yew_x86::winograd::level::K,               \
                           yew_x86::winograd::level::MP, yew_x86::tp>::forward(input, H, W,   \
                                                                                Cin, pad_h,   \
                                                                                pad_w,        \
                                                                                packed, Cout, \
                                                                                bias,         \
                                                                                workspace,    \
                                                                                output);      \
  })
#include "conv/winograd/winograd_variants.inc"
#undef WINOGRAD_VARIANT

}  // extern "C"
