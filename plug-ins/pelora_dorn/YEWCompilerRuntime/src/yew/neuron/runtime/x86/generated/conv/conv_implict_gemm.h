// The implicit-GEMM convolution entry: a grouped convolution of any kernel size, stride and
// zero padding (no dilation) on nchw float tensors, without workspace, through the body's row
// micro-kernels (AVX with FMA). The filter is packed once into 16-output-channel panels.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_CONV_CONV_IMPLICT_GEMM_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_CONV_CONV_IMPLICT_GEMM_H

#include <stdint.h>

namespace yew::generated {

// ic_per_group x ceil(oc_per_group / 16) x kernel_h x kernel_w x group x 64 bytes, or -1 when
// that is above INT32_MAX (callers refuse it) or a count is negative.
int32_t conv_implict_gemm_packed_filter_bytes(int ic_per_group, int oc_per_group, int kernel_h,
                                              int kernel_w, int group);

// Per group and tap, ceil(oc_per_group / 16) panels of ic_per_group rows of 16 weights (0 for
// channels past oc_per_group). Source: group x oc_per_group rows of ic_per_group x kernel_h x
// kernel_w values. The strides are not read.
void conv_implict_gemm_pack_filter(const float *source, int oc_per_group, int ic_per_group,
                                   int kernel_h, int kernel_w, int group, int stride_h,
                                   int stride_w, float *destination);

void conv_implict_gemm_execute(const float *src, int batch, int group, int in_h, int in_w,
                               int out_h, int out_w, int ic_per_group, int stride_h,
                               int stride_w, int pad_h, int pad_w, int unused,
                               const float *filter, int kernel_h, int kernel_w,
                               int oc_per_group, float *dst, const float *bias);

int conv_implict_gemm_supported();
int64_t conv_implict_gemm_workspace_bytes();

}  // namespace yew::generated

#endif
