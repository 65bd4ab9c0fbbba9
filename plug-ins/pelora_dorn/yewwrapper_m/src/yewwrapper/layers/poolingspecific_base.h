// The shape checks of PoolingSpecific, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_POOLINGSPECIFIC_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_POOLINGSPECIFIC_BASE_H

#include "layers/layer.h"
#include "yew_x86_pool.h"

namespace hpc {
namespace yewwrapper {

class PoolingSpecificBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
