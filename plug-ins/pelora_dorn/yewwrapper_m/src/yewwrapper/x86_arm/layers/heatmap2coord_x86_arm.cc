#include "x86_arm/layers/heatmap2coord_x86_arm.h"

#include <new>

#include "layers/detection_common.h"
#include "log.h"
#include "parameters/heatmap2coord_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/heatmap2coord_x86_arm";
// The search starts from this value; a map with nothing above it has no maximum of its own.
constexpr float kSearchFloor = -1000000.0f;

const HeatMap2CoordParameterBase &settings(const Layer &layer) {
  return *static_cast<const HeatMap2CoordParameterBase *>(layer.getParameter());
}
}  // namespace

void HeatMap2CoordBase::reshape() {
  constexpr int kShapeTopsLine = 18;
  settings(*this).shapeTops(bottoms, tops, kSource, kShapeTopsLine);
}

Executor *HeatMap2CoordX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<HeatMap2CoordExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) HeatMap2CoordExecutorX86_ARM();
  if (!e || !wired(*this, 1, 1)) return e;
  const HeatMap2CoordParameterBase &p = settings(*this);
  e->context = p.context;
  e->bottom = *bottom(0);
  e->bottomData = bottom(0)->getData();
  e->record = p.record;
  e->top = *top(0);
  e->topData = top(0)->getData();
  return e;
}

void HeatMap2CoordExecutorX86_ARM::execute() {
  constexpr int kHeatmap2coordForwardLine = 40;
  checkStatus(yew_x86_heatmap2coord_forward(context, &bottom, bottomData, record, &top, topData),
              kSource, kHeatmap2coordForwardLine);
  // A map whose values all stay at or below the search floor leaves the position unset: it is
  // taken as the first cell, (0, 0).
  float *out = static_cast<float *>(topData);
  const int64_t maps = bottom.dims[2] * bottom.dims[3];
  const float W = float(bottom.dims[0]), H = float(bottom.dims[1]);
  for (int64_t m = 0; m < maps; ++m)
    if (!(out[m * 3 + 2] > kSearchFloor)) {
      out[m * 3 + 0] = 0.5f * float(record->coord_w) / W;
      out[m * 3 + 1] = 0.5f * float(record->coord_h) / H;
    }
}

}  // namespace yewwrapper
}  // namespace hpc
