// Arg-max and arg-min along one dimension: the line's (value, index) pairs ordered by the
// standard library's heap partial sort under a comparison of values only, so ties keep the
// order that procedure gives (with top_k 1 the lowest index of the extreme value).
#include <algorithm>

#include "yew/neuron/runtime/x86/generated/norm.h"

namespace {

// Walks every line along the chosen dimension, copies it into ws as pairs and sorts the first
// top_k to the front. ws must hold one whole line, and top_k must lie between 0 and the line
// length.
template <class Before>
void argSelect(const float *src, const int64_t *dims, bool out_max_val, int64_t top_k,
               bool has_axis, int32_t axis, value_index_pair_t *ws, float *dst, Before before) {
  const int32_t e[4] = {int32_t(dims[0]), int32_t(dims[1]), int32_t(dims[2]), int32_t(dims[3])};
  // Without an axis, dimensions 1 to 3 fold into one line for each index of dimension 0.
  int32_t dim = e[1] * e[2] * e[3], stride = 1;
  if (has_axis) {
    dim = e[axis];
    int32_t product = 1;
    for (int i = axis; i < 4; ++i) product *= e[i];
    // The stride is the product of the extents behind the axis: dims 2, 3, 4, 5 with axis 1 give
    // 60 / 3 = 20.
    stride = dim ? product / dim : 0;
  }
  // An empty line or stride leaves dst untouched and keeps the divisions below from dividing by
  // zero.
  if (dim <= 0 || stride <= 0) return;
  const int64_t num = int64_t(e[0]) * e[1] * e[2] * e[3] / dim;
  const int32_t k = int32_t(top_k);
  for (int64_t i = 0; i < num; ++i) {
    const int64_t base = i / stride * dim * stride + i % stride;
    for (int32_t j = 0; j < dim; ++j) ws[j] = {src[base + int64_t(j) * stride], j};
    if (k == 0) continue;
    std::partial_sort(ws, ws + k, ws + dim, before);
    for (int32_t r = 0; r < k; ++r) {
      // Same layout as the source, with k in place of dim along the axis.
      const int64_t at = (i / stride * k + r) * stride + i % stride;
      if (!out_max_val) {
        dst[at] = float(ws[r].index);
      } else if (has_axis) {
        dst[at] = ws[r].value;
      } else {
        dst[2 * i * k + r] = float(ws[r].index);
        dst[2 * i * k + k + r] = ws[r].value;
      }
    }
  }
}

}  // namespace

extern "C" {

void argmax_fp32(const float *src, const int64_t *dims, bool out_max_val, int64_t top_k,
                 bool has_axis, int32_t axis, value_index_pair_t *workspace, float *dst) {
  argSelect(src, dims, out_max_val, top_k, has_axis, axis, workspace, dst,
            [](const value_index_pair_t &a, const value_index_pair_t &b) {
              return a.value > b.value;
            });
}

void argmin_fp32(const float *src, const int64_t *dims, bool out_max_val, int64_t top_k,
                 bool has_axis, int32_t axis, value_index_pair_t *workspace, float *dst) {
  argSelect(src, dims, out_max_val, top_k, has_axis, axis, workspace, dst,
            [](const value_index_pair_t &a, const value_index_pair_t &b) {
              return a.value < b.value;
            });
}

int64_t argmax_fp32_workspace_bytes(int64_t extent) { return 8 * extent; }
int64_t argmin_fp32_workspace_bytes(int64_t extent) { return 8 * extent; }

}  // extern "C"
