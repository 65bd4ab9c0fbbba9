/*
 * Averages bilinear samples over the bins of each region, using the same fields and the same
 * filling function as the variant that takes the maximum. Each region is scaled to map units,
 * split into pooled_h by pooled_w bins, and sampled at the cell centres of an ny by nx subgrid of
 * each bin. Region rows of a width other than 4 or 5 leave the output unwritten.
 */
#include "x86_arm/layers/roialignpoolingpod_x86_arm.h"

#include <algorithm>
#include <new>

#include "layers/detection_common.h"
#include "parameters/roialignpoolingpod_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] =
    "yewwrapper_m/src/yewwrapper/x86_arm/layers/roialignpoolingpod_x86_arm";
// Samples per bin axis when the count follows the bin size: a bin this large is far beyond
// any feature map, and a region value from the network must not make the loop endless.
constexpr int64_t kMaxAdaptiveSamples = 4096;
}  // namespace

Executor *ROIAlignPoolingPodX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<ROIAlignPoolingPodExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) ROIAlignPoolingPodExecutorX86_ARM();
  if (e)
    fillAlignPooling(*this, *static_cast<const ROIAlignPoolingPodParameterBase *>(parameter), *e);
  return e;
}

void ROIAlignPoolingPodExecutorX86_ARM::execute() {
  constexpr int kReadRegionLine = 50;
  if (topCount == 0 || (regionChannels != 4 && regionChannels != 5)) return;
  const int64_t PW = pooled_w, PH = pooled_h, C = channels, H = height, W = width;
  const int64_t regions = topCount / PW / PH / C;
  const float s = spatial_scale;
  for (int64_t r = 0; r < regions; ++r) {
    const Region g = readRegion(regionData, regionChannels, r, regionChannels == 5, batches,
                                kSource, kReadRegionLine);
    const float startX = s * g.x1, startY = s * g.y1;
    float roiW = s * g.x2 - s * g.x1, roiH = s * g.y2 - startY;
    // Negated so that a NaN size becomes 1 as well, not only a small or inverted one.
    if (!(roiW > 1)) roiW = 1;
    if (!(roiH > 1)) roiH = 1;
    const float binH = roiH / float(PH), binW = roiW / float(PW);
    // A positive sample_num fixes the count; otherwise it follows the bin size, so a bin 3.2 cells
    // high takes 4 rows of samples.
    const int64_t ny = sample_num > 0 ? sample_num : ceilIn(binH, 1, kMaxAdaptiveSamples);
    const int64_t nx = sample_num > 0 ? sample_num : ceilIn(binW, 1, kMaxAdaptiveSamples);
    const float *item = featureData + g.batch * C * H * W;
    for (int64_t c = 0; c < C; ++c) {
      const float *plane = item + c * H * W;
      for (int64_t ph = 0; ph < PH; ++ph)
        for (int64_t pw = 0; pw < PW; ++pw) {
          float sum = 0;
          for (int64_t iy = 0; iy < ny; ++iy)
            for (int64_t ix = 0; ix < nx; ++ix) {
              // Cell centres: with startY = 0, binH = 4 and ny = 2, bin 0 samples at 1 and 3 and
              // bin 1 at 5 and 7.
              float y = startY + float(ph) * binH + (float(iy) + 0.5f) * binH / float(ny);
              float x = startX + float(pw) * binW + (float(ix) + 0.5f) * binW / float(nx);
              // Skipped points, NaN included, add nothing to the sum, yet the divisor stays ny *
              // nx, so they count as zeros.
              if (!(y >= -1 && y <= float(H) && x >= -1 && x <= float(W))) continue;
              y = std::max(y, 0.0f);
              x = std::max(x, 0.0f);
              int64_t yl = int64_t(y), xl = int64_t(x), yh = yl + 1, xh = xl + 1;
              // From the last row on, both neighbours become that row, which keeps yh inside the
              // plane: H = 8 and y = 7.4 give yl = yh = 7 and ly = 0.
              if (yl >= H - 1) {
                yl = yh = H - 1;
                y = float(H - 1);
              }
              if (xl >= W - 1) {
                xl = xh = W - 1;
                x = float(W - 1);
              }
              const float ly = y - float(yl), lx = x - float(xl);
              sum += (1 - ly) * (1 - lx) * plane[yl * W + xl] + (1 - ly) * lx * plane[yl * W + xh] +
                     ly * (1 - lx) * plane[yh * W + xl] + ly * lx * plane[yh * W + xh];
            }
          topData[((r * C + c) * PH + ph) * PW + pw] = sum / float(ny * nx);
        }
    }
  }
}

}  // namespace yewwrapper
}  // namespace hpc
