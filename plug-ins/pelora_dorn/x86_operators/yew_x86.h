/* The x86 operator library: flat C entry points used by the layer library.
 *
 * Conventions:
 * - Kernels return nothing and check nothing beyond early returns on empty counts or NULL
 *   pointers; size queries answer in bytes as 64-bit integers.
 * - Descriptor functions return 0 success, 6 NULL pointer, 7 inconsistent argument, 9 dimension
 *   count outside 1..6, 11 out of memory. A refused call leaves the record unchanged.
 * - Dispatching kernels read the process-wide CPU record on every call and take the FMA body,
 *   else the AVX body, else the SSE (or scalar) body. The record's setters are start-up calls and
 *   must not race with running kernels.
 * - Blended kernels (a beta coefficient) leave the beta term out, without reading the output,
 *   when beta is exactly 0.
 * - Buffers belong to the caller; nothing here keeps state between calls or starts a thread. */
#ifndef PELORA_DORN_X86_OPERATORS_YEW_X86_H
#define PELORA_DORN_X86_OPERATORS_YEW_X86_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* CPU-feature record */

enum {
  YEW_X86_ISA_SSE = 0x1,
  YEW_X86_ISA_SSE2 = 0x2,
  YEW_X86_ISA_SSE3 = 0x4,
  YEW_X86_ISA_SSSE3 = 0x8,
  YEW_X86_ISA_SSE41 = 0x10,
  YEW_X86_ISA_SSE42 = 0x20,
  YEW_X86_ISA_AVX = 0x40,
  YEW_X86_ISA_AVX2 = 0x80,
  YEW_X86_ISA_FMA = 0x100,
};

typedef struct yew_x86_cpu_info_t {
  int32_t cpu_index;
  int32_t isa_flags;
  int64_t l1_size;
  int64_t l2_size;
  int64_t l3_size;
  uint8_t l3_inclusive;
} yew_x86_cpu_info_t;

/* The process-wide record, filled once on first use (from YEW_SSE/YEW_AVX/YEW_FMA when any is
 * set, else by guarded probes); never NULL. */
yew_x86_cpu_info_t *yew_x86_get_cpu_info(void);
/* Replaces isa_flags by the full cpuid map; the initialiser will not run afterwards. */
bool yew_x86_cpu_info_from_cpuid(void);
/* Clears 0x141 and ORs in flags & 0x141; the initialiser will not run afterwards. */
bool yew_x86_set_isa_flags(unsigned flags);
bool yew_x86_cpu_info_query(int cpu_index, yew_x86_cpu_info_t *out);
bool yew_x86_cpu_info_probe(int cpu_index, yew_x86_cpu_info_t *out);
void yew_x86_cache_sizes(int cpu_index, yew_x86_cpu_info_t *out);
void yew_x86_cpuid(int leaf, int subleaf, int *eax, int *ebx, int *ecx, int *edx);
void yew_x86_cache_size_from_regs(const int *eax, const int *ebx, const int *ecx, const int *edx,
                                  int64_t *size, uint8_t *inclusive);
/* Runs routine under a guard against illegal-instruction faults: 0 when it returned, -1 when it
 * faulted. The previous signal disposition is restored afterwards. */
int yew_x86_try_instruction(float (*routine)(void));
float yew_x86_probe_fma(void);
float yew_x86_probe_avx(void);
float yew_x86_probe_sse(void);

/* Platform services */

/* 64-byte aligned block of bytes rounded up to a multiple of 64; 0 bytes stores NULL and
 * succeeds. False (and NULL) when memory is exhausted. */
bool uniX86Malloc(void **block, size_t bytes);
bool uniX86Free(void *block);
/* Monotonic seconds; only differences are meaningful. */
double yew_x86_time_seconds(void);
/* Pins the calling thread to core % 32. */
bool yew_x86_bind_thread(unsigned core);
/* IEEE half <-> single, round to nearest even; F16C when the processor has it. */
void yew_x86_fp16_to_fp32(const uint16_t *src, float *dst, size_t n);
void yew_x86_fp32_to_fp16(const float *src, uint16_t *dst, size_t n);

/* Library context */

typedef struct yew_x86_context {
  int64_t threads;
} yew_x86_context;

int yew_x86_context_create(yew_x86_context **out, int64_t threads);
int yew_x86_context_destroy(yew_x86_context *ctx);
int yew_x86_sim_context_create(int32_t **out, int32_t value);
int yew_x86_sim_context_destroy(int32_t *ctx);
int yew_x86_context_copy_int(const void *src, void *dst);

/* Element types */

/* Bytes of one element of a pelora_data_type_e code; 0 for unknown codes. */
int yew_x86_datatype_size(int data_type);

/* Tensor descriptor and 8-bit quantisation */

typedef struct yew_x86_quant_t {
  float scale;
  float min;
  float max;
  uint8_t zero_point;
  uint8_t reserved_bytes[2];
  int64_t reserved[4];
} yew_x86_quant_t;

typedef struct yew_x86_tensor_desc_t {
  int64_t dims[6];
  int64_t strides[6];
  int64_t size_bytes;
  int64_t count;
  int64_t ndims;
  int32_t data_type;
  int32_t format;
  int32_t layout;
  yew_x86_quant_t quant;
  int64_t padded_bytes;
  int64_t padded_count;
} yew_x86_tensor_desc_t;
typedef yew_x86_tensor_desc_t yew_x86_tensor_desc;

int yew_x86_tensor_desc_create(yew_x86_tensor_desc_t **out);
int yew_x86_tensor_desc_destroy(yew_x86_tensor_desc_t *d);
int yew_x86_tensor_desc_set(int data_type, int ndims, const int64_t *dims, const int64_t *strides,
                            yew_x86_tensor_desc_t *d);
int yew_x86_tensor_desc_set_nd(int data_type, int ndims, const int64_t *dims,
                               yew_x86_tensor_desc_t *d);
int yew_x86_tensor_desc_set_1d(int data_type, int64_t d0, yew_x86_tensor_desc_t *d);
int yew_x86_tensor_desc_set_2d(int data_type, int64_t d0, int64_t d1, yew_x86_tensor_desc_t *d);
int yew_x86_tensor_desc_set_3d(int data_type, int64_t d0, int64_t d1, int64_t d2,
                               yew_x86_tensor_desc_t *d);
int yew_x86_tensor_desc_set_4d(int data_type, int64_t d0, int64_t d1, int64_t d2, int64_t d3,
                               yew_x86_tensor_desc_t *d);
bool yew_x86_tensor_desc_equal(const yew_x86_tensor_desc_t *a, const yew_x86_tensor_desc_t *b);
int yew_x86_tensor_desc_set_layout(yew_x86_tensor_desc_t *d, int layout);

void yew_x86_quantize_u8(const float *src, int n, const yew_x86_quant_t *q, uint8_t *dst);
void yew_x86_dequantize_u8(const uint8_t *src, int n, const yew_x86_quant_t *q, float *dst);
void yew_x86_quantize_u8_auto(const float *src, int n, yew_x86_quant_t *q, uint8_t *dst);
void yew_x86_quant_nudge(yew_x86_quant_t *q);
void yew_x86_quant_from_scale_min(float scale, float min, yew_x86_quant_t *q);
void yew_x86_quant_from_range(float min, float max, yew_x86_quant_t *q);
void yew_x86_quant_from_scale_zero_point(float scale, uint8_t zero_point, yew_x86_quant_t *q);
void yew_x86_quant_copy(yew_x86_quant_t *dst, const yew_x86_quant_t *src);
void yew_x86_quant_block_copy(yew_x86_quant_t *dst, const yew_x86_quant_t *src);
float yew_x86_dequantize_u8_one(const yew_x86_quant_t *q, uint8_t code);
void yew_x86_quantize_i32(const float *src, int n, float scale, int zero_point, int32_t *dst);
void yew_x86_quant_multiplier(float x, int32_t *multiplier, int8_t *shift, unsigned bits);
void yew_x86_quant_multiplier_q15(float x, int16_t *multiplier, int8_t *shift);
void yew_x86_quant_multiplier_q31(float x, int32_t *multiplier, int8_t *shift);
int64_t yew_x86_rounding_shift(int64_t a, uint8_t s);
int yew_x86_saturate_u8(float x);
uint8_t yew_x86_saturate_bits_f32(float x, uint8_t bits);
uint8_t yew_x86_saturate_bits_i32(int x, uint8_t bits);

/* Vector kernels (double twins end in _f64). Results are those of the scalar formula applied
 * element by element in index order, at every instruction-set level. */

#define YEW_X86_VEC_DECLARE(T, SFX)                                                            \
  void yew_x86_vec_add##SFX(size_t n, const T *a, const T *b, T *out);                         \
  void yew_x86_vec_sub##SFX(size_t n, const T *a, const T *b, T *out);                         \
  void yew_x86_vec_mul##SFX(size_t n, const T *a, const T *b, T *out);                         \
  void yew_x86_vec_div##SFX(size_t n, const T *a, const T *b, T *out);                         \
  void yew_x86_vec_add_scalar##SFX(size_t n, const T *in, T value, T *out);                    \
  void yew_x86_vec_scale##SFX(size_t n, const T *in, T value, T *out);                         \
  void yew_x86_vec_scale_shift##SFX(size_t n, T scale, const T *in, T shift, T *out);          \
  void yew_x86_vec_axpy##SFX(size_t n, T alpha, const T *x, T *y);                             \
  void yew_x86_vec_axpby##SFX(size_t n, T alpha, const T *x, T beta, T *y);                    \
  void yew_x86_vec_mul_add##SFX(size_t n, const T *a, const T *b, T *acc);                     \
  void yew_x86_vec_mul_sub##SFX(size_t n, const T *a, const T *b, T *acc);                     \
  void yew_x86_vec_add2_scaled##SFX(size_t n, T alpha, const T *a, const T *b, T beta, T *out); \
  void yew_x86_vec_threshold_grad##SFX(size_t n, const T *in, T alpha, const T *grad,          \
                                       T threshold, T scale, T beta, T *out);                  \
  void yew_x86_vec_sqr##SFX(size_t n, const T *in, T *out);                                    \
  void yew_x86_vec_copy##SFX(size_t n, const T *src, T *dst);                                  \
  void yew_x86_vec_set##SFX(size_t n, T value, T *dst);                                        \
  void yew_x86_vec_scaled_swap##SFX(size_t n, T a, T *x, T b, T *y);                           \
  T yew_x86_vec_sum##SFX(size_t n, const T *x);                                                \
  T yew_x86_vec_sumsq##SFX(size_t n, const T *x);                                              \
  T yew_x86_vec_max##SFX(size_t n, const T *x);                                                \
  void yew_x86_vec_minmax##SFX(size_t n, const T *x, T *min_out, T *max_out);                  \
  void yew_x86_geam_nn##SFX(void *ctx, size_t rows, size_t cols, T alpha, size_t lda,          \
                            const T *A, T beta, size_t ldb, const T *B, size_t ldc, T *C);     \
  void yew_x86_geam_nt##SFX(void *ctx, size_t rows, size_t cols, T alpha, size_t lda,          \
                            const T *A, T beta, size_t ldb, const T *B, size_t ldc, T *C);     \
  void yew_x86_geam_tn##SFX(void *ctx, size_t rows, size_t cols, T alpha, size_t lda,          \
                            const T *A, T beta, size_t ldb, const T *B, size_t ldc, T *C);     \
  void yew_x86_geam_tt##SFX(void *ctx, size_t rows, size_t cols, T alpha, size_t lda,          \
                            const T *A, T beta, size_t ldb, const T *B, size_t ldc, T *C);

YEW_X86_VEC_DECLARE(float, )
YEW_X86_VEC_DECLARE(double, _f64)
#undef YEW_X86_VEC_DECLARE

void yew_x86_memset(size_t bytes, int value, void *dst);
bool yew_x86_nearly_equal(float a, float b);

/* Matrix multiplication. Row-major matrices, each leading dimension (elements between row
 * starts) before its matrix; threads is ignored. The float entries need a workspace of
 * yew_x86_sgemm_workspace_size bytes, 32-byte aligned; a beta below 1e-30 in magnitude counts as
 * 0 there (C not read). With no instruction-set flag the float entries compute nothing. */

#define YEW_X86_GEMM_DECLARE(NAME, T, W)                                                      \
  void NAME(int threads, size_t M, size_t N, size_t K, T alpha, size_t lda, const T *A,       \
            size_t ldb, const T *B, W *workspace, T beta, size_t ldc, T *C);                  \
  int64_t NAME##_workspace_size(int threads, size_t M, size_t N, size_t K);
YEW_X86_GEMM_DECLARE(yew_x86_sgemm, float, float)
YEW_X86_GEMM_DECLARE(yew_x86_sgemm_nt, float, float)
YEW_X86_GEMM_DECLARE(yew_x86_sgemm_tn, float, float)
YEW_X86_GEMM_DECLARE(yew_x86_sgemm_tt, float, float)
YEW_X86_GEMM_DECLARE(yew_x86_dgemm, double, void)
YEW_X86_GEMM_DECLARE(yew_x86_dgemm_nt, double, void)
YEW_X86_GEMM_DECLARE(yew_x86_dgemm_tn, double, void)
YEW_X86_GEMM_DECLARE(yew_x86_dgemm_tt, double, void)
#undef YEW_X86_GEMM_DECLARE

/* Bias and broadcast steps after a GEMM (beta exactly 0: C not read). */
void yew_x86_gemm_add_row_bias(void *ctx, size_t rows, size_t cols, size_t ldc, float alpha,
                               const float *bias, float beta, float *C);
void yew_x86_dgemm_add_row_bias(void *ctx, size_t rows, size_t cols, size_t ldc, double alpha,
                                const double *bias, double beta, double *C);
void yew_x86_gemm_add_col_bias(void *ctx, size_t rows, size_t cols, size_t ldc, float alpha,
                               const float *vec, float beta, float *C);
void yew_x86_dgemm_add_col_bias(void *ctx, size_t rows, size_t cols, size_t ldc, double alpha,
                                const double *vec, double beta, double *C);
void yew_x86_gemm_sub_col_vec(void *ctx, size_t rows, size_t cols, size_t ldc, float alpha,
                              const float *vec, float beta, float *C);
void yew_x86_dgemm_sub_col_vec(void *ctx, size_t rows, size_t cols, size_t ldc, double alpha,
                               const double *vec, double beta, double *C);

/* Matrix-vector products over a dense M x N A. The float forms always multiply y by beta; when
 * their scratch cannot be allocated y is left unchanged. */
void yew_x86_sgemv(void *ctx, size_t M, size_t N, float alpha, const float *A, const float *x,
                   float beta, float *y);
void yew_x86_sgemv_t(void *ctx, size_t M, size_t N, float alpha, const float *A, const float *x,
                     float beta, float *y);
void yew_x86_dgemv(void *ctx, int M, int N, double alpha, const double *A, const double *x,
                   double beta, double *y);
void yew_x86_dgemv_t(void *ctx, int M, int N, double alpha, const double *A, const double *x,
                     double beta, double *y);

/* C (rows x width) += A (rows x depth) x B (depth x width, packed), widths 8 to 48 step 8. */
void yew_x86_sgemm_panel(const float *A, const float *B, float *C, size_t rows, size_t width,
                         size_t depth);
void yew_x86_sgemm_panel_w48_k48(const float *A, const float *B, float *C, size_t rows);
void yew_x86_sgemm_panel_w48(const float *A, const float *B, float *C, size_t rows, size_t depth);
void yew_x86_sgemm_panel_w40(const float *A, const float *B, float *C, size_t rows, size_t depth);
void yew_x86_sgemm_panel_w32(const float *A, const float *B, float *C, size_t rows, size_t depth);
void yew_x86_sgemm_panel_w24(const float *A, const float *B, float *C, size_t rows, size_t depth);
void yew_x86_sgemm_panel_w16(const float *A, const float *B, float *C, size_t rows, size_t depth);
void yew_x86_sgemm_panel_w8(const float *A, const float *B, float *C, size_t rows, size_t depth);

#ifdef __cplusplus
}
#endif

/* Element-wise kernels and operators */
#include "yew_x86_elementwise.h"

/* Winograd convolutions */
#include "yew_x86_winograd.h"

/* Pointwise and per-channel convolution */
#include "yew_x86_conv_pointwise.h"

/* Fully connected, matrix, recurrent and correlation operators */
#include "yew_x86_matrix.h"

#endif
