#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_INSTANCE_NORM_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_INSTANCE_NORM_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class InstanceNormBase : public Layer {
 public:
  // The scale and bias were shaped for the channels at load: a later input shape must keep them.
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
