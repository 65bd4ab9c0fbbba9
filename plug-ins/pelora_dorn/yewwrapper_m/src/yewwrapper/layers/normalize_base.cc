/*
 * Checks the Normalize layer's tensors, then shapes top 0 from bottom 0 and the parameter record
 * through normalizeTopShape.
 */
#include "layers/normalize_base.h"

#include "parameters/normalisation_common.h"
#include "parameters/normalize_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/normalize_base";
}

void NormalizeBase::reshape() {
  constexpr int kTensorsLine = 10;
  constexpr int kNormalizeTopShapeLine = 14;
  requireTensors(bottoms, tops, 1, kSource, kTensorsLine);
  // The cast is unchecked, so parameter must be a NormalizeParameterBase.
  normalizeTopShape(static_cast<NormalizeParameterBase *>(parameter)->record, bottom(0), top(0),
                    kSource, kNormalizeTopShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
