/*
 * Shapes the PoolingSpecific tops by handing the layer's tensors, with line constants for its
 * checks, to the parameter object's shapeTops.
 */
#include "layers/poolingspecific_base.h"

#include <new>

#include "layers/detection_common.h"
#include "log.h"
#include "parameters/poolingspecific_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/poolingspecific_base";

// Dereferences without a test, so the layer must already hold a PoolingSpecificParameterBase.
const PoolingSpecificParameterBase &settings(const Layer &layer) {
  return *static_cast<const PoolingSpecificParameterBase *>(layer.getParameter());
}
}  // namespace

void PoolingSpecificBase::reshape() {
  constexpr int kSetLine = 15;
  constexpr int kShapeLine = 20;
  constexpr int kCheckLine = 26;
  settings(*this).shapeTops(bottoms, tops, kBaseSource, kSetLine, kShapeLine, kCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
