#include "parameters/hswish_param.h"

#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {

void HSwishParameterBase::inferShape() {
  if (!hasBlobs(*this, 1, 1, 1)) return;
  copyTopShape(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
