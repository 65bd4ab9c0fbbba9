// The generated normalisation and reduction entries of the compiled-graph runtime (rows of
// norm_kernels.inc, plus argmax.cc): batch normalisation, bn by stored or batch statistics,
// per-channel and uniform scale, group, instance and layer normalisation, local response
// normalisation, softmax, means, variances and per-image sums. Extents come as the operation's
// arguments state; nothing is checked: the caller gives buffers that hold what the extents
// name (n16chw tensors with their channels padded to 16, per-channel arrays of C values).
// Zero or negative extents write nothing.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_NORM_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_NORM_H

#include <stdint.h>

#define YNCR_NORM_ARGS_batch_norm                                                            \
  (const int32_t *n, const int32_t *c, const int32_t *h, const int32_t *w, const float *src, \
   const float *eps, const float *mean, const float *variance, float *dst)
#define YNCR_NORM_PASS_batch_norm (n, c, h, w, src, eps, mean, variance, dst)
#define YNCR_NORM_ARGS_batch_norm_nchw YNCR_NORM_ARGS_batch_norm
#define YNCR_NORM_PASS_batch_norm_nchw YNCR_NORM_PASS_batch_norm
#define YNCR_NORM_ARGS_batch_norm_nchw16 YNCR_NORM_ARGS_batch_norm
#define YNCR_NORM_PASS_batch_norm_nchw16 YNCR_NORM_PASS_batch_norm
#define YNCR_NORM_ARGS_bn_global                                                             \
  (const int32_t *n, const int32_t *c, const int32_t *h, const int32_t *w, const float *src, \
   const float *eps, const float *mean, const float *variance, const float *scale,           \
   const float *bias, float *dst)
#define YNCR_NORM_PASS_bn_global (n, c, h, w, src, eps, mean, variance, scale, bias, dst)
#define YNCR_NORM_ARGS_bn_nchw_global YNCR_NORM_ARGS_bn_global
#define YNCR_NORM_PASS_bn_nchw_global YNCR_NORM_PASS_bn_global
#define YNCR_NORM_ARGS_bn_n16chw_global YNCR_NORM_ARGS_bn_global
#define YNCR_NORM_PASS_bn_n16chw_global YNCR_NORM_PASS_bn_global
#define YNCR_NORM_ARGS_bn_batch                                                              \
  (const int32_t *n, const int32_t *c, const int32_t *h, const int32_t *w, const float *src, \
   const float *eps, const float *scale, const float *bias, float *workspace, float *dst)
#define YNCR_NORM_PASS_bn_batch (n, c, h, w, src, eps, scale, bias, workspace, dst)
#define YNCR_NORM_ARGS_bn_nchw_batch YNCR_NORM_ARGS_bn_batch
#define YNCR_NORM_PASS_bn_nchw_batch YNCR_NORM_PASS_bn_batch
#define YNCR_NORM_ARGS_bn_n16chw_batch YNCR_NORM_ARGS_bn_batch
#define YNCR_NORM_PASS_bn_n16chw_batch YNCR_NORM_PASS_bn_batch
#define YNCR_NORM_ARGS_scale_nchw                                                   \
  (const float *src, const float *scale, const float *bias, const int32_t *outer, \
   const int32_t *channels, const int32_t *inner, float *dst)
#define YNCR_NORM_PASS_scale_nchw (src, scale, bias, outer, channels, inner, dst)
#define YNCR_NORM_ARGS_scale_nchw16                                                          \
  (const float *src, const float *scale, const float *bias, const int32_t *n, const int32_t *c, \
   const int32_t *spatial, float *dst)
#define YNCR_NORM_PASS_scale_nchw16 (src, scale, bias, n, c, spatial, dst)
#define YNCR_NORM_ARGS_scales \
  (const float *src, float *dst, const int64_t *count, const float *scale, const float *bias)
#define YNCR_NORM_PASS_scales (src, dst, count, scale, bias)
#define YNCR_NORM_ARGS_group_norm                                                            \
  (const float *src, int32_t n, int32_t c, int32_t h, int32_t w, bool affine, float eps,     \
   int32_t group, const float *gamma, const float *beta, float *dst)
#define YNCR_NORM_PASS_group_norm (src, n, c, h, w, affine, eps, group, gamma, beta, dst)
#define YNCR_NORM_ARGS_instance_norm                                                   \
  (const float *src, float *dst, int32_t h, int32_t w, int32_t c, int32_t n,           \
   const float *gamma, const float *beta, float eps, int32_t affine)
#define YNCR_NORM_PASS_instance_norm (src, dst, h, w, c, n, gamma, beta, eps, affine)
#define YNCR_NORM_ARGS_layernorm                                                          \
  (const float *src, const float *gamma, const float *beta, float *dst, const int64_t *outer, \
   const int64_t *inner, bool affine, float eps)
#define YNCR_NORM_PASS_layernorm (src, gamma, beta, dst, outer, inner, affine, eps)
#define YNCR_NORM_ARGS_lrn                                                                  \
  (int32_t n, int32_t c, int32_t spatial, const float *src, int32_t local_size, float alpha, \
   float beta, float k, float *workspace, float *dst)
#define YNCR_NORM_PASS_lrn (n, c, spatial, src, local_size, alpha, beta, k, workspace, dst)
#define YNCR_NORM_ARGS_softmax                                                         \
  (const float *src, const int32_t *outer, const int32_t *length, const int32_t *inner, \
   float *dst)
#define YNCR_NORM_PASS_softmax (src, outer, length, inner, dst)
#define YNCR_NORM_ARGS_mean \
  (int64_t outer, int64_t length, int64_t inner, const float *src, float *dst)
#define YNCR_NORM_PASS_mean (outer, length, inner, src, dst)
#define YNCR_NORM_ARGS_variance YNCR_NORM_ARGS_mean
#define YNCR_NORM_PASS_variance YNCR_NORM_PASS_mean
#define YNCR_NORM_ARGS_get_sum (const float *src, float *dst, int32_t n, int32_t count)
#define YNCR_NORM_PASS_get_sum (src, dst, n, count)

// One (value, index) pair of the arg-max / arg-min workspace.
struct value_index_pair_t {
  float value;
  int32_t index;
};

extern "C" {
#define YNCR_NORM(entry, operation, set, lanes) void entry YNCR_NORM_ARGS_##operation;
#include "yew/neuron/runtime/x86/generated/norm_kernels.inc"
#undef YNCR_NORM

// Workspace bytes: 8 C (nchw) and 8 Cp (n16chw, Cp = C rounded up to 16) for the batch
// statistics; 4 ((P + C - 1) H W + 2 N H W C) for LRN with the products in int32; 8 extent for
// the arg entries.
int64_t bn_fp32_nchw_workspace_bytes(const int32_t *c);
int64_t bn_fp32_n16chw_workspace_bytes(const int32_t *c);
int64_t lrn_fp32_workspace_bytes(const int32_t *n, const int32_t *c, const int32_t *h,
                                 const int32_t *w, const int32_t *local_size);

// One plane of instance normalisation: count values, means by chunks of 8, the output in double.
void instance_norm_fp32_plane(uint64_t count, bool affine, const float *src, float gamma,
                              float beta, float *dst, float eps);

// Top top_k of every line along axis (larger first for argmax, smaller for argmin) by the
// standard library's heap partial sort over value-only comparisons: indices (as floats) or
// values, at the output position of rank k. The caller keeps 0 <= top_k <= dims[axis], axis in
// 0..3 and a workspace of dims[axis] pairs.
void argmax_fp32(const float *src, const int64_t *dims, bool out_max_val, int64_t top_k,
                 bool has_axis, int32_t axis, value_index_pair_t *workspace, float *dst);
void argmin_fp32(const float *src, const int64_t *dims, bool out_max_val, int64_t top_k,
                 bool has_axis, int32_t axis, value_index_pair_t *workspace, float *dst);
int64_t argmax_fp32_workspace_bytes(int64_t extent);
int64_t argmin_fp32_workspace_bytes(int64_t extent);
}

namespace yew::neuron::runtime::x86::norm {

// One row of norm_kernels.inc: the entry, its operation, set and lane width (1 for the scalar
// scheme), the ISA flag that admits it (0: always) and its address.
struct NormRow {
  const char *entry;
  const char *operation;
  const char *set;
  int lanes;
  uint64_t isaFlag;
  void (*fn)();
};
extern const NormRow kNormRows[];
extern const int kNormRowCount;

// The widest row of the operation whose flag the mask admits (flag 0 always); null for none.
const NormRow *widestRow(const char *operation, uint64_t isaMask);
// The row's entry as the operation's type.
template <class F>
F entryOf(const NormRow &row) {
  return reinterpret_cast<F>(row.fn);
}

}  // namespace yew::neuron::runtime::x86::norm

#endif
