// The convolution by im2col and GEMM on nchw tensors, at the isa4096, avx_fma or sse level.
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

#include "yew/common/logger.h"
#include "yew/neuron/runtime/runtime.h"

namespace yew::neuron::runtime::x86 {

namespace {

// The GEMM and im2col index a group's column matrix, output block and filter in int32. Runs
// before the shared checks at load: a block they refuse is left to them (its sizes would wrap).
int32_t checkGemm(const ConvKernel &k) {
  const ConvParam &p = k.param;
  if (k.inputs.count() == 0 || !convBlockValid(p)) return 0;
  const TensorShape &in = k.inputs[0]->shape;
  const int64_t oh = (2 * int64_t{p.pad_h} - (int64_t{p.dilation_h} - 1) * (p.kernel_h - 1) +
                      in.dims[2] - p.kernel_h) / p.stride_h + 1;
  const int64_t ow = (2 * int64_t{p.pad_w} - (int64_t{p.dilation_w} - 1) * (p.kernel_w - 1) +
                      in.dims[3] - p.kernel_w) / p.stride_w + 1;
  const char *what = convGemmCountPastInt32(in.dims[1] / p.group, p.num_output / p.group,
                                            p.kernel_h, p.kernel_w, oh > 0 ? oh : 0,
                                            ow > 0 ? ow : 0);
  if (!what) return 0;
  YEW_LOG(4, k.owner ? k.owner->sink : nullptr)
      << "conv_gemm_kernel: the " << what << " leaves 32 bits";
  return -4;
}

}  // namespace

YEW_CONV_INFO(conv_gemm_kernel, "conv_gemm", {isa::isa4096, isa::avx_fma, isa::sse}, 0, kIfOriginal,
              kIfOriginal, false, false, false, false, true, false, false, false, false, kNoRecord,
              0, checkGemm)

}  // namespace yew::neuron::runtime::x86
