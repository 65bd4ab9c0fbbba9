// ROI max pooling (forward and backward), the position-sensitive ROI pooling record and shape,
// and heatmap-to-coordinate decoding. Region rows come from the network: their batch index is
// checked and their corners are saturated before any index is formed from them.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "detect/detect_common.h"
#include "detect/roi_max_bins.h"

namespace yew_x86_detect {
namespace {

constexpr int kRoiMinValues = 5;  // batch index, x1, y1, x2, y2

// Batch index of a region row, or -1 when it does not name one of the N images.
template <class T>
int64_t batchOf(T v, int64_t N) {
  // The range is tested before the conversion because casting a NaN or out-of-range value to an
  // integer is undefined. With N = 4, 3.7 names image 3 and 4.0 is refused.
  if (!(v > T(-1) && v < T(N))) return -1;  // NaN fails both
  const int64_t b = int64_t(v);               // -0.5 truncates to 0, which N = 0 lacks
  return b < N ? b : -1;
}

// Must succeed before either pooling loop runs: both use the result of batchOf as a factor in an
// offset without testing it again, and -1 would point in front of the buffer.
template <class T>
bool regionsValid(const T *rois, int64_t R, int64_t stride, int64_t N) {
  for (int64_t r = 0; r < R; ++r)
    if (batchOf(rois[r * stride], N) < 0) return false;
  return true;
}

// Extents in the order the loops use them: W is the fastest-running extent of a feature plane,
// then H, C and N. R is the number of region rows, stride the values per row, and pw by ph the
// size of a pooled plane.
struct Shape {
  int64_t W, H, C, N, R, stride, pw, ph;
};

// Pools each region into staging and records in index which cell gave each maximum. That cell
// number is relative to its own plane, so the backward pass has to find the image and channel
// again from the region row.
template <class T>
void poolForward(const Shape &s, T scale, const T *feature, const T *rois, T *staging,
                 int32_t *index) {
  const int64_t P = s.pw * s.ph;
  for (int64_t r = 0; r < s.R; ++r) {
    const T *v = rois + r * s.stride;
    const int64_t b = batchOf(v[0], s.N);
    // Computed once per region, because all channels share the same grid. v + 1 steps over the
    // batch index to the corners.
    const RoiGrid<T> grid = roiGrid(v + 1, scale, s.pw, s.ph);
    for (int64_t c = 0; c < s.C; ++c) {
      // Start of this region's plane for this channel. With C = 3 and 49 bins, region 2 and
      // channel 1 begin at (2 * 3 + 1) * 49 = 343.
      const int64_t at = (r * s.C + c) * P;
      roiMaxBins(feature + (b * s.C + c) * s.H * s.W, s.H, s.W, grid, s.ph, s.pw, staging + at,
                 index + at);
    }
  }
}

// Computes alpha * from + beta * to. When beta is 0 the old contents of to are not read, so a NaN
// or an unset value there cannot reach the result. With alpha = 2, from = 3, beta = 0.5 and to = 4
// the result is 8.
template <class T>
void blend(int64_t n, T alpha, const T *from, T beta, T *to) {
  for (int64_t i = 0; i < n; ++i) to[i] = beta != T(0) ? alpha * from[i] + beta * to[i] : alpha * from[i];
}

// Sends each output gradient back to the one cell that won its bin, sums them in the accumulator
// and then blends the sums into grad. grad itself is written only by that last step.
template <class T>
int poolBackward(const Shape &s, T alpha, const T *rois, const T *out_grad, T beta, T *grad,
                 T *accumulator, const int32_t *index) {
  const int64_t P = s.pw * s.ph, plane = s.H * s.W, total = s.N * s.C * plane;
  // All recorded cells are checked before anything is written, so a bad index leaves both buffers
  // untouched. Negative entries pass because the loop below skips them as empty bins.
  for (int64_t i = 0; i < s.R * s.C * P; ++i)
    if (index[i] >= plane) return kBadArg;
  // The accumulator is a part of the scratch buffer and holds old data, so it has to start from
  // zero.
  for (int64_t i = 0; i < total; ++i) accumulator[i] = T(0);
  for (int64_t r = 0; r < s.R; ++r) {
    const int64_t b = batchOf(rois[r * s.stride], s.N);
    for (int64_t c = 0; c < s.C; ++c)
      for (int64_t k = 0; k < P; ++k) {
        const int64_t at = (r * s.C + c) * P + k;
        // Added rather than assigned, since overlapping regions, or neighbouring bins that share a
        // cell, can choose the same maximum.
        if (index[at] >= 0) accumulator[(b * s.C + c) * plane + index[at]] += out_grad[at];
      }
  }
  blend(total, alpha, accumulator, beta, grad);
  return kOk;
}

// The upper bounds are compared as unsigned values, before pooledShape converts the sizes to
// int64_t, so a huge size cannot turn negative first.
bool recordUsable(const yew_x86_roi_pooling_param &p) {
  return p.pooled_w >= 1 && p.pooled_h >= 1 && p.pooled_w <= uint64_t(kMaxExtent) &&
         p.pooled_h <= uint64_t(kMaxExtent);
}

// The pooled tensor must be (pooled_w, pooled_h, C, R) of these features and regions, and the
// regions at least 5 values wide, or the loops would leave the buffers.
int pooledShape(const yew_x86_roi_pooling_param &p, const yew_x86_tensor_desc *feature,
                const yew_x86_tensor_desc *rois, const yew_x86_tensor_desc *pooled, Shape *s) {
  if (!recordUsable(p) || !usable(feature, 4) || !usable(rois, 2) || !usable(pooled, 4))
    return kBadArg;
  if (rois->dims[0] < kRoiMinValues) return kBadArg;
  if (pooled->dims[0] != int64_t(p.pooled_w) || pooled->dims[1] != int64_t(p.pooled_h) ||
      pooled->dims[2] != feature->dims[2] || pooled->dims[3] != rois->dims[1])
    return kBadArg;
  // A negative product means the shape is refused. One feature plane may hold at most INT32_MAX
  // cells, because index stores cell numbers as int32_t.
  if (extentProduct(feature, 4) < 0 || extentProduct(pooled, 4) < 0 ||
      extentProduct(rois, 2) < 0 || feature->dims[0] * feature->dims[1] > INT32_MAX)
    return kBadArg;
  *s = {feature->dims[0], feature->dims[1], feature->dims[2], feature->dims[3],
        rois->dims[1],    rois->dims[0],    int64_t(p.pooled_w), int64_t(p.pooled_h)};
  return kOk;
}

}  // namespace
}  // namespace yew_x86_detect

using namespace yew_x86_detect;

extern "C" {

int yew_x86_roi_pooling_param_create(yew_x86_roi_pooling_param **out) { return createRecord(out); }

// free accepts null, so destroying a null record is a success.
int yew_x86_roi_pooling_param_destroy(yew_x86_roi_pooling_param *p) {
  free(p);
  return kOk;
}

// The scale test is negated so that NaN is refused. A refused call leaves the record unchanged.
int yew_x86_roi_pooling_param_set(yew_x86_roi_pooling_param *p, uint64_t pooled_w,
                                  uint64_t pooled_h, float spatial_scale) {
  if (!p || pooled_w == 0 || pooled_h == 0 || !(spatial_scale > 0.0f)) return kBadArg;
  *p = {pooled_w, pooled_h, spatial_scale};
  return kOk;
}

// All three destinations are required; if one is missing, none is written.
int yew_x86_roi_pooling_param_get(const yew_x86_roi_pooling_param *p, uint64_t *pooled_w,
                                  uint64_t *pooled_h, float *spatial_scale) {
  if (!p || !pooled_w || !pooled_h || !spatial_scale) return kBadArg;
  *pooled_w = p->pooled_w, *pooled_h = p->pooled_h, *spatial_scale = p->spatial_scale;
  return kOk;
}

int yew_x86_roi_pooling_param_copy(const yew_x86_roi_pooling_param *src,
                                   yew_x86_roi_pooling_param *dst) {
  if (!src || !dst) return kBadArg;
  *dst = *src;
  return kOk;
}

// The pooled size comes from the record, the channels from the feature map and the last extent
// from the number of region rows.
int yew_x86_roi_pooling_output_shape(const yew_x86_roi_pooling_param *p,
                                     const yew_x86_tensor_desc *feature,
                                     const yew_x86_tensor_desc *rois, int64_t *out_ndims,
                                     int64_t *out_dims) {
  if (!p || !feature || !rois || !out_ndims || !out_dims) return kBadArg;
  *out_ndims = 4;
  const int64_t dims[4] = {int64_t(p->pooled_w), int64_t(p->pooled_h), feature->dims[2],
                           rois->dims[1]};
  memcpy(out_dims, dims, sizeof(dims));
  return kOk;
}

int yew_x86_roi_pooling_check(const yew_x86_roi_pooling_param *p,
                              const yew_x86_tensor_desc *feature,
                              const yew_x86_tensor_desc *rois, const yew_x86_tensor_desc *output) {
  if (!p || !feature || !rois || !output) return kBadArg;
  if (feature->ndims != 4 || output->ndims != 4 || rois->ndims != 2) return kBadArg;
  const int t = feature->data_type;
  // kFloat16 is accepted by this check although the forward answers kNotApplicable for whatever
  // isReal rejects.
  if ((t != kFloat16 && !isReal(t)) || rois->data_type != t) return kBadArg;
  return kOk;
}

// Scratch has two parts: one value per output element for the forward's staging, followed by one
// per feature element for the backward's accumulator. With 16 feature and 12 output elements of 4
// bytes that is 4 * 28 = 112 bytes, plus 48 for the index.
int yew_x86_roi_pooling_workspace_size(const void *, const yew_x86_roi_pooling_param *p,
                                       const yew_x86_tensor_desc *feature,
                                       const yew_x86_tensor_desc *rois,
                                       const yew_x86_tensor_desc *output, int64_t *scratch_bytes,
                                       int64_t *index_bytes) {
  if (!p || !feature || !rois || !output || !scratch_bytes || !index_bytes) return kOk;
  // The rank is capped at 6 so that no more than six extents are multiplied, whatever ndims says.
  const int64_t features = extentProduct(feature, int(std::min<int64_t>(feature->ndims, 6)));
  const int64_t outputs = extentProduct(output, int(std::min<int64_t>(output->ndims, 6)));
  if (features < 0 || outputs < 0 || feature->ndims < 1 || output->ndims < 1) {
    *scratch_bytes = *index_bytes = 0;  // a shape the forward refuses anyway
    return kOk;
  }
  *scratch_bytes = int64_t(yew_x86_datatype_size(output->data_type)) * (features + outputs);
  *index_bytes = 4 * outputs;
  return kOk;
}

// Results are first built in scratch and then blended into out_data, so a refused call does not
// touch the output. The index it fills is what the backward pass needs later. alpha and beta are
// read with the element type of the feature map.
int yew_x86_roi_pooling_forward(const void *, const yew_x86_roi_pooling_param *p,
                                const void *alpha, const yew_x86_tensor_desc *feature,
                                const void *feature_data, const yew_x86_tensor_desc *rois,
                                const void *roi_data, const void *beta,
                                const yew_x86_tensor_desc *output, void *out_data, void *scratch,
                                int32_t *index) {
  if (!p || !alpha || !feature || !feature_data || !rois || !roi_data || !beta || !output ||
      !out_data || !scratch || !index)
    return kBadArg;
  const int t = feature->data_type;
  if (!isReal(t)) return kNotApplicable;
  if (rois->data_type != t || output->data_type != t) return kBadArg;
  Shape s;
  if (pooledShape(*p, feature, rois, output, &s) != kOk) return kBadArg;
  const int64_t n = s.pw * s.ph * s.C * s.R;
  if (t == kFloat32) {
    const auto *r = static_cast<const float *>(roi_data);
    // Comes after pooledShape, which has established that each row is wide enough to hold a batch
    // index and four corners.
    if (!regionsValid(r, s.R, s.stride, s.N)) return kBadArg;
    auto *staging = static_cast<float *>(scratch);
    poolForward(s, p->spatial_scale, static_cast<const float *>(feature_data), r, staging, index);
    blend(n, *static_cast<const float *>(alpha), staging, *static_cast<const float *>(beta),
          static_cast<float *>(out_data));
  } else {
    const auto *r = static_cast<const double *>(roi_data);
    if (!regionsValid(r, s.R, s.stride, s.N)) return kBadArg;
    auto *staging = static_cast<double *>(scratch);
    // The scale is stored as a float and widened here, so 0.1f keeps its float rounding, while a
    // power of two such as 0.0625 is exact.
    poolForward(s, double(p->spatial_scale), static_cast<const double *>(feature_data), r,
                staging, index);
    blend(n, *static_cast<const double *>(alpha), staging, *static_cast<const double *>(beta),
          static_cast<double *>(out_data));
  }
  return kOk;
}

// The gradients take the places of the tensors they belong to: feature_grad is checked as the
// feature map and out_grad as the pooled output. index has to be the one filled by a forward over
// the same shapes and regions.
int yew_x86_roi_pooling_backward(const void *, const yew_x86_roi_pooling_param *p,
                                 const void *alpha, const yew_x86_tensor_desc *rois,
                                 const void *roi_data, const yew_x86_tensor_desc *out_grad,
                                 const void *out_grad_data, const void *beta,
                                 const yew_x86_tensor_desc *feature_grad, void *feature_grad_data,
                                 void *scratch, const int32_t *index) {
  if (!p || !alpha || !rois || !roi_data || !out_grad || !out_grad_data || !beta ||
      !feature_grad || !feature_grad_data || !scratch || !index)
    return kBadArg;
  const int t = feature_grad->data_type;
  if (!isReal(t)) return kNotApplicable;
  if (rois->data_type != t || out_grad->data_type != t) return kBadArg;
  Shape s;
  if (pooledShape(*p, feature_grad, rois, out_grad, &s) != kOk) return kBadArg;
  // Number of pooled elements, used below as the offset of the accumulator; this skips the staging
  // part of scratch, in line with the layout yew_x86_roi_pooling_workspace_size allows for.
  const int64_t n = s.pw * s.ph * s.C * s.R;
  // Region rows are read at the width the forward used, so each gradient reaches the image
  // whose maximum it came from.
  if (t == kFloat32) {
    const auto *r = static_cast<const float *>(roi_data);
    if (!regionsValid(r, s.R, s.stride, s.N)) return kBadArg;
    return poolBackward(s, *static_cast<const float *>(alpha), r,
                        static_cast<const float *>(out_grad_data),
                        *static_cast<const float *>(beta), static_cast<float *>(feature_grad_data),
                        static_cast<float *>(scratch) + n, index);
  }
  const auto *r = static_cast<const double *>(roi_data);
  if (!regionsValid(r, s.R, s.stride, s.N)) return kBadArg;
  return poolBackward(s, *static_cast<const double *>(alpha), r,
                      static_cast<const double *>(out_grad_data),
                      *static_cast<const double *>(beta), static_cast<double *>(feature_grad_data),
                      static_cast<double *>(scratch) + n, index);
}

/* Position-sensitive ROI pooling */

int yew_x86_psroi_pooling_param_create(yew_x86_psroi_pooling_param **out) {
  return createRecord(out);
}

int yew_x86_psroi_pooling_param_destroy(yew_x86_psroi_pooling_param *p) {
  free(p);
  return kOk;
}

// The sizes must be nonzero and spatial_scale positive, whereas roi_scale is stored without a
// test.
int yew_x86_psroi_pooling_param_set(yew_x86_psroi_pooling_param *p, uint64_t output_dim,
                                    uint64_t pooled_w, uint64_t pooled_h, float spatial_scale,
                                    float roi_scale) {
  if (!p || output_dim == 0 || pooled_w == 0 || pooled_h == 0 || !(spatial_scale > 0.0f))
    return kBadArg;
  *p = {output_dim, pooled_w, pooled_h, spatial_scale, roi_scale};
  return kOk;
}

// A shorter form of the setter that fixes roi_scale at 1.
int yew_x86_psroi_pooling_param_set_without_roi_scale(yew_x86_psroi_pooling_param *p,
                                                      uint64_t output_dim, uint64_t pooled_w,
                                                      uint64_t pooled_h, float spatial_scale) {
  return yew_x86_psroi_pooling_param_set(p, output_dim, pooled_w, pooled_h, spatial_scale, 1.0f);
}

int yew_x86_psroi_pooling_param_get(const yew_x86_psroi_pooling_param *p, uint64_t *output_dim,
                                    uint64_t *pooled_w, uint64_t *pooled_h, float *spatial_scale,
                                    float *roi_scale) {
  if (!p || !output_dim || !pooled_w || !pooled_h || !spatial_scale || !roi_scale) return kBadArg;
  *output_dim = p->output_dim, *pooled_w = p->pooled_w, *pooled_h = p->pooled_h;
  *spatial_scale = p->spatial_scale, *roi_scale = p->roi_scale;
  return kOk;
}

int yew_x86_psroi_pooling_param_get_without_roi_scale(const yew_x86_psroi_pooling_param *p,
                                                      uint64_t *output_dim, uint64_t *pooled_w,
                                                      uint64_t *pooled_h, float *spatial_scale) {
  // The full getter insists on every destination, so the value this caller does not want goes into
  // a local.
  float roi_scale;
  if (!p || !output_dim || !pooled_w || !pooled_h || !spatial_scale) return kBadArg;
  return yew_x86_psroi_pooling_param_get(p, output_dim, pooled_w, pooled_h, spatial_scale,
                                         &roi_scale);
}

int yew_x86_psroi_pooling_param_copy(const yew_x86_psroi_pooling_param *src,
                                     yew_x86_psroi_pooling_param *dst) {
  if (!src || !dst) return kBadArg;
  *dst = *src;
  return kOk;
}

// The channel extent is output_dim from the record rather than that of the feature map, which is
// only tested for presence.
int yew_x86_psroi_pooling_output_shape(const yew_x86_psroi_pooling_param *p,
                                       const yew_x86_tensor_desc *feature,
                                       const yew_x86_tensor_desc *rois, int64_t *out_ndims,
                                       int64_t *out_dims) {
  if (!p || !feature || !rois || !out_ndims || !out_dims) return kBadArg;
  *out_ndims = 4;
  const int64_t dims[4] = {int64_t(p->pooled_w), int64_t(p->pooled_h), int64_t(p->output_dim),
                           rois->dims[1]};
  memcpy(out_dims, dims, sizeof(dims));
  return kOk;
}

// Ranks and element types are compared, and all three tensors must share one type; extents are not
// looked at.
int yew_x86_psroi_pooling_check(const yew_x86_psroi_pooling_param *p,
                                const yew_x86_tensor_desc *feature,
                                const yew_x86_tensor_desc *rois,
                                const yew_x86_tensor_desc *output) {
  if (!p || !feature || !rois || !output) return kBadArg;
  if (feature->ndims != 4 || rois->ndims != 2 || output->ndims != 4) return kBadArg;
  const int t = feature->data_type;
  if ((t != kFloat16 && !isReal(t)) || rois->data_type != t || output->data_type != t)
    return kBadArg;
  return kOk;
}

/* Heatmap to coordinates */

int yew_x86_heatmap2coord_param_create(yew_x86_heatmap2coord_param **out) {
  return createRecord(out);
}

int yew_x86_heatmap2coord_param_destroy(yew_x86_heatmap2coord_param *p) {
  free(p);
  return kOk;
}

int yew_x86_heatmap2coord_param_set(yew_x86_heatmap2coord_param *p, int32_t coord_h,
                                    int32_t coord_w, bool coord_reposition) {
  // The flag is stored as a byte holding exactly 0 or 1, which the getter turns back into a bool.
  if (!p) return kBadArg;
  *p = {coord_h, coord_w, uint8_t(coord_reposition ? 1 : 0)};
  return kOk;
}

int yew_x86_heatmap2coord_param_get(const yew_x86_heatmap2coord_param *p, int32_t *coord_h,
                                    int32_t *coord_w, bool *coord_reposition) {
  if (!p || !coord_h || !coord_w || !coord_reposition) return kBadArg;
  *coord_h = p->coord_h, *coord_w = p->coord_w, *coord_reposition = p->coord_reposition != 0;
  return kOk;
}

// Each map yields three values: x, y and its peak score. Heatmaps with 17 channels for 2 images
// give {1, 1, 51, 2}. out_ndims may be null here, while out_dims may not.
int yew_x86_heatmap2coord_output_shape(const yew_x86_tensor_desc *heatmap, int64_t *out_dims,
                                       int64_t *out_ndims) {
  if (!heatmap || !out_dims) return kBadArg;
  const int64_t dims[4] = {1, 1, 3 * heatmap->dims[2], heatmap->dims[3]};
  memcpy(out_dims, dims, sizeof(dims));
  if (out_ndims) *out_ndims = 4;
  return kOk;
}

int yew_x86_heatmap2coord_check(const yew_x86_tensor_desc *heatmap,
                                const yew_x86_tensor_desc *output) {
  if (!heatmap || !output) return kBadArg;
  if (output->dims[3] != heatmap->dims[3] || output->dims[2] != 3 * heatmap->dims[2] ||
      output->dims[1] != 1 || output->dims[0] != 1)
    return kBadArg;
  return kOk;
}

// Finds the highest cell of each map, optionally shifts it a quarter cell toward the larger
// neighbour, and scales the result to the coordinate size in the record. Only kFloat32 heatmaps
// are handled.
int yew_x86_heatmap2coord_forward(const void *, const yew_x86_tensor_desc *heatmap,
                                  const void *heatmap_data, const yew_x86_heatmap2coord_param *p,
                                  const yew_x86_tensor_desc *output, void *out_data) {
  if (!heatmap || !heatmap_data || !p || !output || !out_data) return kBadArg;
  if (heatmap->data_type != kFloat32) return kNotApplicable;
  if (!usable(heatmap, 4) || extentProduct(heatmap, 4) < 0 || output->data_type != kFloat32 ||
      yew_x86_heatmap2coord_check(heatmap, output) != kOk)
    return kBadArg;
  const int64_t W = heatmap->dims[0], H = heatmap->dims[1];
  const int64_t maps = heatmap->dims[2] * heatmap->dims[3];
  const auto *in = static_cast<const float *>(heatmap_data);
  auto *out = static_cast<float *>(out_data);
  for (int64_t m = 0; m < maps; ++m) {
    const float *plane = in + m * H * W;
    // A cell must exceed this start value to win, so a map of NaN or even lower values has no
    // winner. bx and by then keep their large negative start, which also switches the
    // repositioning below off.
    float best = -1000000.0f;
    int64_t bx = -1000000000, by = -1000000000;
    // Row by row with a strict comparison, so the first of several equal peaks is kept.
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x)
        if (plane[y * W + x] > best) best = plane[y * W + x], bx = x, by = y;
    float x = float(bx), y = float(by);
    if (p->coord_reposition) {
      // Requires a neighbour on both sides, which leaves out peaks in the first and last column as
      // well as the no-winner case.
      if (bx > 0 && bx < W - 1) {
        const float left = plane[by * W + bx - 1], right = plane[by * W + bx + 1];
        // Equal neighbours, or a NaN among them, leave the position as it is.
        x += left > right ? -0.25f : right > left ? 0.25f : 0.0f;
      }
      // Independent of the test on x: a peak on the left or right border can still be shifted
      // vertically.
      if (by > 0 && by < H - 1) {
        const float above = plane[(by - 1) * W + bx], below = plane[(by + 1) * W + bx];
        y += above > below ? -0.25f : below > above ? 0.25f : 0.0f;
      }
    }
    // The half cell moves from the cell's corner to its centre before scaling. A peak at column 10
    // shifted to 10.25, with W = 48 and coord_w = 192, gives 10.75 * 192 / 48 = 43.
    out[m * 3 + 0] = ((x + 0.5f) * float(p->coord_w)) / float(W);
    out[m * 3 + 1] = ((y + 0.5f) * float(p->coord_h)) / float(H);
    // The raw value of the peak cell, not adjusted for the shift; without a winner it is the start
    // value -1000000.
    out[m * 3 + 2] = best;
  }
  return kOk;
}

}  // extern "C"
