/*
 * Passes the parameter object to shapeLikeBottom, which Sigmoid and TanH share.
 */
#include "parameters/sqrt_param.h"

#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {

void SqrtParameterBase::inferShape() {
  shapeLikeBottom(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
