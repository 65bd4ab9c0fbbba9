/*
 * Passes the parameter object to shapeLikeBottom, which the Sqrt and TanH parameters share.
 */
#include "parameters/sigmoid_param.h"

#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {

void SigmoidParameterBase::inferShape() {
  shapeLikeBottom(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
