// What the point-transform classes share (PointTransformKernel): the record and the call over
// rows of input 0 and one ROI per row.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t PointTransformKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &roi_pooled_h, &roi_pooled_w);
}

// Rows of input 0 (C values, or 16 x ceil(C / 16) blocked) and one ROI per row in input 1
// (4 values apart, 16 blocked); output 0 has input 0's shape.
int32_t PointTransformKernel::execute() {
  TensorImp *in = input(0), *rois = input(1), *out = output(0);
  if (!in || !rois || !out || in->shape.dimCount < 2) return -11;
  const int64_t n = in->shape.dims[0], c = in->shape.dims[1];
  const int64_t rows = stored(n, c, 1, 1, blocked_);
  const int64_t boxes = n > 0 ? (n - 1) * (blocked_ ? 16 : 4) + 4 : 0;
  float *src, *box, *dst;
  if (!floats(in, rows, &src) || !floats(rois, boxes, &box) || !floats(out, rows, &dst))
    return -11;
  entry_(src, box, int32_t(n), int32_t(c), roi_pooled_h, roi_pooled_w, dst);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
