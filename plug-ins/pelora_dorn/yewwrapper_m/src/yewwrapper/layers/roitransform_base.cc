/*
 * Shapes the ROITransform tops by handing the layer's tensors to shapeTops of its parameter
 * object.
 */
#include "layers/roitransform_base.h"

#include <new>
#include "layers/detection_common.h"
#include "parameters/roitransform_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/roitransform_base";

}  // namespace

void ROITransformBase::reshape() {
  constexpr int kMessageLine = 14;
  constexpr int kShapeLine = 16;
  // The static cast is taken on trust: parameter must be set and be a ROITransformParameterBase.
  static_cast<const ROITransformParameterBase *>(parameter)->shapeTops(bottoms, tops, kBaseSource,
                                                                       kMessageLine, kShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
