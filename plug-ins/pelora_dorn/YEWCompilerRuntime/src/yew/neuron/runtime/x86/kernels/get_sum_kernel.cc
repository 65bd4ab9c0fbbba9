// The sum of each image.
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

#include "yew/neuron/runtime/x86/generated/norm.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"

namespace yew::neuron::runtime::x86 {

int32_t get_sum_kernel::reshape() {
  if (inputs.count() < 1 || outputs.count() < 1) return -11;
  // One value per image, so [2, 3, 4, 5] gives [2, 1, 1, 1].
  setShape4d(outputs[0]->shape, inputs[0]->shape.dims[0], 1, 1, 1);
  return 0;
}

int32_t get_sum_kernel::execute() {
  if (inputs.count() < 1 || outputs.count() < 1) return -11;
  const TensorShape &s = inputs[0]->shape;
  // For [2, 3, 4, 5], n is 2, count (the floats of one image) is 60 and all is 120. The entry
  // takes int32 sizes, so a total past INT32_MAX is refused before the casts below.
  const int64_t n = s.dims[0], count = productOf(s, 1, 4), all = productOf(s, 0, 4);
  if (count < 0 || all < 0 || all > INT32_MAX) return -11;
  const float *src = tensorFloats(inputs[0], all);
  float *dst = tensorFloats(outputs[0], n);
  if (!src || !dst) return -11;
  get_sum_fp32(src, dst, int32_t(n), int32_t(count));
  return 0;
}

}  // namespace yew::neuron::runtime::x86
