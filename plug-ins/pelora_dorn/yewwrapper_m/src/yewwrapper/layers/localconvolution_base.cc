#include "layers/localconvolution_base.h"

#include "parameters/convolution_common.h"
#include "parameters/localconvolution_base_param.h"

namespace hpc {
namespace yewwrapper {

void LocalConvolutionBase::reshape() {
  static const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/localconvolution_base";
  auto *p = dynamic_cast<LocalConvolutionParameterBase *>(parameter);
  requireSetting(p != nullptr, kSource, 14);
  Tensor *in = requireTensor(bottoms, 0, kSource, 15);
  Tensor *kernels = requireTensor(bottoms, 1, kSource, 15);
  Tensor *out = requireTensor(tops, 0, kSource, 15);
  inferLocalConvolutionShape(p->record, *in, *kernels, *out, kSource, 18);
}

}  // namespace yewwrapper
}  // namespace hpc
