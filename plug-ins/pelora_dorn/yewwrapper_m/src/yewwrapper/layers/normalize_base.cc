#include "layers/normalize_base.h"

#include "parameters/normalisation_common.h"
#include "parameters/normalize_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/normalize_base";
}

void NormalizeBase::reshape() {
  requireTensors(bottoms, tops, 1, kSource, 10);
  normalizeTopShape(static_cast<NormalizeParameterBase *>(parameter)->record, bottom(0), top(0),
                    kSource, 14);
}

}  // namespace yewwrapper
}  // namespace hpc
