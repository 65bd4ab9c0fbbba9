// The local convolution's settings (its kernels are the layer's second input).
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_LOCAL_CONVOLUTION_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_LOCAL_CONVOLUTION_PARAM_H

#include "parameters/layer_param.h"
#include "yew_x86_conv.h"

namespace hpc {
namespace yewwrapper {

class LocalConvolutionParameterBase : public LayerParameter {
 public:
  LocalConvolutionParameterBase();
  ~LocalConvolutionParameterBase() override;

  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  yew_x86_local_conv_param *record = nullptr;
};

// The top takes the input's shape; the kernels (bottom 1) must be there.
void inferLocalConvolutionShape(const yew_x86_local_conv_param *record, const Tensor &in,
                                const Tensor &kernels, Tensor &top, const char *source,
                                int line);

}  // namespace yewwrapper
}  // namespace hpc

#endif
