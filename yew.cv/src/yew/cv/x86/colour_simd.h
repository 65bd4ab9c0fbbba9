// The vector block of the YUV to RGB family for the VEX-encoded variants: chroma duplicated to
// its two pixels, the pixel equations on 32-bit lanes (the policy's arithmetic), saturation by
// packing, and interleaving into 24 or 32 bytes per 8 pixels. Included by vector sources only.
//
// A policy provides Lanes (32-bit integer lane traits of the shared layer, 4 or 8 lanes, on
// which the pixel equations run), vectorPairs (chroma pairs per row pair handled here, a
// multiple of 4) and covers (which layouts and channel counts the variant has).
#ifndef YEW_CV_X86_COLOUR_SIMD_H
#define YEW_CV_X86_COLOUR_SIMD_H

#include <immintrin.h>
#include <string.h>

#include "colour_impl.h"
#include "simd/lanes_sse.h"

namespace yew::cv::x86 {
namespace {
namespace cimpl {

inline __m128i load4(const uint8_t *p) {
  int32_t t;
  memcpy(&t, p, 4);
  return _mm_cvtsi32_si128(t);
}

// Byte shuffle for 8 pixels of three channels held as A = (c0 x8, c1 x8), B = (c2 x8): output
// byte j (from 'first' on) takes pixel j / 3, channel j % 3, from A (fromA) or from B.
inline __m128i interleaveMask(int first, bool fromA) {
  alignas(16) int8_t m[16];
  for (int j = 0; j < 16; ++j) {
    const int pos = first + j, px = pos / 3, ch = pos % 3;
    m[j] = fromA ? (ch == 2 ? -128 : static_cast<int8_t>(ch * 8 + px))
                 : (ch == 2 ? static_cast<int8_t>(px) : -128);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i *>(m));
}

struct InterleaveMasks {
  __m128i a0 = interleaveMask(0, true), b0 = interleaveMask(0, false);
  __m128i a1 = interleaveMask(16, true), b1 = interleaveMask(16, false);
};

// The pixel equations for the D::W pixels whose luma and chroma bytes lead y, u and v.
template <class D>
inline void equations(__m128i y, __m128i u, __m128i v, typename D::V &r, typename D::V &g,
                      typename D::V &b) {
  using V = typename D::V;
  const V yl = D::mullo(D::max(D::sub(D::widen(y), D::set1(16)), D::set1(0)), D::set1(kYScale));
  const V ul = D::sub(D::widen(u), D::set1(128));
  const V vl = D::sub(D::widen(v), D::set1(128));
  const V half = D::set1(kHalf);
  r = D::shiftRightArith(D::add(D::add(yl, D::mullo(vl, D::set1(kVr))), half), 20);
  g = D::shiftRightArith(
      D::add(D::sub(D::sub(yl, D::mullo(vl, D::set1(kVg))), D::mullo(ul, D::set1(kUg))), half),
      20);
  b = D::shiftRightArith(D::add(D::add(yl, D::mullo(ul, D::set1(kUb))), half), 20);
}

// The equations for 8 pixels: luma and duplicated chroma in the low 8 bytes in, R, G, B in the
// low 8 bytes out (saturated), on 8 lanes at once or on two halves of 4.
template <class D>
inline void rgb8(__m128i y8, __m128i u8, __m128i v8, __m128i &r, __m128i &g, __m128i &b) {
  typename D::V r0, g0, b0;
  equations<D>(y8, u8, v8, r0, g0, b0);
  if constexpr (D::W == 8) {
    r = D::narrowU8(r0), g = D::narrowU8(g0), b = D::narrowU8(b0);
  } else {
    typename D::V r1, g1, b1;
    equations<D>(_mm_srli_si128(y8, 4), _mm_srli_si128(u8, 4), _mm_srli_si128(v8, 4), r1, g1, b1);
    r = D::narrowU8(r0, r1), g = D::narrowU8(g0, g1), b = D::narrowU8(b0, b1);
  }
}

template <class P, int Bgr, int CN>
inline void yuvStep8(const uint8_t *yp, __m128i u8, __m128i v8, uint8_t *o,
                     const InterleaveMasks &m) {
  __m128i r, g, b;
  const __m128i y8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(yp));
  rgb8<typename P::Lanes>(y8, u8, v8, r, g, b);
  const __m128i first = Bgr ? b : r, third = Bgr ? r : b;
  if constexpr (CN == 3) {
    const __m128i a = _mm_unpacklo_epi64(first, g);
    const __m128i lo = _mm_or_si128(_mm_shuffle_epi8(a, m.a0), _mm_shuffle_epi8(third, m.b0));
    const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(a, m.a1), _mm_shuffle_epi8(third, m.b1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 16), hi);
  } else {
    const __m128i fg = _mm_unpacklo_epi8(first, g);
    const __m128i ta = _mm_unpacklo_epi8(third, _mm_set1_epi8(-1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi16(fg, ta));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), _mm_unpackhi_epi16(fg, ta));
  }
}

// Chroma of pairs k .. k + 3, each value twice (for the two pixels of its block).
template <int Layout>
inline void chroma8(const uint8_t *cu, const uint8_t *cv, int32_t k, __m128i &u8, __m128i &v8) {
  if constexpr (Layout == kYu12) {
    const __m128i u = load4(cu + k), v = load4(cv + k);
    u8 = _mm_unpacklo_epi8(u, u);
    v8 = _mm_unpacklo_epi8(v, v);
  } else {
    const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cu + 2 * k));
    const __m128i even = _mm_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i odd = _mm_setr_epi8(1, 1, 3, 3, 5, 5, 7, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    u8 = _mm_shuffle_epi8(c, Layout == kNv12 ? even : odd);
    v8 = _mm_shuffle_epi8(c, Layout == kNv12 ? odd : even);
  }
}

template <class P>
struct VectorYuv {
  template <int Layout, int Bgr, int CN>
  struct Kernel {
    static constexpr bool covered = P::covers(Layout, CN);
    static void run(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t us,
                    const uint8_t *u, int32_t vs, const uint8_t *v, int32_t os, uint8_t *out) {
      const InterleaveMasks masks;
      yuvRows<Layout, Bgr, CN>(
          h, w, ys, y, us, u, vs, v, os, out,
          [&masks](const uint8_t *y0, const uint8_t *y1, const uint8_t *cu, const uint8_t *cv,
             uint8_t *o0, uint8_t *o1, int32_t width) {
            const int32_t pairs = P::vectorPairs(width);
            for (int32_t k = 0; k < pairs; k += 4) {
              __m128i u8, v8;
              chroma8<Layout>(cu, cv, k, u8, v8);
              yuvStep8<P, Bgr, CN>(y0 + 2 * k, u8, v8, o0 + 2 * k * CN, masks);
              yuvStep8<P, Bgr, CN>(y1 + 2 * k, u8, v8, o1 + 2 * k * CN, masks);
            }
            return pairs;
          });
    }
  };
};

}  // namespace cimpl
}  // namespace
}  // namespace yew::cv::x86

#endif
