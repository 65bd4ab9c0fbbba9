// The centre window of each plane.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

#include "yew/neuron/runtime/x86/generated/movement.h"

namespace yew::neuron::runtime::x86 {

// Reads cropH, cropW and reserved in that order; their ranges wait for reshape, where the input's
// extents are at hand.
int32_t crop_center_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &cropH, &cropW, &reserved);
}

int32_t crop_center_kernel::reshape() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  // A crop equal to the plane passes, and so does 0, which gives an empty window; 224 from a 256
  // plane passes, 257 does not.
  if (cropH < 0 || cropW < 0 || cropH > d[2] || cropW > d[3]) return -11;
  return setOutput(0, d[0], d[1], cropH, cropW);
}

int32_t crop_center_kernel::execute() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  const int64_t *o = outputs[0]->shape.dims;
  const float *in;
  float *out;
  // The crop and output shape are compared again at every run, because the generated call below
  // returns nothing that is looked at.
  if (cropH < 0 || cropW < 0 || cropH > d[2] || cropW > d[3] || o[0] != d[0] || o[1] != d[1] ||
      o[2] != cropH || o[3] != cropW || operands(d, false, o, false, &in, &out) != 0)
    return -11;
  const int32_t n = static_cast<int32_t>(d[0]), c = static_cast<int32_t>(d[1]);
  const int32_t h = static_cast<int32_t>(d[2]), w = static_cast<int32_t>(d[3]);
  const float alpha = 1.0f, beta = 0.0f;
  crop_center_fp32(in, out, &n, &c, &h, &w, &cropH, &cropW, &cropH, &cropW, &alpha, &beta);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
