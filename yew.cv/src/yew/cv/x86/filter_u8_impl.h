// The streamed 8-bit kernels written once over a vector type V: the integer passes of the
// Gaussian engine and the 3 x 3 median. Each variant file includes this with its own V and is
// compiled for that level alone; internal linkage keeps the copies apart. V provides I (the
// vector), kBytes bytes or kWords 16-bit lanes per vector, and the operations used below;
// Lanes<L> makes one from the shared lane traits (simd/lanes_*.h).
//
// Gaussian: with the taps reduced by their common power-of-two factor g (StreamTaps), the
// row pass gives R' = R / g <= 255 x 256 exactly in 16-bit lanes and the column pass
// T' = sum t'[i] R'[i]; the output round-to-even(T' / 2^s) equals the float column pass's,
// which is exact for these taps (every product and partial sum an integer times 2^-16 below
// 2^24). Rows stream through a ring of n row-pass rows, a strip of columns at a time.
#ifndef YEW_CV_X86_FILTER_U8_IMPL_H
#define YEW_CV_X86_FILTER_U8_IMPL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "filter.h"
#include "filter_rows.h"
#include "filter_scratch.h"
#include "simd/lanes_sse.h"

namespace yew::cv::x86 {
namespace {

// V over lane traits L<uint8_t>, L<uint16_t>, L<int32_t> and L<float>, which share one register.
template <template <class> class L>
struct Lanes {
  using B = L<uint8_t>;
  using H = L<uint16_t>;
  using D = L<int32_t>;
  using F = L<float>;
  using I = typename B::V;
  static constexpr size_t kBytes = B::W, kWords = H::W;
  static I loadBytes(const uint8_t *p) { return B::load(p); }
  static void storeBytes(uint8_t *p, I v) { B::store(p, v); }
  static I minU8(I a, I b) { return B::min(a, b); }
  static I maxU8(I a, I b) { return B::max(a, b); }
  // kWords bytes widened to 16-bit lanes.
  static I widen(const uint8_t *p) { return H::widen(p); }
  static I loadWords(const uint16_t *p) { return H::load(p); }
  static void storeWords(uint16_t *p, I v) { H::store(p, v); }
  static I set16(int16_t v) { return H::set1(static_cast<uint16_t>(v)); }
  static I set32(int32_t v) { return D::set1(v); }
  static I add16(I a, I b) { return H::add(a, b); }
  static I mullo16(I a, I b) { return H::mullo(a, b); }
  static I xor_(I a, I b) { return H::bitXor(a, b); }
  static I and_(I a, I b) { return H::bitAnd(a, b); }
  static I srl16(I a, int32_t n) { return H::shiftRight(a, n); }
  static I add32(I a, I b) { return D::add(a, b); }
  static I madd(I a, I b) { return H::madd(a, b); }
  static I unpacklo16(I a, I b) { return H::interleaveLow(a, b); }
  static I unpackhi16(I a, I b) { return H::interleaveHigh(a, b); }
  // 32-bit sums (exact in float) scaled, rounded to nearest even, narrowed to 16-bit lanes.
  static I roundSums(I lo, I hi, float scale) {
    const auto s = F::set1(scale);
    return D::narrow16(D::fromFloat(F::mul(D::toFloat(lo), s)),
                       D::fromFloat(F::mul(D::toFloat(hi), s)));
  }
  // kWords 16-bit lanes saturated to bytes.
  static void storeNarrow(uint8_t *p, I v) { H::storeNarrow(p, v); }
};

// R > 0 fixes the radius at compile time (the loops unroll); R = 0 reads it from the taps.
// The taps and row pointers are copied into locals, which the vector stores (they may alias
// anything) do not force to be reloaded.
template <class V, int R>
struct StreamOperands {
  using I = typename V::I;
  static constexpr int kTaps = R > 0 ? R + 1 : 128, kDuos = R > 0 ? R / 2 + 1 : 64;
  static constexpr int kRows = R > 0 ? 2 * R + 1 : 255;
  int32_t r;
  I tv[kTaps];    // tv[d]: the tap at distance d from the centre
  I duo[kDuos];   // duo[m]: the taps at distances 2m and 2m + 1 (0 past the end), per 32 bits
  const uint16_t *rows[kRows];  // rows[r + d]: the ring row at distance d below the centre
  StreamOperands(const StreamTaps &st, const uint16_t *const *ring_rows)
      : r(R > 0 ? R : st.r) {
    const uint16_t *t = st.t + r;
    for (int32_t d = 0; d <= r; ++d) tv[d] = V::set16(int16_t(t[d]));
    for (int32_t m = 0; 2 * m <= r; ++m) {
      const int32_t b = 2 * m + 1 <= r ? t[2 * m + 1] : 0;
      duo[m] = V::set32(int32_t(t[2 * m]) | (b << 16));
    }
    if (ring_rows) {
      for (int32_t i = 0; i <= 2 * r; ++i) rows[i] = ring_rows[i];
    }
  }
};

// R'[j] = t[r] E[j + r cn] + sum over d = 1..r of t[r + d] (E[j + (r - d) cn] + E[j + (r + d) cn])
// for j below rrow (a multiple of 16); Flip stores R' - 32768 for the wide column form.
template <class V, int R, bool Flip>
void streamRowPass(const uint8_t *e, size_t rrow, int32_t cn, const StreamTaps &st, uint16_t *out) {
  using I = typename V::I;
  const StreamOperands<V, R> op(st, nullptr);
  const I flip = V::set16(Flip ? int16_t(0x8000) : 0);
  const int32_t r = R > 0 ? R : op.r;
  const uint8_t *centre = e + size_t(r) * cn;
  for (size_t j = 0; j < rrow; j += V::kWords) {
    I acc = V::mullo16(V::widen(centre + j), op.tv[0]);
#pragma GCC unroll 8
    for (int32_t d = 1; d <= r; ++d) {
      const I pair = V::add16(V::widen(centre + j - size_t(d) * cn), V::widen(centre + j + size_t(d) * cn));
      acc = V::add16(acc, V::mullo16(pair, op.tv[d]));
    }
    V::storeWords(out + j, V::xor_(acc, flip));
  }
}

// kWords outputs at element j as 16-bit values: T' in 16-bit lanes, rounded by the shift.
template <class V, int R>
inline typename V::I streamColumn16(const StreamOperands<V, R> &op, size_t j, int32_t shift) {
  using I = typename V::I;
  const int32_t r = R > 0 ? R : op.r;
  I acc = V::mullo16(V::loadWords(op.rows[r] + j), op.tv[0]);
#pragma GCC unroll 8
  for (int32_t d = 1; d <= r; ++d) {
    const I pair = V::add16(V::loadWords(op.rows[r - d] + j), V::loadWords(op.rows[r + d] + j));
    acc = V::add16(acc, V::mullo16(pair, op.tv[d]));
  }
  if (shift == 0) return acc;
  // Nearest, ties to even: add half less one, plus the bit that makes ties go up to even.
  const I odd = V::and_(V::srl16(acc, shift), V::set16(1));
  const I half = V::set16(int16_t((1 << (shift - 1)) - 1));
  return V::srl16(V::add16(V::add16(acc, half), odd), shift);
}

// Mirrored rows added within signed 16 bits, two terms per multiply-add.
template <class V, int R>
inline typename V::I streamColumnPaired(const StreamOperands<V, R> &op, size_t j, float scale) {
  using I = typename V::I;
  const int32_t r = R > 0 ? R : op.r;
  auto term = [&](int32_t d) {
    if (d > r) return V::set16(0);
    if (d == 0) return V::loadWords(op.rows[r] + j);
    return V::add16(V::loadWords(op.rows[r - d] + j), V::loadWords(op.rows[r + d] + j));
  };
  I lo = V::set16(0), hi = lo;
#pragma GCC unroll 8
  for (int32_t m = 0; 2 * m <= r; ++m) {
    const I a = term(2 * m), b = term(2 * m + 1);
    lo = V::add32(lo, V::madd(V::unpacklo16(a, b), op.duo[m]));
    hi = V::add32(hi, V::madd(V::unpackhi16(a, b), op.duo[m]));
  }
  return V::roundSums(lo, hi, scale);
}

// Rows stored offset by -32768: each pair of mirrored rows one multiply-add, the offset
// (32768 x the tap sum) added back once.
template <class V, int R>
inline typename V::I streamColumnWide(const StreamOperands<V, R> &op, size_t j, int32_t offset,
                                      float scale) {
  using I = typename V::I;
  const int32_t r = R > 0 ? R : op.r;
  const I c = V::loadWords(op.rows[r] + j), zero = V::set16(0);
  // Paired with zero lanes, the centre meets only the first tap of duo[0].
  I lo = V::madd(V::unpacklo16(c, zero), op.duo[0]);
  I hi = V::madd(V::unpackhi16(c, zero), op.duo[0]);
#pragma GCC unroll 8
  for (int32_t d = 1; d <= r; ++d) {
    const I up = V::loadWords(op.rows[r - d] + j), dn = V::loadWords(op.rows[r + d] + j);
    lo = V::add32(lo, V::madd(V::unpacklo16(up, dn), op.tv[d]));
    hi = V::add32(hi, V::madd(V::unpackhi16(up, dn), op.tv[d]));
  }
  const I off = V::set32(offset);
  return V::roundSums(V::add32(lo, off), V::add32(hi, off), scale);
}

template <class V, int R, int Form>
void streamColumnPass(const uint16_t *const *rows, size_t row, const StreamTaps &st, uint8_t *d) {
  const StreamOperands<V, R> op(st, rows);
  int32_t sum = 0;
  for (int32_t i = 0; i < st.n; ++i) sum += st.t[i];
  const int32_t offset = 32768 * sum, shift = st.shift;
  const float scale = 1.0f / float(1 << shift);
  auto outputs = [&](size_t j) {
    if constexpr (Form == kColumn16) {
      return streamColumn16<V, R>(op, j, shift);
    } else if constexpr (Form == kColumnPaired) {
      return streamColumnPaired<V, R>(op, j, scale);
    } else {
      return streamColumnWide<V, R>(op, j, offset, scale);
    }
  };
  // The ring rows run on to a multiple of 16, so the last step is formed whole.
  impl::writeRow<V::kWords>(d, row, [&](uint8_t *p, size_t j) { V::storeNarrow(p, outputs(j)); });
}

// Columns of as many elements at a time as keep the ring (n rows of 16-bit values) within
// 64 KB, and no fewer than 512: long runs along the rows suit the source and destination
// streams better than a ring small enough for the first-level cache.
constexpr size_t kStreamRingBytes = 65536, kStreamStripLeast = 512;

template <class V, int CN, int R>
bool gaussianStream(int32_t h, int32_t w, int32_t ss, const uint8_t *src, const StreamTaps &st,
                    int32_t ds, uint8_t *dst, int32_t mode) {
  const int32_t n = st.n, r = st.r;
  const impl::ExtendedRows<uint8_t> ext(h, w, CN, ss, src, r, r, mode);
  const size_t erow = size_t(w + 2 * r) * CN, row = size_t(w) * CN, reach = size_t(2 * r) * CN;
  const size_t fit = std::max(kStreamStripLeast, kStreamRingBytes / (2 * size_t(n)) & ~size_t{15});
  const size_t strip = std::min(fit, (row + 15) & ~size_t{15});
  // One strip of an extended row (16 spare bytes for the last step), the ring, its row table.
  impl::Scratch<uint8_t> line(strip + reach + 16);
  impl::Scratch<uint16_t> ring(size_t(n) * strip);
  impl::Scratch<const uint16_t *> rows{size_t(n)};
  if (!ext.ok() || !line || !ring || !rows) return false;
  memset(line.get(), 0, strip + reach + 16);
  for (size_t j0 = 0; j0 < row; j0 += strip) {
    const size_t len = std::min(strip, row - j0), rlen = (len + 15) & ~size_t{15};
    const size_t end = std::min(erow, j0 + rlen + reach);
    // A strip whose reads all fall inside the source row reads it in place.
    const size_t margin = size_t(r) * CN;
    const bool inside = j0 >= margin && j0 - margin + rlen + reach <= row;
    auto produce = [&](int32_t e) {
      const uint8_t *in = line.get();
      if (inside) {
        in = ext.source(e) + (j0 - margin);
      } else {
        ext.fillRange(e, j0, end, line.get());
      }
      uint16_t *out = ring.get() + size_t(e % n) * strip;
      if (st.form == kColumnWide) {
        streamRowPass<V, R, true>(in, rlen, CN, st, out);
      } else {
        streamRowPass<V, R, false>(in, rlen, CN, st, out);
      }
    };
    for (int32_t e = 0; e + 1 < n; ++e) produce(e);
    for (int32_t y = 0; y < h; ++y) {
      produce(y + n - 1);
      for (int32_t i = 0; i < n; ++i) rows[i] = ring.get() + size_t((y + i) % n) * strip;
      uint8_t *d = dst + int64_t{y} * ds + j0;
      switch (st.form) {
        case kColumn16: streamColumnPass<V, R, kColumn16>(rows.get(), len, st, d); break;
        case kColumnPaired: streamColumnPass<V, R, kColumnPaired>(rows.get(), len, st, d); break;
        default: streamColumnPass<V, R, kColumnWide>(rows.get(), len, st, d); break;
      }
    }
  }
  return true;
}

template <class V, int CN>
bool gaussianStreamAnyRadius(int32_t h, int32_t w, int32_t ss, const uint8_t *src,
                             const StreamTaps &st, int32_t ds, uint8_t *dst, int32_t mode) {
  switch (st.r) {
    case 1: return gaussianStream<V, CN, 1>(h, w, ss, src, st, ds, dst, mode);
    case 2: return gaussianStream<V, CN, 2>(h, w, ss, src, st, ds, dst, mode);
    case 3: return gaussianStream<V, CN, 3>(h, w, ss, src, st, ds, dst, mode);
    case 7: return gaussianStream<V, CN, 7>(h, w, ss, src, st, ds, dst, mode);
    default: return gaussianStream<V, CN, 0>(h, w, ss, src, st, ds, dst, mode);
  }
}

// 3 x 3 windows: each column's three values sorted into low, middle and high; the median of
// the nine is then the median of (largest low, middle of the middles, smallest high). Exact,
// so it is the same element the selection finds.
template <class V>
inline typename V::I median3(typename V::I a, typename V::I b, typename V::I c) {
  return V::maxU8(V::minU8(a, b), V::minU8(V::maxU8(a, b), c));
}

template <class V, int CN>
bool median3x3(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t ds, uint8_t *dst,
               int32_t mode) {
  using I = typename V::I;
  const impl::ExtendedRows<uint8_t> ext(h, w, CN, ss, src, 1, 1, mode);
  const size_t erow = size_t(w + 2) * CN, row = size_t(w) * CN;
  // Room for the last step's reads past the row.
  const size_t stride = ((erow + 31) & ~size_t{31}) + 32;
  // The sorted columns of the extended rows, sorted straight from the source rows; their
  // margins follow the border as the pixels' would.
  impl::Scratch<uint8_t> buf(3 * stride);
  if (!ext.ok() || !buf) return false;
  memset(buf.get(), 0, 3 * stride);
  uint8_t *lo = buf.get(), *mid = lo + stride, *hi = mid + stride;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *a = ext.source(y), *b = ext.source(y + 1), *c = ext.source(y + 2);
    uint8_t *l0 = lo + CN, *m0 = mid + CN, *h0 = hi + CN;
    size_t j = 0;
    for (; j + V::kBytes <= row; j += V::kBytes) {
      const I va = V::loadBytes(a + j), vb = V::loadBytes(b + j), vc = V::loadBytes(c + j);
      const I t = V::minU8(va, vb), u = V::maxU8(va, vb), v = V::minU8(u, vc);
      V::storeBytes(h0 + j, V::maxU8(u, vc));
      V::storeBytes(l0 + j, V::minU8(t, v));
      V::storeBytes(m0 + j, V::maxU8(t, v));
    }
    for (; j < row; ++j) {
      const uint8_t t = std::min(a[j], b[j]), u = std::max(a[j], b[j]), v = std::min(u, c[j]);
      h0[j] = std::max(u, c[j]);
      l0[j] = std::min(t, v);
      m0[j] = std::max(t, v);
    }
    ext.fillMargins(lo);
    ext.fillMargins(mid);
    ext.fillMargins(hi);
    uint8_t *d = dst + int64_t{y} * ds;
    auto outputs = [&](size_t j) {
      const I l = V::maxU8(V::maxU8(V::loadBytes(lo + j), V::loadBytes(lo + j + CN)),
                           V::loadBytes(lo + j + 2 * CN));
      const I g = V::minU8(V::minU8(V::loadBytes(hi + j), V::loadBytes(hi + j + CN)),
                           V::loadBytes(hi + j + 2 * CN));
      const I m = median3<V>(V::loadBytes(mid + j), V::loadBytes(mid + j + CN),
                             V::loadBytes(mid + j + 2 * CN));
      return median3<V>(l, m, g);
    };
    impl::writeRow<V::kBytes>(d, row, [&](uint8_t *p, size_t j) { V::storeBytes(p, outputs(j)); });
  }
  return true;
}

template <class V>
FilterU8Variant makeFilterU8Variant(VariantRow row) {
  return {row.name,
          row.flag,
          {gaussianStreamAnyRadius<V, 1>, gaussianStreamAnyRadius<V, 3>, gaussianStreamAnyRadius<V, 4>},
          {median3x3<V, 1>, median3x3<V, 3>, median3x3<V, 4>}};
}

}  // namespace
}  // namespace yew::cv::x86

#endif
