// The locally connected filter's passes, written once: the bias or zero start, the padded copy
// of the first plane, then one pass over the output plane per kernel offset. Madd gives each
// level its multiply-add for the columns below `fusedEnd`; every other column is rounded
// product then sum.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_LOCAL_CONV_LEVEL_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_LOCAL_CONV_LEVEL_H

#include <string.h>

#include "yew/neuron/runtime/x86/generated/local_conv.h"

namespace yew::neuron::runtime::x86::local_conv_detail {

inline float productThenSum(float w, float x, float acc) {
  const float product = w * x;
  return acc + product;
}

// Madd::row(count, w, x, o): o[i] = madd(w[i], x[i], o[i]) for i < count, count a multiple of
// Madd::kBlock; Madd::kFusedBlocks says whether only whole 32-output groups take it.
template <class Madd>
void localConv(int32_t H, int32_t W, int32_t C, int32_t Ho, int32_t Wo, int32_t k, int32_t p,
               const float *data, const float *weights, uint8_t bias, float *workspace,
               float *out) {
  const int64_t outPlane = static_cast<int64_t>(Ho) * Wo;
  if (bias)
    memcpy(out, weights + static_cast<int64_t>(C) * k * k * outPlane,
           sizeof(float) * static_cast<size_t>(outPlane));
  else
    memset(out, 0, sizeof(float) * static_cast<size_t>(outPlane));
  local_conv_pad_copy(data, H, W, 1, p, p, p, p, workspace);
  const int64_t Wp = static_cast<int64_t>(W) + 2 * p;
  const int32_t fusedEnd = Madd::kBlock ? Wo / Madd::kBlock * Madd::kBlock : 0;
  for (int32_t ky = 0; ky < k; ++ky)
    for (int32_t kx = 0; kx < k; ++kx) {
      const float *w = weights + (static_cast<int64_t>(ky) * k + kx) * outPlane;
      for (int64_t y = 0; y < Ho; ++y) {
        const float *x = workspace + (y + ky) * Wp + kx;
        const float *wr = w + y * Wo;
        float *o = out + y * Wo;
        Madd::row(fusedEnd, wr, x, o);
        for (int32_t c = fusedEnd; c < Wo; ++c) o[c] = productThenSum(wr[c], x[c], o[c]);
      }
    }
}

}  // namespace yew::neuron::runtime::x86::local_conv_detail

#endif
