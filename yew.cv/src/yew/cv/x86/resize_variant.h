// The float vertical blend's wide part for the level this file is compiled for: the build
// generates one source per row of resize_variants.inc ("simd/level_<set>.h", then this file),
// and the row whose flag is that level's defines its variant here (see yew.cv/CMakeLists.txt).
// Products and their sum are rounded separately (no fused multiply-add), as in every other path
// of the blend; on baseline x86-64 the shared SSE2 steps of resize.cc do the whole row.
#ifndef YEW_CV_X86_RESIZE_VARIANT_H
#define YEW_CV_X86_RESIZE_VARIANT_H

#include <immintrin.h>
#include <string.h>

#include "resize.h"

namespace yew::cv::x86 {
namespace {

#ifdef __AVX__
template <class K>
int32_t blendRowsWide(const float *const rows[2], float *dst, const float beta[2], int32_t n) {
  using V = typename K::V;
  constexpr int32_t W = static_cast<int32_t>(K::W);
  if (n < W) return 0;
  const float *r0 = rows[0], *r1 = rows[1];
  const V b0 = K::set1(beta[0]), b1 = K::set1(beta[1]);
  const int32_t end = n - n % W;
  for (int32_t j = 0; j < end; j += W) {
    const V p = K::mul(b1, K::load(r1 + j));
    const V q = K::mul(b0, K::load(r0 + j));
    K::store(dst + j, K::add(p, q));
  }
  return end;
}
constexpr auto kBlendRowsWide = blendRowsWide<yew::simd::level::Lanes<float>>;
#else
int32_t blendRowsNone(const float *const *, float *, const float *, int32_t) { return 0; }
constexpr auto kBlendRowsWide = blendRowsNone;
#endif

#ifdef __AVX2__
inline __m128i loadBytes8(const uint8_t *p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
inline __m128i weighted(__m128i pairs, const int16_t *alpha) {
  return _mm_madd_epi16(pairs, _mm_loadu_si128(reinterpret_cast<const __m128i *>(alpha)));
}
inline void store4(int32_t *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Each element's two taps as a 16-bit pair multiplied by its weight pair: the scalar sum
// exactly. One channel: the taps of 8 elements gathered as 32-bit words from their left taps;
// more: one load a pixel (its channels share the source pixel), 2 to 4 elements a pair of
// taps. Steps start on pixel boundaries, as the tables do (element dx x cn + c reads c past
// the pixel's left tap).
template <int CN>
int32_t horizontalU8Wide(const uint8_t *src, int32_t *buf, const int32_t *xofs,
                         const int16_t *alpha, int32_t limit, const int8_t *windows) {
  if (CN <= 2 && windows) {
    // 16 source bytes from the first tap of each 4 elements, the taps picked by the call's
    // shuffles.
    const int32_t end = limit - limit % 8;
    for (int32_t j = 0; j < end; j += 8) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + xofs[j]));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + xofs[j + 4]));
      const __m256i pick = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(windows + 4 * j));
      const __m256i pairs =
          _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), pick);
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(alpha + 2 * j));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + j), _mm256_madd_epi16(pairs, w));
    }
    return end;
  }
  if constexpr (CN == 1) {
    // Each element's two neighbouring taps as one 16-bit load, widened to a pair.
    auto taps = [src](int32_t at) {
      uint16_t v;
      memcpy(&v, src + at, 2);
      return static_cast<short>(v);
    };
    const int32_t end = limit - limit % 8;
    for (int32_t j = 0; j < end; j += 8) {
      const int32_t *x = xofs + j;
      const __m128i bytes = _mm_setr_epi16(taps(x[0]), taps(x[1]), taps(x[2]), taps(x[3]),
                                           taps(x[4]), taps(x[5]), taps(x[6]), taps(x[7]));
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(alpha + 2 * j));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + j),
                          _mm256_madd_epi16(_mm256_cvtepu8_epi16(bytes), w));
    }
    return end;
  } else if constexpr (CN == 2) {
    // Four pixels a step: bytes l0 l1 r0 r1 of each, widened to pairs (l0, r0), (l1, r1).
    auto taps = [src](int32_t at) {
      int32_t v;
      memcpy(&v, src + at, 4);
      return v;
    };
    const __m128i order = _mm_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15);
    const int32_t end = limit - limit % 8;
    for (int32_t j = 0; j < end; j += 8) {
      const int32_t *x = xofs + j;
      const __m128i bytes = _mm_shuffle_epi8(_mm_setr_epi32(taps(x[0]), taps(x[2]), taps(x[4]),
                                                            taps(x[6])),
                                             order);
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(alpha + 2 * j));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + j),
                          _mm256_madd_epi16(_mm256_cvtepu8_epi16(bytes), w));
    }
    return end;
  } else if constexpr (CN == 3) {
    // Four pixels a step: bytes l0 l1 l2 r0 r1 r2 of each, two pixels a register.
    const __m128i e0 = _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, 8, -1, 11, -1);
    const __m128i e1a = _mm_setr_epi8(9, -1, 12, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1,
                                      -1);
    const __m128i e1b = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, -1, 3, -1, 1, -1, 4, -1);
    const __m128i e2 = _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 9, -1, 12, -1, 10, -1, 13, -1);
    const int32_t end = limit - limit % 12;
    for (int32_t j = 0; j < end; j += 12) {
      const __m128i x = _mm_unpacklo_epi64(loadBytes8(src + xofs[j]), loadBytes8(src + xofs[j + 3]));
      const __m128i y = _mm_unpacklo_epi64(loadBytes8(src + xofs[j + 6]),
                                           loadBytes8(src + xofs[j + 9]));
      store4(buf + j, weighted(_mm_shuffle_epi8(x, e0), alpha + 2 * j));
      store4(buf + j + 4, weighted(_mm_or_si128(_mm_shuffle_epi8(x, e1a), _mm_shuffle_epi8(y, e1b)),
                                   alpha + 2 * j + 8));
      store4(buf + j + 8, weighted(_mm_shuffle_epi8(y, e2), alpha + 2 * j + 16));
    }
    return end;
  } else {
    // One pixel a step: bytes l0 .. l3 r0 .. r3.
    const __m128i taps = _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const int32_t end = limit - limit % 4;
    for (int32_t j = 0; j < end; j += 4) {
      store4(buf + j, weighted(_mm_shuffle_epi8(loadBytes8(src + xofs[j]), taps), alpha + 2 * j));
    }
    return end;
  }
}
// The 8-bit vertical blend on 32 elements a step, the SSE2 steps' operations on twice the lanes.
int32_t blendRowsU8Wide(const int32_t *const rows[2], uint8_t *dst, const int16_t beta[2],
                        int32_t n) {
  const int32_t *h0 = rows[0], *h1 = rows[1];
  const __m256i b0 = _mm256_set1_epi16(beta[0]), b1 = _mm256_set1_epi16(beta[1]);
  auto load = [](const int32_t *p) {
    return _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), 4);
  };
  // Elements k .. k + 15, in the lane order of the packs.
  auto blend16 = [&](int32_t k) {
    const __m256i x = _mm256_packs_epi32(load(h0 + k), load(h0 + k + 8));
    const __m256i y = _mm256_packs_epi32(load(h1 + k), load(h1 + k + 8));
    const __m256i s = _mm256_adds_epi16(
        _mm256_adds_epi16(_mm256_mulhi_epi16(x, b0), _mm256_mulhi_epi16(y, b1)),
        _mm256_set1_epi16(2));
    return _mm256_srai_epi16(s, 2);
  };
  int32_t j = 0;
  for (; j + 32 <= n; j += 32) {
    const __m256i packed = _mm256_packus_epi16(blend16(j), blend16(j + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + j),
                        _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6,
                                                                              3, 7)));
  }
  return j;
}
#define RESIZE_BLEND_U8 blendRowsU8Wide
#define RESIZE_HORIZONTAL_U8 \
  { horizontalU8Wide<1>, horizontalU8Wide<2>, horizontalU8Wide<3>, horizontalU8Wide<4> }
#else
int32_t horizontalU8None(const uint8_t *, int32_t *, const int32_t *, const int16_t *, int32_t,
                         const int8_t *) {
  return 0;
}
int32_t blendRowsU8None(const int32_t *const *, uint8_t *, const int16_t *, int32_t) { return 0; }
#define RESIZE_BLEND_U8 blendRowsU8None
#define RESIZE_HORIZONTAL_U8 \
  { horizontalU8None, horizontalU8None, horizontalU8None, horizontalU8None }
#endif

}  // namespace

// Parameters (row, bits): a parameter called name or flag would replace the row's own fields.
#define RESIZE_VARIANT(row, bits)                                                           \
  YEW_CV_AT_FLAG(bits, extern const ResizeVariant kResize_##row = {kResizeRow_##row.name,    \
                                                                   kResizeRow_##row.flag,    \
                                                                   kBlendRowsWide,           \
                                                                   RESIZE_HORIZONTAL_U8,     \
                                                                   RESIZE_BLEND_U8};)
#include "resize_variants.inc"
#undef RESIZE_VARIANT
#undef RESIZE_HORIZONTAL_U8
#undef RESIZE_BLEND_U8

}  // namespace yew::cv::x86

#endif
