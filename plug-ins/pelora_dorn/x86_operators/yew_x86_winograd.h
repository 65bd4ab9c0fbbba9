/* Winograd convolutions of the x86 operator library: algorithm 6 (F(2x2,3x3)), 7 (F(4x4,3x3)
 * and F(4x4,5x5)) and 8 (F(6x6,3x3)), stride 1, dilation 1, plus bias.
 *
 * Conventions:
 * - One image of one group per forward: input [Cin][H][W], source filter [Cout][Cin][k][k],
 *   output [Cout][Ho][Wo] with Ho = H + 2*pad_h - k + 1 (Wo likewise), bias of Cout floats
 *   (NULL reads as zeros). pad_h/pad_w zero rows/columns on each side.
 * - Every entry point exists per instruction set (_fma, _avx, _sse; algorithm 7 has no _sse). A
 *   filter packed by one variant is read only by the same variant's forward.
 * - Size queries answer bytes in 64 bits. A negative answer means the algorithm does not apply to
 *   the layer: a packed filter or workspace of 2^31 bytes or more, no channel block that fits
 *   (F(6x6,3x3) FMA with Cout above 16384), counts below 1 or negative pads.
 * - Workspaces start on a 32-byte boundary; nothing survives in them between calls. Kernels
 *   check nothing beyond the early return of a forward whose layer the size queries refuse. */
#ifndef PELORA_DORN_X86_OPERATORS_YEW_X86_WINOGRAD_H
#define PELORA_DORN_X86_OPERATORS_YEW_X86_WINOGRAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Shared routines */

/* Writes channels zero-bordered planes of (top + H + bottom) x (left + W + right), densely. */
void yew_x86_winograd_pad_input(const float *src, int H, int W, int channels, int left, int right,
                                int bottom, int top, float *dst);
/* out (rows x cols) = lhs (rows x inner) rhs (inner x cols), sums in ascending inner index. */
void yew_x86_winograd_filter_matmul(int rows, int cols, int inner, const float *lhs,
                                    const float *rhs, float *out);
/* For each of the T tile elements: P_e (Cout x tiles) = U_e (Cout x Cin) V_e (Cin x tiles). */
void yew_x86_winograd_batch_gemm(const float *U, const float *V, int tiles, int Cout, int Cin,
                                 int T, void *gemm_workspace, float *P);
/* Y[o] = the first e - dh rows and d - dw columns of Yp[o] (planes e x d) plus bias[o]. */
void yew_x86_winograd_crop_output(const float *Yp, int e, int d, int Cout, int dw, int dh,
                                  const float *bias, float *Y);

#define YEW_X86_WINOGRAD_FORWARD(NAME)                                                        \
  void NAME(const float *input, int H, int W, int Cin, int pad_h, int pad_w,                \
            const float *packed, int Cout, const float *bias, void *workspace, float *output);

/* Algorithm 6: F(2x2,3x3) */

int yew_x86_winograd_f2x3_check_fma(int H, int W, int Cin, int kernel_h, int kernel_w,
                                    int stride_h, int stride_w, int pad_h, int pad_w);
int64_t yew_x86_winograd_f2x3_workspace_size_fma(int H, int W, int Cin, int pad_h, int pad_w,
                                                 int Cout);
int64_t yew_x86_winograd_f2x3_packed_size_fma(int Cin, int Cout);
void yew_x86_winograd_f2x3_pack_filter_fma(const float *weights, int Cin, int Cout,
                                           float *packed);
YEW_X86_WINOGRAD_FORWARD(yew_x86_winograd_f2x3_forward_fma)

int yew_x86_winograd_f2x3_check_avx(int H, int W, int Cin, int kernel_h, int kernel_w,
                                    int stride_h, int stride_w, int pad_h, int pad_w);
int64_t yew_x86_winograd_f2x3_workspace_size_avx(int H, int W, int Cin, int pad_h, int pad_w,
                                                 int Cout);
int64_t yew_x86_winograd_f2x3_packed_size_avx(int Cin, int Cout);
/* scratch: at least 28 floats. */
void yew_x86_winograd_f2x3_pack_filter_avx(const float *weights, int Cin, int Cout,
                                           float *scratch, float *packed);
YEW_X86_WINOGRAD_FORWARD(yew_x86_winograd_f2x3_forward_avx)

int yew_x86_winograd_f2x3_check_sse(int H, int W, int Cin, int kernel_h, int kernel_w,
                                    int stride_h, int stride_w, int pad_h, int pad_w);
int64_t yew_x86_winograd_f2x3_workspace_size_sse(int H, int W, int Cin, int pad_h, int pad_w);
int64_t yew_x86_winograd_f2x3_packed_size_sse(int Cin, int Cout);
void yew_x86_winograd_f2x3_pack_filter_sse(const float *weights, int Cin, int Cout,
                                           float *packed);
YEW_X86_WINOGRAD_FORWARD(yew_x86_winograd_f2x3_forward_sse)

/* Algorithm 7: F(4x4,3x3) and F(4x4,5x5) (FMA and AVX only) */

int yew_x86_winograd_f4_check_fma(int H, int W, int Cin, int kH, int kW, int stride_h,
                                  int stride_w, int pad_h, int pad_w, int Cout);
int yew_x86_winograd_f4_check_avx(int H, int W, int Cin, int kH, int kW, int stride_h,
                                  int stride_w, int pad_h, int pad_w, int Cout);
#define YEW_X86_WINOGRAD_F4_DECLARE(SET, SFX)                                                 \
  int64_t yew_x86_winograd_##SET##_packed_size_##SFX(int Cin, int Cout);                      \
  void yew_x86_winograd_##SET##_pack_filter_##SFX(const float *weights, int Cin, int Cout,    \
                                                  float *scratch, float *packed);             \
  int64_t yew_x86_winograd_##SET##_workspace_size_##SFX(int H, int W, int Cin, int pad_h,     \
                                                        int pad_w, int Cout);                 \
  YEW_X86_WINOGRAD_FORWARD(yew_x86_winograd_##SET##_forward_##SFX)
/* pack_filter scratch: 54 floats (F(4x4,3x3)), 104 floats (F(4x4,5x5)). */
YEW_X86_WINOGRAD_F4_DECLARE(f4x3, fma)
YEW_X86_WINOGRAD_F4_DECLARE(f4x3, avx)
YEW_X86_WINOGRAD_F4_DECLARE(f4x5, fma)
YEW_X86_WINOGRAD_F4_DECLARE(f4x5, avx)
#undef YEW_X86_WINOGRAD_F4_DECLARE

/* Algorithm 8: F(6x6,3x3) */

int yew_x86_winograd_f6x3_check_fma(int H, int W, int Cin, int kernel_h, int kernel_w,
                                    int stride_h, int stride_w, int pad_h, int pad_w);
int64_t yew_x86_winograd_f6x3_workspace_size_fma(int H, int W, int Cin, int pad_h, int pad_w,
                                                 int Cout);
int64_t yew_x86_winograd_f6x3_packed_size_fma(int Cin, int Cout);
void yew_x86_winograd_f6x3_pack_filter_fma(const float *weights, int Cin, int Cout,
                                           float *packed);
YEW_X86_WINOGRAD_FORWARD(yew_x86_winograd_f6x3_forward_fma)

int yew_x86_winograd_f6x3_check_avx(int H, int W, int Cin, int kernel_h, int kernel_w,
                                    int stride_h, int stride_w, int pad_h, int pad_w);
int64_t yew_x86_winograd_f6x3_workspace_size_avx(int H, int W, int Cin, int pad_h, int pad_w,
                                                 int Cout);
int64_t yew_x86_winograd_f6x3_packed_size_avx(int Cin, int Cout);
/* scratch: at least 88 floats. */
void yew_x86_winograd_f6x3_pack_filter_avx(const float *weights, int Cin, int Cout,
                                           float *scratch, float *packed);
YEW_X86_WINOGRAD_FORWARD(yew_x86_winograd_f6x3_forward_avx)

int yew_x86_winograd_f6x3_check_sse(int H, int W, int Cin, int kernel_h, int kernel_w,
                                    int stride_h, int stride_w, int pad_h, int pad_w);
int64_t yew_x86_winograd_f6x3_workspace_size_sse(int H, int W, int Cin, int pad_h, int pad_w);
int64_t yew_x86_winograd_f6x3_packed_size_sse(int Cin, int Cout);
/* scratch: not read. */
void yew_x86_winograd_f6x3_pack_filter_sse(const float *weights, int Cin, int Cout,
                                           float *scratch, float *packed);
YEW_X86_WINOGRAD_FORWARD(yew_x86_winograd_f6x3_forward_sse)

#undef YEW_X86_WINOGRAD_FORWARD

#ifdef __cplusplus
}
#endif

#endif
