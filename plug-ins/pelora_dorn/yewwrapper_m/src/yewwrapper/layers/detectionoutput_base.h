// The shape checks of DetectionOutput, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_DETECTIONOUTPUT_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_DETECTIONOUTPUT_BASE_H

#include "layers/layer.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

class DetectionOutputBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
