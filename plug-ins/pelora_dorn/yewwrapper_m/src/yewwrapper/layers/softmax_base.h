// The softmax layer's shape and its operator views (W 1, H inner, C extent, N outer).
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_SOFTMAX_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_SOFTMAX_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class SoftmaxBase : public Layer {
 public:
  void reshape() override;
  void prepare() override;

  Tensor inputView;
  Tensor outputView;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
