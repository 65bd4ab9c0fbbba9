// "Split": every top is a view of the bottom; nothing runs.
// Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_SPLIT_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_SPLIT_BASE_H

#include "layers/shape_common.h"
#include "parameters/split_base_param.h"

namespace hpc {
namespace yewwrapper {

class SplitBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/split_base";

  void shareMemory() override {
    if (bottoms.empty() || !bottoms[0]) return;
    for (Tensor *t : tops)
      if (t) shareBottomMemory(*bottoms[0], *t);
  }
  void reshape() override { SplitParameterBase::shape(bottoms, tops, kBaseSource); }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
