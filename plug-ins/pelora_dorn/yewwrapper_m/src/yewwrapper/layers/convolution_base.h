// The convolution layers' shape inference, shared by the x86 convolution and the reflection-padded
// convolution.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_CONVOLUTION_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_CONVOLUTION_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class ConvolutionBase : public Layer {
 public:
  // The top takes the operator's output shape for the parameter's record and weights; a
  // parameter object without them (the reflection-padded type) leaves the default rule.
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
