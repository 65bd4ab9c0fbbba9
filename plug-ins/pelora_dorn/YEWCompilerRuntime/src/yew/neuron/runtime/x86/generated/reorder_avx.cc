// The reorders with 8x8 tiles transposed in 256-bit AVX registers (compiled for AVX alone).
#include <immintrin.h>

#include "yew/neuron/runtime/x86/generated/reorder.h"
#include "yew/neuron/runtime/x86/generated/reorder_impl.h"

namespace yew::neuron::runtime::x86 {
namespace {

// Rows r0..r7 of an 8x8 tile become its columns. Written out in full so that the tile stays in
// registers (a loop over an array of vectors is kept in memory at -O2).
__attribute__((always_inline)) inline void transpose8x8(__m256 &r0, __m256 &r1, __m256 &r2,
                                                        __m256 &r3, __m256 &r4, __m256 &r5,
                                                        __m256 &r6, __m256 &r7) {
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
  const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
  const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
  const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r0 = _mm256_permute2f128_ps(u0, u4, 0x20);
  r1 = _mm256_permute2f128_ps(u1, u5, 0x20);
  r2 = _mm256_permute2f128_ps(u2, u6, 0x20);
  r3 = _mm256_permute2f128_ps(u3, u7, 0x20);
  r4 = _mm256_permute2f128_ps(u0, u4, 0x31);
  r5 = _mm256_permute2f128_ps(u1, u5, 0x31);
  r6 = _mm256_permute2f128_ps(u2, u6, 0x31);
  r7 = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Moves 8 vectors of 8 floats from `from` (step fromStep) to `to` (step toStep), transposed.
__attribute__((always_inline)) inline void moveTile(const float *from, int64_t fromStep,
                                                    float *to, int64_t toStep) {
  __m256 r0 = _mm256_loadu_ps(from), r1 = _mm256_loadu_ps(from + fromStep),
         r2 = _mm256_loadu_ps(from + 2 * fromStep), r3 = _mm256_loadu_ps(from + 3 * fromStep),
         r4 = _mm256_loadu_ps(from + 4 * fromStep), r5 = _mm256_loadu_ps(from + 5 * fromStep),
         r6 = _mm256_loadu_ps(from + 6 * fromStep), r7 = _mm256_loadu_ps(from + 7 * fromStep);
  transpose8x8(r0, r1, r2, r3, r4, r5, r6, r7);
  _mm256_storeu_ps(to, r0);
  _mm256_storeu_ps(to + toStep, r1);
  _mm256_storeu_ps(to + 2 * toStep, r2);
  _mm256_storeu_ps(to + 3 * toStep, r3);
  _mm256_storeu_ps(to + 4 * toStep, r4);
  _mm256_storeu_ps(to + 5 * toStep, r5);
  _mm256_storeu_ps(to + 6 * toStep, r6);
  _mm256_storeu_ps(to + 7 * toStep, r7);
}

struct AvxTile {
  static void toBlocked(const float *s, int32_t S, float *d) { moveTile(s, S, d, 16); }
  static void toPlain(const float *s, float *d, int32_t S) { moveTile(s, 16, d, S); }
};

}  // namespace

YEW_REORDER_INSTANCES(AvxTile, Avx)

}  // namespace yew::neuron::runtime::x86
