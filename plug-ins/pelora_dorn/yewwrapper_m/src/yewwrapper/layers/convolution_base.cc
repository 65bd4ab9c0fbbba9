#include "layers/convolution_base.h"

#include "log.h"
#include "parameters/convolution_common.h"
#include "parameters/convolution_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/convolution_base";

}  // namespace

void ConvolutionBase::reshape() {
  auto *p = dynamic_cast<ConvolutionParameterBase *>(parameter);
  if (!p) {
    Layer::reshape();
    return;
  }
  Tensor *in = requireTensor(bottoms, 0, kSource, 17);
  Tensor *out = requireTensor(tops, 0, kSource, 17);
  int64_t ndims = 4, dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_conv_output_shape(p->record, in, &p->weight, &ndims, dims), kSource, 20);
  takeDims(*out, dims, kSource, 22);
  checkStatus(yew_x86_conv_check(p->record, in, &p->weight, out), kSource, 24);
}

}  // namespace yewwrapper
}  // namespace hpc
