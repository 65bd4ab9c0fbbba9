// The shape checks of PriorBox, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_PRIORBOX_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_PRIORBOX_BASE_H

#include "layers/layer.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

class PriorBoxBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
