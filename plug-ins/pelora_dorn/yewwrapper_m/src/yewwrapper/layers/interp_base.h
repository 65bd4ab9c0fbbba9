// The interpolation layer's shape inference: an explicit size, a zoom or shrink factor, or the
// plane of a second input.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_INTERP_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_INTERP_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class InterpBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
