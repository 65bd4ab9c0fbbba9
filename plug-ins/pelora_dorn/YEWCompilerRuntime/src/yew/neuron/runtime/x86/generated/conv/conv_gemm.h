// The convolution by im2col and GEMM on nchw float tensors: any kernel, stride, padding,
// dilation and group count. Per (image, group) pair the column matrix (none for a pointwise
// 1x1 stride-1 unpadded filter, whose input plane already is that matrix), one GEMM of the
// group's filter by it, then the bias (and the ReLU): at the SSE and FMA levels in the GEMM's
// last store, with the values of a separate pass; at the packed level in that pass. Levels in
// conv_gemm_kernels.inc. Nothing is validated: the caller keeps every count inside int32 and
// hands a workspace of the level's size.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_CONV_CONV_GEMM_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_CONV_CONV_GEMM_H

#include <stdint.h>

namespace yew::generated {

// The arguments of both execute entries of a level (plain and ReLU).
#define YNCR_CONV_GEMM_ARGS                                                                    \
  const float *src, float *dst, void *workspace, const float *filter, const float *bias,       \
      const int *in_h, const int *in_w, const int *out_h, const int *out_w, const int *batch,  \
      const int *group, const int *ic_per_group, const int *oc_per_group, const int *kernel_h, \
      const int *kernel_w, const int *stride_h, const int *stride_w, const int *pad_h,         \
      const int *pad_w, const int *dilation_h, const int *dilation_w
#define YNCR_CONV_GEMM_LEVEL(name, set, flag, gemm, im2col, lanes, packed)                     \
  void conv_gemm_execute_##name(YNCR_CONV_GEMM_ARGS);                                          \
  void conv_gemm_relu_execute_##name(YNCR_CONV_GEMM_ARGS);                                     \
  int64_t conv_gemm_workspace_bytes_##name(                                                    \
      const int *batch, const int *group, const int *out_h, const int *out_w,                  \
      const int *ic_per_group, const int *kernel_h, const int *kernel_w, const int *stride_h,  \
      const int *stride_w, const int *pad_h, const int *pad_w);
#include "yew/neuron/runtime/x86/generated/conv/conv_gemm_kernels.inc"
#undef YNCR_CONV_GEMM_LEVEL

// The GEMM scratch of the packed level: "P" and "N" operands.
int64_t conv_gemm_scratch_bytes_isa4096();
// group x sgemm_packed_bytes_isa4096(oc_per_group, ic_per_group x kernel_h x kernel_w).
int64_t conv_gemm_packed_filter_bytes_isa4096(const int *group, const int *ic_per_group,
                                              const int *oc_per_group, const int *kernel_h,
                                              const int *kernel_w);
// One packer call per group into its block of packed bytes / group; the packer writes nothing.
void conv_gemm_pack_filter_isa4096(const float *source, float *destination, const int *group,
                                   const int *ic_per_group, const int *oc_per_group,
                                   const int *kernel_h, const int *kernel_w);

}  // namespace yew::generated

#endif
