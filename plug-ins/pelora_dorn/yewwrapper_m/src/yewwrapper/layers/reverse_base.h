// "Reverse": reverses the outermost axis, or each marked sequence of a batch of sequences.
// Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_REVERSE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_REVERSE_BASE_H

#include <cstring>

#include "layers/shape_common.h"
#include "parameters/reverse_base_param.h"

namespace hpc {
namespace yewwrapper {

class ReverseBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/reverse_base";

  void reshape() override {
    constexpr int kRefusedLine = 17;
    constexpr int kReverseCheckLine = 18;
    ReverseParameterBase::shape(bottoms, tops, kBaseSource);
    // Slices are copied from the bottom: they must not land on it.
    for (const Tensor *b : bottoms)
      if (b == tops[0]) checkStatus(7, kBaseSource, kRefusedLine);
    if (bottoms.size() == 2)
      checkStatus(yew_x86_reverse_check(bottoms[0], bottoms[1], tops[0]), kBaseSource,
                  kReverseCheckLine);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
