// Detection output: decoded boxes, scores and suppression.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/neuron/runtime/x86/generated/roi.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {

int32_t detection_output_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &num_classes, &background_label_id, &nms_threshold, &top_k,
                    &keep_top_k, &confidence_threshold);
}

// Images from input 0's h, priors from input 2's w / 4; each input must hold what decoding and
// scoring read (one location set per prior).
int32_t detection_output_kernel::checkInputs(int32_t *images, int32_t *priors) const {
  TensorImp *loc = input(0), *conf = input(1), *prior = input(2);
  if (!loc || !conf || !prior || loc->shape.dimCount < 3 || prior->shape.dimCount < 4) return -11;
  const int64_t N = loc->shape.dims[2], P = prior->shape.dims[3] / 4;
  const int64_t K = num_classes > 0 ? num_classes : 0;
  if (N < 0 || P < 0 || !floats(loc, stored(N, P, 4, 1), nullptr) ||
      !floats(conf, stored(N, P, K, 1), nullptr) || !floats(prior, stored(P, 8, 1, 1), nullptr))
    return -11;
  *images = int32_t(N);
  *priors = int32_t(P);
  return 0;
}

int32_t detection_output_kernel::reshape() {
  TensorImp *out = output(0);
  if (!out) return -11;
  setTensorShape4d(out, 1, 1, kPlannedRows, 7);
  int32_t N, P;
  return checkInputs(&N, &P);
}

int32_t detection_output_kernel::execute() {
  TensorImp *out = output(0);
  int32_t N, P;
  if (!out || checkInputs(&N, &P) != 0) return -11;
  float *loc, *conf, *prior;
  floats(input(0), 0, &loc);
  floats(input(1), 0, &conf);
  floats(input(2), 0, &prior);
  // The rows go to the buffer planned for 64; the shape may hold the last run's count.
  Buffer *buffer = static_cast<Buffer *>(out->buffer);
  if (!buffer || !buffer->data || buffer->size < kPlannedRows * 7 * sizeof(float) ||
      (N > 0 && P > 0 && (!loc || !conf || !prior)))
    return -11;
  int32_t count = 0;
  detection_output_fp32(num_classes, background_label_id, nms_threshold, top_k, keep_top_k,
                        confidence_threshold, N, P, 1, loc, conf, prior, kPlannedRows,
                        static_cast<float *>(buffer->data), &count);
  if (count < 0) return -1;
  const TensorShape &s = out->shape;
  setTensorShape4d(out, s.dims[0], s.dims[1], count, s.dims[3]);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
