// Depthwise tile kernels at the AVX level and the 8-lane pad/unpack that the FMA and AVX
// drivers share. Compiled for AVX alone.
#include "conv/depthwise/dw_tile.h"
#include "yew_x86_conv_pointwise.h"

#define YEW_DW_ONLY_fma(...)
#define YEW_DW_ONLY_avx(...) __VA_ARGS__
#define YEW_DW_ONLY_sse(...)
#include "conv/depthwise/dw_tiles.inc"

extern "C" void yew_x86_dwconv_pad8(const float *input, int inH, int inW, int left, int right,
                                    int top, int bottom, int n, float *destination) {
  yew_x86::conv::dwPad<8>(input, inH, inW, left, right, top, bottom, n, destination);
}

extern "C" void yew_x86_dwconv_unpack8(const float *staging, int outH, int outW, int Cc, int n,
                                       float *output) {
  yew_x86::conv::dwUnpack<8>(staging, outH, outW, Cc, n, output);
}
