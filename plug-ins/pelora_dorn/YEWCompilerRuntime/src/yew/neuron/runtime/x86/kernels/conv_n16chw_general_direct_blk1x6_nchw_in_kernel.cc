// The conv_n16chw_general_direct_blk1x6_nchw_in convolution class on 16-channel blocked tensors
// (conv_n16chw_shared.h holds what the blocked classes share).
#include "yew/neuron/runtime/x86/kernels/conv_n16chw_shared.h"

namespace yew::neuron::runtime::x86 {

namespace {

// The plain-input family with 1x6 tiles: the blocked tile families' refusals (one undilated
// group of its square kernels, input channels in one block), an input plane it steps by in 32
// bits, and a weighted sum with fewer coefficients than residuals. Every residual is checked
// at each run as the depthwise family's are.
int32_t blk1x6NchwInCheck(const ConvKernel &k) {
  const ConvParam &p = k.param;
  const char *cls = "conv_n16chw_general_direct_blk1x6_nchw_in_kernel";
  const bool shapeOk = gen::conv_n16chw_general_direct_blk1x6_nchw_in_supported(
      &p.group, &p.kernel_h, &p.kernel_w, &p.stride_h, &p.stride_w);
  int32_t code = blockedTileCheck(k, cls, shapeOk, INT32_MAX);
  if (code != 0 || k.inputs.count() == 0 || k.inputs[0]->shape.dimCount != 4) return code;
  auto *sink = k.owner ? k.owner->sink : nullptr;
  const TensorShape &in = k.inputs[0]->shape;
  int64_t plane = 0;
  if (__builtin_mul_overflow(in.dims[2], in.dims[3], &plane) || plane > INT32_MAX) {
    YEW_LOG(4, sink) << cls << ": input plane " << in.dims[2] << "x" << in.dims[3]
                     << " leaves 32 bits";
    return -4;
  }
  return coefficientsCheck(k, cls);
}

}  // namespace

YEW_CONV_INFO(conv_n16chw_general_direct_blk1x6_nchw_in_kernel,
              "conv_n16chw_general_direct_blk1x6_nchw_in", {}, kFma, kIfOriginal, kIfOriginal,
              false, true, false, true, true, false, false, false, false, kShort, 0,
              blk1x6NchwInCheck, dsBlk2x3Run)

}  // namespace yew::neuron::runtime::x86
