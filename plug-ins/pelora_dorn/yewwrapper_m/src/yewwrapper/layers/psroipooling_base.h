// The shape checks of PSROIPooling, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_PSROIPOOLING_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_PSROIPOOLING_BASE_H

#include "layers/layer.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

class PSROIPoolingBase : public Layer {
 public:
  void reshape() override;
  yew_x86_tensor_desc rois{};
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
