/* Pooling, resampling and data-movement operators of the x86 operator library: max and average
 * pooling (and its fixed-output variant), bilinear interpolation, nearest-neighbour upsampling,
 * sub-pixel rearrangement, reflection-pad shapes, concatenation, slice, the reshape rule, crop,
 * permute, exchange, tile shapes, sequence reverse, the blocked transpose and the compressed-row
 * sparse matrix-vector product.
 *
 * Conventions (as in yew_x86.h):
 * - Dims are W first (W, H, C, N). Slice and reshape take the network description's outer-first
 *   axis and convert it; everything else takes a W-first index.
 * - Status codes: 0 success, 1 not applicable / element type not computed, 7 bad argument (NULL,
 *   shape or setting that does not fit, a descriptor that would address outside its data), 9 a
 *   shape mismatch where the family says so, 11 out of memory, 255 a malformed sequence
 *   indicator. A refused call writes no output and changes no record.
 * - Forwards take alpha and beta by pointer, in the data's element type, and write
 *   alpha x value + beta x old output; beta exactly 0 leaves the old output unread.
 * - Records are created by their family's param_create and owned by the caller until
 *   param_destroy. Kernels (transpose, csrmv) return nothing. */
#ifndef PELORA_DORN_X86_OPERATORS_YEW_X86_POOL_H
#define PELORA_DORN_X86_OPERATORS_YEW_X86_POOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct yew_x86_tensor_desc_t;
typedef struct yew_x86_tensor_desc_t yew_x86_pool_desc;

/* Pooling */

enum {
  YEW_X86_POOLING_MAX = 0,
  YEW_X86_POOLING_AVG_PADDED = 1,  /* divisor counts padded positions inside the window */
  YEW_X86_POOLING_AVG_INPUT = 2,   /* divisor counts input positions only */
};

typedef struct yew_x86_pooling_param {
  uint64_t ndims;  /* spatial dims, 2 */
  uint64_t kernel[2];  /* [0] width, [1] height */
  uint64_t pads[2];    /* added on both sides */
  uint64_t strides[2];
  int32_t mode;
  uint8_t ceil_mode;
} yew_x86_pooling_param;

typedef struct yew_x86_pooling_specific_param {
  uint64_t ndims;
  uint64_t kernel[2];
  uint64_t pads[2];
  uint64_t strides[2];
  uint64_t out_w;
  uint64_t out_h;
  int32_t mode; /* 0 max, 1 average */
} yew_x86_pooling_specific_param;

int yew_x86_pooling_param_create(yew_x86_pooling_param **out);
/* Also 0 for NULL. */
int yew_x86_pooling_param_destroy(yew_x86_pooling_param *p);
/* Stores the values unchecked (check refuses what does not fit). */
int yew_x86_pooling_param_set(yew_x86_pooling_param *p, int mode, uint64_t kernel_h,
                              uint64_t kernel_w, uint64_t pad_h, uint64_t pad_w,
                              uint64_t stride_h, uint64_t stride_w, uint8_t ceil_mode);
int yew_x86_pooling_param_set_no_ceil(yew_x86_pooling_param *p, int mode, uint64_t kernel_h,
                                      uint64_t kernel_w, uint64_t pad_h, uint64_t pad_w,
                                      uint64_t stride_h, uint64_t stride_w);
/* Arrays width first; a dim count other than 1 or 2 is refused (the record holds two). */
int yew_x86_pooling_param_set_nd(yew_x86_pooling_param *p, int mode, uint64_t ndims,
                                 const uint64_t *kernel, const uint64_t *pads,
                                 const uint64_t *strides, uint8_t ceil_mode);
int yew_x86_pooling_param_get(const yew_x86_pooling_param *p, int *mode, uint64_t *kernel_h,
                              uint64_t *kernel_w, uint64_t *pad_h, uint64_t *pad_w,
                              uint64_t *stride_h, uint64_t *stride_w, uint8_t *ceil_mode);
int yew_x86_pooling_param_get_no_ceil(const yew_x86_pooling_param *p, int *mode,
                                      uint64_t *kernel_h, uint64_t *kernel_w, uint64_t *pad_h,
                                      uint64_t *pad_w, uint64_t *stride_h, uint64_t *stride_w);
int yew_x86_pooling_param_get_nd(const yew_x86_pooling_param *p, int *mode, uint64_t *ndims,
                                 uint64_t *kernel, uint64_t *pads, uint64_t *strides,
                                 uint8_t *ceil_mode);
int yew_x86_pooling_param_copy(const yew_x86_pooling_param *src, yew_x86_pooling_param *dst);
/* out_dims (4 entries, W first) may be NULL. 7 for a window larger than the padded input. */
int yew_x86_pooling_output_shape(const yew_x86_pooling_param *p, const yew_x86_pool_desc *in,
                                 int64_t *out_ndims, int64_t *out_dims);
int yew_x86_pooling_check(const yew_x86_pooling_param *p, const yew_x86_pool_desc *in,
                          const yew_x86_pool_desc *out);
int yew_x86_pooling_workspace_size(const void *ctx, const yew_x86_pooling_param *p,
                                   const yew_x86_pool_desc *in, const yew_x86_pool_desc *out,
                                   uint64_t *bytes);
/* Max mode writes the max positions (one uint64 per output, h x W + w in the input plane) into
 * the workspace on the generic path; a NULL workspace skips them. */
int yew_x86_pooling_forward(const void *ctx, const yew_x86_pooling_param *p, const void *alpha,
                            const yew_x86_pool_desc *in_desc, const void *in, const void *beta,
                            const yew_x86_pool_desc *out_desc, void *out, void *workspace);
int yew_x86_pooling_backward(const void *ctx, const yew_x86_pooling_param *p, const void *alpha,
                             const yew_x86_pool_desc *out_desc, const void *out,
                             const yew_x86_pool_desc *dout_desc, const void *dout,
                             const yew_x86_pool_desc *in_desc, const void *in,
                             const uint64_t *max_positions, const void *beta,
                             const yew_x86_pool_desc *din_desc, void *din);

int yew_x86_pooling_specific_param_create(yew_x86_pooling_specific_param **out);
int yew_x86_pooling_specific_param_destroy(yew_x86_pooling_specific_param *p);
/* in_dims: at least W and H. Kernel = stride = ceil(n / s), pad = (s x kernel - n + 1) / 2;
 * a requested size of 0 is refused. */
int yew_x86_pooling_specific_param_set(yew_x86_pooling_specific_param *p, const int64_t *in_dims,
                                       int mode, uint64_t out_w, uint64_t out_h);
int yew_x86_pooling_specific_param_set_nd(yew_x86_pooling_specific_param *p, int mode,
                                          uint64_t ndims, const uint64_t *kernel,
                                          const uint64_t *pads, const uint64_t *strides,
                                          uint64_t out_w, uint64_t out_h);
int yew_x86_pooling_specific_output_shape(const yew_x86_pooling_specific_param *p,
                                          const yew_x86_pool_desc *in, int64_t *out_ndims,
                                          int64_t *out_dims);
int yew_x86_pooling_specific_check(const yew_x86_pooling_specific_param *p,
                                   const yew_x86_pool_desc *in, const yew_x86_pool_desc *out);

/* Bilinear interpolation (corners map to corners) */

enum { YEW_X86_INTERP_SIZE = 0, YEW_X86_INTERP_ZOOM = 1, YEW_X86_INTERP_SHRINK = 2 };

typedef struct yew_x86_interp_param {
  uint64_t zoom;
  uint64_t shrink;
  uint64_t width;
  uint64_t height;
  int64_t pad_begin;
  int64_t pad_end;
  uint8_t align_corners;
  int32_t type;
} yew_x86_interp_param;

int yew_x86_interp_param_create(yew_x86_interp_param **out);
int yew_x86_interp_param_destroy(yew_x86_interp_param *p);
int yew_x86_interp_param_set(yew_x86_interp_param *p, int type, uint64_t zoom, uint64_t shrink,
                             uint64_t width, uint64_t height, int64_t pad_begin, int64_t pad_end,
                             uint8_t align_corners);
int yew_x86_interp_param_get(const yew_x86_interp_param *p, int *type, uint64_t *zoom,
                             uint64_t *shrink, uint64_t *width, uint64_t *height,
                             int64_t *pad_begin, int64_t *pad_end, uint8_t *align_corners);
int yew_x86_interp_param_copy(const yew_x86_interp_param *src, yew_x86_interp_param *dst);
int yew_x86_interp_output_shape(const yew_x86_interp_param *p, const yew_x86_pool_desc *in,
                                int64_t *out_ndims, int64_t *out_dims);
int yew_x86_interp_check(const yew_x86_pool_desc *in, const yew_x86_pool_desc *out);
int yew_x86_interp_workspace_size(const void *ctx, const yew_x86_interp_param *p,
                                  const yew_x86_pool_desc *in, const yew_x86_pool_desc *out,
                                  uint64_t *bytes);
/* FLOAT32 needs the workspace the size query reported (7 when smaller). */
int yew_x86_interp_forward(const void *ctx, const yew_x86_interp_param *p,
                           const yew_x86_pool_desc *in_desc, const void *in,
                           uint64_t workspace_bytes, void *workspace,
                           const yew_x86_pool_desc *out_desc, void *out);
int yew_x86_interp_unsupported(void);

/* Nearest-neighbour upsampling by an integer factor (no record) */

int yew_x86_nn_upsample_output_shape(const yew_x86_pool_desc *in, int factor, int64_t *out_ndims,
                                     int64_t *out_dims);
int yew_x86_nn_upsample_check(const yew_x86_pool_desc *in, const yew_x86_pool_desc *out);
int yew_x86_nn_upsample_check_args(const void *ctx, const yew_x86_pool_desc *in,
                                   const yew_x86_pool_desc *out);
int yew_x86_nn_upsample_check_same_shape(const void *ctx, const yew_x86_pool_desc *a,
                                         const yew_x86_pool_desc *b);
/* 7 for an output plane smaller than the upsampled input or other planes counts. */
int yew_x86_nn_upsample_forward(const void *ctx, const float *alpha,
                                const yew_x86_pool_desc *in_desc, const void *in, int32_t factor,
                                const float *beta, const yew_x86_pool_desc *out_desc, void *out);
/* The same over `planes` planes of in_h x in_w into out_h x out_w (rows clipped to the output). */
void yew_x86_nn_upsample_planes(int64_t in_h, int64_t in_w, int64_t planes, int64_t factor,
                                float alpha, const float *in, int64_t out_h, int64_t out_w,
                                float beta, float *out);

/* Sub-pixel rearrangement between space and channels */

enum { YEW_X86_SUBPIXEL_UP = 0, YEW_X86_SUBPIXEL_DOWN = 1 };

typedef struct yew_x86_subpixel_param {
  uint64_t factor;
  int32_t method;
} yew_x86_subpixel_param;

int yew_x86_subpixel_param_create(yew_x86_subpixel_param **out);
int yew_x86_subpixel_param_destroy(yew_x86_subpixel_param *p);
int yew_x86_subpixel_param_set(yew_x86_subpixel_param *p, int method, uint64_t factor);
int yew_x86_subpixel_param_get(const yew_x86_subpixel_param *p, int *method, uint64_t *factor);
int yew_x86_subpixel_param_copy(const yew_x86_subpixel_param *src, yew_x86_subpixel_param *dst);
int yew_x86_subpixel_output_shape(const yew_x86_subpixel_param *p, const yew_x86_pool_desc *in,
                                  int64_t *out_ndims, int64_t *out_dims);
int yew_x86_subpixel_check(const yew_x86_subpixel_param *p, const yew_x86_pool_desc *in,
                           const yew_x86_pool_desc *out);
int yew_x86_subpixel_check_type(const void *ctx, const yew_x86_subpixel_param *p,
                                const yew_x86_pool_desc *in, const yew_x86_pool_desc *out);
/* 7 when the descriptors do not pass subpixel_check. */
int yew_x86_subpixel_forward(const void *ctx, const yew_x86_subpixel_param *p,
                             const yew_x86_pool_desc *in_desc, const void *in,
                             const yew_x86_pool_desc *out_desc, void *out);

/* Reflection-pad shapes (the copy lives in the layer executor) */

typedef struct yew_x86_reflection_pad_param {
  int32_t pad_w;
  int32_t pad_h;
} yew_x86_reflection_pad_param;

int yew_x86_reflection_pad_param_create(yew_x86_reflection_pad_param **out);
int yew_x86_reflection_pad_param_destroy(yew_x86_reflection_pad_param *p);
int yew_x86_reflection_pad_param_set(yew_x86_reflection_pad_param *p, int32_t pad_w,
                                     int32_t pad_h);
int yew_x86_reflection_pad_param_get(const yew_x86_reflection_pad_param *p, int32_t *pad_w,
                                     int32_t *pad_h);
/* in_dims: W, H, C, N. */
int yew_x86_reflection_pad_output_shape(const yew_x86_reflection_pad_param *p,
                                        const int64_t *in_dims, int64_t *out_ndims,
                                        int64_t *out_dims);
/* Also 7 for a negative pad or one that reaches the plane's extent (no mirror source). */
int yew_x86_reflection_pad_check(const yew_x86_reflection_pad_param *p,
                                 const yew_x86_pool_desc *in, const yew_x86_pool_desc *out);
int yew_x86_reflection_pad_check_pointers(const void *a, const void *b, const void *c,
                                          const void *d);

/* Concatenation (4-D, W-first axis) */

int yew_x86_concat_check(uint64_t axis, uint64_t count, const yew_x86_pool_desc *const *inputs,
                         const yew_x86_pool_desc *out);
int yew_x86_concat_output_shape(uint64_t axis, uint64_t count,
                                const yew_x86_pool_desc *const *inputs, int64_t *out_ndims,
                                int64_t *out_dims);
/* 7 when the inputs do not fit the output (type, extents, the axis sum). */
int yew_x86_concat_forward(const void *ctx, uint64_t axis, const void *alpha, uint64_t count,
                           const yew_x86_pool_desc *const *in_descs, const void *const *in_data,
                           const void *beta, const yew_x86_pool_desc *out_desc, void *out);
/* Cuts the one input into the outputs; a NULL output pointer skips its segment. */
int yew_x86_concat_backward(const void *ctx, uint64_t axis, const void *alpha, uint64_t count,
                            const yew_x86_pool_desc *in_desc, const void *in, const void *beta,
                            const yew_x86_pool_desc *const *out_descs, void *const *out_data);
/* alphas and betas: one 32-bit value per output (float, or integer for INT32/UINT32); FLOAT64
 * widens the floats. */
int yew_x86_concat_backward_scaled(const void *ctx, uint64_t axis, const void *alphas,
                                   uint64_t count, const yew_x86_pool_desc *in_desc,
                                   const void *in, const void *betas,
                                   const yew_x86_pool_desc *const *out_descs,
                                   void *const *out_data);

/* Slice (outer-first axis) */

/* out_dims: four per top, W first. Points must be strictly increasing and below the extent. */
int yew_x86_slice_output_shape(int64_t axis, uint64_t tops, uint64_t npoints,
                               const uint64_t *points, const yew_x86_pool_desc *in,
                               int64_t *out_ndims, int64_t *out_dims);
/* 7 when the tops do not fit the input. */
int yew_x86_slice_forward(const void *ctx, int64_t axis, uint64_t tops,
                          const yew_x86_pool_desc *in_desc, const void *in,
                          const yew_x86_pool_desc *const *out_descs, void *const *out_data);

/* Reshape rule (outer-first axis; -1 infers, 0 copies). 7 for a list longer than 6 entries. */
int yew_x86_reshape_output_shape(int64_t axis, int64_t num_axes, int64_t req_ndims,
                                 const int32_t *req_dims, const yew_x86_pool_desc *in,
                                 int64_t *out_ndims, int64_t *out_dims);

/* Centred crop of H and W */

typedef struct yew_x86_crop_param {
  uint64_t crop_h;
  uint64_t crop_w;
  int32_t type; /* 0 centre */
} yew_x86_crop_param;

int yew_x86_crop_param_create(yew_x86_crop_param **out);
int yew_x86_crop_param_destroy(yew_x86_crop_param *p);
int yew_x86_crop_param_set(yew_x86_crop_param *p, int type, uint64_t crop_w, uint64_t crop_h);
int yew_x86_crop_param_get(const yew_x86_crop_param *p, int *type, uint64_t *crop_w,
                           uint64_t *crop_h);
int yew_x86_crop_param_copy(const yew_x86_crop_param *src, yew_x86_crop_param *dst);
int yew_x86_crop_check(const yew_x86_crop_param *p, const yew_x86_pool_desc *in,
                       const yew_x86_pool_desc *out);
int yew_x86_crop_output_shape(const yew_x86_crop_param *p, const yew_x86_pool_desc *in,
                              int64_t *out_ndims, int64_t *out_dims);
int yew_x86_crop_prepare(const void *ctx, const yew_x86_crop_param *p,
                         const yew_x86_pool_desc *in, const yew_x86_pool_desc *out);
int yew_x86_crop_forward(const void *ctx, const yew_x86_crop_param *p, const void *alpha,
                         const yew_x86_pool_desc *in_desc, const void *in, const void *beta,
                         const yew_x86_pool_desc *out_desc, void *out);
int yew_x86_crop_backward(const void *ctx, const yew_x86_crop_param *p, const void *alpha,
                          const yew_x86_pool_desc *cropped_desc, const void *cropped,
                          const void *beta, const yew_x86_pool_desc *full_desc, void *full);

/* Permute (output dim j = input dim order[j], W first) */

int yew_x86_permute_check(uint64_t count, const uint64_t *order, const yew_x86_pool_desc *in,
                          const yew_x86_pool_desc *out);
int yew_x86_permute_output_shape(uint64_t count, const uint64_t *order,
                                 const yew_x86_pool_desc *in, int64_t *out_ndims,
                                 int64_t *out_dims);
int yew_x86_permute_workspace_size(const void *ctx, uint64_t count, const uint64_t *order,
                                   const yew_x86_pool_desc *in, const yew_x86_pool_desc *out,
                                   uint64_t *bytes);
/* 7 when the descriptors and order do not pass permute_check. */
int yew_x86_permute_forward(const void *ctx, uint64_t count, const uint64_t *order,
                            const void *alpha, const yew_x86_pool_desc *in_desc, const void *in,
                            const void *beta, const yew_x86_pool_desc *out_desc, void *out,
                            void *workspace);
/* Scatters: the first tensor is the permuted one. */
int yew_x86_permute_backward(const void *ctx, uint64_t count, const uint64_t *order,
                             const void *alpha, const yew_x86_pool_desc *permuted_desc,
                             const void *permuted, const void *beta,
                             const yew_x86_pool_desc *plain_desc, void *plain, void *workspace);

/* Exchange: W moves to the outermost position, (W, H, C, N) -> (H, C, N, W) */

int yew_x86_exchange_check(const yew_x86_pool_desc *in, const yew_x86_pool_desc *out);
int yew_x86_exchange_output_shape(const yew_x86_pool_desc *in, int64_t *out_ndims,
                                  int64_t *out_dims);
int yew_x86_exchange_prepare(const void *ctx, const yew_x86_pool_desc *in,
                             const yew_x86_pool_desc *out);
int yew_x86_exchange_forward(const void *ctx, const yew_x86_pool_desc *in_desc, const void *in,
                             const yew_x86_pool_desc *out_desc, void *out);
/* before_desc: the tensor before the exchange (its W and the product of the rest). */
int yew_x86_exchange_backward(const void *ctx, const void *unused, const void *exchanged,
                              const yew_x86_pool_desc *before_desc, void *out);
/* A plain matrix of b rows of a elements. */
void yew_x86_exchange_matrix_fp32(uint64_t a, uint64_t b, const float *in, float *out);
void yew_x86_exchange_matrix_fp64(uint64_t a, uint64_t b, const double *in, double *out);

/* Tile shapes (the executor copies nothing) */

typedef struct yew_x86_tile_param {
  uint64_t axis;
  uint64_t tiles;
} yew_x86_tile_param;

int yew_x86_tile_param_create(yew_x86_tile_param **out);
int yew_x86_tile_param_destroy(yew_x86_tile_param *p);
int yew_x86_tile_param_set(yew_x86_tile_param *p, uint64_t axis, uint64_t tiles);
int yew_x86_tile_check(const yew_x86_tile_param *p, const yew_x86_pool_desc *in,
                       const yew_x86_pool_desc *out);
int yew_x86_tile_output_shape(const yew_x86_tile_param *p, const yew_x86_pool_desc *in,
                              int64_t *out_ndims, int64_t *out_dims);

/* Sequence reverse: indicator C = streams, N = time steps; -L opens a sequence of L steps, 1
 * continues it, 0 ends the stream. */

int yew_x86_reverse_check(const yew_x86_pool_desc *indicator, const yew_x86_pool_desc *data,
                          const yew_x86_pool_desc *out);
int yew_x86_reverse_prepare(const void *ctx, const yew_x86_pool_desc *indicator,
                            const yew_x86_pool_desc *data, const yew_x86_pool_desc *out);
int yew_x86_reverse_forward(const void *ctx, const void *alpha,
                            const yew_x86_pool_desc *indicator_desc, const void *indicator,
                            const yew_x86_pool_desc *data_desc, const void *data,
                            const void *beta, const yew_x86_pool_desc *out_desc, void *out);

/* Blocked transpose, 64 x 64 tiles: out[c x out_ld + r] = in[r x in_ld + c] for r < in_rows and
 * c < in_cols; elements moved as raw words. ctx is not read. */

void yew_x86_transpose(const void *ctx, int in_rows, int in_cols, int in_ld, const void *in,
                       int out_ld, void *out);
void yew_x86_transpose_64(const void *ctx, int in_rows, int in_cols, int in_ld, const void *in,
                          int out_ld, void *out);
void yew_x86_transpose_b32(const void *ctx, int64_t in_rows, int64_t in_cols, int64_t in_ld,
                           const void *in, int64_t out_ld, void *out);
void yew_x86_transpose_b64(const void *ctx, int64_t in_rows, int64_t in_cols, int64_t in_ld,
                           const void *in, int64_t out_ld, void *out);
/* The 32-bit transpose under the name the float callers use: the same function. */
void yew_x86_transpose_fp32(const void *ctx, int64_t in_rows, int64_t in_cols, int64_t in_ld,
                            const void *in, int64_t out_ld, void *out);

/* Compressed-row sparse matrix times dense vector: y = alpha A x + beta y, or A^T with
 * transpose != 0 (y then has cols entries). Entries whose column lies outside [0, cols) are
 * skipped. */

void yew_x86_csrmv(int rows, int cols, int transpose, float alpha, const int *row_ptr,
                   const int *col_idx, const float *vals, const float *x, float beta, float *y);
void yew_x86_csrmv_f64(int rows, int cols, int transpose, double alpha, const int *row_ptr,
                       const int *col_idx, const double *vals, const double *x, double beta,
                       double *y);

#ifdef __cplusplus
}
#endif

#endif
