// The front end's statistics: the mean and standard deviation filling the room of its format and
// flag, refusals, histogram equalisation of frames, and device frames giving the host results.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "aux_test_support.h"
#include "statistics_reference.h"

namespace {

using pelora::testing::BufferTest;
using pelora::testing::FramePtr;
using pelora::testing::host_frame;
using pelora::testing::Image;
using pelora::testing::pixels_of;
using pelora::testing::ref_equalize_table;
using pelora::testing::ref_mean_stddev;
using pelora::testing::TraceCapture;

using AuxStatistics = BufferTest;

// Every call gets room for five floats per output although at most four are expected, so the fifth
// slot catches a write past the end. The formats and the flag together decide how many of the
// others may change.
TEST_F(AuxStatistics, MeanStdDevFillsTheRoomOfItsFormatAndFlag) {
  // written is the count of floats expected in each output. BGRA with per_channel 1 gives four,
  // and the same format with per_channel 0 gives a single value.
  struct Case {
    uint32_t fmt;
    int per_channel, written;
  } cases[] = {
      {PELORA_PIXFMT_GRAY, 1, 1},  {PELORA_PIXFMT_BGR24, 1, 3}, {PELORA_PIXFMT_RGB24, 1, 3},
      {PELORA_PIXFMT_BGRA, 1, 4},  {PELORA_PIXFMT_ARGB, 1, 4},  {PELORA_PIXFMT_BGR24, 0, 1},
      {PELORA_PIXFMT_BGRA, 0, 1},  {PELORA_PIXFMT_GRAY, 0, 1},
  };
  for (const Case &c : cases) {
    // Three padding bytes follow the nine pixels of a row; for BGR24 the stride is 9 * 3 + 3 = 30.
    // Code that took rows as packed would count padding as pixels.
    int32_t stride[4] = {9 * pelora_frame_pixel_size(c.fmt) + 3, 0, 0, 0};
    FramePtr f = host_frame(c.fmt, 9, 5, 7, stride);
    const int cn = pelora_frame_pixel_size(c.fmt);
    float mean[5], sd[5], want_m[4] = {}, want_s[4] = {};
    // Neither a mean of unsigned bytes nor a deviation can be negative, so -2 marks a slot that
    // was not written.
    for (int i = 0; i < 5; ++i) mean[i] = sd[i] = -2;
    ASSERT_EQ(pelora_frame_mean_stddev(f.get(), mean, sd, 0, nullptr, c.per_channel), 0);
    Image<uint8_t> im;
    im.w = 9, im.h = 5, im.cn = cn, im.stride = stride[0];
    // The copy keeps the padding, and the reference steps through it with the same stride.
    im.data.assign(f->plane[0], f->plane[0] + 5 * stride[0]);
    ref_mean_stddev(im, nullptr, c.per_channel, want_m, want_s);
    for (int i = 0; i < 5; ++i) {
      if (i < c.written) {
        // The comparison has no tolerance: the reference and the library must reach the same
        // float, so a change in how either one rounds shows up here.
        EXPECT_EQ(mean[i], want_m[i]) << c.fmt << " " << i;
        EXPECT_EQ(sd[i], want_s[i]) << c.fmt << " " << i;
      } else {
        EXPECT_EQ(mean[i], -2) << c.fmt << " " << i;
        EXPECT_EQ(sd[i], -2) << c.fmt << " " << i;
      }
    }
  }
  // The mask goes through with its stride.
  FramePtr g = host_frame(PELORA_PIXFMT_GRAY, 4, 2);
  // Each mask row is four flags and two padding bytes of 9. Only column 2 of row 0 is selected, so
  // the mean is that pixel and the deviation 0. Read as packed rows of four, the first two 9s
  // would select pixels of row 1 as well.
  const uint8_t mask[2 * 6] = {0, 0, 1, 0, 9, 9, 0, 0, 0, 0, 9, 9};
  // The deviation starts at 1 because the expected 0 has to come from the call.
  float mean = 0, sd = 1;
  ASSERT_EQ(pelora_frame_mean_stddev(g.get(), &mean, &sd, 6, mask, 1), 0);
  EXPECT_EQ(mean, g->plane[0][2]);
  EXPECT_EQ(sd, 0);
}

TEST_F(AuxStatistics, MeanStdDevRefusals) {
  FramePtr g = host_frame(PELORA_PIXFMT_GRAY, 4, 2), nv12 = host_frame(PELORA_PIXFMT_NV12, 4, 2);
  float mean[4], sd[4];
  const uint8_t mask[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  TraceCapture log;
  EXPECT_EQ(pelora_frame_mean_stddev(nullptr, mean, sd, 0, nullptr, 1), -1);
  EXPECT_EQ(pelora_frame_mean_stddev(g.get(), nullptr, sd, 0, nullptr, 1), -1);
  EXPECT_EQ(pelora_frame_mean_stddev(g.get(), mean, nullptr, 0, nullptr, 1), -1);
  // Mask rows: the exact fit is accepted, one short of the frame's row refused.
  EXPECT_EQ(pelora_frame_mean_stddev(g.get(), mean, sd, 4, mask, 1), 0);
  EXPECT_EQ(pelora_frame_mean_stddev(g.get(), mean, sd, 3, mask, 1), -1);
  // The refusals above may have logged something, so the count is taken right before the NV12
  // call.
  const size_t before = log.lines().size();
  EXPECT_EQ(pelora_frame_mean_stddev(nv12.get(), mean, sd, 0, nullptr, 1), -1000);
  EXPECT_EQ(log.lines().size(), before);  // refused without a message
}

TEST_F(AuxStatistics, EqualizeHistFrames) {
  int32_t stride[4] = {21, 0, 0, 0};
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 17, 6, 3, stride);
  Image<uint8_t> im;
  im.w = 17, im.h = 6, im.stride = 21;
  im.data.assign(src->plane[0], src->plane[0] + 6 * 21);
  // The table comes from a copy of the source pixels, so it stays valid after the source is
  // overwritten in place below.
  const std::vector<uint8_t> table = ref_equalize_table(im, nullptr);
  pelora_frame_t *out = nullptr;
  ASSERT_EQ(pelora_frame_equalize_hist(src.get(), &out), 0);
  FramePtr owned(out);
  for (int r = 0; r < 6; ++r) {
    for (int x = 0; x < 17; ++x) {
      // The output is read by its own stride, which need not be the source's 21.
      ASSERT_EQ(out->plane[0][r * out->stride[0] + x], table[im.at(r, x)]) << r << " " << x;
    }
  }
  // In place: the frame as its own destination.
  pelora_frame_t *self = src.get();
  // A non-null pointer makes the call write there instead of allocating. This has to run after the
  // first equalisation, since it replaces the source pixels that one reads.
  ASSERT_EQ(pelora_frame_equalize_hist(src.get(), &self), 0);
  EXPECT_EQ(self, src.get());
  EXPECT_EQ(pixels_of(src.get()), pixels_of(out));
}

TEST_F(AuxStatistics, DeviceFramesGiveTheHostResults) {
  bind();
  FramePtr host = host_frame(PELORA_PIXFMT_GRAY, 13, 6, 4), colour = host_frame(PELORA_PIXFMT_BGRA, 7, 5, 2);
  pelora_frame_t *d = nullptr, *dc = nullptr;
  ASSERT_EQ(pelora_frame_upload(host.get(), &d), 0);
  ASSERT_EQ(pelora_frame_upload(colour.get(), &dc), 0);
  FramePtr dev(d), devc(dc);
  pelora_frame_t *want = nullptr, *got = nullptr;
  ASSERT_EQ(pelora_frame_equalize_hist(host.get(), &want), 0);
  {
    TraceCapture log;
    ASSERT_EQ(pelora_frame_equalize_hist(dev.get(), &got), 0);
    // The call returns 0 and still logs an error line: the missing device api is reported first,
    // then the work falls back to the CPU.
    EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                               "No device api found, pls rebuild with specific device on!\n"));
    EXPECT_TRUE(log.has_tagged(
        PELORA_LOG_TRC, "aux", "Device api not support, fallback to CPU - [pelora_frame_equalize_hist]!\n"));
  }
  FramePtr w(want), g(got);
  // The result is a device frame even though the CPU did the work, so it is downloaded before its
  // pixels are compared.
  ASSERT_EQ(pelora_frame_mem_type(got), PELORA_MEM_DEVICE);
  pelora_frame_t *back = nullptr;
  ASSERT_EQ(pelora_frame_download(got, &back), 0);
  FramePtr b(back);
  EXPECT_EQ(pixels_of(back), pixels_of(want));

  float hm[4], hs[4], dm[4], ds[4];
  ASSERT_EQ(pelora_frame_mean_stddev(colour.get(), hm, hs, 0, nullptr, 1), 0);
  {
    TraceCapture log;
    ASSERT_EQ(pelora_frame_mean_stddev(devc.get(), dm, ds, 0, nullptr, 1), 0);
    EXPECT_TRUE(log.has_tagged(
        PELORA_LOG_TRC, "aux", "Device api not support, fallback to CPU - [pelora_frame_mean_stddev]!\n"));
  }
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(hm[c], dm[c]) << c;
    EXPECT_EQ(hs[c], ds[c]) << c;
  }
  pelora_device_unbind();
}

}  // namespace
