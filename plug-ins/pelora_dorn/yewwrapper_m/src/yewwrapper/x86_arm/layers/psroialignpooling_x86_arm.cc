/*
 * Pools regions of a feature map into a square grid, where each grid position reads a channel of
 * its own. The layer copies shapes, settings and raw data pointers into the executor, which then
 * walks the output cell by cell. For a cell it finds the region, the bin and the channel from the
 * flat index alone, so no state passes from one cell to the next.
 */
#include "x86_arm/layers/psroialignpooling_x86_arm.h"

#include <algorithm>
#include <new>

#include "layers/detection_common.h"
#include "parameters/psroialignpooling_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/psroialignpooling_x86_arm";

const PSROIAlignPoolingParameterBase &settings(const Layer &layer) {
  return *static_cast<const PSROIAlignPoolingParameterBase *>(layer.getParameter());
}
}  // namespace

Executor *PSROIAlignPoolingX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<PSROIAlignPoolingExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) PSROIAlignPoolingExecutorX86_ARM();
  if (!e || !wired(*this, 2, 1)) return e;
  const PSROIAlignPoolingParameterBase &p = settings(*this);
  const Tensor &in = *bottom(0), &regions = *bottom(1);
  e->topCount = top(0)->getCount();
  e->bottomData = static_cast<const float *>(in.getData());
  e->spatial_scale = p.spatial_scale;
  e->channels = in.dims[2];
  e->height = in.dims[1];
  e->width = in.dims[0];
  e->pooledHeight = e->pooledWidth = p.group_size;
  e->regionData = static_cast<const float *>(regions.getData());
  e->output_dim = p.output_dim;
  e->group_size = p.group_size;
  e->topData = static_cast<float *>(top(0)->getData());
  e->regionStride = regions.dims[2];
  e->sample_num = p.sample_num;
  e->batches = in.dims[3];
  return e;
}

void PSROIAlignPoolingExecutorX86_ARM::execute() {
  constexpr int kReadRegionLine = 50;
  const int64_t G = group_size, D = output_dim, S = sample_num, H = height, W = width;
  const float s = spatial_scale;
  for (int64_t i = 0; i < topCount; ++i) {
    // Unpacks the flat index, column fastest, then row, output channel and region. With G = 3 and
    // D = 2, i = 25 gives pw = 1, ph = 2, ctop = 0, r = 1.
    const int64_t pw = i % G, ph = (i / G) % G, ctop = (i / G / G) % D, r = i / G / G / D;
    const Region g =
        readRegion(regionData, regionStride, r, true, batches, kSource, kReadRegionLine);
    // The far corner is inclusive, hence the + 1: y1 = 0, y2 = 15 at scale 0.0625 is 1 line high.
    // The 0.1 floor keeps degenerate regions from having bins of no size.
    const float rh = std::max((g.y2 + 1) * s - g.y1 * s, 0.1f);
    const float rw = std::max((g.x2 + 1) * s - g.x1 * s, 0.1f);
    const float bh = rh / float(G), bw = rw / float(G);
    auto edge = [](float v, int64_t last) { return std::min(std::max(v, 0.0f), float(last)); };
    const float hstart = edge(float(ph) * bh + s * g.y1, H - 1);
    const float hend = edge(float(ph) * bh + s * g.y1 + bh, H - 1);
    const float wstart = edge(float(pw) * bw + s * g.x1, W - 1);
    const float wend = edge(float(pw) * bw + s * g.x1 + bw, W - 1);
    // The input needs D * G * G channels per batch item: with G = 3, ctop = 1, ph = 2, pw = 0
    // reads channel 15.
    const float *plane = bottomData + (g.batch * channels + (ctop * G + ph) * G + pw) * H * W;
    float sum = 0;
    int64_t counted = 0;
    for (int64_t j = 1; j <= S; ++j)
      for (int64_t k = 1; k <= S; ++k) {
        // Samples lie strictly inside the bin, at 1/3 and 2/3 of it for S = 2. The step uses the
        // unclamped bin size, so samples can pass the clamped end and are dropped below.
        float y = hstart + float(j) * bh / float(S + 1);
        float x = wstart + float(k) * bw / float(S + 1);
        if (y >= hend || x >= wend) continue;
        // Written as negated ranges so that a NaN sample is skipped too.
        if (!(y >= -0.5f && y <= float(H) - 0.5f && x >= -0.5f && x <= float(W) - 0.5f))
          continue;
        y = std::max(y, 0.0f);
        x = std::max(x, 0.0f);
        int64_t y0 = int64_t(y), x0 = int64_t(x), y1 = y0 + 1, x1 = x0 + 1;
        float ly = y - float(y0), lx = x - float(x0);
        // Folds both neighbours onto the last row, so that row H is never read.
        if (y0 >= H - 1) {
          y0 = y1 = H - 1;
          ly = 0;
        }
        if (x0 >= W - 1) {
          x0 = x1 = W - 1;
          lx = 0;
        }
        sum += (1 - ly) * (1 - lx) * plane[y0 * W + x0] + (1 - ly) * lx * plane[y0 * W + x1] +
               ly * (1 - lx) * plane[y1 * W + x0] + ly * lx * plane[y1 * W + x1];
        ++counted;
      }
    // Averages the samples kept, not S * S; a bin with none gives 0 instead of dividing by zero.
    topData[i] = counted ? sum / float(counted) : 0.0f;
  }
}

}  // namespace yewwrapper
}  // namespace hpc
