// DetectionOutput over the library's descriptors: the rows themselves come from
// detection_rows.h, which the compiled-graph runtime shares.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "detect/detect_common.h"
#include "detect/detection_rows.h"

namespace yew_x86_detect {
namespace {

using Box = yew_x86_detection_box;

// A box whose max lies below its min on either axis has area 0; without this test two negative
// extents would multiply to a positive area. Corners (0, 0, 2, 3) give 3 * 2 = 6.
float boxArea(const Box &b) {
  if (b.xmax < b.xmin || b.ymax < b.ymin) return 0.0f;
  return (b.ymax - b.ymin) * (b.xmax - b.xmin);
}

// The comparisons are strict, so boxes that share only an edge or a corner are not disjoint here.
// yew_x86_detection_iou then gives them 0 through its own test on the extents.
bool disjoint(const Box &a, const Box &b) {
  return b.xmin > a.xmax || a.xmin > b.xmax || b.ymin > a.ymax || a.ymin > b.ymax;
}

// T is the element type of the inputs and of the rows alike. dims[1] of the output is read as the
// row capacity and dims[2] is overwritten with the result, so one descriptor carries both the
// limit and the count.
template <class T>
int detect(const yew_x86_detection_output_param &p, int64_t N, int64_t P, const T *loc,
           const T *conf, const T *prior_data, yew_x86_tensor_desc *output, T *out) {
  // The record's wider integers are narrowed to the 32 bits detectionRows works with. The forward
  // narrows num_classes the same way before its shape test, so the class stride used in the loops
  // is the one that was checked.
  const DetectionSettings settings{int32_t(p.num_classes), int32_t(p.background_label_id),
                                   int32_t(p.top_k),       int32_t(p.keep_top_k),
                                   p.nms_threshold,        p.confidence_threshold};
  // The count is that of the rows really written, so a reader never walks past them.
  output->dims[2] = detectionRows(settings, N, P, 1, loc, conf, prior_data, output->dims[1], out);
  return kOk;
}

// Accepts a matrix of two extents with any further dimensions equal to 1: {8, 3, 1, 1} passes and
// {8, 3, 2} does not. A rank above 6 is refused before dims is walked.
bool flatPair(const yew_x86_tensor_desc *d) {
  if (!d || d->ndims < 2 || d->ndims > 6) return false;
  for (int64_t i = 0; i < d->ndims; ++i)
    if (d->dims[i] < 0 || d->dims[i] > kMaxExtent || (i >= 2 && d->dims[i] != 1)) return false;
  return true;
}

}  // namespace
}  // namespace yew_x86_detect

using namespace yew_x86_detect;

extern "C" {

int yew_x86_detection_output_param_create(yew_x86_detection_output_param **out) {
  return createRecord(out);
}

int yew_x86_detection_output_param_destroy(yew_x86_detection_output_param *p) {
  free(p);
  return kOk;
}

// Values are stored as given. The range tests on counts and thresholds are in
// yew_x86_detection_output_check.
int yew_x86_detection_output_param_set(yew_x86_detection_output_param *p, uint64_t num_classes,
                                       int64_t background_label_id, float nms_threshold,
                                       int64_t top_k, int64_t keep_top_k,
                                       float confidence_threshold) {
  if (!p) return kBadArg;
  p->num_classes = num_classes;
  p->background_label_id = background_label_id;
  p->nms_threshold = nms_threshold;
  p->top_k = top_k;
  p->keep_top_k = keep_top_k;
  p->confidence_threshold = confidence_threshold;
  return kOk;
}

// Each destination is optional; a null one is skipped, so a caller can ask for a single value.
int yew_x86_detection_output_param_get(const yew_x86_detection_output_param *p,
                                       uint64_t *num_classes, int64_t *background_label_id,
                                       float *nms_threshold, int64_t *top_k, int64_t *keep_top_k,
                                       float *confidence_threshold) {
  if (!p) return kBadArg;
  if (num_classes) *num_classes = p->num_classes;
  if (background_label_id) *background_label_id = p->background_label_id;
  if (nms_threshold) *nms_threshold = p->nms_threshold;
  if (top_k) *top_k = p->top_k;
  if (keep_top_k) *keep_top_k = p->keep_top_k;
  if (confidence_threshold) *confidence_threshold = p->confidence_threshold;
  return kOk;
}

int yew_x86_detection_output_param_copy(const yew_x86_detection_output_param *src,
                                        yew_x86_detection_output_param *dst) {
  if (!src || !dst) return kBadArg;
  *dst = *src;
  return kOk;
}

int yew_x86_detection_output_check(const yew_x86_detection_output_param *p,
                                   const yew_x86_tensor_desc *locations,
                                   const yew_x86_tensor_desc *confidences,
                                   const yew_x86_tensor_desc *priors,
                                   const yew_x86_tensor_desc *output) {
  if (!p || !locations || !confidences || !priors || !output) return kBadArg;
  // Zero is refused, but negative top_k and keep_top_k pass: detectionRows cuts its lists only
  // when the limit is at least 0, so a negative one means no limit.
  if (p->num_classes == 0 || p->top_k == 0 || p->keep_top_k == 0) return kBadArg;
  // Written as a negated comparison so that a NaN threshold is refused too.
  if (!(p->nms_threshold > 0.0f) || !(p->confidence_threshold > 0.0f)) return kBadArg;
  if (priors->dims[1] != 2 || output->dims[0] != 7) return kBadArg;
  return kOk;
}

// Tests only that the arguments are present, the context included; shapes and ranges are left to
// the other check and to the forward.
int yew_x86_detection_output_check_args(const void *ctx, const yew_x86_detection_output_param *p,
                                        const yew_x86_tensor_desc *locations,
                                        const yew_x86_tensor_desc *confidences,
                                        const yew_x86_tensor_desc *priors,
                                        const yew_x86_tensor_desc *output) {
  return ctx && p && locations && confidences && priors && output ? kOk : kBadArg;
}

int yew_x86_detection_output_forward(const void *, const yew_x86_detection_output_param *p,
                                     const yew_x86_tensor_desc *locations, const void *loc_data,
                                     const yew_x86_tensor_desc *confidences,
                                     const void *conf_data, const yew_x86_tensor_desc *priors,
                                     const void *prior_data, yew_x86_tensor_desc *output,
                                     void *out_data) {
  if (!p || !locations || !confidences || !priors || !output || !loc_data || !conf_data ||
      !prior_data || !out_data)
    return kBadArg;
  const int type = confidences->data_type;
  // An element type this code does not handle gets its own status, distinct from the kBadArg given
  // for inputs whose types disagree.
  if (!isReal(type)) return kNotApplicable;
  // The three inputs are read with the confidences' element size.
  if (locations->data_type != type || priors->data_type != type) return kBadArg;
  // The output's dims[2] holds the previous call's count, so only its rows are read.
  if (!flatPair(locations) || !flatPair(confidences) || !flatPair(priors) || output->ndims < 2 ||
      output->ndims > 6 || output->dims[1] < 0 || output->dims[1] > kMaxExtent)
    return kBadArg;
  if (priors->dims[1] != 2 || output->dims[0] != 7) return kBadArg;
  // A count that turns negative when narrowed is refused here, since K is a factor in the shape
  // test and the stride of the confidences.
  const int64_t K = int32_t(p->num_classes);
  if (K < 0) return kBadArg;
  // Each prior takes four corner values. With priors->dims[0] = 8 there are P = 2 priors, so the
  // locations need 8 values per image and, for K = 3 classes, the confidences need 6.
  const int64_t P = priors->dims[0] / 4, N = locations->dims[1];
  // The network's tensors must hold what the priors and classes imply, or decoding reads past.
  if (locations->dims[0] != P * 4 || confidences->dims[0] != P * K ||
      confidences->dims[1] != N)
    return kShape;
  if (type == kFloat32)
    return detect(*p, N, P, static_cast<const float *>(loc_data),
                  static_cast<const float *>(conf_data), static_cast<const float *>(prior_data),
                  output, static_cast<float *>(out_data));
  return detect(*p, N, P, static_cast<const double *>(loc_data),
                static_cast<const double *>(conf_data), static_cast<const double *>(prior_data),
                output, static_cast<double *>(out_data));
}

yew_x86_detection_box yew_x86_detection_decode_box(const yew_x86_detection_box *prior,
                                                   const float *v,
                                                   const yew_x86_detection_box *loc) {
  const float pw = prior->xmax - prior->xmin, ph = prior->ymax - prior->ymin;
  const float pcx = float(double(prior->xmin + prior->xmax) * 0.5);
  const float pcy = float(double(prior->ymin + prior->ymax) * 0.5);
  const float cx = pcx + (v[0] * loc->xmin) * pw;
  const float cy = pcy + (v[1] * loc->ymin) * ph;
  // A zero offset keeps the prior's size. A very large one overflows to infinity; for a prior of
  // positive size and a finite centre the corners become minus and plus infinity, which the row
  // writer clips to 0 and 1.
  const float w = expf(v[2] * loc->xmax) * pw;
  const float h = expf(v[3] * loc->ymax) * ph;
  const double hw = double(w) * 0.5, hh = double(h) * 0.5;
  return {float(double(cx) - hw), float(double(cy) - hh), float(double(cx) + hw),
          float(double(cy) + hh)};
}

void yew_x86_detection_intersect(const yew_x86_detection_box *a, const yew_x86_detection_box *b,
                                 yew_x86_detection_box *out) {
  if (disjoint(*a, *b)) {
    *out = {0.0f, 0.0f, 0.0f, 0.0f};
    return;
  }
  *out = {std::max(a->xmin, b->xmin), std::max(a->ymin, b->ymin), std::min(a->xmax, b->xmax),
          std::min(a->ymax, b->ymax)};
}

// Intersection over union. Boxes (0, 0, 2, 2) and (1, 1, 3, 3) share an area of 1, so the result
// is 1 / (4 + 4 - 1), about 0.14. Infinite extents can make the quotient NaN, which the
// suppression loop counts as an overlap.
float yew_x86_detection_iou(const yew_x86_detection_box *a, const yew_x86_detection_box *b) {
  if (disjoint(*a, *b)) return 0.0f;
  yew_x86_detection_box i;
  yew_x86_detection_intersect(a, b, &i);
  const float iw = i.xmax - i.xmin, ih = i.ymax - i.ymin;
  // Catches boxes that merely touch, and a NaN extent as well, because the negated test fails for
  // NaN.
  if (!(iw > 0.0f && ih > 0.0f)) return 0.0f;
  const float inter = ih * iw;
  return inter / ((boxArea(*b) + boxArea(*a)) - inter);
}

}  // extern "C"
