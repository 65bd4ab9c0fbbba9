/*
 * Fills the unpooling settings from either the text map or the caffe message, then derives the
 * output plane from them. Both parsers leave outputH and outputW at -1 when no output size is
 * given, and shape() takes that as the signal to compute the plane from kernel, stride and pad.
 * inferShape() runs shape() on the layer's own tensors, so parsing has to come first for a
 * description to count.
 */
#include "parameters/unpooling_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kUnpoolingSource[] = "yewwrapper_m/src/yewwrapper/parameters/unpooling_base_param";

// Reads the pair when both keys are there; else both take fallback, then the single key.
void readPair(const ParamMap &p, const char *a, const char *b, const char *single,
              int32_t fallback, int32_t &outA, int32_t &outB) {
  // Half a pair is ignored: kernel_h without kernel_w falls through to kernel_size.
  if (p.has(a) && p.has(b)) {
    p.getInt(a, outA);
    p.getInt(b, outB);
    return;
  }
  outA = outB = fallback;
  // A failed getInt leaves outA at the fallback, which outB already holds.
  if (single && p.getInt(single, outA)) outB = outA;
}
}  // namespace

void UnpoolingParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap p = layer.child("unpooling_param");
  readPair(p, "kernel_h", "kernel_w", "kernel_size", 0, kernelH, kernelW);
  readPair(p, "stride_h", "stride_w", "stride", 1, strideH, strideW);
  readPair(p, "pad_h", "pad_w", "pad", 0, padH, padW);
  readPair(p, "unpool_h", "unpool_w", nullptr, -1, outputH, outputW);
  std::string text;
  // A missing entry means MAX; a text that is neither MAX nor AVE selects TILE.
  if (!p.getString("unpool", text) || text == "MAX")
    method = UNPOOL_MAX;
  else
    method = text == "AVE" ? UNPOOL_AVE : UNPOOL_TILE;
}

void UnpoolingParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::UnpoolingParameter &p = layer.unpooling_param();
  // The message's enum number is stored unchanged, so it has to agree with UnpoolMethod.
  method = p.unpool();
  const bool kernelPair = p.has_kernel_h() && p.has_kernel_w();
  kernelH = static_cast<int32_t>(kernelPair ? p.kernel_h() : p.kernel_size());
  kernelW = static_cast<int32_t>(kernelPair ? p.kernel_w() : p.kernel_size());
  const bool stridePair = p.has_stride_h() && p.has_stride_w();
  strideH = static_cast<int32_t>(stridePair ? p.stride_h() : p.stride());
  strideW = static_cast<int32_t>(stridePair ? p.stride_w() : p.stride());
  const bool padPair = p.has_pad_h() && p.has_pad_w();
  padH = static_cast<int32_t>(padPair ? p.pad_h() : p.pad());
  padW = static_cast<int32_t>(padPair ? p.pad_w() : p.pad());
  if (p.has_unpool_h() && p.has_unpool_w()) {
    outputH = static_cast<int32_t>(p.unpool_h());
    outputW = static_cast<int32_t>(p.unpool_w());
  } else if (p.has_unpool_size()) {
    outputH = outputW = static_cast<int32_t>(p.unpool_size());
  } else {
    outputH = outputW = -1;
  }
}

void UnpoolingParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                                   const char *source) const {
  constexpr int kTensorsLine = 60;
  constexpr int kRefusedLine = 62;
  constexpr int kRefusedLine2 = 64;
  constexpr int kShapeTopLine = 77;
  requireTensors(bottoms, 1, tops, 1, source, kTensorsLine);
  for (const Tensor *b : bottoms)
    if (b == tops[0])
      checkStatus(7, source, kRefusedLine);  // the top is cleared before it is written
  const Tensor &in = *bottoms[0];
  if (bottoms.size() >= 2 && bottoms[1]->count < in.count) checkStatus(7, source, kRefusedLine2);
  int64_t w, h;
  if (bottoms.size() >= 3) {
    w = bottoms[2]->dims[0];
    h = bottoms[2]->dims[1];
  } else if (outputH >= 0 && outputW >= 0) {
    w = outputW;
    h = outputH;
  } else {
    // Inverts the pooling size formula: 4 columns with stride 2, kernel 2 and pad 0 give 2 * 3 + 2
    // - 0 = 8. The 64-bit operands keep the product from overflowing before shapeTop gets it.
    w = int64_t{strideW} * (in.dims[0] - 1) + kernelW - 2 * int64_t{padW};
    h = int64_t{strideH} * (in.dims[1] - 1) + kernelH - 2 * int64_t{padH};
  }
  const int64_t dims[4] = {w, h, in.dims[2], in.dims[3]};
  shapeTop(tops[0], *bottoms[0], dims, source, kShapeTopLine);
}

void UnpoolingParameterBase::inferShape() { shape(bottoms, tops, kUnpoolingSource); }

}  // namespace yewwrapper
}  // namespace hpc
