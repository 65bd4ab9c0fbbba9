// The plain parts of the GEMM family: the micro-kernel table, the size queries and the 0x1000
// level, whose products compute nothing.
#include <string.h>

#include "yew/generated/gemm.h"

namespace yew::generated {

const SgemmKernelRow kSgemmKernelRows[] = {
#define YNCR_STR_(x) #x
#define YNCR_STR(x) YNCR_STR_(x)
#define SGEMM_KERNEL(set, rows, cols) \
  {YNCR_STR(YNCR_SUFFIX(set)), rows, cols, &YNCR_KERNEL_NAME(rows, cols, YNCR_SUFFIX(set))},
#include "yew/generated/sgemm_kernels.inc"
#undef SGEMM_KERNEL
};
const int kSgemmKernelRowCount = sizeof(kSgemmKernelRows) / sizeof(kSgemmKernelRows[0]);
static_assert(kSgemmKernelRowCount == 21, "the tests expect 21 rows");

// Two packed panels of depth x 288 floats and the 288 x 288 accumulation block.
int64_t sgemm_workspace_bytes_sse() { return 0x6c000; }
int64_t sgemm_workspace_bytes_fma() { return 0x75000; }
int sgemm_pack_a_floats_sse() { return 48 * kSgemmBlock; }
int sgemm_pack_b_floats_sse() { return 48 * kSgemmBlock; }
int sgemm_pack_a_floats_fma() { return 64 * kSgemmBlock; }
int sgemm_pack_b_floats_fma() { return 64 * kSgemmBlock; }

// A 144 x 144 float block and one 144 x 128 float panel per operand that is not packed ("P").
int64_t gemm_workspace_bytes_isa4096(const char *transa, const char *transb) {
  return 0x14400 + (transa[0] != 'P' ? 0x12000 : 0) + (transb[0] != 'P' ? 0x12000 : 0);
}

void sgemm_isa4096(const char *, const char *, const int *, const int *, const int *,
                   const float *, const int *, const float *, const int *, const float *,
                   const float *, const int *, float *, void *) {}
void sgemm_batch_isa4096(const char *, const char *, const int *, const int *, const int *,
                         const int *, const float *, const int *, const float *const *,
                         const int *, const float *const *, const float *, const int *,
                         float *const *, void *) {}

int64_t gemm_bias_fp32_workspace_bytes_sse(const uint8_t *, const uint8_t *) {
  return sgemm_workspace_bytes_sse();
}
int64_t gemm_bias_fp32_workspace_bytes_fma(const uint8_t *, const uint8_t *) {
  return sgemm_workspace_bytes_fma();
}
int64_t gemm_bias_fp32_workspace_bytes_isa4096(const uint8_t *transa, const uint8_t *transb) {
  const char ta[2] = {*transa ? 'T' : 'N', 0}, tb[2] = {*transb ? 'T' : 'N', 0};
  return gemm_workspace_bytes_isa4096(ta, tb);
}

// The 0x1000 level's product computes nothing: C ends as zeros plus the bias rows.
void gemm_bias_fp32_isa4096(const float *, const float *, const float *bias, const uint8_t *,
                            const uint8_t *, const int *bias_mode, const int *M, const int *N,
                            const int *, const float *, const float *bias_scale, float *C,
                            void *) {
  const int m = *M, n = *N;
  if (m <= 0 || n <= 0) return;
  memset(C, 0, sizeof(float) * static_cast<uint64_t>(m) * n);
  if (!bias || *bias_mode != 1) return;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      float *c = C + static_cast<int64_t>(i) * n + j;
      *c = *c + *bias_scale * bias[j];
    }
}

// The rounding is done in 64 bits, so sizes near INT32_MAX do not wrap.
int64_t sgemm_packed_bytes_isa4096(const int *rows, const int *depth) {
  const int64_t r = (static_cast<int64_t>(*rows) + 143) / 144 * 144;
  const int64_t d = (static_cast<int64_t>(*depth) + 127) / 128 * 128;
  return r * d * 4;
}

void conv_gemm_pack_filter_body_isa4096(const void *, const void *, const void *, void *) {}

}  // namespace yew::generated
