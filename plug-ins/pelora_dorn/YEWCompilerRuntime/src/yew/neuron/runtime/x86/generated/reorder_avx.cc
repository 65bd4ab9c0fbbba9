// The reorders with 8x8 tiles transposed in 256-bit AVX registers (compiled for AVX alone).
#include <immintrin.h>

#include "yew/neuron/runtime/x86/generated/reorder.h"
#include "yew/neuron/runtime/x86/generated/reorder_impl.h"

namespace yew::neuron::runtime::x86 {
namespace {

inline void transpose8x8(__m256 r[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

struct AvxTile {
  static void toBlocked(const float *s, int32_t S, float *d) {
    __m256 r[8];
    for (int k = 0; k < 8; ++k) {
      const float *row = s + static_cast<int64_t>(k) * S;
      // Sixteen rows stream at once, more than the hardware prefetcher follows: fetch ahead.
      _mm_prefetch(reinterpret_cast<const char *>(row + 64), _MM_HINT_T0);
      r[k] = _mm256_loadu_ps(row);
    }
    transpose8x8(r);
    for (int i = 0; i < 8; ++i) _mm256_storeu_ps(d + 16 * i, r[i]);
  }
  static void toPlain(const float *s, float *d, int32_t S) {
    __m256 r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(s + 16 * i);
    transpose8x8(r);
    for (int k = 0; k < 8; ++k) _mm256_storeu_ps(d + static_cast<int64_t>(k) * S, r[k]);
  }
};

}  // namespace

void reorderNchwToN16chwAvx(const float *src, float *dst, const int32_t *n,
                            const int32_t *c_outer, const int32_t *c_inner,
                            const int32_t *spatial) {
  reorderToBlocked<AvxTile>(src, dst, n, c_outer, c_inner, spatial);
}

void reorderN16chwToNchwAvx(const float *src, float *dst, const int32_t *n,
                            const int32_t *c_outer, const int32_t *c_inner,
                            const int32_t *spatial) {
  reorderToPlain<AvxTile>(src, dst, n, c_outer, c_inner, spatial);
}

}  // namespace yew::neuron::runtime::x86
