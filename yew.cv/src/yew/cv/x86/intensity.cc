// Entries of the intensity and weighted-add families and their portable variant: gamma,
// brightness, contrast, saturation, hue, the combined adjustment, the HSV conversions and the
// weighted adds. Vector variants live in intensity_avx.cc and intensity_fma.cc.
#include "intensity.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "byte_table.h"
#include "filter_scratch.h"
#include "intensity_impl.h"
#include "resize.h"

namespace yew::cv::x86 {
namespace {

using iimpl::satAway;
using iimpl::satEven;
using iimpl::satTrunc;

// ---- portable members ----

void brightnessPortable(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor) {
  // Rows start at r · stride bytes, computed in 64 bits so that a large image cannot overflow the
  // 32-bit product. Bytes between the row's w values and the next row are left alone.
  for (int32_t r = 0; r < h; ++r) {
    uint8_t *row = data + int64_t{r} * stride;
    for (int32_t i = 0; i < w; ++i) row[i] = satTrunc(row[i] * factor);
  }
}

// Brightness members by channel count: the rows are w x CN bytes.
template <ScaleRowsU8 Rows, int CN>
void scaleRows(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor) {
  // The rows function sees no channels, only a longer row: 10 pixels of 3 channels go on as 30
  // bytes. With four channels the fourth byte is therefore scaled like the others.
  Rows(h, w * CN, stride, data, factor);
}

// Stretches the values about the mean, which is first rounded to a whole number m. A byte equal to
// m keeps its value, since m · factor + m · (1 - factor) = m. With mean 127.6 and factor 1.5, m is
// 128 and the offset -64, so 200 becomes 236 and 128 stays 128.
void contrastPortable(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor,
                      float mean) {
  const int32_t m = static_cast<int32_t>(double{mean} + 0.5);
  const float offset = static_cast<float>(m) * (1.0f - factor);
  for (int32_t r = 0; r < h; ++r) {
    uint8_t *row = data + int64_t{r} * stride;
    for (int32_t i = 0; i < 3 * w; ++i) row[i] = satTrunc(row[i] * factor + offset);
  }
}

// The 256-bit contrast arithmetic one byte at a time (fused, to even): the combined
// adjustment's fallback on processors without the 256-bit level, with the same results.
void contrastFusedScalar(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor,
                         float mean) {
  // The mean is not rounded here, unlike in contrastPortable: mean 127.6 with factor 0.5 gives an
  // offset of 63.8, not 64. The two functions can therefore differ on the same image and are not
  // interchangeable.
  const float offset = mean * (1.0f - factor);
  // Whole groups of 16 bytes take the fused formula and the remainder goes to contrastTail. With w
  // = 7 a row has 21 bytes: 16 fused, 5 in the tail. Moving this split would change which formula
  // a byte gets, and so possibly its value.
  const int32_t n = 3 * w, blocks = n / 16 * 16;
  for (int32_t r = 0; r < h; ++r) {
    uint8_t *row = data + int64_t{r} * stride;
    // fmaf rounds once, after the addition. A separate product and sum would round twice and could
    // land on the other side of a tie.
    for (int32_t i = 0; i < blocks; ++i) row[i] = satEven(fmaf(factor, row[i], offset));
    iimpl::contrastTail(row, blocks, n, factor, offset);
  }
}

void saturationPortable(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor) {
  for (int32_t r = 0; r < h; ++r) {
    uint8_t *p = data + int64_t{r} * stride;
    for (int32_t x = 0; x < w; ++x) iimpl::saturationPixel(p + 3 * x, factor);
  }
}

// count is in pixels, not bytes, and the pixels must lie without gaps. The last parameter is
// unnamed because the table already contains the shift; it is there to fit the signature shared by
// the variants.
void turnHuePortable(int64_t count, const uint8_t *in, uint8_t *out, const uint8_t table[256],
                     int32_t) {
  for (int64_t i = 0; i < count; ++i) iimpl::turnPixel(in + 3 * i, out + 3 * i, table);
}

template <int CN>
void addWeightedPortable(int32_t h, int32_t w, int32_t s1, const uint8_t *src1, float alpha,
                         int32_t s2, const uint8_t *src2, float beta, float gamma, int32_t ds,
                         uint8_t *dst) {
  // Each output byte depends only on the two input bytes at its own position, so dst may coincide
  // with either source if their strides agree. The sum is bracketed with gamma last; float
  // addition is not associative, so another order could change the rounding.
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *a = src1 + int64_t{r} * s1, *b = src2 + int64_t{r} * s2;
    uint8_t *o = dst + int64_t{r} * ds;
    for (int32_t i = 0; i < w * CN; ++i) o[i] = satAway((a[i] * alpha + b[i] * beta) + gamma);
  }
}

// ---- float HSV (hue range 360) ----

template <int CN>
void bgrToHsvF32Portable(int32_t h, int32_t w, int32_t is, const float *in, int32_t os,
                         float *out) {
  // Instantiates the shared row code with the scalar lane traits, so its arithmetic is written in
  // one place.
  iimpl::bgrToHsvF32Rows<yew::simd::Scalar<float>, CN>(h, w, is, in, os, out);
}


// h in sixths of a turn to sector and fraction; anything not finite, or a sector outside 0..5
// after rounding, is sector 0 with fraction 0.
inline void sectorOf(float h, int *sector, float *f) {
  // Written as a negated less-than so that NaN, for which the comparison is false, takes this
  // branch along with the infinities.
  if (!(fabsf(h) < 3.0e38f)) {
    *sector = 0, *f = 0.0f;
    return;
  }
  // From about 1e9 on, subtracting 6 leaves a float unchanged, so the loops below would never end
  // without this reduction. fmodf keeps the sign: -7 becomes -1, which the first loop lifts to 5.
  // The order of the loops matters: a tiny negative such as -1e-9 rounds to exactly 6 when 6 is
  // added, and the second loop then brings it to 0.
  if (h < -6.0f || h >= 12.0f) h = fmodf(h, 6.0f);  // subtraction would not terminate soon
  while (h < 0.0f) h += 6.0f;
  while (h >= 6.0f) h -= 6.0f;
  // After the reduction h = 4.25 splits into sector 4 and fraction 0.25.
  const float fl = floorf(h);
  *sector = static_cast<int>(fl);
  *f = h - fl;
  if (*sector < 0 || *sector > 5) *sector = 0, *f = 0.0f;
}

template <int CN>
void hsvToBgrF32Portable(int32_t h, int32_t w, int32_t is, const float *in, int32_t os,
                         float *out) {
  // Strides count floats, not bytes, because they are added to float pointers.
  for (int32_t r = 0; r < h; ++r) {
    const float *p = in + int64_t{r} * is;
    float *o = out + int64_t{r} * os;
    for (int32_t x = 0; x < w; ++x, p += 3, o += CN) {
      const float s = p[1], v = p[2];
      // With no saturation the colour is grey and the hue is never read, so an undefined hue does
      // no harm here.
      if (s == 0.0f) {
        o[0] = o[1] = o[2] = v;
      } else {
        int sector;
        float f, tab[4];
        // Degrees become sixths of a turn: hue 90 gives 1.5, which is sector 1 with fraction 0.5.
        sectorOf(p[0] * 6.0f / 360.0f, &sector, &f);
        iimpl::hsvTab(s, v, f, tab);
        // hsvTab yields four candidate values, and the sector's row of kSectors says which of them
        // each channel takes.
        for (int c = 0; c < 3; ++c) o[c] = tab[iimpl::kSectors[sector][c]];
      }
      // The HSV input has three values per pixel and carries no alpha, so the fourth channel is
      // always written as 1.
      if constexpr (CN == 4) o[3] = 1.0f;
    }
  }
}

}  // namespace

// ---- byte HSV ----

namespace detail {

// Halves go up, which is away from zero for positive values; the table entries built below are all
// positive.
inline int32_t roundAway(double v) { return static_cast<int32_t>(floor(v + 0.5)); }

// Filled once per process (a function-local static initialises under the language's own
// once-guard) and only read afterwards.
const HsvTables &hsvTables() {
  // Entry 0 of each table keeps the zero from the value initialisation, as the loop starts at 1 to
  // avoid dividing by zero.
  static const HsvTables tables = [] {
    HsvTables t{};
    for (int k = 1; k < 256; ++k) {
      // The three numerators equal 255, 180 and 256 times 4096, so the entries are ratios scaled
      // by 4096. For k = 51, sat is 1044480 / 51 = 20480, which is 5 · 4096; for k = 30, hue180 is
      // 737280 / 180 = 4096.
      t.sat[k] = roundAway(1044480.0 / k);
      t.hue180[k] = roundAway(737280.0 / (6.0 * k));
      t.hue256[k] = roundAway(1048576.0 / (6.0 * k));
    }
    return t;
  }();
  return tables;
}

// Spreads each possible hue byte into a sector and a fraction ahead of time, so that converting a
// pixel needs no float reduction of its hue.
const HueSectors &hueSectors(int32_t range) {
  static const auto build = [](int32_t r) {
    HueSectors s{};
    for (int H = 0; H < 256; ++H) {
      // In the 180 range a byte counts two degrees: 45 gives about 1.5. Bytes from 180 up are
      // still valid indices and wrap round: 255 gives about 8.5, which sectorOf reduces to 2.5. In
      // the 256 range 128 gives exactly 3.
      const float hh = r == 180 ? static_cast<float>(2 * H) * 0.016666668f
                                : static_cast<float>(H) * (6.0f / 256.0f);
      int sector;
      sectorOf(hh, &sector, &s.f[H]);
      s.sector[H] = sector;
    }
    return s;
  };
  // The first call builds both tables whichever range it asks for; later calls only read them.
  static const HueSectors s180 = build(180), s256 = build(256);
  return range == 180 ? s180 : s256;
}

}  // namespace detail

namespace {

template <int CN, int Blue, int Range>
void hsvFromColour(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os,
                   uint8_t *out) {
  // Fetched once before the loops, so the initialisation guard of the static is not tested for
  // every pixel.
  const detail::HsvTables &t = detail::hsvTables();
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *p = in + int64_t{r} * is;
    uint8_t *o = out + int64_t{r} * os;
    for (int32_t x = 0; x < w; ++x) iimpl::hsvPixelU8<CN, Blue, Range>(p + x * CN, o + 3 * x, t);
  }
}

template <int CN, int Blue, int Range>
void colourFromHsv(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os,
                   uint8_t *out) {
  // Range matters only for the choice of table; the pixel function needs just the channel count
  // and the position of blue.
  const detail::HueSectors &hs = detail::hueSectors(Range);
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *p = in + int64_t{r} * is;
    uint8_t *o = out + int64_t{r} * os;
    for (int32_t x = 0; x < w; ++x) iimpl::colourPixelU8<CN, Blue>(p + 3 * x, o + CN * x, hs);
  }
}

}  // namespace

// The initialisers are positional and must follow the field order of IntensityVariant. The byte
// HSV arrays are indexed [four channels][blue at 2][range 256], so to_hsv_u8[0][1][0] is
// hsvFromColour<3, 2, 180>; swapping entries would compile and convert wrongly. The contrast entry
// rounds the mean, while the combined adjustment is given contrastFusedScalar.
const IntensityVariant kIntensity_sse = {
    kIntensityRow_sse.name,
    kIntensityRow_sse.flag,
    {scaleRows<brightnessPortable, 1>, scaleRows<brightnessPortable, 3>,
     scaleRows<brightnessPortable, 4>},
    contrastPortable,
    iimpl::lumaMean,
    saturationPortable,
    turnHuePortable,
    {addWeightedPortable<1>, addWeightedPortable<3>, addWeightedPortable<4>},
    iimpl::adjustColor<contrastFusedScalar>,
    {bgrToHsvF32Portable<3>, bgrToHsvF32Portable<4>},
    {{{hsvFromColour<3, 0, 180>, hsvFromColour<3, 0, 256>},
      {hsvFromColour<3, 2, 180>, hsvFromColour<3, 2, 256>}},
     {{hsvFromColour<4, 0, 180>, hsvFromColour<4, 0, 256>},
      {hsvFromColour<4, 2, 180>, hsvFromColour<4, 2, 256>}}},
    {{{colourFromHsv<3, 0, 180>, colourFromHsv<3, 0, 256>},
      {colourFromHsv<3, 2, 180>, colourFromHsv<3, 2, 256>}},
     {{colourFromHsv<4, 0, 180>, colourFromHsv<4, 0, 256>},
      {colourFromHsv<4, 2, 180>, colourFromHsv<4, 2, 256>}}},
};

// ---- gamma ----

namespace {

template <int CN>
void gammaU8(int32_t h, int32_t w, int32_t stride, uint8_t *data, float exponent, float gain) {
  uint8_t table[256];
  const float g = gain * 255.0f;
  // With exponent 2 and gain 1, entry 128 is (128 / 255)² · 255, about 64.25 before conversion to
  // a byte.
  for (int i = 0; i < 256; ++i) table[i] = satAway(powf(i / 255.0f, exponent) * g);
  impl::mapBytes(h, w * CN, stride, data, stride, data, table);
}

// The input is reduced to a table index before the lookup, so a float image comes out with at most
// 256 distinct values, though these keep their fractions. Values are on the 0 to 255 scale.
template <int CN>
void gammaF32(int32_t h, int32_t w, int32_t stride, float *data, float exponent, float gain) {
  float table[256];
  const float g = gain * 255.0f;
  for (int i = 0; i < 256; ++i) {
    const float t = powf(i / 255.0f, exponent) * g;
    // The order of the comparisons also settles the special cases: an infinite t becomes 255, and
    // NaN, as from exponent -1 with gain 0 at entry 0, fails the first test and becomes 0.
    table[i] = t > 0.0f ? (t < 255.0f ? t : 255.0f) : 0.0f;
  }
  for (int32_t r = 0; r < h; ++r) {
    float *row = data + int64_t{r} * stride;
    for (int32_t i = 0; i < w * CN; ++i) row[i] = table[satAway(row[i])];
  }
}

}  // namespace

// The six gamma entries differ only in element type and channel count. With four channels the
// fourth goes through the curve too. For the float entries the stride counts floats.
void adjustGammaU8C1(int32_t h, int32_t w, int32_t s, uint8_t *d, float e, float g) { gammaU8<1>(h, w, s, d, e, g); }
void adjustGammaU8C3(int32_t h, int32_t w, int32_t s, uint8_t *d, float e, float g) { gammaU8<3>(h, w, s, d, e, g); }
void adjustGammaU8C4(int32_t h, int32_t w, int32_t s, uint8_t *d, float e, float g) { gammaU8<4>(h, w, s, d, e, g); }
void adjustGammaF32C1(int32_t h, int32_t w, int32_t s, float *d, float e, float g) { gammaF32<1>(h, w, s, d, e, g); }
void adjustGammaF32C3(int32_t h, int32_t w, int32_t s, float *d, float e, float g) { gammaF32<3>(h, w, s, d, e, g); }
void adjustGammaF32C4(int32_t h, int32_t w, int32_t s, float *d, float e, float g) { gammaF32<4>(h, w, s, d, e, g); }

// ---- brightness, contrast, saturation ----

#define BRIGHTNESS_ENTRY(CN, index)                                                            \
  void adjustBrightnessU8C##CN(int32_t h, int32_t w, int32_t stride, uint8_t *data,           \
                               float factor) {                                                 \
    if (factor == 1.0f) return;                                                                \
    intensityMember([](const IntensityVariant &v) { return v.brightness[index]; })(            \
        h, w, stride, data, factor);                                                           \
  }
// The second argument is the position in the variant's brightness array, which holds 1, 3 and 4
// channels in that order. A wrong index would process rows of the wrong width.
BRIGHTNESS_ENTRY(1, 0)
BRIGHTNESS_ENTRY(3, 1)
BRIGHTNESS_ENTRY(4, 2)
#undef BRIGHTNESS_ENTRY

void adjustContrastU8C3(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor) {
  if (factor == 1.0f || h < 1 || w < 1) return;
  const ContrastRowsU8 rows = intensityMember([](const IntensityVariant &v) { return v.contrast; });
  const LumaMeanU8 mean = intensityMember([](const IntensityVariant &v) { return v.luma_mean; });
  // The mean is an argument, so it is computed over the whole unmodified image before the first
  // row is rewritten.
  rows(h, w, stride, data, factor, mean(h, w, stride, data));
}

void adjustSaturationU8C3(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor) {
  if (factor == 1.0f || h < 1) return;
  intensityMember([](const IntensityVariant &v) { return v.saturation; })(h, w, stride, data,
                                                                           factor);
}

void adjustColorU8C3(int32_t h, int32_t w, int32_t stride, uint8_t *data, float contrast,
                     float saturation, float hue, int32_t count, const int32_t *codes) {
  // Neutral factors get no early return here, unlike in the single adjustments; all arguments go
  // on to the variant's member.
  intensityMember([](const IntensityVariant &v) { return v.adjust_color; })(
      h, w, stride, data, contrast, saturation, hue, count, codes);
}

// ---- hue ----

// Rows are independent, so the two scratch blocks hold a strip of rows at a time (about 16
// KiB each, at least one row; they stay in the first-level cache and below the allocator's
// threshold for fresh mappings): the same bytes as whole-image blocks. Both exist before any
// pixel changes. The exchanges of bytes 0 and 2 around the conversions are the converters'
// blue index: reading the image with blue at byte 2 gives the HSV of its exchanged copy, and
// writing blue to byte 2 gives the exchanged result.
bool adjustHueU8C3(int32_t h, int32_t w, int32_t stride, uint8_t *data, float shift) {
  if (shift == 0.0f || h < 1 || w < 1) return true;
  const int64_t row = int64_t{3} * w;
  // A row of 100 pixels is 300 bytes, so a strip holds 54 rows. A row of 10000 pixels gives 16384
  // / 30000 = 0, which the lower bound turns into one row.
  const int32_t strip = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(h, 16384 / row)));
  const size_t bytes = static_cast<size_t>(strip) * static_cast<size_t>(row);
  impl::Scratch<uint8_t> hsv(bytes);
  if (!hsv) return false;
  impl::Scratch<uint8_t> turned(bytes);
  if (!turned) return false;
  // A shift of 1 is 255 steps of a 256-step circle, with the fraction cut off: 0.5 gives 127.
  // Finite floats outside the int32 range are multiples of 256, so the 0 chosen for them below is
  // their true remainder. NaN fails both comparisons and also gives 0, so the cast never sees a
  // value it cannot represent.
  const float kf = shift * 255.0f;
  // Shifts beyond the int32 range wrap like any other multiple of a full turn.
  int32_t k = kf > -2147483648.0f && kf < 2147483648.0f ? static_cast<int32_t>(kf) : 0;
  // The remainder of a negative number is negative in C++, hence the added 256: shift -0.25 gives
  // -63, which becomes 193.
  k = (k % 256 + 256) % 256;
  // The new hue depends on the old one alone.
  uint8_t turn[256];
  for (int32_t H = 0; H < 256; ++H) {
    // The hue goes from 180 steps to 256, is shifted there and comes back. With H = 90 and k = 64
    // (a quarter turn), t is 192 and the result 135, which is 45 steps further. The largest t,
    // 255, gives 179, so the result always stays below 180.
    const int32_t t = static_cast<int32_t>(H * 1.422222 + k + 0.5) % 256;
    turn[H] = static_cast<uint8_t>(static_cast<int32_t>(t * 0.703125));
  }
  const TurnHueU8 turnHue = intensityMember([](const IntensityVariant &v) { return v.turn_hue; });
  const int32_t packed = 3 * w;
  for (int32_t r0 = 0; r0 < h; r0 += strip) {
    // The last strip may hold fewer rows; without this bound it would run past the end of the
    // image.
    const int32_t n = std::min(strip, h - r0);
    uint8_t *rows = data + int64_t{r0} * stride;
    // Reads the strip with the image's stride and writes it without gaps, which lets turnHue take
    // the whole strip as one run of n · w pixels. The strip is fully read before the conversion
    // back overwrites it.
    hsvFromColourU8(3, 2, 180, n, w, stride, rows, packed, hsv.get());
    turnHue(int64_t{n} * w, hsv.get(), turned.get(), turn, k);
    colourFromHsvU8(3, 2, 180, n, w, packed, turned.get(), stride, rows);
  }
  return true;
}

// ---- HSV entries ----

void hsvFromColourU8(int32_t cn, int32_t blue, int32_t range, int32_t h, int32_t w, int32_t is,
                     const uint8_t *in, int32_t os, uint8_t *out) {
  // Turns the arguments into array indices. Values are not checked: a cn other than 4 counts as 3,
  // a blue other than 2 as 0 and a range other than 256 as 180.
  const int a = cn == 4, b = blue == 2, c = range == 256;
  intensityMember([=](const IntensityVariant &v) { return v.to_hsv_u8[a][b][c]; })(h, w, is, in,
                                                                                   os, out);
}
void colourFromHsvU8(int32_t cn, int32_t blue, int32_t range, int32_t h, int32_t w, int32_t is,
                     const uint8_t *in, int32_t os, uint8_t *out) {
  // The same index order as in hsvFromColourU8, but here cn and blue describe the output. The two
  // arrays must keep the same layout.
  const int a = cn == 4, b = blue == 2, c = range == 256;
  intensityMember([=](const IntensityVariant &v) { return v.from_hsv_u8[a][b][c]; })(h, w, is, in,
                                                                                     os, out);
}
// The four named byte entries fix blue at byte 0 and the hue range at 180.
void bgrToHsvU8(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os, uint8_t *out) {
  hsvFromColourU8(3, 0, 180, h, w, is, in, os, out);
}
// The alpha byte is dropped, as the HSV output has three bytes per pixel. A round trip through
// hsvToBgraU8 therefore cannot restore it from the HSV data.
void bgraToHsvU8(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os, uint8_t *out) {
  hsvFromColourU8(4, 0, 180, h, w, is, in, os, out);
}
void hsvToBgrU8(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os, uint8_t *out) {
  colourFromHsvU8(3, 0, 180, h, w, is, in, os, out);
}
void hsvToBgraU8(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os, uint8_t *out) {
  colourFromHsvU8(4, 0, 180, h, w, is, in, os, out);
}

// Index 0 is the three-channel member and index 1 the four-channel one.
void bgrToHsvF32(int32_t h, int32_t w, int32_t is, const float *in, int32_t os, float *out) {
  intensityMember([](const IntensityVariant &v) { return v.bgr_to_hsv_f32[0]; })(h, w, is, in,
                                                                                 os, out);
}
void bgraToHsvF32(int32_t h, int32_t w, int32_t is, const float *in, int32_t os, float *out) {
  intensityMember([](const IntensityVariant &v) { return v.bgr_to_hsv_f32[1]; })(h, w, is, in,
                                                                                 os, out);
}
// Calls the portable code directly, as the variant table has no member for this direction, so the
// CPU flags play no part in the choice.
void hsvToBgrF32(int32_t h, int32_t w, int32_t is, const float *in, int32_t os, float *out) {
  hsvToBgrF32Portable<3>(h, w, is, in, os, out);
}
void hsvToBgraF32(int32_t h, int32_t w, int32_t is, const float *in, int32_t os, float *out) {
  hsvToBgrF32Portable<4>(h, w, is, in, os, out);
}

// ---- weighted add ----

#define ADD_WEIGHTED_ENTRY(CN, index)                                                          \
  void addWeightedU8C##CN(int32_t h, int32_t w, int32_t s1, const uint8_t *src1, float alpha,  \
                          int32_t s2, const uint8_t *src2, float beta, float gamma, int32_t ds, \
                          uint8_t *dst) {                                                      \
    intensityMember([](const IntensityVariant &v) { return v.add_weighted[index]; })(          \
        h, w, s1, src1, alpha, s2, src2, beta, gamma, ds, dst);                                \
  }
// As with brightness, the index follows the order 1, 3, 4 of the variant's array and must match
// the channel count.
ADD_WEIGHTED_ENTRY(1, 0)
ADD_WEIGHTED_ENTRY(3, 1)
ADD_WEIGHTED_ENTRY(4, 2)
#undef ADD_WEIGHTED_ENTRY

namespace {

// Groups of four and the rest one by one, all with the same formula.
template <int CN>
void addWeightedF32(int32_t h, int32_t w, int32_t s1, const float *src1, float alpha, int32_t s2,
                    const float *src2, float beta, float gamma, int32_t ds, float *dst) {
  for (int32_t r = 0; r < h; ++r) {
    const float *a = src1 + int64_t{r} * s1, *b = src2 + int64_t{r} * s2;
    float *o = dst + int64_t{r} * ds;
    // The result is stored as it is, with no clamping to a range, unlike the byte version, which
    // has to fit its sum into a byte.
    for (int32_t i = 0; i < w * CN; ++i) o[i] = (a[i] * alpha + b[i] * beta) + gamma;
  }
}

}  // namespace

#define ADD_WEIGHTED_F32(CN)                                                                   \
  void addWeightedF32C##CN(int32_t h, int32_t w, int32_t s1, const float *src1, float alpha,   \
                           int32_t s2, const float *src2, float beta, float gamma, int32_t ds, \
                           float *dst) {                                                       \
    addWeightedF32<CN>(h, w, s1, src1, alpha, s2, src2, beta, gamma, ds, dst);                 \
  }
// The float entries instantiate the template directly and do not go through the variant table, so
// only the channel count is needed and no index.
ADD_WEIGHTED_F32(1)
ADD_WEIGHTED_F32(3)
ADD_WEIGHTED_F32(4)
#undef ADD_WEIGHTED_F32

int32_t blendRowsF32(const float *const rows[2], float *dst, const float w[2], int32_t n) {
  return blendRowsVerticalF32Avx(rows, dst, w, n);
}

}  // namespace yew::cv::x86
