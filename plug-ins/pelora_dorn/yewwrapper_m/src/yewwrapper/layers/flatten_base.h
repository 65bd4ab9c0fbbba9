// "Flatten": a view of the bottom with a range of axes merged.
// Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_FLATTEN_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_FLATTEN_BASE_H

#include "layers/shape_common.h"
#include "parameters/flatten_base_param.h"

namespace hpc {
namespace yewwrapper {

class FlattenBase : public ViewLayer<FlattenParameterBase> {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/flatten_base";

  FlattenBase() : ViewLayer(kBaseSource) {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
