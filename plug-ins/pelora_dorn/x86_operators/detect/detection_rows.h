// The detection rows of a single-shot detector head, shared by the operator library and the
// compiled-graph runtime: centre-size decoding against the priors, per-class candidates above
// the confidence threshold (stable by descending score), top_k, greedy suppression, the
// per-image keep_top_k cut (stable as well, so equal scores keep label and retention order)
// and rows of (image, label, score, clipped corners). Decoding and selection are single
// precision; double data is narrowed on the way in. Working lists come from the heap: an
// allocation failure throws std::bad_alloc to the caller.
#ifndef PELORA_DORN_X86_OPERATORS_DETECT_DETECTION_ROWS_H
#define PELORA_DORN_X86_OPERATORS_DETECT_DETECTION_ROWS_H

#include <stdint.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "yew_x86_detect.h"

namespace yew_x86_detect {

struct DetectionSettings {
  int32_t num_classes, background_label_id, top_k, keep_top_k;
  float nms_threshold, confidence_threshold;
};

namespace detection_rows_detail {

using Box = yew_x86_detection_box;

// Greedy suppression of the boxes whose score is above the threshold, best first; equal scores
// keep ascending index order. An overlap that is NaN suppresses.
inline std::vector<int32_t> suppress(const std::vector<Box> &boxes,
                                     const std::vector<float> &scores, float score_threshold,
                                     float nms_threshold, int32_t top_k) {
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
inline float clip01(float v) {
  const float upper = v > 1.0f ? 1.0f : v;
  return upper > 0.0f ? upper : 0.0f;
}

struct Candidate {
  float score;
  int32_t label;
  int32_t index;
};

}  // namespace detection_rows_detail

// N images of P priors; loc holds L offset sets per prior (the last one counts), conf P x K
// scores per image (class fastest), prior P corner quadruples then P variance quadruples. At
// most capacity rows of 7 go to out; the number written is returned.
template <class T>
int64_t detectionRows(const DetectionSettings &p, int64_t N, int64_t P, int64_t L, const T *loc,
                      const T *conf, const T *prior_data, int64_t capacity, T *out) {
  using namespace detection_rows_detail;
  const int32_t K = p.num_classes, B = p.background_label_id;
  std::vector<Box> priors(static_cast<size_t>(P));
  std::vector<float> variances(static_cast<size_t>(P) * 4);
  for (int64_t i = 0; i < P; ++i) {
    const T *q = prior_data + i * 4;
    priors[size_t(i)] = {float(q[0]), float(q[1]), float(q[2]), float(q[3])};
    for (int v = 0; v < 4; ++v) variances[size_t(i * 4 + v)] = float(prior_data[P * 4 + i * 4 + v]);
  }
  int64_t rows = 0;
  std::vector<Box> decoded(static_cast<size_t>(P));
  std::vector<float> scores(static_cast<size_t>(P));
  for (int64_t image = 0; image < N && rows < capacity; ++image) {
    // A background label of -1 leaves the image without decoded boxes: every class is skipped.
    const bool has_boxes = B != -1 && L > 0;
    if (has_boxes)
      for (int64_t i = 0; i < P; ++i) {
        const T *l = loc + ((image * P + i) * L + (L - 1)) * 4;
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
          suppress(decoded, scores, p.confidence_threshold, p.nms_threshold, p.top_k);
      count += int64_t(list.size());
      kept[c] = std::move(list);
    }
    if (p.keep_top_k >= 0 && count > p.keep_top_k) {
      std::vector<Candidate> all;
      for (const auto &entry : kept)
        for (int32_t i : entry.second)
          all.push_back({float(conf[(image * P + i) * K + entry.first]), entry.first, i});
      std::stable_sort(all.begin(), all.end(),
                       [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
      all.resize(size_t(p.keep_top_k));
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
  return rows;
}

}  // namespace yew_x86_detect

#endif
