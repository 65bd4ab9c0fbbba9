// The shape checks of ROIPooling, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_ROIPOOLING_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_ROIPOOLING_BASE_H

#include "layers/layer.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

class ROIPoolingBase : public Layer {
 public:
  void reshape() override;
  yew_x86_tensor_desc rois{};  // the regions as (values per region, regions)
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
