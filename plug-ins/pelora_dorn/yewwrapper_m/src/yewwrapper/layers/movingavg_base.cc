/*
 * Shapes the MovingAvg top from bottom 0 and the parameter record.
 */
#include "layers/movingavg_base.h"

#include "parameters/movingavg_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/movingavg_base";

}  // namespace

void MovingAvgBase::reshape() {
  // Must come first: bottom(0) and top(0) are null when missing, and both are dereferenced below.
  checkBlobCounts(*this, 1, 1, 1);
  shapeMovingAvgTop(paramOf<MovingAvgParameterBase>(*this).record, *bottom(0), *top(0), kBaseSource,
                    20);
}

}  // namespace yewwrapper
}  // namespace hpc
