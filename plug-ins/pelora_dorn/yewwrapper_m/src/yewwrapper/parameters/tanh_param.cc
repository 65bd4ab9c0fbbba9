/*
 * Passes the parameter object to shapeLikeBottom, which Sigmoid and Sqrt share.
 */
#include "parameters/tanh_param.h"

#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {

void TanHParameterBase::inferShape() {
  shapeLikeBottom(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
