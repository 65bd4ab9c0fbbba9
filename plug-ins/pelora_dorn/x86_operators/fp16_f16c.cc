// Compiled for F16C alone; reached only when the processor reports it.
#include <immintrin.h>
#include <string.h>

#include "fp16.h"

namespace yew_x86 {
namespace {

void toFp32(const uint16_t *src, float *dst, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(dst + i, _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + i))));
  if (i < n) {
    // The tail goes through a zeroed group so that nothing past n is read or written.
    alignas(16) uint16_t h[8] = {};
    alignas(16) float f[4];
    memcpy(h, src + i, (n - i) * sizeof(uint16_t));
    _mm_store_ps(f, _mm_cvtph_ps(_mm_load_si128(reinterpret_cast<const __m128i *>(h))));
    memcpy(dst + i, f, (n - i) * sizeof(float));
  }
}

void toFp16(const float *src, uint16_t *dst, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + i),
                     _mm_cvtps_ph(_mm_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT));
  if (i < n) {
    alignas(16) float f[4] = {};
    alignas(16) uint16_t h[8];
    memcpy(f, src + i, (n - i) * sizeof(float));
    _mm_store_si128(reinterpret_cast<__m128i *>(h),
                    _mm_cvtps_ph(_mm_load_ps(f), _MM_FROUND_TO_NEAREST_INT));
    memcpy(dst + i, h, (n - i) * sizeof(uint16_t));
  }
}

}  // namespace

const Fp16Body kFp16F16c = {"f16c", toFp32, toFp16};

}  // namespace yew_x86
