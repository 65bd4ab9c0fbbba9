/*
 * Prepares the inputs of the interpolation shape rule and leaves the inference and its check to
 * inferInterpShape.
 */
#include "layers/interp_base.h"

#include "parameters/convolution_common.h"
#include "parameters/interp_base_param.h"

namespace hpc {
namespace yewwrapper {

void InterpBase::reshape() {
  constexpr int kSettingLine = 14;
  constexpr int kTensorsLine = 15;
  constexpr int kShapeLine = 18;
  constexpr int kCheckLine = 24;
  static const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/interp_base";
  auto *p = dynamic_cast<InterpParameterBase *>(parameter);
  // Comes before p->record is read, as the cast gives null for another parameter class.
  requireSetting(p != nullptr, kSource, kSettingLine);
  Tensor *in = requireTensor(bottoms, 0, kSource, kTensorsLine);
  Tensor *out = requireTensor(tops, 0, kSource, kTensorsLine);
  // The second bottom counts only when there are exactly two; otherwise null is passed and the
  // size has to come from the record.
  inferInterpShape(p->record, *in, bottoms.size() == 2 ? bottoms[1] : nullptr, *out, kSource,
                   kShapeLine, kCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
