/*
 * Takes the maximum over each bin of a window scaled about the region's centre, optionally cut to
 * one half, with an optional inner rectangle read as zeros. createExecutor copies settings, shapes
 * and data pointers from the layer, and execute uses only those copies. Window edges are computed
 * as floats, scaled to map cells and rounded, and the bins are then laid out over whole cells.
 */
#include "x86_arm/layers/roimaskpooling_x86_arm.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "layers/detection_common.h"
#include "parameters/roimaskpooling_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/roimaskpooling_x86_arm";
// Limit for rounded coordinates: sums and differences of a few values of this size stay well
// inside 64 bits.
constexpr int64_t kFar = int64_t{1} << 40;
}  // namespace

void ROIMaskPoolingBase::reshape() {
  static_cast<const ROIMaskPoolingParameterBase *>(parameter)->shapeTops(bottoms, tops, kSource,
                                                                         20);
}

Executor *ROIMaskPoolingX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<ROIMaskPoolingExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) ROIMaskPoolingExecutorX86_ARM();
  // A new executor that is not wired keeps regions at 0, so its execute loops over nothing.
  if (!e || !wired(*this, 2, 1)) return e;
  const auto &p = *static_cast<const ROIMaskPoolingParameterBase *>(parameter);
  const Tensor &in = *bottom(0), &rois = *bottom(1);
  e->featureData = static_cast<const float *>(in.getData());
  e->channels = in.dims[2];
  e->height = in.dims[1];
  e->width = in.dims[0];
  e->batches = in.dims[3];
  e->regionData = static_cast<const float *>(rois.getData());
  e->regions = rois.dims[3];
  e->regionStride = rois.dims[0] * rois.dims[1] * rois.dims[2];
  e->topData = static_cast<float *>(top(0)->getData());
  e->pooled_h = p.pooled_h;
  e->pooled_w = p.pooled_w;
  e->half_part = p.half_part;
  e->spatial_scale = p.spatial_scale;
  e->roi_scale = p.roi_scale;
  e->mask_scale = p.mask_scale;
  return e;
}

void ROIMaskPoolingExecutorX86_ARM::execute() {
  constexpr int kReadRegionLine = 50;
  const int64_t PH = pooled_h, PW = pooled_w, C = channels, H = height, W = width;
  const float s = spatial_scale, q = roi_scale, m = mask_scale;
  for (int64_t r = 0; r < regions; ++r) {
    const Region g =
        readRegion(regionData, regionStride, r, true, batches, kSource, kReadRegionLine);
    // Corners are inclusive: x1 = 10 and x2 = 29 give w = 20 and cx = 19.5, and with q = 2 the
    // window runs from -0.5 to 39.5 before scaling by s.
    const float w = std::max(g.x2 - g.x1 + 1, 1.0f), h = std::max(g.y2 - g.y1 + 1, 1.0f);
    const float cx = (g.x1 + g.x2) * 0.5f, cy = (g.y1 + g.y2) * 0.5f;
    float wx1 = cx - w * q * 0.5f, wx2 = cx + w * q * 0.5f;
    float wy1 = cy - h * q * 0.5f, wy2 = cy + h * q * 0.5f;
    // 1 to 4 keep the left, right, top or bottom half; other values keep the whole window.
    switch (half_part) {
      case 1: wx2 = cx; break;
      case 2: wx1 = cx; break;
      case 3: wy2 = cy; break;
      case 4: wy1 = cy; break;
      default: break;
    }
    const int64_t xStart = roundIn(wx1 * s, -kFar, kFar), xEnd = roundIn(wx2 * s, -kFar, kFar);
    const int64_t yStart = roundIn(wy1 * s, -kFar, kFar), yEnd = roundIn(wy2 * s, -kFar, kFar);
    // The mask is centred on the full region, even when half of the window was cut away.
    const int64_t mx1 = roundIn((cx - w * m * 0.5f) * s, -kFar, kFar);
    const int64_t mx2 = roundIn((cx + w * m * 0.5f) * s, -kFar, kFar);
    const int64_t my1 = roundIn((cy - h * m * 0.5f) * s, -kFar, kFar);
    const int64_t my2 = roundIn((cy + h * m * 0.5f) * s, -kFar, kFar);
    const int64_t roiW = std::max<int64_t>(xEnd - xStart + 1, 1);
    const int64_t roiH = std::max<int64_t>(yEnd - yStart + 1, 1);
    const float binW = float(roiW) / float(PW), binH = float(roiH) / float(PH);
    const bool masked = m > 0;
    for (int64_t c = 0; c < C; ++c) {
      const float *plane = featureData + (g.batch * C + c) * H * W;
      for (int64_t i = 0; i < PH; ++i)
        for (int64_t j = 0; j < PW; ++j) {
          // Floor and ceiling let neighbouring bins share cells when the size does not divide
          // evenly: roiW = 5 and PW = 2 give binW = 2.5, so bin 0 covers columns 0 to 2 and bin 1
          // columns 2 to 4. Clipping comes last, so bins are cut at the border rather than
          // resized. The ranges are half open.
          const int64_t hs = std::min(std::max(yStart + floorIn(float(i) * binH, -kFar, kFar), int64_t{0}), H);
          const int64_t he = std::min(std::max(yStart + ceilIn(float(i + 1) * binH, -kFar, kFar), int64_t{0}), H);
          const int64_t ws = std::min(std::max(xStart + floorIn(float(j) * binW, -kFar, kFar), int64_t{0}), W);
          const int64_t we = std::min(std::max(xStart + ceilIn(float(j + 1) * binW, -kFar, kFar), int64_t{0}), W);
          float *out = topData + ((r * C + c) * PH + i) * PW + j;
          // A bin that lies wholly outside the map has no cells to compare.
          if (hs >= he || ws >= we) {
            *out = 0;
            continue;
          }
          float best = -FLT_MAX;
          for (int64_t y = hs; y < he; ++y)
            for (int64_t x = ws; x < we; ++x) {
              // Masked cells still take part as 0, so a bin that touches the mask cannot yield a
              // negative value.
              const bool inMask = masked && y >= my1 && y <= my2 && x >= mx1 && x <= mx2;
              best = std::max(best, inMask ? 0.0f : plane[y * W + x]);
            }
          *out = best;
        }
    }
  }
}

}  // namespace yewwrapper
}  // namespace hpc
