// The point transforms, landmark alignment to ROIs and the detection output head.
#include "yew/neuron/runtime/x86/generated/roi.h"
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {

// Runs the box and landmark steps around ROI pooling: point transforms in two layouts, landmark
// alignment into three ROI outputs, and detection output. The point transform classes differ only
// in the entry and layout flag their constructors pass to the shared base, whose execute does the
// work. Every execute proves that the tensors hold the floats its entry needs before calling it.
// Detection output is planned at a fixed row count in reshape and cut to the rows found in
// execute, so its output shape changes after a run.
roitransform_nchw_kernel::roitransform_nchw_kernel()
    : PointTransformKernel(roitransform_fp32_nchw, false) {}
roitransform_n16chw_kernel::roitransform_n16chw_kernel()
    : PointTransformKernel(roitransform_fp32_n16chw, true) {}
maintransform_nchw_kernel::maintransform_nchw_kernel()
    : PointTransformKernel(maintransform_fp32_nchw, false) {}
maintransform_n16chw_kernel::maintransform_n16chw_kernel()
    : PointTransformKernel(maintransform_fp32_n16chw, true) {}
roitransform_nchw_kernel::~roitransform_nchw_kernel() = default;
roitransform_n16chw_kernel::~roitransform_n16chw_kernel() = default;
maintransform_nchw_kernel::~maintransform_nchw_kernel() = default;
maintransform_n16chw_kernel::~maintransform_n16chw_kernel() = default;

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
  // The last ROI needs just its 4 values, not a whole stride. Three ROIs need 2 * 4 + 4 = 12
  // floats plain and 2 * 16 + 4 = 36 blocked; zero rows need none.
  const int64_t boxes = n > 0 ? (n - 1) * (blocked_ ? 16 : 4) + 4 : 0;
  float *src, *box, *dst;
  if (!floats(in, rows, &src) || !floats(rois, boxes, &box) || !floats(out, rows, &dst))
    return -11;
  entry_(src, box, int32_t(n), int32_t(c), roi_pooled_h, roi_pooled_w, dst);
  return 0;
}

alignment_to_roi_kernel::~alignment_to_roi_kernel() = default;

int32_t alignment_to_roi_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &mouth_scale, &eye_scale, &max_width, &max_height);
}

namespace {
constexpr int64_t kLandmarkValues = 212;  // 106 points (x, y)
}

// Shapes the three outputs as (n, 5, 1, 1) before testing the input, so they keep the new shape
// even when -11 is returned.
int32_t alignment_to_roi_kernel::reshape() {
  TensorImp *in = input(0);
  if (!in || outputs.count() < 3) return -11;
  for (int i = 0; i < 3; ++i) setTensorShape4d(outputs[i], in->shape.dims[0], 5, 1, 1);
  // Counts the floats of one image, whatever way they are split over the extents: (n, 212, 1, 1)
  // and (n, 106, 2, 1) both reach 212.
  const int64_t item = stored(1, in->shape.dims[1], in->shape.dims[2], in->shape.dims[3]);
  return item >= kLandmarkValues ? 0 : -11;
}

int32_t alignment_to_roi_kernel::execute() {
  TensorImp *in = input(0);
  if (!in || outputs.count() < 3) return -11;
  const int64_t n = in->shape.dims[0];
  const int64_t item = stored(1, in->shape.dims[1], in->shape.dims[2], in->shape.dims[3]);
  TensorImp *first = outputs[0];
  // The stride between output rows comes from output 0 and is used for all three outputs, so the
  // other two must be laid out alike.
  const int64_t outItem = stored(1, first->shape.dims[1], first->shape.dims[2], first->shape.dims[3]);
  float *src, *dst[3];
  if (item < kLandmarkValues || outItem < 5 || !floats(in, stored(n, item, 1, 1), &src)) return -11;
  // The last row needs only its 5 values: with n = 3 and a stride of 8 an output must hold 2 * 8 +
  // 5 = 21 floats.
  for (int i = 0; i < 3; ++i)
    if (!floats(outputs[i], n > 0 ? (n - 1) * outItem + 5 : 0, &dst[i])) return -11;
  // Models store the bottom edge's bound first and the right edge's second.
  alignment_to_roi_fp32(int32_t(n), src, item, dst, outItem, 3, mouth_scale, eye_scale, max_height,
                        max_width);
  return 0;
}

detection_output_kernel::~detection_output_kernel() = default;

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
  // A negative class count is taken as 0, which keeps the size of the scores from turning
  // negative.
  const int64_t K = num_classes > 0 ? num_classes : 0;
  // Null data pointers ask for the size test alone, so reshape can call this before buffers exist.
  // For 2 images, 100 priors and 21 classes the needs are 800 location, 4200 score and 800 prior
  // floats.
  if (N < 0 || P < 0 || !floats(loc, stored(N, P, 4, 1), nullptr) ||
      !floats(conf, stored(N, P, K, 1), nullptr) || !floats(prior, stored(P, 8, 1, 1), nullptr))
    return -11;
  *images = int32_t(N);
  *priors = int32_t(P);
  return 0;
}

// Plans the largest result so that the output buffer can take any row count execute may report.
// The shape is set even when the inputs are then refused.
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
  // checkInputs has already proved the sizes, so a need of 0 merely fetches the pointers. The
  // results are ignored because null pointers are caught below, and only when there are images and
  // priors to read.
  floats(input(0), 0, &loc);
  floats(input(1), 0, &conf);
  floats(input(2), 0, &prior);
  // The rows go to the buffer planned for 64; the shape may hold the last run's count.
  Buffer *buffer = static_cast<Buffer *>(out->buffer);
  // The buffer's size is in bytes: 64 rows of 7 floats take 1792.
  if (!buffer || !buffer->data || buffer->size < kPlannedRows * 7 * sizeof(float) ||
      (N > 0 && P > 0 && (!loc || !conf || !prior)))
    return -11;
  int32_t count = 0;
  detection_output_fp32(num_classes, background_label_id, nms_threshold, top_k, keep_top_k,
                        confidence_threshold, N, P, 1, loc, conf, prior, kPlannedRows,
                        static_cast<float *>(buffer->data), &count);
  // A negative count is the entry's failure and gets its own code, -1; the output shape is left as
  // it was.
  if (count < 0) return -1;
  const TensorShape &s = out->shape;
  // Only the row extent follows the count, and it may be 0. The next reshape restores the planned
  // rows.
  setTensorShape4d(out, s.dims[0], s.dims[1], count, s.dims[3]);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
