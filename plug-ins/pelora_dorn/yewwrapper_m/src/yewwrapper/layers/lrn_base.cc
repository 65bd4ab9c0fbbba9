/*
 * Checks the LRN layer's tensors, shapes the top, then has the operator library check the
 * parameter record against both.
 */
#include "layers/lrn_base.h"

#include "log.h"
#include "parameters/lrn_base_param.h"
#include "parameters/normalisation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/lrn_base";
}

void LRNBase::reshape() {
  constexpr int kTensorsLine = 10;
  constexpr int kLrnCheckLine = 13;
  requireTensors(bottoms, tops, 1, kSource, kTensorsLine);
  // Top 0 gets its shape here, before the library check below is handed it.
  Layer::reshape();
  const auto *p = static_cast<LRNParameterBase *>(parameter);
  checkStatus(yew_x86_lrn_check(p->record, bottom(0), top(0)), kSource, kLrnCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
