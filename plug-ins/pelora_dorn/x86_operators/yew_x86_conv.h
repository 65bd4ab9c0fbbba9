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

/* Direct convolution front, one set per level of the direct family (conv/direct/direct_levels.inc)
 * and the SSE set, which never applies. A NULL bias counts as zeros. */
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
#define YEW_DIRECT_LEVEL(name, level) YEW_X86_CONV_DIRECT_DECLARE(name)
#include "conv/direct/direct_levels.inc"
#undef YEW_DIRECT_LEVEL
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

/* Convolution operator: record, shape queries, per-algorithm applicability and sizes, packing
 * and the forward dispatch. Descriptors are read as (W, H, C, N); weights as (kW, kH, Cg, M).
 * Statuses: 0 done, 1 does not apply, 2 unsupported element type, 7 bad argument. */
typedef struct yew_x86_tensor_desc_t yew_x86_tensor_desc_t;
typedef struct yew_x86_context yew_x86_context;

typedef struct yew_x86_conv_param {
  int64_t spatial_dims;
  int64_t pad[2];         /* W, H */
  int64_t stride[2];      /* W, H */
  int64_t output_step[2]; /* W, H */
  int64_t dilation[2];    /* W, H */
  int64_t group;
  int32_t kind;           /* 1 plain, 2 dilated */
  uint8_t fused;
  /* Left by pack so that forward can refuse packed weights it did not make: the level, the
   * algorithm and the packed bytes (0 before any pack). */
  int32_t packed_level;
  int32_t packed_algorithm;
  int64_t packed_bytes;
} yew_x86_conv_param;

int yew_x86_conv_param_create(yew_x86_conv_param **out);
int yew_x86_conv_param_destroy(yew_x86_conv_param *p);
int yew_x86_conv_param_set(yew_x86_conv_param *p, int64_t pad_h, int64_t pad_w, int64_t stride_h,
                           int64_t stride_w, int64_t group, int32_t kind);
int yew_x86_conv_param_set_fused(yew_x86_conv_param *p, int64_t pad_h, int64_t pad_w,
                                 int64_t stride_h, int64_t stride_w, int64_t group, int32_t kind,
                                 uint8_t fused);
int yew_x86_conv_param_set_dilated(yew_x86_conv_param *p, int64_t pad_h, int64_t pad_w,
                                   int64_t stride_h, int64_t stride_w, int64_t dil_h,
                                   int64_t dil_w, int64_t group, int32_t kind);
int yew_x86_conv_param_get_dilated(const yew_x86_conv_param *p, int64_t *pad_h, int64_t *pad_w,
                                   int64_t *stride_h, int64_t *stride_w, int64_t *dil_h,
                                   int64_t *dil_w, int64_t *group, int32_t *kind);
int yew_x86_conv_param_copy(const yew_x86_conv_param *src, yew_x86_conv_param *dst);
int yew_x86_conv_param_get(const yew_x86_conv_param *p, int64_t *pad_h, int64_t *pad_w,
                           int64_t *stride_h, int64_t *stride_w, int64_t *group, int32_t *kind);
int yew_x86_conv_param_get_fused(const yew_x86_conv_param *p, int64_t *pad_h, int64_t *pad_w,
                                 int64_t *stride_h, int64_t *stride_w, uint8_t *fused,
                                 int64_t *group, int32_t *kind);
/* n entries (W first, n at most 2) of pads, strides, output steps and dilations (NULL leaves
 * the dilations as they are); the record's spatial dims become n. */
int yew_x86_conv_param_set_nd(yew_x86_conv_param *p, int64_t n, const int64_t *pads,
                              const int64_t *strides, const int64_t *output_steps,
                              const int64_t *dilations, int64_t group, int32_t kind,
                              uint8_t fused);
/* Every field; the arrays receive spatial dims entries (at most 2). Any out pointer may be
 * NULL. */
int yew_x86_conv_param_get_nd(const yew_x86_conv_param *p, int64_t *n, int64_t *pads,
                              int64_t *strides, int64_t *output_steps, int64_t *dilations,
                              int64_t *group, uint8_t *fused, int32_t *kind);

int yew_x86_conv_check(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *input,
                       const yew_x86_tensor_desc_t *weight, const yew_x86_tensor_desc_t *output);
int yew_x86_conv_output_shape(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *input,
                              const yew_x86_tensor_desc_t *weight, int64_t *ndims,
                              int64_t *dims);
/* As output_shape without the input channel test, with C = group x M. */
int yew_x86_conv_output_shape_grouped(const yew_x86_conv_param *p,
                                      const yew_x86_tensor_desc_t *input,
                                      const yew_x86_tensor_desc_t *weight, int64_t *ndims,
                                      int64_t *dims);
int yew_x86_conv_workspace_size(const yew_x86_context *ctx, const yew_x86_tensor_desc_t *input,
                                const yew_x86_tensor_desc_t *weight,
                                const yew_x86_tensor_desc_t *output, const yew_x86_conv_param *p,
                                int32_t algorithm, int64_t *bytes);
int yew_x86_conv_packed_size(const yew_x86_context *ctx, const yew_x86_conv_param *p,
                             const yew_x86_tensor_desc_t *weight, int32_t algorithm,
                             int64_t *bytes);
/* scratch is not needed: the packers' few floats of scratch live on the stack. */
int yew_x86_conv_pack(const yew_x86_context *ctx, yew_x86_conv_param *p,
                      const yew_x86_tensor_desc_t *weight, int32_t algorithm,
                      const float *weights, void *scratch, float *packed);
/* Status 1, output untouched, when the algorithm does not apply to these descriptors or the
 * packed weights were made at another level, for another algorithm or for other weights. */
int yew_x86_conv_forward(const yew_x86_context *ctx, const yew_x86_tensor_desc_t *input,
                         const float *input_data, const yew_x86_tensor_desc_t *weight,
                         const float *weights, const yew_x86_tensor_desc_t *bias_desc,
                         const float *bias, const yew_x86_conv_param *p, int32_t algorithm,
                         void *workspace, const float *packed,
                         const yew_x86_tensor_desc_t *output, float *output_data);

/* Deconvolution (FLOAT32 and FLOAT64) on the convolution record: weights (kW, kH, M, C), one
 * group only (check refuses others with 7). Alpha and beta point at scalars of the data type;
 * the workspace holds the bytes its query gives (workspace_bytes is checked). */
int yew_x86_deconv_param_create(yew_x86_conv_param **out);
int yew_x86_deconv_param_destroy(yew_x86_conv_param *p);
int yew_x86_deconv_param_set(yew_x86_conv_param *p, int64_t pad_h, int64_t pad_w,
                             int64_t stride_h, int64_t stride_w, int64_t group, int32_t kind);
int yew_x86_deconv_check(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *input,
                         const yew_x86_tensor_desc_t *weight,
                         const yew_x86_tensor_desc_t *output);
int yew_x86_deconv_output_shape(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *input,
                                const yew_x86_tensor_desc_t *weight, int64_t out_pad_h,
                                int64_t out_pad_w, int64_t *ndims, int64_t *dims);
int yew_x86_deconv_output_shape_nopad(const yew_x86_conv_param *p,
                                      const yew_x86_tensor_desc_t *input,
                                      const yew_x86_tensor_desc_t *weight, int64_t *ndims,
                                      int64_t *dims);
int yew_x86_deconv_workspace_size(const yew_x86_context *ctx, const yew_x86_tensor_desc_t *input,
                                  const yew_x86_tensor_desc_t *weight,
                                  const yew_x86_tensor_desc_t *output,
                                  const yew_x86_conv_param *p, int32_t requested,
                                  int32_t *algorithm, int64_t *bytes);
int yew_x86_deconv_forward(const yew_x86_context *ctx, const void *alpha,
                           const yew_x86_tensor_desc_t *input, const void *input_data,
                           const yew_x86_tensor_desc_t *weight, const void *weights,
                           const yew_x86_tensor_desc_t *bias_desc, const void *bias,
                           const yew_x86_conv_param *p, int32_t algorithm,
                           int64_t workspace_bytes, void *workspace, const void *beta,
                           const yew_x86_tensor_desc_t *output, void *output_data);

/* Deconvolution gradients (no caller in the layers): the input gradient is the convolution of
 * the output gradient with the weights, the weight gradient sums over the images, the bias
 * gradient sums each output plane. Both queries give the same workspace. */
int yew_x86_deconv_backward_workspace_size(const yew_x86_context *ctx,
                                           const yew_x86_tensor_desc_t *input,
                                           const yew_x86_tensor_desc_t *weight,
                                           const yew_x86_tensor_desc_t *output,
                                           const yew_x86_conv_param *p, int32_t requested,
                                           int32_t *data_algorithm, int64_t *data_bytes,
                                           int32_t *weight_algorithm, int64_t *weight_bytes);
int yew_x86_deconv_workspace_sizes(const yew_x86_context *ctx, const yew_x86_tensor_desc_t *input,
                                   const yew_x86_tensor_desc_t *weight,
                                   const yew_x86_tensor_desc_t *output,
                                   const yew_x86_conv_param *p, int32_t requested,
                                   int32_t *algorithm, int64_t *bytes, int32_t *data_algorithm,
                                   int64_t *data_bytes, int32_t *weight_algorithm,
                                   int64_t *weight_bytes);
int yew_x86_deconv_backward_data(const yew_x86_context *ctx, const void *alpha,
                                 const yew_x86_tensor_desc_t *output, const void *output_grad,
                                 const yew_x86_tensor_desc_t *weight, const void *weights,
                                 const yew_x86_conv_param *p, int64_t workspace_bytes,
                                 void *workspace, const void *beta,
                                 const yew_x86_tensor_desc_t *input, void *input_grad);
int yew_x86_deconv_backward_weights(const yew_x86_context *ctx, const void *alpha,
                                    const yew_x86_tensor_desc_t *input, const void *input_data,
                                    const yew_x86_tensor_desc_t *output, const void *output_grad,
                                    const yew_x86_conv_param *p, int64_t workspace_bytes,
                                    void *workspace, const void *beta,
                                    const yew_x86_tensor_desc_t *weight, void *weight_grad);
int yew_x86_deconv_backward_bias(const yew_x86_context *ctx, const void *alpha,
                                 const yew_x86_tensor_desc_t *output, const void *output_grad,
                                 const void *beta, const yew_x86_tensor_desc_t *bias,
                                 void *bias_grad);

/* Local convolution: one-channel FLOAT32 images, stride 1, a k x k kernel per output position
 * read from a second input of k x k planes (plus a bias plane) of the output's W x H. */
typedef struct yew_x86_local_conv_param {
  uint8_t bias;
  int64_t kernel_size;
  int64_t stride1;
  int64_t stride2;
  int64_t pad;
} yew_x86_local_conv_param;

int yew_x86_local_conv_param_create(yew_x86_local_conv_param **out);
int yew_x86_local_conv_param_destroy(yew_x86_local_conv_param *p);
int yew_x86_local_conv_param_set(yew_x86_local_conv_param *p, uint8_t bias, int64_t kernel,
                                 int64_t stride1, int64_t stride2, int64_t pad);
int yew_x86_local_conv_param_get(const yew_x86_local_conv_param *p, uint8_t *bias,
                                 int64_t *kernel, int64_t *stride1, int64_t *stride2,
                                 int64_t *pad);
int yew_x86_local_conv_output_shape(const yew_x86_local_conv_param *p,
                                    const yew_x86_tensor_desc_t *input,
                                    const yew_x86_tensor_desc_t *kernels, int64_t *ndims,
                                    int64_t *dims);
int yew_x86_local_conv_check(const yew_x86_local_conv_param *p,
                             const yew_x86_tensor_desc_t *input,
                             const yew_x86_tensor_desc_t *output);
int yew_x86_local_conv_workspace_size(const yew_x86_context *ctx,
                                      const yew_x86_local_conv_param *p,
                                      const yew_x86_tensor_desc_t *input,
                                      const yew_x86_tensor_desc_t *kernels,
                                      const yew_x86_tensor_desc_t *output, int64_t *bytes);
/* 2 for stride other than 1, more than one channel or a kernel tensor of N above 1; 7 unless
 * the kernel tensor has the output's W x H and exactly k x k x C (+1) planes and the padding
 * covers the kernel (k <= 2 x pad + 1). */
int yew_x86_local_conv_forward(const yew_x86_context *ctx, const yew_x86_local_conv_param *p,
                               const yew_x86_tensor_desc_t *input, const float *input_data,
                               const yew_x86_tensor_desc_t *kernels, const float *kernel_data,
                               void *workspace, const yew_x86_tensor_desc_t *output,
                               float *output_data);

#ifdef __cplusplus
}
#endif

#endif
