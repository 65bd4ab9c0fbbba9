// The rotate and flip families, written once over element type, channel count and an
// instruction-set policy; each variant source includes this with its own policy and compiler
// flags. Every result is defined by the pixel maps alone, so all variants agree bit for bit.
//
// A policy provides: V (a vector), kBytes (its width), load/store (unaligned), rev8 (reverse the
// bytes of a vector), rev32 (reverse its 32-bit words) and, where kByteShuffle, shuffle8 (a
// 16-byte byte shuffle); Lanes<L> makes one from the shared lane traits (simd/lanes_*.h).
//
// Everything here has internal linkage: each variant source compiles it for its own instruction
// set, and the linker must never merge a wider copy of a helper into the portable variant.
#ifndef YEW_CV_X86_GEOMETRY_IMPL_H
#define YEW_CV_X86_GEOMETRY_IMPL_H

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

#include "geometry.h"
#include "simd/lanes_sse.h"

namespace yew::cv::x86 {
namespace {
namespace impl {

// One pixel as an opaque group of bytes: floats move as bit patterns.
// The policy over lane traits L<uint8_t> and L<uint32_t> of the shared layer. The 3-byte
// pixel reversal shuffles 16 bytes at a time where the byte shuffle exists.
template <template <class> class L>
struct Lanes {
  using B = L<uint8_t>;
  using V = typename B::V;
  static constexpr int kBytes = static_cast<int>(B::W);
  static V load(const void *p) { return B::load(static_cast<const uint8_t *>(p)); }
  static void store(void *p, V v) { B::store(static_cast<uint8_t *>(p), v); }
  static V rev8(V v) { return B::reverse(v); }
  static V rev32(V v) { return L<uint32_t>::reverse(v); }
  static constexpr bool kByteShuffle = yew::simd::Sse<uint8_t>::kShuffle;
  template <class S = yew::simd::Sse<uint8_t>>
  static __m128i shuffle8(__m128i v, __m128i idx) {
    return S::shuffle(v, idx);
  }
};

template <typename T, int CN>
struct Pixel {
  uint8_t b[sizeof(T) * CN];
};

template <typename T, int CN>
inline Pixel<T, CN> *row(T *base, int32_t stride, int32_t y) {
  return reinterpret_cast<Pixel<T, CN> *>(base + static_cast<int64_t>(stride) * y);
}
template <typename T, int CN>
inline const Pixel<T, CN> *row(const T *base, int32_t stride, int32_t y) {
  return reinterpret_cast<const Pixel<T, CN> *>(base + static_cast<int64_t>(stride) * y);
}

// Vector reversal applies to pixels of one byte or one 32-bit word.
template <typename T, int CN>
constexpr int pixelBytes() {
  return static_cast<int>(sizeof(T)) * CN;
}
template <typename T, int CN>
constexpr bool vectorReversible() {
  return pixelBytes<T, CN>() == 1 || pixelBytes<T, CN>() == 4;
}

template <class P, int E>
inline typename P::V reverse(typename P::V v) {
  if constexpr (E == 1) {
    return P::rev8(v);
  } else {
    return P::rev32(v);
  }
}

// d[i] = s[n - 1 - i] for n pixels; s and d do not overlap.
template <class P, typename T, int CN>
inline void reverseRow(const Pixel<T, CN> *s, Pixel<T, CN> *d, int32_t n) {
  int32_t i = 0;
  if constexpr (vectorReversible<T, CN>()) {
    constexpr int E = pixelBytes<T, CN>();
    constexpr int32_t kPix = P::kBytes / E;
    for (; i + kPix <= n; i += kPix) {
      auto v = P::load(s + n - i - kPix);
      P::store(d + i, reverse<P, E>(v));
    }
  }
  for (; i < n; ++i) d[i] = s[n - 1 - i];
}

// 16 x 16 byte transpose: out[j] byte r = in[r] byte j.
inline void transpose16(__m128i a[16]) {
  __m128i b[16], c[16], d[16];
  for (int i = 0; i < 8; ++i) {
    b[i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
    b[i + 8] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
  }
  for (int h = 0; h < 16; h += 8) {
    for (int i = 0; i < 4; ++i) {
      c[h + i] = _mm_unpacklo_epi16(b[h + 2 * i], b[h + 2 * i + 1]);
      c[h + i + 4] = _mm_unpackhi_epi16(b[h + 2 * i], b[h + 2 * i + 1]);
    }
  }
  for (int q = 0; q < 16; q += 4) {
    for (int i = 0; i < 2; ++i) {
      d[q + i] = _mm_unpacklo_epi32(c[q + 2 * i], c[q + 2 * i + 1]);
      d[q + i + 2] = _mm_unpackhi_epi32(c[q + 2 * i], c[q + 2 * i + 1]);
    }
  }
  for (int p = 0; p < 16; p += 2) {
    a[p] = _mm_unpacklo_epi64(d[p], d[p + 1]);
    a[p + 1] = _mm_unpackhi_epi64(d[p], d[p + 1]);
  }
}

// Destination pixel (x, y) of a quarter turn reads source (y, H - 1 - x) at 90 degrees and
// (W - 1 - y, x) at 270 degrees.
template <typename T, int CN, int Angle>
inline void quarterPixels(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t ds, T *dst,
                          int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
  if (x0 >= x1) return;
  // Along a destination row the source pointer moves by one source row per pixel; four
  // destination rows at a time read four neighbouring pixels of each source row.
  using Px = Pixel<T, CN>;
  const int64_t step = Angle == 90 ? -int64_t{ss} : int64_t{ss};
  auto first = [&](int32_t y) {
    return Angle == 90 ? reinterpret_cast<const T *>(row<T, CN>(src, ss, sh - 1 - x0) + y)
                       : reinterpret_cast<const T *>(row<T, CN>(src, ss, x0) + (sw - 1 - y));
  };
  constexpr int kNext = Angle == 90 ? 1 : -1;  // the source pixel of destination row y + 1
  int32_t y = y0;
  for (; y + 4 <= y1; y += 4) {
    Px *d0 = row<T, CN>(dst, ds, y), *d1 = row<T, CN>(dst, ds, y + 1);
    Px *d2 = row<T, CN>(dst, ds, y + 2), *d3 = row<T, CN>(dst, ds, y + 3);
    const T *s = first(y);
    for (int32_t x = x0; x < x1; ++x, s += step) {
      const Px *p = reinterpret_cast<const Px *>(s);
      d0[x] = p[0];
      d1[x] = p[kNext];
      d2[x] = p[2 * kNext];
      d3[x] = p[3 * kNext];
    }
  }
  for (; y < y1; ++y) {
    Px *d = row<T, CN>(dst, ds, y);
    const T *s = first(y);
    for (int32_t x = x0; x < x1; ++x, s += step) d[x] = *reinterpret_cast<const Px *>(s);
  }
}

// A 16 x 16 block of a one-byte quarter turn with its top-left destination pixel at (x0, y0).
template <int Angle>
inline void quarterBlockU8(int32_t sh, int32_t sw, int32_t ss, const uint8_t *src, int32_t ds,
                           uint8_t *dst, int32_t y0, int32_t x0) {
  __m128i a[16];
  if (Angle == 90) {
    // Vector c holds source row H - 1 - (x0 + c) from column y0: transposed, row r of the
    // block.
    for (int c = 0; c < 16; ++c) {
      a[c] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(
          src + static_cast<int64_t>(ss) * (sh - 1 - x0 - c) + y0));
    }
    transpose16(a);
    for (int r = 0; r < 16; ++r) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + static_cast<int64_t>(ds) * (y0 + r) + x0),
                       a[r]);
    }
  } else {
    // Vector c holds source row x0 + c from column W - 16 - y0; transposed row k is destination
    // row 15 - k, so no byte reversal is needed.
    for (int c = 0; c < 16; ++c) {
      a[c] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(
          src + static_cast<int64_t>(ss) * (x0 + c) + (sw - 16 - y0)));
    }
    transpose16(a);
    for (int r = 0; r < 16; ++r) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + static_cast<int64_t>(ds) * (y0 + r) + x0),
                       a[15 - r]);
    }
  }
}

// Quarter turns: 64 x 64 tiles over the largest multiple of 64 in both directions, then the
// remaining rows across the whole width, then the remaining columns of the tiled rows. The
// tiles keep the strided side of the access inside a few source rows.
template <class P, typename T, int CN, int Angle>
void rotateQuarter(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh, int32_t dw,
                   int32_t ds, T *dst) {
  if (dh <= 0 || dw <= 0) return;
  constexpr int32_t kTile = 64;
  const int32_t R = dh - dh % kTile, K = dw - dw % kTile;
  for (int32_t ty = 0; ty < R; ty += kTile) {
    for (int32_t tx = 0; tx < K; tx += kTile) {
      if constexpr (pixelBytes<T, CN>() == 1) {
        for (int32_t by = ty; by < ty + kTile; by += 16) {
          for (int32_t bx = tx; bx < tx + kTile; bx += 16) {
            quarterBlockU8<Angle>(sh, sw, ss, reinterpret_cast<const uint8_t *>(src), ds,
                                  reinterpret_cast<uint8_t *>(dst), by, bx);
          }
        }
      } else {
        quarterPixels<T, CN, Angle>(sh, sw, ss, src, ds, dst, ty, ty + kTile, tx, tx + kTile);
      }
    }
  }
  quarterPixels<T, CN, Angle>(sh, sw, ss, src, ds, dst, R, dh, 0, dw);
  quarterPixels<T, CN, Angle>(sh, sw, ss, src, ds, dst, 0, R, K, dw);
}

// Half turn: destination row y is source row H - 1 - y read backwards from pixel W - 1.
template <class P, typename T, int CN>
void rotateHalf(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh, int32_t dw,
                int32_t ds, T *dst) {
  if (dh <= 0 || dw <= 0) return;
  for (int32_t y = 0; y < dh; ++y) {
    reverseRow<P, T, CN>(row<T, CN>(src, ss, sh - 1 - y) + (sw - dw), row<T, CN>(dst, ds, y), dw);
  }
}

// Vertical flip: mirrored row pairs, both read before either is written, so it works in place.
template <class P, typename T, int CN>
void flipVertical(const T *src, int32_t h, int32_t w, int32_t ss, int32_t ds, T *dst) {
  if (h <= 0 || w <= 0) return;
  const int32_t n = w * pixelBytes<T, CN>();
  for (int32_t i = 0; i < (h + 1) / 2; ++i) {
    const uint8_t *top = reinterpret_cast<const uint8_t *>(row<T, CN>(src, ss, i));
    const uint8_t *bot = reinterpret_cast<const uint8_t *>(row<T, CN>(src, ss, h - 1 - i));
    uint8_t *dtop = reinterpret_cast<uint8_t *>(row<T, CN>(dst, ds, i));
    uint8_t *dbot = reinterpret_cast<uint8_t *>(row<T, CN>(dst, ds, h - 1 - i));
    int32_t k = 0;
    for (; k + P::kBytes <= n; k += P::kBytes) {
      auto a = P::load(top + k), b = P::load(bot + k);
      P::store(dbot + k, a);
      P::store(dtop + k, b);
    }
    for (; k < n; ++k) {
      const uint8_t a = top[k], b = bot[k];
      dbot[k] = a;
      dtop[k] = b;
    }
  }
}

// Mirrors the pixel pairs (j, w - 1 - j) of one row (kPair false: A into destination A) or of
// two rows at once (destination A takes source B reversed and destination B source A reversed).
// Every value is read before its pair is written, so the kernels work in place.
// Three-byte pixels, five at a time in 16-byte vectors: left blocks are loaded from the first
// byte of pixel j, right blocks from the byte before pixel r, so both loads stay inside the row.
// The sixteenth byte of each store lies in a pixel of the untouched middle and is written back
// with the value it holds in that destination row (in place) or overwritten later (out of
// place); the blocks therefore need a gap of at least one pixel between them.
template <class P>
struct Rgb5 {
  static __m128i fromRight(__m128i right, __m128i keep_left) {
    const __m128i idx = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -128);
    const __m128i m15 = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
    return _mm_or_si128(P::shuffle8(right, idx), _mm_and_si128(keep_left, m15));
  }
  static __m128i fromLeft(__m128i left, __m128i keep_right) {
    const __m128i idx = _mm_setr_epi8(-128, 12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2);
    const __m128i m0 = _mm_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm_or_si128(P::shuffle8(left, idx), _mm_and_si128(keep_right, m0));
  }
};

inline __m128i load16(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void store16(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

template <class P, typename T, int CN, bool kPair>
inline void mirrorRows(const Pixel<T, CN> *sa, const Pixel<T, CN> *sb, Pixel<T, CN> *da,
                       Pixel<T, CN> *db, int32_t w) {
  int32_t j = 0;
  if constexpr (vectorReversible<T, CN>()) {
    constexpr int E = pixelBytes<T, CN>();
    constexpr int32_t kPix = P::kBytes / E;
    for (; 2 * (j + kPix) <= w; j += kPix) {
      const int32_t r = w - j - kPix;
      auto al = P::load(sa + j), ar = P::load(sa + r);
      if constexpr (kPair) {
        auto bl = P::load(sb + j), br = P::load(sb + r);
        P::store(da + j, reverse<P, E>(br));
        P::store(da + r, reverse<P, E>(bl));
        P::store(db + j, reverse<P, E>(ar));
        P::store(db + r, reverse<P, E>(al));
      } else {
        P::store(da + j, reverse<P, E>(ar));
        P::store(da + r, reverse<P, E>(al));
      }
    }
  }
  if constexpr (pixelBytes<T, CN>() == 3 && P::kByteShuffle) {
    using R5 = Rgb5<P>;
    auto *ua = reinterpret_cast<const uint8_t *>(sa), *ub = reinterpret_cast<const uint8_t *>(sb);
    auto *va = reinterpret_cast<uint8_t *>(da), *vb = reinterpret_cast<uint8_t *>(db);
    for (; 2 * (j + 5) < w; j += 5) {
      const int32_t l = 3 * j, r = 3 * (w - j - 5) - 1;
      const __m128i al = load16(ua + l), ar = load16(ua + r);
      if constexpr (kPair) {
        const __m128i bl = load16(ub + l), br = load16(ub + r);
        store16(va + l, R5::fromRight(br, al));
        store16(va + r, R5::fromLeft(bl, ar));
        store16(vb + l, R5::fromRight(ar, bl));
        store16(vb + r, R5::fromLeft(al, br));
      } else {
        store16(va + l, R5::fromRight(ar, al));
        store16(va + r, R5::fromLeft(al, ar));
      }
    }
  }
  for (; j < (w + 1) / 2; ++j) {
    const int32_t r = w - 1 - j;
    const Pixel<T, CN> al = sa[j], ar = sa[r];
    if constexpr (kPair) {
      const Pixel<T, CN> bl = sb[j], br = sb[r];
      da[j] = br;
      da[r] = bl;
      db[j] = ar;
      db[r] = al;
    } else {
      da[j] = ar;
      da[r] = al;
    }
  }
}

template <class P, typename T, int CN>
void flipHorizontal(const T *src, int32_t h, int32_t w, int32_t ss, int32_t ds, T *dst) {
  if (h <= 0 || w <= 0) return;
  for (int32_t y = 0; y < h; ++y) {
    Pixel<T, CN> *d = row<T, CN>(dst, ds, y);
    mirrorRows<P, T, CN, false>(row<T, CN>(src, ss, y), nullptr, d, nullptr, w);
  }
}

template <class P, typename T, int CN>
void flipBoth(const T *src, int32_t h, int32_t w, int32_t ss, int32_t ds, T *dst) {
  if (h <= 0 || w <= 0) return;
  for (int32_t i = 0; i < (h + 1) / 2; ++i) {
    mirrorRows<P, T, CN, true>(row<T, CN>(src, ss, i), row<T, CN>(src, ss, h - 1 - i),
                         row<T, CN>(dst, ds, i), row<T, CN>(dst, ds, h - 1 - i), w);
  }
}

template <class P, typename T, int CN>
constexpr void fillVariantRow(RotateKernel<T> (&rot)[3], FlipKernel<T> (&flip)[3]) {
  rot[0] = rotateQuarter<P, T, CN, 90>;
  rot[1] = rotateHalf<P, T, CN>;
  rot[2] = rotateQuarter<P, T, CN, 270>;
  flip[0] = flipVertical<P, T, CN>;
  flip[1] = flipHorizontal<P, T, CN>;
  flip[2] = flipBoth<P, T, CN>;
}

template <class P>
constexpr GeometryVariant makeVariant(VariantRow row) {
  GeometryVariant v{};
  v.name = row.name;
  v.flag = row.flag;
  fillVariantRow<P, uint8_t, 1>(v.rotate_u8[0], v.flip_u8[0]);
  fillVariantRow<P, uint8_t, 2>(v.rotate_u8[1], v.flip_u8[1]);
  fillVariantRow<P, uint8_t, 3>(v.rotate_u8[2], v.flip_u8[2]);
  fillVariantRow<P, uint8_t, 4>(v.rotate_u8[3], v.flip_u8[3]);
  fillVariantRow<P, float, 1>(v.rotate_f32[0], v.flip_f32[0]);
  fillVariantRow<P, float, 2>(v.rotate_f32[1], v.flip_f32[1]);
  fillVariantRow<P, float, 3>(v.rotate_f32[2], v.flip_f32[2]);
  fillVariantRow<P, float, 4>(v.rotate_f32[3], v.flip_f32[3]);
  return v;
}

}  // namespace impl
}  // namespace
}  // namespace yew::cv::x86

#endif
