// Gaussian coefficients, the 8-bit engine (integer row pass, folded float column pass; the
// usual taps go to its integer streamed form in filter_u8_impl.h) and the entries of the float
// engine, which pick its variant per call.
#include <emmintrin.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "filter.h"
#include "filter_rows.h"
#include "filter_scratch.h"

namespace yew::cv::x86 {
namespace {

// Indexed by n / 2 for n = 1, 3, 5 and 7; entries past n are zero and never copied. Each row sums
// to 1 and gives whole numbers when scaled by 256 (n = 7: 8, 28, 56, 72, 56, 28, 8), so truncation
// to integer taps loses nothing.
const float kSmallKernels[4][7] = {
    {1.f},
    {0.25f, 0.5f, 0.25f},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};

inline int32_t roundEven(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }

}  // namespace

// Writes n coefficients normalised to sum to 1, from the table for small odd n without a sigma,
// otherwise by sampling the Gaussian around the centre. The caller provides room for n floats; n
// <= 0 writes nothing.
void fillGaussianKernel(int32_t n, double sigma, float *c) {
  if (n <= 0) return;
  if (n % 2 == 1 && n <= 7 && sigma <= 0) {
    std::copy(kSmallKernels[n / 2], kSmallKernels[n / 2] + n, c);
  } else {
    // Derives a sigma from the length: n = 9 gives (4 - 1) * 0.3 + 0.8 = 1.7. The result is
    // positive for each n that gets here, so the division below is defined.
    if (sigma <= 0) sigma = ((n - 1) * 0.5 - 1) * 0.3 + 0.8;
    const double scale = -0.5 / (sigma * sigma), centre = (n - 1) * 0.5;
    for (int32_t i = 0; i < n; ++i) {
      const double x = i - centre;
      c[i] = static_cast<float>(exp(scale * x * x));
    }
  }
  // Summed in double over the values already rounded to float, so the scale matches what is
  // stored. Table rows sum to exactly 1 and pass through unchanged.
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

// Decides whether integer taps suit the streamed kernels and fills st with their reduced form; on
// false, st is untouched. Symmetry is required because the kernels fold mirrored samples onto one
// tap. An even n is not rejected here: gaussianU8 turns it away beforehand.
bool streamTaps(const int32_t *tap, int32_t n, StreamTaps *st) {
  if (n < 1 || n > 255) return false;
  int32_t sum = 0, low = 256;
  for (int32_t i = 0; i < n; ++i) {
    if (tap[i] < 0 || tap[i] > 256 || tap[i] != tap[n - 1 - i]) return false;
    sum += tap[i];
    // tap & -tap isolates the lowest set bit (96 gives 32), so the minimum is the largest power of
    // two dividing all nonzero taps.
    if (tap[i] != 0) low = std::min(low, tap[i] & -tap[i]);
  }
  // Keeps a row-pass value at most 255 * 256 = 65280, which fits an unsigned 16-bit lane.
  if (sum > 256) return false;
  int32_t log_g = 0;
  while ((1 << log_g) < low) ++log_g;
  st->n = n;
  st->r = n / 2;
  // Both passes use taps divided by 2^log_g, so the full scale of 2^16 loses that factor twice.
  st->shift = 16 - 2 * log_g;
  const int64_t reduced = sum >> log_g;
  const int64_t most = 255 * reduced * reduced + (st->shift > 0 ? int64_t{1} << (st->shift - 1) : 0);
  // The narrowest arithmetic that cannot overflow wins. Taps 16, 64, 96, 64, 16 reduce to a sum of
  // 16: 255 * 256 + 128 = 65408 fits 16 bits. The 7-tap table row reduces to 32, too big for that,
  // but a mirrored pair is at most 510 * 32 = 16320, within signed 16 bits.
  st->form = most <= 65535 ? kColumn16 : 2 * 255 * reduced <= 32767 ? kColumnPaired : kColumnWide;
  for (int32_t i = 0; i < n; ++i) st->t[i] = uint16_t(tap[i] >> log_g);
  return true;
}

namespace {

const FilterU8Variant *const kFilterU8Variants[] = {
#define FILTER_U8_VARIANT(name, flag) &kFilterU8_##name,
#include "filter_u8_variants.inc"
#undef FILTER_U8_VARIANT
};

const GaussianF32Variant *const kGaussianF32Variants[] = {
#define GAUSSIAN_F32_VARIANT(name, flag) &kGaussianF32_##name,
#include "gaussian_f32_variants.inc"
#undef GAUSSIAN_F32_VARIANT
};

}  // namespace

const FilterU8Variant &filterU8Variant() { return *bestFor(kFilterU8Variants, cpuFlags()); }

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
      // The last tap's load ends at most at row + (n - 1) * cn, exactly the length of an extended
      // row, so no spare bytes are needed.
      const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(e + j + size_t(k) * cn));
      const __m128i lo8 = _mm_unpacklo_epi8(px, zero), hi8 = _mm_unpackhi_epi8(px, zero);
      // Low and high halves of each product, interleaved below into 32 bits. The signed high
      // multiply is right because pixels and taps are non-negative and fit in 15 bits.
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
  // centre must have r valid rows of rstride elements on both sides, since the fold reads above
  // and below it.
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
    // The two packs saturate to 0..255, matching roundSaturateU8 in the tail.
    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
    const int32_t four = _mm_cvtsi128_si32(b);
    memcpy(d + j, &four, 4);
  }
  for (; j < row; ++j) {
    // Same order of additions and products as the vector steps, so a column's result does not
    // depend on which loop handles it.
    float acc = float(centre[j]) * weight[r];
    for (int32_t k = 1; k <= r; ++k) {
      const ptrdiff_t off = ptrdiff_t(k) * ptrdiff_t(rstride);
      const int32_t pair = centre[ptrdiff_t(j) - off] + centre[ptrdiff_t(j) + off];
      acc = acc + float(pair) * weight[r + k];
    }
    d[j] = impl::roundSaturateU8(acc);
  }
}

// Taps with 8 fractional bits per direction; the column weights carry both directions' scale.
template <int CN>
bool gaussianU8(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t ksize, float sigma,
                int32_t ds, uint8_t *dst, int32_t mode) {
  const int32_t n = gaussianKernelSize(ksize, std::max(sigma, 0.f), 3);
  // No kernel, or an even one whose fold has no centre: nothing is written.
  if (n < 1 || n % 2 == 0) return true;
  const PadKernel<uint8_t> pad = padKernelU8(CN, mode);
  // Returns true with dst untouched; false is for failed scratch allocations or a failing padding
  // or streamed call.
  if (!pad) return true;
  const int32_t r = n / 2;
  impl::Scratch<float> coef{size_t(n)}, weight{size_t(n)};
  impl::Scratch<int32_t> tap{size_t(n)};
  if (!coef || !weight || !tap) return false;
  fillGaussianKernel(n, std::max(sigma, 0.f), coef.get());
  for (int32_t i = 0; i < n; ++i) {
    // Truncates, so the taps of a computed kernel can sum to less than 256.
    tap[size_t(i)] = static_cast<int32_t>(coef[size_t(i)] * 256.f);
    // Divides by 256 twice, once for the row pass's taps and once for the column's own. With taps
    // 64, 128, 64 a flat 255 becomes 65280 after the rows, then 65280 * 256 / 65536 = 255.
    weight[size_t(i)] = static_cast<float>(tap[size_t(i)] / 65536.0);
  }
  // Usual taps stream through the integer engine (same bytes; see filter_u8_impl.h).
  StreamTaps st;
  // Overlapping images take the path below, which copies the whole source into ext before it
  // writes any output.
  if (streamTaps(tap.get(), n, &st) && !impl::overlaps(src, ss, dst, ds, h, size_t(w) * CN, 1)) {
    return filterU8Variant().gaussian[CN == 1 ? 0 : CN == 3 ? 1 : 2](h, w, ss, src, st, ds, dst, mode);
  }
  const int32_t eh = h + 2 * r, ew = w + 2 * r;
  const size_t erow = size_t(ew) * CN, row = size_t(w) * CN;
  // In int32 elements, with the width rounded up to a multiple of 4 pixels: w = 5 and CN = 3 give
  // 24, of which 15 are filled.
  const size_t rstride = size_t((w + 3) / 4) * 4 * CN;
  impl::Scratch<uint8_t> ext(size_t(eh) * erow);
  impl::Scratch<int32_t> rows(size_t(eh) * rstride);
  if (!ext || !rows) return false;
  if (!pad(h, w, ss, src, eh, ew, int32_t(erow), ext.get(), 0)) return false;
  // Border rows are filtered too, because the column pass reads them as neighbours of the first
  // and last output rows.
  for (int32_t y = 0; y < eh; ++y) {
    rowPass(ext.get() + size_t(y) * erow, row, CN, n, tap.get(), rows.get() + size_t(y) * rstride);
  }
  for (int32_t y = 0; y < h; ++y) {
    // Output row y is centred on extended row y + r, so its window spans rows y to y + 2r.
    columnPass(rows.get() + size_t(y + r) * rstride, rstride, row, r, weight.get(),
               dst + int64_t{y} * ds);
  }
  return true;
}

}  // namespace

const GaussianF32Variant &gaussianF32Variant() {
  return *bestFor(kGaussianF32Variants, cpuFlags());
}

// index is the slot for CN channels in the float variant's blur table and must stay in step with
// CN; the 8-bit entry picks its slot from CN inside gaussianU8.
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
