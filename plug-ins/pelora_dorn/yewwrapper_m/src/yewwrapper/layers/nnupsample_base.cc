/*
 * Shapes the top of a nearest-neighbour upsampling layer from bottom 0 and the factor in its
 * parameter object.
 */
#include "layers/nnupsample_base.h"

#include "parameters/convolution_common.h"
#include "parameters/nnupsample_base_param.h"

namespace hpc {
namespace yewwrapper {

void NNUpsampleBase::reshape() {
  constexpr int kSettingLine = 14;
  constexpr int kTensorsLine = 15;
  constexpr int kInferNNUpsampleShapeLine = 17;
  static const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/nnupsample_base";
  // A null parameter or one of another class casts to null, so the check below stands before
  // p->factor is read.
  auto *p = dynamic_cast<NNUpsampleParameterBase *>(parameter);
  requireSetting(p != nullptr, kSource, kSettingLine);
  Tensor *in = requireTensor(bottoms, 0, kSource, kTensorsLine);
  Tensor *out = requireTensor(tops, 0, kSource, kTensorsLine);
  inferNNUpsampleShape(p->factor, *in, *out, kSource, kInferNNUpsampleShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
