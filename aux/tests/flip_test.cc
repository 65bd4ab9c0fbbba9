// pelora_frame_flip and the device course of the front end: results against OpenCV, messages,
// destinations, and device frames on the fake device giving the host result.
#include <opencv2/core.hpp>

#include "aux_test_support.h"
#include "frame_mat.h"

namespace {

using pelora::testing::BufferTest;
using pelora::testing::FramePtr;
using pelora::testing::host_frame;
using pelora::testing::mat_of;
using pelora::testing::pixels_of;
using pelora::testing::TraceCapture;

using AuxFlip = BufferTest;

TEST_F(AuxFlip, MatchesOpenCvForEveryFormatInAndOutOfPlace) {
  const uint32_t formats[] = {PELORA_PIXFMT_GRAY, PELORA_PIXFMT_RGB24, PELORA_PIXFMT_BGR24,
                              PELORA_PIXFMT_BGRA, PELORA_PIXFMT_ARGB};
  for (uint32_t fmt : formats) {
    // Widths 1 and 17 and the height of 15 are odd, so a middle column or row has to stay where it
    // is while the others trade places. At width 1 a horizontal flip must leave the picture
    // unchanged.
    for (int32_t w : {1, 17, 64}) {
      int32_t stride[4] = {w * pelora_frame_pixel_size(fmt) + 9, 0, 0, 0};
      FramePtr src = host_frame(fmt, w, 15, 5, stride);
      for (int code : {0, 1, -1}) {
        cv::Mat want;
        cv::flip(mat_of(src.get()), want, code);
        pelora_frame_t *dst = nullptr;
        ASSERT_EQ(pelora_frame_flip(src.get(), &dst, code), 0);
        FramePtr owned(dst);
        EXPECT_EQ(cv::norm(mat_of(dst), want, cv::NORM_INF), 0) << fmt << " " << w << " " << code;
        // Flipping in place overwrites its input, so it runs on a duplicate: src has to stay as it
        // was for the next code. The call must also keep s pointing to the same frame instead of
        // handing back a new one.
        FramePtr same(pelora_frame_duplicate(src.get()));
        pelora_frame_t *s = same.get();
        ASSERT_EQ(pelora_frame_flip(s, &s, code), 0);
        EXPECT_EQ(s, same.get());
        EXPECT_EQ(cv::norm(mat_of(s), want, cv::NORM_INF), 0) << "in place";
      }
    }
  }
}

TEST_F(AuxFlip, CodeMinusOneIsAHalfTurn) {
  FramePtr src = host_frame(PELORA_PIXFMT_RGB24, 33, 7);
  pelora_frame_t *flipped = nullptr, *turned = nullptr;
  ASSERT_EQ(pelora_frame_flip(src.get(), &flipped, -1), 0);
  // Mirroring both axes and turning by 180 degrees each send pixel (x, y) of this 33x7 frame to
  // (32 - x, 6 - y), so the two operations check one another without OpenCV.
  ASSERT_EQ(pelora_frame_rotate(src.get(), &turned, PELORA_ROTATE_180), 0);
  FramePtr a(flipped), b(turned);
  EXPECT_EQ(pixels_of(flipped), pixels_of(turned));
}

TEST_F(AuxFlip, ChecksMessagesAndInheritance) {
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 8, 8);
  // Two marks on the source: the frame that flip allocates must carry both, and the trace line
  // below reports the copy.
  src->reserved = 3;
  src->user_value = 4;
  TraceCapture log;
  pelora_frame_t *dst = nullptr;
  ASSERT_EQ(pelora_frame_flip(src.get(), &dst, 1), 0);
  FramePtr owned(dst);
  EXPECT_EQ(dst->reserved, 3);
  EXPECT_EQ(dst->user_value, 4);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux",
                             "[pelora_frame_flip] dst image has no extra_info, copy src's extra_info "
                             "to dst's extra_info\n"));
  EXPECT_EQ(pelora_frame_flip(nullptr, &dst, 1), -1);
  EXPECT_EQ(pelora_frame_flip(src.get(), nullptr, 1), -1);

  FramePtr nv12 = host_frame(PELORA_PIXFMT_NV12, 8, 8);
  pelora_frame_t *none = nullptr;
  EXPECT_EQ(pelora_frame_flip(nv12.get(), &none, 0), -1000);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux", "pelora_frame_flip unsupported format: [nv12]\n"));
  EXPECT_EQ(none, nullptr);
  // A caller destination of another format or too small is refused and kept.
  FramePtr rgb = host_frame(PELORA_PIXFMT_RGB24, 8, 8), small = host_frame(PELORA_PIXFMT_GRAY, 7, 8);
  for (pelora_frame_t *given : {rgb.get(), small.get()}) {
    // g is a copy of the pointer, so the call could replace or clear it without touching the
    // owner; g == given rules that out. The small frame is a single column short of the 8x8
    // source.
    pelora_frame_t *g = given;
    EXPECT_EQ(pelora_frame_flip(src.get(), &g, 0), -1);
    EXPECT_EQ(g, given);
  }
}

// Device frames: the thread stays bound to the fake device while the operation runs, so the
// frames the call makes land on it as well.
class AuxDevice : public BufferTest {
 protected:
  // A failed upload is recorded but does not stop the test, as EXPECT goes on and the result may
  // be null. That is why the caller asserts on the returned frame before using it.
  FramePtr device_copy(const pelora_frame_t *host) {
    pelora_frame_t *d = nullptr;
    EXPECT_EQ(pelora_frame_upload(host, &d), 0);
    return FramePtr(d);
  }
  std::vector<uint8_t> host_pixels(const pelora_frame_t *device) {
    pelora_frame_t *h = nullptr;
    EXPECT_EQ(pelora_frame_download(device, &h), 0);
    FramePtr owned(h);
    return h ? pixels_of(h) : std::vector<uint8_t>{};
  }
};

TEST_F(AuxDevice, DeviceFramesGiveTheHostResultWithTheNotices) {
  bind();
  // The sides halve to a 17x9 chroma plane, so the rotation also meets odd chroma sides.
  FramePtr host = host_frame(PELORA_PIXFMT_NV12, 34, 18, 9);
  FramePtr dev = device_copy(host.get());
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(pelora_frame_mem_type(dev.get()), PELORA_MEM_DEVICE);
  for (int code : {PELORA_ROTATE_90, PELORA_ROTATE_180}) {
    pelora_frame_t *want = nullptr, *got = nullptr;
    ASSERT_EQ(pelora_frame_rotate(host.get(), &want, code), 0);
    // The capture starts after the host call, so the notices found below come from the device one.
    // Rotate is expected to log an error beside the fallback trace, while flip, further down, must
    // log no error at all.
    TraceCapture log;
    ASSERT_EQ(pelora_frame_rotate(dev.get(), &got, code), 0);
    FramePtr w(want), g(got);
    EXPECT_EQ(pelora_frame_mem_type(got), PELORA_MEM_DEVICE);
    EXPECT_EQ(host_pixels(got), pixels_of(want));
    EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                               "No device api found, pls rebuild with [-DPELORA_DEVICE=...]!\n"));
    EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux",
                               "Device api not support, fallback to CPU - [pelora_frame_rotate]!\n"));
  }

  FramePtr gray = host_frame(PELORA_PIXFMT_BGRA, 21, 5, 4);
  FramePtr dgray = device_copy(gray.get());
  pelora_frame_t *want = nullptr, *got = nullptr;
  ASSERT_EQ(pelora_frame_flip(gray.get(), &want, -1), 0);
  {
    TraceCapture log;
    ASSERT_EQ(pelora_frame_flip(dgray.get(), &got, -1), 0);
    EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux",
                               "Device api not support, fallback to CPU - [pelora_frame_flip]!\n"));
    for (const auto &l : log.lines()) EXPECT_NE(l.level, PELORA_LOG_ERR) << l.text;
  }
  FramePtr w(want), g(got);
  EXPECT_EQ(host_pixels(got), pixels_of(want));

  // Crop works on device views directly.
  const pelora_area2d_t roi{-2, 4, 12, 8};
  // The roi starts at -2, outside the frame, so host and device crops must also agree on how they
  // treat an area that is partly off the image.
  pelora_frame_t *hc = nullptr, *dc = nullptr;
  ASSERT_EQ(pelora_frame_crop(gray.get(), &hc, &roi), 0);
  {
    TraceCapture log;
    ASSERT_EQ(pelora_frame_crop(dgray.get(), &dc, &roi), 0);
    EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux",
                               "Device crop failed, fallback to use get_roi and pelora_frame_copy "
                               "implementation.\n"));
  }
  FramePtr fh(hc), fd(dc);
  EXPECT_EQ(host_pixels(dc), pixels_of(hc));

  // A failing entry on a device frame frees what the call made.
  pelora_frame_t *none = nullptr;
  // The caller gets a null pointer back and so has no handle to release anything with; whatever
  // frames the call made on the way have to be freed inside it.
  EXPECT_EQ(pelora_frame_scale(dgray.get(), &none, 0.5f), -1000);
  EXPECT_EQ(none, nullptr);
  pelora_device_unbind();
}

}  // namespace
