/* The x86 operator library, pointwise and per-channel convolution: the 1x1 direct convolution
 * (FMA from packed weights, AVX from the caller's weights), the depthwise convolution with its
 * packing and sizes, the row-scatter convolution (algorithm 9) and the algorithm-10 entries.
 *
 * Conventions (as in yew_x86.h):
 * - Every routine works on one group of one image, planar floats, one plane per channel.
 * - Kernels return nothing and compute nothing for empty counts, NULL data or shapes they do not
 *   serve. A NULL bias reads as zeros.
 * - Sizes are bytes in 64 bits; a size that does not fit answers 0 (does not apply).
 * - Depthwise workspaces start on a 32-byte boundary (16 bytes for the _sse drivers).
 * - Weights packed at one level are read only by the forward of that level. */
#ifndef PELORA_DORN_X86_OPERATORS_YEW_X86_CONV_POINTWISE_H
#define PELORA_DORN_X86_OPERATORS_YEW_X86_CONV_POINTWISE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1x1 direct convolution */

/* Packed bytes of one group (input-channel blocks of quads of 4 output channels). */
int64_t yew_x86_conv_direct_k1_packed_size_fma(int Cin, int Cout);
/* Workspace bytes of one call: stride 1 or 2 (FMA), stride 1 only (AVX); 0 otherwise. */
int64_t yew_x86_conv_direct_k1_workspace_size_fma(int H, int W, int Cin, int stride);
int64_t yew_x86_conv_direct_k1_workspace_size_avx(int Cin, int Cout);
void yew_x86_conv_direct_k1_pack_fma(const float *weights, int Cout, int Cin, float *packed);
/* out[o][p] = bias[o] + sum over c of w[o][c] in[c][p]; needs H x W >= 8 (stride 1). */
void yew_x86_conv_direct_k1s1_fma(const float *input, int H, int W, int Cin, const float *packed,
                                  const float *bias, int Cout, float *workspace, float *output);
/* Stride 2: decimates into the workspace after its first Cin x 32 floats, then the stride-1
 * driver on the (H + 1) / 2 x (W + 1) / 2 copy. */
void yew_x86_conv_direct_k1s2_fma(const float *input, int H, int W, int Cin, const float *packed,
                                  const float *bias, int Cout, float *workspace, float *output);
/* Keeps rows and columns 0, 2, 4, ... of each of images x channels planes. */
void yew_x86_conv_direct_subsample2(float *destination, const float *source, int images,
                                    int channels, int H, int W);
/* Per level of conv/direct/k1x1_levels.inc (avx): the caller's weights (Cout rows of Cin),
 * workspace (Cin + Cout) x 32 floats. */
#define YEW_K1X1_PLAIN_LEVEL(name, level)                                                    \
  void yew_x86_conv_direct_k1s1_##name(const float *input, int H, int W, int Cin,            \
                                       const float *weights, const float *bias, int Cout,   \
                                       float *workspace, float *output);
#include "conv/direct/k1x1_levels.inc"
#undef YEW_K1X1_PLAIN_LEVEL
/* The staging rows of the partial last block: rows of count rounded up to 8, zero past count. */
void yew_x86_conv_direct_k1_stage_avx(const float *source, int count, int source_stride,
                                      int channels, float *destination);
void yew_x86_conv_direct_k1_unstage_avx(const float *source, int count, int destination_stride,
                                        int channels, float *destination);

/* Depthwise convolution (one channel per group) */

/* Per level of conv/depthwise/dw_tiles.inc (fma, avx, sse): the filter packing, its size and
 * the workspace query. Packed filters: ceil(Ch / L) groups of k x k taps of L lanes (L = 8, SSE
 * 4), zero past Ch. FMA serves k = 3, 5, 7; AVX and SSE k = 3; other filters write nothing and
 * size 0. The workspace query gives flag 1 and the bytes when the level serves the shape, else
 * flag 0 and 0 bytes. */
#define YEW_DW_LEVEL(level, lanes)                                                             \
  void yew_x86_conv_depthwise_pack_filter_##level(const float *source, int kernel_h,           \
                                                  int kernel_w, int Ch, float *packed);        \
  int64_t yew_x86_conv_depthwise_packed_size_##level(int kernel_h, int kernel_w, int Ch);      \
  void yew_x86_conv_depthwise_workspace_size_##level(int H, int W, int kernel_h, int kernel_w, \
                                                     int stride_h, int stride_w, int pad_h,    \
                                                     int pad_w, int Ch, int32_t *flag,         \
                                                     int64_t *bytes);
#define YEW_DW_TILE(name, level, k, s, rb, cb, lanes, policy)
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL
/* The level of the CPU record: FMA, else AVX, else SSE, else flag 0. */
void yew_x86_conv_depthwise_workspace_size(int H, int W, int kernel_h, int kernel_w,
                                           int stride_h, int stride_w, int pad_h, int pad_w,
                                           int Ch, int32_t *flag, int64_t *bytes);

/* Drivers: (input image, inH, inW, padH, padW, packed filters, bias, Nc, workspace, output). */
#define YEW_DW_LEVEL(level, lanes)
#define YEW_DW_TILE(name, level, k, s, rb, cb, lanes, policy)                                  \
  void yew_x86_dwconv_##name##_##level(const float *input, int inH, int inW, int padH,         \
                                       int padW, const float *filters, const float *bias,      \
                                       int Nc, float *workspace, float *output);
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL
/* 5x5 and 7x7 at equal strides 1 or 2; anything else computes nothing. */
void yew_x86_dwconv_general_fma(const float *input, int inH, int inW, int padH, int padW,
                                int kernel_h, int kernel_w, int stride_h, int stride_w,
                                const float *filters, const float *bias, int Nc,
                                float *workspace, float *output);
/* Channel-major planes of n <= B channels to pixel-major B-lane pixels with zero margins
 * (negative bottom/right margins drop the last rows/columns), and back. */
void yew_x86_dwconv_pad8(const float *input, int inH, int inW, int left, int right, int top,
                         int bottom, int n, float *destination);
void yew_x86_dwconv_pad4_sse(const float *input, int inH, int inW, int left, int right, int top,
                             int bottom, int n, float *destination);
void yew_x86_dwconv_unpack8(const float *staging, int outH, int outW, int Cc, int n,
                            float *output);
void yew_x86_dwconv_unpack4_sse(const float *staging, int outH, int outW, int Cc, int n,
                                float *output);

/* Row-scatter convolution (algorithm 9): no workspace; 16-channel blocks with FMA, 4-channel
 * blocks at every other level. */

void yew_x86_conv_rowscatter_pack(const float *source, int outC, int inC, int kH, int kW,
                                  int strideH, int strideW, float *destination);
void yew_x86_conv_rowscatter_pack_fma(const float *source, int outC, int inC, int kH, int kW,
                                      int strideH, int strideW, float *destination);
int64_t yew_x86_conv_rowscatter_packed_size(int inC, int outC, int kH, int kW);
int64_t yew_x86_conv_rowscatter_packed_size_fma(int inC, int outC, int kH, int kW);
int64_t yew_x86_conv_rowscatter_workspace_size(void);
int64_t yew_x86_conv_rowscatter_workspace_size_fma(void);
void yew_x86_conv_rowscatter_forward(const float *input, int inH, int inW, int outH, int outW,
                                     int inC, int strideH, int strideW, int padH, int padW,
                                     const void *ignored, const float *packed, int kH, int kW,
                                     int outC, float *output, const float *bias);
void yew_x86_conv_rowscatter_forward_fma(const float *input, int inH, int inW, int outH,
                                         int outW, int inC, int strideH, int strideW, int padH,
                                         int padW, const void *ignored, const float *packed,
                                         int kH, int kW, int outC, float *output,
                                         const float *bias);
void yew_x86_conv_rowscatter_driver(float *output, const float *input, const float *packed,
                                    const float *bias, int outC, int inC, int kH, int kW,
                                    int strideH, int strideW, int padH, int padW, int inH,
                                    int inW, int outH, int outW);
void yew_x86_conv_rowscatter_driver_fma(float *output, const float *input, const float *packed,
                                        const float *bias, int outC, int inC, int kH, int kW,
                                        int strideH, int strideW, int padH, int padW, int inH,
                                        int inW, int outH, int outW);
void yew_x86_conv_rowscatter_bias_fill(float *output, const float *bias, int outC,
                                       int out_stride);
void yew_x86_conv_rowscatter_bias_fill_fma(float *output, const float *bias, int outC,
                                           int out_stride);
/* out[l * out_stride + j] += sum over k of tap[k][l] x in[k * in_stride + j * step] for the
 * columns of the run and every output channel. */
void yew_x86_conv_rowscatter4_cols(float *out, const float *in, const float *tap, int step,
                                   int outC, int columns, int inC, int out_stride,
                                   int in_stride);
void yew_x86_conv_rowscatter16_tiles_fma(float *out, const float *in, const float *tap, int step,
                                         int outC, int columns, int inC, int out_stride,
                                         int in_stride);

/* Algorithm 10: never applicable; the forward computes nothing. */

int yew_x86_conv_algo10_supported(int inH, int inW, int inC, int kH);
int64_t yew_x86_conv_algo10_packed_size(int inC, int outC, int kH, int kW);
void yew_x86_conv_algo10_pack_fma(const float *source, int outC, int inC, int kH, int kW,
                                  float *destination);
void yew_x86_conv_algo10_forward_fma(const float *input, int one, int inC);

#ifdef __cplusplus
}
#endif

#endif
