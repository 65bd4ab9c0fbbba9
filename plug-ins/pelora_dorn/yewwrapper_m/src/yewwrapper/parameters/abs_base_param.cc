/*
 * Gives the single top of an Abs layer its bottom's shape, then has the operator library check the
 * pair; wiring that does not fit is skipped silently.
 */
#include "parameters/abs_base_param.h"

#include "log.h"
#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kAbsSource[] = "yewwrapper_m/src/yewwrapper/parameters/abs_base_param";
}

void AbsParameterBase::inferShape() {
  constexpr int kAbsCheckLine = 15;
  if (!hasBlobs(*this, 1, 1, 1)) return;
  copyTopShape(*this);
  checkStatus(yew_x86_abs_check(bottoms[0], tops[0]), kAbsSource, kAbsCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
