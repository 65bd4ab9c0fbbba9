/*
 * Shapes the ROIPooling tops through the parameter object, which is also given the layer's own
 * descriptor of the regions.
 */
#include "layers/roipooling_base.h"

#include <new>

#include "layers/detection_common.h"
#include "log.h"
#include "memory.h"
#include "parameters/roipooling_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/roipooling_base";

// The reference is formed without a test, so the layer must hold a ROIPoolingParameterBase.
const ROIPoolingParameterBase &settings(const Layer &layer) {
  return *static_cast<const ROIPoolingParameterBase *>(layer.getParameter());
}
}  // namespace

void ROIPoolingBase::reshape() {
  constexpr int kMessageLine = 13;
  constexpr int kShapeLine = 0;
  constexpr int kCheckLine = 25;
  settings(*this).shapeTops(bottoms, tops, rois, kBaseSource, kMessageLine, kShapeLine, kCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
