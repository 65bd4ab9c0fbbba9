// psroimaskpooling (0x11a): psroipooling over ROIs rescaled about their centres by roi_scale,
// with every bin widened by bin_scale (half the growth on each side). The scaled corners are
// formed in double precision.
#include <algorithm>
#include <cmath>

#include "roi_pooling.h"

// Copies five settings into the op record and turns an ROI into a start corner, a bin size and a
// bin margin. The averaging run takes geometry as a callback and the record as an untyped pointer,
// so the run must be given the same record type that geometry casts to.
bool op_psroimaskpooling_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 10, &((op_psroimaskpooling_t*)op)->spatial_scale));
  LOOM_CHECK(op_setting_single_get(op, 2, 10, &((op_psroimaskpooling_t*)op)->roi_scale));
  LOOM_CHECK(op_setting_single_get(op, 3, 10, &((op_psroimaskpooling_t*)op)->bin_scale));
  LOOM_CHECK(op_setting_single_get(op, 5, 7, &((op_psroimaskpooling_t*)op)->group_size));
  LOOM_CHECK(op_setting_single_get(op, 4, 7, &((op_psroimaskpooling_t*)op)->output_dim));
  return true;
}

namespace {

roi_grid psroimaskpooling_grid(const op_psroimaskpooling_t *p) {
  return {true, p->output_dim, p->group_size, p->group_size};
}

psroi_geometry geometry(const float *roi, const void *settings) {
  const op_psroimaskpooling_t *p = static_cast<const op_psroimaskpooling_t *>(settings);
  const double s = p->spatial_scale;
  const float cx = (roi[3] + roi[1]) * 0.5f, hw = (roi[3] - roi[1]) * p->roi_scale * 0.5f;
  const float cy = (roi[4] + roi[2]) * 0.5f, hh = (roi[4] - roi[2]) * p->roi_scale * 0.5f;
  // Rounding comes before spatial_scale: x from 10 to 20 with roi_scale 2 has centre 15 and
  // half-width 10, giving 5 and 25.
  const int64_t nx1 = roi_int(std::round(cx - hw)), ny1 = roi_int(std::round(cy - hh));
  const int64_t nx2 = roi_int(std::round(hw + cx)), ny2 = roi_int(std::round(hh + cy));
  psroi_geometry g;
  g.start_w = float(double(nx1) * s);
  g.start_h = float(double(ny1) * s);
  // The + 1 counts the end pixel: at scale 0.0625, 26 x 0.0625 - 0.3125 = 1.3125. The 0.1 floor
  // keeps inverted ROIs from giving negative bins.
  const float roi_w = std::max(float(double(nx2 + 1) * s) - g.start_w, 0.1f);
  const float roi_h = std::max(float(double(ny2 + 1) * s) - g.start_h, 0.1f);
  g.bin_w = roi_w / float(p->group_size);
  g.bin_h = roi_h / float(p->group_size);
  // A bin_scale of 1 gives margin 0, and below 1 it is negative.
  g.dw = (g.bin_w * p->bin_scale - g.bin_w) * 0.5f;
  g.dh = (g.bin_h * p->bin_scale - g.bin_h) * 0.5f;
  return g;
}

void psroimaskpooling_run(const roi_view &v, const op_psroimaskpooling_t *p) {
  psroi_average_run(v, geometry, p);
}

}  // namespace

DEFAULT_ROI_OP(psroimaskpooling)
