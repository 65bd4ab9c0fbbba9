#include "layers/interp_base.h"

#include "parameters/convolution_common.h"
#include "parameters/interp_base_param.h"

namespace hpc {
namespace yewwrapper {

void InterpBase::reshape() {
  static const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/interp_base";
  auto *p = dynamic_cast<InterpParameterBase *>(parameter);
  requireSetting(p != nullptr, kSource, 14);
  Tensor *in = requireTensor(bottoms, 0, kSource, 15);
  Tensor *out = requireTensor(tops, 0, kSource, 15);
  inferInterpShape(p->record, *in, bottoms.size() == 2 ? bottoms[1] : nullptr, *out, kSource, 18,
                   24);
}

}  // namespace yewwrapper
}  // namespace hpc
