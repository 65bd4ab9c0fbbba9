// DetectionOutput: centre-size decoding against the priors, per-class greedy suppression, the
// per-image keep_top_k cut and rows of (image, label, score, clipped corners). All decoding and
// selection is single precision; double data is narrowed on the way in.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "detect/detect_common.h"

namespace yew_x86_detect {
namespace {

using Box = yew_x86_detection_box;

struct Candidate {
  float score;
  int32_t label;
  int32_t index;
};

float boxArea(const Box &b) {
  if (b.xmax < b.xmin || b.ymax < b.ymin) return 0.0f;
  return (b.ymax - b.ymin) * (b.xmax - b.xmin);
}

bool disjoint(const Box &a, const Box &b) {
  return b.xmin > a.xmax || a.xmin > b.xmax || b.ymin > a.ymax || a.ymin > b.ymax;
}

// Greedy suppression of the boxes whose score is above the threshold, best first; equal scores
// keep ascending index order.
std::vector<int32_t> suppress(const std::vector<Box> &boxes, const std::vector<float> &scores,
                              float score_threshold, float nms_threshold, int32_t top_k) {
  std::vector<std::pair<float, int32_t>> order;
  for (size_t j = 0; j < scores.size(); ++j)
    if (scores[j] > score_threshold) order.emplace_back(scores[j], int32_t(j));
  // NaN scores never pass the threshold test, so the comparison is a strict weak order.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto &a, const auto &b) { return a.first > b.first; });
  if (top_k >= 0 && size_t(top_k) < order.size()) order.resize(size_t(top_k));
  std::vector<int32_t> kept;
  for (const auto &c : order) {
    bool keep = true;
    for (int32_t k : kept)
      if (!(yew_x86_detection_iou(&boxes[size_t(c.second)], &boxes[size_t(k)]) <= nms_threshold)) {
        keep = false;
        break;
      }
    if (keep) kept.push_back(c.second);
  }
  return kept;
}

// Minimum with 1, then maximum with 0: a NaN corner ends as 0.
float clip01(float v) {
  const float upper = v > 1.0f ? 1.0f : v;
  return upper > 0.0f ? upper : 0.0f;
}

template <class T>
int detect(const yew_x86_detection_output_param &p, int64_t N, int64_t P, const T *loc,
           const T *conf, const T *prior_data, yew_x86_tensor_desc *output, T *out) {
  const int32_t K = int32_t(p.num_classes), B = int32_t(p.background_label_id);
  const int32_t top_k = int32_t(p.top_k), keep_top_k = int32_t(p.keep_top_k);
  std::vector<Box> priors(static_cast<size_t>(P));
  std::vector<float> variances(static_cast<size_t>(P) * 4);
  for (int64_t i = 0; i < P; ++i) {
    const T *q = prior_data + i * 4;
    priors[size_t(i)] = {float(q[0]), float(q[1]), float(q[2]), float(q[3])};
    for (int v = 0; v < 4; ++v) variances[size_t(i * 4 + v)] = float(prior_data[P * 4 + i * 4 + v]);
  }
  const int64_t capacity = output->dims[1];
  int64_t rows = 0;
  std::vector<Box> decoded(static_cast<size_t>(P));
  std::vector<float> scores(static_cast<size_t>(P));
  for (int64_t image = 0; image < N && rows < capacity; ++image) {
    // A background label of -1 leaves the image without decoded boxes: every class is skipped.
    const bool has_boxes = B != -1;
    if (has_boxes)
      for (int64_t i = 0; i < P; ++i) {
        const T *l = loc + (image * P + i) * 4;
        const Box box{float(l[0]), float(l[1]), float(l[2]), float(l[3])};
        decoded[size_t(i)] =
            yew_x86_detection_decode_box(&priors[size_t(i)], &variances[size_t(i * 4)], &box);
      }
    std::map<int32_t, std::vector<int32_t>> kept;
    int64_t count = 0;
    for (int32_t c = 0; c < K && has_boxes; ++c) {
      if (c == B) continue;
      for (int64_t i = 0; i < P; ++i) scores[size_t(i)] = float(conf[(image * P + i) * K + c]);
      std::vector<int32_t> list =
          suppress(decoded, scores, p.confidence_threshold, p.nms_threshold, top_k);
      count += int64_t(list.size());
      kept[c] = std::move(list);
    }
    if (keep_top_k >= 0 && count > keep_top_k) {
      std::vector<Candidate> all;
      for (const auto &entry : kept)
        for (int32_t i : entry.second)
          all.push_back({float(conf[(image * P + i) * K + entry.first]), entry.first, i});
      std::sort(all.begin(), all.end(),
                [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
      all.resize(size_t(keep_top_k));
      kept.clear();
      for (const Candidate &c : all) kept[c.label].push_back(c.index);
    }
    for (const auto &entry : kept)
      for (int32_t i : entry.second) {
        if (rows >= capacity) break;
        const Box &b = decoded[size_t(i)];
        T *row = out + rows * 7;
        row[0] = T(image);
        row[1] = T(entry.first);
        row[2] = T(float(conf[(image * P + i) * K + entry.first]));
        row[3] = T(clip01(b.xmin));
        row[4] = T(clip01(b.ymin));
        row[5] = T(clip01(b.xmax));
        row[6] = T(clip01(b.ymax));
        ++rows;
      }
  }
  // The count is that of the rows really written, so a reader never walks past them.
  output->dims[2] = rows;
  return kOk;
}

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
  if (p->num_classes == 0 || p->top_k == 0 || p->keep_top_k == 0) return kBadArg;
  if (!(p->nms_threshold > 0.0f) || !(p->confidence_threshold > 0.0f)) return kBadArg;
  if (priors->dims[1] != 2 || output->dims[0] != 7) return kBadArg;
  return kOk;
}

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
  if (!isReal(type)) return kNotApplicable;
  // The three inputs are read with the confidences' element size.
  if (locations->data_type != type || priors->data_type != type) return kBadArg;
  // The output's dims[2] holds the previous call's count, so only its rows are read.
  if (!flatPair(locations) || !flatPair(confidences) || !flatPair(priors) || output->ndims < 2 ||
      output->ndims > 6 || output->dims[1] < 0 || output->dims[1] > kMaxExtent)
    return kBadArg;
  if (priors->dims[1] != 2 || output->dims[0] != 7) return kBadArg;
  const int64_t K = int32_t(p->num_classes);
  if (K < 0) return kBadArg;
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

float yew_x86_detection_iou(const yew_x86_detection_box *a, const yew_x86_detection_box *b) {
  if (disjoint(*a, *b)) return 0.0f;
  yew_x86_detection_box i;
  yew_x86_detection_intersect(a, b, &i);
  const float iw = i.xmax - i.xmin, ih = i.ymax - i.ymin;
  if (!(iw > 0.0f && ih > 0.0f)) return 0.0f;
  const float inter = ih * iw;
  return inter / ((boxArea(*b) + boxArea(*a)) - inter);
}

}  // extern "C"
