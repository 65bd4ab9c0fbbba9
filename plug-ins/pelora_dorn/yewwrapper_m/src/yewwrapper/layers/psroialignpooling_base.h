// The shape checks of PSROIAlignPooling, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_PSROIALIGNPOOLING_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_PSROIALIGNPOOLING_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class PSROIAlignPoolingBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
