// The BackwardWarp parameter object: no settings; its shape inference checks the inputs' extents.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_BACKWARD_WARP_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_BACKWARD_WARP_X86_ARM_PARAM_H

#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

class BackwardWarpParameterX86_ARM : public WarpParameterBase {
 public:
  void inferShape() override { shapeTops(bottoms, tops); }
  void prepare() override {}

  // Every failure logs its message, then "yew check failed, 7", and throws.
  static void shapeTops(const TensorList &bottoms, const TensorList &tops);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
