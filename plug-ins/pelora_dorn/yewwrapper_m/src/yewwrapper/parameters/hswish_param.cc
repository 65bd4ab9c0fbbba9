/*
 * Shape inference here rests entirely on the shared shapeLikeBottom helper.
 */
#include "parameters/hswish_param.h"

#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {

void HSwishParameterBase::inferShape() {
  shapeLikeBottom(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
