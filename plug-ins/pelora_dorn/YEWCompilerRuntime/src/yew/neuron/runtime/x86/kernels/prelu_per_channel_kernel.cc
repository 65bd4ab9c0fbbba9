// What the per-channel PReLU classes share: the slopes from the model's constant data, held
// against input 0's channels at reshape and before every call.
#include "yew/neuron/runtime/x86/kernels/prelu_kernels.h"

#include "yew/neuron/runtime/x86/generated/elementwise.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

int32_t PreluPerChannelKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  uint32_t index;
  // One slope per channel of input 0, as reshape checks.
  if (!reader.read(&index) || !resolve(index, &slopes, storedChannels())) return -4;
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

int32_t PreluPerChannelKernel::reshape() {
  if (inputs.count() < 1) return -4;
  if (inputs[0]->shape.dims[1] < 0 ||
      static_cast<uint64_t>(inputs[0]->shape.dims[1]) > slopes.count)
    return -11;
  return Kernel::reshape();
}

int32_t PreluPerChannelKernel::execute() {
  if (inputs.count() < 1 || outputs.count() < 1) return -4;
  const TensorShape &s = inputs[0]->shape;
  int64_t e[4];
  int32_t d[4];
  for (int i = 0; i < 4; ++i) {
    // The entries take the low 32 bits; loaded extents fit them.
    if (s.dims[i] < 0 || s.dims[i] > INT32_MAX) return -11;
    e[i] = s.dims[i];
    d[i] = static_cast<int32_t>(s.dims[i]);
  }
  if (!slopes.data || static_cast<uint64_t>(e[1]) > slopes.count) return -11;
  const int64_t floats = storedFloats(e, blocked_);
  const float *in = tensorFloats(inputs[0], floats);
  float *out = tensorFloats(outputs[0], floats);
  if (!in || !out) return -11;
  (blocked_ ? prelu_per_channel_fp32_nchw16 : prelu_per_channel_fp32_nchw)(
      &d[0], &d[1], &d[2], &d[3], in, slopes.data, out);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
