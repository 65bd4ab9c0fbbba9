// Histogram equalisation and the masked histogram with its logged checks: fixed cases, a plain
// reference over widths 1..40 with padded rows, OpenCV as the oracle, and the frame operation.
#include <math.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "aux_test_support.h"
#include "intensity_test_support.h"
#include "yew/cv/x86/histogram.h"
#include "yew_common/log_message.h"

namespace {

namespace k = yew::cv::x86;
using pelora::testing::BufferTest;
using pelora::testing::FramePtr;
using pelora::testing::host_frame;
using pelora::testing::Image;
using pelora::testing::make_image;
using pelora::testing::padding_intact;
using pelora::testing::pixels_of;
using pelora::testing::TraceCapture;

// ---- histogram equalisation ----

// The equalisation as described: lowest present value to 0, then rounded half away from zero.
// ties[v] tells whether the product for v is exactly halfway (OpenCV rounds those to even).
std::vector<uint8_t> ref_equalize_table(const Image<uint8_t> &im, std::vector<bool> *ties) {
  int hist[256] = {};
  for (int r = 0; r < im.h; ++r) {
    for (int x = 0; x < im.w; ++x) ++hist[im.at(r, x)];
  }
  std::vector<uint8_t> table(256, 0);
  if (ties) ties->assign(256, false);
  int i = 0;
  while (hist[i] == 0) ++i;
  const int n = im.w * im.h;
  if (n == hist[i]) return table;
  const float scale = 255.0f / static_cast<float>(n - hist[i]);
  int s = 0;
  for (int j = i + 1; j < 256; ++j) {
    s += hist[j];
    const float t = static_cast<float>(s) * scale;
    table[j] = static_cast<uint8_t>(static_cast<int>(t < 0 ? t - 0.5f : t + 0.5f));
    if (ties) (*ties)[j] = t - floorf(t) == 0.5f;
  }
  return table;
}

Image<uint8_t> image_of(int w, int h, const std::vector<int> &values) {
  Image<uint8_t> im;
  im.w = w, im.h = h, im.stride = w + 3;
  im.data.assign(static_cast<size_t>(h) * im.stride, pelora::testing::kCanary);
  for (int i = 0; i < w * h; ++i) im.at(i / w, i % w) = static_cast<uint8_t>(values[i]);
  return im;
}

TEST(EqualizeHist, FixedImages) {
  std::vector<int> full(512);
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
        Image<uint8_t> in = make_image(w, h, 1, 5, &rng, range.first, range.second);
        Image<uint8_t> out = make_image(w, h, 1, 9, &rng);
        k::equalizeHistU8C1(h, w, in.stride, in.ptr(), out.stride, out.ptr());
        std::vector<bool> ties;
        const std::vector<uint8_t> table = ref_equalize_table(in, &ties);
        cv::Mat want;
        cv::equalizeHist(cv::Mat(h, w, CV_8UC1, in.ptr(), in.stride), want);
        bool constant = true;
        for (int r = 0; r < h; ++r) {
          for (int x = 0; x < w; ++x) constant &= in.at(r, x) == in.at(0, 0);
        }
        for (int r = 0; r < h; ++r) {
          for (int x = 0; x < w; ++x) {
            const uint8_t v = in.at(r, x);
            ASSERT_EQ(out.at(r, x), table[v]) << w << "x" << h << " value " << int(v);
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

// ---- the masked histogram and its checks ----

struct Record {
  std::string tag, file, text;
  int level, line;
};
std::vector<Record> g_records;

void capture(const char *tag, int level, const char *file, int line, const char *text, size_t n) {
  g_records.push_back({tag, file, std::string(text, n), level, line});
}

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
    Image<uint8_t> in = make_image(w, 5, 1, 4, &rng, 0, 20), mask = make_image(w, 5, 1, 2, &rng, 0, 2);
    for (bool masked : {false, true}) {
      std::vector<int32_t> hist(260, -7);
      k::calcHistU8C1(5, w, in.stride, in.ptr(), 260, hist.data(), mask.stride,
                      masked ? mask.ptr() : nullptr);
      std::vector<int32_t> want(260, 0);
      for (int i = 256; i < 260; ++i) want[i] = -7;  // past the 256 bins: untouched
      for (int r = 0; r < 5; ++r) {
        for (int x = 0; x < w; ++x) want[in.at(r, x)] += !masked || mask.at(r, x) != 0;
      }
      EXPECT_EQ(hist, want) << w << " masked " << masked;
    }
  }
  // A mask of zeros: 256 zeros and no record.
  Image<uint8_t> in = make_image(4, 4, 1, 0, &rng);
  std::vector<uint8_t> zeros(16, 0);
  std::vector<int32_t> hist(256, 5);
  k::calcHistU8C1(4, 4, 4, in.ptr(), 256, hist.data(), 4, zeros.data());
  EXPECT_EQ(hist, std::vector<int32_t>(256, 0));
  EXPECT_TRUE(g_records.empty());
}

TEST_F(CalcHist, FailedChecksWriteOneRecordEachAndStayInBounds) {
  uint8_t px[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    const char *what;
    int h, w, in_stride;
    bool data;
    int hist_entries;  // what the histogram is said to hold
    bool hist;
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
    std::vector<int32_t> hist(300, -3);
    k::calcHistU8C1(c.h, c.w, c.in_stride, c.data ? px : nullptr, c.hist_entries,
                    c.hist ? hist.data() : nullptr, 0, nullptr);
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
      for (int v = 0; v < 256; ++v) EXPECT_EQ(hist[v], v >= 1 && v <= 16 ? 1 : 0) << v;
    } else {
      for (int v = 0; v < 256; ++v) ASSERT_EQ(hist[v], c.zeroed ? 0 : -3) << c.what << " " << v;
    }
    for (int v = 256; v < 300; ++v) ASSERT_EQ(hist[v], -3) << c.what;
  }
  // Records are built only while errors are let through.
  g_records.clear();
  const int old = yew::common::logMinLevel();
  yew::common::setLogMinLevel(5);
  std::vector<int32_t> hist(256, -3);
  k::calcHistU8C1(0, 4, 4, px, 256, hist.data(), 0, nullptr);
  yew::common::setLogMinLevel(old);
  EXPECT_TRUE(g_records.empty());
  EXPECT_EQ(hist, std::vector<int32_t>(256, 0));
}

// ---- the frame operations ----

using AuxStatistics = BufferTest;

TEST_F(AuxStatistics, EqualizeHistFrames) {
  int32_t stride[4] = {21, 0, 0, 0};
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 17, 6, 3, stride);
  Image<uint8_t> im;
  im.w = 17, im.h = 6, im.stride = 21;
  im.data.assign(src->plane[0], src->plane[0] + 6 * 21);
  const std::vector<uint8_t> table = ref_equalize_table(im, nullptr);
  pelora_frame_t *out = nullptr;
  ASSERT_EQ(pelora_frame_equalize_hist(src.get(), &out), 0);
  FramePtr owned(out);
  for (int r = 0; r < 6; ++r) {
    for (int x = 0; x < 17; ++x) {
      ASSERT_EQ(out->plane[0][r * out->stride[0] + x], table[im.at(r, x)]) << r << " " << x;
    }
  }
  // In place: the frame as its own destination.
  pelora_frame_t *self = src.get();
  ASSERT_EQ(pelora_frame_equalize_hist(src.get(), &self), 0);
  EXPECT_EQ(self, src.get());
  EXPECT_EQ(pixels_of(src.get()), pixels_of(out));
}

TEST_F(AuxStatistics, DeviceFramesGiveTheHostResults) {
  bind();
  FramePtr host = host_frame(PELORA_PIXFMT_GRAY, 13, 6, 4);
  pelora_frame_t *d = nullptr;
  ASSERT_EQ(pelora_frame_upload(host.get(), &d), 0);
  FramePtr dev(d);
  pelora_frame_t *want = nullptr, *got = nullptr;
  ASSERT_EQ(pelora_frame_equalize_hist(host.get(), &want), 0);
  {
    TraceCapture log;
    ASSERT_EQ(pelora_frame_equalize_hist(dev.get(), &got), 0);
    EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                               "No device api found, pls rebuild with specific device on!\n"));
    EXPECT_TRUE(log.has_tagged(
        PELORA_LOG_TRC, "aux", "Device api not support, fallback to CPU - [pelora_frame_equalize_hist]!\n"));
  }
  FramePtr w(want), g(got);
  ASSERT_EQ(pelora_frame_mem_type(got), PELORA_MEM_DEVICE);
  pelora_frame_t *back = nullptr;
  ASSERT_EQ(pelora_frame_download(got, &back), 0);
  FramePtr b(back);
  EXPECT_EQ(pixels_of(back), pixels_of(want));

  pelora_device_unbind();
}

}  // namespace
