/*
 * Shapes the PSROIPooling tops through the parameter object, which also receives the layer's rois
 * descriptor.
 */
#include "layers/psroipooling_base.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "layers/detection_common.h"
#include "log.h"
#include "parameters/psroipooling_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/psroipooling_base";

// Needs a parameter that is set and of this class; a wrong one is not detected by the static cast.
const PSROIPoolingParameterBase &settings(const Layer &layer) {
  return *static_cast<const PSROIPoolingParameterBase *>(layer.getParameter());
}
}  // namespace

void PSROIPoolingBase::reshape() {
  constexpr int kMessageLine = 20;
  constexpr int kShapeLine = 23;
  constexpr int kCheckLine = 25;
  settings(*this).shapeTops(bottoms, tops, rois, kBaseSource, kMessageLine, kShapeLine, kCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
