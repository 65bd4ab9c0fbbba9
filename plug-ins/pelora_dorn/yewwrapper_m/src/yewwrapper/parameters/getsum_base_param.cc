#include "parameters/getsum_base_param.h"

#include "log.h"
#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kGetsumSource[] = "yewwrapper_m/src/yewwrapper/parameters/getsum_base_param";
}

void GetSumParameterBase::inferShape() {
  constexpr int kStatusLine = 14;
  if (!hasBlobs(*this, 1, 1, 1)) return;
  // The top keeps the bottom's element type: one value per batch item.
  checkStatus(tops[0]->setShape4d(bottoms[0]->data_type, 1, 1, 1, bottoms[0]->dims[3]),
              kGetsumSource, kStatusLine);
}

}  // namespace yewwrapper
}  // namespace hpc
