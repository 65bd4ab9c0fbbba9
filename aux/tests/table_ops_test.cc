// Table-dispatched operations and crops: argument checks, destinations, messages, and rotate
// results against OpenCV plane by plane.
#include <opencv2/core.hpp>

#include "aux_internal.h"
#include "aux_test_support.h"

namespace {

using pelora::testing::BufferTest;
using pelora::testing::FramePtr;
using pelora::testing::host_frame;
using pelora::testing::pixels_of;
using pelora::testing::ref_planes;
using pelora::testing::TraceCapture;

using AuxTableOps = BufferTest;

// A plane of a frame as an OpenCV header (channels: bytes per pixel of the plane).
cv::Mat plane_mat(const pelora_frame_t *f, int p) {
  // The returned header borrows the frame's memory and copies nothing, so it must not outlive the
  // frame, and writes through it change the frame. Row size and row count come from the reference
  // layout, the step from the frame's stride, which keeps padding out of comparisons.
  const auto planes = ref_planes(f->pixfmt, f->width, f->height);
  // The second plane of NV12 and NV21 holds two interleaved chroma bytes per sample. As a
  // two-channel matrix, a rotation moves each pair as one unit and keeps its byte order.
  const bool chroma_pairs = p == 1 && (f->pixfmt == PELORA_PIXFMT_NV12 || f->pixfmt == PELORA_PIXFMT_NV21);
  const int cn = p == 0 ? pelora_frame_pixel_size(f->pixfmt) : chroma_pairs ? 2 : 1;
  // The width counts elements, not bytes: the 66-byte chroma row of a 66 pixel wide NV12 frame
  // gives 33 columns.
  const int w = static_cast<int>(planes[p].row_bytes) / cn;
  return cv::Mat(static_cast<int>(planes[p].rows), w, CV_8UC(cn), f->plane[p],
                 static_cast<size_t>(f->stride[p]));
}

// One source frame, turned by all three codes. Several sides sit just beside a multiple of 16 or
// 64, such as 65x17, so a kernel that works in blocks has leftover rows and columns to handle.
struct RotateCase {
  uint32_t fmt;
  int32_t w, h;
  int32_t stride0;  // 0: default
};

TEST_F(AuxTableOps, RotateMatchesOpenCvPerPlane) {
  const RotateCase cases[] = {
      {PELORA_PIXFMT_GRAY, 65, 17, 0},  {PELORA_PIXFMT_GRAY, 3, 64, 80},
      {PELORA_PIXFMT_RGB24, 17, 63, 0}, {PELORA_PIXFMT_BGR24, 64, 2, 200},
      {PELORA_PIXFMT_NV12, 66, 18, 0},  {PELORA_PIXFMT_NV21, 16, 64, 32},
      {PELORA_PIXFMT_YU12, 2, 2, 0},    {PELORA_PIXFMT_YU12, 130, 34, 160},
  };
  for (const RotateCase &c : cases) {
    // The two chroma planes of YU12 get different strides here: 130x34 with stride0 160 gives 160,
    // 160 and 80, and both hold the 65-byte chroma rows. A stride0 of 0 leaves all of them at
    // their default.
    int32_t stride[4] = {c.stride0, c.stride0, c.fmt == PELORA_PIXFMT_YU12 ? c.stride0 / 2 : 0, 0};
    FramePtr src = host_frame(c.fmt, c.w, c.h, 3, stride);
    ASSERT_NE(src, nullptr);
    for (int code : {PELORA_ROTATE_90, PELORA_ROTATE_180, PELORA_ROTATE_270}) {
      // A null destination makes the library allocate one of the turned size, and FramePtr takes
      // it over at once so that a failing assertion does not leak it.
      pelora_frame_t *dst = nullptr;
      ASSERT_EQ(pelora_frame_rotate(src.get(), &dst, code), 0);
      FramePtr owned(dst);
      EXPECT_EQ(dst->width, code == PELORA_ROTATE_180 ? c.w : c.h);
      EXPECT_EQ(dst->height, code == PELORA_ROTATE_180 ? c.h : c.w);
      for (int p = 0; p < pelora_frame_plane_num(c.fmt); ++p) {
        cv::Mat want;
        // The same code goes to OpenCV unchanged, so the PELORA_ROTATE values must stay
        // numerically equal to OpenCV's rotate codes.
        cv::rotate(plane_mat(src.get(), p), want, code);
        cv::Mat got = plane_mat(dst, p);
        // cv::norm throws on matrices of different size, so the sizes are asserted first.
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0)
            << pelora_frame_pixfmt_to_string(c.fmt) << " " << c.w << "x" << c.h << " code " << code
            << " plane " << p;
      }
    }
  }
}

TEST_F(AuxTableOps, RotateIntoALargerDestinationWritesOnlyTheRotatedSize) {
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 40, 20);
  FramePtr big(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 64, 64, nullptr, 0));
  // The fill and the 64x64 header further down both take the rows as 64 bytes apart, without
  // padding.
  memset(big->plane[0], 0xEE, 64 * 64);
  pelora_frame_t *d = big.get();
  // The 40x20 source turns into 20 columns by 40 rows in the top left corner of the 64x64
  // destination.
  ASSERT_EQ(pelora_frame_rotate(src.get(), &d, PELORA_ROTATE_90), 0);
  cv::Mat want;
  cv::rotate(plane_mat(src.get(), 0), want, cv::ROTATE_90_CLOCKWISE);
  cv::Mat all(64, 64, CV_8UC1, big->plane[0]);
  EXPECT_EQ(cv::norm(all(cv::Rect(0, 0, 20, 40)), want, cv::NORM_INF), 0);
  // Comparing with 0xEE yields a nonzero mask byte wherever the fill was changed. This rectangle
  // covers everything right of the result and the next one the part below it, so the three checks
  // together cover the whole frame.
  EXPECT_EQ(cv::countNonZero(all(cv::Rect(20, 0, 44, 64)) != 0xEE), 0);
  EXPECT_EQ(cv::countNonZero(all(cv::Rect(0, 40, 20, 24)) != 0xEE), 0);
}

TEST_F(AuxTableOps, RotateArgumentChecks) {
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 640, 480);
  pelora_frame_t *dst = nullptr;
  EXPECT_EQ(pelora_frame_rotate(nullptr, &dst, 0), -1);
  EXPECT_EQ(pelora_frame_rotate(src.get(), nullptr, 0), -1);
  // The accepted codes are 0 to 2, so 3 and -1 are the nearest values on either side.
  EXPECT_EQ(pelora_frame_rotate(src.get(), &dst, 3), -1);
  EXPECT_EQ(pelora_frame_rotate(src.get(), &dst, -1), -1);
  // The refused calls must leave the pointer null; otherwise the next rotate would take it as a
  // caller destination.
  EXPECT_EQ(dst, nullptr);
  ASSERT_EQ(pelora_frame_rotate(src.get(), &dst, 0), 0);
  EXPECT_EQ(dst->width, 480);
  EXPECT_EQ(dst->height, 640);
  pelora_frame_free(&dst);
  // A caller destination too small for the turn is refused and kept.
  FramePtr small(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 479, 640, nullptr, 0));
  // The turn needs 480x640 and this frame is one column short. The call gets a separate pointer,
  // so a replaced or cleared destination would differ from small.
  pelora_frame_t *s = small.get();
  TraceCapture log;
  EXPECT_EQ(pelora_frame_rotate(src.get(), &s, 0), -1);
  EXPECT_EQ(s, small.get());
  EXPECT_TRUE(log.contains("[pelora_frame_rotate] Required_frame and given_frame not match:"));
}

TEST_F(AuxTableOps, AfbcIsRefusedByEveryOperation) {
  FramePtr afbc(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_AFBC, 32, 32, nullptr, 0));
  ASSERT_NE(afbc, nullptr);
  const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const pelora_area2d_t roi{0, 0, 16, 16};
  pelora_frame_t *dst = nullptr;
  const pelora_frame_t *srcs[] = {afbc.get()};
  pelora_frame_t *dsts[] = {nullptr};
  // The calls run while this table is being initialised, and the loop below only checks the stored
  // statuses. They share dst and dsts, so each refusal has to leave them null for the next call to
  // start from the same state. The warps take the destination frame itself, so the AFBC frame
  // serves as both source and destination.
  struct {
    const char *name;
    int status;
  } const cases[] = {
      {"pelora_frame_resize", pelora_frame_resize(afbc.get(), &dst, {16, 16})},
      {"pelora_frame_scale", pelora_frame_scale(afbc.get(), &dst, 0.5f)},
      {"pelora_frame_rotate", pelora_frame_rotate(afbc.get(), &dst, 0)},
      {"pelora_frame_warpaffine_with_border", pelora_frame_warpaffine(afbc.get(), afbc.get(), m)},
      {"pelora_frame_warpperspective_with_border",
       pelora_frame_warpperspective(afbc.get(), afbc.get(), m)},
      {"pelora_frame_crop", pelora_frame_crop(afbc.get(), &dst, &roi)},
      {"pelora_frame_crop_batch", pelora_frame_crop_batch(srcs, 1, dsts, &roi)},
  };
  for (const auto &c : cases) EXPECT_EQ(c.status, -1000) << c.name;
  // Each message names its operation.
  TraceCapture log;
  // The destination is null here, yet the status is -1000 and not -1: the AFBC check comes before
  // the destination check.
  EXPECT_EQ(pelora_frame_resize(afbc.get(), nullptr, {16, 16}), -1000);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                             "`pelora_frame_resize` unsupport fmt: afbc, first called "
                             "`pelora_frame_cvt_color` from afbc to nv12\n"));
  EXPECT_EQ(pelora_frame_crop_batch(srcs, 1, dsts, &roi), -1000);
  EXPECT_TRUE(log.contains("`pelora_frame_crop_batch` unsupport fmt: afbc"));
  EXPECT_EQ(dst, nullptr);
  EXPECT_EQ(dsts[0], nullptr);
}

// A GRAY frame is copied at its own size and also scaled to 1x1. The -1000 refusals come from
// BGRA, which passes the front end and fails at the kernel.
TEST_F(AuxTableOps, ResizeCopiesAtItsOwnSizeAndIsRefusedOtherwise) {
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 3, 3);
  // The value is set on the source so that the scaled frame can be checked for carrying it over.
  src->user_value = 9;
  TraceCapture log;
  pelora_frame_t *dst = nullptr;
  ASSERT_EQ(pelora_frame_resize(src.get(), &dst, {3, 3}), 0);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux",
                             "[pelora_frame_resize] Scale ratio is 1, degrade to pelora_frame_copy "
                             "to speed up.\n"));
  EXPECT_EQ(pixels_of(dst), pixels_of(src.get()));
  // The free also sets the pointer to null, so the next call allocates a new frame instead of
  // writing into this one.
  pelora_frame_free(&dst);
  // Scale 0.5 of 3x3 truncates to 1x1.
  ASSERT_EQ(pelora_frame_scale(src.get(), &dst, 0.5f), 0);
  EXPECT_EQ(dst->width, 1);
  EXPECT_EQ(dst->height, 1);
  EXPECT_EQ(dst->user_value, 9);
  pelora_frame_free(&dst);
  // A format without a resize kernel: the entry refuses, and the frame the call allocated is
  // gone again.
  FramePtr bgra = host_frame(PELORA_PIXFMT_BGRA, 3, 3);
  EXPECT_EQ(pelora_frame_scale(bgra.get(), &dst, 0.5f), -1000);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux.host",
                             "Resizing a frame in format [bgra] is not supported yet!\n"));
  EXPECT_EQ(dst, nullptr);
  // A caller destination survives the failure.
  FramePtr given(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_BGRA, 1, 1, nullptr, 0));
  // 1x1 is exactly what scale 0.5 of 3x3 asks for and the format matches, so the failure comes
  // from the missing kernel and not from the destination check.
  pelora_frame_t *g = given.get();
  EXPECT_EQ(pelora_frame_scale(bgra.get(), &g, 0.5f), -1000);
  EXPECT_EQ(g, given.get());
  // Sides below 1 never reach a kernel.
  EXPECT_EQ(pelora_frame_resize(src.get(), &dst, {0, 2}), -1);
  EXPECT_EQ(pelora_frame_resize(src.get(), &g, {-1, 1}), -1);
  EXPECT_EQ(dst, nullptr);
  // Negative zero compares equal to zero but carries a sign bit, so it is tried as well as 0 and
  // -1.
  for (float scale : {0.0f, -1.0f, -0.0f}) EXPECT_EQ(pelora_frame_scale(src.get(), &dst, scale), -1);
  EXPECT_EQ(pelora_frame_scale(nullptr, &dst, 0.5f), -1);
  // Three times 1e30 does not fit an int, and converting such a float is undefined in C++, so the
  // range has to be checked on the float.
  EXPECT_EQ(pelora_frame_scale(src.get(), &dst, 1e30f), -1);
  EXPECT_EQ(pelora_frame_resize(nullptr, &dst, {1, 1}), -1);
  EXPECT_EQ(pelora_frame_resize(src.get(), nullptr, {1, 1}), -1);
}

TEST_F(AuxTableOps, WarpsTakeTheDestinationsSizeAndCheckTheirArguments) {
  FramePtr src = host_frame(PELORA_PIXFMT_RGB24, 8, 8), dst = host_frame(PELORA_PIXFMT_RGB24, 12, 5);
  FramePtr gray = host_frame(PELORA_PIXFMT_GRAY, 8, 8);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  src->user_value = 5;
  // The warps allocate nothing: the 12x5 destination sets the output size. With the identity
  // matrix, columns 0 to 7 repeat the 8x8 source, columns 8 to 11 lie outside it and take the
  // border value 9, and source rows 5 to 7 are dropped.
  ASSERT_EQ(pelora_frame_warpaffine_with_border(src.get(), dst.get(), identity, 9), 0);
  EXPECT_EQ(dst->user_value, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 12; ++x) {
      for (int c = 0; c < 3; ++c) {
        const uint8_t got = dst->plane[0][y * dst->stride[0] + 3 * x + c];
        EXPECT_EQ(got, x < 8 ? src->plane[0][y * src->stride[0] + 3 * x + c] : 9) << x << "," << y;
      }
    }
  }
  FramePtr again = host_frame(PELORA_PIXFMT_RGB24, 12, 5);
  // The affine result has just been checked byte by byte, so the perspective warp with the same
  // identity only needs to equal it.
  ASSERT_EQ(pelora_frame_warpperspective_with_border(src.get(), again.get(), identity, 9), 0);
  EXPECT_EQ(pixels_of(again.get()), pixels_of(dst.get()));

  TraceCapture log;
  FramePtr bgra = host_frame(PELORA_PIXFMT_BGRA, 8, 8), bgra2 = host_frame(PELORA_PIXFMT_BGRA, 8, 8);
  // Source and destination share a format here, so -1000 reports the missing kernel. A format
  // mismatch, RGB24 into GRAY below, gives -4 instead.
  EXPECT_EQ(pelora_frame_warpaffine(bgra.get(), bgra2.get(), identity), -1000);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux.host",
                             "Do WarpAffine transform for a frame in format [bgra] is not "
                             "supported yet!\n"));
  EXPECT_EQ(pelora_frame_warpperspective_with_border(bgra.get(), bgra2.get(), identity, 7), -1000);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux.host",
                             "Do warpperspective transform for a frame in format [bgra] is not "
                             "supported yet!\n"));
  EXPECT_EQ(pelora_frame_warpaffine(src.get(), gray.get(), identity), -4);
  EXPECT_EQ(pelora_frame_warpaffine(src.get(), dst.get(), nullptr), -1);
  EXPECT_EQ(pelora_frame_warpaffine(src.get(), nullptr, identity), -1);
  EXPECT_EQ(pelora_frame_warpaffine(nullptr, dst.get(), identity), -1);

  pelora_frame_t *out = nullptr;
  // The refusal must leave out null, since the GRAY call further down passes the same pointer and
  // expects a new frame.
  EXPECT_EQ(pelora_frame_equalize_hist(src.get(), &out), -1000);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                             "Only support the histogram of a fmt:[gray] image. input fmt:[rgb24]\n"));
  EXPECT_EQ(pelora_frame_equalize_hist(gray.get(), &out), 0);
  FramePtr equalized(out);
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(pelora_frame_equalize_hist(gray.get(), nullptr), -1);
}

TEST_F(AuxTableOps, PlanarWarpsFillLumaZeroAndChroma128WhateverTheBorderValue) {
  // A shift of 5000 puts every pixel of the 10x6 destination outside the 16x8 source, whichever
  // direction the matrix is applied in, so the output is pure fill.
  const float away[9] = {1, 0, 5000, 0, 1, 5000, 0, 0, 1};
  for (uint32_t fmt : {PELORA_PIXFMT_NV12, PELORA_PIXFMT_NV21, PELORA_PIXFMT_YU12}) {
    FramePtr src = host_frame(fmt, 16, 8), a = host_frame(fmt, 10, 6), p = host_frame(fmt, 10, 6);
    // 77 is neither 0 nor 128, so a kernel that used the border value on a planar format would be
    // caught.
    ASSERT_EQ(pelora_frame_warpaffine_with_border(src.get(), a.get(), away, 77), 0);
    ASSERT_EQ(pelora_frame_warpperspective_with_border(src.get(), p.get(), away, 77), 0);
    for (const pelora_frame_t *f : {a.get(), p.get()}) {
      const auto planes = ref_planes(fmt, 10, 6);
      for (size_t k = 0; k < planes.size(); ++k) {
        for (uint64_t r = 0; r < planes[k].rows; ++r) {
          // Only the visible bytes of a row are checked; padding up to the stride may hold
          // anything.
          for (uint64_t i = 0; i < planes[k].row_bytes; ++i) {
            ASSERT_EQ(f->plane[k][r * f->stride[k] + i], k == 0 ? 0 : 128)
                << pelora_frame_pixfmt_to_string(fmt) << " plane " << k;
          }
        }
      }
    }
  }
}

TEST_F(AuxTableOps, TableHasNineEntriesAndTheReservedOnesRefuse) {
  using pelora::aux::aux_host_api;
  // Adding or removing a table slot stops the build here. The calls below go straight to the host
  // entries, without the pelora_frame functions in front of them.
  static_assert(sizeof(pelora::aux::aux_device_api_t) == 9 * sizeof(void *), "nine slots");
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 4, 4), dst = host_frame(PELORA_PIXFMT_GRAY, 4, 4);
  const pelora_area2d_t roi{0, 0, 2, 2};
  // pelora_frame_crop works on host frames although this entry refuses, so host cropping does not
  // rely on this slot.
  EXPECT_EQ(aux_host_api.crop(src.get(), dst.get(), &roi), -1000);
  TraceCapture log;
  EXPECT_EQ(aux_host_api.cvt_color(src.get(), dst.get(), PELORA_PIXFMT_GRAY16BE), -1000);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux.host", "Unsupported frame convert from gray to gray16be!\n"));
  const float triple[3] = {0, 0, 0};
  // The tensor pointer is null because the entry is expected to refuse without using it.
  EXPECT_EQ(aux_host_api.to_tensor(nullptr, 0, 0, src.get(), triple, triple, triple), -1000);
  EXPECT_EQ(aux_host_api.transform_to_tensor_batch(nullptr, 0, 0, nullptr, nullptr, triple, triple,
                                                   nullptr),
            -1000);
  // The rotate entry with an angle the kernels ignore writes nothing.
  const auto before = pixels_of(dst.get());
  // A status of 0 from this entry does not prove that anything was rotated: an angle it does not
  // handle counts as success and leaves the destination as it was.
  EXPECT_EQ(aux_host_api.rotate(src.get(), dst.get(), 45.0f), 0);
  EXPECT_EQ(pixels_of(dst.get()), before);
}

TEST_F(AuxTableOps, CropPartlyOutsideKeepsTheRestZero) {
  FramePtr src = host_frame(PELORA_PIXFMT_BGR24, 30, 20);
  // The area spans columns 20 to 35 and rows -5 to 4 of a 30x20 source. The overlap is columns 20
  // to 29 and rows 0 to 4, a 10x5 block that lands at column 0, row 5 of the 16x10 result.
  const pelora_area2d_t roi{20, -5, 16, 10};
  pelora_frame_t *dst = nullptr;
  ASSERT_EQ(pelora_frame_crop(src.get(), &dst, &roi), 0);
  FramePtr owned(dst);
  ASSERT_EQ(dst->width, 16);
  ASSERT_EQ(dst->height, 10);
  cv::Mat s = plane_mat(src.get(), 0), d = plane_mat(dst, 0);
  EXPECT_EQ(cv::norm(d(cv::Rect(0, 5, 10, 5)), s(cv::Rect(20, 0, 10, 5)), cv::NORM_INF), 0);
  // countNonZero takes a single channel only, so the BGR pixels are first viewed as plain bytes.
  // The two checks cover the five rows above the overlap and the six columns to its right.
  EXPECT_EQ(cv::countNonZero(d(cv::Rect(0, 0, 16, 5)).reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(d(cv::Rect(10, 5, 6, 5)).reshape(1)), 0);

  // Exact fit at the corner is a plain view copy; one past it takes the overlap course.
  const pelora_area2d_t fit{14, 10, 16, 10}, past{15, 10, 16, 10};
  pelora_frame_t *a = nullptr, *b = nullptr;
  ASSERT_EQ(pelora_frame_crop(src.get(), &a, &fit), 0);
  ASSERT_EQ(pelora_frame_crop(src.get(), &b, &past), 0);
  FramePtr fa(a), fb(b);
  EXPECT_EQ(cv::norm(plane_mat(a, 0), s(cv::Rect(14, 10, 16, 10)), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(plane_mat(b, 0)(cv::Rect(0, 0, 15, 10)), s(cv::Rect(15, 10, 15, 10)),
                     cv::NORM_INF),
            0);
}

TEST_F(AuxTableOps, CropWhollyOutsideFailsAndFreesItsDestination) {
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 30, 20);
  TraceCapture log;
  // The first area starts at the source's width, the second ends at -8 + 8 = 0 just before column
  // 0, and the third lies far below the last row, its lower end 2147483608 still fitting in an
  // int32.
  for (pelora_area2d_t roi : {pelora_area2d_t{30, 0, 8, 8}, pelora_area2d_t{-8, 0, 8, 8},
                              pelora_area2d_t{0, 2147483600, 8, 8}}) {
    // Each round starts from null, so the destination is allocated by the call and has to be
    // released by it on failure.
    pelora_frame_t *dst = nullptr;
    EXPECT_NE(pelora_frame_crop(src.get(), &dst, &roi), 0);
    EXPECT_EQ(dst, nullptr);
  }
  EXPECT_TRUE(log.contains("[frame_crop_inner] Illegal RoI. Cannot get sub frame of Area2D{30, 0, 8, 8}"));
  // A caller destination is kept.
  FramePtr given(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 8, 8, nullptr, 0));
  pelora_frame_t *g = given.get();
  const pelora_area2d_t outside{30, 0, 8, 8};
  EXPECT_EQ(pelora_frame_crop(src.get(), &g, &outside), -1);
  EXPECT_EQ(g, given.get());
  EXPECT_EQ(pelora_frame_crop(src.get(), &g, nullptr), -1);
  EXPECT_EQ(pelora_frame_crop(src.get(), nullptr, &outside), -1);
}

TEST_F(AuxTableOps, CropBatchIsAllOrNone) {
  FramePtr a = host_frame(PELORA_PIXFMT_GRAY, 30, 20, 1), b = host_frame(PELORA_PIXFMT_GRAY, 30, 20, 2);
  FramePtr other = host_frame(PELORA_PIXFMT_GRAY, 31, 20);
  const pelora_frame_t *srcs[] = {a.get(), b.get()};
  const pelora_area2d_t rois[] = {{0, 0, 10, 10}, {5, 5, 10, 10}};
  pelora_frame_t *dsts[2] = {nullptr, nullptr};
  ASSERT_EQ(pelora_frame_crop_batch(srcs, 2, dsts, rois), 0);
  FramePtr d0(dsts[0]), d1(dsts[1]);
  // The second output is checked against the second source at the second area, which would expose
  // a mix-up of indices within the batch.
  EXPECT_EQ(cv::norm(plane_mat(d1.get(), 0), plane_mat(b.get(), 0)(cv::Rect(5, 5, 10, 10)), cv::NORM_INF), 0);

  TraceCapture log;
  FramePtr given(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 10, 10, nullptr, 0));
  // The given frame has exactly the needed 10x10 size, so the mix of null and non-null entries is
  // the only thing to refuse.
  pelora_frame_t *mixed[2] = {nullptr, given.get()};
  EXPECT_EQ(pelora_frame_crop_batch(srcs, 2, mixed, rois), -1);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                             "pelora_frame_crop_batch output should be all none-null or all null\n"));
  const pelora_frame_t *with_null[] = {a.get(), nullptr};
  // This array is reused by the failing calls below. Each must leave both entries null, or the
  // next would be refused for a mixed array and not for its own reason.
  pelora_frame_t *empty[2] = {nullptr, nullptr};
  EXPECT_EQ(pelora_frame_crop_batch(with_null, 2, empty, rois), -1);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux", "pelora_frame_crop_batch invalid input\n"));
  // Only the width differs, 31 against 30, and that is enough to refuse the batch.
  const pelora_frame_t *unlike[] = {a.get(), other.get()};
  EXPECT_EQ(pelora_frame_crop_batch(unlike, 2, empty, rois), -1);
  // A count of zero is an error, not an empty success.
  EXPECT_EQ(pelora_frame_crop_batch(srcs, 0, empty, rois), -1);

  // The second crop fails: the first destination, allocated by the call, is freed too.
  const pelora_area2d_t bad[] = {{0, 0, 10, 10}, {40, 0, 10, 10}};
  EXPECT_NE(pelora_frame_crop_batch(srcs, 2, empty, bad), 0);
  EXPECT_EQ(empty[0], nullptr);
  EXPECT_EQ(empty[1], nullptr);
}

TEST_F(AuxTableOps, PlanesBeyondInt32OffsetsAreRefusedBeforeAnyKernel) {
  // One byte backs both frames. The second row of the past frame would lie 2^30 bytes beyond it,
  // so a kernel that ran there would read foreign memory; the fit frame has one row and never
  // steps by its stride.
  static uint8_t pixel[1] = {42};
  // Exact fit: one row of stride 2^31 - 1 still has 32-bit offsets; two rows of 2^30 do not.
  int32_t fit_stride[4] = {2147483647, 0, 0, 0}, past_stride[4] = {1 << 30, 0, 0, 0};
  FramePtr fit(pelora_frame_make(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, pixel, 1, 1, fit_stride, 0,
                                 nullptr, nullptr));
  FramePtr past(pelora_frame_make(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, pixel, 1, 2, past_stride, 0,
                                  nullptr, nullptr));
  // Both frames can be created; the limit is enforced by the operations, not when a frame is made.
  ASSERT_NE(fit, nullptr);
  ASSERT_NE(past, nullptr);
  pelora_frame_t *dst = nullptr;
  // Turning a 1x1 frame by 180 degrees gives the same pixel back, so 42 shows that the kernel
  // really ran.
  ASSERT_EQ(pelora_frame_rotate(fit.get(), &dst, PELORA_ROTATE_180), 0);
  EXPECT_EQ(dst->plane[0][0], 42);
  pelora_frame_free(&dst);
  ASSERT_EQ(pelora_frame_flip(fit.get(), &dst, 1), 0);
  pelora_frame_free(&dst);
  EXPECT_EQ(pelora_frame_rotate(past.get(), &dst, PELORA_ROTATE_90), -1);
  EXPECT_EQ(pelora_frame_flip(past.get(), &dst, 0), -1);
  // Both refusals leave the pointer null, so no destination is left allocated.
  EXPECT_EQ(dst, nullptr);
}

}  // namespace
