// Adaptive threshold: the block mean written into the destination, then one table lookup per
// pixel on source - mean (a comparison where the table has two values, as every rule gives).
#include <emmintrin.h>
#include <math.h>
#include <string.h>

#include "filter.h"

namespace yew::cv::x86 {

bool adaptiveThreshold(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t ds,
                       uint8_t *dst, double max_value, int32_t method, int32_t type,
                       int32_t block, double delta, int32_t /*mode*/) {
  if (max_value < 0) {
    setZeroU8C1(h, w, ds, dst);
    return true;
  }
  const uint8_t level = max_value >= 255 ? 255 : static_cast<uint8_t>(max_value);
  // Both means use the replicate border, whatever the caller's border.
  bool smoothed = true;
  if (method == 0) {
    smoothed = boxFilterU8C1(h, w, ss, src, block, block, true, ds, dst, kBorderReplicate);
  } else if (method == 1) {
    smoothed = gaussianBlurU8C1(h, w, ss, src, block, 0.f, ds, dst, kBorderReplicate);
  }
  if (!smoothed) return false;
  // Index source - mean + 255 lies in 0..510; a type without a rule leaves the table zero.
  uint8_t table[768];
  memset(table, 0, sizeof table);
  // Past 1024 either way every delta marks what an infinite one marks (the index spans 768
  // values), and the offset stays an int32; NaN counts as minus infinity.
  delta = delta > 1024 ? 1024 : delta >= -1024 ? delta : -1024;
  if (type == 0) {
    const int32_t d = static_cast<int32_t>(ceil(delta));
    for (int32_t i = 0; i < 768; ++i) table[i] = i - 255 > -d ? level : 0;
  } else if (type == 1) {
    const int32_t d = static_cast<int32_t>(floor(delta));
    for (int32_t i = 0; i < 768; ++i) table[i] = i - 255 <= -d ? level : 0;
  }
  // Every rule makes the used part of the table (0..510) one value below an index and another
  // from it on: 16 pixels per step compare against that index, the rest look up.
  int32_t from = 1;
  while (from < 511 && table[from] == table[0]) ++from;
  bool two_valued = true;
  for (int32_t i = from; i < 511; ++i) two_valued = two_valued && table[i] == table[from];
  const __m128i bound = _mm_set1_epi16(int16_t(from - 1 - 255)), zero = _mm_setzero_si128();
  const __m128i below = _mm_set1_epi8(char(table[0])), above = _mm_set1_epi8(char(table[from]));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + int64_t{y} * ss;
    uint8_t *d = dst + int64_t{y} * ds;
    int32_t x = 0;
    for (; two_valued && x + 16 <= w; x += 16) {
      const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x));
      const __m128i mv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + x));
      // source - mean >= from - 255, i.e. the index lies at or past the step.
      const __m128i lo = _mm_cmpgt_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(mv, zero)), bound);
      const __m128i hi = _mm_cmpgt_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(mv, zero)), bound);
      const __m128i past = _mm_packs_epi16(lo, hi);
      const __m128i out = _mm_or_si128(_mm_and_si128(past, above), _mm_andnot_si128(past, below));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), out);
    }
    for (; x < w; ++x) d[x] = table[s[x] - d[x] + 255];
  }
  return true;
}

}  // namespace yew::cv::x86
