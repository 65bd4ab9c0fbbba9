#include "layers/roialignpoolingpod_base.h"

#include <algorithm>
#include <new>

#include "layers/detection_common.h"
#include "parameters/roialignpoolingpod_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/roialignpoolingpod_base";
}  // namespace

void ROIAlignPoolingPodBase::reshape() {
  static_cast<const ROIAlignPoolingPodParameterBase *>(parameter)->shapeTops(bottoms, tops,
                                                                             kBaseSource, 16, 19);
}

}  // namespace yewwrapper
}  // namespace hpc
