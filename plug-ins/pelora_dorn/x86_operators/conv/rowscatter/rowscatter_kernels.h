// The row-scatter micro-kernel families (rowscatter_kernels.inc) and their width dispatchers;
// read by the column loops and the tests.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_ROWSCATTER_ROWSCATTER_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_CONV_ROWSCATTER_ROWSCATTER_KERNELS_H

#include <stdint.h>

#include "isa_dispatch.h"

// Micro-kernel: out (channel 0, column 0 of the run), in (input channel 0 of column 0), the
// channel block of the tap, the column step, K input channels, out_stride, in_stride.
#define YEW_RS_KERNEL_ARGS \
  float *out, const float *in, const float *weights, int step, int K, int out_stride, int in_stride
// Width dispatcher: the same with the output-channel count after step.
#define YEW_RS_DISPATCH_ARGS                                                                    \
  float *out, const float *in, const float *weights, int step, int channels, int K, int out_stride, \
      int in_stride

extern "C" {
#define YEW_RS4(w, c) void yew_x86_conv_rowscatter4_w##w##_oc##c(YEW_RS_KERNEL_ARGS);
#define YEW_RS16(w, c) void yew_x86_conv_rowscatter16_w##w##_oc##c##_fma(YEW_RS_KERNEL_ARGS);
#include "conv/rowscatter/rowscatter_kernels.inc"
#undef YEW_RS4
#undef YEW_RS16
void yew_x86_conv_rowscatter4_w1(YEW_RS_DISPATCH_ARGS);
void yew_x86_conv_rowscatter4_w2(YEW_RS_DISPATCH_ARGS);
void yew_x86_conv_rowscatter4_w3(YEW_RS_DISPATCH_ARGS);
void yew_x86_conv_rowscatter4_w4(YEW_RS_DISPATCH_ARGS);
void yew_x86_conv_rowscatter16_w1_fma(YEW_RS_DISPATCH_ARGS);
void yew_x86_conv_rowscatter16_w2_fma(YEW_RS_DISPATCH_ARGS);
void yew_x86_conv_rowscatter16_w3_fma(YEW_RS_DISPATCH_ARGS);
void yew_x86_conv_rowscatter16_w4_fma(YEW_RS_DISPATCH_ARGS);
void yew_x86_conv_rowscatter16_w5_fma(YEW_RS_DISPATCH_ARGS);
void yew_x86_conv_rowscatter16_w6_fma(YEW_RS_DISPATCH_ARGS);
}

namespace yew_x86::conv {

using RsKernelFn = void (*)(YEW_RS_KERNEL_ARGS);

struct RsKernelRow {
  const char *name;
  Level level;
  int lanes;  // channel block: 4 or 16
  int width, channels;
  RsKernelFn fn;
};

extern const RsKernelRow kRowScatterRows[16 + 96];

using RsDispatchFn = void (*)(YEW_RS_DISPATCH_ARGS);

// Blocks of B output channels, the last one smaller, all on the same input values.
template <int B>
void rsChannelBlocks(const RsKernelFn (&byC)[B], YEW_RS_DISPATCH_ARGS) {
  for (int64_t done = 0; done < channels; done += B) {
    const int64_t c = channels - done < B ? channels - done : B;
    byC[c - 1](out + done * out_stride, in, weights + done * K, step, K, out_stride, in_stride);
  }
}

// Runs of RUN columns, the last one shorter.
template <int RUN>
void rsColumnRuns(const RsDispatchFn (&byW)[RUN], float *out, const float *in, const float *tap,
                  int step, int outC, int columns, int inC, int out_stride, int in_stride) {
  if (outC <= 0) return;  // nothing to add to, and the tensors may be absent
  for (int64_t x = 0; x < columns; x += RUN) {
    const int64_t w = columns - x < RUN ? columns - x : RUN;
    byW[w - 1](out + x, in + x * step, tap, step, outC, inC, out_stride, in_stride);
  }
}

}  // namespace yew_x86::conv

#endif
