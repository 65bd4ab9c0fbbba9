// The shape checks of ROIAlignPoolingPod, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_ROIALIGNPOOLINGPOD_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_ROIALIGNPOOLINGPOD_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class ROIAlignPoolingPodBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
