// The runtime's entries built on the generated GEMM family: batched matrix multiply, fully
// connected layers (and the packed weights of the level above FMA), GRU, chain-CRF energies,
// feature correlation and transposed convolution, with their workspace sizes in bytes.
//
// Sizes and scalars go by address, as the GEMM family takes them; nothing is validated: the
// kernel classes check every extent against the tensors before they call. The level above
// FMA (isa4096) runs on the family's empty GEMM, so its products are not computed. Entries
// that need working memory of their own return 0, or -1 (nothing written) when it cannot be
// had.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_MATMUL_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_MATMUL_H

#include <stdint.h>

namespace yew::neuron::runtime::x86 {

// Each *_SIGNATURE macro serves both the declaration here and the definition in matmul.cc.
// C[i] = op(A[i]) op(B[i]) for each of the output batch: both operands advance when the batch
// counts are equal, else the one of count 1 is shared; other counts write nothing (0).
#define YNCR_MATMUL_SIGNATURE(mode, level)                                                    \
  int32_t matmul_fp32_mode##mode##_##level(const float *A, const float *B, const int32_t *bA, \
                                           const int32_t *bB, const int32_t *m,              \
                                           const int32_t *n, const int32_t *k,               \
                                           void *workspace, float *C)
#define YNCR_MATMUL_ENTRY(mode, level, a, b) YNCR_MATMUL_SIGNATURE(mode, level);
#include "yew/neuron/runtime/x86/generated/matmul_kernels.inc"
#undef YNCR_MATMUL_ENTRY
using MatmulEntry = int32_t (*)(const float *, const float *, const int32_t *, const int32_t *,
                                const int32_t *, const int32_t *, const int32_t *, void *,
                                float *);
// The rows of matmul_kernels.inc: level is "sse", "fma" or "isa4096"; a and b the forms.
struct MatmulRow {
  int32_t mode;
  const char *level;
  char a, b;
  MatmulEntry entry;
};
extern const MatmulRow kMatmulRows[];
extern const int32_t kMatmulRowCount;
// The row of a mode (1 to 4) at a level name; null for none.
const MatmulRow *findMatmulRow(int32_t mode, const char *level);
int64_t matmul_fp32_workspace_bytes_sse();
int64_t matmul_fp32_workspace_bytes_fma();
int64_t matmul_fp32_workspace_bytes_isa4096(const char *flagA, const char *flagB);

// out[i][j] = sum over p of in[i][p] W[j][p] (M rows of K, W N rows of K), then + bias[j].
#define YNCR_FC_SIGNATURE(level)                                                             \
  void fc_fp32_##level(const float *in, float *out, void *workspace, const float *weights, \
                       const float *bias, const int32_t *M, const int32_t *K, const int32_t *N)
YNCR_FC_SIGNATURE(sse);
YNCR_FC_SIGNATURE(fma);
void fc_fp32_isa4096(const float *in, float *out, const float *weights, const float *bias,
                     const int32_t *M, const int32_t *K, const int32_t *N, void *workspace,
                     void *unused);
int64_t fc_fp32_workspace_bytes_sse();
int64_t fc_fp32_workspace_bytes_fma();
int64_t fc_fp32_workspace_bytes_isa4096(const int32_t *M, const int32_t *N);
// Blocks of 64 outputs by 16 inputs: element i x 64 + j of block (nb, kb) is
// W[nb x 64 + j][kb x 16 + i], zero outside the matrix.
int64_t fc_original_filter_packed_filter_bytes_isa4096(const int32_t *N, const int32_t *K);
void fc_original_filter_pack_filter_isa4096(const float *weights, const int32_t *N,
                                            const int32_t *K, float *packed);

// The entries of one level, with their workspace sizes:
// - GRU over X [T, B, I] into Y [T, B, D, H] (gate order reset, update, candidate), from h0
//   [D, B, H] or zeros; the final states into Yh [D, B, H] when given.
// - One L x L energy matrix per position of X [d0, d1, K]: (T[j][k] + U[i][k]) x mask[i], with
//   U = X Ws^T + bs and T = Tm, or the position's block of X Wt^T + bt when bigram is set.
// - Grouped valid stride-1 cross-correlation of X [N, C, H, W] with the filter tensor
//   F [Nf, Cf, kh, kw] (filter set n / (N / Nf) serves image n) into [N, G t, oh, ow].
#define YNCR_GRU_SIGNATURE(level)                                                              \
  void gru_fp32_##level(const int32_t *T, const int32_t *B, const int32_t *I, const int32_t *H, \
                        const int32_t *D, const float *X, const float *h0, const float *W0,    \
                        const float *R0, const float *Wb0, const float *Rb0, const float *W1,  \
                        const float *R1, const float *Wb1, const float *Rb1, float *workspace, \
                        float *Y, float *Yh)
#define YNCR_CHAIN_CRF_SIGNATURE(level)                                                     \
  void chain_crf_fp32_##level(const float *X, const float *mask, const float *Ws,            \
                              const float *bs, const float *Wt, const float *bt,             \
                              const float *Tm, const int32_t *d0, const int32_t *d1,         \
                              const int32_t *K, const int32_t *L, const int32_t *bigram,     \
                              float *workspace, float *E)
#define YNCR_CORRELATION_SIGNATURE(level)                                                    \
  int32_t correlation2d_fp32_##level(const float *X, const float *F, const int32_t *N,       \
                                     const int32_t *C, const int32_t *H, const int32_t *W,   \
                                     const int32_t *Nf, const int32_t *Cf, const int32_t *kh, \
                                     const int32_t *kw, const uint32_t *groups,              \
                                     void *workspace, float *out)
#define YNCR_CORRELATION_BYTES_SIGNATURE(level)                                     \
  int64_t correlation2d_fp32_workspace_bytes_##level(                              \
      const int32_t *N, const int32_t *C, const int32_t *H, const int32_t *W,     \
      const int32_t *Nf, const int32_t *Cf, const int32_t *kh, const int32_t *kw, \
      const uint32_t *groups)
#define YNCR_PRODUCT_LEVEL(level)                                                       \
  YNCR_GRU_SIGNATURE(level);                                                            \
  int64_t gru_fp32_workspace_bytes_##level(const int32_t *B, const int32_t *H,          \
                                           const int32_t *hasFinalState);               \
  YNCR_CHAIN_CRF_SIGNATURE(level);                                                      \
  int64_t chain_crf_fp32_workspace_bytes_##level(const int32_t *d0, const int32_t *d1, \
                                                 const int32_t *L);                     \
  YNCR_CORRELATION_SIGNATURE(level);                                                    \
  YNCR_CORRELATION_BYTES_SIGNATURE(level);
YNCR_PRODUCT_LEVEL(sse)
YNCR_PRODUCT_LEVEL(fma)
YNCR_PRODUCT_LEVEL(isa4096)
#undef YNCR_PRODUCT_LEVEL

// Transposed convolution of X [N, Ci, Hi, Wi] with weights Ci x Co x kh x kw into
// [N, Co, Ho, Wo]: a column product per image scattered by col2im, then + bias[co].
#define YNCR_DECONV_SIGNATURE                                                                   \
  void deconv_gemm_fp32(const float *X, float *out, void *workspace, const float *weights,      \
                        const float *bias, const int32_t *Hi, const int32_t *Wi,               \
                        const int32_t *Ho, const int32_t *Wo, const int32_t *N,                \
                        const int32_t *Ci, const int32_t *Co, const int32_t *kh,               \
                        const int32_t *kw, const int32_t *stride_h, const int32_t *stride_w,   \
                        const int32_t *pad_h, const int32_t *pad_w, const int32_t *dilation_h, \
                        const int32_t *dilation_w)
YNCR_DECONV_SIGNATURE;
int64_t deconv_gemm_fp32_workspace_bytes(const int32_t *N, const int32_t *Hi, const int32_t *Wi,
                                         const int32_t *Co, const int32_t *kh, const int32_t *kw,
                                         const int32_t *stride_h, const int32_t *stride_w,
                                         const int32_t *pad_h, const int32_t *pad_w);

}  // namespace yew::neuron::runtime::x86

#endif
