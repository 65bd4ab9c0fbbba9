// The 256-bit variant of the float vertical blend; compiled for AVX alone and entered only when
// the flag word admits it. Products and their sum are rounded separately (no fused
// multiply-add), as in every other path of the blend.
#include <immintrin.h>

#include "resize.h"

namespace yew::cv::x86 {
namespace {

int32_t blendRowsF32Avx(const float *const rows[2], float *dst, const float beta[2], int32_t n) {
  if (n < 8) return 0;
  const float *r0 = rows[0], *r1 = rows[1];
  const __m256 b0 = _mm256_set1_ps(beta[0]), b1 = _mm256_set1_ps(beta[1]);
  const int32_t end = n & ~7;
  for (int32_t j = 0; j < end; j += 8) {
    const __m256 p = _mm256_mul_ps(b1, _mm256_loadu_ps(r1 + j));
    const __m256 q = _mm256_mul_ps(b0, _mm256_loadu_ps(r0 + j));
    _mm256_storeu_ps(dst + j, _mm256_add_ps(p, q));
  }
  _mm256_zeroupper();
  return end;
}

}  // namespace

const ResizeVariant kResize_avx = {kResizeRow_avx.name, kResizeRow_avx.flag, blendRowsF32Avx};

}  // namespace yew::cv::x86
