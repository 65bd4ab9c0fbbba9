// The compiled-graph runtime's generated GEMM family: the single-precision GEMM at the SSE and
// FMA levels (and the empty 0x1000 level), the few-rows path of the FMA level, the biased GEMM,
// im2col, col2im, the implicit-GEMM convolution body and two small helpers.
//
// Matrices are row-major floats, each leading dimension before its matrix. The GEMM, biased
// GEMM, im2col, col2im and crop routines take every size and scalar by address; the few-rows
// path and the implicit-GEMM body take integers by value. Nothing is validated or reported: the
// caller guarantees buffer sizes, and every element offset row x ld + column fits in int32
// (checked by assertions in debug builds).
#ifndef YEW_GENERATED_GEMM_H
#define YEW_GENERATED_GEMM_H

#include <stdint.h>

// The name ending of each instruction set that this family is compiled for.
#define YNCR_SUFFIX_sse sse
#define YNCR_SUFFIX_avx_fma fma
#define YNCR_SUFFIX_avx avx
#define YNCR_SUFFIX(set) YNCR_SUFFIX_##set
#define YNCR_PASTE3_(a, b, c) a##b##c
#define YNCR_PASTE3(a, b, c) YNCR_PASTE3_(a, b, c)
#define YNCR_KERNEL_NAME_(r, c, sfx) sgemm_kernel_##r##x##c##_##sfx
#define YNCR_KERNEL_NAME(r, c, sfx) YNCR_KERNEL_NAME_(r, c, sfx)

namespace yew::generated {

// Blocking of both working levels: rows and columns of one block; the accumulation block is
// kSgemmBlock x kSgemmBlock floats, each packed panel depth x kSgemmBlock floats.
constexpr int kSgemmBlock = 288;

using SgemmKernelFn = void (*)(const int *kc, const float *a_panel, const float *b_panel,
                               float *accumulation);

#define YNCR_SGEMM_LEVEL(sfx)                                                                   \
  void YNCR_PASTE3(sgemm_, sfx, )(const char *transa, const char *transb, const int *M,         \
                                  const int *N, const int *K, const float *alpha,               \
                                  const int *lda, const float *A, const int *ldb,               \
                                  const float *B, const float *beta, const int *ldc, float *C,  \
                                  void *workspace);                                             \
  void YNCR_PASTE3(sgemm_batch_, sfx, )(                                                        \
      const char *transa, const char *transb, const int *M, const int *N, const int *K,        \
      const int *batch, const float *alpha, const int *lda, const float *const *A,             \
      const int *ldb, const float *const *B, const float *beta, const int *ldc,                \
      float *const *C, void *workspace);                                                        \
  void YNCR_PASTE3(sgemm_pack_transpose_a_, sfx, )(const int *mc, const int *kc, const int *ld, \
                                                   const float *src, float *panel);            \
  void YNCR_PASTE3(sgemm_pack_copy_a_, sfx, )(const int *mc, const int *kc, const int *ld,      \
                                              const float *src, float *panel);                 \
  void YNCR_PASTE3(sgemm_pack_copy_b_, sfx, )(const int *nc, const int *kc, const int *ld,      \
                                              const float *src, float *panel);                 \
  void YNCR_PASTE3(sgemm_pack_transpose_b_, sfx, )(const int *nc, const int *kc, const int *ld, \
                                                   const float *src, float *panel);            \
  void YNCR_PASTE3(sgemm_kernel_dispatch_, sfx, )(const int *mr, const int *nr, const int *kc,  \
                                                  const float *a_panel, const float *b_panel,  \
                                                  float *accumulation);                        \
  void YNCR_PASTE3(gemm_bias_fp32_, sfx, )(                                                     \
      const float *A, const float *B, const float *bias, const uint8_t *transa,                \
      const uint8_t *transb, const int *bias_mode, const int *M, const int *N, const int *K,   \
      const float *alpha, const float *bias_scale, float *C, void *workspace);                 \
  int64_t YNCR_PASTE3(gemm_bias_fp32_workspace_bytes_, sfx, )(const uint8_t *transa,            \
                                                              const uint8_t *transb);
YNCR_SGEMM_LEVEL(sse)
YNCR_SGEMM_LEVEL(fma)
YNCR_SGEMM_LEVEL(isa4096)
#undef YNCR_SGEMM_LEVEL

// One depth range of the convolution's product C = A B (both stored, alpha 1, the beta-0 order
// of sgemm_<level>): with `first` the sums start from zero, else each continues from C in
// increasing k; with `last` each finished sum then gets bias[row] added (no bias: nothing) and,
// with `relu`, is kept only when greater than +0, as the convolution's bias pass does. The
// workspace is the level's GEMM workspace. Nothing is written when m, n or k is below 1.
#define YNCR_SGEMM_CONV_PART(sfx)                                                                  \
  void YNCR_PASTE3(sgemm_conv_part_, sfx, )(int m, int n, int k, int lda, const float *A, int ldb, \
                                            const float *B, int ldc, float *C, void *workspace,    \
                                            bool first, bool last, const float *bias, bool relu);
YNCR_SGEMM_CONV_PART(sse)
YNCR_SGEMM_CONV_PART(fma)
#undef YNCR_SGEMM_CONV_PART

#define SGEMM_KERNEL(set, rows, cols)                                                         \
  void YNCR_KERNEL_NAME(rows, cols, YNCR_SUFFIX(set))(const int *kc, const float *a_panel,    \
                                                      const float *b_panel, float *accumulation);
#include "yew/generated/sgemm_kernels.inc"
#undef SGEMM_KERNEL

// One micro-kernel per row of sgemm_kernels.inc, in table order (level is "sse" or "fma").
struct SgemmKernelRow {
  const char *level;
  int rows, cols;
  SgemmKernelFn fn;
};
extern const SgemmKernelRow kSgemmKernelRows[];
extern const int kSgemmKernelRowCount;

// Workspace and panel sizes (bytes, floats).
int64_t sgemm_workspace_bytes_sse();
int64_t sgemm_workspace_bytes_fma();
int64_t gemm_workspace_bytes_isa4096(const char *transa, const char *transb);
int sgemm_pack_a_floats_sse();
int sgemm_pack_b_floats_sse();
int sgemm_pack_a_floats_fma();
int sgemm_pack_b_floats_fma();

// The few-rows path of the FMA level: C = alpha A B^T + beta C for M < 8 (A: M rows of K, B: N
// rows of K). The entry allocates its scratch of (K / 8 + 1) x 128 bytes; when it cannot, C is
// left unchanged. The workspace is not read.
void sgemm_nt_small_fma(int M, int N, int K, float alpha, int lda, const float *A, int ldb,
                        const float *B, void *workspace, float beta, int ldc, float *C);
void sgemm_nt_small_body_fma(int M, int N, int K, float alpha, int lda, const float *A,
                             int stride, float *scratch, int ldb, const float *B, float beta,
                             int ldc, float *C);
void sgemm_nt_small_pack_fma(int rows, int K, int lda, const float *A, int stride,
                             float *scratch);
#define YNCR_SMALL_ROWS(r)                                                                     \
  void sgemm_nt_small_rows##r##_fma(int N, int K, float alpha, int stride, const float *scratch, \
                                    int lda, const float *A, int ldb, const float *B,          \
                                    float beta, int ldc, float *C);
YNCR_SMALL_ROWS(4)
YNCR_SMALL_ROWS(3)
YNCR_SMALL_ROWS(2)
#undef YNCR_SMALL_ROWS
void sgemm_nt_small_rows1_fma(int N, int K, float alpha, const float *B, int ldb, const float *A,
                              float beta, float *C);

// im2col: column matrix row (c x kh + ky) x kw + kx, element oh x out_w + ow, holds
// image(c, oh x stride_h + ky x dil_h - pad_h, ow x stride_w + kx x dil_w - pad_w), 0 outside.
#define YNCR_IM2COL_DECLARE(sfx)                                                               \
  void YNCR_PASTE3(im2col_single_fp32_, sfx, )(                                                \
      const float *image, float *columns, const int *C, const int *in_h, const int *in_w,     \
      const int *out_h, const int *out_w, const int *kh, const int *kw, const int *pad_h,     \
      const int *pad_w, const int *stride_h, const int *stride_w, const int *dil_h,           \
      const int *dil_w);                                                                       \
  void YNCR_PASTE3(im2col_fp32_, sfx, )(                                                       \
      const float *const *images, float *const *columns, const int *count, const int *C,      \
      const int *in_h, const int *in_w, const int *out_h, const int *out_w, const int *kh,    \
      const int *kw, const int *pad_h, const int *pad_w, const int *stride_h,                 \
      const int *stride_w, const int *dil_h, const int *dil_w);
YNCR_IM2COL_DECLARE(sse)
YNCR_IM2COL_DECLARE(avx)
#undef YNCR_IM2COL_DECLARE

// col2im: each plane of the image scaled by beta (cleared when beta is 0), then every column
// value added at its position; positions outside the plane are skipped.
void col2im_fp32(const float *columns, const int *out_h, const int *out_w, const int *C,
                 const int *H, const int *W, const int *kh, const int *kw, const int *pad_h,
                 const int *pad_w, const int *stride_h, const int *stride_w, const int *dil_h,
                 const int *dil_w, const float *beta, float *image);

// The implicit-GEMM convolution body: bias fill, then every (input row, kernel row, kernel
// column) that reaches an output row through the row micro-kernels. The filter is packed by
// conv_implict_gemm_pack_filter.
void conv_implict_gemm_body(float *output, const float *input, const float *filter,
                            const float *bias, int OCg, int ICg, int kh, int kw, int stride_h,
                            int stride_w, int pad_h, int pad_w, int N, int G, int H, int W, int OH,
                            int OW);

// destination[i] = source[i] x alpha + destination[i] x beta; the destination is always read.
void crop_center_scale_copy(const float *source, float *destination, const float *alpha,
                            const float *beta, const int64_t *count, const bool *flag);

// Bytes of a pre-packed 0x1000-level operand: rows rounded up to 144, depth to 128, x 4.
int64_t sgemm_packed_bytes_isa4096(const int *rows, const int *depth);
void conv_gemm_pack_filter_body_isa4096(const void *, const void *, const void *, void *);

}  // namespace yew::generated

#endif
