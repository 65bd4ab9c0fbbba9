#include "layers/poolingspecific_base.h"

#include <new>

#include "layers/detection_common.h"
#include "log.h"
#include "parameters/poolingspecific_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/poolingspecific_base";

const PoolingSpecificParameterBase &settings(const Layer &layer) {
  return *static_cast<const PoolingSpecificParameterBase *>(layer.getParameter());
}
}  // namespace

void PoolingSpecificBase::reshape() {
  settings(*this).shapeTops(bottoms, tops, kBaseSource, 15, 20, 26);
}

}  // namespace yewwrapper
}  // namespace hpc
