// Gaussian coefficients, the 8-bit engine (integer row pass, folded float column pass) and the
// entries of the float engine, which pick its variant per call.
#include <emmintrin.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "filter.h"
#include "filter_rows.h"
#include "filter_scratch.h"
#include "yew_common/cpu_info.h"

namespace yew::cv::x86 {
namespace {

const float kSmallKernels[4][7] = {
    {1.f},
    {0.25f, 0.5f, 0.25f},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};

inline int32_t roundEven(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }

}  // namespace

void fillGaussianKernel(int32_t n, double sigma, float *c) {
  if (n <= 0) return;
  if (n % 2 == 1 && n <= 7 && sigma <= 0) {
    std::copy(kSmallKernels[n / 2], kSmallKernels[n / 2] + n, c);
  } else {
    if (sigma <= 0) sigma = ((n - 1) * 0.5 - 1) * 0.3 + 0.8;
    const double scale = -0.5 / (sigma * sigma), centre = (n - 1) * 0.5;
    for (int32_t i = 0; i < n; ++i) {
      const double x = i - centre;
      c[i] = static_cast<float>(exp(scale * x * x));
    }
  }
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += c[i];
  sum = 1. / sum;
  for (int32_t i = 0; i < n; ++i) c[i] = static_cast<float>(c[i] * sum);
}

std::vector<float> getGaussianKernel(int32_t n, double sigma) {
  std::vector<float> c(size_t(std::max(n, 0)));
  fillGaussianKernel(n, sigma, c.data());
  return c;
}

int32_t gaussianKernelSize(int32_t ksize, float sigma, int32_t factor) {
  if (ksize > 0) return ksize;
  if (sigma <= 0) return 0;
  return roundEven(double(sigma) * factor * 2 + 1) | 1;
}

std::vector<float> createGaussianKernel(int32_t ksize, double sigma, int32_t depth) {
  const int32_t factor = depth == 1 ? 3 : 4;
  const int32_t n = gaussianKernelSize(ksize, static_cast<float>(sigma), factor);
  return getGaussianKernel(n, std::max(sigma, 0.0));
}

namespace {

// out[j] = sum of tap[k] x e[j + k cn]: 16 elements per step as 16 x 16 -> 32-bit products,
// then one at a time; the sums are the same exact integers either way.
void rowPass(const uint8_t *e, size_t row, int32_t cn, int32_t n, const int32_t *tap, int32_t *out) {
  const __m128i zero = _mm_setzero_si128();
  size_t j = 0;
  for (; j + 16 <= row; j += 16) {
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int32_t k = 0; k < n; ++k) {
      const __m128i t = _mm_set1_epi16(static_cast<int16_t>(tap[k]));
      const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(e + j + size_t(k) * cn));
      const __m128i lo8 = _mm_unpacklo_epi8(px, zero), hi8 = _mm_unpackhi_epi8(px, zero);
      const __m128i l0 = _mm_mullo_epi16(lo8, t), h0 = _mm_mulhi_epi16(lo8, t);
      const __m128i l1 = _mm_mullo_epi16(hi8, t), h1 = _mm_mulhi_epi16(hi8, t);
      a0 = _mm_add_epi32(a0, _mm_unpacklo_epi16(l0, h0));
      a1 = _mm_add_epi32(a1, _mm_unpackhi_epi16(l0, h0));
      a2 = _mm_add_epi32(a2, _mm_unpacklo_epi16(l1, h1));
      a3 = _mm_add_epi32(a3, _mm_unpackhi_epi16(l1, h1));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), a0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j + 4), a1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j + 8), a2);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j + 12), a3);
  }
  for (; j < row; ++j) {
    int32_t s = 0;
    for (int32_t k = 0; k < n; ++k) s += tap[k] * e[j + size_t(k) * cn];
    out[j] = s;
  }
}

// Folded columns: centre x weight[r], then (upper + lower) x weight[r + d] for d = 1..r, each
// pair added as integers first; four elements per step, then one at a time.
void columnPass(const int32_t *centre, size_t rstride, size_t row, int32_t r, const float *weight,
                uint8_t *d) {
  size_t j = 0;
  for (; j + 4 <= row; j += 4) {
    __m128 acc = _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(centre + j))),
                            _mm_set1_ps(weight[r]));
    for (int32_t k = 1; k <= r; ++k) {
      const int32_t *at = centre + j;
      const ptrdiff_t off = ptrdiff_t(k) * ptrdiff_t(rstride);
      const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at - off));
      const __m128i dn = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + off));
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(up, dn)), _mm_set1_ps(weight[r + k])));
    }
    const __m128i v = _mm_cvtps_epi32(acc);
    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
    const int32_t four = _mm_cvtsi128_si32(b);
    memcpy(d + j, &four, 4);
  }
  for (; j < row; ++j) {
    float acc = float(centre[j]) * weight[r];
    for (int32_t k = 1; k <= r; ++k) {
      const ptrdiff_t off = ptrdiff_t(k) * ptrdiff_t(rstride);
      const int32_t pair = centre[ptrdiff_t(j) - off] + centre[ptrdiff_t(j) + off];
      acc = acc + float(pair) * weight[r + k];
    }
    d[j] = impl::roundSaturateU8(acc);
  }
}

// The streamed 8-bit engine, for taps in 0..256, symmetric and summing to at most 256 (all
// that the coefficients give). With R <= 255 x 256 every product and partial sum of the float
// column pass is an integer times 2^-16 below 2^24, so it is exact: the output is
// round-to-even(T / 65536) with T = sum tap[i] x R[i]. Dividing the taps by their common
// power-of-two factor g gives T = g^2 T' and the output round-to-even(T' / 2^s), s =
// 16 - 2 log2 g, computed here in integers. Rows stream through a ring of n row-pass rows.
enum ColumnForm : int32_t {
  kColumn16,      // T' and its rounding fit 16 bits (3 and 5 taps for sigma 0)
  kColumnPaired,  // two mirrored rows add within signed 16 bits: one multiply-add per two taps
  kColumnWide,    // rows offset by -32768 to fit signed 16 bits, a multiply-add per tap
};

struct StreamTaps {
  int32_t n, r, shift;
  ColumnForm form;
  uint16_t t[256];    // tap / g, up to the largest ring the fast path takes
  __m128i v[256];     // the same, broadcast to 16-bit lanes
  __m128i duo[130];   // duo[m]: t[r + 2m] and t[r + 2m + 1] (0 past the end) in each 32-bit lane
  __m128i centre32;   // t[r] in the low half of each 32-bit lane
};

bool streamTaps(const int32_t *tap, int32_t n, StreamTaps *st) {
  if (n > 255) return false;
  int32_t sum = 0, low = 256;
  for (int32_t i = 0; i < n; ++i) {
    if (tap[i] < 0 || tap[i] > 256 || tap[i] != tap[n - 1 - i]) return false;
    sum += tap[i];
    if (tap[i] != 0) low = std::min(low, tap[i] & -tap[i]);
  }
  if (sum > 256) return false;
  int32_t log_g = 0;
  while ((1 << log_g) < low) ++log_g;
  st->n = n;
  st->r = n / 2;
  st->shift = 16 - 2 * log_g;
  const int64_t reduced = sum >> log_g;
  const int64_t most = 255 * reduced * reduced + (st->shift > 0 ? int64_t{1} << (st->shift - 1) : 0);
  st->form = most <= 65535 ? kColumn16 : 2 * 255 * reduced <= 32767 ? kColumnPaired : kColumnWide;
  for (int32_t i = 0; i < n; ++i) {
    st->t[i] = uint16_t(tap[i] >> log_g);
    st->v[i] = _mm_set1_epi16(int16_t(st->t[i]));
  }
  for (int32_t m = 0; 2 * m <= st->r; ++m) {
    const int32_t a = st->t[st->r + 2 * m], b = 2 * m + 1 <= st->r ? st->t[st->r + 2 * m + 1] : 0;
    st->duo[m] = _mm_set1_epi32(a | (b << 16));
  }
  st->centre32 = _mm_set1_epi32(st->t[st->r]);
  return true;
}

inline __m128i loadU(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }

// R > 0 fixes the radius at compile time: the loops unroll and the operands are copied into
// locals, which the vector stores (they may alias anything) do not force to be reloaded.
// R = 0 reads the radius from the taps.
template <int R>
struct StreamOperands {
  static constexpr int kTaps = R > 0 ? R + 1 : 1, kRows = R > 0 ? 2 * R + 1 : 1;
  static constexpr int kDuos = R > 0 ? R / 2 + 1 : 1;
  int32_t r;
  const __m128i *tv;             // tv[d]: the tap at distance d from the centre
  const __m128i *duo;            // duo[m]: the taps at distances 2m and 2m + 1
  const uint16_t *const *rows;   // rows[r + d]: the ring row at distance d below the centre
  __m128i tv_local[kTaps], duo_local[kDuos];
  const uint16_t *rows_local[kRows];
  StreamOperands(const StreamTaps &st, const uint16_t *const *ring_rows)
      : r(R > 0 ? R : st.r), tv(st.v + st.r), duo(st.duo), rows(ring_rows) {
    if constexpr (R > 0) {
      for (int i = 0; i < kTaps; ++i) tv_local[i] = tv[i];
      for (int i = 0; i < kDuos; ++i) duo_local[i] = duo[i];
      if (ring_rows) {
        for (int i = 0; i < kRows; ++i) rows_local[i] = ring_rows[i];
        rows = rows_local;
      }
      tv = tv_local;
      duo = duo_local;
    }
  }
};

// R'[j] = t[r] E[j + r cn] + sum over d = 1..r of t[r + d] (E[j + (r - d) cn] + E[j + (r + d) cn])
// in 16-bit lanes (exact: R' <= 255 x 256), for j below rrow (a multiple of 16); Flip stores
// R' - 32768 for the wide column form.
template <int R, bool Flip>
void streamRowPass(const uint8_t *e, size_t rrow, int32_t cn, const StreamTaps &st, uint16_t *out) {
  const StreamOperands<R> op(st, nullptr);
  const __m128i zero = _mm_setzero_si128(), flip = _mm_set1_epi16(Flip ? int16_t(0x8000) : 0);
  const int32_t r = R > 0 ? R : op.r;
  const uint8_t *centre = e + size_t(r) * cn;
  for (size_t j = 0; j < rrow; j += 16) {
    const __m128i c = loadU(centre + j);
    __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), op.tv[0]);
    __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), op.tv[0]);
#pragma GCC unroll 8
    for (int32_t d = 1; d <= r; ++d) {
      const __m128i a = loadU(centre + j - size_t(d) * cn), b = loadU(centre + j + size_t(d) * cn);
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero),
                                                           _mm_unpacklo_epi8(b, zero)), op.tv[d]));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero),
                                                           _mm_unpackhi_epi8(b, zero)), op.tv[d]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), _mm_xor_si128(lo, flip));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j + 8), _mm_xor_si128(hi, flip));
  }
}

// Eight outputs at element j from the ring rows, as 16-bit values: the 16-bit form.
template <int R>
inline __m128i streamColumn16(const StreamOperands<R> &op, size_t j, int32_t shift) {
  const int32_t r = R > 0 ? R : op.r;
  const uint16_t *const *rows = op.rows;
  __m128i acc = _mm_mullo_epi16(loadU(rows[r] + j), op.tv[0]);
#pragma GCC unroll 8
  for (int32_t d = 1; d <= r; ++d) {
    const __m128i pair = _mm_add_epi16(loadU(rows[r - d] + j), loadU(rows[r + d] + j));
    acc = _mm_add_epi16(acc, _mm_mullo_epi16(pair, op.tv[d]));
  }
  if (shift == 0) return acc;
  // Nearest, ties to even: add half less one, plus the bit that makes ties go up to even.
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m128i odd = _mm_and_si128(_mm_srl_epi16(acc, count), _mm_set1_epi16(1));
  const __m128i half = _mm_set1_epi16(int16_t((1 << (shift - 1)) - 1));
  return _mm_srl_epi16(_mm_add_epi16(_mm_add_epi16(acc, half), odd), count);
}

// 32-bit sums, exact in float (below 2^24): scaled by 2^-s, rounded to nearest even, narrowed.
inline __m128i roundSums(__m128i lo, __m128i hi, __m128 scale) {
  lo = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
  hi = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
  return _mm_packs_epi32(lo, hi);
}

// The paired form: centre, then the mirrored pairs, two terms per multiply-add.
template <int R>
inline __m128i streamColumnPaired(const StreamOperands<R> &op, size_t j, __m128 scale) {
  const int32_t r = R > 0 ? R : op.r;
  const uint16_t *const *rows = op.rows;
  auto term = [&](int32_t d) {
    if (d > r) return _mm_setzero_si128();
    if (d == 0) return loadU(rows[r] + j);
    return _mm_add_epi16(loadU(rows[r - d] + j), loadU(rows[r + d] + j));
  };
  __m128i lo = _mm_setzero_si128(), hi = lo;
#pragma GCC unroll 8
  for (int32_t m = 0; 2 * m <= r; ++m) {
    const __m128i a = term(2 * m), b = term(2 * m + 1);
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), op.duo[m]));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), op.duo[m]));
  }
  return roundSums(lo, hi, scale);
}

// The wide form: rows stored offset by -32768, pairs of mirrored rows multiplied and added,
// the offset added back once.
template <int R>
inline __m128i streamColumnWide(const StreamOperands<R> &op, size_t j, __m128i centre32,
                                __m128i offset, __m128 scale) {
  const int32_t r = R > 0 ? R : op.r;
  const uint16_t *const *rows = op.rows;
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = loadU(rows[r] + j);
  __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(c, zero), centre32);
  __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(c, zero), centre32);
#pragma GCC unroll 8
  for (int32_t d = 1; d <= r; ++d) {
    const __m128i up = loadU(rows[r - d] + j), dn = loadU(rows[r + d] + j);
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(up, dn), op.tv[d]));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(up, dn), op.tv[d]));
  }
  return roundSums(_mm_add_epi32(lo, offset), _mm_add_epi32(hi, offset), scale);
}

template <int R, ColumnForm Form>
void streamColumnPass(const uint16_t *const *rows, size_t row, const StreamTaps &st, uint8_t *d) {
  const StreamOperands<R> op(st, rows);
  int32_t sum = 0;
  for (int32_t i = 0; i < st.n; ++i) sum += st.t[i];
  const __m128i centre32 = st.centre32, offset = _mm_set1_epi32(32768 * sum);
  const __m128 scale = _mm_set1_ps(1.0f / float(1 << st.shift));
  const int32_t shift = st.shift;
  auto eight = [&](size_t j) {
    if constexpr (Form == kColumn16) {
      return streamColumn16<R>(op, j, shift);
    } else if constexpr (Form == kColumnPaired) {
      return streamColumnPaired<R>(op, j, scale);
    } else {
      return streamColumnWide<R>(op, j, centre32, offset, scale);
    }
  };
  size_t j = 0;
  for (; j + 16 <= row; j += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + j), _mm_packus_epi16(eight(j), eight(j + 8)));
  }
  if (j < row) {
    // The ring rows run on to a multiple of 16: the last step is formed whole, stored in part.
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), _mm_packus_epi16(eight(j), eight(j + 8)));
    memcpy(d + j, last, row - j);
  }
}

// Columns of this many elements at a time, so that the ring (up to 15 rows of them) stays in
// the first-level cache.
constexpr size_t kStreamStrip = 512;

template <int CN, int R>
bool gaussianStreamU8(int32_t h, int32_t w, int32_t ss, const uint8_t *src, const StreamTaps &st,
                      int32_t ds, uint8_t *dst, int32_t mode) {
  const int32_t n = st.n, r = st.r;
  const impl::ExtendedRows<uint8_t> ext(h, w, CN, ss, src, r, r, mode);
  const size_t erow = size_t(w + 2 * r) * CN, row = size_t(w) * CN, reach = size_t(2 * r) * CN;
  const size_t strip = std::min(kStreamStrip, (row + 15) & ~size_t{15});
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
        streamRowPass<R, true>(in, rlen, CN, st, out);
      } else {
        streamRowPass<R, false>(in, rlen, CN, st, out);
      }
    };
    for (int32_t e = 0; e + 1 < n; ++e) produce(e);
    for (int32_t y = 0; y < h; ++y) {
      produce(y + n - 1);
      for (int32_t i = 0; i < n; ++i) rows[i] = ring.get() + size_t((y + i) % n) * strip;
      uint8_t *d = dst + int64_t{y} * ds + j0;
      switch (st.form) {
        case kColumn16: streamColumnPass<R, kColumn16>(rows.get(), len, st, d); break;
        case kColumnPaired: streamColumnPass<R, kColumnPaired>(rows.get(), len, st, d); break;
        case kColumnWide: streamColumnPass<R, kColumnWide>(rows.get(), len, st, d); break;
      }
    }
  }
  return true;
}

// Taps with 8 fractional bits per direction; the column weights carry both directions' scale.
template <int CN>
bool gaussianU8(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t ksize, float sigma,
                int32_t ds, uint8_t *dst, int32_t mode) {
  const int32_t n = gaussianKernelSize(ksize, std::max(sigma, 0.f), 3);
  // No kernel, or an even one whose fold has no centre: nothing is written.
  if (n < 1 || n % 2 == 0) return true;
  const PadKernel<uint8_t> pad = padKernelU8(CN, mode);
  if (!pad) return true;
  const int32_t r = n / 2;
  impl::Scratch<float> coef{size_t(n)}, weight{size_t(n)};
  impl::Scratch<int32_t> tap{size_t(n)};
  if (!coef || !weight || !tap) return false;
  fillGaussianKernel(n, std::max(sigma, 0.f), coef.get());
  for (int32_t i = 0; i < n; ++i) {
    tap[size_t(i)] = static_cast<int32_t>(coef[size_t(i)] * 256.f);
    weight[size_t(i)] = static_cast<float>(tap[size_t(i)] / 65536.0);
  }
  StreamTaps st;
  if (streamTaps(tap.get(), n, &st) && !impl::overlaps(src, ss, dst, ds, h, size_t(w) * CN, 1)) {
    switch (st.r) {
      case 1: return gaussianStreamU8<CN, 1>(h, w, ss, src, st, ds, dst, mode);
      case 2: return gaussianStreamU8<CN, 2>(h, w, ss, src, st, ds, dst, mode);
      case 3: return gaussianStreamU8<CN, 3>(h, w, ss, src, st, ds, dst, mode);
      case 7: return gaussianStreamU8<CN, 7>(h, w, ss, src, st, ds, dst, mode);
      default: return gaussianStreamU8<CN, 0>(h, w, ss, src, st, ds, dst, mode);
    }
  }
  const int32_t eh = h + 2 * r, ew = w + 2 * r;
  const size_t erow = size_t(ew) * CN, row = size_t(w) * CN;
  const size_t rstride = size_t((w + 3) / 4) * 4 * CN;
  impl::Scratch<uint8_t> ext(size_t(eh) * erow);
  impl::Scratch<int32_t> rows(size_t(eh) * rstride);
  if (!ext || !rows) return false;
  if (!pad(h, w, ss, src, eh, ew, int32_t(erow), ext.get(), 0)) return false;
  for (int32_t y = 0; y < eh; ++y) {
    rowPass(ext.get() + size_t(y) * erow, row, CN, n, tap.get(), rows.get() + size_t(y) * rstride);
  }
  for (int32_t y = 0; y < h; ++y) {
    columnPass(rows.get() + size_t(y + r) * rstride, rstride, row, r, weight.get(),
               dst + int64_t{y} * ds);
  }
  return true;
}

const GaussianF32Variant &gaussianF32Variant() {
  return (yew::common::getCpuInfo()->flags & kGaussianF32_avx.flag) ? kGaussianF32_avx
                                                                    : kGaussianF32_portable;
}

}  // namespace

#define GAUSSIAN_ENTRY(CN, index)                                                              \
  bool gaussianBlurU8C##CN(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t ksize, \
                           float sigma, int32_t ds, uint8_t *dst, int32_t mode) {              \
    return gaussianU8<CN>(h, w, ss, src, ksize, sigma, ds, dst, mode);                         \
  }                                                                                            \
  bool gaussianBlurF32C##CN(int32_t h, int32_t w, int32_t ss, const float *src, int32_t ksize,  \
                            float sigma, int32_t ds, float *dst) {                             \
    return gaussianF32Variant().blur[index](h, w, ss, src, ksize, sigma, ds, dst);             \
  }
GAUSSIAN_ENTRY(1, 0)
GAUSSIAN_ENTRY(3, 1)
GAUSSIAN_ENTRY(4, 2)
#undef GAUSSIAN_ENTRY

}  // namespace yew::cv::x86
