/*
 * Shapes the Axpy top, leaving it untouched when hasBlobs rejects the wiring.
 */
#include "x86_arm/parameters/axpy_x86_arm_param.h"

#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {

void AxpyParameterX86_ARM::inferShape() {
  if (!hasBlobs(*this, 3, 3, 1)) return;
  copyTopShape(*this, 1);
}

}  // namespace yewwrapper
}  // namespace hpc
