// The locally connected filter: data input 0, weights (and the bias plane) input 1.
#include <algorithm>

#include "yew/neuron/runtime/x86/generated/local_conv.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"
#include "yew/neuron/runtime/x86/kernels/product_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t local_conv_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  int32_t flag;
  if (!reader.readAll(&window, &step, &pad, &flag)) return -4;
  bias = flag != 0;
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

// The output keeps the input's plane, so the window must fit inside the padded plane
// (k <= 2p + 1), and that plane must be addressable in int32.
bool local_conv_kernel::geometryFits() const {
  if (inputs.count() < 1 || window < 1 || step < 1 || pad < 0) return false;
  int32_t d[4];
  if (!extents(inputs[0]->shape, 4, d)) return false;
  if (int64_t{window} > 2 * int64_t{pad} + 1) return false;
  return count32({int64_t{d[2]} + 2 * int64_t{pad}, int64_t{d[3]} + 2 * int64_t{pad}, 4}) >= 0;
}

int32_t local_conv_kernel::reshape() {
  if (outputs.count() < 1 || !geometryFits()) return -11;
  outputs[0]->shape = inputs[0]->shape;
  return 0;
}

uint64_t local_conv_kernel::getWorkspaceSize() {
  if (!geometryFits()) return 0;
  const int32_t h = static_cast<int32_t>(inputs[0]->shape.dims[2]),
                w = static_cast<int32_t>(inputs[0]->shape.dims[3]);
  return static_cast<uint64_t>(local_conv_fp32_workspace_bytes(&h, &w, &pad, &pad));
}

int32_t local_conv_kernel::execute() {
  if (inputs.count() < 2 || outputs.count() < 1 || !geometryFits()) return -11;
  int32_t d[4], w[4], o[4];
  if (!extents(inputs[0]->shape, 4, d) || !extents(inputs[1]->shape, 4, w) ||
      !extents(outputs[0]->shape, 4, o))
    return -11;
  // The entry reads Ho + k - 2 padded rows and Wo + k - 2 padded columns.
  if (int64_t{o[2]} > int64_t{d[2]} + 2 * pad - window + 1 ||
      int64_t{o[3]} > int64_t{d[3]} + 2 * pad - window + 1)
    return -11;
  const int64_t plane = countOf({o[2], o[3]});
  // k k weight planes, and with the bias flag the bias plane after C k k of them.
  int64_t weightFloats = countOf({window, window, plane});
  if (bias) {
    const int64_t at = countOf({d[1], window, window, plane});
    weightFloats = at < 0 || at > INT64_MAX - plane ? -1 : std::max(weightFloats, at + plane);
  }
  const float *data = tensorFloats(inputs[0], countOf({d[2], d[3]}));
  const float *weights = tensorFloats(inputs[1], weightFloats);
  float *out = tensorFloats(outputs[0], plane);
  void *ws = workspaceOf(static_cast<int64_t>(getWorkspaceSize()));
  if (!data || !out || !ws || !weights) return -11;
  auto *entry = checkIsa(isa::avx_fma) ? local_conv_fp32_fma
                : checkIsa(isa::avx) ? local_conv_fp32_avx
                                 : local_conv_fp32;
  entry(d[2], d[3], d[1], w[3], w[2], w[0], o[2], o[3], window, pad, step, step, 1, 1, data,
        weights, bias ? 1 : 0, static_cast<float *>(ws), out);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
