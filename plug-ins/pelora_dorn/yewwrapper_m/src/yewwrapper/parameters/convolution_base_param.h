// The convolution's settings, weight and bias tensors and operator record, read from either
// description path.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_CONVOLUTION_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_CONVOLUTION_PARAM_H

#include <cstdint>

#include "parameters/layer_param.h"
#include "tensor.h"
#include "yew_x86_conv.h"

namespace hpc {
namespace yewwrapper {

class ConvolutionParameterBase : public LayerParameter {
 public:
  ConvolutionParameterBase();
  ~ConvolutionParameterBase() override;

  void initWeights() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  uint64_t weightSize() override;
  void setWeights(const float *values) override;
  std::vector<std::vector<int64_t>> blobShapes() override;

  // Pads and dilations live in the record only.
  yew_x86_conv_param *record = nullptr;
  int32_t kernelW = 0, kernelH = 0;
  int32_t strideW = 0, strideH = 0;
  int32_t numOutput = 0;
  int32_t group = 0;
  int32_t biasTerm = 0;
  Tensor weight;  // (kernel W, kernel H, input channels / group, output count)
  Tensor bias;    // output count values

 private:
  void setRecord(int64_t padH, int64_t padW, int64_t dilH, int64_t dilW, int line);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
