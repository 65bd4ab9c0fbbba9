// The deconvolution's settings (the convolution settings of the layer, without dilation), its
// weight and bias tensors and its operator record.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_DECONVOLUTION_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_DECONVOLUTION_PARAM_H

#include <cstdint>
#include <string>

#include "parameters/layer_param.h"
#include "tensor.h"
#include "yew_x86_conv.h"

namespace hpc {
namespace yewwrapper {

class DeconvolutionParameterBase : public LayerParameter {
 public:
  DeconvolutionParameterBase();
  ~DeconvolutionParameterBase() override;

  void initWeights() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  uint64_t weightSize() override;
  void setWeights(const float *values) override;
  std::vector<std::vector<int64_t>> blobShapes() override;

  Tensor weight;  // (kernel W, kernel H, output count, input channels / group)
  Tensor bias;
  yew_x86_conv_param *record = nullptr;
  int32_t algorithm = 0;  // the layer's workspace query writes it
  int32_t kernelW = 0, kernelH = 0;
  int32_t numOutput = 0;
  uint64_t group = 0;
  int32_t biasTerm = 0;
  std::string topDataType = "None";
  int32_t outPadH = 0, outPadW = 0;

 protected:
  void setRecord(int64_t padH, int64_t padW, int64_t strideH, int64_t strideW, int line);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
