// Boxes of aligned landmarks as ROIs.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/neuron/runtime/x86/generated/roi.h"

namespace yew::neuron::runtime::x86 {

int32_t alignment_to_roi_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  // The read order is the stored layout, so the first bound lands in max_width and the second in
  // max_height; execute hands the pair to the entry the other way round.
  return loadFields(data, size, &mouth_scale, &eye_scale, &max_width, &max_height);
}

namespace {
constexpr int64_t kLandmarkValues = 212;  // 106 points (x, y)
}

int32_t alignment_to_roi_kernel::reshape() {
  TensorImp *in = input(0);
  if (!in || outputs.count() < 3) return -11;
  // The output shapes are written before the item size is checked, so a -11 from the last line
  // leaves them already changed.
  for (int i = 0; i < 3; ++i) setTensorShape4d(outputs[i], in->shape.dims[0], 5, 1, 1);
  const int64_t item = stored(1, in->shape.dims[1], in->shape.dims[2], in->shape.dims[3]);
  return item >= kLandmarkValues ? 0 : -11;
}

int32_t alignment_to_roi_kernel::execute() {
  TensorImp *in = input(0);
  if (!in || outputs.count() < 3) return -11;
  const int64_t n = in->shape.dims[0];
  const int64_t item = stored(1, in->shape.dims[1], in->shape.dims[2], in->shape.dims[3]);
  TensorImp *first = outputs[0];
  const int64_t outItem = stored(1, first->shape.dims[1], first->shape.dims[2], first->shape.dims[3]);
  float *src, *dst[3];
  if (item < kLandmarkValues || outItem < 5 || !floats(in, stored(n, item, 1, 1), &src)) return -11;
  // Items lie outItem floats apart and the last one needs just its 5 values: 3 items at a stride
  // of 8 ask for 2 * 8 + 5 = 21 floats. The stride is taken from output 0 but applies to all
  // three.
  for (int i = 0; i < 3; ++i)
    if (!floats(outputs[i], n > 0 ? (n - 1) * outItem + 5 : 0, &dst[i])) return -11;
  // Models store the bottom edge's bound first and the right edge's second.
  alignment_to_roi_fp32(int32_t(n), src, item, dst, outItem, 3, mouth_scale, eye_scale, max_height,
                        max_width);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
