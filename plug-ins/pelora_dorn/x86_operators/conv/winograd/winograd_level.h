// Instantiates the forwards of one level: the template of the family's generated per-level
// sources, which include the level header (simd/level_<set>.h) first.
#include "conv/winograd/winograd_kernels.h"

namespace yew_x86::winograd::level {
using K = yew::simd::level::Lanes<float>;
using MP = yew::simd::level::Madd;
}  // namespace yew_x86::winograd::level

extern "C" {

// Turns each row of the variant list into an exported forward that hands its arguments unchanged
// to the kernel template. Lanes and channel-product policy come from the level namespace, while
// the tile-transform policy tp comes from the row, so the two can differ. The whole definition is
// an argument of PELORA_AT_##lv, whose template commas require that macro to be variadic. The
// pasted name must stay equal to the one the variant table takes the address of.
#define WINOGRAD_VARIANT(stem, lv, L, alg, k, set, plan, fwd, tp)                              \
  PELORA_AT_##lv(void yew_x86_winograd_##stem##_forward_##lv(                                   \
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
