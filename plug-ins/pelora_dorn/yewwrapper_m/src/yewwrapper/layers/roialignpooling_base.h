// The shape checks of ROIAlignPooling, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_ROIALIGNPOOLING_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_ROIALIGNPOOLING_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class ROIAlignPoolingBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
