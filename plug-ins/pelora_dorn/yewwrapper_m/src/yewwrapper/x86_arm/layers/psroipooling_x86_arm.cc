/*
 * Averages whole feature map cells over the bins of each region, one input channel per grid
 * position. Preparation asks the library for the grid size and derives the workspace size from it.
 * A run reads the same record again, builds the bin table for one region, uses it for every output
 * channel, then overwrites it for the next region. The workspace must therefore be in place before
 * the executor is created and must not be shared with a concurrent run.
 */
#include "x86_arm/layers/psroipooling_x86_arm.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "layers/detection_common.h"
#include "log.h"
#include "parameters/psroipooling_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/psroipooling_x86_arm";

const PSROIPoolingParameterBase &settings(const Layer &layer) {
  return *static_cast<const PSROIPoolingParameterBase *>(layer.getParameter());
}

// One entry of the bin table: six 4-byte words.
struct Bin {
  int32_t hstart, hend, wstart, wend, empty;
  float area;
};
// prepare counts six words per bin; a larger Bin would run past the workspace.
static_assert(sizeof(Bin) == 24, "six words per bin");
}  // namespace

void PSROIPoolingX86_ARM::prepare() {
  constexpr int kPsroiPoolingParamGetLine = 30;
  const PSROIPoolingParameterBase &p = settings(*this);
  uint64_t outputDim = 0, pw = 0, ph = 0;
  float scale = 0, roiScale = 0;
  checkStatus(yew_x86_psroi_pooling_param_get(p.record, &outputDim, &pw, &ph, &scale, &roiScale),
              kSource, kPsroiPoolingParamGetLine);
  // Bytes for one word per output value plus a single region's bin table. One region with 2 output
  // channels on a 7 x 7 grid needs 4 * (98 + 294) = 1568.
  workspaceSize = 4 * (uint64_t(top(0)->getCount()) + 6 * pw * ph);
}

Executor *PSROIPoolingX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<PSROIPoolingExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) PSROIPoolingExecutorX86_ARM();
  if (!e || !wired(*this, 2, 1)) return e;
  e->record = settings(*this).record;
  e->feature = *bottom(0);
  e->featureData = static_cast<const float *>(bottom(0)->getData());
  e->rois = rois;
  e->roiData = static_cast<const float *>(bottom(1)->getData());
  e->top = *top(0);
  e->topData = static_cast<float *>(top(0)->getData());
  e->workspace = workspace;
  return e;
}

void PSROIPoolingExecutorX86_ARM::execute() {
  constexpr int kRefusedLine = 62;
  constexpr int kReadRegionLine = 70;
  uint64_t outputDim = 0, pw = 0, ph = 0;
  float s = 0, q = 0;
  checkStatus(yew_x86_psroi_pooling_param_get(record, &outputDim, &pw, &ph, &s, &q), kSource,
              60);
  // The loops below read the feature data as 32-bit floats, so another element type is reported as
  // status 1.
  if (feature.data_type != ELEM_FLOAT32) checkStatus(1, kSource, kRefusedLine);
  // Both grid axes take pw, so the record must hold equal pw and ph.
  const int64_t G = int64_t(pw), D = int64_t(outputDim);
  const int64_t W = feature.dims[0], H = feature.dims[1], C = feature.dims[2];
  const int64_t N = feature.dims[3], stride = rois.dims[0];
  const int64_t count = top.count, regions = count / (D * G * G);
  // The table starts after the first count words, matching the layout that prepare sized.
  Bin *bins = reinterpret_cast<Bin *>(static_cast<int32_t *>(workspace) + count);
  for (int64_t r = 0; r < regions; ++r) {
    const Region g = readRegion(roiData, stride, r, true, N, kSource, kReadRegionLine);
    // Scales the region by q about its centre, and rounds in image coordinates before applying s.
    // For x1 = 10, x2 = 20, q = 1 and s = 0.0625 the span is 0.625 to 21 * 0.0625 = 1.3125.
    const float cx = (g.x1 + g.x2) * 0.5f, hw = (g.x2 - g.x1) * q * 0.5f;
    const float cy = (g.y1 + g.y2) * 0.5f, hh = (g.y2 - g.y1) * q * 0.5f;
    const float startW = roundf(cx - hw) * s, endW = (roundf(cx + hw) + 1) * s;
    const float startH = roundf(cy - hh) * s, endH = (roundf(cy + hh) + 1) * s;
    const float binW = std::max(endW - startW, 0.1f) / float(G);
    const float binH = std::max(endH - startH, 0.1f) / float(G);
    for (int64_t i = 0; i < G; ++i)
      for (int64_t j = 0; j < G; ++j) {
        Bin &b = bins[i * G + j];
        // Bins round outwards, so neighbours may share cells. Splitting 0.625 to 1.3125 in two
        // gives columns [0, 1) and [0, 2).
        b.hstart = int32_t(floorIn(float(i) * binH + startH, 0, H));
        b.hend = int32_t(ceilIn(float(i + 1) * binH + startH, 0, H));
        b.wstart = int32_t(floorIn(float(j) * binW + startW, 0, W));
        b.wend = int32_t(ceilIn(float(j + 1) * binW + startW, 0, W));
        // A bin wholly off the map clamps to equal ends; the flag makes it output 0 and avoids a
        // division by zero area.
        b.empty = !(b.hstart < b.hend && b.wstart < b.wend);
        b.area = float((b.wend - b.wstart) * (b.hend - b.hstart));
      }
    for (int64_t d = 0; d < D; ++d)
      for (int64_t i = 0; i < G; ++i)
        for (int64_t j = 0; j < G; ++j) {
          const Bin &b = bins[i * G + j];
          float *out = topData + ((r * D + d) * G + i) * G + j;
          if (b.empty) {
            *out = 0;
            continue;
          }
          const float *plane = featureData + (g.batch * C + (d * G + i) * G + j) * H * W;
          float sum = 0;
          for (int32_t y = b.hstart; y < b.hend; ++y)
            for (int32_t x = b.wstart; x < b.wend; ++x) sum += plane[y * W + x];
          *out = sum / b.area;
        }
  }
}

}  // namespace yewwrapper
}  // namespace hpc
