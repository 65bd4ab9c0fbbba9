// roipooling (0x119): the maximum over integer bins of each ROI, its corners scaled and rounded
// half away from zero. A bin that the image clamps away gives 0; the maximum starts at the lowest
// finite float, so a NaN never wins.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "roi_pooling.h"

bool op_roipooling_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 10, &((op_roipooling_t*)op)->spatial_scale));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &((op_roipooling_t*)op)->pooled_height));
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &((op_roipooling_t*)op)->pooled_width));
  return true;
}

namespace {

roi_grid roipooling_grid(const op_roipooling_t *p) {
  return {false, 0, p->pooled_height, p->pooled_width};
}

// ROI-relative bin edge (floor or ceil of i x bin), moved by the ROI's start and clamped into
// [0, hi]. Wide arithmetic: the most negative start must not wrap.
int64_t bin_edge(uint64_t i, float bin, bool up, int64_t start, int64_t hi) {
  const float e = float(i) * bin;
  const int64_t v = int64_t(roi_int(up ? std::ceil(e) : std::floor(e))) + start;
  return std::min(std::max<int64_t>(v, 0), hi);
}

void roipooling_run(const roi_view &v, const op_roipooling_t *p) {
  const float s = p->spatial_scale;
  const int64_t H = int64_t(v.H), W = int64_t(v.W);
  float *y = v.y;
  for (uint64_t r = 0; r < v.R; ++r) {
    const float *roi = v.rois + r * v.K, *image = roi_image(v, r);
    const int64_t sx1 = roi_int(std::round(s * roi[1])), sy1 = roi_int(std::round(s * roi[2]));
    const int64_t sx2 = roi_int(std::round(s * roi[3])), sy2 = roi_int(std::round(s * roi[4]));
    const int64_t roi_w = std::max<int64_t>(sx2 - sx1 + 1, 1);
    const int64_t roi_h = std::max<int64_t>(sy2 - sy1 + 1, 1);
    const float bin_w = float(roi_w) / float(v.w), bin_h = float(roi_h) / float(v.h);
    for (uint64_t c = 0; c < v.C; ++c) {
      const float *src = image + c * v.H * v.W;
      for (uint64_t ph = 0; ph < v.h; ++ph) {
        const int64_t hs = bin_edge(ph, bin_h, false, sy1, H);
        const int64_t he = bin_edge(ph + 1, bin_h, true, sy1, H);
        for (uint64_t pw = 0; pw < v.w; ++pw) {
          const int64_t ws = bin_edge(pw, bin_w, false, sx1, W);
          const int64_t we = bin_edge(pw + 1, bin_w, true, sx1, W);
          float m = -FLT_MAX;
          if (he <= hs || we <= ws) m = 0.0f;
          for (int64_t h = hs; h < he; ++h)
            for (int64_t w = ws; w < we; ++w)
              if (src[h * W + w] > m) m = src[h * W + w];
          *y++ = m;
        }
      }
    }
  }
}

}  // namespace

DEFAULT_ROI_OP(roipooling)
