/*
 * Leaves the shape inference of Abs to the shared helper shapeLikeBottom.
 */
#include "x86_arm/parameters/abs_x86_arm_param.h"

#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {

void AbsParameterX86_ARM::inferShape() {
  shapeLikeBottom(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
