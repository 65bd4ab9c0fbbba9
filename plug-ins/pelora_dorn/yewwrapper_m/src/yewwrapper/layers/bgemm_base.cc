#include "layers/bgemm_base.h"

#include "layers/classifier_common.h"
#include "parameters/bgemm_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSource = "yewwrapper_m/src/yewwrapper/layers/bgemm_base";
}

void BGemmBase::reshape() {
  requireWiring(bottoms, tops, 0, 1, kSource, 12);
  inferBGemmShape(bottoms, top(0), kSource, 13, 14);
}

}  // namespace yewwrapper
}  // namespace hpc
