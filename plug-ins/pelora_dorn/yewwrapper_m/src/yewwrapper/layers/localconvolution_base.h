// The local convolution layer's shape inference.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_LOCAL_CONVOLUTION_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_LOCAL_CONVOLUTION_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class LocalConvolutionBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
