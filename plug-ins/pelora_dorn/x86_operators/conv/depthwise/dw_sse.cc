// Depthwise tile kernels at the SSE level and the 4-lane pad/unpack. Plain x86-64.
#include "conv/depthwise/dw_tile.h"
#include "yew_x86_conv_pointwise.h"

// These selectors must be defined before the include below. Code wrapped in the fma or avx one
// vanishes here, while the sse one passes its arguments through unchanged; being variadic, it also
// keeps code that contains commas.
#define YEW_DW_ONLY_fma(...)
#define YEW_DW_ONLY_avx(...)
#define YEW_DW_ONLY_sse(...) __VA_ARGS__
#include "conv/depthwise/dw_tiles.inc"

extern "C" void yew_x86_dwconv_pad4_sse(const float *input, int inH, int inW, int left,
                                        int right, int top, int bottom, int n,
                                        float *destination) {
  yew_x86::conv::dwPad<4>(input, inH, inW, left, right, top, bottom, n, destination);
}

extern "C" void yew_x86_dwconv_unpack4_sse(const float *staging, int outH, int outW, int Cc,
                                           int n, float *output) {
  yew_x86::conv::dwUnpack<4>(staging, outH, outW, Cc, n, output);
}
