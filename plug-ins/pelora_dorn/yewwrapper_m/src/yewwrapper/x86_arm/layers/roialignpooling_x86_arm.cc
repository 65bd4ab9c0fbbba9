/*
 * Pools each region of a feature map into a fixed grid by taking, per bin and channel, the maximum
 * of bilinear samples placed inside the bin. createExecutor uses fillAlignPooling to copy sizes,
 * settings and raw data pointers out of the layer, and execute works from those copies alone. The
 * pointers are the ones held at filling time, so the executor must be filled again if the tensors
 * get new memory.
 */
#include "x86_arm/layers/roialignpooling_x86_arm.h"

#include <algorithm>
#include <cfloat>
#include <new>
#include <vector>

#include "layers/detection_common.h"
#include "parameters/roialignpooling_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/roialignpooling_x86_arm";

// Neighbour offsets and weights of one sample. They depend on position only, so a bin computes
// them once and applies them to every channel.
struct Sample {
  int64_t o00, o01, o10, o11;  // offsets of the four neighbours in the plane
  float w00, w01, w10, w11;
};
}  // namespace

// Shared with the pod variant. When wired refuses the layer the fields stay as they are; in a new
// executor topCount is then 0 and execute does nothing. dims run from the innermost axis outwards:
// width, height, channels, batches.
void fillAlignPooling(const Layer &layer, const ROIAlignPoolingParameterBase &p,
                      AlignPoolingFields &e) {
  if (!wired(layer, 2, 1)) return;
  const Tensor &in = *layer.bottom(0), &regions = *layer.bottom(1);
  e.topCount = layer.top(0)->getCount();
  e.featureData = static_cast<const float *>(in.getData());
  e.spatial_scale = p.spatial_scale;
  e.channels = in.dims[2];
  e.height = in.dims[1];
  e.width = in.dims[0];
  e.batches = in.dims[3];
  e.pooled_h = int64_t(p.pooled_h);
  e.pooled_w = int64_t(p.pooled_w);
  e.regionData = static_cast<const float *>(regions.getData());
  e.topData = static_cast<float *>(layer.top(0)->getData());
  e.regionChannels = regions.dims[2];
  e.sample_num = p.sample_num;
}

Executor *ROIAlignPoolingX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<ROIAlignPoolingExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) ROIAlignPoolingExecutorX86_ARM();
  if (e) fillAlignPooling(*this, *static_cast<const ROIAlignPoolingParameterBase *>(parameter), *e);
  return e;
}

void ROIAlignPoolingExecutorX86_ARM::execute() {
  constexpr int kReadRegionLine = 60;
  if (topCount == 0) return;
  const int64_t PW = pooled_w, PH = pooled_h, C = channels, H = height, W = width;
  const int64_t n = sample_num;
  const float s = spatial_scale;
  const int64_t regions = topCount / (PW * PH * C);
  std::vector<Sample> samples;
  for (int64_t r = 0; r < regions; ++r) {
    const Region g =
        readRegion(regionData, regionChannels, r, true, batches, kSource, kReadRegionLine);
    const float startW = g.x1 * s, startH = g.y1 * s;
    // y2 is an inclusive pixel, hence the + 1. With y1 = 0, y2 = 15 and s = 0.5 the height is 8;
    // PH = 2 gives bins of 4 and n = 3 a spacing of 1, so bin 0 samples at 1, 2 and 3.
    const float height_ = float((double(g.y2) + 1) * double(s)) - startH;
    const float width_ = float((double(g.x2) + 1) * double(s)) - startW;
    const float binH = std::max(height_, 1.0f) / float(PH), binW = std::max(width_, 1.0f) / float(PW);
    const float gh = binH / float(n + 1), gw = binW / float(n + 1);
    auto limit = [](float v, int64_t last) { return std::min(std::max(v, 0.0f), float(last)); };
    const float *item = featureData + g.batch * C * H * W;
    for (int64_t i = 0; i < PH; ++i)
      for (int64_t j = 0; j < PW; ++j) {
        const float hs = limit(float(i) * binH + startH, H - 1);
        const float he = limit(float(i + 1) * binH + startH, H - 1);
        const float ws = limit(float(j) * binW + startW, W - 1);
        const float we = limit(float(j + 1) * binW + startW, W - 1);
        samples.clear();
        for (int64_t a = 1; a <= n; ++a)
          for (int64_t b = 1; b <= n; ++b) {
            const float y = hs + float(a) * gh, x = ws + float(b) * gw;
            // The spacing comes from the unclipped bin, so a bin cut at the map's border keeps
            // fewer samples instead of squeezing them together. The negated test also drops NaN
            // before the integer cast.
            if (!(y < he && x < we)) continue;
            const int64_t y0 = int64_t(y), x0 = int64_t(x);
            const int64_t y1 = std::min(y0 + 1, H - 1), x1 = std::min(x0 + 1, W - 1);
            const float ly = y - float(y0), lx = x - float(x0);
            samples.push_back({y0 * W + x0, y0 * W + x1, y1 * W + x0, y1 * W + x1,
                               (1 - ly) * (1 - lx), (1 - ly) * lx, ly * (1 - lx), ly * lx});
          }
        for (int64_t c = 0; c < C; ++c) {
          const float *plane = item + c * H * W;
          float m = -FLT_MAX;
          for (const Sample &q : samples)
            m = std::max(m, q.w00 * plane[q.o00] + q.w01 * plane[q.o01] + q.w10 * plane[q.o10] +
                                q.w11 * plane[q.o11]);
          // A bin left without samples gives 0 rather than -FLT_MAX.
          topData[((r * C + c) * PH + i) * PW + j] = samples.empty() ? 0.0f : m;
        }
      }
  }
}

}  // namespace yewwrapper
}  // namespace hpc
