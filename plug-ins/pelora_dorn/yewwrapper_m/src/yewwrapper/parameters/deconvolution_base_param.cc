/*
 * Reads the deconvolution settings and splits them: pads, strides and group go into the operator
 * record, while kernel, output count, bias flag and output padding stay in the object. Both
 * parsers end in setRecord, which validates before it writes the record. Shape inference then
 * needs the parsed kernel and the bottom's channels to shape and allocate the weights, and only
 * after that can the operator derive the top. The weight methods work from that weight tensor, so
 * they depend on shape inference having run.
 */
#include "parameters/deconvolution_base_param.h"

#include <climits>

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/convolution_common.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kDeconvolutionSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/deconvolution_base_param";

}  // namespace

DeconvolutionParameterBase::DeconvolutionParameterBase() {
  constexpr int kConvParamCreateLine = 14;
  checkStatus(yew_x86_conv_param_create(&record), kDeconvolutionSource, kConvParamCreateLine);
}

DeconvolutionParameterBase::~DeconvolutionParameterBase() {
  constexpr int kMessageLine = 19;
  // The status is logged, not passed to checkStatus, because an exception leaving a destructor
  // would end the program.
  const int status = yew_x86_conv_param_destroy(record);
  if (status != 0)
    logLine(stderr, kDeconvolutionSource, kMessageLine, "yew check failed, %d\n", status);
}

void DeconvolutionParameterBase::initWeights() {
  initWeightTensor(weight);
  initWeightTensor(bias);
}

void DeconvolutionParameterBase::setRecord(int64_t padH, int64_t padW, int64_t strideH,
                                           int64_t strideW, int line) {
  // outPadH and outPadW are read from the object, not from the arguments, so a parser must assign
  // them before calling this. The group bound also keeps the cast to int64_t below lossless. A
  // group of 0 passes here and is refused in inferShape.
  requireSetting(nonNegative(padH) && nonNegative(padW) && nonNegative(outPadH) &&
                     nonNegative(outPadW) && nonNegative(strideH) && nonNegative(strideW) &&
                     group <= INT32_MAX,
                 kDeconvolutionSource, line);
  checkStatus(
      yew_x86_conv_param_set(record, padH, padW, strideH, strideW, static_cast<int64_t>(group), 1),
      kDeconvolutionSource, line);
}

void DeconvolutionParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap m = layer.child("convolution_param");
  std::string dataType;
  // Without the key, topDataType keeps its earlier value, whereas the Caffe parser assigns it
  // unconditionally.
  if (layer.getString("top_data_type", dataType)) topDataType = dataType;
  int32_t sh = 1, sw = 1, ph = 0, pw = 0;
  // The object's own fields are reset before reading, so a second parse cannot inherit a kernel or
  // output padding from the first.
  kernelH = kernelW = 0;
  outPadH = outPadW = 0;
  readPair(m, "stride", "stride_h", "stride_w", sh, sw);
  readPair(m, "kernel_size", "kernel_h", "kernel_w", kernelH, kernelW);
  readPair(m, "pad", "pad_h", "pad_w", ph, pw);
  readPair(m, "out_pad", "out_pad_h", "out_pad_w", outPadH, outPadW);
  numOutput = 0;
  m.getInt("num_output", numOutput);
  bool withBias = true;
  m.getBool("bias_term", withBias);
  biasTerm = withBias ? 1 : 0;
  group = 1;
  m.getUInt64("group", group);
  constexpr int kRecordLine = 70;
  setRecord(ph, pw, sh, sw, kRecordLine);
}

void DeconvolutionParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  topDataType = layer.top_data_type();
  const caffe::ConvolutionParameter &c = layer.convolution_param();
  // Passing through int32_t turns a wrapped negative back into one: 4294967295 becomes -1, which
  // setRecord then refuses instead of taking it as a huge extent.
  const auto v = [](uint32_t u) { return static_cast<int64_t>(static_cast<int32_t>(u)); };
  int64_t sh = 1, sw = 1, ph = 0, pw = 0;
  // Either per-axis field switches both axes to the per-axis values. If only stride_h is set,
  // stride_w comes from its message default and the common stride is ignored; kernel, pad and
  // output padding follow the same rule.
  if (c.has_stride_h() || c.has_stride_w()) {
    sh = v(c.stride_h());
    sw = v(c.stride_w());
  } else if (c.has_stride()) {
    sh = sw = v(c.stride());
  }
  if (c.has_kernel_h() || c.has_kernel_w()) {
    kernelH = static_cast<int32_t>(c.kernel_h());
    kernelW = static_cast<int32_t>(c.kernel_w());
  } else {
    kernelH = kernelW = static_cast<int32_t>(c.kernel_size());
  }
  if (c.has_pad_h() || c.has_pad_w()) {
    ph = v(c.pad_h());
    pw = v(c.pad_w());
  } else if (c.has_pad()) {
    ph = pw = v(c.pad());
  }
  if (c.has_out_pad_h() || c.has_out_pad_w()) {
    outPadH = static_cast<int32_t>(c.out_pad_h());
    outPadW = static_cast<int32_t>(c.out_pad_w());
  } else {
    outPadH = outPadW = static_cast<int32_t>(c.out_pad());
  }
  numOutput = static_cast<int32_t>(c.num_output());
  biasTerm = c.bias_term() ? 1 : 0;
  group = c.group();
  constexpr int kRecordLine = 110;
  setRecord(ph, pw, sh, sw, kRecordLine);
}

void DeconvolutionParameterBase::inferShape() {
  constexpr int kTensorsLine = 118;
  constexpr int kSettingLine = 119;
  constexpr int kReshape4dLine = 121;
  constexpr int kDeconvOutputShapeLine = 125;
  constexpr int kShapeLine = 127;
  constexpr int kDeconvCheckLine = 129;
  Tensor *in = requireTensor(bottoms, 0, kDeconvolutionSource, kTensorsLine);
  Tensor *out = requireTensor(tops, 0, kDeconvolutionSource, kTensorsLine);
  // The order matters: group >= 1 is tested before the remainder, which would otherwise divide by
  // zero, and the rank before dims[2] is read.
  requireSetting(positive(kernelW) && positive(kernelH) && positive(numOutput) && group >= 1 &&
                     in->ndims == 4 && static_cast<uint64_t>(in->dims[2]) % group == 0,
                 kDeconvolutionSource, kSettingLine);
  // Each group sees its share of the input channels: 32 channels in 4 groups give a last extent of
  // 8. The remainder test above makes this division exact.
  checkStatus(
      weight.reshape4d(kernelW, kernelH, numOutput, in->dims[2] / static_cast<int64_t>(group)),
      kDeconvolutionSource, kReshape4dLine);
  weight.allocate();
  int64_t ndims = 4, dims[4] = {1, 1, 1, 1};
  // The operator reads the kernel extents from the weight tensor, so the reshape has to come
  // first. Output padding is passed separately because setRecord does not store it in the record.
  checkStatus(yew_x86_deconv_output_shape(record, in, &weight, outPadH, outPadW, &ndims, dims),
              kDeconvolutionSource, kDeconvOutputShapeLine);
  // Only the exact text "UINT8" changes the top's type; with other text it keeps the type it
  // already has. It is set before the check, which receives the top.
  if (topDataType == "UINT8") out->data_type = ELEM_UINT8;
  takeDims(*out, dims, kDeconvolutionSource, kShapeLine);
  checkStatus(yew_x86_deconv_check(record, in, &weight, out), kDeconvolutionSource,
              kDeconvCheckLine);
}

uint64_t DeconvolutionParameterBase::weightSize() {
  // The count is taken from the weight tensor's shape, which inferShape sets; numOutput supplies
  // the bias share when there is one.
  return weightAndBiasCount(weight, biasTerm != 0, numOutput);
}

void DeconvolutionParameterBase::setWeights(const float *values) {
  setWeightAndBias(weight, bias, biasTerm != 0, values);
}

std::vector<std::vector<int64_t>> DeconvolutionParameterBase::blobShapes() {
  return weightAndBiasBlobs(weight, biasTerm != 0, numOutput);
}

}  // namespace yewwrapper
}  // namespace hpc
