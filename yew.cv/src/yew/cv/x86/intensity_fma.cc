// The 256-bit variant of brightness, contrast, the combined adjustment and the weighted add:
// 16 bytes a block widened to two 8-lane float vectors, rounded to even, packed with
// saturation; the row's last bytes one by one (brightness and contrast with the same rounding,
// the weighted add with the portable formula). Also the byte HSV conversions, 8 pixels a block
// on 32-bit lanes, and the saturation kernel, bit-identical to the portable ones; the float
// BGR/BGRA to HSV conversion is the portable template on 8-lane float traits, as in the AVX
// variant.
#include <immintrin.h>
#include <math.h>
#include <string.h>

#include "intensity_impl.h"
#include "simd/lanes_avx.h"

namespace yew::cv::x86 {
namespace {

using iimpl::satAway;
using iimpl::satEven;

inline __m256 lowFloats(__m128i b) { return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b)); }
inline __m256 highFloats(__m128i b) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(b, 8)));
}

// Values above 255 (and +inf) are capped before the conversion, which would turn values past
// the int32 range into 0; NaN passes min unchanged (second operand) and converts to 0.
inline __m128i packBytes(__m256 lo, __m256 hi) {
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256i a = _mm256_cvtps_epi32(_mm256_min_ps(top, lo));
  const __m256i b = _mm256_cvtps_epi32(_mm256_min_ps(top, hi));
  const __m128i wa = _mm_packs_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  const __m128i wb = _mm_packs_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
  return _mm_packus_epi16(wa, wb);
}

inline __m128i load16(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Eight bytes at p as floats.
inline __m256 floats8(const uint8_t *p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))));
}

// 32 bytes from four vectors of 8, each value as packBytes converts it; the packs interleave
// the halves, one permute restores the order. Two 16-byte blocks' worth of the same bytes.
inline void store32(uint8_t *o, __m256 a, __m256 b, __m256 c, __m256 d) {
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256i ab = _mm256_packs_epi32(_mm256_cvtps_epi32(_mm256_min_ps(top, a)),
                                        _mm256_cvtps_epi32(_mm256_min_ps(top, b)));
  const __m256i cd = _mm256_packs_epi32(_mm256_cvtps_epi32(_mm256_min_ps(top, c)),
                                        _mm256_cvtps_epi32(_mm256_min_ps(top, d)));
  const __m256i v = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd),
                                                _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), v);
}

// Rows of n bytes (w x channels).
void brightnessAvx2(int32_t h, int32_t n, int32_t stride, uint8_t *data, float factor) {
  const __m256 f = _mm256_set1_ps(factor);
  for (int32_t r = 0; r < h; ++r) {
    uint8_t *row = data + int64_t{r} * stride;
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
      const uint8_t *q = row + i;
      store32(row + i, _mm256_mul_ps(floats8(q), f), _mm256_mul_ps(floats8(q + 8), f),
              _mm256_mul_ps(floats8(q + 16), f), _mm256_mul_ps(floats8(q + 24), f));
    }
    for (; i + 16 <= n; i += 16) {
      const __m128i b = load16(row + i);
      store16(row + i, packBytes(_mm256_mul_ps(lowFloats(b), f), _mm256_mul_ps(highFloats(b), f)));
    }
    for (; i < n; ++i) row[i] = satEven(row[i] * factor);
  }
  _mm256_zeroupper();
}

template <int CN>
void brightnessRows(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor) {
  brightnessAvx2(h, w * CN, stride, data, factor);
}

// Byte j of each 4-byte group of a 32-byte block as a 32-bit lane: dwords[j] takes bytes
// 4j..4j+3 of each half, so the packs of lanes 0, 1 and 2, 3 put the block back in order.
struct DwordMasks {
  __m256i dwords[4];
  DwordMasks() {
    for (int j = 0; j < 4; ++j) {
      alignas(32) int8_t m[32];
      for (int i = 0; i < 32; ++i) m[i] = static_cast<int8_t>(i % 4 ? -128 : 4 * j + i % 16 / 4);
      dwords[j] = _mm256_load_si256(reinterpret_cast<const __m256i *>(m));
    }
  }
};

// The 32-byte blocks of one row, from bytes to the rounded factor x b + offset. Capped as
// packBytes; uncapped where no value reaches 2^31 (then the packs saturate alike).
template <bool Capped>
inline int32_t contrastBlocks(uint8_t *row, int32_t n, __m256 f, __m256 o, const DwordMasks &m) {
  const __m256 top = _mm256_set1_ps(255.0f);
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i));
    const auto lane = [&](int j) {
      const __m256 y = _mm256_fmadd_ps(f, _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, m.dwords[j])), o);
      return _mm256_cvtps_epi32(Capped ? _mm256_min_ps(top, y) : y);
    };
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(lane(0), lane(1)),
                                              _mm256_packs_epi32(lane(2), lane(3)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + i), bytes);
  }
  return i;
}

void contrastAvx2(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor,
                  float mean) {
  const float offset = mean * (1.0f - factor);
  const __m256 f = _mm256_set1_ps(factor), o = _mm256_set1_ps(offset);
  const DwordMasks masks;
  // The values are monotone in the byte: the ends bound them (NaN keeps the cap).
  const bool capped = !(offset < 2147483648.0f && fmaf(factor, 255.0f, offset) < 2147483648.0f);
  const int32_t n = 3 * w;
  for (int32_t r = 0; r < h; ++r) {
    uint8_t *row = data + int64_t{r} * stride;
    int32_t i = capped ? contrastBlocks<true>(row, n, f, o, masks) : contrastBlocks<false>(row, n, f, o, masks);
    for (; i + 16 <= n; i += 16) {
      const __m128i b = load16(row + i);
      store16(row + i, packBytes(_mm256_fmadd_ps(f, lowFloats(b), o),
                                 _mm256_fmadd_ps(f, highFloats(b), o)));
    }
    iimpl::contrastTail(row, i, n, factor, offset);
  }
  _mm256_zeroupper();
}

template <int CN>
void addWeightedAvx2(int32_t h, int32_t w, int32_t s1, const uint8_t *src1, float alpha,
                     int32_t s2, const uint8_t *src2, float beta, float gamma, int32_t ds,
                     uint8_t *dst) {
  const __m256 a = _mm256_set1_ps(alpha), b = _mm256_set1_ps(beta), g = _mm256_set1_ps(gamma);
  const int32_t n = w * CN;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *p = src1 + int64_t{r} * s1, *q = src2 + int64_t{r} * s2;
    uint8_t *o = dst + int64_t{r} * ds;
    int32_t i = 0;
    const auto blend = [&](int32_t at) {
      return _mm256_fmadd_ps(b, floats8(q + at), _mm256_fmadd_ps(a, floats8(p + at), g));
    };
    for (; i + 32 <= n; i += 32) store32(o + i, blend(i), blend(i + 8), blend(i + 16), blend(i + 24));
    for (; i + 16 <= n; i += 16) {
      const __m128i x = load16(p + i), y = load16(q + i);
      const __m256 lo = _mm256_fmadd_ps(b, lowFloats(y), _mm256_fmadd_ps(a, lowFloats(x), g));
      const __m256 hi = _mm256_fmadd_ps(b, highFloats(y), _mm256_fmadd_ps(a, highFloats(x), g));
      store16(o + i, packBytes(lo, hi));
    }
    for (; i < n; ++i) o[i] = satAway((p[i] * alpha + q[i] * beta) + gamma);
  }
  _mm256_zeroupper();
}

// ---- byte HSV, 8 pixels a block ----

// 8 pixels of CN bytes in one register: pixels 0..3 in the low half (loaded from byte 0), 4..7
// in the high half (loaded from byte 8 for CN 3, 16 for CN 4), so a block reads its own 24 or
// 32 bytes only. Shuffles within each half move the bytes to and from 32-bit lanes.
template <int CN>
struct PixelMasks {
  static constexpr int kHigh = CN == 3 ? 8 : 16;
  __m256i channel[3];  // channel c of each half's four pixels into 32-bit lanes
  __m256i interleave;  // a half's bytes packed as (c0 x4, c1 x4, c2 x4, alpha x4) to pixel order
  PixelMasks() {
    alignas(32) int8_t m[4][32];
    for (int half = 0; half < 2; ++half) {
      for (int j = 0; j < 16; ++j) {
        const int px = 4 * half + j / 4;
        for (int c = 0; c < 3; ++c) {
          m[c][16 * half + j] = j % 4 ? -128 : static_cast<int8_t>(px * CN + c - (half ? kHigh : 0));
        }
        const int opx = j / CN, och = j % CN;  // output byte j of the half
        m[3][16 * half + j] = opx < 4 ? static_cast<int8_t>(och * 4 + opx) : -128;
      }
    }
    for (int c = 0; c < 3; ++c) channel[c] = _mm256_load_si256(reinterpret_cast<const __m256i *>(m[c]));
    interleave = _mm256_load_si256(reinterpret_cast<const __m256i *>(m[3]));
  }
};

// Channels 0..2 of 8 pixels as 32-bit lanes.
template <int CN>
inline void loadChannels(const uint8_t *p, const PixelMasks<CN> &m, __m256i c[3]) {
  const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)),
                                            load16(p + PixelMasks<CN>::kHigh), 1);
  for (int k = 0; k < 3; ++k) c[k] = _mm256_shuffle_epi8(v, m.channel[k]);
}

// Writes 8 pixels of CN bytes from three channels in 32-bit lanes (saturated to bytes; alpha
// 255 for 4 channels).
template <int CN>
inline void storePixels(uint8_t *o, __m256i a, __m256i b, __m256i c, const PixelMasks<CN> &m) {
  const __m256i ab = _mm256_packs_epi32(a, b);
  const __m256i cd = _mm256_packs_epi32(c, CN == 4 ? _mm256_set1_epi32(255) : c);
  const __m256i px = _mm256_shuffle_epi8(_mm256_packus_epi16(ab, cd), m.interleave);
  if constexpr (CN == 3) {
    const __m256i packed = _mm256_permutevar8x32_epi32(px, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 16), _mm256_extracti128_si256(packed, 1));
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), px);
  }
}

// Entry k of a division table, round(numerator / (scale x k)) for k in 1..255 (entry 0 only
// ever multiplies a zero, so any value serves there). The single-precision quotient rounded to
// nearest is that entry: numerator and divisor are exact, no exact quotient is a half (the
// numerators 1044480 = 2^12 x 255, 737280 and 2^20 hold more twos than any divisor), so each
// lies at least 1 / (12 k) from one, and the quotient's error is below 1 / (16 k).
inline __m256i tableEntry(__m256 numerator, __m256 scale, __m256i k) {
  const __m256 kf = _mm256_cvtepi32_ps(_mm256_max_epi32(k, _mm256_set1_epi32(1)));
  return _mm256_cvtps_epi32(_mm256_div_ps(numerator, _mm256_mul_ps(scale, kf)));
}

template <int CN, int Blue, int Range>
void hsvFromColourAvx2(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os,
                       uint8_t *out) {
  const detail::HsvTables &t = detail::hsvTables();
  // The division tables' entries: 1044480 / k and 737280 or 1048576 over 6 k.
  const __m256 satNumerator = _mm256_set1_ps(1044480.0f), one = _mm256_set1_ps(1.0f);
  const __m256 hueNumerator = _mm256_set1_ps(Range == 180 ? 737280.0f : 1048576.0f);
  const __m256 six = _mm256_set1_ps(6.0f);
  const PixelMasks<CN> masks;
  const PixelMasks<3> packed;
  const __m256i half = _mm256_set1_epi32(2048), range = _mm256_set1_epi32(Range);
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
  // A block reads its own 8 pixels only (24 or 32 bytes).
  const int32_t blocks = w / 8 * 8;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *p = in + int64_t{r} * is;
    uint8_t *o = out + int64_t{r} * os;
    int32_t x = 0;
    for (; x < blocks; x += 8) {
      __m256i c[3];
      loadChannels<CN>(p + x * CN, masks, c);
      const __m256i B = c[Blue], G = c[1], R = c[Blue ^ 2];
      const __m256i v = _mm256_max_epi32(_mm256_max_epi32(B, G), R);
      const __m256i d = _mm256_sub_epi32(v, _mm256_min_epi32(_mm256_min_epi32(B, G), R));
      const __m256i s = _mm256_srai_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(d, tableEntry(satNumerator, one, v)), half), 12);
      const __m256i d2 = _mm256_add_epi32(d, d);
      const __m256i atG = _mm256_add_epi32(_mm256_sub_epi32(B, R), d2);
      const __m256i atB = _mm256_add_epi32(_mm256_sub_epi32(R, G), _mm256_add_epi32(d2, d2));
      __m256i hh = _mm256_blendv_epi8(atB, atG, _mm256_cmpeq_epi32(v, G));
      hh = _mm256_blendv_epi8(hh, _mm256_sub_epi32(G, B), _mm256_cmpeq_epi32(v, R));
      hh = _mm256_add_epi32(_mm256_mullo_epi32(hh, tableEntry(hueNumerator, six, d)), half);
      const __m256i neg = _mm256_cmpgt_epi32(zero, hh);
      hh = _mm256_add_epi32(_mm256_srai_epi32(hh, 12), _mm256_and_si256(neg, range));
      hh = _mm256_min_epi32(_mm256_max_epi32(hh, zero), top);
      storePixels<3>(o + 3 * x, hh, s, v, packed);
    }
    for (; x < w; ++x) iimpl::hsvPixelU8<CN, Blue, Range>(p + x * CN, o + 3 * x, t);
  }
  _mm256_zeroupper();
}

// The integer part of (x x 255, widened to double) + 0.5, as the scalar pixel takes it, without
// leaving single precision: y = x x 255 is at least -2^-15 here (x >= -1e-7), so that is
// floor(y + 0.5), which is y rounded to nearest with a tie rounded up. The even rounding of the
// conversion differs only where y - round(y) is exactly +0.5 (an exact difference).
inline __m256i toInt(__m256 x) {
  const __m256 y = _mm256_mul_ps(x, _mm256_set1_ps(255.0f));
  const __m256i r = _mm256_cvtps_epi32(y);
  const __m256 up = _mm256_cmp_ps(_mm256_sub_ps(y, _mm256_cvtepi32_ps(r)), _mm256_set1_ps(0.5f), _CMP_EQ_OQ);
  return _mm256_sub_epi32(r, _mm256_castps_si256(up));
}

// Sector and fraction of 8 hue bytes, as the scalar table build computes them: the hue in
// sixths of a turn is below 12, so one subtraction of 6 reduces it.
template <int Range>
inline void hueSectors8(__m256i H, __m256i *sector, __m256 *f) {
  __m256 h = Range == 180
                 ? _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(H, H)), _mm256_set1_ps(0.016666668f))
                 : _mm256_mul_ps(_mm256_cvtepi32_ps(H), _mm256_set1_ps(6.0f / 256.0f));
  const __m256 six = _mm256_set1_ps(6.0f);
  h = _mm256_blendv_ps(h, _mm256_sub_ps(h, six), _mm256_cmp_ps(h, six, _CMP_GE_OQ));
  const __m256 fl = _mm256_floor_ps(h);
  const __m256i sc = _mm256_cvttps_epi32(fl);
  const __m256i out = _mm256_cmpgt_epi32(sc, _mm256_set1_epi32(5));
  *sector = _mm256_andnot_si256(out, sc);
  *f = _mm256_andnot_ps(_mm256_castsi256_ps(out), _mm256_sub_ps(h, fl));
}

template <int CN, int Blue, int Range>
void colourFromHsvAvx2(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os,
                       uint8_t *out) {
  const detail::HueSectors &hs = detail::hueSectors(Range);
  // The index into {v, p, q, t} of each output byte, by sector (lanes 6 and 7 unused).
  const auto pickOf = [](int k) {
    alignas(32) int32_t lanes[8] = {};
    for (int sct = 0; sct < 6; ++sct) lanes[sct] = iimpl::kSectors[sct][k];
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes));
  };
  const __m256i pick0 = pickOf(0), pick1 = pickOf(1), pick2 = pickOf(2);
  const PixelMasks<3> masks;
  const PixelMasks<CN> pixels;
  const __m256 unit = _mm256_set1_ps(0.003921569f), one = _mm256_set1_ps(1.0f);
  const int32_t blocks = w / 8 * 8;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *p = in + int64_t{r} * is;
    uint8_t *o = out + int64_t{r} * os;
    int32_t x = 0;
    for (; x < blocks; x += 8) {
      __m256i c[3];
      loadChannels<3>(p + 3 * x, masks, c);
      const __m256 s = _mm256_mul_ps(_mm256_cvtepi32_ps(c[1]), unit);
      const __m256 v = _mm256_mul_ps(_mm256_cvtepi32_ps(c[2]), unit);
      __m256i sector;
      __m256 f;
      hueSectors8<Range>(c[0], &sector, &f);
      const __m256 t1 = _mm256_mul_ps(v, _mm256_sub_ps(one, s));
      const __m256 t2 = _mm256_mul_ps(v, _mm256_sub_ps(one, _mm256_mul_ps(s, f)));
      const __m256 t3 = _mm256_mul_ps(v, _mm256_sub_ps(one, _mm256_mul_ps(s, _mm256_sub_ps(one, f))));
      // S = 0 needs no case of its own: then t1, t2 and t3 are v exactly (f is finite).
      // Bit 0 and bit 1 of the index into {v, t1, t2, t3} pick in two steps.
      const auto channel = [&](__m256i pk) {
        const __m256i idx = _mm256_permutevar8x32_epi32(pk, sector);
        const __m256 bit0 = _mm256_castsi256_ps(_mm256_slli_epi32(idx, 31));
        const __m256 bit1 = _mm256_castsi256_ps(_mm256_slli_epi32(idx, 30));
        return toInt(_mm256_blendv_ps(_mm256_blendv_ps(v, t1, bit0), _mm256_blendv_ps(t2, t3, bit0), bit1));
      };
      const __m256i res[3] = {channel(pick0), channel(pick1), channel(pick2)};
      storePixels<CN>(o + CN * x, res[Blue == 0 ? 0 : 2], res[1], res[Blue == 0 ? 2 : 0], pixels);
    }
    for (; x < w; ++x) iimpl::colourPixelU8<CN, Blue>(p + 3 * x, o + CN * x, hs);
  }
  _mm256_zeroupper();
}

// ---- saturation with the portable arithmetic, 8 pixels a block ----

// Luma of four pixels with the portable products and sums in double, rounded to float.
inline __m128 lumaFloats(__m128i b0, __m128i b1, __m128i b2) {
  const __m256d t0 = _mm256_mul_pd(_mm256_set1_pd(0.299), _mm256_cvtepi32_pd(b0));
  const __m256d t1 = _mm256_mul_pd(_mm256_set1_pd(0.587), _mm256_cvtepi32_pd(b1));
  const __m256d t2 = _mm256_mul_pd(_mm256_set1_pd(0.114), _mm256_cvtepi32_pd(b2));
  return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(t0, t1), t2));
}

inline __m128i lowHalf(__m256i v) { return _mm256_castsi256_si128(v); }
inline __m128i highHalf(__m256i v) { return _mm256_extracti128_si256(v, 1); }

// Unfused blend and truncation as the portable variant: max picks 0 for NaN.
void saturationAvx2(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor) {
  const PixelMasks<3> masks;
  const __m256 f = _mm256_set1_ps(factor), keep = _mm256_set1_ps(1.0f - factor);
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  const int32_t blocks = w / 8 * 8;
  for (int32_t r = 0; r < h; ++r) {
    uint8_t *p = data + int64_t{r} * stride;
    int32_t x = 0;
    for (; x < blocks; x += 8) {
      __m256i c[3];
      loadChannels<3>(p + 3 * x, masks, c);
      const __m256 gray = _mm256_set_m128(lumaFloats(highHalf(c[0]), highHalf(c[1]), highHalf(c[2])),
                                          lumaFloats(lowHalf(c[0]), lowHalf(c[1]), lowHalf(c[2])));
      const __m256 a = _mm256_mul_ps(gray, keep);
      __m256i b[3];
      for (int k = 0; k < 3; ++k) {
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(f, _mm256_cvtepi32_ps(c[k])), a);
        b[k] = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, zero), top));
      }
      storePixels<3>(p + 3 * x, b[0], b[1], b[2], masks);
    }
    for (; x < w; ++x) iimpl::saturationPixel(p + 3 * x, factor);
  }
  _mm256_zeroupper();
}

// ---- the hue kernel's turn, 16 pixels a block ----

// The table's turn as arithmetic on 16-bit lanes: for H and k in 0..255,
// truncate(H x 1.422222 + k + 0.5) is (128 H + 45) / 90 + k (the products' distance from a
// whole number keeps the constant's error out of the truncation), the division a multiply by
// 46604 / 2^22, and the truncated product by 0.703125 is x 45 / 64.
struct TurnMasks {
  __m128i gather[3], scatter[3], isHue[3];  // per 16-byte load of 48 bytes
  TurnMasks() {
    for (int q = 0; q < 3; ++q) {
      alignas(16) int8_t g[16], sc[16], hue[16];
      for (int j = 0; j < 16; ++j) {
        const int from = 3 * j - 16 * q, at = 16 * q + j;
        g[j] = from >= 0 && from < 16 ? static_cast<int8_t>(from) : -128;
        sc[j] = at % 3 ? -128 : static_cast<int8_t>(at / 3);
        hue[j] = at % 3 ? 0 : -128;
      }
      gather[q] = _mm_load_si128(reinterpret_cast<const __m128i *>(g));
      scatter[q] = _mm_load_si128(reinterpret_cast<const __m128i *>(sc));
      isHue[q] = _mm_load_si128(reinterpret_cast<const __m128i *>(hue));
    }
  }
};

void turnHueAvx2(int64_t count, const uint8_t *in, uint8_t *out, const uint8_t table[256],
                 int32_t k) {
  const TurnMasks m;
  const __m256i bias = _mm256_set1_epi16(45), magic = _mm256_set1_epi16(static_cast<int16_t>(46604));
  const __m256i shift = _mm256_set1_epi16(static_cast<int16_t>(k)), low = _mm256_set1_epi16(255);
  const __m256i c45 = _mm256_set1_epi16(45);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8_t *p = in + 3 * i;
    __m128i r[3];
    for (int q = 0; q < 3; ++q) r[q] = load16(p + 16 * q);
    const __m128i H = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r[0], m.gather[0]), _mm_shuffle_epi8(r[1], m.gather[1])),
                                   _mm_shuffle_epi8(r[2], m.gather[2]));
    const __m256i x = _mm256_add_epi16(_mm256_slli_epi16(_mm256_cvtepu8_epi16(H), 7), bias);
    const __m256i a = _mm256_srli_epi16(_mm256_mulhi_epu16(x, magic), 6);
    const __m256i t = _mm256_and_si256(_mm256_add_epi16(a, shift), low);
    const __m256i turned16 = _mm256_srli_epi16(_mm256_mullo_epi16(t, c45), 6);
    const __m128i turned = _mm_packus_epi16(_mm256_castsi256_si128(turned16), _mm256_extracti128_si256(turned16, 1));
    for (int q = 0; q < 3; ++q) {
      store16(out + 3 * i + 16 * q, _mm_blendv_epi8(r[q], _mm_shuffle_epi8(turned, m.scatter[q]), m.isHue[q]));
    }
  }
  for (; i < count; ++i) iimpl::turnPixel(in + 3 * i, out + 3 * i, table);
  _mm256_zeroupper();
}

// ---- the contrast kernel's luma sum, same bits as the running sum ----
//
// Once the float sum s is at least 256, its binade [2^e, 2^(e+1)) fixes the float grid
// g = 2^(e-23), and s = N g for an integer N below 2^24. While a step stays in the binade, the
// term t (0 <= t < 256 <= 2^e) and s add in double at grid 2^(e-52), where s + t rounds as
// 2^e + t does (both s / 2^(e-52) and 2^52 are even), and the float rounding then moves N by
// z = ((2^e + t) - 2^e) / g rounded to the nearest integer, a tie to the even N. Scaled by
// 1 / g (a power of two, exact throughout) z is (2^23 + t / g) - 2^23. So within a run that
// cannot leave the binade the steps' increments are computed side by side; only ties wait on
// the count before them, and a run with one is summed in order.

constexpr int32_t kLumaRun = 256;  // pixels, a multiple of 8

// z = (2^23 + t / g) - 2^23 of four pixels; the weights wt are already divided by g.
inline __m256d lumaIncrements(__m128i c0, __m128i c1, __m128i c2, const __m256d wt[3]) {
  const __m256d b0 = _mm256_cvtepi32_pd(c0), b1 = _mm256_cvtepi32_pd(c1), b2 = _mm256_cvtepi32_pd(c2);
  const __m256d t = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wt[1], b1), _mm256_mul_pd(wt[0], b0)),
                                  _mm256_mul_pd(wt[2], b2));
  const __m256d big = _mm256_set1_pd(8388608.0);
  return _mm256_sub_pd(_mm256_add_pd(big, t), big);
}

// Adds z rounded to the nearest integer (ties to even, exact below 2^51) to total and returns
// the lanes where z was a tie.
inline __m256d addRounded(__m256d z, __m256d *total) {
  const __m256d magic = _mm256_set1_pd(6755399441055744.0);  // 1.5 x 2^52
  const __m256d r = _mm256_sub_pd(_mm256_add_pd(z, magic), magic);
  *total = _mm256_add_pd(*total, r);
  const __m256d off = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(z, r));
  return _mm256_cmp_pd(off, _mm256_set1_pd(0.5), _CMP_EQ_OQ);
}

// N after the increments z[0 .. n - 1] one at a time, a tie to the even N.
int64_t addInOrder(int64_t N, const double *z, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const double lo = floor(z[i]), f = z[i] - lo;
    const int64_t tie = f == 0.5;
    N = (N + static_cast<int64_t>(lo) + (f > 0.5) + tie) & ~tie;
  }
  return N;
}

// N after count equal increments z, as addInOrder gives them: from an even N (which the first
// tie leaves) each tie adds n rounded up to even.
int64_t addRepeated(int64_t N, double z, int32_t count) {
  const double lo = floor(z), f = z - lo;
  const int64_t n = static_cast<int64_t>(lo);
  if (f != 0.5) return N + count * (n + (f > 0.5));
  N = (N + n + 1) & ~int64_t{1};
  return N + (count - 1) * (n + (n & 1));
}

// 2^k as a float or double, for the exponents a finite float sum has.
inline float powerOfTwoF(int32_t k) {
  const uint32_t bits = static_cast<uint32_t>(k + 127) << 23;
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}
inline double powerOfTwo(int32_t k) {
  const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// N after the exact steps of the n pixels at q (n a multiple of 8, at most kLumaRun), the
// float sum's binade fixed by unit = 1 / g.
int64_t exactRun(const uint8_t *q, int32_t n, double unit, int64_t N, const PixelMasks<3> &masks) {
  alignas(32) double z[kLumaRun];
  const __m256d wt[3] = {_mm256_set1_pd(0.299 * unit), _mm256_set1_pd(0.587 * unit),
                         _mm256_set1_pd(0.114 * unit)};
  __m256d total0 = _mm256_setzero_pd(), total1 = _mm256_setzero_pd();
  __m256d ties = _mm256_setzero_pd();
  for (int32_t i = 0; i < n; i += 8, q += 24) {
    __m256i c[3];
    loadChannels<3>(q, masks, c);
    const __m256d z0 = lumaIncrements(lowHalf(c[0]), lowHalf(c[1]), lowHalf(c[2]), wt);
    const __m256d z1 = lumaIncrements(highHalf(c[0]), highHalf(c[1]), highHalf(c[2]), wt);
    _mm256_store_pd(z + i, z0);
    _mm256_store_pd(z + i + 4, z1);
    ties = _mm256_or_pd(ties, _mm256_or_pd(addRounded(z0, &total0), addRounded(z1, &total1)));
  }
  if (_mm256_movemask_pd(ties)) return addInOrder(N, z, n);
  alignas(32) double sums[4];
  _mm256_store_pd(sums, _mm256_add_pd(total0, total1));
  return N + static_cast<int64_t>((sums[0] + sums[1]) + (sums[2] + sums[3]));
}

// The same increments from the exact integer term T = 299 b0 + 587 b1 + 114 b2 (1000 times the
// term, below 2^18), for binades 2^18 <= s < 2^32, i.e. k = 23 - e in -8..5. Q = T 2^k / 1000 is
// the term over the grid.
// - The float step rounds Q itself unless Q is a half-integer: the double term is within 2^-43
//   of T / 1000 (three products and two sums of values below 256, constants within 2^-53
//   relatively) and the double sum rounds at g 2^-29, so z is within 2^(k-43) + 2^-30 of Q,
//   while Q, a multiple of 2^min(k,0) / 1000, lies at least D = 2^min(k,0) / 1000 > 2^(min(k,0)-10)
//   from any half-integer it is not: far beyond z's error, so z rounds as Q does.
// - lo < 2^k / 1000 < hi are adjacent floats (no float equals it: 125 is odd), so T lo and T hi
//   are within Q 2^-23 < 2^(k-15) <= 2^(min(k,0)-10) of Q, on either side of it, and
//   fma(T, lo or hi, 1.5 x 2^23) rounds each once, to even, to an integer held in the low bits.
//   Away from half-integers both give round(Q); at a half-integer Q they differ by one.
// So a block whose two roundings agree in every lane adds what the steps add, in any order.
constexpr int32_t kFixedRun = 1 << 20;  // pixels, a multiple of 8
constexpr int32_t kMagicBits = 0x4B400000;  // 1.5 x 2^23, whose low 22 bits hold the integer

// T in two multiply-adds: bytes (b0, b1, b2, b1) of each pixel in a 32-bit lane, weighted
// (23, 41, 19, 9) into two 16-bit sums (at most 16320 and 7140) and those by (13, 6):
// 13 (23 b0 + 41 b1) + 6 (19 b2 + 9 b1) = 299 b0 + 587 b1 + 114 b2.
struct LumaMasks {
  // Pixels 0..3 in the low half and 4..7 in the high half: the halves loaded from q and q + 8
  // (split), or one load from q - 4 (wide, reading 4 bytes either side of the block).
  __m256i split, wide;
  LumaMasks() {
    alignas(32) int8_t m[2][32];
    constexpr int kByte[4] = {0, 1, 2, 1};
    for (int half = 0; half < 2; ++half) {
      for (int j = 0; j < 16; ++j) {
        const int at = 3 * (4 * half + j / 4) + kByte[j % 4];  // from q
        m[0][16 * half + j] = static_cast<int8_t>(at - 8 * half);
        m[1][16 * half + j] = static_cast<int8_t>(at + 4 - 16 * half);
      }
    }
    split = _mm256_load_si256(reinterpret_cast<const __m256i *>(m[0]));
    wide = _mm256_load_si256(reinterpret_cast<const __m256i *>(m[1]));
  }
};

// T of the 8 pixels at q, as floats (exact).
template <bool Wide>
inline __m256 lumaTerms(const uint8_t *q, const LumaMasks &m) {
  const __m256i v =
      Wide ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q - 4))
           : _mm256_inserti128_si256(_mm256_castsi128_si256(load16(q)), load16(q + 8), 1);
  const __m256i pairs = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, Wide ? m.wide : m.split),
                                             _mm256_set1_epi32(0x09132917));
  return _mm256_cvtepi32_ps(_mm256_madd_epi16(pairs, _mm256_set1_epi32((6 << 16) | 13)));
}

// The sum over v's lanes, each the sum of `blocks` roundings held in the low bits of
// 1.5 x 2^23, without the biases (mod 2^32: a run's true sum is below 2^24).
inline int64_t magicSum(__m256i v, int32_t blocks) {
  const __m128i s4 = _mm_add_epi32(lowHalf(v), highHalf(v));
  const __m128i s2 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0x4e));
  const uint32_t all = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(s2, _mm_shuffle_epi32(s2, 0xb1))));
  return all - 8u * static_cast<uint32_t>(blocks) * static_cast<uint32_t>(kMagicBits);
}

// The two roundings of a binade's increments, T lo and T hi (see above).
struct LumaRatio {
  __m256 lo, hi;
  explicit LumaRatio(int32_t k) {
    float c = static_cast<float>(powerOfTwo(k) / 1000.0);
    uint32_t bits;
    memcpy(&bits, &c, sizeof bits);
    if (double{c} * 125.0 > powerOfTwo(k - 3)) --bits;  // exact: 24 bits times 7
    memcpy(&c, &bits, sizeof c);
    lo = _mm256_set1_ps(c);
    ++bits;
    memcpy(&c, &bits, sizeof c);
    hi = _mm256_set1_ps(c);
  }
  void round(__m256 T, __m256i *up, __m256i *down) const {
    const __m256 magic = _mm256_set1_ps(12582912.0f);
    *up = _mm256_castps_si256(_mm256_fmadd_ps(T, hi, magic));
    *down = _mm256_castps_si256(_mm256_fmadd_ps(T, lo, magic));
  }
};

inline bool sameLanes(__m256i a, __m256i b) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, b)) == -1;
}

// Sums of both roundings over the blocks of count pixels at q.
template <bool Wide>
inline void chunkSums(const uint8_t *q, int32_t count, const LumaRatio &ratio, const LumaMasks &m,
                      __m256i *up, __m256i *down) {
  __m256i u = _mm256_setzero_si256(), d = _mm256_setzero_si256();
  for (int32_t j = 0; j < count; j += 8, q += 24) {
    __m256i a, b;
    ratio.round(lumaTerms<Wide>(q, m), &a, &b);
    u = _mm256_add_epi32(u, a);
    d = _mm256_add_epi32(d, b);
  }
  *up = u, *down = d;
}

// Whether the count pixels at p are one colour (a flat region), and the exact increment z of
// the pixel at p, as lumaIncrements computes it.
inline bool oneColour(const uint8_t *p, int32_t count) { return memcmp(p, p + 3, 3 * count - 3) == 0; }
inline double pixelIncrement(const uint8_t *p, double unit) {
  const double t = ((0.587 * unit) * p[1] + (0.299 * unit) * p[0]) + (0.114 * unit) * p[2];
  return (8388608.0 + t) - 8388608.0;
}

// Adds the increments of the n pixels at q (n a multiple of 8, binade e) to *N; bytes from
// first up to last may be read. Chunks of kLumaChunk pixels whose two roundings agree add at
// once; a chunk with a half-integer Q is taken again block by block, its blocks with one by
// the exact path, in order; a chunk or block of one colour repeats its pixel's increment.
constexpr int32_t kLumaChunk = 128;

void fixedRun(const uint8_t *q, int32_t n, int32_t e, int64_t *N, const LumaMasks &m,
              const PixelMasks<3> &masks, const uint8_t *first, const uint8_t *last) {
  const LumaRatio ratio(23 - e);
  __m256i total = _mm256_setzero_si256();
  int32_t blocks = 0;
  for (int32_t i = 0; i < n; i += kLumaChunk) {
    const int32_t count = n - i < kLumaChunk ? n - i : kLumaChunk;
    const uint8_t *at = q + 3 * i;
    __m256i up, down;
    if (at - first >= 4 && last - (at + 3 * count) >= 4) {
      chunkSums<true>(at, count, ratio, m, &up, &down);
    } else {
      chunkSums<false>(at, count, ratio, m, &up, &down);
    }
    // Each lane's upper rounding is at least its lower one: equal sums mean equal lanes.
    if (sameLanes(up, down)) {
      total = _mm256_add_epi32(total, up);
      blocks += count / 8;
      continue;
    }
    *N += magicSum(total, blocks);
    total = _mm256_setzero_si256(), blocks = 0;
    const double unit = powerOfTwo(23 - e);
    if (oneColour(at, count)) {
      *N = addRepeated(*N, pixelIncrement(at, unit), count);
      continue;
    }
    for (int32_t j = 0; j < count; j += 8, at += 24) {
      __m256i a, b;
      ratio.round(lumaTerms<false>(at, m), &a, &b);
      if (sameLanes(a, b)) {
        *N += magicSum(a, 1);
      } else if (oneColour(at, 8)) {
        *N = addRepeated(*N, pixelIncrement(at, unit), 8);
      } else {
        *N = exactRun(at, 8, unit, *N, masks);
      }
    }
  }
  *N += magicSum(total, blocks);
}

float lumaMeanAvx2(int32_t h, int32_t w, int32_t stride, const uint8_t *data) {
  const PixelMasks<3> masks;
  const LumaMasks luma;
  // One past the last pixel: the wide loads stay within [data, end).
  const uint8_t *end = h > 0 ? data + int64_t{h - 1} * stride + 3 * w : data;
  float s = 0.0f;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *p = data + int64_t{r} * stride;
    int32_t x = 0;
    while (x < w) {
      if (!(s >= 256.0f)) {
        s = iimpl::lumaStep(s, p + 3 * x);
        ++x;
        continue;
      }
      uint32_t bits;
      memcpy(&bits, &s, sizeof bits);
      const int32_t e = static_cast<int32_t>(bits >> 23) - 127;
      const double unit = powerOfTwo(23 - e);  // 1 / g
      int64_t N = (bits & 0x7fffff) | 0x800000;
      // A term is below 256, so a step moves N by less than 256 / g + 1.
      const double room = (16777215.0 - static_cast<double>(N)) / (256.0 * unit + 1.0);
      const double fit = room < w - x ? room : w - x;
      const bool fixed = e >= 18 && e < 32;
      const int32_t most = fixed ? kFixedRun : kLumaRun;
      const int32_t n = static_cast<int32_t>(fit < most ? fit : most) / 8 * 8;
      if (n == 0) {
        s = iimpl::lumaStep(s, p + 3 * x);
        ++x;
        continue;
      }
      const uint8_t *q = p + 3 * x;
      if (!fixed) {
        N = exactRun(q, n, unit, N, masks);
      } else {
        fixedRun(q, n, e, &N, luma, masks, data, end);
      }
      s = static_cast<float>(N) * powerOfTwoF(e - 23);
      x += n;
    }
  }
  _mm256_zeroupper();
  return s / static_cast<float>(w * h);
}

}  // namespace

const IntensityVariant kIntensity_fma = {
    kIntensityRow_fma.name,
    kIntensityRow_fma.flag,
    {brightnessRows<1>, brightnessRows<3>, brightnessRows<4>},
    contrastAvx2,
    lumaMeanAvx2,
    saturationAvx2,
    turnHueAvx2,
    {addWeightedAvx2<1>, addWeightedAvx2<3>, addWeightedAvx2<4>},
    iimpl::adjustColor<contrastAvx2>,
    {iimpl::bgrToHsvF32Rows<yew::simd::Avx<float>, 3>,
     iimpl::bgrToHsvF32Rows<yew::simd::Avx<float>, 4>},
    {{{hsvFromColourAvx2<3, 0, 180>, hsvFromColourAvx2<3, 0, 256>},
      {hsvFromColourAvx2<3, 2, 180>, hsvFromColourAvx2<3, 2, 256>}},
     {{hsvFromColourAvx2<4, 0, 180>, hsvFromColourAvx2<4, 0, 256>},
      {hsvFromColourAvx2<4, 2, 180>, hsvFromColourAvx2<4, 2, 256>}}},
    {{{colourFromHsvAvx2<3, 0, 180>, colourFromHsvAvx2<3, 0, 256>},
      {colourFromHsvAvx2<3, 2, 180>, colourFromHsvAvx2<3, 2, 256>}},
     {{colourFromHsvAvx2<4, 0, 180>, colourFromHsvAvx2<4, 0, 256>},
      {colourFromHsvAvx2<4, 2, 180>, colourFromHsvAvx2<4, 2, 256>}}},
};

}  // namespace yew::cv::x86
