// Row-scatter micro-kernels on 16-channel blocks (256-bit, fused multiply-add), their width
// dispatchers and column loop. Compiled for FMA alone.
#include "conv/rowscatter/rowscatter_kernels.h"
#include "conv/rowscatter/rowscatter_tile.h"
#include "yew_x86_conv_pointwise.h"

extern "C" {

// Instantiates the 16-channel kernels for each run width and channel count, then layers two
// dispatchers over them. The tiles function cuts a run of columns into widths of at most 6, and
// each width function cuts the output channels into blocks of at most 16 before calling the
// matching kernel. Every call adds to the output, so it must be initialised beforehand.
#define YEW_RS16(w, c)                                                                   \
  void yew_x86_conv_rowscatter16_w##w##_oc##c##_fma(YEW_RS_KERNEL_ARGS) {                \
    yew_x86::conv::rowscatter<w, c, 16>(out, in, weights, step, K, out_stride, in_stride); \
  }
#include "conv/rowscatter/rowscatter_kernels.inc"
#undef YEW_RS16

#define YEW_RS16_C(w, c) yew_x86_conv_rowscatter16_w##w##_oc##c##_fma
// The table is indexed by channel count minus one, so its order matters. For 20 channels the first
// call covers 16 and the second 4, starting 16 x out_stride into the output and 16 x K into the
// weights.
#define YEW_RS16_DISPATCH(w)                                                                   \
  void yew_x86_conv_rowscatter16_w##w##_fma(YEW_RS_DISPATCH_ARGS) {                            \
    static const yew_x86::conv::RsKernelFn kByC[16] = {                                        \
        YEW_RS16_C(w, 1),  YEW_RS16_C(w, 2),  YEW_RS16_C(w, 3),  YEW_RS16_C(w, 4),            \
        YEW_RS16_C(w, 5),  YEW_RS16_C(w, 6),  YEW_RS16_C(w, 7),  YEW_RS16_C(w, 8),            \
        YEW_RS16_C(w, 9),  YEW_RS16_C(w, 10), YEW_RS16_C(w, 11), YEW_RS16_C(w, 12),           \
        YEW_RS16_C(w, 13), YEW_RS16_C(w, 14), YEW_RS16_C(w, 15), YEW_RS16_C(w, 16)};          \
    yew_x86::conv::rsChannelBlocks<16>(kByC, out, in, weights, step, channels, K, out_stride,  \
                                       in_stride);                                             \
  }
YEW_RS16_DISPATCH(1)
YEW_RS16_DISPATCH(2)
YEW_RS16_DISPATCH(3)
YEW_RS16_DISPATCH(4)
YEW_RS16_DISPATCH(5)
YEW_RS16_DISPATCH(6)
#undef YEW_RS16_DISPATCH
#undef YEW_RS16_C

void yew_x86_conv_rowscatter16_tiles_fma(float *out, const float *in, const float *tap, int step,
                                         int outC, int columns, int inC, int out_stride,
                                         int in_stride) {
  static const yew_x86::conv::RsDispatchFn kByW[6] = {
      yew_x86_conv_rowscatter16_w1_fma, yew_x86_conv_rowscatter16_w2_fma,
      yew_x86_conv_rowscatter16_w3_fma, yew_x86_conv_rowscatter16_w4_fma,
      yew_x86_conv_rowscatter16_w5_fma, yew_x86_conv_rowscatter16_w6_fma};
  // A run of 8 columns becomes widths 6 and 2, the second starting 6 x step further into the
  // input.
  yew_x86::conv::rsColumnRuns<6>(kByW, out, in, tap, step, outC, columns, inC, out_stride,
                                 in_stride);
}

}  // extern "C"
