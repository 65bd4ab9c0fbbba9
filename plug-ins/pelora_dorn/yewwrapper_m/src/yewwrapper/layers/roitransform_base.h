// The shape checks of ROITransform, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_ROITRANSFORM_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_ROITRANSFORM_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class ROITransformBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
