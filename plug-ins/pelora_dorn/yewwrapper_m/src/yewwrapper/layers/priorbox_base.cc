/*
 * Shapes the PriorBox tops by passing the layer's tensors to shapeTops of its parameter object.
 */
#include "layers/priorbox_base.h"

#include <new>

#include "layers/detection_common.h"
#include "log.h"
#include "parameters/priorbox_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/priorbox_base";

// The static cast checks nothing at run time: the layer's parameter must be a non-null
// PriorBoxParameterBase.
const PriorBoxParameterBase &settings(const Layer &layer) {
  return *static_cast<const PriorBoxParameterBase *>(layer.getParameter());
}
}  // namespace

void PriorBoxBase::reshape() {
  constexpr int kShapeLine = 20;
  constexpr int kCheckLine = 22;
  settings(*this).shapeTops(bottoms, tops, kBaseSource, kShapeLine, kCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
