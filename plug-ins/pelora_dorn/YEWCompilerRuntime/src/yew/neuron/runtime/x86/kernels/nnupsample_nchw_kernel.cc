// Nearest-neighbour upsampling by the factor of its record.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

#include "yew/neuron/runtime/x86/generated/movement.h"

namespace yew::neuron::runtime::x86 {

int32_t nnupsample_nchw_kernel::reshape() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  // product gives -1 for an extent past int32 and setOutput refuses it, so overflow ends in -11.
  // Factor 2 turns 1 x 3 x 4 x 5 into 1 x 3 x 8 x 10.
  return setOutput(0, d[0], d[1], product(d[2], factor), product(d[3], factor));
}

int32_t nnupsample_nchw_kernel::execute() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  const int64_t *o = outputs[0]->shape.dims;
  const int64_t out[4] = {d[0], d[1], product(d[2], factor), product(d[3], factor)};
  const float *src;
  float *dst;
  // The extents are derived again and must equal those on output 0, so an input resized without a
  // new reshape is refused.
  if (o[0] != out[0] || o[1] != out[1] || o[2] != out[2] || o[3] != out[3] ||
      operands(d, false, out, false, &src, &dst) != 0)
    return -11;
  int32_t e[4], f[4];
  narrow(d, e);
  narrow(out, f);
  const float alpha = 1.0f, beta = 0.0f;
  nnupsample_fp32_nchw(dst, src, &e[0], &e[1], &e[2], &e[3], &f[2], &f[3], &factor, &alpha,
                       &beta);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
