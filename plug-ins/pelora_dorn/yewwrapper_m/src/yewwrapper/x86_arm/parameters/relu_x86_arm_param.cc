/*
 * Infers the ReLU output shape through the same helper as the other activations, shapeLikeBottom.
 */
#include "x86_arm/parameters/relu_x86_arm_param.h"

#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {

void ReLUParameterX86_ARM::inferShape() {
  shapeLikeBottom(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
