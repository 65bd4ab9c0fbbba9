/*
 * Moves local convolution settings into the operator's record and shapes the top from the input
 * and the kernel tensor. Both parsers end in setLocalConvRecord, which checks the ranges before
 * the operator sees the values. The kernels are a second bottom and not weights held here, so
 * shape inference needs two inputs. The record lives from the constructor to the destructor and
 * must be set by a parser before shapes are inferred.
 */
#include "parameters/localconvolution_base_param.h"

#include <climits>

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/convolution_common.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kLocalConvolutionSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/localconvolution_base_param";

void setLocalConvRecord(yew_x86_local_conv_param *record, bool bias, int64_t kernel,
                        int64_t stride1, int64_t stride2, int64_t pad, int line) {
  // Zero passes this test for every setting, so whether a zero kernel or stride is acceptable is
  // left to the operator's own status.
  const auto ok = [](int64_t v) { return v >= 0 && v <= INT32_MAX; };
  requireSetting(ok(kernel) && ok(stride1) && ok(stride2) && ok(pad), kLocalConvolutionSource,
                 line);
  checkStatus(yew_x86_local_conv_param_set(record, bias ? 1 : 0, kernel, stride1, stride2, pad),
              kLocalConvolutionSource, line);
}

}  // namespace

void inferLocalConvolutionShape(const yew_x86_local_conv_param *record, const Tensor &in,
                                const Tensor &kernels, Tensor &top, const char *source,
                                int line) {
  int64_t ndims = 4, dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_local_conv_output_shape(record, &in, &kernels, &ndims, dims), source, line);
  takeDims(top, dims, source, line);
  // The check runs on the top after it has been given its new extents. It reports two past the
  // caller's number, so 22 for the shape call becomes 24 here, which tells the two failures apart.
  checkStatus(yew_x86_local_conv_check(record, &in, &top), source, line + 2);
}

LocalConvolutionParameterBase::LocalConvolutionParameterBase() {
  constexpr int kLocalConvParamCreateLine = 12;
  checkStatus(yew_x86_local_conv_param_create(&record), kLocalConvolutionSource,
              kLocalConvParamCreateLine);
}

LocalConvolutionParameterBase::~LocalConvolutionParameterBase() {
  constexpr int kMessageLine = 16;
  // The status is logged and not raised, because an exception must not leave a destructor.
  const int status = yew_x86_local_conv_param_destroy(record);
  if (status != 0)
    logLine(stderr, kLocalConvolutionSource, kMessageLine, "yew check failed, %d\n", status);
}

void LocalConvolutionParameterBase::parseParamMap(const ParamMap &layer) {
  constexpr int kSettingLine = 30;
  const ParamMap m = layer.child("convolution_param");
  // These starting values describe a layer with no bias, unit strides and no padding. The kernel
  // size has no useful default and starts at 0.
  uint64_t kernel = 0;
  int32_t stride1 = 1, stride2 = 1, pad = 0;
  bool bias = false;
  m.getUInt64("kernel_size", kernel);
  m.getInt("stride_1", stride1);
  m.getInt("stride_2", stride2);
  m.getInt("pad", pad);
  m.getBool("bias", bias);
  // The kernel size is read as unsigned 64-bit, so its upper bound is tested before the cast to
  // signed.
  requireSetting(kernel <= INT32_MAX, kLocalConvolutionSource, kSettingLine);
  constexpr int kRecordLine = 30;
  setLocalConvRecord(record, bias, static_cast<int64_t>(kernel), stride1, stride2, pad,
                     kRecordLine);
}

void LocalConvolutionParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::ConvolutionParameter &c = layer.convolution_param();
  // Going through int32_t turns values from 2^31 upwards negative, so 4294967295 becomes -1 and is
  // refused by the range check instead of passing as a large extent.
  const auto v = [](uint32_t u) { return static_cast<int64_t>(static_cast<int32_t>(u)); };
  constexpr int kRecordLine = 40;
  // This format supplies a single stride, which fills both stride settings.
  setLocalConvRecord(record, c.bias_term(), v(c.kernel_size()), v(c.stride()), v(c.stride()),
                     v(c.pad()), kRecordLine);
}

void LocalConvolutionParameterBase::inferShape() {
  constexpr int kTensorsLine = 22;
  // The kernels arrive as the second input: a description without it is refused.
  Tensor *in = requireTensor(bottoms, 0, kLocalConvolutionSource, kTensorsLine);
  Tensor *kernels = requireTensor(bottoms, 1, kLocalConvolutionSource, kTensorsLine);
  Tensor *out = requireTensor(tops, 0, kLocalConvolutionSource, kTensorsLine);
  inferLocalConvolutionShape(record, *in, *kernels, *out, kLocalConvolutionSource, kTensorsLine);
}

}  // namespace yewwrapper
}  // namespace hpc
