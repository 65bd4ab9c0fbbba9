/*
 * Shapes the top of a local convolution from three sources: the parameter record, the input in
 * bottom 0 and the kernels in bottom 1.
 */
#include "layers/localconvolution_base.h"

#include "parameters/convolution_common.h"
#include "parameters/localconvolution_base_param.h"

namespace hpc {
namespace yewwrapper {

void LocalConvolutionBase::reshape() {
  constexpr int kSettingLine = 14;
  constexpr int kTensorsLine = 15;
  constexpr int kInferLocalConvolutionShapeLine = 18;
  static const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/localconvolution_base";
  // The cast gives null for a null parameter or one of another class, so requireSetting has to see
  // p before p->record is read.
  auto *p = dynamic_cast<LocalConvolutionParameterBase *>(parameter);
  requireSetting(p != nullptr, kSource, kSettingLine);
  Tensor *in = requireTensor(bottoms, 0, kSource, kTensorsLine);
  Tensor *kernels = requireTensor(bottoms, 1, kSource, kTensorsLine);
  Tensor *out = requireTensor(tops, 0, kSource, kTensorsLine);
  inferLocalConvolutionShape(p->record, *in, *kernels, *out, kSource,
                             kInferLocalConvolutionShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
