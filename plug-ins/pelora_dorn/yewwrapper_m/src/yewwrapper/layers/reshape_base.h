// "Reshape": the bottom's values under a new shape, as a view of its memory.
// Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_RESHAPE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_RESHAPE_BASE_H

#include "layers/shape_common.h"
#include "parameters/reshape_base_param.h"

namespace hpc {
namespace yewwrapper {

class ReshapeBase : public ViewLayer<ReshapeParameterBase> {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/reshape_base";

  ReshapeBase() : ViewLayer(kBaseSource) {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
