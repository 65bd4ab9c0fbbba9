#include "layers/deconvolution_base.h"

#include "parameters/convolution_common.h"
#include "parameters/deconvolution_base_param.h"

namespace hpc {
namespace yewwrapper {

void DeconvolutionBase::reshape() {
  static const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/deconvolution_base";
  auto *p = dynamic_cast<DeconvolutionParameterBase *>(parameter);
  requireSetting(p != nullptr, kSource, 14);
  Tensor *in = requireTensor(bottoms, 0, kSource, 15);
  Tensor *out = requireTensor(tops, 0, kSource, 15);
  int64_t ndims = 4, dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_deconv_output_shape(p->record, in, &p->weight, p->outPadH, p->outPadW,
                                          &ndims, dims),
              kSource, 18);
  takeDims(*out, dims, kSource, 21);
  checkStatus(yew_x86_deconv_check(p->record, in, &p->weight, out), kSource, 23);
}

}  // namespace yewwrapper
}  // namespace hpc
