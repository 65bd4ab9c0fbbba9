#include "layers/nnupsample_base.h"

#include "parameters/convolution_common.h"
#include "parameters/nnupsample_base_param.h"

namespace hpc {
namespace yewwrapper {

void NNUpsampleBase::reshape() {
  static const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/nnupsample_base";
  auto *p = dynamic_cast<NNUpsampleParameterBase *>(parameter);
  requireSetting(p != nullptr, kSource, 14);
  Tensor *in = requireTensor(bottoms, 0, kSource, 15);
  Tensor *out = requireTensor(tops, 0, kSource, 15);
  inferNNUpsampleShape(p->factor, *in, *out, kSource, 17);
}

}  // namespace yewwrapper
}  // namespace hpc
