// The nearest-neighbour upsampling layer's shape inference.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_NN_UPSAMPLE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_NN_UPSAMPLE_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class NNUpsampleBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
