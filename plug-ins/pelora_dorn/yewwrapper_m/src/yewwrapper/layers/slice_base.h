// "Slice": cuts the bottom along one axis into the tops.
// Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_SLICE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_SLICE_BASE_H

#include <string>

#include "layers/shape_common.h"
#include "parameters/slice_base_param.h"

namespace hpc {
namespace yewwrapper {

class SliceBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/slice_base";

  void reshape() override {
    constexpr int kParameterOfLine = 20;
    constexpr int kTensorsLine = 21;
    const auto &p = parameterOf<SliceParameterBase>(*this, kBaseSource, kParameterOfLine);
    requireTensors(bottoms, 1, tops, 1, kBaseSource, kTensorsLine);
    // The bottom's shape before a top that is the bottom takes its slice of it.
    const Tensor whole(*bottoms[0]);
    inPlace = p.shape(bottoms, tops, kBaseSource, netName);
    if (!inPlace) return;
    input = whole;
    if (Memory *m = bottoms[0]->getMemory()) m->reserve(whole.getStorageSize());
  }

  // Names a top in the messages by its network name.
  static std::string netName(const Tensor *t) { return static_cast<const NetTensor *>(t)->name; }

  bool inPlace = false;
  yew_x86_tensor_desc input{};  // the whole input while a top is the bottom
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
