/*
 * Reads a convolution's settings from either description path, then derives the weight shape and
 * the top's shape from them and the input. Kernel, stride, group and output count stay in members,
 * while pads and dilations go straight into the operator record through setRecord. A parse call
 * must come before inferShape, and inferShape before weightSize, setWeights and blobShapes, since
 * these three work from the weight's extents.
 */
#include "parameters/convolution_base_param.h"

#include <climits>

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/convolution_common.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kConvolutionSource[] = "yewwrapper_m/src/yewwrapper/parameters/convolution_base_param";

}  // namespace

ConvolutionParameterBase::ConvolutionParameterBase() {
  constexpr int kConvParamCreateLine = 14;
  checkStatus(yew_x86_conv_param_create(&record), kConvolutionSource, kConvParamCreateLine);
}

ConvolutionParameterBase::~ConvolutionParameterBase() {
  constexpr int kMessageLine = 20;
  const int status = yew_x86_conv_param_destroy(record);
  // A destructor must not throw: the failure is only logged.
  if (status != 0)
    logLine(stderr, kConvolutionSource, kMessageLine, "yew check failed, %d\n", status);
}

// The bias tensor is set up whatever biasTerm says, because setWeights zeroes it when the model
// has no bias.
void ConvolutionParameterBase::initWeights() {
  initWeightTensor(weight);
  initWeightTensor(bias);
}

// Strides and group are taken from the members, so a parse method must assign them before it calls
// this. The line argument is the caller's own number for the log.
void ConvolutionParameterBase::setRecord(int64_t padH, int64_t padW, int64_t dilH, int64_t dilW,
                                         int line) {
  // Pads and dilations from the model are refused here, before they reach shape arithmetic.
  requireSetting(padH >= 0 && padW >= 0 && padH <= INT32_MAX && padW <= INT32_MAX,
                 kConvolutionSource, line);
  requireSetting(positive(dilH) && positive(dilW), kConvolutionSource, line);
  // Both dilations are at least 1 here, so the product is 1 only when both are 1. Each is at most
  // INT32_MAX, so the 64-bit product cannot overflow.
  if (dilH * dilW == 1)
    checkStatus(yew_x86_conv_param_set(record, padH, padW, strideH, strideW, group, 1),
                kConvolutionSource, line);
  else
    checkStatus(
        yew_x86_conv_param_set_dilated(record, padH, padW, strideH, strideW, dilH, dilW, group, 2),
        kConvolutionSource, line);
}

void ConvolutionParameterBase::parseParamMap(const ParamMap &layer) {
  constexpr int kMessageLine = 100;
  const ParamMap m = layer.child("convolution_param");
  // Cleared first so that a description without kernel keys ends with 0, which inferShape refuses.
  kernelW = kernelH = 0;
  if (m.getInt("kernel_size", kernelW)) {
    kernelH = kernelW;
  } else {
    m.getInt("kernel_w", kernelW);
    m.getInt("kernel_h", kernelH);
  }
  // stride_h alone selects the two-key form; stride_w without it is not read. With stride_h but no
  // stride_w the width stride stays 0 and inferShape refuses it, whereas a description with no
  // stride keys gets 1 for both.
  if (m.has("stride_h")) {
    strideW = 0;
    m.getInt("stride_w", strideW);
    m.getInt("stride_h", strideH);
  } else {
    strideW = 1;
    m.getInt("stride", strideW);
    strideH = strideW;
  }
  int32_t dilH = 1, dilW = 1;
  // Here a missing hole_w leaves the width dilation at 1, not at 0 as with the strides.
  if (m.has("hole_h")) {
    m.getInt("hole_h", dilH);
    m.getInt("hole_w", dilW);
  } else {
    m.getInt("hole", dilH);
    dilW = dilH;
  }
  int32_t padH = 0, padW = 0;
  if (m.has("pad_h")) {
    m.getInt("pad_h", padH);
    m.getInt("pad_w", padW);
  } else {
    m.getInt("pad", padH);
    padW = padH;
  }
  numOutput = 0;
  m.getInt("num_output", numOutput);
  group = 1;
  m.getInt("group", group);
  bool withBias = true;
  m.getBool("bias_term", withBias);
  // The bias is on unless the description turns it off.
  biasTerm = withBias ? 1 : 0;
  if (group != 0 && numOutput % group != 0)
    logLine(stderr, kConvolutionSource, kMessageLine,
            "Number of output should be divisible by group. %d %d\n", numOutput, group);
  constexpr int kRecordLine = 104;
  // Has to come last, as setRecord also reads the strides and group assigned above. An indivisible
  // output count, such as 10 outputs in 4 groups, has only been logged by now, and the record is
  // still set.
  setRecord(padH, padW, dilH, dilW, kRecordLine);
}

void ConvolutionParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kMessageLine = 62;
  const caffe::ConvolutionParameter &c = layer.convolution_param();
  // uint32 fields: values past INT32_MAX turn negative here and are refused with the rest.
  if (c.has_kernel_size()) {
    kernelW = kernelH = static_cast<int32_t>(c.kernel_size());
  } else {
    kernelW = static_cast<int32_t>(c.kernel_w());
    kernelH = static_cast<int32_t>(c.kernel_h());
  }
  // As in parseParamMap, the presence of the height field decides whether the pair or the shared
  // field is read; the same holds for pads and dilations below.
  if (c.has_stride_h()) {
    strideH = static_cast<int32_t>(c.stride_h());
    strideW = static_cast<int32_t>(c.stride_w());
  } else {
    strideH = strideW = static_cast<int32_t>(c.stride());
  }
  int64_t padH, padW, dilH, dilW;
  if (c.has_pad_h()) {
    padH = static_cast<int32_t>(c.pad_h());
    padW = static_cast<int32_t>(c.pad_w());
  } else {
    padH = padW = static_cast<int32_t>(c.pad());
  }
  if (c.has_hole_h()) {
    dilH = static_cast<int32_t>(c.hole_h());
    dilW = static_cast<int32_t>(c.hole_w());
  } else {
    dilH = dilW = static_cast<int32_t>(c.hole());
  }
  numOutput = static_cast<int32_t>(c.num_output());
  group = static_cast<int32_t>(c.group());
  biasTerm = c.bias_term() ? 1 : 0;
  // The test for 0 guards the modulus; a zero group is refused later by inferShape.
  if (group != 0 && numOutput % group != 0)
    logLine(stderr, kConvolutionSource, kMessageLine,
            "The output number: %d must be an integral multiple of group: %d.\n", numOutput, group);
  constexpr int kRecordLine = 66;
  setRecord(padH, padW, dilH, dilW, kRecordLine);
}

void ConvolutionParameterBase::inferShape() {
  constexpr int kTensorsLine = 30;
  constexpr int kSettingLine = 31;
  constexpr int kReshape4dLine = 32;
  constexpr int kConvOutputShapeLine = 35;
  constexpr int kShapeLine = 36;
  constexpr int kConvCheckLine = 38;
  Tensor *in = requireTensor(bottoms, 0, kConvolutionSource, kTensorsLine);
  Tensor *out = requireTensor(tops, 0, kConvolutionSource, kTensorsLine);
  // The order of the terms matters: group is known to be positive before it divides, and the input
  // to have four dimensions before its channel extent is read.
  requireSetting(positive(kernelW) && positive(kernelH) && positive(strideW) && positive(strideH) &&
                     positive(numOutput) && positive(group) && in->ndims == 4 &&
                     in->dims[2] % group == 0,
                 kConvolutionSource, kSettingLine);
  // With a 3x3 kernel, 64 input channels, 2 groups and 128 outputs the weight is (3, 3, 32, 128),
  // or 36864 values. It must be shaped before the output-shape call below, which takes it as an
  // input.
  checkStatus(weight.reshape4d(kernelW, kernelH, in->dims[2] / group, numOutput),
              kConvolutionSource, kReshape4dLine);
  weight.allocate();
  int64_t ndims = 4, dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_conv_output_shape(record, in, &weight, &ndims, dims), kConvolutionSource,
              kConvOutputShapeLine);
  takeDims(*out, dims, kConvolutionSource, kShapeLine);
  checkStatus(yew_x86_conv_check(record, in, &weight, out), kConvolutionSource, kConvCheckLine);
}

// For that 36864-value weight and 128 outputs this gives 36992 with a bias and 36864 without.
uint64_t ConvolutionParameterBase::weightSize() {
  return weightAndBiasCount(weight, biasTerm != 0, numOutput);
}

// The caller's array must hold weightSize() floats: the bias is read from directly behind the last
// weight value.
void ConvolutionParameterBase::setWeights(const float *values) {
  setWeightAndBias(weight, bias, biasTerm != 0, values);
}

// Extents come out in reverse of the tensor's order, so a (3, 3, 32, 128) weight is listed as
// {128, 32, 3, 3}, followed by {128} when there is a bias.
std::vector<std::vector<int64_t>> ConvolutionParameterBase::blobShapes() {
  return weightAndBiasBlobs(weight, biasTerm != 0, numOutput);
}

}  // namespace yewwrapper
}  // namespace hpc
