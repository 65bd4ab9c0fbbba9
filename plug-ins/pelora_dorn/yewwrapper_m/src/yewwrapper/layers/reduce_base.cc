/*
 * Checks the Reduce layer's tensors, then shapes top 0 from bottom 0, the axis and the mode.
 */
#include "layers/reduce_base.h"

#include "parameters/normalisation_common.h"
#include "parameters/reduce_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/reduce_base";
}

void ReduceBase::reshape() {
  constexpr int kTensorsLine = 10;
  constexpr int kReduceTopShapeLine = 13;
  requireTensors(bottoms, tops, 1, kSource, kTensorsLine);
  // The cast is unchecked, so parameter must be a ReduceParameterBase before axis and mode are
  // read.
  const auto *p = static_cast<ReduceParameterBase *>(parameter);
  reduceTopShape(p->axis, p->mode, bottom(0), top(0), kSource, kReduceTopShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
