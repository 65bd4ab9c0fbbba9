// The direct 3x3/5x5 entries: the choice by stride and filter, and the packer.
#include "yew/neuron/runtime/x86/generated/conv/conv_direct.h"

#include "yew/generated/conv_direct.h"

#include <initializer_list>

namespace yew::generated {
namespace {

using Driver = void (*)(YNCR_DIRECT_DRIVER_ARGS);
using Workspace = int32_t (*)(int, int, int, int, int, int);

// Routes a direct convolution to one of four drivers picked by stride and filter size, and packs
// the filter into blocks of up to 32 output channels. A driver and its workspace function are
// chosen as a pair, so the support check, the size query and the execution agree on which
// combinations exist. A caller checks support, packs the filter, obtains the workspace and then
// executes with the same stride and kernel.
struct Body {
  Driver run;
  Workspace bytes;
};

// Both strides 1 or both 2, and a 3x3 or 5x5 filter; else no body.
Body bodyFor(int stride_h, int stride_w, int kernel_h, int kernel_w) {
  // Once both pairs are known to be equal, the tests below need only the heights.
  if (stride_h != stride_w || kernel_h != kernel_w) return {nullptr, nullptr};
  if (stride_h == 1 && kernel_h == 3)
    return {conv_direct_f3x3s1_entry, conv_direct_f3x3s1_workspace_bytes};
  if (stride_h == 1 && kernel_h == 5)
    return {conv_direct_f5x5s1_entry, conv_direct_f5x5s1_workspace_bytes};
  if (stride_h == 2 && kernel_h == 3)
    return {conv_direct_f3x3s2_entry, conv_direct_f3x3s2_workspace_bytes};
  if (stride_h == 2 && kernel_h == 5)
    return {conv_direct_f5x5s2_entry, conv_direct_f5x5s2_workspace_bytes};
  return {nullptr, nullptr};
}

}  // namespace

int conv_direct_supported(int in_h, int in_w, int, int kernel_h, int kernel_w, int stride_h,
                          int stride_w, int pad_h, int pad_w) {
  if (!bodyFor(stride_h, stride_w, kernel_h, kernel_w).run) return 0;
  // Summed in 64 bits so large padding cannot wrap. An input of 1 with padding 1 spans 3, which
  // holds a 3x3 filter but not a 5x5 one.
  return int64_t{in_h} + 2 * int64_t{pad_h} >= kernel_h &&
                 int64_t{in_w} + 2 * int64_t{pad_w} >= kernel_w
             ? 1
             : 0;
}

int64_t conv_direct_packed_filter_bytes(int in_channels, int num_output, int kernel_h,
                                        int kernel_w) {
  if (in_channels < 0 || num_output < 0 || kernel_h < 0 || kernel_w < 0) return -1;
  // 32 bytes are 8 floats, one group of output channels: 64 inputs, 40 outputs and 3x3 give 32 x
  // 64 x 5 x 9 = 92160.
  int64_t bytes = 32;
  for (int64_t f : {int64_t{in_channels}, (int64_t{num_output} + 7) / 8, int64_t{kernel_h},
                    int64_t{kernel_w}})
    if (__builtin_mul_overflow(bytes, f, &bytes)) return -1;
  return bytes;
}

void conv_direct_pack_filter(const float *source, int num_output, int in_channels, int kernel_h,
                             int kernel_w, int, int, float *destination) {
  if (num_output <= 0 || in_channels <= 0 || kernel_h <= 0 || kernel_w <= 0) return;
  const int64_t K = int64_t{in_channels} * kernel_h * kernel_w;
  for (int64_t o = 0; o < num_output;) {
    const int64_t left = num_output - o;
    // For 77 outputs the blocks are 32, 32 and 16 wide; the last has 13 live channels and 3 of
    // zeros, 80 in all, as the size function counts.
    const int64_t B = left >= 32 ? 32 : (left + 7) / 8 * 8, live = left < B ? left : B;
    float *block = destination + o * K;
    for (int64_t j = 0; j < B; ++j)
      for (int64_t k = 0; k < K; ++k) block[k * B + j] = j < live ? source[(o + j) * K + k] : 0.0f;
    o += B;
  }
}

int32_t conv_direct_workspace_bytes(int in_h, int in_w, int ic_per_group, int stride_h,
                                    int stride_w, int pad_h, int pad_w, int kernel_h,
                                    int kernel_w, int oc_per_group) {
  const Body body = bodyFor(stride_h, stride_w, kernel_h, kernel_w);
  // The kernel and stride are not passed on, since the chosen function is already specific to
  // them.
  return body.bytes ? body.bytes(in_h, in_w, ic_per_group, pad_h, pad_w, oc_per_group) : 0;
}

void conv_direct_execute(const float *src, int batch, int group, int in_h, int in_w,
                         int ic_per_group, int stride_h, int stride_w, int pad_h, int pad_w, int,
                         const float *filter, int kernel_h, int kernel_w, int oc_per_group,
                         float *workspace, float *dst, const float *bias) {
  const Body body = bodyFor(stride_h, stride_w, kernel_h, kernel_w);
  if (body.run)
    body.run(src, batch, group, in_h, in_w, ic_per_group, pad_h, pad_w, filter, oc_per_group,
             workspace, dst, bias);
}

}  // namespace yew::generated
