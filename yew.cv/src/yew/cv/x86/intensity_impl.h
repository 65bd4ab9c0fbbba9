// Shared pieces of the intensity families: the three roundings to bytes, the contrast luma
// mean, the byte HSV pixel equations (the vector blocks' row tails) and the combined
// adjustment written once over its contrast step. Internal linkage:
// each variant source compiles its own copy for its own instruction set.
#ifndef YEW_CV_X86_INTENSITY_IMPL_H
#define YEW_CV_X86_INTENSITY_IMPL_H

#include <float.h>
#include <math.h>
#include <stdint.h>

#include "intensity.h"
#include "simd/lanes_scalar.h"

namespace yew::cv::x86 {

namespace detail {

// Division tables of the byte HSV conversions in Q12; entry 0 is 0.
struct HsvTables {
  int32_t sat[256], hue180[256], hue256[256];
};
const HsvTables &hsvTables();

// What the hue byte alone decides in the conversion back: its sector and the fraction in it.
struct HueSectors {
  int32_t sector[256];
  float f[256];
};
const HueSectors &hueSectors(int32_t range);  // 180 or 256

}  // namespace detail

namespace {
namespace iimpl {

constexpr float kHueScale360 = 360.0f * 0.0027777778f;

// Each saturates to 0..255 before converting, so huge and NaN values (NaN to 0) never reach an
// undefined float-to-int conversion.
inline uint8_t satTrunc(float v) {
  return v > 0.0f ? (v < 255.0f ? static_cast<uint8_t>(static_cast<int32_t>(v)) : 255) : 0;
}
// Half away from zero: only positive values survive the clamp, and v + 0.5 is exact in double.
inline uint8_t satAway(float v) {
  return v > 0.0f ? (v < 255.0f ? static_cast<uint8_t>(static_cast<int32_t>(double{v} + 0.5)) : 255)
                  : 0;
}
// Nearest, ties to even (the default rounding mode).
inline uint8_t satEven(float v) {
  const float r = nearbyintf(v);
  return r > 0.0f ? (r < 255.0f ? static_cast<uint8_t>(static_cast<int32_t>(r)) : 255) : 0;
}

// One step of the contrast kernel's luma sum, byte 0 as red: the double-precision term added
// to the float sum and rounded back to float.
inline float lumaStep(float s, const uint8_t *p) {
  return static_cast<float>(((0.587 * p[1] + 0.299 * p[0]) + 0.114 * p[2]) + s);
}

// Mean luma: the float running sum of lumaStep in row order over the pixel count.
inline float lumaMean(int32_t h, int32_t w, int32_t stride, const uint8_t *data) {
  float s = 0.0f;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *p = data + int64_t{r} * stride;
    for (int32_t x = 0; x < w; ++x) s = lumaStep(s, p + 3 * x);
  }
  return s / static_cast<float>(w * h);
}

// One pixel of the saturation kernel: double-precision luma, single-precision blend, truncated.
inline void saturationPixel(uint8_t *p, float factor) {
  const float gray = static_cast<float>((0.299 * p[0] + 0.587 * p[1]) + 0.114 * p[2]);
  const float a = gray * (1.0f - factor);
  for (int c = 0; c < 3; ++c) p[c] = satTrunc(factor * p[c] + a);
}

// One pixel of the hue kernel's turn (the row tails of the vector members).
inline void turnPixel(const uint8_t *p, uint8_t *o, const uint8_t *table) {
  o[0] = table[p[0]], o[1] = p[1], o[2] = p[2];
}

// The 256-bit contrast step on one row's bytes from index i on: multiply then add, to even.
inline void contrastTail(uint8_t *row, int32_t i, int32_t n, float factor, float offset) {
  for (; i < n; ++i) row[i] = satEven(factor * row[i] + offset);
}

// Saturation step of the combined adjustment: luma weights of 19595, 38470 and 7471 / 65536.
inline void colourSaturation(uint8_t *p, float factor) {
  const float gray = p[0] * 0.29899597f + p[1] * 0.58700562f + p[2] * 0.11399841f;
  const float a = gray * (1.0f - factor);
  for (int c = 0; c < 3; ++c) p[c] = satEven(factor * p[c] + a);
}

// Hue step of the combined adjustment, byte 0 as red; k = truncate(shift x 255).
inline void colourHue(uint8_t *p, int32_t k) {
  const int32_t R = p[0], G = p[1], B = p[2];
  const int32_t M = R > G ? (R > B ? R : B) : (G > B ? G : B);
  const int32_t mn = R < G ? (R < B ? R : B) : (G < B ? G : B);
  if (M == 0) return;
  const int32_t d = M - mn;
  const float s = static_cast<float>(d) / static_cast<float>(M);
  const int32_t sb = static_cast<int32_t>(nearbyintf(s * 255.0f));
  // Sb is 0 exactly when d is 0; testing it first keeps 0/0 out of the hue.
  if (sb == 0) return;
  const float fd = static_cast<float>(d);
  const float h = M == R ? (G - B) / fd : M == G ? 2.0f + (B - R) / fd : 4.0f + (R - G) / fd;
  const double frac = fmod(double{h} / 6.0 + 1.0, 1.0);
  const int32_t hb = static_cast<int32_t>(nearbyint(frac * 255.0));
  const double u = static_cast<double>(((hb + k) % 256 + 256) % 256) * 6.0 / 255.0;
  const double sector = floor(u), f = u - sector, wt = sb / 255.0;
  const uint8_t pb = satEven(static_cast<float>((1.0 - wt) * M + 0.5));
  const uint8_t qb = satEven(static_cast<float>((1.0 - wt * f) * M + 0.5));
  const uint8_t tb = satEven(static_cast<float>((1.0 - (1.0 - f) * wt) * M + 0.5));
  const uint8_t mb = static_cast<uint8_t>(M);
  uint8_t r, g, b;
  switch (static_cast<int32_t>(sector) % 6) {
    case 0: r = mb, g = tb, b = pb; break;
    case 1: r = qb, g = mb, b = pb; break;
    case 2: r = pb, g = mb, b = tb; break;
    case 3: r = pb, g = qb, b = mb; break;
    case 4: r = tb, g = pb, b = mb; break;
    default: r = mb, g = pb, b = qb; break;
  }
  p[0] = r, p[1] = g, p[2] = b;
}

// One pixel of the float BGR to HSV conversion (hue range 360). Maximum and minimum pick as
// the vector instructions do (the second operand unless the first is strictly beyond it), so
// the AVX variant matches even for NaN.
inline void hsvPixelF32(const float *p, float *o) {
  const float B = p[0], G = p[1], R = p[2];
  const float bg = B > G ? B : G, v = bg > R ? bg : R;
  const float bgm = B < G ? B : G, mn = bgm < R ? bgm : R, d = v - mn;
  const float s = d / (fabsf(v) + FLT_EPSILON);
  const float m = 60.0f / (d + FLT_EPSILON);
  float angle = v == R ? (G - B) * m : v == G ? (B - R) * m + 120.0f : (R - G) * m + 240.0f;
  if (angle < 0.0f) angle += 360.0f;
  o[0] = kHueScale360 * angle;
  o[1] = s;
  o[2] = v;
}

// The float BGR/BGRA to HSV conversion written once over float lane traits K: K::W pixels a
// step, their channels gathered into lanes, with the formulas of hsvPixelF32 in the same order
// (the traits' max, min and selections pick as its comparisons do), so every K writes the
// portable bits; the rest of a row goes one pixel at a time.
template <class K, int CN>
void bgrToHsvF32Rows(int32_t h, int32_t w, int32_t is, const float *in, int32_t os, float *out) {
  using V = typename K::V;
  constexpr int32_t W = static_cast<int32_t>(K::W);
  const V eps = K::set1(FLT_EPSILON), sixty = K::set1(60.0f), zero = K::set1(0.0f);
  const V c120 = K::set1(120.0f), c240 = K::set1(240.0f), c360 = K::set1(360.0f);
  const V hs = K::set1(kHueScale360);
  for (int32_t r = 0; r < h; ++r) {
    const float *p = in + int64_t{r} * is;
    float *o = out + int64_t{r} * os;
    int32_t x = 0;
    for (; x + W <= w; x += W) {
      float c[3][W], res[3][W];
      for (int32_t j = 0; j < W; ++j) {
        for (int k = 0; k < 3; ++k) c[k][j] = p[(x + j) * CN + k];
      }
      const V B = K::load(c[0]), G = K::load(c[1]), R = K::load(c[2]);
      const V v = K::max(K::max(B, G), R);
      const V d = K::sub(v, K::min(K::min(B, G), R));
      const V s = K::div(d, K::add(K::abs(v), eps));
      const V m = K::div(sixty, K::add(d, eps));
      const V atR = K::mul(K::sub(G, B), m);
      const V atG = K::add(K::mul(K::sub(B, R), m), c120);
      const V atB = K::add(K::mul(K::sub(R, G), m), c240);
      V angle = K::selectEqual(v, R, atR, K::selectEqual(v, G, atG, atB));
      angle = K::selectLess(angle, zero, K::add(angle, c360), angle);
      K::store(res[0], K::mul(hs, angle));
      K::store(res[1], s);
      K::store(res[2], v);
      for (int32_t j = 0; j < W; ++j) {
        for (int k = 0; k < 3; ++k) o[(x + j) * 3 + k] = res[k][j];
      }
    }
    for (; x < w; ++x) hsvPixelF32(p + x * CN, o + 3 * x);
  }
}

// The sector rows of the HSV-to-colour conversions: indices into {v, p, q, t} for bytes 0..2.
constexpr int kSectors[6][3] = {{1, 3, 0}, {1, 0, 2}, {3, 0, 1}, {0, 2, 1}, {0, 1, 3}, {2, 1, 0}};

inline void hsvTab(float s, float v, float f, float tab[4]) {
  tab[0] = v;
  tab[1] = v * (1.0f - s);
  tab[2] = v * (1.0f - s * f);
  tab[3] = v * (1.0f - s * (1.0f - f));
}

// One pixel of colour (blue at index Blue) to H, S, V bytes.
template <int CN, int Blue, int Range>
inline void hsvPixelU8(const uint8_t *p, uint8_t *o, const detail::HsvTables &t) {
  const int32_t *hdiv = Range == 180 ? t.hue180 : t.hue256;
  const int32_t B = p[Blue], G = p[1], R = p[Blue ^ 2];
  const int32_t v = B > G ? (B > R ? B : R) : (G > R ? G : R);
  const int32_t mn = B < G ? (B < R ? B : R) : (G < R ? G : R);
  const int32_t d = v - mn;
  const int32_t s = (d * t.sat[v] + 2048) >> 12;
  const int32_t hg = v == G ? B - R + 2 * d : R - G + 4 * d;
  int32_t hh = v == R ? G - B : hg;
  hh = hh * hdiv[d] + 2048;
  const bool negative = hh < 0;
  hh = (hh >> 12) + (negative ? Range : 0);
  o[0] = static_cast<uint8_t>(hh < 0 ? 0 : hh > 255 ? 255 : hh);
  o[1] = static_cast<uint8_t>(s);
  o[2] = static_cast<uint8_t>(v);
}

// One H, S, V pixel back to colour: S and V scaled by 0.003921569 in single precision, each
// byte the integer part of (x x 255, widened to double) + 0.5.
template <int CN, int Blue>
inline void colourPixelU8(const uint8_t *p, uint8_t *o, const detail::HueSectors &hs) {
  const float s = p[1] * 0.003921569f, v = p[2] * 0.003921569f;
  float c[3];
  if (s == 0.0f) {
    c[0] = c[1] = c[2] = v;
  } else {
    float tab[4];
    hsvTab(s, v, hs.f[p[0]], tab);
    const int *row = kSectors[hs.sector[p[0]]];
    for (int k = 0; k < 3; ++k) c[k] = tab[row[k]];
  }
  for (int k = 0; k < 3; ++k) {
    o[Blue == 0 ? k : 2 - k] = static_cast<uint8_t>(static_cast<int32_t>(double{c[k] * 255.0f} + 0.5));
  }
  if constexpr (CN == 4) o[3] = 255;
}

// The combined adjustment; Contrast(h, w, stride, data, factor, mean) is the variant's 256-bit
// contrast step.
template <ContrastRowsU8 Contrast>
void adjustColor(int32_t h, int32_t w, int32_t stride, uint8_t *data, float contrast,
                 float saturation, float hue, int32_t count, const int32_t *codes) {
  if (h < 1 || w < 1) return;
  const float kf = hue * 255.0f;
  // Shifts beyond the int32 range wrap like any other multiple of a full turn.
  const int32_t k = kf > -2147483648.0f && kf < 2147483648.0f ? static_cast<int32_t>(kf) % 256 : 0;
  for (int32_t i = 0; i < count && codes[i] != 0; ++i) {
    if (codes[i] == 1) {
      Contrast(h, w, stride, data, contrast, lumaMean(h, w, stride, data));
    } else if (codes[i] == 2 || codes[i] == 3) {
      for (int32_t r = 0; r < h; ++r) {
        uint8_t *p = data + int64_t{r} * stride;
        for (int32_t x = 0; x < w; ++x, p += 3) {
          if (codes[i] == 2) {
            colourSaturation(p, saturation);
          } else {
            colourHue(p, k);
          }
        }
      }
    }
  }
}

}  // namespace iimpl
}  // namespace
}  // namespace yew::cv::x86

#endif
