// The colour variant of the level this file is compiled for: the build generates one source per
// row of colour_variants.inc ("simd/level_<set>.h", then this file), and the row whose flag is
// that level's defines its variant here (see yew.cv/CMakeLists.txt). Each level's vector block
// converts the start of each row or row pair and the pixel equations finish it, so every level
// writes the same bytes: no block on baseline x86-64; YU12 to the 3- and 4-channel orders in
// blocks of 8 chroma pairs on 4-lane vectors with AVX (256-bit integer lanes need AVX2); NV12,
// NV21 and YU12 to RGB24 and BGR24 in blocks of 8 pixels on the level's 8 lanes with AVX2, and
// there too the packed orders to YUV 4:2:0 and to gray in steps of 32 pixels. AVX has no RGB to
// YUV or gray members: their entries take the portable ones.
#ifndef YEW_CV_X86_COLOUR_VARIANT_H
#define YEW_CV_X86_COLOUR_VARIANT_H

#ifdef __AVX__
#include "colour_simd.h"
#else
#include "colour_impl.h"
#endif

namespace yew::cv::x86 {
namespace {

#if defined(__AVX2__)
struct Block {
  using Lanes = yew::simd::level::Lanes<int32_t>;
  static constexpr bool covers(int layout, int cn) { return cn == 3; }
  static int32_t vectorPairs(int32_t w) { return (w / 8) * 4; }
};

// 8 pixels of CN bytes in one register: pixels 0-3 in the low lane, 4-7 in the high lane. The
// three-byte load takes bytes 0-15 and 8-23, so it never reads past the 8 pixels.
template <int CN>
inline __m256i load8(const uint8_t *p) {
  if constexpr (CN == 3) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  }
}

// Byte shuffle of load8's register: lane pixel q's bytes at + c .. (-1: zero), 4 bytes a pixel.
template <int CN>
inline __m256i pixelMask(int c0, int c1, int c2, int c3) {
  alignas(32) int8_t m[32];
  const int at[4] = {c0, c1, c2, c3};
  for (int lane = 0; lane < 2; ++lane) {
    const int base = CN == 3 && lane == 1 ? 4 : 0;
    for (int q = 0; q < 4; ++q) {
      for (int j = 0; j < 4; ++j) {
        m[16 * lane + 4 * q + j] = at[j] < 0 ? -1 : static_cast<int8_t>(base + CN * q + at[j]);
      }
    }
  }
  return _mm256_load_si256(reinterpret_cast<const __m256i *>(m));
}

// Four registers of 8 32-bit results, pixels in order, saturated to 32 bytes in that order.
inline __m256i bytes32(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Gray of 32 pixels a step: each pixel's two words (c0, c1) and (c2, 0) by 16-bit products
// summed in pairs, the same integer sum the tables make.
template <int Bgr, int CN>
struct VectorGray {
  static constexpr bool covered = true;
  static void run(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os,
                  uint8_t *out) {
    const __m256i m01 = pixelMask<CN>(0, -1, 1, -1), m2 = pixelMask<CN>(2, -1, -1, -1);
    const __m256i w01 = _mm256_set1_epi32(((cimpl::kGrayG) << 16) |
                                          (Bgr ? cimpl::kGrayB : cimpl::kGrayR));
    const __m256i w2 = _mm256_set1_epi32(Bgr ? cimpl::kGrayR : cimpl::kGrayB);
    const __m256i half = _mm256_set1_epi32(cimpl::kGrayHalf);
    auto gray8 = [&](const uint8_t *p) {
      const __m256i px = load8<CN>(p);
      const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(px, m01), w01),
                                         _mm256_madd_epi16(_mm256_shuffle_epi8(px, m2), w2));
      return _mm256_srli_epi32(_mm256_add_epi32(s, half), 14);
    };
    cimpl::grayRows<Bgr, CN>(h, w, is, in, os, out,
                             [&](const uint8_t *s, uint8_t *d, int32_t width) {
      int32_t x = 0;
      for (; x + 32 <= width; x += 32) {
        const uint8_t *p = s + int64_t{x} * CN;
        const __m256i g = bytes32(gray8(p), gray8(p + 8 * CN), gray8(p + 16 * CN),
                                  gray8(p + 24 * CN));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + x), g);
      }
      return x;
    });
  }
};

// RGB to YUV 4:2:0 in steps of 16 chroma pairs (32 pixels of each row): the equations on
// 32-bit lanes, chroma from the even pixels of the upper row.
template <int Layout, int Bgr, int CN>
struct VectorRgbToYuv {
  static constexpr bool covered = true;
  struct Rgb {
    __m256i r, g, b;
  };
  static void run(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t ys, uint8_t *y,
                  int32_t us, uint8_t *u, int32_t vs, uint8_t *v) {
    constexpr int R = Bgr ? 2 : 0, B = Bgr ? 0 : 2;
    const __m256i mr = pixelMask<CN>(R, -1, -1, -1), mg = pixelMask<CN>(1, -1, -1, -1),
                  mb = pixelMask<CN>(B, -1, -1, -1);
    auto rgb8 = [&](const uint8_t *p) {
      const __m256i px = load8<CN>(p);
      return Rgb{_mm256_shuffle_epi8(px, mr), _mm256_shuffle_epi8(px, mg),
                 _mm256_shuffle_epi8(px, mb)};
    };
    auto equation = [](const Rgb &c, int32_t wr, int32_t wg, int32_t wb, int32_t bias) {
      const __m256i s = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(c.r, _mm256_set1_epi32(wr)),
                           _mm256_mullo_epi32(c.g, _mm256_set1_epi32(wg))),
          _mm256_add_epi32(_mm256_mullo_epi32(c.b, _mm256_set1_epi32(wb)),
                           _mm256_set1_epi32(bias)));
      return _mm256_srai_epi32(s, 20);
    };
    auto luma = [&](const Rgb &c) {
      return equation(c, cimpl::kLr, cimpl::kLg, cimpl::kLb, cimpl::kLuma0);
    };
    // Pixels 0, 2, 4, 6 of two groups of 8: chroma pairs 0, 1, 4, 5 low, 2, 3, 6, 7 high.
    auto even = [](__m256i a, __m256i b) {
      return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a),
                                                   _mm256_castsi256_ps(b), 0x88));
    };
    auto evens = [&](const Rgb &a, const Rgb &b) {
      return Rgb{even(a.r, b.r), even(a.g, b.g), even(a.b, b.b)};
    };
    const __m256i pairOrder = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14,
                                               15, 0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7,
                                               14, 15);
    cimpl::rgbToYuvRows<Bgr, CN, Layout>(
        h, w, is, in, ys, y, us, u, vs, v,
        [&](const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *cu,
            uint8_t *cv, int32_t width) {
          int32_t k = 0;
          for (; k + 16 <= width / 2; k += 16) {
            const uint8_t *p = s0 + int64_t{2 * k} * CN, *q = s1 + int64_t{2 * k} * CN;
            const Rgb a = rgb8(p), b = rgb8(p + 8 * CN), c = rgb8(p + 16 * CN),
                      d = rgb8(p + 24 * CN);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(y0 + 2 * k),
                                bytes32(luma(a), luma(b), luma(c), luma(d)));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(y1 + 2 * k),
                                bytes32(luma(rgb8(q)), luma(rgb8(q + 8 * CN)),
                                        luma(rgb8(q + 16 * CN)), luma(rgb8(q + 24 * CN))));
            const Rgb e0 = evens(a, b), e1 = evens(c, d);
            auto uOf = [&](const Rgb &e) {
              return equation(e, cimpl::kUr, cimpl::kUgn, cimpl::kUbp, cimpl::kChroma0);
            };
            auto vOf = [&](const Rgb &e) {
              return equation(e, cimpl::kVrp, cimpl::kVgn, cimpl::kVbn, cimpl::kChroma0);
            };
            // Bytes u 0, 1, 4, 5, 8, 9, 12, 13, v the same | u 2, 3, 6, 7, ... , v the same.
            const __m256i uv = _mm256_packus_epi16(_mm256_packs_epi32(uOf(e0), uOf(e1)),
                                                   _mm256_packs_epi32(vOf(e0), vOf(e1)));
            const __m256i ordered =
                _mm256_shuffle_epi8(_mm256_permute4x64_epi64(uv, 0xd8), pairOrder);
            const __m128i cb = _mm256_castsi256_si128(ordered);
            const __m128i cr = _mm256_extracti128_si256(ordered, 1);
            if constexpr (Layout == kNv12 || Layout == kNv21) {
              const __m128i first = Layout == kNv12 ? cb : cr, second = Layout == kNv12 ? cr : cb;
              _mm_storeu_si128(reinterpret_cast<__m128i *>(cu + 2 * k),
                               _mm_unpacklo_epi8(first, second));
              _mm_storeu_si128(reinterpret_cast<__m128i *>(cu + 2 * k + 16),
                               _mm_unpackhi_epi8(first, second));
            } else {
              _mm_storeu_si128(reinterpret_cast<__m128i *>(cu + k), cb);
              _mm_storeu_si128(reinterpret_cast<__m128i *>(cv + k), cr);
            }
          }
          return k;
        });
  }
};
#define COLOUR_RGB_KERNEL VectorRgbToYuv
#define COLOUR_GRAY_KERNEL VectorGray
#elif defined(__AVX__)
struct Block {
  using Lanes = yew::simd::Sse<int32_t>;
  static constexpr bool covers(int layout, int cn) { return layout == kYu12; }
  // Blocks of 8 pairs while more than 8 remain; the last 1 to 8 pairs go by the equations.
  static int32_t vectorPairs(int32_t w) {
    const int32_t p = w / 2;
    return p > 0 ? 8 * ((p - 1) / 8) : 0;
  }
};
#define COLOUR_RGB_KERNEL cimpl::Absent3
#define COLOUR_GRAY_KERNEL cimpl::Absent2
#else
template <int Layout, int Bgr, int CN>
struct Portable {
  static constexpr bool covered = true;
  static void run(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t us,
                  const uint8_t *u, int32_t vs, const uint8_t *v, int32_t os, uint8_t *out) {
    cimpl::yuvToRgbPortable<Layout, Bgr, CN>(h, w, ys, y, us, u, vs, v, os, out);
  }
};
#define COLOUR_RGB_KERNEL cimpl::PortableRgbToYuv
#define COLOUR_GRAY_KERNEL cimpl::PortableGray
#endif

}  // namespace

#ifdef __AVX__
#define COLOUR_KERNEL cimpl::VectorYuv<Block>::Kernel
#else
#define COLOUR_KERNEL Portable
#endif
#define COLOUR_VARIANT(name, flag)                                   \
  YEW_CV_AT_FLAG(flag, extern const ColourVariant kColour_##name = \
                           cimpl::makeColourVariant<COLOUR_KERNEL, COLOUR_RGB_KERNEL, \
                                                    COLOUR_GRAY_KERNEL>(kColourRow_##name);)
#include "colour_variants.inc"
#undef COLOUR_VARIANT
#undef COLOUR_KERNEL
#undef COLOUR_RGB_KERNEL
#undef COLOUR_GRAY_KERNEL

}  // namespace yew::cv::x86

#endif
