// pelora_frame_pad, pelora_frame_box_filter and pelora_frame_adaptive_threshold: their checks,
// results against OpenCV, the border mapping, scratch failures and device frames.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "aux_test_support.h"
#include "frame_kernels.h"
#include "frame_mat.h"

namespace {

using pelora::testing::BufferTest;
using pelora::testing::FramePtr;
using pelora::testing::host_frame;
using pelora::testing::mat_of;
using pelora::testing::pixels_of;
using pelora::testing::TraceCapture;

using AuxFilter = BufferTest;

const uint32_t kFormats[] = {PELORA_PIXFMT_GRAY, PELORA_PIXFMT_RGB24, PELORA_PIXFMT_BGR24,
                             PELORA_PIXFMT_BGRA, PELORA_PIXFMT_ARGB};
// Indexed by the library's border number, so the order has to follow 0 to 3 as pelora_frame_pad
// and pelora_frame_box_filter read them. Swapping two entries would hold one border rule against
// the result of another.
const int kCvBorders[] = {cv::BORDER_CONSTANT, cv::BORDER_REPLICATE, cv::BORDER_REFLECT,
                          cv::BORDER_REFLECT_101};

TEST_F(AuxFilter, PadMatchesCopyMakeBorderForEveryFormatAndBorder) {
  for (uint32_t fmt : kFormats) {
    // Three bytes of padding end the source rows (5 * 3 + 3 = 18 for rgb24), so a kernel that
    // steps by width times pixel size instead of the stride picks up wrong pixels and fails the
    // comparison.
    int32_t stride[4] = {5 * pelora_frame_pixel_size(fmt) + 3, 0, 0, 0};
    FramePtr src = host_frame(fmt, 5, 3, 2, stride);
    for (int border = 0; border < 4; ++border) {
      // Exact fit, one past, and margins several times the image.
      for (auto size : {std::pair{5, 3}, std::pair{6, 4}, std::pair{23, 16}}) {
        FramePtr dst = host_frame(fmt, size.first, size.second, 9);
        ASSERT_EQ(pelora_frame_pad(src.get(), dst.get(), border, 44), 0);
        // The image is centred and an odd surplus goes to the bottom and right: 6x4 gives top 0
        // and left 0, with the extra row and column after the image, while 23x16 gives top 6,
        // bottom 7 and 9 at either side. Those margins exceed the 5x3 image, so a reflected index
        // has to bounce more than once.
        const int top = (size.second - 3) / 2, left = (size.first - 5) / 2;
        cv::Mat want;
        cv::copyMakeBorder(mat_of(src.get()), want, top, size.second - 3 - top, left,
                           size.first - 5 - left, kCvBorders[border], cv::Scalar::all(44));
        EXPECT_EQ(cv::norm(mat_of(dst.get()), want, cv::NORM_INF), 0)
            << fmt << " " << border << " " << size.first;
      }
    }
  }
}

TEST_F(AuxFilter, PadChecks) {
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 6, 4);
  FramePtr small = host_frame(PELORA_PIXFMT_GRAY, 5, 4), rgb = host_frame(PELORA_PIXFMT_RGB24, 8, 8);
  FramePtr nv12 = host_frame(PELORA_PIXFMT_NV12, 8, 8), big = host_frame(PELORA_PIXFMT_NV12, 10, 10);
  TraceCapture log;
  EXPECT_EQ(pelora_frame_pad(nullptr, small.get(), 0, 0), -1);
  EXPECT_EQ(pelora_frame_pad(src.get(), nullptr, 0, 0), -1);
  EXPECT_EQ(pelora_frame_pad(src.get(), small.get(), 0, 0), -1);
  EXPECT_EQ(pelora_frame_pad(src.get(), rgb.get(), 0, 0), -1);
  // The req column is the source and the given one the destination. The 8x8 sides are listed too
  // but are not the cause, since a destination may be larger than the source; the format is.
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                             "[pelora_frame_pad] Required_frame and given_frame not "
                             "match:\n\treq:\tgiven:\nmem:\t0\t0\nfmt:\tgray\trgb24\nwidth:\t6\t8\n"
                             "height:\t4\t8\n"));
  // Both frames are nv12 and the destination is the larger one, so the match check passes and the
  // call gets as far as the format check, which answers -1000 instead of -1.
  EXPECT_EQ(pelora_frame_pad(nv12.get(), big.get(), 0, 0), -1000);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux", "pelora_frame_pad unsupported format: [nv12]\n"));
  // An unknown border type is logged and taken as constant.
  FramePtr dst = host_frame(PELORA_PIXFMT_GRAY, 8, 6);
  ASSERT_EQ(pelora_frame_pad(src.get(), dst.get(), 7, 5), 0);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux", "unknown border type\n"));
  // Going from 6x4 to 8x6 leaves a margin of one around the image, so the first byte lies in the
  // border and must be the fill value 5.
  EXPECT_EQ(dst->plane[0][0], 5);
}

TEST_F(AuxFilter, BoxFilterMatchesOpenCvAndMapsBorders) {
  for (uint32_t fmt : kFormats) {
    int32_t stride[4] = {19 * pelora_frame_pixel_size(fmt) + 5, 0, 0, 0};
    FramePtr src = host_frame(fmt, 19, 7, 3, stride);
    for (int border = 0; border < 4; ++border) {
      for (int ks : {1, 3, 5}) {
        for (int norm : {0, 1}) {
          pelora_frame_t *dst = nullptr;
          ASSERT_EQ(pelora_frame_box_filter(src.get(), {ks, ks}, norm, border, &dst), 0);
          FramePtr owned(dst);
          cv::Mat want;
          // Depth -1 keeps the output at 8 bits, so with norm 0 the sums saturate: a 5x5 window
          // over bytes of 200 adds up to 5000 and is stored as 255. OpenCV counts a constant
          // border as zeros here, and the library must do the same.
          cv::boxFilter(mat_of(src.get()), want, -1, cv::Size(ks, ks), cv::Point(-1, -1), norm != 0,
                        kCvBorders[border] | cv::BORDER_ISOLATED);
          EXPECT_EQ(cv::norm(mat_of(dst), want, cv::NORM_INF), 0) << fmt << " " << border << " " << ks;
        }
      }
    }
  }
  // Border type 5: logged, constant borders.
  FramePtr flat = host_frame(PELORA_PIXFMT_GRAY, 3, 3);
  memset(flat->plane[0], 200, size_t(flat->stride[0]) * 3);
  TraceCapture log;
  pelora_frame_t *dst = nullptr;
  ASSERT_EQ(pelora_frame_box_filter(flat.get(), {3, 3}, 1, 5, &dst), 0);
  FramePtr owned(dst);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux", "unknown border type\n"));
  // At the corner 4 of the 9 kernel cells fall on the image and the other 5 count as zero, so the
  // mean is 4 * 200 / 9 = 88.9, rounded to 89. A replicated border would give 200.
  EXPECT_EQ(dst->plane[0][0], 89);
}

TEST_F(AuxFilter, BoxFilterChecks) {
  FramePtr src = host_frame(PELORA_PIXFMT_BGR24, 6, 4);
  pelora_frame_t *dst = nullptr;
  EXPECT_EQ(pelora_frame_box_filter(nullptr, {3, 3}, 1, 1, &dst), -1);
  EXPECT_EQ(pelora_frame_box_filter(src.get(), {3, 3}, 1, 1, nullptr), -1);
  for (pelora_size2d_t k : {pelora_size2d_t{0, 3}, pelora_size2d_t{3, 0}, pelora_size2d_t{-1, -1}}) {
    EXPECT_EQ(pelora_frame_box_filter(src.get(), k, 1, 1, &dst), -1);
    EXPECT_EQ(dst, nullptr);
  }
  // A kernel whose extended rows outgrow 32-bit offsets is refused, not wrapped.
  EXPECT_EQ(pelora_frame_box_filter(src.get(), {0x7ffffff0, 3}, 1, 1, &dst), -1);
  EXPECT_EQ(dst, nullptr);
  FramePtr nv12 = host_frame(PELORA_PIXFMT_NV12, 8, 8);
  EXPECT_EQ(pelora_frame_box_filter(nv12.get(), {3, 3}, 1, 1, &dst), -1000);
  EXPECT_EQ(dst, nullptr);
  // Scratch failure: -4, an allocated destination freed, a given one untouched.
  pelora::aux::kernels::fail_scratch_after_for_testing(0);
  // Armed with 0, the hook makes the scratch request of this call fail. Its state outlives the
  // statement that sets it, so it is armed again ahead of the later failure cases and put back to
  // -1 once they have run.
  EXPECT_EQ(pelora_frame_box_filter(src.get(), {3, 3}, 1, 1, &dst), -4);
  EXPECT_EQ(dst, nullptr);
  FramePtr given = host_frame(PELORA_PIXFMT_BGR24, 6, 4, 77);
  const auto before = pixels_of(given.get());
  // g is a copy of the pointer, because the call takes its address and could replace or clear it.
  // Comparing it with given shows that it did neither, and before shows that no pixel was stored
  // ahead of the failure.
  pelora_frame_t *g = given.get();
  pelora::aux::kernels::fail_scratch_after_for_testing(0);
  EXPECT_EQ(pelora_frame_box_filter(src.get(), {5, 5}, 1, 2, &g), -4);
  pelora::aux::kernels::fail_scratch_after_for_testing(-1);
  EXPECT_EQ(g, given.get());
  EXPECT_EQ(pixels_of(given.get()), before);
  FramePtr pad_dst = host_frame(PELORA_PIXFMT_BGR24, 9, 9, 5);
  const auto pad_before = pixels_of(pad_dst.get());
  pelora::aux::kernels::fail_scratch_after_for_testing(0);
  // The destination belongs to the caller, so a failure must not leave it half written: the
  // snapshot holds only if the scratch is obtained before the first pixel is stored.
  EXPECT_EQ(pelora_frame_pad(src.get(), pad_dst.get(), PELORA_BORDER_REFLECT, 0), -4);
  pelora::aux::kernels::fail_scratch_after_for_testing(-1);
  EXPECT_EQ(pixels_of(pad_dst.get()), pad_before);
}

TEST_F(AuxFilter, AdaptiveThresholdMatchesOpenCv) {
  int32_t stride[4] = {37, 0, 0, 0};
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 33, 9, 6, stride);
  for (int method : {0, 1}) {
    for (int bs : {3, 5, 7, 15}) {
      // Gaussian blocks above 7 are not compared with OpenCV; AdaptiveThresholdChecks tests size
      // 15 by its status alone.
      if (method == 1 && bs > 7) continue;
      for (int type : {0, 1}) {
        // The fractional deltas test the rounding, which depends on the type: OpenCV takes the
        // ceiling for THRESH_BINARY and the floor for THRESH_BINARY_INV, so 2.3 acts as 3 or 2,
        // and -0.5 as 0 or -1.
        for (double delta : {0.0, 2.3, -0.5}) {
          pelora_frame_t *dst = nullptr;
          // The border type does not change the means: replicate is used for all.
          ASSERT_EQ(pelora_frame_adaptive_threshold(src.get(), 200, method, type, bs, delta,
                                                    PELORA_BORDER_CONSTANT, &dst),
                    0);
          FramePtr owned(dst);
          cv::Mat want;
          cv::adaptiveThreshold(mat_of(src.get()), want, 200,
                                method ? cv::ADAPTIVE_THRESH_GAUSSIAN_C : cv::ADAPTIVE_THRESH_MEAN_C,
                                type ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY, bs, delta);
          EXPECT_EQ(cv::norm(mat_of(dst), want, cv::NORM_INF), 0) << method << " " << bs << " " << type;
        }
      }
    }
  }
}

TEST_F(AuxFilter, AdaptiveThresholdChecks) {
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 6, 4);
  struct Case {
    int method, type, block, want;
  } cases[] = {
      {0, 0, 1, -1},  {0, 0, 16, -1}, {0, 0, 2, 0},  {0, 0, 15, 0},  // block bounds
      {1, 0, 2, -1},  {1, 0, 14, -1}, {1, 0, 3, 0},  {1, 1, 15, 0},  // Gaussian: odd only
      {2, 0, 3, -1},  {-1, 0, 3, -1}, {0, 2, 3, -1}, {0, -1, 3, -1},
  };
  for (const Case &c : cases) {
    pelora_frame_t *dst = nullptr;
    EXPECT_EQ(pelora_frame_adaptive_threshold(src.get(), 255, c.method, c.type, c.block, 0, 1, &dst),
              c.want)
        << c.method << " " << c.type << " " << c.block;
    FramePtr owned(dst);
    EXPECT_EQ(dst != nullptr, c.want == 0);
  }
  pelora_frame_t *dst = nullptr;
  EXPECT_EQ(pelora_frame_adaptive_threshold(nullptr, 255, 0, 0, 3, 0, 1, &dst), -1);
  EXPECT_EQ(pelora_frame_adaptive_threshold(src.get(), 255, 0, 0, 3, 0, 1, nullptr), -1);
  FramePtr rgb = host_frame(PELORA_PIXFMT_RGB24, 6, 4);
  EXPECT_EQ(pelora_frame_adaptive_threshold(rgb.get(), 255, 0, 0, 3, 0, 1, &dst), -1000);
  EXPECT_EQ(dst, nullptr);
  // The same frame as source and destination would compare each pixel with itself.
  pelora_frame_t *s = src.get();
  EXPECT_EQ(pelora_frame_adaptive_threshold(s, 255, 0, 0, 3, 0, 1, &s), -1);
  pelora::aux::kernels::fail_scratch_after_for_testing(0);
  EXPECT_EQ(pelora_frame_adaptive_threshold(src.get(), 255, 1, 0, 5, 0, 1, &dst), -4);
  pelora::aux::kernels::fail_scratch_after_for_testing(-1);
  EXPECT_EQ(dst, nullptr);
  // maxValue: truncated, capped at 255, negative gives zeros.
  FramePtr flat = host_frame(PELORA_PIXFMT_GRAY, 4, 4);
  for (int y = 0; y < 4; ++y) memset(flat->plane[0] + y * flat->stride[0], 90, 4);
  for (auto mv : {std::pair{300.0, 255}, std::pair{100.7, 100}, std::pair{-1.0, 0}}) {
    pelora_frame_t *out = nullptr;
    // On a flat 90 the local mean is 90 and delta 1 lowers the threshold to 89, so 90 > 89 selects
    // maxValue. With delta 0 the pixel would not exceed its threshold and the output would be 0
    // whatever maxValue is, hiding the conversion under test.
    ASSERT_EQ(pelora_frame_adaptive_threshold(flat.get(), mv.first, 0, 0, 3, 1, 1, &out), 0);
    FramePtr owned(out);
    EXPECT_EQ(out->plane[0][5], mv.second) << mv.first;
  }
}

TEST_F(AuxFilter, DeviceFramesGiveTheHostResult) {
  bind();
  FramePtr host = host_frame(PELORA_PIXFMT_BGRA, 13, 6, 4);
  pelora_frame_t *d = nullptr;
  ASSERT_EQ(pelora_frame_upload(host.get(), &d), 0);
  FramePtr dev(d);
  auto host_pixels = [](const pelora_frame_t *device) {
    pelora_frame_t *h = nullptr;
    // EXPECT and not ASSERT, because a fatal assertion returns void and this lambda returns a
    // vector. After a failed download the vector is empty, so the caller's pixel comparison fails
    // as well.
    EXPECT_EQ(pelora_frame_download(device, &h), 0);
    FramePtr owned(h);
    return h ? pixels_of(h) : std::vector<uint8_t>{};
  };
  pelora_frame_t *want = nullptr, *got = nullptr;
  ASSERT_EQ(pelora_frame_box_filter(host.get(), {3, 5}, 1, PELORA_BORDER_REFLECT_101, &want), 0);
  {
    TraceCapture log;
    ASSERT_EQ(pelora_frame_box_filter(dev.get(), {3, 5}, 1, PELORA_BORDER_REFLECT_101, &got), 0);
    EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux",
                               "Device api not support, fallback to CPU - [pelora_frame_box_filter]!\n"));
  }
  FramePtr w(want), g(got);
  EXPECT_EQ(pelora_frame_mem_type(got), PELORA_MEM_DEVICE);
  EXPECT_EQ(host_pixels(got), pixels_of(want));
  // Pad writes into a frame the caller supplies, so the device call has to bring its result back
  // into dpad itself. The upload comes before hpad is padded, so dpad starts with the old contents
  // and a missing write-back shows in the last comparison.
  FramePtr hpad = host_frame(PELORA_PIXFMT_BGRA, 20, 9, 1);
  pelora_frame_t *dp = nullptr;
  ASSERT_EQ(pelora_frame_upload(hpad.get(), &dp), 0);
  FramePtr dpad(dp);
  ASSERT_EQ(pelora_frame_pad(host.get(), hpad.get(), PELORA_BORDER_REFLECT, 0), 0);
  ASSERT_EQ(pelora_frame_pad(dev.get(), dpad.get(), PELORA_BORDER_REFLECT, 0), 0);
  EXPECT_EQ(host_pixels(dpad.get()), pixels_of(hpad.get()));
  pelora_device_unbind();
}

}  // namespace
