// The implicit-GEMM convolution entry: filter packing, its size, and the execute entry.
#include "yew/neuron/runtime/x86/generated/conv/conv_implict_gemm.h"

#include <string.h>

#include "yew/generated/gemm.h"

namespace yew::generated {

// Formed in 64 bits so a large filter gives -1 instead of a wrapped size.
int32_t conv_implict_gemm_packed_filter_bytes(int ic_per_group, int oc_per_group, int kernel_h,
                                              int kernel_w, int group) {
  if (ic_per_group < 0 || oc_per_group < 0 || kernel_h < 0 || kernel_w < 0 || group < 0)
    return -1;
  // Rounds up to whole 16-channel panels: 20 output channels give (20 + 15) / 16 = 2 panels.
  const int64_t blocks = (static_cast<int64_t>(oc_per_group) + 15) / 16;
  // The 64 is one row of 16 floats in bytes, so 3 input channels, 20 output channels, a 3x3 kernel
  // and one group give 3 * 2 * 3 * 3 * 1 * 64 = 3456 bytes.
  const int64_t factors[] = {blocks, kernel_h, kernel_w, group, 64};
  int64_t bytes = ic_per_group;
  for (int64_t f : factors) {
    bytes *= f;  // both at most 2^31 here
    if (bytes > INT32_MAX) return -1;
  }
  return static_cast<int32_t>(bytes);
}

void conv_implict_gemm_pack_filter(const float *source, int oc_per_group, int ic_per_group,
                                   int kernel_h, int kernel_w, int group, int, int,
                                   float *destination) {
  const int64_t taps = static_cast<int64_t>(kernel_h) * kernel_w;
  const int64_t blocks = (static_cast<int64_t>(oc_per_group) + 15) / 16;
  // Strides are in floats. The destination nests group, tap, panel, input channel, then 16 lanes,
  // while the source keeps the taps innermost.
  const int64_t tap_stride = blocks * 16 * ic_per_group, group_stride = tap_stride * taps;
  for (int g = 0; g < group; ++g) {
    const float *src = source + g * static_cast<int64_t>(oc_per_group) * ic_per_group * taps;
    float *dst = destination + g * group_stride;
    for (int64_t t = 0; t < taps; ++t)
      for (int64_t o = 0; o < blocks * 16; ++o) {
        // With 3 input channels, o = 17 lands at 1 * 16 * 3 + 1 = 49: panel 1, lane 1. Successive
        // input channels then follow 16 floats apart, and padding lanes get 0 without a read past
        // the source.
        float *d = dst + t * tap_stride + (o / 16) * 16 * ic_per_group + o % 16;
        for (int c = 0; c < ic_per_group; ++c)
          d[c * 16] = o < oc_per_group ? src[(o * ic_per_group + c) * taps + t] : 0.0f;
      }
  }
}

void conv_implict_gemm_execute(const float *src, int batch, int group, int in_h, int in_w,
                               int out_h, int out_w, int ic_per_group, int stride_h,
                               int stride_w, int pad_h, int pad_w, int, const float *filter,
                               int kernel_h, int kernel_w, int oc_per_group, float *dst,
                               const float *bias) {
  // Only reorders the arguments for the body and drops the unnamed one; the filter must already be
  // packed by the function above.
  conv_implict_gemm_body(dst, src, filter, bias, oc_per_group, ic_per_group, kernel_h, kernel_w,
                         stride_h, stride_w, pad_h, pad_w, batch, group, in_h, in_w, out_h,
                         out_w);
}

int conv_implict_gemm_supported() { return 1; }
int64_t conv_implict_gemm_workspace_bytes() { return 0; }

}  // namespace yew::generated
