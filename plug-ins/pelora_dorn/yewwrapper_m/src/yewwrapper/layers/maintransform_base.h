// The shape checks of MainTransform, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_MAINTRANSFORM_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_MAINTRANSFORM_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class MainTransformBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
