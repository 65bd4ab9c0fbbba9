// PReLU with one slope for the whole tensor: prelu_channel_shared_fp32_avx or _sse.
#include "yew/neuron/runtime/x86/generated/elementwise.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/prelu_kernels.h"

namespace yew::neuron::runtime::x86 {

// Applies one slope, read from the front of the private data, to the tensor as a flat run of
// floats; with slope 0.25 an input of -4 gives -1.
int32_t prelu_channel_shared_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &slope);
}

int32_t prelu_channel_shared_kernel::execute() {
  const bool avx = checkIsa(isa::avx);
  if (!avx && !checkIsa(1)) return -10;
  FlatOperands o;
  // A nonzero code, such as -11 for a short buffer, goes back before an entry touches data.
  if (const int32_t code = flatOperands(*this, &o)) return code;
  (avx ? prelu_channel_shared_fp32_avx : prelu_channel_shared_fp32_sse)(o.in, &o.count, &slope,
                                                                         o.out);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
