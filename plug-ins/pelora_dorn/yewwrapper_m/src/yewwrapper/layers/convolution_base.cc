/*
 * Infers a convolution's top shape from the parameter's record and weight descriptor. The operator
 * computes the dims, the top takes them, and the operator then checks the complete set.
 */
#include "layers/convolution_base.h"

#include "log.h"
#include "parameters/convolution_common.h"
#include "parameters/convolution_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/convolution_base";

}  // namespace

void ConvolutionBase::reshape() {
  constexpr int kTensorsLine = 17;
  constexpr int kConvOutputShapeLine = 20;
  constexpr int kShapeLine = 22;
  constexpr int kConvCheckLine = 24;
  // The cast tells the two kinds of parameter object apart: one without a record and weights
  // yields null here, and the top just copies the bottom's shape.
  auto *p = dynamic_cast<ConvolutionParameterBase *>(parameter);
  if (!p) {
    Layer::reshape();
    return;
  }
  Tensor *in = requireTensor(bottoms, 0, kSource, kTensorsLine);
  Tensor *out = requireTensor(tops, 0, kSource, kTensorsLine);
  int64_t ndims = 4, dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_conv_output_shape(p->record, in, &p->weight, &ndims, dims), kSource,
              kConvOutputShapeLine);
  takeDims(*out, dims, kSource, kShapeLine);
  checkStatus(yew_x86_conv_check(p->record, in, &p->weight, out), kSource, kConvCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
