// The front end's dilation and erosion: results against OpenCV for every format and in place,
// the border value at the frame edge, refusals and messages.
#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "aux_test_support.h"

namespace {

using pelora::testing::BufferTest;
using pelora::testing::FramePtr;
using pelora::testing::host_frame;
using pelora::testing::TraceCapture;

using AuxMorph = BufferTest;

TEST_F(AuxMorph, FrameResultsMatchOpenCvForEveryFormatAndInPlace) {
  const uint32_t formats[] = {PELORA_PIXFMT_GRAY, PELORA_PIXFMT_RGB24, PELORA_PIXFMT_BGR24,
                              PELORA_PIXFMT_BGRA, PELORA_PIXFMT_ARGB};
  // Five of the nine cells are set. A full 3x3 mask would give other results at many pixels, so
  // ignoring the mask shows up.
  const uint8_t cross[] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
  for (uint32_t fmt : formats) {
    const int cn = pelora_frame_pixel_size(fmt);
    // Seven bytes of padding per row, for example 64 bytes for the 57 bytes of a three-channel
    // row.
    int32_t stride[4] = {19 * cn + 7, 0, 0, 0};
    FramePtr src = host_frame(fmt, 19, 11, 9, stride);
    // This cv::Mat wraps the frame's memory without copying it, so src has to outlive it and must
    // not change between the two passes of the loop.
    cv::Mat in(11, 19, CV_8UC(cn), src->plane[0], static_cast<size_t>(src->stride[0]));
    cv::Mat kernel(3, 3, CV_8U, const_cast<uint8_t *>(cross));
    for (bool dilate : {true, false}) {
      // Anchor (-1, -1) means the kernel's centre. The border scalar puts 77 in each channel,
      // matching the single border value given to the frame call.
      cv::Mat want;
      (dilate ? cv::dilate : cv::erode)(in, want, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                                        cv::Scalar::all(77));
      auto run = dilate ? pelora_frame_dilate : pelora_frame_erode;
      pelora_frame_t *dst = nullptr;
      ASSERT_EQ(run(src.get(), {3, 3}, cross, &dst, PELORA_BORDER_CONSTANT, 77), 0);
      FramePtr owned(dst);
      cv::Mat got(11, 19, CV_8UC(cn), dst->plane[0], static_cast<size_t>(dst->stride[0]));
      // NORM_INF is the largest absolute difference, so zero means that the pixels are identical.
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << fmt;
      // The same frame as source and destination gives the same result.
      FramePtr same(pelora_frame_duplicate(src.get()));
      // Works on a duplicate, so src is still intact for the erosion pass. In place, a pixel's
      // neighbours may be overwritten before they are needed, so the result must come from the old
      // values.
      pelora_frame_t *s = same.get();
      ASSERT_EQ(run(s, {3, 3}, cross, &s, PELORA_BORDER_CONSTANT, 77), 0);
      EXPECT_EQ(s, same.get());
      cv::Mat in_place(11, 19, CV_8UC(cn), s->plane[0], static_cast<size_t>(s->stride[0]));
      EXPECT_EQ(cv::norm(in_place, want, cv::NORM_INF), 0) << fmt << " in place";
    }
  }
}

TEST_F(AuxMorph, ErosionBorderValueDecidesTheFrameEdge) {
  FramePtr white(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 6, 5, nullptr, 0));
  pelora_frame_reset(white.get(), 255);
  const uint8_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  pelora_frame_t *black_edge = nullptr, *kept = nullptr;
  // Erosion takes the minimum under the mask. An edge pixel's 3x3 window reaches outside the
  // frame, so border value 0 turns it black, while the 4x3 interior stays 255. With border value
  // 255 the minimum is 255 everywhere.
  ASSERT_EQ(pelora_frame_erode(white.get(), {3, 3}, ones, &black_edge, 0, 0), 0);
  ASSERT_EQ(pelora_frame_erode(white.get(), {3, 3}, ones, &kept, 0, 255), 0);
  FramePtr a(black_edge), b(kept);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool edge = y == 0 || y == 4 || x == 0 || x == 5;
      EXPECT_EQ(black_edge->plane[0][y * black_edge->stride[0] + x], edge ? 0 : 255);
      EXPECT_EQ(kept->plane[0][y * kept->stride[0] + x], 255);
    }
}

TEST_F(AuxMorph, RefusalsAndMessages) {
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 8, 8);
  // Marked here so that the last part can see both fields arrive in the new frame.
  src->reserved = 3;
  src->user_value = 4;
  const uint8_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  struct Case {
    const char *name;
    pelora_size2d_t size;
    bool null_mask;
    int want;
  } cases[] = {
      {"exact fit 1x1", {1, 1}, false, 0}, {"width 0", {0, 3}, false, -1},
      {"height 0", {3, 0}, false, -1},     {"negative", {-3, -3}, false, -1},
      {"null mask", {3, 3}, true, -1},
  };
  for (const Case &c : cases) {
    for (auto run : {pelora_frame_dilate, pelora_frame_erode}) {
      pelora_frame_t *dst = nullptr;
      // Both operations must refuse the same cases. The 1x1 case uses just the first mask byte.
      EXPECT_EQ(run(src.get(), c.size, c.null_mask ? nullptr : ones, &dst, 0, 0), c.want) << c.name;
      if (c.want != 0) {
        EXPECT_EQ(dst, nullptr) << c.name;
      }
      // Runs after refusals too, when dst is still null.
      pelora_frame_free(&dst);
    }
  }
  EXPECT_EQ(pelora_frame_dilate(nullptr, {3, 3}, ones, nullptr, 0, 0), -1);
  {
    TraceCapture log;
    FramePtr nv12 = host_frame(PELORA_PIXFMT_NV12, 8, 8);
    pelora_frame_t *dst = nullptr;
    EXPECT_EQ(pelora_frame_dilate(nv12.get(), {3, 3}, ones, &dst, 0, 0), -1000);
    EXPECT_EQ(dst, nullptr);
    EXPECT_TRUE(
        log.has_tagged(PELORA_LOG_ERR, "aux", "pelora_frame_dilate unsupported format: [nv12]\n"));
  }
  TraceCapture log;
  pelora_frame_t *dst = nullptr;
  // Border type 9 is unknown. That is logged as an error, yet the call returns 0 and delivers a
  // frame.
  ASSERT_EQ(pelora_frame_erode(src.get(), {3, 3}, ones, &dst, 9, 0), 0);
  FramePtr owned(dst);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux", "unknown border type\n"));
  EXPECT_EQ(dst->reserved, 3);
  EXPECT_EQ(dst->user_value, 4);
}

}  // namespace
