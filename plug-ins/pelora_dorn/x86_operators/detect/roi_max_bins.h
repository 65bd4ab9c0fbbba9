// The bin loop of ROI max pooling, shared by the operator library and the compiled-graph
// runtime so that both pool the same cells with the same rounding: corners scaled and rounded
// half away from zero, extents with the +1 cell, float bins, bounds clamped to the map, maxima
// from -FLT_MAX replaced only by strictly greater cells (NaN never), empty bins 0.
#ifndef PELORA_DORN_X86_OPERATORS_DETECT_ROI_MAX_BINS_H
#define PELORA_DORN_X86_OPERATORS_DETECT_ROI_MAX_BINS_H

#include <stdint.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace yew_x86_detect {

// A corner in feature-map cells: infinities saturate far outside the map, where clamping to the
// border handles them; false for NaN.
template <class T>
bool scaledCorner(T v, T scale, int64_t *out) {
  const T c = std::round(scale * v);
  if (std::isnan(c)) return false;
  const T limit = T(int64_t{1} << 31);
  *out = c > limit ? int64_t{1} << 31 : c < -limit ? -(int64_t{1} << 31) : int64_t(c);
  return true;
}

inline int64_t clampTo(int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// One region's grid: its first cell and the fractional bin extents. A region with an undefined
// (NaN) corner covers nothing.
template <class T>
struct RoiGrid {
  int64_t x1 = 0, y1 = 0;
  T bin_w = T(0), bin_h = T(0);
  bool defined = false;
};

// corners: x1, y1, x2, y2 in image coordinates.
template <class T>
RoiGrid<T> roiGrid(const T *corners, T scale, int64_t pooled_w, int64_t pooled_h) {
  RoiGrid<T> g;
  int64_t x2 = 0, y2 = 0;
  g.defined = scaledCorner(corners[0], scale, &g.x1) && scaledCorner(corners[1], scale, &g.y1) &&
              scaledCorner(corners[2], scale, &x2) && scaledCorner(corners[3], scale, &y2);
  const int64_t roi_w = std::max<int64_t>(x2 - g.x1 + 1, 1);
  const int64_t roi_h = std::max<int64_t>(y2 - g.y1 + 1, 1);
  g.bin_w = T(roi_w) / T(pooled_w);
  g.bin_h = T(roi_h) / T(pooled_h);
  return g;
}

// Every bin of one H x W plane into out[ph * pooled_w + pw]; index (may be null) gets the flat
// cell of each maximum, -1 where the bin is empty or nothing beat -FLT_MAX.
template <class T>
void roiMaxBins(const T *plane, int64_t H, int64_t W, const RoiGrid<T> &g, int64_t pooled_h,
                int64_t pooled_w, T *out, int32_t *index) {
  for (int64_t ph = 0; ph < pooled_h; ++ph) {
    const int64_t hstart = clampTo(int64_t(std::floor(T(ph) * g.bin_h)) + g.y1, H);
    const int64_t hend = clampTo(int64_t(std::ceil(T(ph + 1) * g.bin_h)) + g.y1, H);
    for (int64_t pw = 0; pw < pooled_w; ++pw) {
      const int64_t wstart = clampTo(int64_t(std::floor(T(pw) * g.bin_w)) + g.x1, W);
      const int64_t wend = clampTo(int64_t(std::ceil(T(pw + 1) * g.bin_w)) + g.x1, W);
      const int64_t slot = ph * pooled_w + pw;
      if (index) index[slot] = -1;
      if (!g.defined || hend <= hstart || wend <= wstart) {
        out[slot] = T(0);
        continue;
      }
      T best = T(-FLT_MAX);
      for (int64_t h = hstart; h < hend; ++h)
        for (int64_t w = wstart; w < wend; ++w)
          if (plane[h * W + w] > best) {
            best = plane[h * W + w];
            if (index) index[slot] = int32_t(h * W + w);
          }
      out[slot] = best;
    }
  }
}

}  // namespace yew_x86_detect

#endif
