// The intensity, HSV and weighted-add kernels: every variant forced through the flag word,
// each against a plain scalar reference of its own rounding over widths 1..40 with padded rows,
// OpenCV as the oracle where it computes the same thing, and the fixed cases where the variants
// part ways.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "intensity_reference.h"
#include "intensity_test_support.h"
#include "yew/cv/x86/filter.h"
#include "yew/cv/x86/intensity.h"

namespace {

namespace k = yew::cv::x86;
using pelora::testing::ForcedFlags;
using pelora::testing::Image;
using pelora::testing::make_image;
using pelora::testing::padding_intact;
using pelora::testing::runs_here;
using yew_cv_ref::colour_cube;
using yew_cv_ref::ref_colour_from_hsv;
using yew_cv_ref::ref_hsv_to_bgr;
using yew_cv_ref::ref_luma_mean;
using yew_cv_ref::tie_picture;
using yew_cv_ref::tie_pixels;

// The flag words that select each variant, widest first.
struct Level {
  const char *name;
  // ForcedFlags takes this word. 0x140 includes the 0x40 bit, so testing that bit alone matches
  // both the fma and the avx level, while comparing for equality with 0x40 picks out avx.
  uint32_t flags;
  bool wide;  // the 256-bit members run
};
std::vector<Level> levels_here() {
  std::vector<Level> out;
  const Level all[] = {{"fma", 0x140, true}, {"avx", 0x40, false}, {"sse", 0, false}};
  for (const Level &l : all) {
    // Levels the machine cannot run are dropped, so the loops built on this list simply cover
    // fewer variants there. The order is kept, which makes the first entry the widest level that
    // runs.
    if (runs_here(l.flags)) out.push_back(l);
  }
  return out;
}

// ---- plain references ----

uint8_t sat_trunc(double v) { return v > 0 ? (v < 255 ? static_cast<uint8_t>(v) : 255) : 0; }
// nearbyintf follows the current rounding mode, by default halves to even: 2.5 gives 2, 3.5 gives
// 4. The comparisons are written so that NaN fails r > 0 and becomes 0, and the cast only sees
// values below 255.
uint8_t sat_even(float v) {
  const float r = nearbyintf(v);
  return r > 0 ? (r < 255 ? static_cast<uint8_t>(r) : 255) : 0;
}
// roundf sends halves away from zero whatever the rounding mode: 2.5 gives 3, where sat_even gives
// 2. Negative results and NaN end as 0.
uint8_t sat_away(float v) {
  const float r = roundf(v);
  return r > 0 ? (r < 255 ? static_cast<uint8_t>(r) : 255) : 0;
}

// ---- brightness ----

TEST(Brightness, WhereTheVariantsRoundApart) {
  struct Case {
    float factor;
    // portable is the truncated product, expected from both the sse and the avx level, and wide is
    // the product rounded to even. 0.5 * 255 = 127.5 splits into 127 and 128, while 0.5 * 5 = 2.5
    // gives 2 either way.
    uint8_t in, portable, wide;
  } cases[] = {
      {0.5f, 255, 127, 128}, {0.5f, 5, 2, 2}, {2.0f, 200, 255, 255}, {1.0f, 77, 77, 77},
      {0.0f, 200, 0, 0},     {1.5f, 3, 4, 4}, {1.5f, 1, 1, 2},
  };
  for (const Level &l : levels_here()) {
    ForcedFlags forced(l.flags);
    for (const Case &c : cases) {
      // 40 pixels: two whole 16-byte blocks and a tail of 8 for one channel.
      for (int cn : {1, 3, 4}) {
        // The kernels work in place, so the row is refilled for each call. A uniform row makes one
        // expected byte valid at each position, in the blocks as well as in the tail.
        std::vector<uint8_t> row(40 * cn, c.in);
        if (cn == 1) k::adjustBrightnessU8C1(1, 40, 40, row.data(), c.factor);
        if (cn == 3) k::adjustBrightnessU8C3(1, 40, 120, row.data(), c.factor);
        if (cn == 4) k::adjustBrightnessU8C4(1, 40, 160, row.data(), c.factor);
        const uint8_t want = l.wide ? c.wide : c.portable;
        for (size_t i = 0; i < row.size(); ++i) {
          ASSERT_EQ(row[i], want) << l.name << " " << c.factor << " on " << int(c.in) << " cn" << cn
                                  << " byte " << i;
        }
      }
    }
  }
}

TEST(Brightness, EveryVariantOverShapesAgainstItsReferenceAndOpenCv) {
  std::mt19937 rng(1);
  for (const Level &l : levels_here()) {
    ForcedFlags forced(l.flags);
    for (int cn : {1, 3, 4}) {
      for (int w = 1; w <= 40; ++w) {
        for (float factor : {0.3f, 1.7f, 0.5f}) {
          Image<uint8_t> im = make_image(w, 3, cn, 7, &rng);
          // The adjustment overwrites its input, so this copy feeds both the scalar reference and
          // OpenCV.
          const Image<uint8_t> before = im;
          if (cn == 1) k::adjustBrightnessU8C1(3, w, im.stride, im.ptr(), factor);
          if (cn == 3) k::adjustBrightnessU8C3(3, w, im.stride, im.ptr(), factor);
          if (cn == 4) k::adjustBrightnessU8C4(3, w, im.stride, im.ptr(), factor);
          cv::Mat cvd;
          // Viewing the row as w * cn single-channel bytes scales each byte alone, and alpha is
          // scaled like the colours. The step is the padded stride, so padding stays out of the
          // comparison.
          cv::Mat(3, w * cn, CV_8UC1, const_cast<uint8_t *>(before.ptr()), before.stride)
              .convertTo(cvd, CV_8U, factor);
          for (int r = 0; r < 3; ++r) {
            for (int i = 0; i < w * cn; ++i) {
              const uint8_t b = before.row(r)[i];
              // The product is formed in float in both cases. For sat_trunc it is only then
              // widened to double, which loses nothing, so the two references differ in rounding
              // alone.
              const uint8_t want = l.wide ? sat_even(b * factor) : sat_trunc(b * factor);
              ASSERT_EQ(im.row(r)[i], want) << l.name << " cn" << cn << " w" << w;
              // OpenCV rounds to nearest here, so it can only judge the 256-bit level. The
              // truncating levels would differ from it wherever the fraction is above one half.
              if (l.wide) {
                ASSERT_EQ(im.row(r)[i], cvd.at<uint8_t>(r, i)) << "OpenCV w" << w;
              }
            }
          }
          ASSERT_TRUE(padding_intact(im)) << l.name << " w" << w;
        }
      }
    }
  }
}

// ---- contrast ----

void ref_contrast(Image<uint8_t> *im, float factor, bool wide) {
  // The mean has to be taken before the loop below starts overwriting the picture it is computed
  // from.
  const float mean = ref_luma_mean(*im);
  // The 256-bit level handles whole groups of 16 bytes with a fused step and the rest of the row
  // without. For w = 11, n is 33, so bytes 0 to 31 are fused and byte 32 is tail. Other levels
  // have no fused part.
  const int n = im->w * 3, blocks = wide ? n / 16 * 16 : 0;
  // The wide form keeps the fractional mean; the portable one first rounds it to a whole number.
  // With mean 97.6 and factor 0.6 the offsets are about 39.04 and, from 98, about 39.2.
  const float offset =
      wide ? mean * (1.0f - factor)
           : static_cast<float>(static_cast<int>(double{mean} + 0.5)) * (1.0f - factor);
  for (int r = 0; r < im->h; ++r) {
    uint8_t *p = im->row(r);
    for (int i = 0; i < n; ++i) {
      if (!wide) {
        p[i] = sat_trunc(p[i] * factor + offset);
      } else {
        // fmaf rounds once, while the tail expression rounds the product and then the sum. The
        // last bit can differ, which matters when the value lies next to a half, so the split at
        // blocks must match the kernel's.
        p[i] = sat_even(i < blocks ? fmaf(factor, p[i], offset) : p[i] * factor + offset);
      }
    }
  }
}

TEST(Contrast, EveryVariantOverShapesAgainstItsReference) {
  std::mt19937 rng(2);
  for (const Level &l : levels_here()) {
    ForcedFlags forced(l.flags);
    for (int w = 1; w <= 40; ++w) {
      for (int h : {1, 4}) {
        for (float factor : {0.0f, 0.6f, 1.9f, 1.0f}) {
          Image<uint8_t> im = make_image(w, h, 3, 5, &rng), want = im;
          k::adjustContrastU8C3(h, w, im.stride, im.ptr(), factor);
          // Factor 1 is the identity: the offset would be mean * 0, and the kernel is expected to
          // hand the picture back as it was.
          if (factor != 1.0f) ref_contrast(&want, factor, l.wide);
          // want began as a copy of im with its padding, so comparing the whole buffers also
          // catches a write past the end of a row.
          ASSERT_EQ(im.data, want.data) << l.name << " " << w << "x" << h << " " << factor;
        }
      }
    }
  }
}

// The mean luma alone, on pictures whose float sum reaches coarse grids (steps of 2 to 32),
// where gray pixels make its roundings tie: every variant's member gives the running sum's
// bits. Widths with a few pixels past a multiple of 8, and padded rows.
TEST(Contrast, EveryVariantsLumaMeanIsTheRunningSumOnLargePictures) {
  std::mt19937 rng(12);
  struct Case {
    const char *name;
    // lo and hi bound the random bytes; equal bounds give a flat picture, such as 255 to 255 for
    // white.
    int w, h, lo, hi;
    bool gray;  // all three bytes of a pixel equal
  };
  const Case cases[] = {{"random", 701, 500, 0, 255, false},   {"gray levels", 1003, 700, 0, 255, true},
                        {"white", 1200, 1000, 255, 255, true}, {"dark", 333, 41, 0, 3, false},
                        {"odd gray", 9, 3000, 127, 127, true},  {"narrow", 7, 900, 0, 255, false}};
  const k::IntensityVariant *const variants[] = {&k::kIntensity_fma, &k::kIntensity_avx,
                                                 &k::kIntensity_sse};
  for (const Case &c : cases) {
    Image<uint8_t> im = make_image(c.w, c.h, 3, 5, &rng, c.lo, c.hi);
    // The first byte of each pixel is copied over the other two. The flag sits in the loop
    // condition, so coloured cases skip the loop entirely.
    for (int r = 0; r < im.h && c.gray; ++r) {
      for (int x = 0; x < im.w; ++x) im.at(r, x, 1) = im.at(r, x, 2) = im.at(r, x, 0);
    }
    const float want = ref_luma_mean(im);
    for (const k::IntensityVariant *v : variants) {
      // A variant may leave this member null, meaning it has none of its own, so the pointer is
      // checked before the call. The members are called directly here, without going through the
      // flag word.
      if (!v->luma_mean || !runs_here(v->flag)) continue;
      const float got = v->luma_mean(im.h, im.w, im.stride, im.ptr());
      // The comparison is of bits, not of nearness: a sum that was rounded differently at even one
      // step may show up as a changed last bit, and that counts as a failure.
      EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << c.name << " " << v->name << " " << got << " " << want;
    }
  }
}

// ---- the 256-bit luma mean's binade runs ----

// The tie pixels are what they claim: at k = -1 the gray 1 (term 1) is half a step.
TEST(Contrast, TiePixelsAreHalfSteps) {
  for (int k = -8; k <= 2; ++k) {
    const auto px = tie_pixels(k);
    ASSERT_FALSE(px.empty()) << k;
    for (const auto &p : px) {
      // The luma weights are scaled by 1000 to stay in integers, so t / 1000 is the exact luma and
      // no float rounding can blur the check.
      const int64_t t = 299 * p[0] + 587 * p[1] + 114 * p[2];
      // 2 T 2^k / 1000 is odd.
      const int64_t num = k >= 0 ? (2 * t) << k : 2 * t, den = k >= 0 ? 1000 : 1000LL << -k;
      // For k = -1 and gray 1, t is 1000, num is 2000 and den is 1000 << 1 = 2000. The remainder
      // is 0, so twice the scaled luma is a whole number.
      ASSERT_EQ(num % den, 0) << k;
      // An odd quotient means the scaled luma is a whole number plus one half. In the example
      // above the quotient is 1, that is half a step; an even quotient would lie on the grid and
      // not tie.
      ASSERT_EQ(num / den % 2, 1) << k;
    }
  }
}

// The 256-bit mean luma against the running sum on pictures meant for its binade runs: ties at
// every binade (sparse and dense), the sum crossing binades inside rows, long stretches below
// 256 at the start, widths at and one past the 8-pixel block and the 128-pixel chunk, flat
// stretches of a tie colour, tight buffers (nothing readable past the last pixel) and padded
// rows, flat pictures (white and gray 120 tie in whole binades), 1920x1080
// random and gradient, and a white picture whose sum passes 2^32.
TEST(Contrast, WideLumaMeanIsTheRunningSumAcrossBinades) {
  // The test calls the fma member directly, so without this check it would execute instructions
  // the machine may lack.
  if (!runs_here(k::kIntensity_fma.flag)) GTEST_SKIP() << "no 256-bit level";
  std::mt19937 rng(31);
  struct Case {
    std::string name;
    Image<uint8_t> im;
  };
  std::vector<Case> cases;
  // 7, 63 and 127 stop one pixel short of a block or chunk boundary, 8, 64 and 128 meet it, and
  // 136 is a full chunk plus one block. The height 70000 / w keeps the pixel count near 70000 for
  // each width.
  for (int w : {7, 8, 9, 63, 64, 65, 127, 128, 129, 136, 137}) {
    for (int pad : {0, 5}) {
      cases.push_back({"ties w" + std::to_string(w) + " pad" + std::to_string(pad),
                       tie_picture(w, 70000 / w, pad, 6, 0, 0, 255, &rng)});
    }
  }
  cases.push_back({"dense ties", tie_picture(1000, 400, 3, 2, 0, 0, 255, &rng)});
  // Flat stretches of a tie colour: a block, a block and a half, two chunks.
  for (int flat : {8, 12, 256}) {
    cases.push_back({"flat " + std::to_string(flat), tie_picture(1500, 900, 0, 3, 0, 0, 255, &rng, flat)});
  }
  cases.push_back({"flat gray 120", make_image(1920, 1080, 3, 1, &rng, 120, 120)});
  cases.push_back({"dark start", tie_picture(777, 300, 0, 5, 0, 0, 1, &rng)});
  for (int r = 40; r < 300; ++r) {
    // Rows from 40 on are overwritten with random bytes, leaving the first 40 * 777 = 31080 pixels
    // as they were made. This relies on the dark picture still being the last case, so nothing may
    // be pushed in between.
    for (int i = 0; i < 777 * 3; ++i) cases.back().im.row(r)[i] = static_cast<uint8_t>(rng());
  }
  cases.push_back({"zero", make_image(640, 480, 3, 0, &rng, 0, 0)});
  cases.push_back({"white", make_image(1000, 600, 3, 2, &rng, 255, 255)});
  cases.push_back({"random 1080p", make_image(1920, 1080, 3, 0, &rng)});
  Image<uint8_t> gradient = make_image(1920, 1080, 3, 0, &rng);
  for (int r = 0; r < 1080; ++r) {
    for (int x = 0; x < 1920; ++x) {
      // The cast wraps near the far corner: for x = 1919, r = 1079 and c = 2 the value is 3168 *
      // 255 / 3000 = 269, stored as 13. The offset of 85 per channel keeps the three bytes of a
      // pixel from moving together.
      for (int c = 0; c < 3; ++c) gradient.at(r, x, c) = static_cast<uint8_t>((x + r + 85 * c) * 255 / 3000);
    }
  }
  cases.push_back({"gradient 1080p", std::move(gradient)});
  // Mostly white with ties: the sum reaches 2^32 after 16.8M pixels.
  cases.push_back({"past 2^32", tie_picture(4096, 4200, 0, 16, 2, 0, 255, &rng)});
  for (const Case &c : cases) {
    const float want = ref_luma_mean(c.im);
    const float got = k::kIntensity_fma.luma_mean(c.im.h, c.im.w, c.im.stride, c.im.ptr());
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << c.name << ": " << got << " vs " << want;
  }
}

// The 256-bit contrast step where its values leave the int32 range (capped before converting)
// or stay just inside it, and for NaN, on widths at and one past its 32-byte blocks.
TEST(Contrast, WideStepAtTheEdgesOfItsRange) {
  if (!runs_here(k::kIntensity_fma.flag)) GTEST_SKIP() << "no 256-bit level";
  std::mt19937 rng(32);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The int32 limit is 2147483648. 8.4e6 * 255 = 2.142e9 stays below it and 8.43e6 * 255 =
  // 2.1497e9 passes it. With factor infinity the offset is minus infinity, so each sum is NaN and
  // the byte 0.
  const struct {
    float factor, mean;
  } params[] = {{8.4e6f, 0.0f},  {8.43e6f, 0.0f}, {1e9f, 100.0f},  {-1e9f, 100.0f}, {2.0f, -2e9f},
                {0.5f, 3e9f},    {inf, 10.0f},    {nan, 100.0f},   {1.5f, nan},     {1.3f, 97.3f}};
  // Three bytes per pixel turn these into rows of 15, 30, 33, 63, 66, 96, 99, 192 and 195 bytes:
  // no 16-byte block at all, an odd count of them, and whole 32-byte blocks with and without a
  // tail.
  for (int w : {5, 10, 11, 21, 22, 32, 33, 64, 65}) {
    for (const auto &pr : params) {
      Image<uint8_t> im = make_image(w, 3, 3, 4, &rng), want = im;
      const int n = 3 * w, blocks = n / 16 * 16;
      const float offset = pr.mean * (1.0f - pr.factor);
      for (int r = 0; r < 3; ++r) {
        uint8_t *p = want.row(r);
        for (int i = 0; i < n; ++i) {
          // The reference clamps while still in float and converts last, so a value beyond int32
          // goes to 0 or 255 by its sign and NaN goes to 0. The kernel has to reach the same bytes
          // through its integer conversion.
          p[i] = sat_even(i < blocks ? fmaf(pr.factor, p[i], offset) : p[i] * pr.factor + offset);
        }
      }
      // The mean is passed in instead of being measured, which allows values such as 3e9 or NaN
      // that no 8-bit picture could produce.
      k::kIntensity_fma.contrast(3, w, im.stride, im.ptr(), pr.factor, pr.mean);
      ASSERT_EQ(im.data, want.data) << "w" << w << " factor " << pr.factor << " mean " << pr.mean;
    }
  }
}

// ---- saturation ----

TEST(Saturation, EveryVariantAgainstTheReferenceAndGrayAtZero) {
  std::mt19937 rng(3);
  for (const Level &l : levels_here()) {
    ForcedFlags forced(l.flags);
    for (int w = 1; w <= 40; ++w) {
      // 3.0e38 overflows float once multiplied by 2 or more. Where the offset is also minus
      // infinity the sum is NaN and truncates to 0. Factor 1 must leave the picture alone, and a
      // NaN factor blackens it.
      for (float factor : {0.0f, 0.4f, 2.2f, 1.0f, -1.5f, 3.0e38f, NAN}) {
        Image<uint8_t> im = make_image(w, 3, 3, 4, &rng), want = im;
        k::adjustSaturationU8C3(3, w, im.stride, im.ptr(), factor);
        for (int r = 0; r < 3 && factor != 1.0f; ++r) {
          for (int x = 0; x < w; ++x) {
            uint8_t *p = &want.at(r, x);
            // The weighted sum is formed in double, in this grouping, and rounded to float once.
            // It must be read before the channel loop below replaces p. One formula serves each
            // level here, without a split on l.wide.
            const float gray = static_cast<float>((0.299 * p[0] + 0.587 * p[1]) + 0.114 * p[2]);
            const float a = gray * (1.0f - factor);
            for (int c = 0; c < 3; ++c) p[c] = sat_trunc(factor * p[c] + a);
            if (factor == 0.0f) {
              // At factor 0 the channel term vanishes and the offset is gray itself, so the three
              // channels must all equal the truncated luma.
              for (int c = 0; c < 3; ++c) ASSERT_EQ(p[c], static_cast<uint8_t>(gray));
            }
          }
        }
        ASSERT_EQ(im.data, want.data) << l.name << " " << w << " " << factor;
      }
    }
  }
}

// ---- gamma ----

std::vector<uint8_t> gamma_table(float exponent, float gain) {
  std::vector<uint8_t> t(256);
  // gain * 255 is formed first and the power multiplied by it, then halves round away from zero.
  // For exponent 2 and i = 128 this is 16384 / 255 = 64.25, giving 64.
  for (int i = 0; i < 256; ++i) t[i] = sat_away(powf(i / 255.0f, exponent) * (gain * 255.0f));
  return t;
}

TEST(Gamma, FixedPointsAndOpenCvLut) {
  const std::vector<uint8_t> sq = gamma_table(2.0f, 1.0f);
  EXPECT_EQ(sq[128], 64);
  EXPECT_EQ(sq[255], 255);
  const std::vector<uint8_t> twice = gamma_table(1.0f, 2.0f);
  // With gain 2, 127 maps to 254 and 128 would map to 256, so saturation begins exactly at 128.
  for (int i = 128; i < 256; ++i) EXPECT_EQ(twice[i], 255) << i;

  std::mt19937 rng(4);
  for (int cn : {1, 3, 4}) {
    for (int w = 1; w <= 40; ++w) {
      for (auto eg : {std::pair{2.0f, 1.0f}, std::pair{1.0f, 2.0f}, std::pair{0.45f, 0.9f},
                      std::pair{1.0f, 1.0f}}) {
        Image<uint8_t> im = make_image(w, 2, cn, 3, &rng);
        cv::Mat want;
        // The expected picture must be built before the in-place call below. The table is a
        // temporary, but it lives until the end of this full expression, which is as long as LUT
        // needs it.
        cv::LUT(cv::Mat(2, w * cn, CV_8UC1, im.ptr(), im.stride),
                cv::Mat(1, 256, CV_8UC1, gamma_table(eg.first, eg.second).data()), want);
        if (cn == 1) k::adjustGammaU8C1(2, w, im.stride, im.ptr(), eg.first, eg.second);
        if (cn == 3) k::adjustGammaU8C3(2, w, im.stride, im.ptr(), eg.first, eg.second);
        if (cn == 4) k::adjustGammaU8C4(2, w, im.stride, im.ptr(), eg.first, eg.second);
        // A maximum difference of 0 means the bytes are equal, alpha included, since the view
        // treats channels as plain columns. The view leaves padding out, hence the separate
        // padding check.
        EXPECT_EQ(cv::norm(cv::Mat(2, w * cn, CV_8UC1, im.ptr(), im.stride), want, cv::NORM_INF), 0)
            << cn << " " << w;
        ASSERT_TRUE(padding_intact(im));
      }
    }
  }
}

// Images large enough for the pair table of the byte mapping: rows one to seven bytes past a
// multiple of 8, padded.
TEST(Gamma, LargeImagesMatchOpenCvLut) {
  std::mt19937 rng(15);
  struct Case {
    int cn, w, h;
  };
  // The rows are 1021, 1311, 28 and 9 bytes, that is 5, 7, 4 and 1 past a multiple of 8. The
  // pictures hold 530920, 525711, 532000 and 540000 bytes; making one smaller may take it off the
  // path this test is for.
  for (const Case &c : {Case{1, 1021, 520}, Case{3, 437, 401}, Case{4, 7, 19000}, Case{3, 3, 60000}}) {
    Image<uint8_t> im = make_image(c.w, c.h, c.cn, 3, &rng);
    cv::Mat want;
    cv::LUT(cv::Mat(c.h, c.w * c.cn, CV_8UC1, im.ptr(), im.stride),
            cv::Mat(1, 256, CV_8UC1, gamma_table(0.45f, 0.9f).data()), want);
    if (c.cn == 1) k::adjustGammaU8C1(c.h, c.w, im.stride, im.ptr(), 0.45f, 0.9f);
    if (c.cn == 3) k::adjustGammaU8C3(c.h, c.w, im.stride, im.ptr(), 0.45f, 0.9f);
    if (c.cn == 4) k::adjustGammaU8C4(c.h, c.w, im.stride, im.ptr(), 0.45f, 0.9f);
    EXPECT_EQ(cv::norm(cv::Mat(c.h, c.w * c.cn, CV_8UC1, im.ptr(), im.stride), want, cv::NORM_INF), 0)
        << c.cn << " " << c.w << "x" << c.h;
    ASSERT_TRUE(padding_intact(im));
  }
}

TEST(Gamma, FloatMembersClampAndRoundToAnIndex) {
  // As table indices these become 0, 0, 0, 1, 128, 255, 255 and 0: negatives and NaN go to 0,
  // halves go up at 0.5 and 127.5, and values above 255 stop at 255.
  const float in[8] = {-3.0f, 0.0f, 0.49f, 0.5f, 127.5f, 254.6f, 300.0f, NAN};
  std::vector<float> data(in, in + 8);
  k::adjustGammaF32C1(1, 8, 8, data.data(), 2.0f, 1.0f);
  // Only the input is rounded to an index. The mapped value stays a float with its fraction and is
  // capped at 255, so index 1 gives about 0.0039 and not 0.
  auto t = [](int i) {
    const float v = powf(i / 255.0f, 2.0f) * 255.0f;
    return v > 255.0f ? 255.0f : v;
  };
  const float want[8] = {t(0), t(0), t(0), t(1), t(128), t(255), t(255), t(0)};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(data[i], want[i]) << i;
  std::vector<float> rgb(3 * 5 + 2, 7.0f);
  // The stride of 17 counts floats: 15 samples and 2 of padding. Exponent 1 with gain 2 turns each
  // 7 into about 14.
  k::adjustGammaF32C3(1, 5, 17, rgb.data(), 1.0f, 2.0f);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(rgb[i], powf(7 / 255.0f, 1.0f) * 510.0f) << i;
  EXPECT_EQ(rgb[15], 7.0f);  // padding
  std::vector<float> rgba(4 * 3, 200.0f);
  k::adjustGammaF32C4(1, 3, 12, rgba.data(), 1.0f, 2.0f);
  // 200 doubled is 400, which is capped at 255. The fourth channel is mapped like the others.
  for (float v : rgba) EXPECT_EQ(v, 255.0f);
}

// ---- HSV bytes ----

// The levels whose byte HSV members differ: the AVX level has none of its own.
std::vector<Level> hsv_levels() {
  std::vector<Level> out;
  for (const Level &l : levels_here()) {
    // The comparison is for equality because the fma word 0x140 also contains the 0x40 bit;
    // masking would drop that level too.
    if (l.flags != 0x40) out.push_back(l);
  }
  return out;
}

TEST(HsvBytes, EveryColourMatchesOpenCv) {
  struct Case {
    // blue is the byte index of the blue channel, 0 for BGR order and 2 for RGB. range is the
    // number of hue steps: 180 pairs with OpenCV's plain codes and 256 with the _FULL ones.
    int cn, blue, range, code;
    bool cube;  // every colour, else a random image
  } cases[] = {
      {3, 0, 180, cv::COLOR_BGR2HSV, true},       {3, 0, 256, cv::COLOR_BGR2HSV_FULL, true},
      {3, 2, 180, cv::COLOR_RGB2HSV, false},      {4, 0, 180, cv::COLOR_BGR2HSV, false},
      {4, 2, 256, cv::COLOR_RGB2HSV_FULL, false},
  };
  std::mt19937 rng(14);
  for (const Case &c : cases) {
    const Image<uint8_t> in = c.cube ? colour_cube(c.cn) : make_image(37, 41, c.cn, 0, &rng);
    cv::Mat want;
    // No step is given to the Mat, so OpenCV takes the rows as tightly packed. The input must
    // therefore have no padding, which is why the random image is made with 0.
    cv::cvtColor(cv::Mat(in.h, in.w, CV_8UC(c.cn), const_cast<uint8_t *>(in.ptr())), want,
                 c.code);
    // got is packed at in.w * 3 bytes per row, so one memcmp over the whole picture is valid only
    // if OpenCV's rows have no gaps either.
    ASSERT_TRUE(want.isContinuous());
    std::vector<uint8_t> got(static_cast<size_t>(3) * in.w * in.h);
    for (const Level &l : hsv_levels()) {
      ForcedFlags forced(l.flags);
      k::hsvFromColourU8(c.cn, c.blue, c.range, in.h, in.w, in.stride, in.ptr(), in.w * 3,
                         got.data());
      EXPECT_EQ(memcmp(got.data(), want.data, got.size()), 0)
          << l.name << " " << c.cn << " " << c.blue << " " << c.range;
    }
  }
  // The named entries are the 180-range, blue-first members.
  Image<uint8_t> bgr = make_image(33, 3, 3, 2, &rng), bgra = make_image(33, 3, 4, 2, &rng);
  // b starts as a copy of a, padding included, so the whole-buffer comparisons below hold only if
  // both calls write the same bytes and leave the padding alone.
  Image<uint8_t> a = make_image(33, 3, 3, 4, &rng), b = a;
  k::bgrToHsvU8(3, 33, bgr.stride, bgr.ptr(), a.stride, a.ptr());
  k::hsvFromColourU8(3, 0, 180, 3, 33, bgr.stride, bgr.ptr(), b.stride, b.ptr());
  EXPECT_EQ(a.data, b.data);
  EXPECT_TRUE(padding_intact(a));
  k::bgraToHsvU8(3, 33, bgra.stride, bgra.ptr(), a.stride, a.ptr());
  k::hsvFromColourU8(4, 0, 180, 3, 33, bgra.stride, bgra.ptr(), b.stride, b.ptr());
  EXPECT_EQ(a.data, b.data);
}

TEST(HsvBytes, EveryHsvTripleBackToColourMatchesTheReference) {
  // Every triple for the 3-channel blue-first members; a random image for the others.
  const Image<uint8_t> &cube = colour_cube(3);  // H, S, V each 0..255
  std::mt19937 rng(6);
  const Image<uint8_t> some = make_image(53, 31, 3, 0, &rng);
  for (int range : {180, 256}) {
    for (auto [cn, blue] : {std::pair{3, 0}, std::pair{4, 2}, std::pair{3, 2}, std::pair{4, 0}}) {
      // The full cube of 256^3 triples is about 16.8 million pixels, so it is kept for one channel
      // layout and the rest use the small image.
      const Image<uint8_t> &hsv = cn == 3 && blue == 0 ? cube : some;
      const size_t n = static_cast<size_t>(hsv.w) * hsv.h;
      // The reference is computed once per range and layout and shared by the levels, as it does
      // not depend on the flag word.
      const std::vector<uint8_t> want = ref_colour_from_hsv(hsv, cn, blue, range);
      std::vector<uint8_t> out(cn * n);
      for (const Level &l : hsv_levels()) {
        ForcedFlags forced(l.flags);
        k::colourFromHsvU8(cn, blue, range, hsv.h, hsv.w, hsv.stride, hsv.ptr(), hsv.w * cn,
                           out.data());
        EXPECT_EQ(memcmp(out.data(), want.data(), out.size()), 0)
            << l.name << " range " << range << " cn " << cn << " blue " << blue;
      }
    }
  }
  Image<uint8_t> in = make_image(29, 2, 3, 3, &rng), a = make_image(29, 2, 3, 1, &rng), b = a;
  // This pair has its own four-channel buffers, again starting equal so that padding cannot cause
  // a difference.
  Image<uint8_t> a4 = make_image(29, 2, 4, 1, &rng), b4 = a4;
  k::hsvToBgrU8(2, 29, in.stride, in.ptr(), a.stride, a.ptr());
  k::colourFromHsvU8(3, 0, 180, 2, 29, in.stride, in.ptr(), b.stride, b.ptr());
  EXPECT_EQ(a.data, b.data);
  k::hsvToBgraU8(2, 29, in.stride, in.ptr(), a4.stride, a4.ptr());
  k::colourFromHsvU8(4, 0, 180, 2, 29, in.stride, in.ptr(), b4.stride, b4.ptr());
  EXPECT_EQ(a4.data, b4.data);
  EXPECT_TRUE(padding_intact(a4));
}

// ---- hue ----

// The hue kernel as described, from the OpenCV conversion (bit-exact, above) and the reference
// way back; byte 0 of the image is red.
void ref_hue(Image<uint8_t> *im, float shift) {
  // The product truncates toward zero: 0.25 gives 63, and -0.5 gives -127. Shift 1.0 gives 255,
  // one step short of a full turn, so it is not the identity.
  int k2 = static_cast<int>(shift * 255.0f) % 256;
  // The remainder of a negative number is negative in C++, so 256 is added and the remainder taken
  // again: -127 becomes 129.
  k2 = (k2 + 256) % 256;
  for (int r = 0; r < im->h; ++r) {
    for (int x = 0; x < im->w; ++x) {
      uint8_t *p = &im->at(r, x);
      // px wraps the pixel in place without copying, while the conversion result goes into the
      // separate hsv. The values read through q therefore survive the writes to p at the end.
      cv::Mat px(1, 1, CV_8UC3, p), hsv;
      cv::cvtColor(px, hsv, cv::COLOR_RGB2HSV);
      const uint8_t *q = hsv.ptr<uint8_t>();
      // H in 0..179 is stretched to 256 steps, turned and rounded. For H = 179 and no turn, 254.58
      // + 0.5 truncates to 255, and scaling back gives 179.3, so 179 again.
      const int turned = static_cast<int>(q[0] * 1.422222 + k2 + 0.5) % 256;
      const int H = static_cast<int>(turned * 0.703125);
      uint8_t bgr[3];
      ref_hsv_to_bgr(H, q[1], q[2], 180, bgr);
      // The reference writes blue first and this image holds red first, so the outer two bytes
      // change places.
      p[0] = bgr[2], p[1] = bgr[1], p[2] = bgr[0];
    }
  }
}

TEST(Hue, AgainstTheComposedReference) {
  std::mt19937 rng(7);
  for (const Level &l : levels_here()) {
    ForcedFlags forced(l.flags);
    for (int w = 1; w <= 40; ++w) {
      for (float shift : {0.25f, -0.5f, 0.5f, 1.0f, -0.1f, 0.0f}) {
        Image<uint8_t> im = make_image(w, 3, 3, 6, &rng), want = im;
        // The kernel reports failure through its return value, so success is asserted before the
        // pixels are compared.
        ASSERT_TRUE(k::adjustHueU8C3(3, w, im.stride, im.ptr(), shift));
        // A shift of 0 must return the picture untouched. The reference would still go through
        // byte HSV and back, which can change colours by rounding, so it is skipped.
        if (shift != 0.0f) ref_hue(&want, shift);
        ASSERT_EQ(im.data, want.data) << l.name << " " << w << " " << shift;
      }
    }
  }
}

// The turn of the hue kernel's HSV strip: every hue byte under every shift in 0..255, through
// every variant's member (vector blocks and tail), against the table of the kernel's formula.
TEST(Hue, EveryVariantsTurnMatchesTheFormulaForEveryHueAndShift) {
  std::mt19937 rng(13);
  // 256 pixels carry each hue once, and 7 more keep the row from ending on a multiple of 8 or 16,
  // so the tail code runs as well.
  constexpr int kPixels = 256 + 7;
  std::vector<uint8_t> in(3 * kPixels), out(3 * kPixels);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < kPixels; ++i) {
    // 97 is odd, so i * 97 modulo 256 visits each value exactly once while neighbouring pixels get
    // hues far apart. The last 7 pixels take hues 0 to 6.
    in[3 * i] = static_cast<uint8_t>(i < 256 ? (i * 97) % 256 : i - 256);
    in[3 * i + 1] = static_cast<uint8_t>(byte(rng));
    in[3 * i + 2] = static_cast<uint8_t>(byte(rng));
  }
  const k::IntensityVariant *const variants[] = {&k::kIntensity_fma, &k::kIntensity_avx,
                                                 &k::kIntensity_sse};
  for (int kk = 0; kk < 256; ++kk) {
    uint8_t table[256];
    for (int H = 0; H < 256; ++H) {
      const int t = static_cast<int>(H * 1.422222 + kk + 0.5) % 256;
      table[H] = static_cast<uint8_t>(static_cast<int>(t * 0.703125));
    }
    for (const k::IntensityVariant *v : variants) {
      if (!v->turn_hue || !runs_here(v->flag)) continue;
      // The output buffer is shared by the variants; clearing it keeps one variant's correct
      // result from hiding bytes the next one failed to write.
      std::fill(out.begin(), out.end(), 0);
      // The member receives both the finished table and the raw shift, so a variant may look the
      // hue up or compute it. Either way the result must equal the table, with the other two bytes
      // copied through.
      v->turn_hue(kPixels, in.data(), out.data(), table, kk);
      for (int i = 0; i < kPixels; ++i) {
        ASSERT_EQ(out[3 * i], table[in[3 * i]]) << v->name << " k " << kk << " pixel " << i;
        ASSERT_EQ(out[3 * i + 1], in[3 * i + 1]) << v->name;
        ASSERT_EQ(out[3 * i + 2], in[3 * i + 2]) << v->name;
      }
    }
  }
}

TEST(Hue, FixedCases) {
  // Shift 1.0 on H 0 (pure red): H' is 255, the new H 179, which is red again just below 360.
  uint8_t red[3] = {255, 0, 0};
  ASSERT_TRUE(k::adjustHueU8C3(1, 1, 3, red, 1.0f));
  uint8_t want[3];
  // The reference returns blue first, so its bytes are matched to the red-first pixel in reverse
  // below.
  ref_hsv_to_bgr(179, 255, 255, 180, want);
  EXPECT_EQ(red[0], want[2]);
  EXPECT_EQ(red[1], want[1]);
  EXPECT_EQ(red[2], want[0]);
  EXPECT_EQ(red[0], 255);
  // Gray pixels keep their values (S = 0).
  uint8_t gray[12] = {0, 0, 0, 7, 7, 7, 128, 128, 128, 255, 255, 255};
  const std::vector<uint8_t> before(gray, gray + 12);
  // With saturation 0 the hue has no effect on the way back and each channel returns as V, so the
  // values survive whatever the shift turns the hue into.
  ASSERT_TRUE(k::adjustHueU8C3(1, 4, 12, gray, 0.3f));
  EXPECT_EQ(std::vector<uint8_t>(gray, gray + 12), before);
}

TEST(Hue, AFailedScratchAllocationChangesNothing) {
  std::mt19937 rng(8);
  for (int fail_after : {0, 1}) {  // the first block, then the second
    Image<uint8_t> im = make_image(9, 4, 3, 2, &rng);
    const std::vector<uint8_t> before = im.data;
    k::setScratchFailureForTesting(fail_after);
    // This is an EXPECT so that the test goes on to the reset below even when it fails; leaving
    // the hook armed would carry the failure into later tests.
    EXPECT_FALSE(k::adjustHueU8C3(4, 9, im.stride, im.ptr(), 0.3f));
    k::setScratchFailureForTesting(-1);
    EXPECT_EQ(im.data, before) << fail_after;
  }
}

// ---- combined adjustment ----

TEST(AdjustColor, VariantsAgreeAndCodesRunInOrder) {
  std::mt19937 rng(10);
  // Codes select steps: 1 contrast, 2 saturation, 3 hue, and 0 stops. The list includes an early
  // stop, a code of 7 before a valid one, and an empty program, for which the levels need only
  // agree with each other.
  const std::vector<std::vector<int32_t>> programs = {{1},       {2},    {3}, {3, 2, 1},
                                                      {1, 0, 2}, {7, 2}, {}};
  for (int w : {1, 5, 16, 17, 40}) {
    const Image<uint8_t> src = make_image(w, 3, 3, 5, &rng);
    for (const auto &codes : programs) {
      std::vector<std::vector<uint8_t>> results;
      for (const Level &l : levels_here()) {
        ForcedFlags forced(l.flags);
        Image<uint8_t> im = src;
        k::adjustColorU8C3(3, w, im.stride, im.ptr(), 1.3f, 0.6f, 0.2f,
                           static_cast<int32_t>(codes.size()), codes.data());
        ASSERT_TRUE(padding_intact(im));
        results.push_back(im.data);
      }
      // The first result comes from the widest level that runs, and the others must match it
      // exactly, padding included.
      for (const auto &r : results) ASSERT_EQ(r, results[0]) << w << " program " << codes.size();
    }
    // Code 1 alone is the 256-bit contrast without its factor-1 exit; 0 ends the program.
    for (const Level &l : levels_here()) {
      ForcedFlags forced(l.flags);
      Image<uint8_t> a = src, b = src, c = src;
      const int32_t contrast[1] = {1}, stop[2] = {0, 1};
      k::adjustColorU8C3(3, w, a.stride, a.ptr(), 0.7f, 1, 0, 1, contrast);
      // The reference is asked for its wide form at each level, because this entry gives the same
      // bytes whichever flag word is forced, unlike adjustContrastU8C3.
      ref_contrast(&b, 0.7f, true);
      EXPECT_EQ(a.data, b.data) << l.name << " " << w;
      // The 0 comes first, so the contrast code behind it is not reached and the picture must
      // equal its source.
      k::adjustColorU8C3(3, w, c.stride, c.ptr(), 0.7f, 0.2f, 0.3f, 2, stop);
      EXPECT_EQ(c.data, src.data);
    }
  }
}

TEST(AdjustColor, SaturationAndHueSteps) {
  // Saturation 0 writes the rounded weighted luma; hue leaves black and gray pixels alone.
  uint8_t px[9] = {200, 100, 50, 0, 0, 0, 90, 90, 90};
  const int32_t sat[1] = {2}, hue[1] = {3};
  uint8_t a[9];
  memcpy(a, px, 9);
  k::adjustColorU8C3(1, 3, 9, a, 1, 0.0f, 0, 1, sat);
  // The sum is about 59.80 + 58.70 + 5.70 = 124.20, so the three bytes of the first pixel become
  // 124.
  const float gray = 200 * 0.29899597f + 100 * 0.58700562f + 50 * 0.11399841f;
  EXPECT_EQ(a[0], sat_even(gray));
  EXPECT_EQ(a[1], a[0]);
  EXPECT_EQ(a[2], a[0]);
  memcpy(a, px, 9);
  k::adjustColorU8C3(1, 3, 9, a, 1, 1, 0.4f, 1, hue);
  EXPECT_EQ(std::vector<uint8_t>(a + 3, a + 9), std::vector<uint8_t>(px + 3, px + 9));
}

// ---- weighted add ----

TEST(AddWeighted, WhereTheVariantsRoundApart) {
  struct Case {
    uint8_t a, b;
    float alpha, beta, gamma;
    // portable rounds halves away from zero and block rounds them to even. (2 + 3) * 0.5 = 2.5
    // gives 3 and 2, while 3 + 4 + 0.5 = 7.5 gives 8 in both.
    uint8_t portable, block;
  } cases[] = {
      {1, 2, 0.5f, 0.5f, 0.0f, 2, 2},    {2, 3, 0.5f, 0.5f, 0.0f, 3, 2},
      {10, 20, -1.0f, 0.0f, 0.0f, 0, 0}, {200, 200, 1.0f, 1.0f, 0.0f, 255, 255},
      {0, 0, 0.0f, 0.0f, -3.0f, 0, 0},   {3, 4, 1.0f, 1.0f, 0.5f, 8, 8},
  };
  for (const Level &l : levels_here()) {
    ForcedFlags forced(l.flags);
    for (const Case &c : cases) {
      // 20 gray pixels: one 16-byte block, then a tail of 4 by the portable formula.
      std::vector<uint8_t> a(20, c.a), b(20, c.b), o(20, 99);
      k::addWeightedU8C1(1, 20, 20, a.data(), c.alpha, 20, b.data(), c.beta, c.gamma, 20, o.data());
      for (int i = 0; i < 20; ++i) {
        // Even at the 256-bit level the last 4 bytes follow the portable formula, so one uniform
        // row may hold two values: 2 in bytes 0 to 15 and 3 after them.
        const uint8_t want = l.wide && i < 16 ? c.block : c.portable;
        ASSERT_EQ(o[i], want) << l.name << " " << int(c.a) << "+" << int(c.b) << " byte " << i;
      }
    }
    // A height of 0 writes nothing.
    uint8_t one = 5, out = 9;
    k::addWeightedU8C3(0, 1, 3, &one, 1, 3, &one, 1, 0, 3, &out);
    EXPECT_EQ(out, 9);
  }
}

TEST(AddWeighted, EveryVariantOverShapesAgainstItsReferenceAndOpenCv) {
  std::mt19937 rng(11);
  for (const Level &l : levels_here()) {
    ForcedFlags forced(l.flags);
    for (int cn : {1, 3, 4}) {
      for (int w = 1; w <= 40; ++w) {
        // The two inputs and the output get paddings of 3, 7 and 5, so a kernel that stepped one
        // picture by another's stride would read or write the wrong rows.
        const Image<uint8_t> a = make_image(w, 3, cn, 3, &rng), b = make_image(w, 3, cn, 7, &rng);
        Image<uint8_t> o = make_image(w, 3, cn, 5, &rng);
        // Two zero bytes give -13.5 and two of 255 give about 287.4, so both ends of the clamp can
        // be reached.
        const float alpha = 0.37f, beta = 0.81f, gamma = -13.5f;
        if (cn == 1)
          k::addWeightedU8C1(3, w, a.stride, a.ptr(), alpha, b.stride, b.ptr(), beta, gamma,
                             o.stride, o.ptr());
        if (cn == 3)
          k::addWeightedU8C3(3, w, a.stride, a.ptr(), alpha, b.stride, b.ptr(), beta, gamma,
                             o.stride, o.ptr());
        if (cn == 4)
          k::addWeightedU8C4(3, w, a.stride, a.ptr(), alpha, b.stride, b.ptr(), beta, gamma,
                             o.stride, o.ptr());
        cv::Mat cvd;
        cv::addWeighted(cv::Mat(3, w * cn, CV_8UC1, const_cast<uint8_t *>(a.ptr()), a.stride),
                        alpha,
                        cv::Mat(3, w * cn, CV_8UC1, const_cast<uint8_t *>(b.ptr()), b.stride), beta,
                        gamma, cvd);
        const int blocks = l.wide ? w * cn / 16 * 16 : 0;
        for (int r = 0; r < 3; ++r) {
          for (int i = 0; i < w * cn; ++i) {
            const uint8_t x = a.row(r)[i], y = b.row(r)[i];
            // The order of operations is part of the expected result. The block fuses alpha * x
            // with gamma, then adds beta * y, rounding once at each step; the tail adds both
            // products first and gamma last.
            const uint8_t want = i < blocks ? sat_even(fmaf(beta, y, fmaf(alpha, x, gamma)))
                                            : sat_away((x * alpha + y * beta) + gamma);
            ASSERT_EQ(o.row(r)[i], want) << l.name << " cn" << cn << " w" << w << " i" << i;
            // OpenCV may round the sum differently, so it serves only as a check to within one;
            // the exact bytes come from the reference above.
            ASSERT_LE(std::abs(o.row(r)[i] - cvd.at<uint8_t>(r, i)), 1) << "OpenCV " << w;
          }
        }
        ASSERT_TRUE(padding_intact(o));
      }
    }
  }
}

TEST(AddWeighted, FloatMembers) {
  std::mt19937 rng(12);
  for (int cn : {1, 3, 4}) {
    for (int w = 1; w <= 13; ++w) {
      // Inputs from -300 to 300 give sums between -200 and 1000, so a clamp to the byte range on
      // either side would be noticed.
      const Image<float> a = make_image<float>(w, 2, cn, 1, &rng, -300, 300);
      const Image<float> b = make_image<float>(w, 2, cn, 2, &rng, -300, 300);
      Image<float> o = make_image<float>(w, 2, cn, 3, &rng);
      if (cn == 1)
        k::addWeightedF32C1(2, w, a.stride, a.ptr(), 0.3f, b.stride, b.ptr(), 1.7f, 400.0f,
                            o.stride, o.ptr());
      if (cn == 3)
        k::addWeightedF32C3(2, w, a.stride, a.ptr(), 0.3f, b.stride, b.ptr(), 1.7f, 400.0f,
                            o.stride, o.ptr());
      if (cn == 4)
        k::addWeightedF32C4(2, w, a.stride, a.ptr(), 0.3f, b.stride, b.ptr(), 1.7f, 400.0f,
                            o.stride, o.ptr());
      for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < w * cn; ++i) {
          ASSERT_EQ(o.row(r)[i], (a.row(r)[i] * 0.3f + b.row(r)[i] * 1.7f) + 400.0f);  // no clamp
        }
      }
      ASSERT_TRUE(padding_intact(o));
    }
  }
}

TEST(AddWeighted, RowBlend) {
  std::vector<float> s0(20), s1(20);
  // These values and their products with 0.25 and 0.75 are exact in float, so the equality below
  // holds whether or not a variant fuses the multiply and add.
  for (int i = 0; i < 20; ++i) s0[i] = i * 1.5f, s1[i] = 100.0f - i;
  const float *rows[2] = {s0.data(), s1.data()};
  const float w[2] = {0.25f, 0.75f};
  for (const Level &l : levels_here()) {
    ForcedFlags forced(l.flags);
    std::vector<float> dst(20, -1.0f);
    // A count of 7 is too short for a vector step: the function returns 0 and must leave dst
    // untouched.
    EXPECT_EQ(k::blendRowsF32(rows, dst.data(), w, 7), 0);
    EXPECT_EQ(dst, std::vector<float>(20, -1.0f));
    // The return value is how many leading elements were written. The function finishes no tail,
    // so with 20 elements the last 4 are left to the caller, or all 20 at a level without the 0x40
    // bit.
    const int32_t done = k::blendRowsF32(rows, dst.data(), w, 20);
    EXPECT_EQ(done, l.flags & 0x40 ? 16 : 0) << l.name;
    for (int i = 0; i < 20; ++i) {
      // For i = 4 the inputs are 6 and 96, so the blend is 72 + 1.5 = 73.5. Elements from done on
      // must still hold the -1 they started with.
      EXPECT_EQ(dst[i], i < done ? 0.75f * s1[i] + 0.25f * s0[i] : -1.0f) << l.name << " " << i;
    }
  }
}

// ---- float HSV ----

TEST(HsvFloat, VariantsAgreeAndMatchOpenCv) {
  std::mt19937 rng(13);
  for (int cn : {3, 4}) {
    for (int w = 1; w <= 40; ++w) {
      Image<float> in = make_image<float>(w, 3, cn, 2, &rng, 0, 1000);
      for (auto &v : in.data) v /= 1000.0f;
      // Equal channels make the largest and smallest component the same, the case where hue and
      // saturation have no spread to divide by.
      in.at(0, 0, 0) = in.at(0, 0, 1) = in.at(0, 0, 2) = 0.5f;  // gray
      std::vector<std::vector<float>> results;
      for (const Level &l : levels_here()) {
        ForcedFlags forced(l.flags);
        Image<float> out = make_image<float>(w, 3, 3, 4, &rng);
        if (cn == 3) k::bgrToHsvF32(3, w, in.stride, in.ptr(), out.stride, out.ptr());
        if (cn == 4) k::bgraToHsvF32(3, w, in.stride, in.ptr(), out.stride, out.ptr());
        ASSERT_TRUE(padding_intact(out));
        results.push_back(out.data);
      }
      for (const auto &r : results) ASSERT_EQ(r, results[0]) << cn << " " << w;
      cv::Mat bgr, want;
      if (cn == 4) {
        // OpenCV counts the step in bytes and the image stride counts floats, hence the factor 4.
        // Alpha is dropped so that both layouts share the conversion below.
        cv::cvtColor(cv::Mat(3, w, CV_32FC4, in.ptr(), in.stride * 4), bgr, cv::COLOR_BGRA2BGR);
      } else {
        bgr = cv::Mat(3, w, CV_32FC3, in.ptr(), in.stride * 4);
      }
      cv::cvtColor(bgr, want, cv::COLOR_BGR2HSV);
      // This repeats the stride of the output images, 3 floats per pixel plus a padding of 4,
      // because only their data vectors were kept in results.
      const int os = w * 3 + 4;
      for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 3 * w; ++i) {
          ASSERT_NEAR(results[0][r * os + i], want.at<float>(r, i), 2e-3) << cn << " " << w;
        }
      }
      // And back: OpenCV's inverse within float rounding.
      Image<float> hsv;
      // The image is rebuilt around the first level's data with its padded stride, so the way back
      // starts from the kernel's own output and not from OpenCV's.
      hsv.w = w, hsv.h = 3, hsv.cn = 3, hsv.stride = os, hsv.data = results[0];
      std::vector<float> back(3 * w * cn, -1.0f);
      if (cn == 3) k::hsvToBgrF32(3, w, os, hsv.ptr(), w * 3, back.data());
      if (cn == 4) k::hsvToBgraF32(3, w, os, hsv.ptr(), w * 4, back.data());
      for (int r = 0; r < 3; ++r) {
        for (int x = 0; x < w; ++x) {
          for (int c = 0; c < 3; ++c) {
            // The values are compared with the original colours, making this a round trip: errors
            // of both directions add up and must stay within 1e-4.
            ASSERT_NEAR(back[(r * w + x) * cn + c], bgr.at<float>(r, 3 * x + c), 1e-4) << w;
          }
          if (cn == 4) {
            // HSV carries no alpha, so the inverse writes an opaque 1 whatever the source pixel
            // held.
            ASSERT_EQ(back[(r * w + x) * 4 + 3], 1.0f);
          }
        }
      }
    }
  }
  // Hues far outside a turn or not finite fall in sector 0 without hanging.
  const float odd[6] = {1e30f, 0.5f, 0.5f, INFINITY, 0.5f, 0.5f};
  float out[6];
  k::hsvToBgrF32(1, 2, 6, odd, 6, out);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(out[i] >= 0.0f && out[i] <= 0.5f) << out[i];
  // In sector 0 red equals V, and out[5] is the red of the pixel whose hue is infinite, so it must
  // be exactly 0.5.
  EXPECT_EQ(out[5], 0.5f);
}

}  // namespace
