/* Convolution kernels of the x86 operator library: the generic path (column matrix and matrix
 * multiplication, code 2) and the direct path for 3x3 and 5x5 filters (code 3).
 *
 * Every call covers one group of one image unless it takes N and G: planar floats, one plane per
 * channel, rows of W values. Weights are Cout filters of Cin x kh x kw in that order. Size queries
 * answer bytes as 64-bit integers, 0 when the shape is not handled (or a size would not fit the
 * 32-bit offsets the kernels use). Workspaces of the direct path begin on a 32-byte boundary. */
#ifndef PELORA_DORN_X86_OPERATORS_YEW_X86_CONV_H
#define PELORA_DORN_X86_OPERATORS_YEW_X86_CONV_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Generic convolution: any filter, padding, stride, dilation and group count. */
int64_t yew_x86_conv_gemm_workspace_size(int threads, int H, int W, int Cin_g, int Ho, int Wo,
                                         int kh, int kw, int stride_h, int stride_w, int pad_h,
                                         int pad_w, int dil_h, int dil_w, int Cout_g);
void yew_x86_conv_gemm_forward(int N, int G, const float *input, int H, int W, int Cin_g, int kh,
                               int kw, const float *weights, int pad_h, int pad_w, int stride_h,
                               int stride_w, int dil_h, int dil_w, int Ho, int Wo, int Cout_g,
                               const float *bias, float *workspace, float *output);

/* Direct convolution front, one set per instruction-set level. The SSE set never applies. A NULL
 * bias counts as zeros. */
#define YEW_X86_CONV_DIRECT_DECLARE(ISA)                                                          \
  int yew_x86_conv_direct_supported_##ISA(int H, int W, int Cin, int kh, int kw, int stride_h,    \
                                          int stride_w, int pad_h, int pad_w);                    \
  int64_t yew_x86_conv_direct_workspace_size_##ISA(int H, int W, int Cin, int stride_h,          \
                                                   int stride_w, int pad_h, int pad_w, int kh,    \
                                                   int kw, int Cout);                             \
  int64_t yew_x86_conv_direct_packed_size_##ISA(int Cin, int Cout, int kh, int kw);              \
  void yew_x86_conv_direct_pack_##ISA(const float *weights, int Cout, int Cin, int kh, int kw,    \
                                      int stride_h, int stride_w, float *packed);                 \
  void yew_x86_conv_direct_forward_##ISA(const float *input, int H, int W, int Cin, int stride_h, \
                                         int stride_w, int pad_h, int pad_w,                      \
                                         const float *weights, const float *packed, int kh,       \
                                         int kw, int Cout, float *workspace, float *output,       \
                                         const float *bias);
YEW_X86_CONV_DIRECT_DECLARE(fma)
YEW_X86_CONV_DIRECT_DECLARE(avx)
YEW_X86_CONV_DIRECT_DECLARE(sse)
#undef YEW_X86_CONV_DIRECT_DECLARE

/* The 3x3 and 5x5 drivers and their workspace queries (only Cin is read). */
#define YEW_X86_CONV_DIRECT_DRIVER_DECLARE(KS, ISA)                                             \
  void yew_x86_conv_direct_##KS##_##ISA(const float *input, int H, int W, int Cin, int pad_h,    \
                                        int pad_w, const float *packed, int Cout,               \
                                        float *workspace, float *output, const float *bias);    \
  int64_t yew_x86_conv_direct_##KS##_workspace_size_##ISA(int H, int W, int Cin, int pad_h,     \
                                                          int pad_w, int Cout);
#define YEW_X86_CONV_DIRECT_DRIVERS_DECLARE(ISA) \
  YEW_X86_CONV_DIRECT_DRIVER_DECLARE(k3s1, ISA)  \
  YEW_X86_CONV_DIRECT_DRIVER_DECLARE(k3s2, ISA)  \
  YEW_X86_CONV_DIRECT_DRIVER_DECLARE(k5s1, ISA)  \
  YEW_X86_CONV_DIRECT_DRIVER_DECLARE(k5s2, ISA)
YEW_X86_CONV_DIRECT_DRIVERS_DECLARE(fma)
YEW_X86_CONV_DIRECT_DRIVERS_DECLARE(avx)
#undef YEW_X86_CONV_DIRECT_DRIVERS_DECLARE
#undef YEW_X86_CONV_DIRECT_DRIVER_DECLARE

/* Pieces of the direct frame shared by every driver. */
bool yew_x86_conv_direct_stage_tile(const float *input, int H, int W, int Cin, int kh, int kw,
                                    int stride_h, int stride_w, int x_start, int x_end,
                                    int y_end, int T, int *y, int *x, float *tile, int *tr,
                                    int *tc);
#define YEW_X86_CONV_DIRECT_STORE_DECLARE(WB)                                                     \
  void yew_x86_conv_direct_store_oc##WB(const float *acc, const float *bias, int vh, int vw,     \
                                        int cols, float *out, int Hout, int Wout, int n);
YEW_X86_CONV_DIRECT_STORE_DECLARE(32)
YEW_X86_CONV_DIRECT_STORE_DECLARE(24)
YEW_X86_CONV_DIRECT_STORE_DECLARE(16)
YEW_X86_CONV_DIRECT_STORE_DECLARE(8)
#undef YEW_X86_CONV_DIRECT_STORE_DECLARE
int yew_x86_lcm(int a, int b);

#ifdef __cplusplus
}
#endif

#endif
