#include "parameters/axpy_base_param.h"

#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kAxpySource[] = "yewwrapper_m/src/yewwrapper/parameters/axpy_base_param";
}

// Bottoms: the per-channel factors, the tensor they scale, the tensor added.
void AxpyParameterBase::inferShape() {
  if (!hasBlobs(*this, 3, 3, 1)) return;
  copyTopShape(*this, 0);
}

}  // namespace yewwrapper
}  // namespace hpc
