/*
 * Extends the base shape inference by asking the operator for its workspace and sizing the
 * statistics tensor to match.
 */
#include "x86_arm/parameters/bn_x86_arm_param.h"

#include "log.h"
#include "parameters/normalisation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/parameters/bn_x86_arm_param";
}

void BNParameterX86_ARM::inferShape() {
  constexpr int kBnWorkspaceSizeLine = 21;
  constexpr int kShapeWeightLine = 25;
  // Runs first because the query below takes the top, scale and shift.
  BNParameterBase::inferShape();
  // first is in bytes: 64 gives 16 floats, and less than one float shapes nothing.
  size_t first = 0, second = 0;
  checkStatus(yew_x86_bn_workspace_size(context, record, bottoms[0], &scale, &shift, tops[0],
                                        &first, &second),
              kSource, kBnWorkspaceSizeLine);
  // Only FLOAT32 models store statistics; elsewhere the tensor stays empty.
  if (getDataType() == ELEM_FLOAT32 && first >= sizeof(float))
    shapeWeight(statistics, 1, 1, static_cast<int64_t>(first / sizeof(float)), 1, kSource,
                kShapeWeightLine);
}

}  // namespace yewwrapper
}  // namespace hpc
