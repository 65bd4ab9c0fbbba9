/*
 * Infers the ReLU6 output shape by handing the whole parameter object to the shared activation
 * helper.
 */
#include "x86_arm/parameters/relu6_x86_arm_param.h"

#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {

void ReLU6ParameterX86_ARM::inferShape() {
  shapeLikeBottom(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
