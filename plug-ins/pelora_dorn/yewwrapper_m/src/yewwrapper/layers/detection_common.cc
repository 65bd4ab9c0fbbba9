/*
 * Guards the detection layers against input they cannot index with. Wiring, element types and
 * shapes are tested on the layer and its tensors, while readRegion tests the batch index of each
 * row it reads. Region corners pass through it unchecked, so kernels turn them into indices with
 * the limiting conversions at the end.
 */
#include "layers/detection_common.h"

#include <cmath>

#include "log.h"

namespace hpc {
namespace yewwrapper {

bool wired(const Layer &layer, size_t minBottoms, size_t minTops) {
  for (size_t i = 0; i < minBottoms; ++i)
    if (!layer.bottom(i)) return false;
  for (size_t i = 0; i < minTops; ++i)
    if (!layer.top(i)) return false;
  // A layer without a parameter object counts as unwired even when its tensors are all there.
  return layer.getParameter() != nullptr;
}

void requireFloat(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                  const char *source, int line) {
  // Null entries are skipped here; finding them is the job of the wiring checks.
  for (const auto *list : {&bottoms, &tops})
    for (const Tensor *t : *list)
      if (t && t->data_type != ELEM_FLOAT32) checkStatus(1, source, line);
}

void reshapeOrThrow(Tensor &t, int64_t w, int64_t h, int64_t c, int64_t n, const char *source,
                    int line) {
  // The tensor refuses empty extents; an empty region list is a real outcome here.
  const bool empty = n == 0 && w >= 1 && h >= 1 && c >= 1;
  // With n = 0 the shape is written straight into the tensor's descriptor instead of going through
  // reshape4d.
  checkStatus(empty ? yew_x86_tensor_desc_set_4d(t.data_type, w, h, c, 0, &t) : t.reshape4d(w, h, c, n),
              source, line);
}

std::vector<float> mapFloats(const ParamMap &map, const char *key) {
  std::vector<float> values(map.count(key), 0.0f);
  for (size_t i = 0; i < values.size(); ++i) map.getFloatAt(key, i, values[i]);
  return values;
}

Region readRegion(const float *rows, int64_t stride, int64_t r, bool withBatch, int64_t batches,
                  const char *source, int line) {
  const float *row = rows + r * stride;
  Region out{};
  // Without a batch column the region's own number is the batch, so r must be below batches as
  // well.
  float b = static_cast<float>(r);
  if (withBatch) {
    b = row[0];
    ++row;
  }
  // Truncation toward zero: (-1, batches) holds exactly the values that land inside.
  if (!(b > -1.0f && b < static_cast<float>(batches))) checkStatus(7, source, line);
  out.batch = static_cast<int64_t>(b);
  // Repeats the upper bound on integers, where a large batches is not rounded to float.
  if (out.batch >= batches) checkStatus(7, source, line);
  out.x1 = row[0];
  out.y1 = row[1];
  out.x2 = row[2];
  out.y2 = row[3];
  return out;
}

namespace {
// Compares as double before casting, since casting NaN or a value beyond int64_t is undefined. For
// [0, 9], floorIn turns -0.5 into 0 and 12.3 into 9.
int64_t limit(double v, int64_t lo, int64_t hi) {
  if (!(v >= static_cast<double>(lo))) return lo;  // NaN too
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(v);
}
}  // namespace

int64_t floorIn(float v, int64_t lo, int64_t hi) { return limit(std::floor(double(v)), lo, hi); }
int64_t ceilIn(float v, int64_t lo, int64_t hi) { return limit(std::ceil(double(v)), lo, hi); }
int64_t truncIn(float v, int64_t lo, int64_t hi) { return limit(std::trunc(double(v)), lo, hi); }
int64_t roundIn(float v, int64_t lo, int64_t hi) { return limit(std::round(double(v)), lo, hi); }

}  // namespace yewwrapper
}  // namespace hpc
