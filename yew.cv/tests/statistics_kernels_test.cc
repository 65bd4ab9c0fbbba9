// Histogram equalisation, the masked histogram with its logged checks, and the mean and standard
// deviation kernels: fixed cases, plain references over widths 1..40 with padded rows, and
// OpenCV as the oracle.
#include <math.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "intensity_test_support.h"
#include "statistics_reference.h"
#include "yew/cv/x86/histogram.h"
#include "yew/cv/x86/meanstddev.h"
#include "yew_common/log_message.h"

namespace {

namespace k = yew::cv::x86;
using pelora::testing::Image;
using pelora::testing::make_image;
using pelora::testing::padding_intact;
using pelora::testing::ref_equalize_table;
using pelora::testing::ref_mean_stddev;

// ---- histogram equalisation ----

Image<uint8_t> image_of(int w, int h, const std::vector<int> &values) {
  // Builds an image from values listed row by row, with three canary bytes after each row. The
  // list must hold at least w * h values.
  Image<uint8_t> im;
  im.w = w, im.h = h, im.stride = w + 3;
  im.data.assign(static_cast<size_t>(h) * im.stride, pelora::testing::kCanary);
  for (int i = 0; i < w * h; ++i) im.at(i / w, i % w) = static_cast<uint8_t>(values[i]);
  return im;
}

// The expected values follow (cdf - cdfmin) * 255 / (pixels - cdfmin). For 0..3 the counts run 1,
// 2, 3, 4, giving 0, 85, 170, 255. In the last case value 1 gives 1 * 255 / 6 = 42.5, which must
// become 43.
TEST(EqualizeHist, FixedImages) {
  std::vector<int> full(512);
  // With each value present twice the formula gives 2v * 255 / 510 = v, so the image must come
  // back unchanged.
  for (int i = 0; i < 512; ++i) full[i] = i % 256;
  struct Case {
    const char *what;
    int w, h;
    std::vector<int> in, want;
  } cases[] = {
      {"10 and 20", 2, 2, {10, 20, 20, 10}, {0, 255, 255, 0}},
      {"0..3", 4, 1, {0, 1, 2, 3}, {0, 85, 170, 255}},
      {"every value twice", 32, 16, full, full},
      {"constant", 3, 2, {77, 77, 77, 77, 77, 77}, {0, 0, 0, 0, 0, 0}},
      {"one pixel", 1, 1, {200}, {0}},
      {"halfway rounds up", 7, 1, {0, 1, 2, 2, 2, 2, 2}, {0, 43, 255, 255, 255, 255, 255}},
  };
  for (const Case &c : cases) {
    Image<uint8_t> in = image_of(c.w, c.h, c.in), out = image_of(c.w, c.h, c.in);
    // This fills the padding too, so the next line has to put the canary back before
    // padding_intact can mean anything. Without the fill, out would start as a copy of the input.
    for (auto &b : out.data) b = 1;
    for (int r = 0; r < c.h; ++r) memset(out.row(r) + c.w, pelora::testing::kCanary, 3);
    k::equalizeHistU8C1(c.h, c.w, in.stride, in.ptr(), out.stride, out.ptr());
    for (int i = 0; i < c.w * c.h; ++i) {
      EXPECT_EQ(out.at(i / c.w, i % c.w), c.want[i]) << c.what << " pixel " << i;
    }
    EXPECT_TRUE(padding_intact(out)) << c.what;
    // In place gives the same.
    k::equalizeHistU8C1(c.h, c.w, in.stride, in.ptr(), in.stride, in.ptr());
    EXPECT_EQ(in.data, out.data) << c.what;
  }
  // No pixels: nothing to find, nothing written.
  uint8_t b = 9;
  // Source and destination are the same single byte, so one check afterwards shows that neither
  // empty shape wrote to it.
  k::equalizeHistU8C1(0, 5, 5, &b, 5, &b);
  k::equalizeHistU8C1(5, 0, 5, &b, 5, &b);
  EXPECT_EQ(b, 9);
}

TEST(EqualizeHist, MatchesReferenceAndOpenCvOverShapes) {
  std::mt19937 rng(11);
  for (int w = 1; w <= 40; ++w) {
    for (int h : {1, 2, 7}) {
      // Narrow value ranges give few bins and many exact halves; full range gives many bins.
      for (auto range : {std::pair{0, 255}, std::pair{100, 104}, std::pair{3, 250}}) {
        // The range 100 to 104 leaves at most five occupied bins, while 0 to 255 can fill many.
        Image<uint8_t> in = make_image(w, h, 1, 5, &rng, range.first, range.second);
        Image<uint8_t> out = make_image(w, h, 1, 9, &rng);
        k::equalizeHistU8C1(h, w, in.stride, in.ptr(), out.stride, out.ptr());
        std::vector<bool> ties;
        const std::vector<uint8_t> table = ref_equalize_table(in, &ties);
        cv::Mat want;
        // The Mat only wraps the existing rows, with the stride in bytes; no pixels are copied.
        cv::equalizeHist(cv::Mat(h, w, CV_8UC1, in.ptr(), in.stride), want);
        bool constant = true;
        for (int r = 0; r < h; ++r) {
          for (int x = 0; x < w; ++x) constant &= in.at(r, x) == in.at(0, 0);
        }
        for (int r = 0; r < h; ++r) {
          for (int x = 0; x < w; ++x) {
            const uint8_t v = in.at(r, x);
            ASSERT_EQ(out.at(r, x), table[v]) << w << "x" << h << " value " << int(v);
            // OpenCV is consulted only where the two agree by definition. It keeps the value of a
            // constant image where this kernel writes 0, and it rounds an exact half to the even
            // neighbour, so 42.5 would be 42 there and 43 here.
            if (!constant && !ties[v]) {
              ASSERT_EQ(out.at(r, x), want.at<uint8_t>(r, x)) << w << "x" << h;
            }
          }
        }
        ASSERT_TRUE(padding_intact(out)) << w << "x" << h;
      }
    }
  }
}

// Images large enough for the pair table of the mapping pass: widths one to seven past a
// multiple of 8, padded rows, narrow and full value ranges, into another image and in place.
TEST(EqualizeHist, LargeImagesMatchTheReferenceIntoAnotherImageAndInPlace) {
  std::mt19937 rng(21);
  struct Case {
    int w, h, lo, hi;
  };
  // Each case has more than 500000 pixels. Widths 1027 and 1921 leave 3 and 1 pixels after the
  // blocks of 8, width 8 leaves none, and width 3 never fills a block.
  const Case cases[] = {{1027, 521, 0, 255}, {1921, 300, 40, 90}, {8, 70000, 0, 255}, {3, 200000, 5, 9}};
  for (const Case &c : cases) {
    Image<uint8_t> in = make_image(c.w, c.h, 1, 5, &rng, c.lo, c.hi);
    Image<uint8_t> out = make_image(c.w, c.h, 1, 3, &rng);
    std::vector<bool> ties;
    const std::vector<uint8_t> table = ref_equalize_table(in, &ties);
    k::equalizeHistU8C1(c.h, c.w, in.stride, in.ptr(), out.stride, out.ptr());
    // The in-place run works on a copy, because the loop below still needs the original pixels to
    // look up the table.
    Image<uint8_t> same = in;
    k::equalizeHistU8C1(c.h, c.w, same.stride, same.ptr(), same.stride, same.ptr());
    for (int r = 0; r < c.h; ++r) {
      for (int x = 0; x < c.w; ++x) {
        ASSERT_EQ(out.at(r, x), table[in.at(r, x)]) << c.w << "x" << c.h << " at " << r << "," << x;
        ASSERT_EQ(same.at(r, x), table[in.at(r, x)]) << c.w << "x" << c.h << " in place";
      }
    }
    ASSERT_TRUE(padding_intact(out));
    ASSERT_TRUE(padding_intact(same));
  }
}

// ---- the masked histogram and its checks ----

struct Record {
  std::string tag, file, text;
  int level, line;
};
// Global because the sink is a plain function with no context argument. The fixture clears it
// before each test.
std::vector<Record> g_records;

// The text comes with a length, so it is copied by count instead of relying on a terminator. The
// initialiser follows the member order of Record, not the parameter order.
void capture(const char *tag, int level, const char *file, int line, const char *text, size_t n) {
  g_records.push_back({tag, file, std::string(text, n), level, line});
}

// Routes log output into g_records for the length of one test. Clearing comes before installing
// the sink, and TearDown removes it so that later tests do not write into the list.
class CalcHist : public ::testing::Test {
 protected:
  void SetUp() override {
    g_records.clear();
    yew::common::setLogSink(capture);
  }
  void TearDown() override { yew::common::setLogSink(nullptr); }
};

constexpr const char *kSizeText =
    "Error in (height > 0 && width > 0 && inWidthStride >= width && outWidthStride > 255)";

TEST_F(CalcHist, CountsMaskedPixels) {
  std::mt19937 rng(3);
  for (int w : {1, 3, 16, 17, 40}) {
    // Mask values run from 0 to 2, so both 1 and 2 must count: the kernel has to test for nonzero,
    // not for one particular value.
    Image<uint8_t> in = make_image(w, 5, 1, 4, &rng, 0, 20), mask = make_image(w, 5, 1, 2, &rng, 0, 2);
    for (bool masked : {false, true}) {
      // Starting from -7 shows that the kernel clears its 256 bins itself instead of adding to
      // what is there.
      std::vector<int32_t> hist(260, -7);
      k::calcHistU8C1(5, w, in.stride, in.ptr(), 260, hist.data(), mask.stride,
                      masked ? mask.ptr() : nullptr);
      std::vector<int32_t> want(260, 0);
      for (int i = 256; i < 260; ++i) want[i] = -7;  // past the 256 bins: untouched
      for (int r = 0; r < 5; ++r) {
        // The comparison adds 1 or 0: each pixel counts when no mask is given, otherwise only
        // where the mask is nonzero.
        for (int x = 0; x < w; ++x) want[in.at(r, x)] += !masked || mask.at(r, x) != 0;
      }
      EXPECT_EQ(hist, want) << w << " masked " << masked;
    }
  }
  // A mask of zeros: 256 zeros and no record.
  Image<uint8_t> in = make_image(4, 4, 1, 0, &rng);
  std::vector<uint8_t> zeros(16, 0);
  // The bins start at 5, so the zeros expected below must have been written by the call, even
  // though no pixel was counted.
  std::vector<int32_t> hist(256, 5);
  k::calcHistU8C1(4, 4, 4, in.ptr(), 256, hist.data(), 4, zeros.data());
  EXPECT_EQ(hist, std::vector<int32_t>(256, 0));
  EXPECT_TRUE(g_records.empty());
}

// Pins how the checks combine. A failed check still clears the bins as long as the histogram
// pointer is set and at least 256 entries are claimed; with 255 entries, or a null pointer, the
// buffer stays as it was.
TEST_F(CalcHist, FailedChecksWriteOneRecordEachAndStayInBounds) {
  uint8_t px[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    const char *what;
    int h, w, in_stride;
    bool data;
    int hist_entries;  // what the histogram is said to hold
    bool hist;
    // Gives the number of records, their order and, through the value 63 or 65, the expected text.
    // These numbers are compared with the reported source line, so moving the checks in the
    // kernel's source means updating this table.
    std::vector<int> lines;
    bool zeroed;  // the first 256 entries end up 0 (else untouched)
  } cases[] = {
      {"valid, exact fit of 256 entries", 4, 4, 4, true, 256, true, {}, false},
      {"height 0", 0, 4, 4, true, 256, true, {63}, true},
      {"width 0", 4, 0, 4, true, 256, true, {63}, true},
      {"stride one short of the row", 4, 4, 3, true, 256, true, {63}, true},
      {"histogram one short", 4, 4, 4, true, 255, true, {63}, false},
      {"data NULL", 4, 4, 4, false, 256, true, {65}, true},
      {"histogram NULL", 4, 4, 4, true, 256, false, {65}, false},
      {"both failing", 0, 4, 4, false, 0, false, {63, 65}, false},
  };
  for (const Case &c : cases) {
    g_records.clear();
    // The vector really holds 300 entries whatever the case claims, so a write past the claimed
    // size lands in owned memory and shows up as a changed -3.
    std::vector<int32_t> hist(300, -3);
    k::calcHistU8C1(c.h, c.w, c.in_stride, c.data ? px : nullptr, c.hist_entries,
                    c.hist ? hist.data() : nullptr, 0, nullptr);
    // An ASSERT, because the loop below indexes g_records by the expected count.
    ASSERT_EQ(g_records.size(), c.lines.size()) << c.what;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(g_records[i].tag, "[YEW3Core]") << c.what;
      EXPECT_EQ(g_records[i].level, 4) << c.what;
      EXPECT_EQ(g_records[i].file, "equalizehist.cc") << c.what;
      EXPECT_EQ(g_records[i].line, c.lines[i]) << c.what;
      EXPECT_EQ(g_records[i].text, c.lines[i] == 63 ? kSizeText : "Buffer pointer is NULL!")
          << c.what;
    }
    if (c.lines.empty()) {
      // The 4x4 image holds 1 to 16 once each, so exactly those bins are 1.
      for (int v = 0; v < 256; ++v) EXPECT_EQ(hist[v], v >= 1 && v <= 16 ? 1 : 0) << v;
    } else {
      for (int v = 0; v < 256; ++v) ASSERT_EQ(hist[v], c.zeroed ? 0 : -3) << c.what << " " << v;
    }
    for (int v = 256; v < 300; ++v) ASSERT_EQ(hist[v], -3) << c.what;
  }
  // Records are built only while errors are let through.
  g_records.clear();
  // The level is saved and put back because it is global. The records checked above have level 4,
  // so a minimum of 5 holds them back.
  const int old = yew::common::logMinLevel();
  yew::common::setLogMinLevel(5);
  std::vector<int32_t> hist(256, -3);
  k::calcHistU8C1(0, 4, 4, px, 256, hist.data(), 0, nullptr);
  yew::common::setLogMinLevel(old);
  EXPECT_TRUE(g_records.empty());
  // Silencing the log changes only the record: the failed call still clears the bins.
  EXPECT_EQ(hist, std::vector<int32_t>(256, 0));
}

// ---- mean and standard deviation ----

// Every instance through one signature: the flag is dropped for one channel.
struct MeanStdDevInstance {
  const char *name;
  int cn;
  bool is_float;
  int (*u8)(int32_t, int32_t, int32_t, const uint8_t *, float *, float *, int32_t,
            const uint8_t *, uint8_t);
  int (*f32)(int32_t, int32_t, int32_t, const float *, float *, float *, int32_t,
             const uint8_t *, uint8_t);
};
// Lambdas without captures convert to plain function pointers, which lets the one-channel kernels,
// having no flag, fit the common signature.
const MeanStdDevInstance kInstances[] = {
    {"U8C1", 1, false,
     [](int32_t h, int32_t w, int32_t s, const uint8_t *d, float *m, float *sd, int32_t ms,
        const uint8_t *mk, uint8_t) { return k::meanStdDevU8C1(h, w, s, d, m, sd, ms, mk); },
     nullptr},
    {"U8C3", 3, false, k::meanStdDevU8C3, nullptr},
    {"U8C4", 4, false, k::meanStdDevU8C4, nullptr},
    {"F32C1", 1, true, nullptr,
     [](int32_t h, int32_t w, int32_t s, const float *d, float *m, float *sd, int32_t ms,
        const uint8_t *mk, uint8_t) { return k::meanStdDevF32C1(h, w, s, d, m, sd, ms, mk); }},
    {"F32C3", 3, true, nullptr, k::meanStdDevF32C3},
    {"F32C4", 4, true, nullptr, k::meanStdDevF32C4},
};

// The deviation divides by the pixel count, not by one less. For 0 and 255 the mean square is
// 32512.5 and the squared mean 16256.25, and the root of the difference is 127.5.
TEST(MeanStdDev, FixedCases) {
  struct Case {
    const char *what;
    int w, h, cn;
    std::vector<uint8_t> px, mask;  // mask empty: none
    // When false, all channels are pooled into one result. For 0, 0, 255 the mean is 85 and the
    // mean square 65025 / 3 = 21675, so the variance is 21675 - 7225 = 14450.
    bool per_channel;
    float mean, stddev;
  } cases[] = {
      {"2x2 of 10", 2, 2, 1, {10, 10, 10, 10}, {}, true, 10.0f, 0.0f},
      {"0 and 255", 2, 1, 1, {0, 255}, {}, true, 127.5f, 127.5f},
      {"mask selects one pixel", 3, 1, 1, {9, 200, 31}, {0, 1, 0}, true, 200.0f, 0.0f},
      {"combined 0, 0, 255", 2, 2, 3, {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255}, {}, false,
       85.0f, sqrtf(21675.0f - 7225.0f)},
  };
  for (const Case &c : cases) {
    // A count of pixels can never produce a mean of -1 here, so -1 marks the slots that were not
    // written.
    float mean[4] = {-1, -1, -1, -1}, sd[4] = {-1, -1, -1, -1};
    const uint8_t *mask = c.mask.empty() ? nullptr : c.mask.data();
    if (c.cn == 1) {
      EXPECT_EQ(k::meanStdDevU8C1(c.h, c.w, c.w, c.px.data(), mean, sd, c.w, mask), 0);
    } else {
      EXPECT_EQ(k::meanStdDevU8C3(c.h, c.w, 3 * c.w, c.px.data(), mean, sd, c.w, mask,
                                  c.per_channel),
                0);
    }
    EXPECT_FLOAT_EQ(mean[0], c.mean) << c.what;
    EXPECT_FLOAT_EQ(sd[0], c.stddev) << c.what;
    EXPECT_EQ(mean[1], -1) << c.what;  // one result only
  }
  // No counted pixel: NaN in every written result, nothing else written.
  const uint8_t px[6] = {1, 2, 3, 4, 5, 6}, zeros[2] = {0, 0};
  float mean[4] = {-1, -1, -1, -1}, sd[4] = {-1, -1, -1, -1};
  // Three channels are reported separately, so three slots turn NaN and the fourth must keep its
  // -1.
  k::meanStdDevU8C3(1, 2, 6, px, mean, sd, 2, zeros, 1);
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(isnan(mean[c]) && isnan(sd[c])) << c;
  EXPECT_EQ(mean[3], -1);
  k::meanStdDevU8C1(0, 2, 2, px, mean, sd, 0, nullptr);
  EXPECT_TRUE(isnan(mean[0]) && isnan(sd[0]));
  // A variance that rounding makes negative is raised to 0: 3 x 0.1 in float.
  const float tenths[3] = {0.1f, 0.1f, 0.1f};
  k::meanStdDevF32C1(1, 3, 3, tenths, mean, sd, 0, nullptr);
  // Without the clamp the square root of a tiny negative variance would be NaN, and this exact
  // comparison would fail.
  EXPECT_EQ(sd[0], 0.0f);

  uint8_t filled[2 * 7] = {};
  // Only the low byte of the value is stored: 0x1FE becomes 0xFE. Five of the seven bytes per row
  // are set, and the two of padding stay 0.
  k::setValueU8C1(2, 5, 7, filled, 0x1FE);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(filled[i], i % 7 < 5 ? 0xFE : 0) << i;
}

TEST(MeanStdDev, EveryInstanceMatchesTheSequentialReferenceAndOpenCv) {
  std::mt19937 rng(5);
  for (const MeanStdDevInstance &in : kInstances) {
    for (int w = 1; w <= 40; ++w) {
      for (int h : {1, 3, 6}) {
        Image<uint8_t> mask = make_image(w, h, 1, 3, &rng, 0, 3);
        // With no counted pixel both sides would be NaN, and NaN never equals itself, so the exact
        // comparisons below would fail.
        mask.at(0, 0) = 1;  // at least one pixel counted
        Image<uint8_t> u8 = make_image(w, h, in.cn, 5, &rng);
        Image<float> f32;
        if (in.is_float) {
          f32 = make_image<float>(w, h, in.cn, 2, &rng, -1000, 1000);
          // Turns the whole numbers into fractions that float cannot hold exactly, so rounding
          // takes part in the sums.
          for (auto &v : f32.data) v *= 0.37f;
        }
        // Typed pointers let the braced list below deduce one element type; a bare nullptr next to
        // &mask would not.
        const Image<uint8_t> *none = nullptr, *masked = &mask;
        for (const Image<uint8_t> *m : {none, masked}) {
          for (int per_channel : {1, 0}) {
            float got_m[4] = {}, got_s[4] = {}, want_m[4] = {}, want_s[4] = {};
            if (in.is_float) {
              in.f32(h, w, f32.stride, f32.ptr(), got_m, got_s, m ? m->stride : 0,
                     m ? m->ptr() : nullptr, per_channel);
              ref_mean_stddev(f32, m, per_channel, want_m, want_s);
            } else {
              in.u8(h, w, u8.stride, u8.ptr(), got_m, got_s, m ? m->stride : 0,
                    m ? m->ptr() : nullptr, per_channel);
              ref_mean_stddev(u8, m, per_channel, want_m, want_s);
            }
            // Pooled mode yields a single result, except that a one-channel image has one result
            // either way.
            const int n = per_channel || in.cn == 1 ? in.cn : 1;
            for (int c = 0; c < n; ++c) {
              // Equality is exact, so the kernel must accumulate in an order that rounds like the
              // sequential reference. A rearranged sum can be just as accurate and still fail.
              ASSERT_EQ(got_m[c], want_m[c]) << in.name << " " << w << "x" << h << " c" << c;
              ASSERT_EQ(got_s[c], want_s[c]) << in.name << " " << w << "x" << h << " c" << c;
            }
            // OpenCV reports one result per channel, so pooled runs have no counterpart there. The
            // float instances are checked against the reference alone.
            if (in.is_float || !per_channel) continue;
            cv::Scalar cm, cs;
            cv::Mat cmask = m ? cv::Mat(h, w, CV_8UC1, mask.ptr(), mask.stride) : cv::Mat();
            cv::meanStdDev(cv::Mat(h, w, CV_8UC(in.cn), u8.ptr(), u8.stride), cm, cs, cmask);
            for (int c = 0; c < in.cn; ++c) {
              // The bound grows with the mean but never drops below 1e-5; for a mean of 255 it is
              // 0.00255.
              EXPECT_NEAR(got_m[c], cm[c], 1e-5 * std::max(1.0, std::fabs(cm[c]))) << in.name;
              EXPECT_NEAR(got_s[c], cs[c], 3e-3) << in.name << " " << w << "x" << h;
            }
          }
        }
      }
    }
  }
}

// Pictures whose sums pass 2^24 many times over, so every rounding of the float running sums
// shows: the byte instances against the sequential reference, with and without a mask, rows
// with padding.
TEST(MeanStdDev, LargeByteImagesMatchTheSequentialReference) {
  std::mt19937 rng(22);
  struct Case {
    int w, h, lo, hi;
  };
  // Even the smallest case, 640x900 of 255, sums to 146880000 per channel, almost nine times 2^24.
  // Beyond 2^24 a float can no longer hold each whole number, so additions start to round.
  for (const Case &c : {Case{1201, 1003, 0, 255}, Case{7, 160000, 100, 131}, Case{640, 900, 255, 255}}) {
    Image<uint8_t> mask = make_image(c.w, c.h, 1, 1, &rng, 0, 4);
    for (const MeanStdDevInstance &in : kInstances) {
      if (in.is_float) continue;
      // The image is built per instance because the channel count differs, while the one-channel
      // mask is shared by them all.
      const Image<uint8_t> u8 = make_image(c.w, c.h, in.cn, 3, &rng, c.lo, c.hi);
      const Image<uint8_t> *none = nullptr, *masked = &mask;
      for (const Image<uint8_t> *m : {none, masked}) {
        float got_m[4] = {}, got_s[4] = {}, want_m[4] = {}, want_s[4] = {};
        in.u8(c.h, c.w, u8.stride, u8.ptr(), got_m, got_s, m ? m->stride : 0,
              m ? m->ptr() : nullptr, 1);
        ref_mean_stddev(u8, m, 1, want_m, want_s);
        for (int ch = 0; ch < in.cn; ++ch) {
          // Exact equality again: after so many rounded additions, a different order of summation
          // would be likely to show in the last bits.
          EXPECT_EQ(got_m[ch], want_m[ch]) << in.name << " " << c.w << "x" << c.h << " c" << ch;
          EXPECT_EQ(got_s[ch], want_s[ch]) << in.name << " " << c.w << "x" << c.h << " c" << ch;
        }
      }
    }
  }
}

// ---- the frame operations ----

}  // namespace
