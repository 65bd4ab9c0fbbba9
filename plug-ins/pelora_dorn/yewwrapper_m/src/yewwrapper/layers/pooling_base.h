// The pooling layer's shape inference (global pooling follows the bottom's plane).
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_POOLING_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_POOLING_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class PoolingBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
