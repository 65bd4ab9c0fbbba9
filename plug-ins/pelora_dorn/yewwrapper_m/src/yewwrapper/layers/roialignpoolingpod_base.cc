/*
 * Shapes the ROIAlignPoolingPod tops through shapeTops of the parameter object, which gets the
 * layer's tensors.
 */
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
  constexpr int kMessageLine = 16;
  constexpr int kShapeLine = 19;
  // Relies on parameter being set and of this class, since the static cast tests neither.
  static_cast<const ROIAlignPoolingPodParameterBase *>(parameter)->shapeTops(
      bottoms, tops, kBaseSource, kMessageLine, kShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
