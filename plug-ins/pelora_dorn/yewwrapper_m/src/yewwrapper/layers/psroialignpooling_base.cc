/*
 * Shapes the PSROIAlignPooling tops; the rule sits in the parameter object, and the layer supplies
 * its tensors and source position.
 */
#include "layers/psroialignpooling_base.h"

#include <algorithm>
#include <new>

#include "layers/detection_common.h"
#include "parameters/psroialignpooling_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/psroialignpooling_base";

// Precondition: the parameter is set and is a PSROIAlignPoolingParameterBase, as neither is tested
// here.
const PSROIAlignPoolingParameterBase &settings(const Layer &layer) {
  return *static_cast<const PSROIAlignPoolingParameterBase *>(layer.getParameter());
}
}  // namespace

void PSROIAlignPoolingBase::reshape() {
  constexpr int kMessageLine = 16;
  constexpr int kShapeLine = 18;
  settings(*this).shapeTops(bottoms, tops, kBaseSource, kMessageLine, kShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
