/*
 * Infers a deconvolution's top shape from the parameter's record, weights and output padding. The
 * operator computes the dims, the top takes them, and the operator then checks the result.
 */
#include "layers/deconvolution_base.h"

#include "parameters/convolution_common.h"
#include "parameters/deconvolution_base_param.h"

namespace hpc {
namespace yewwrapper {

void DeconvolutionBase::reshape() {
  constexpr int kSettingLine = 14;
  constexpr int kTensorsLine = 15;
  constexpr int kDeconvOutputShapeLine = 18;
  constexpr int kShapeLine = 21;
  constexpr int kDeconvCheckLine = 23;
  static const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/deconvolution_base";
  auto *p = dynamic_cast<DeconvolutionParameterBase *>(parameter);
  // Has to come before p->record is read, because the cast gives null for another parameter class;
  // there is no fallback to the default reshape.
  requireSetting(p != nullptr, kSource, kSettingLine);
  Tensor *in = requireTensor(bottoms, 0, kSource, kTensorsLine);
  Tensor *out = requireTensor(tops, 0, kSource, kTensorsLine);
  int64_t ndims = 4, dims[4] = {1, 1, 1, 1};
  // The output padding enters only here; the later check sees it through the top's dims.
  checkStatus(
      yew_x86_deconv_output_shape(p->record, in, &p->weight, p->outPadH, p->outPadW, &ndims, dims),
      kSource, kDeconvOutputShapeLine);
  takeDims(*out, dims, kSource, kShapeLine);
  checkStatus(yew_x86_deconv_check(p->record, in, &p->weight, out), kSource, kDeconvCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
