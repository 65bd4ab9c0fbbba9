#include "layers/pooling_base.h"

#include "parameters/convolution_common.h"
#include "parameters/pooling_base_param.h"

namespace hpc {
namespace yewwrapper {

void PoolingBase::reshape() {
  static const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/pooling_base";
  auto *p = dynamic_cast<PoolingParameterBase *>(parameter);
  requireSetting(p != nullptr, kSource, 14);
  Tensor *in = requireTensor(bottoms, 0, kSource, 15);
  Tensor *out = requireTensor(tops, 0, kSource, 15);
  inferPoolingShape(p->record, p->globalPooling != 0, *in, *out, nullptr,
                    {kSource, 18, 21, 24, 27});
}

}  // namespace yewwrapper
}  // namespace hpc
