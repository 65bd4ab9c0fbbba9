/* The x86 operator library, matrix part: fully connected, matrix multiply and batched matrix
 * multiply shapes, the GRU and the sequence LSTM / GRNN recurrences, and the correlation
 * families. Every matrix product runs in the yew_x86_sgemm / yew_x86_dgemm entries.
 *
 * Conventions (as in yew_x86.h):
 * - Entry points return 0 success, 1 type not computed (recurrent and correlation forwards),
 *   2 unsupported type (fully connected), 7 bad argument or missing tensor, 9 shape mismatch,
 *   11 out of memory. A refused call writes nothing.
 * - Sizes that would overflow 64 bits (element counts, workspace bytes) are refused with 7.
 * - Workspaces are the caller's, sized by the family's workspace_size; the GEMM packing region
 *   is part of them. Nothing here keeps state between calls. */
#ifndef PELORA_DORN_X86_OPERATORS_YEW_X86_MATRIX_H
#define PELORA_DORN_X86_OPERATORS_YEW_X86_MATRIX_H

#include <stddef.h>
#include <stdint.h>

#include "yew_x86.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fully connected: X (K, M), W (K, N) with N rows of K weights, Y (N, M); bias N values or
 * NULL. alpha and beta point to a float (FLOAT32) or a double (FLOAT64). */

int yew_x86_fc_check(const yew_x86_tensor_desc *x, const yew_x86_tensor_desc *w,
                     const yew_x86_tensor_desc *y);
/* FLOAT32: the GEMM workspace; FLOAT64: 0; another type: *bytes left as it was. */
int yew_x86_fc_workspace_size(const yew_x86_context *ctx, const yew_x86_tensor_desc *x,
                              const yew_x86_tensor_desc *w, const yew_x86_tensor_desc *y,
                              uint64_t *bytes);
/* Y = alpha (X W^T + bias) + beta Y. */
int yew_x86_fc_forward(const yew_x86_context *ctx, const void *alpha, const yew_x86_tensor_desc *x,
                       const void *x_data, const yew_x86_tensor_desc *w, const void *w_data,
                       const void *bias, const void *beta, const yew_x86_tensor_desc *y,
                       void *y_data, void *workspace);
/* dX = alpha dY W + beta dX. */
int yew_x86_fc_backward_data(const yew_x86_context *ctx, const void *alpha,
                             const yew_x86_tensor_desc *dy, const void *dy_data,
                             const yew_x86_tensor_desc *w, const void *w_data, const void *beta,
                             const yew_x86_tensor_desc *dx, void *dx_data, void *workspace);
/* dW = alpha dY^T X + beta dW. */
int yew_x86_fc_backward_weights(const yew_x86_context *ctx, const void *alpha,
                                const yew_x86_tensor_desc *x, const void *x_data,
                                const yew_x86_tensor_desc *dy, const void *dy_data,
                                const void *beta, const yew_x86_tensor_desc *dw, void *dw_data,
                                void *workspace);
/* db = alpha (column sums of dY) + beta db. */
int yew_x86_fc_backward_bias(const yew_x86_context *ctx, const void *alpha,
                             const yew_x86_tensor_desc *dy, const void *dy_data, const void *beta,
                             void *db);

/* Matrix multiply: 4-D (1, columns, rows, batch) operands of dense matrices; mode 1 NN, 2 NT,
 * 3 TN, 4 TT. A batch of 1 on either side is broadcast over the other's. FLOAT32 only. */

enum { YEW_X86_MATMUL_NN = 1, YEW_X86_MATMUL_NT = 2, YEW_X86_MATMUL_TN = 3, YEW_X86_MATMUL_TT = 4 };

/* dims (1, columns, rows, batch); with a mode outside 1..4 the columns and rows are left. */
int yew_x86_matmul_output_shape(int mode, const yew_x86_tensor_desc *a,
                                const yew_x86_tensor_desc *b, int *ndims, uint64_t dims[4]);
/* 7 also for a mode outside 1..4. */
int yew_x86_matmul_check(int mode, const yew_x86_tensor_desc *a, const yew_x86_tensor_desc *b,
                         const yew_x86_tensor_desc *y);
int yew_x86_matmul_workspace_size(const yew_x86_context *ctx, int mode,
                                  const yew_x86_tensor_desc *a, const yew_x86_tensor_desc *b,
                                  const yew_x86_tensor_desc *y, uint64_t *bytes);
int yew_x86_matmul_forward(const yew_x86_context *ctx, int mode, const yew_x86_tensor_desc *a,
                           const float *a_data, const yew_x86_tensor_desc *b, const float *b_data,
                           void *workspace, const yew_x86_tensor_desc *y, float *y_data);

/* Batched matrix multiply: shapes only (two 4-D inputs). */
int yew_x86_bgemm_output_shape(int n_inputs, const yew_x86_tensor_desc *const *inputs, int *ndims,
                               uint64_t dims[4]);
int yew_x86_bgemm_check(int n_inputs, const yew_x86_tensor_desc *const *inputs,
                        const yew_x86_tensor_desc *output);

/* GRU: X (d0, d1, B, T) with I = d0 d1; h0 and Yh (H, B, D); Y (H, D, B, T); W (I, 3H),
 * R (H, 3H), Wb and Rb 3H values, gate blocks r, z, n; the r-prefixed tensors are the reverse
 * direction's (read only when bidirectional). FLOAT32. */

int yew_x86_gru_output_shape(uint64_t H, uint8_t bidirectional, const yew_x86_tensor_desc *x,
                             const yew_x86_tensor_desc *h0, int *y_ndims, uint64_t y_dims[4],
                             int *yh_ndims, uint64_t *yh_dims);
int yew_x86_gru_check(uint64_t H, uint8_t bidirectional, const yew_x86_tensor_desc *x,
                      const yew_x86_tensor_desc *h0, const yew_x86_tensor_desc *y,
                      const yew_x86_tensor_desc *yh, const yew_x86_tensor_desc *w,
                      const yew_x86_tensor_desc *r, const yew_x86_tensor_desc *wb,
                      const yew_x86_tensor_desc *rb, const yew_x86_tensor_desc *wr,
                      const yew_x86_tensor_desc *rr, const yew_x86_tensor_desc *wbr,
                      const yew_x86_tensor_desc *rbr);
int yew_x86_gru_workspace_size(const yew_x86_context *ctx, uint64_t H, uint8_t bidirectional,
                               const yew_x86_tensor_desc *x, const yew_x86_tensor_desc *h0,
                               const yew_x86_tensor_desc *y, const yew_x86_tensor_desc *yh,
                               uint64_t *bytes);
int yew_x86_gru_forward(const yew_x86_context *ctx, uint64_t H, uint8_t bidirectional,
                        const yew_x86_tensor_desc *x, const float *x_data,
                        const yew_x86_tensor_desc *h0, const float *h0_data,
                        const yew_x86_tensor_desc *y, float *y_data, const yew_x86_tensor_desc *yh,
                        float *yh_data, const yew_x86_tensor_desc *w, const float *w_data,
                        const yew_x86_tensor_desc *r, const float *r_data,
                        const yew_x86_tensor_desc *wb, const float *wb_data,
                        const yew_x86_tensor_desc *rb, const float *rb_data,
                        const yew_x86_tensor_desc *wr, const float *wr_data,
                        const yew_x86_tensor_desc *rr, const float *rr_data,
                        const yew_x86_tensor_desc *wbr, const float *wbr_data,
                        const yew_x86_tensor_desc *rbr, const float *rbr_data, void *workspace);

/* Sequence LSTM (gates i, f, o, g) and GRNN (gates z, r, m): X (1, I, N, T), cont (N, T)
 * markers (> 0 keeps a sample's state), S (I, N) static input, Y (1, H, N, T), W_hc (H, G H),
 * b G H values, W_xc and W_s (I, G H). FLOAT32 or FLOAT64; the backward entry needs the
 * workspace of a completed forward over the same data and updates dY in place. */

#define YEW_X86_SEQ_RECURRENT_DECLARE(P)                                                           \
  int P##_output_shape(uint64_t H, const yew_x86_tensor_desc *x, int *ndims, uint64_t dims[4]);    \
  int P##_check(uint64_t H, const yew_x86_tensor_desc *x, const yew_x86_tensor_desc *cont,         \
                const yew_x86_tensor_desc *s, const yew_x86_tensor_desc *y,                        \
                const yew_x86_tensor_desc *w_hc, const yew_x86_tensor_desc *b,                     \
                const yew_x86_tensor_desc *w_xc, const yew_x86_tensor_desc *w_s);                  \
  int P##_workspace_size(const yew_x86_context *ctx, const yew_x86_tensor_desc *x,                 \
                         const yew_x86_tensor_desc *unused1, const yew_x86_tensor_desc *unused2,   \
                         const yew_x86_tensor_desc *y, uint64_t *bytes);                           \
  int P##_forward(                                                                                 \
      const yew_x86_context *ctx, const yew_x86_tensor_desc *x, const void *x_data,                \
      const yew_x86_tensor_desc *cont, const void *cont_data, const yew_x86_tensor_desc *s,        \
      const void *s_data, const yew_x86_tensor_desc *w_hc, const void *w_hc_data,                  \
      const yew_x86_tensor_desc *b, const void *b_data, const yew_x86_tensor_desc *w_xc,           \
      const void *w_xc_data, const yew_x86_tensor_desc *w_s, const void *w_s_data,                 \
      const yew_x86_tensor_desc *y, void *y_data, void *workspace);                                \
  int P##_backward(                                                                                \
      const yew_x86_context *ctx, const yew_x86_tensor_desc *x, const void *x_data, void *dx,      \
      const yew_x86_tensor_desc *cont, const void *cont_data, const yew_x86_tensor_desc *s,        \
      const void *s_data, void *ds, const yew_x86_tensor_desc *y, const void *y_data, void *dy,    \
      const yew_x86_tensor_desc *w_hc, const void *w_hc_data, void *dw_hc,                         \
      const yew_x86_tensor_desc *b, const void *b_data, void *db, const yew_x86_tensor_desc *w_xc, \
      const void *w_xc_data, void *dw_xc, const yew_x86_tensor_desc *w_s, const void *w_s_data,    \
      void *dw_s, void *workspace);
YEW_X86_SEQ_RECURRENT_DECLARE(yew_x86_sllstm)
YEW_X86_SEQ_RECURRENT_DECLARE(yew_x86_slgrnn)
#undef YEW_X86_SEQ_RECURRENT_DECLARE

/* Correlation1D: horizontal displacement correlation of two inputs of one shape. */

typedef struct yew_x86_correlation1d_param {
  uint64_t pad;
  uint64_t kernel_size;
  uint64_t stride_1;
  uint64_t stride_2;
  uint64_t max_displacement;
  int32_t pad_shift;
  int32_t single_direction;
  uint8_t mvn;
  int32_t correlation_type; /* 0 MULTIPLY, 1 SUBTRACT */
} yew_x86_correlation1d_param;

int yew_x86_correlation1d_param_create(yew_x86_correlation1d_param **out);
int yew_x86_correlation1d_param_destroy(yew_x86_correlation1d_param *p);
int yew_x86_correlation1d_param_set(yew_x86_correlation1d_param *p, uint64_t pad,
                                    uint64_t kernel_size, uint64_t stride_1, uint64_t stride_2,
                                    uint64_t max_displacement, int32_t single_direction,
                                    int32_t pad_shift, uint8_t mvn, int32_t correlation_type);
int yew_x86_correlation1d_param_get(const yew_x86_correlation1d_param *p, uint64_t *pad,
                                    uint64_t *kernel_size, uint64_t *stride_1, uint64_t *stride_2,
                                    uint64_t *max_displacement, int32_t *single_direction,
                                    int32_t *pad_shift, uint8_t *mvn, int32_t *correlation_type);
int yew_x86_correlation1d_param_copy(const yew_x86_correlation1d_param *src,
                                     yew_x86_correlation1d_param *dst);
/* Writes 3. */
int yew_x86_correlation1d_param_count(int *out);
/* 7 also when |pad_shift| exceeds pad (one side of the padded rows would be negative). */
int yew_x86_correlation1d_output_shape(const yew_x86_correlation1d_param *p,
                                       const yew_x86_tensor_desc *x, int *ndims, uint64_t dims[4]);
int yew_x86_correlation1d_check(const yew_x86_correlation1d_param *p, const yew_x86_tensor_desc *x,
                                const yew_x86_tensor_desc *y);
int yew_x86_correlation1d_workspace_size(const yew_x86_context *ctx, const yew_x86_tensor_desc *x,
                                         const yew_x86_tensor_desc *y,
                                         const yew_x86_correlation1d_param *p, uint64_t *bytes);
/* alpha and beta are not applied. */
int yew_x86_correlation1d_forward(const yew_x86_context *ctx, const void *alpha,
                                  const yew_x86_tensor_desc *x, const float *a_data,
                                  const float *b_data, const yew_x86_correlation1d_param *p,
                                  const void *unused, void *workspace, const void *beta,
                                  const yew_x86_tensor_desc *y, float *y_data);

/* Correlation2d: grouped valid cross-correlation of a search map with a template bank. */

int yew_x86_correlation2d_output_shape(const yew_x86_tensor_desc *search,
                                       const yew_x86_tensor_desc *templ, int *ndims,
                                       uint64_t dims[4], uint64_t groups);
int yew_x86_correlation2d_check(const yew_x86_tensor_desc *search, const yew_x86_tensor_desc *templ,
                                const yew_x86_tensor_desc *y, uint64_t groups);
int yew_x86_correlation2d_workspace_size(const yew_x86_context *ctx,
                                         const yew_x86_tensor_desc *search,
                                         const yew_x86_tensor_desc *templ,
                                         const yew_x86_tensor_desc *y, uint64_t *bytes,
                                         uint64_t groups);
int yew_x86_correlation2d_forward(const yew_x86_context *ctx, const yew_x86_tensor_desc *search,
                                  const float *search_data, const yew_x86_tensor_desc *templ,
                                  const float *templ_data, void *workspace,
                                  const yew_x86_tensor_desc *y, float *y_data, uint64_t groups);

/* Correlation (2-D displacements) and BTCostVolume: records and shapes only. */

typedef struct yew_x86_correlation_param {
  uint64_t pad;
  uint64_t kernel_size;
  uint64_t stride_1;
  uint64_t stride_2;
  uint64_t max_displacement;
  int32_t correlation_type;
} yew_x86_correlation_param;

int yew_x86_correlation_param_create(yew_x86_correlation_param **out);
int yew_x86_correlation_param_destroy(yew_x86_correlation_param *p);
int yew_x86_correlation_param_set(yew_x86_correlation_param *p, uint64_t pad, uint64_t kernel_size,
                                  uint64_t stride_1, uint64_t stride_2, uint64_t max_displacement,
                                  int32_t correlation_type);
int yew_x86_correlation_param_get(const yew_x86_correlation_param *p, uint64_t *pad,
                                  uint64_t *kernel_size, uint64_t *stride_1, uint64_t *stride_2,
                                  uint64_t *max_displacement, int32_t *correlation_type);
int yew_x86_correlation_param_copy(const yew_x86_correlation_param *src,
                                   yew_x86_correlation_param *dst);
int yew_x86_correlation_output_shape(const yew_x86_correlation_param *p,
                                     const yew_x86_tensor_desc *x, int *ndims, uint64_t dims[4]);
int yew_x86_correlation_check(const yew_x86_correlation_param *p, const yew_x86_tensor_desc *x,
                              const yew_x86_tensor_desc *y);

typedef struct yew_x86_bt_cost_volume_param {
  int32_t min_disparity;
  int32_t disparity_num;
  int32_t step_w;
  int32_t step_h;
  int32_t step_mode;
  float sobel_weight;
  float image_weight;
  int32_t cost_domain_type; /* 0 SOBEL_ONLY, 1 IMAGE_ONLY, 2 SOBEL_AND_IMAGE */
} yew_x86_bt_cost_volume_param;

int yew_x86_bt_cost_volume_param_create(yew_x86_bt_cost_volume_param **out);
int yew_x86_bt_cost_volume_param_destroy(yew_x86_bt_cost_volume_param *p);
/* The weights follow the type; another type stores the values, keeps the weights and gives 7. */
int yew_x86_bt_cost_volume_param_set(yew_x86_bt_cost_volume_param *p, int32_t min_disparity,
                                     int32_t disparity_num, int32_t step_w, int32_t step_h,
                                     int32_t step_mode, int32_t cost_domain_type);
int yew_x86_bt_cost_volume_param_get(const yew_x86_bt_cost_volume_param *p, int32_t *min_disparity,
                                     int32_t *disparity_num, int32_t *step_w, int32_t *step_h,
                                     int32_t *step_mode, int32_t *cost_domain_type);
int yew_x86_bt_cost_volume_output_shape(const yew_x86_bt_cost_volume_param *p,
                                        const yew_x86_tensor_desc *x, int *ndims, uint64_t dims[4]);
int yew_x86_bt_cost_volume_check(const yew_x86_bt_cost_volume_param *p,
                                 const yew_x86_tensor_desc *x, const yew_x86_tensor_desc *y);

#ifdef __cplusplus
}
#endif

#endif
