/*
 * Turns pooling settings from a param map or a Caffe message into the operator's record, and
 * infers the output shape from that record. Each parser settles the mode member before it calls
 * setRecord, which reads it, and keeps the global flag outside the record. The object holds the
 * record from constructor to destructor; inference reads it, and rewrites its window first when
 * pooling is global.
 */
#include "parameters/pooling_base_param.h"

#include <climits>
#include <string>

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/convolution_common.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kPoolingSource[] = "yewwrapper_m/src/yewwrapper/parameters/pooling_base_param";

bool inRange(int64_t v) { return v >= 0 && v <= INT32_MAX; }

}  // namespace

// The record keeps the rewritten window after the call, so when the bottom's size changes, global
// pooling needs another call before the record fits it.
void inferPoolingShape(yew_x86_pooling_param *record, bool global, const Tensor &in, Tensor &top,
                       Tensor *second, const PoolingShapeSite &site) {
  // The set call takes the whole record, so the current mode, padding, strides and rounding are
  // read back first and passed on unchanged. Dims are W first: a bottom 7 wide and 5 high gives
  // kernel height 5 from dims[1] and kernel width 7 from dims[0].
  if (global) {
    int mode = 0;
    uint64_t kh = 0, kw = 0, ph = 0, pw = 0, sh = 0, sw = 0;
    uint8_t ceil = 0;
    checkStatus(yew_x86_pooling_param_get(record, &mode, &kh, &kw, &ph, &pw, &sh, &sw, &ceil),
                site.source, site.get);
    checkStatus(yew_x86_pooling_param_set(record, mode, static_cast<uint64_t>(in.dims[1]),
                                          static_cast<uint64_t>(in.dims[0]), ph, pw, sh, sw, ceil),
                site.source, site.set);
  }
  int64_t ndims = 4, dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_pooling_output_shape(record, &in, &ndims, dims), site.source, site.shape);
  takeDims(top, dims, site.source, site.shape);
  if (second) takeDims(*second, dims, site.source, site.shape);
  // The check takes the top as an argument, so it has to follow takeDims.
  checkStatus(yew_x86_pooling_check(record, &in, &top), site.source, site.check);
}

PoolingParameterBase::PoolingParameterBase() {
  constexpr int kPoolingParamCreateLine = 13;
  checkStatus(yew_x86_pooling_param_create(&record), kPoolingSource, kPoolingParamCreateLine);
}

PoolingParameterBase::~PoolingParameterBase() {
  constexpr int kMessageLine = 17;
  const int status = yew_x86_pooling_param_destroy(record);
  // A failed destroy is logged and not handed to checkStatus, so destruction carries on.
  if (status != 0) logLine(stderr, kPoolingSource, kMessageLine, "yew check failed, %d\n", status);
}

// The line argument belongs to the calling parser, so a refused setting is reported under that
// parser's number.
void PoolingParameterBase::setRecord(int64_t kernelH, int64_t kernelW, int64_t padH, int64_t padW,
                                     int64_t strideH, int64_t strideW, bool ceil, int line) {
  // Negative numbers (or uint32 values past INT32_MAX) would reach the record as huge unsigned
  // extents; zeros are left for the check to refuse.
  requireSetting(inRange(kernelH) && inRange(kernelW) && inRange(padH) && inRange(padW) &&
                     inRange(strideH) && inRange(strideW),
                 kPoolingSource, line);
  checkStatus(yew_x86_pooling_param_set(record, mode, static_cast<uint64_t>(kernelH),
                                        static_cast<uint64_t>(kernelW), static_cast<uint64_t>(padH),
                                        static_cast<uint64_t>(padW), static_cast<uint64_t>(strideH),
                                        static_cast<uint64_t>(strideW), ceil ? 1 : 0),
              kPoolingSource, line);
}

void PoolingParameterBase::parseParamMap(const ParamMap &layer) {
  constexpr int kMessageLine = 148;
  constexpr int kMessageLine2 = 169;
  const ParamMap m = layer.child("pooling_param");
  // Starting values before the section is read. A window of 0 passes setRecord's range test, and
  // global pooling replaces it with the bottom's plane during inference.
  int32_t kh = 0, kw = 0, sh = 1, sw = 1, ph = 0, pw = 0;
  readPair(m, "kernel_size", "kernel_h", "kernel_w", kh, kw);
  readPair(m, "stride", "stride_h", "stride_w", sh, sw);
  readPair(m, "pad", "pad_h", "pad_w", ph, pw);
  bool global = false;
  m.getBool("global_pooling", global);
  // This only warns: the given padding and strides still go into the record, and global inference
  // keeps them.
  if (global && (ph != 0 || pw != 0 || sh != 1 || sw != 1))
    logLine(stderr, kPoolingSource, kMessageLine,
            "With Global_pooling: true; only pad = 0 and stride = 1\n\n");
  // Rounding up is the starting choice, so a section has to turn ceil_mode off explicitly.
  bool ceil = true;
  m.getBool("ceil_mode", ceil);
  std::string pool = "MAX";
  m.getString("pool", pool);
  if (pool == "MAX") {
    mode = 0;
  } else if (pool == "AVE" || pool == "AVE_COUNT_EXCLUDE_PADDING") {
    mode = 2;
  } else if (pool == "AVE_COUNT_INCLUDE_PADDING") {
    mode = 1;
  } else {
    // An unknown pool name falls back to max pooling after the message and does not fail the load.
    logLine(stderr, kPoolingSource, kMessageLine2, "Pool mode IS NOT SUPPORTED. mode: %d\n\n", 0);
    mode = 0;
  }
  // The global window depends on the bottom's dims, so parsing just notes the flag and leaves the
  // rewrite to inferShape.
  globalPooling = global ? 1 : 0;
  constexpr int kRecordLine = 175;
  setRecord(kh, kw, ph, pw, sh, sw, ceil, kRecordLine);
}

void PoolingParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kMessageLine = 84;
  constexpr int kMessageLine2 = 103;
  const caffe::PoolingParameter &p = layer.pooling_param();
  // Going through int32 makes large unsigned values negative, so setRecord's range test catches
  // them: 3000000000 becomes -1294967296 and is refused.
  const auto v = [](uint32_t u) { return static_cast<int64_t>(static_cast<int32_t>(u)); };
  int64_t kh, kw, sh, sw, ph, pw;
  // The single kernel_size counts only when neither side is set. If just one side is set, the
  // other reads as its field default; stride and pad follow the same rule.
  if (p.has_kernel_h() || p.has_kernel_w()) {
    kh = v(p.kernel_h());
    kw = v(p.kernel_w());
  } else {
    kh = kw = v(p.kernel_size());
  }
  if (p.has_stride_h() || p.has_stride_w()) {
    sh = v(p.stride_h());
    sw = v(p.stride_w());
  } else {
    sh = sw = v(p.stride());
  }
  if (p.has_pad_h() || p.has_pad_w()) {
    ph = v(p.pad_h());
    pw = v(p.pad_w());
  } else {
    ph = pw = v(p.pad());
  }
  if (p.global_pooling() && (ph != 0 || pw != 0 || sh != 1 || sw != sh))
    logLine(stderr, kPoolingSource, kMessageLine,
            "With Global_pooling: true; only pad = 0 and stride = 1\n\n");
  switch (p.pool()) {
    case caffe::PoolingParameter::MAX:
      mode = 0;
      break;
    case caffe::PoolingParameter::AVE:
    case caffe::PoolingParameter::AVE_COUNT_EXCLUDE_PADDING:
      mode = 2;
      break;
    case caffe::PoolingParameter::AVE_COUNT_INCLUDE_PADDING:
      mode = 1;
      break;
    default:
      logLine(stderr, kPoolingSource, kMessageLine2, "Pool mode IS NOT SUPPORTED\n");
      mode = 0;
  }
  globalPooling = p.global_pooling() ? 1 : 0;
  constexpr int kRecordLine = 108;
  setRecord(kh, kw, ph, pw, sh, sw, p.ceil_mode(), kRecordLine);
}

void PoolingParameterBase::inferShape() {
  constexpr int kTensorsLine = 38;
  constexpr int kGetLine = 33;
  constexpr int kSetLine = 36;
  constexpr int kShapeLine = 38;
  constexpr int kCheckLine = 43;
  Tensor *in = requireTensor(bottoms, 0, kPoolingSource, kTensorsLine);
  Tensor *out = requireTensor(tops, 0, kPoolingSource, kTensorsLine);
  // The second top is passed on only when there are exactly two tops; with any other number, just
  // top 0 is shaped.
  inferPoolingShape(record, globalPooling != 0, *in, *out, tops.size() == 2 ? tops[1] : nullptr,
                    {kPoolingSource, kGetLine, kSetLine, kShapeLine, kCheckLine});
}

}  // namespace yewwrapper
}  // namespace hpc
