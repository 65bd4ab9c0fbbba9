// Row-scatter micro-kernels on 4-channel blocks (128-bit, product then sum), their width
// dispatchers and column loop: the path of every level without FMA. Plain x86-64.
#include "conv/rowscatter/rowscatter_kernels.h"
#include "conv/rowscatter/rowscatter_tile.h"
#include "yew_x86_conv_pointwise.h"

extern "C" {

#define YEW_RS4(w, c)                                                                   \
  void yew_x86_conv_rowscatter4_w##w##_oc##c(YEW_RS_KERNEL_ARGS) {                      \
    yew_x86::conv::rowscatter<w, c, 4>(out, in, weights, step, K, out_stride, in_stride); \
  }
#include "conv/rowscatter/rowscatter_kernels.inc"
#undef YEW_RS4

// Blocks of 4 output channels, the last one smaller; the input stays the same for every block.
#define YEW_RS4_DISPATCH(w)                                                                 \
  void yew_x86_conv_rowscatter4_w##w(YEW_RS_DISPATCH_ARGS) {                                \
    static const yew_x86::conv::RsKernelFn kByC[4] = {                                      \
        yew_x86_conv_rowscatter4_w##w##_oc1, yew_x86_conv_rowscatter4_w##w##_oc2,            \
        yew_x86_conv_rowscatter4_w##w##_oc3, yew_x86_conv_rowscatter4_w##w##_oc4};           \
    yew_x86::conv::rsChannelBlocks<4>(kByC, out, in, weights, step, channels, K, out_stride, \
                                      in_stride);                                           \
  }
YEW_RS4_DISPATCH(1)
YEW_RS4_DISPATCH(2)
YEW_RS4_DISPATCH(3)
YEW_RS4_DISPATCH(4)
#undef YEW_RS4_DISPATCH

void yew_x86_conv_rowscatter4_cols(float *out, const float *in, const float *tap, int step,
                                   int outC, int columns, int inC, int out_stride,
                                   int in_stride) {
  static const yew_x86::conv::RsDispatchFn kByW[4] = {yew_x86_conv_rowscatter4_w1, yew_x86_conv_rowscatter4_w2,
                                   yew_x86_conv_rowscatter4_w3, yew_x86_conv_rowscatter4_w4};
  yew_x86::conv::rsColumnRuns<4>(kByW, out, in, tap, step, outC, columns, inC, out_stride,
                                 in_stride);
}

}  // extern "C"
