// The direct 3x3/5x5 convolution entry on nchw float tensors (group 1, square filter, strides
// 1,1 or 2,2, zero padding, bias): applicability, the filter packer and its size, and the
// execute and workspace dispatch to the four generated drivers (AVX with FMA). Integers by
// value; nothing is validated or reported.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_CONV_CONV_DIRECT_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_CONV_CONV_DIRECT_H

#include <stdint.h>

namespace yew::generated {

// 1 for a 3x3 or 5x5 filter at strides 1,1 or 2,2 whose padded input holds the filter, else 0.
int conv_direct_supported(int in_h, int in_w, int unused, int kernel_h, int kernel_w,
                          int stride_h, int stride_w, int pad_h, int pad_w);

// Output channels in blocks of 32, then one of the rest rounded up to 8; in a block of width
// B weight k of channel o + j at k x B + j (0 past num_output), k = (input channel, row,
// column). Writes conv_direct_packed_filter_bytes; any filter size. Strides are not read.
void conv_direct_pack_filter(const float *source, int num_output, int in_channels, int kernel_h,
                             int kernel_w, int stride_h, int stride_w, float *destination);
// in_channels x ceil(num_output / 8) x kernel_h x kernel_w x 32 bytes; -1 for a negative count
// or past INT64_MAX.
int64_t conv_direct_packed_filter_bytes(int in_channels, int num_output, int kernel_h,
                                        int kernel_w);

// The chosen driver's workspace bytes, 0 for another stride or filter, -1 past INT32_MAX.
int32_t conv_direct_workspace_bytes(int in_h, int in_w, int ic_per_group, int stride_h,
                                    int stride_w, int pad_h, int pad_w, int kernel_h,
                                    int kernel_w, int oc_per_group);

// Runs the driver of (kernel, stride); another combination leaves dst untouched. bias holds
// oc_per_group floats and is always read.
void conv_direct_execute(const float *src, int batch, int group, int in_h, int in_w,
                         int ic_per_group, int stride_h, int stride_w, int pad_h, int pad_w,
                         int unused, const float *filter, int kernel_h, int kernel_w,
                         int oc_per_group, float *workspace, float *dst, const float *bias);

}  // namespace yew::generated

#endif
