/*
 * Shapes the ROIAlignPooling tops by passing the layer's tensors to shapeTops of its parameter
 * object.
 */
#include "layers/roialignpooling_base.h"

#include <algorithm>
#include <cfloat>
#include <new>

#include <vector>
#include "layers/detection_common.h"
#include "parameters/roialignpooling_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/roialignpooling_base";
}  // namespace

void ROIAlignPoolingBase::reshape() {
  constexpr int kMessageLine = 13;
  constexpr int kShapeLine = 18;
  // No run-time check backs this cast: parameter must be set and be a
  // ROIAlignPoolingParameterBase.
  static_cast<const ROIAlignPoolingParameterBase *>(parameter)->shapeTops(
      bottoms, tops, kBaseSource, kMessageLine, kShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
