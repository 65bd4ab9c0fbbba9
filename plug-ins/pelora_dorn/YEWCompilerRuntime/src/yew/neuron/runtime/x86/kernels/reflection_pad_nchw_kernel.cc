// Reflection padding of each plane.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

#include "yew/neuron/runtime/x86/generated/movement.h"

namespace yew::neuron::runtime::x86 {

uint64_t reflection_pad_nchw_kernel::getWorkspaceSize() { return 0; }

// Negative pads would place the middle block before its row.
int32_t reflection_pad_nchw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadValidFields(data, size, [&] { return padH >= 0 && padW >= 0; }, &padH, &padW);
}

namespace {

// A reflection reaches pad rows or columns in from the edge, so it needs pad < extent.
bool reflects(int32_t pad, int64_t extent) { return pad == 0 || pad < extent; }

}  // namespace

int32_t reflection_pad_nchw_kernel::reshape() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  if (!reflects(padH, d[2]) || !reflects(padW, d[3])) return -11;
  return setOutput(0, d[0], d[1], d[2] + 2 * static_cast<int64_t>(padH),
                   d[3] + 2 * static_cast<int64_t>(padW));
}

int32_t reflection_pad_nchw_kernel::execute() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  const int64_t *o = outputs[0]->shape.dims;
  const float *in;
  float *out;
  if (!reflects(padH, d[2]) || !reflects(padW, d[3]) || o[0] != d[0] || o[1] != d[1] ||
      o[2] != d[2] + 2 * static_cast<int64_t>(padH) ||
      o[3] != d[3] + 2 * static_cast<int64_t>(padW) || operands(d, false, o, false, &in, &out) != 0)
    return -11;
  int32_t e[4], oh = static_cast<int32_t>(o[2]), ow = static_cast<int32_t>(o[3]);
  narrow(d, e);
  reflection_pad_fp32_nchw(in, out, &e[0], &e[1], &e[2], &e[3], &oh, &ow, &padH, &padW);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
