// The intensity and weighted-add frame operations: their checks, the in-place course (same
// frame, another frame, a new one), results equal to the kernels on the pixels, scratch
// failures and device frames.
#include <string.h>

#include <vector>

#include "aux_test_support.h"
#include "frame_kernels.h"

namespace {

namespace k = pelora::aux::kernels;
using pelora::testing::BufferTest;
using pelora::testing::FramePtr;
using pelora::testing::host_frame;
using pelora::testing::pixels_of;
using pelora::testing::TraceCapture;

using AuxIntensity = BufferTest;

// The frame's pixel rows after kernel(h, w, stride, pixels) ran on a copy of them.
template <typename Kernel>
std::vector<uint8_t> expected(const pelora_frame_t *f, Kernel kernel) {
  // The copy spans height * stride bytes of plane 0, row padding included, because the kernel
  // steps through it with the frame's own stride. The frame is read here and not changed, and a
  // format with further planes would not fit this helper.
  std::vector<uint8_t> copy(f->plane[0], f->plane[0] + static_cast<size_t>(f->height) * f->stride[0]);
  kernel(f->height, f->width, f->stride[0], copy.data());
  std::vector<uint8_t> rows;
  // Padding is dropped from here on: a row keeps width times bytes per pixel. That makes the
  // result comparable with a frame whose stride differs from the source's.
  const int row = f->width * pelora_frame_pixel_size(f->pixfmt);
  for (int r = 0; r < f->height; ++r) {
    rows.insert(rows.end(), copy.begin() + r * f->stride[0], copy.begin() + r * f->stride[0] + row);
  }
  return rows;
}

TEST_F(AuxIntensity, AdjustmentsRunInPlaceOnTheirOwnFrameOrACopy) {
  // 38 bytes per row for 33 bytes of pixels. The five spare bytes expose code that walks the frame
  // as one tight block.
  int32_t stride[4] = {3 * 11 + 5, 0, 0, 0};
  FramePtr src = host_frame(PELORA_PIXFMT_BGR24, 11, 6, 3, stride);
  const std::vector<uint8_t> original = pixels_of(src.get());
  // Computed before either call, since the second block overwrites src and the unadjusted pixels
  // would be gone by then.
  const auto want = expected(src.get(), [](int32_t h, int32_t w, int32_t s, uint8_t *p) {
    k::adjustBrightnessU8C3(h, w, s, p, 0.6f);
  });
  {
    // A new destination: a copy of the source, adjusted; the source stays.
    TraceCapture log;
    // A null handle asks the operation to make the destination. The new frame then belongs to the
    // caller, so it goes into a FramePtr straight after the status check.
    pelora_frame_t *out = nullptr;
    ASSERT_EQ(pelora_frame_adjust_brightness(src.get(), &out, 0.6f), 0);
    FramePtr owned(out);
    EXPECT_EQ(pixels_of(out), want);
    EXPECT_EQ(pixels_of(src.get()), original);
    EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux", "src and dst is NOT same frame, use frame copy\n"));
  }
  {
    // The frame as its own destination changes in place without a copy.
    TraceCapture log;
    // The handle holds the source's own pointer, which selects the in-place course. This block has
    // to come second because it changes src for good. No FramePtr takes self, as src already owns
    // that frame and a second owner would free it twice.
    pelora_frame_t *self = src.get();
    ASSERT_EQ(pelora_frame_adjust_brightness(src.get(), &self, 0.6f), 0);
    EXPECT_EQ(self, src.get());
    EXPECT_EQ(pixels_of(src.get()), want);
    EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux", "src and dst is same frame\n"));
    // The copy message must be absent too: equal pixels alone would not show that the copy was
    // skipped.
    EXPECT_FALSE(log.has_tagged(PELORA_LOG_TRC, "aux", "src and dst is NOT same frame, use frame copy\n"));
  }
}

// Each row pairs a frame call with the kernel it should reach, using the same constants on both
// sides. Change a factor in one lambda and the other has to follow. Gamma appears three times
// because its kernels differ for one, three and four bytes per pixel.
TEST_F(AuxIntensity, EveryAdjustmentEqualsItsKernel) {
  using Kernel = void (*)(int32_t, int32_t, int32_t, uint8_t *);
  struct Case {
    const char *what;
    uint32_t fmt;
    // Plain function pointers work here because the lambdas capture nothing, which is why the
    // factors are written inside them.
    int (*op)(const pelora_frame_t *, pelora_frame_t **);
    Kernel kernel;
  } cases[] = {
      {"contrast", PELORA_PIXFMT_RGB24,
       [](const pelora_frame_t *s, pelora_frame_t **d) { return pelora_frame_adjust_contrast(s, d, 1.4f); },
       [](int32_t h, int32_t w, int32_t st, uint8_t *p) { k::adjustContrastU8C3(h, w, st, p, 1.4f); }},
      {"saturation", PELORA_PIXFMT_BGR24,
       [](const pelora_frame_t *s, pelora_frame_t **d) { return pelora_frame_adjust_saturation(s, d, 0.3f); },
       [](int32_t h, int32_t w, int32_t st, uint8_t *p) { k::adjustSaturationU8C3(h, w, st, p, 0.3f); }},
      {"hue", PELORA_PIXFMT_RGB24,
       [](const pelora_frame_t *s, pelora_frame_t **d) { return pelora_frame_adjust_hue(s, d, 0.5f); },
       [](int32_t h, int32_t w, int32_t st, uint8_t *p) { k::adjustHueU8C3(h, w, st, p, 0.5f); }},
      {"gamma gray", PELORA_PIXFMT_GRAY,
       [](const pelora_frame_t *s, pelora_frame_t **d) { return pelora_frame_adjust_gamma(s, d, 0.5f, 1.1f); },
       [](int32_t h, int32_t w, int32_t st, uint8_t *p) { k::adjustGammaU8C1(h, w, st, p, 0.5f, 1.1f); }},
      {"gamma bgr", PELORA_PIXFMT_BGR24,
       [](const pelora_frame_t *s, pelora_frame_t **d) { return pelora_frame_adjust_gamma(s, d, 0.5f, 1.1f); },
       [](int32_t h, int32_t w, int32_t st, uint8_t *p) { k::adjustGammaU8C3(h, w, st, p, 0.5f, 1.1f); }},
      {"gamma argb", PELORA_PIXFMT_ARGB,
       [](const pelora_frame_t *s, pelora_frame_t **d) { return pelora_frame_adjust_gamma(s, d, 0.5f, 1.1f); },
       [](int32_t h, int32_t w, int32_t st, uint8_t *p) { k::adjustGammaU8C4(h, w, st, p, 0.5f, 1.1f); }},
  };
  for (const Case &c : cases) {
    FramePtr src = host_frame(c.fmt, 13, 5, 9);
    pelora_frame_t *out = nullptr;
    ASSERT_EQ(c.op(src.get(), &out), 0) << c.what;
    FramePtr owned(out);
    // The kernel runs on src after the operation did, so the comparison relies on the source being
    // unchanged when the destination is a new frame.
    EXPECT_EQ(pixels_of(out), expected(src.get(), c.kernel)) << c.what;
  }
}

TEST_F(AuxIntensity, AdjustmentChecks) {
  FramePtr rgb = host_frame(PELORA_PIXFMT_RGB24, 6, 4), gray = host_frame(PELORA_PIXFMT_GRAY, 6, 4);
  FramePtr nv12 = host_frame(PELORA_PIXFMT_NV12, 6, 4);
  struct Case {
    const char *what;
    int status;
  };
  pelora_frame_t *out = nullptr;
  // The frame call is the argument, so it has finished before this body starts and out already
  // holds its result. The body frees a frame that was made and clears the handle, so the next call
  // begins with a null destination again.
  auto run = [&](int status) {
    FramePtr owned(out);
    out = nullptr;
    return status;
  };
  // Braced initialisers are evaluated from left to right, so these calls take turns with the one
  // shared handle. Statuses are gathered first and compared in the loop below.
  const Case cases[] = {
      {"hue 0.6", run(pelora_frame_adjust_hue(rgb.get(), &out, 0.6f))},
      {"hue -0.6", run(pelora_frame_adjust_hue(rgb.get(), &out, -0.6f))},
      {"brightness -0.1", run(pelora_frame_adjust_brightness(rgb.get(), &out, -0.1f))},
      {"contrast -1", run(pelora_frame_adjust_contrast(rgb.get(), &out, -1.0f))},
      {"saturation -2", run(pelora_frame_adjust_saturation(rgb.get(), &out, -2.0f))},
      {"NULL source", run(pelora_frame_adjust_gamma(nullptr, &out, 1.0f, 1.0f))},
      {"NULL handle", run(pelora_frame_adjust_brightness(rgb.get(), nullptr, 1.0f))},
  };
  for (const Case &c : cases) EXPECT_EQ(c.status, -1) << c.what;
  // The limits themselves are accepted: hue at 0.5 and -0.5, where 0.6 and -0.6 failed above, and
  // brightness at 0, where -0.1 failed.
  EXPECT_EQ(run(pelora_frame_adjust_hue(rgb.get(), &out, 0.5f)), 0);
  EXPECT_EQ(run(pelora_frame_adjust_hue(rgb.get(), &out, -0.5f)), 0);
  EXPECT_EQ(run(pelora_frame_adjust_brightness(rgb.get(), &out, 0.0f)), 0);

  TraceCapture log;
  // An unsupported format gives -1000, apart from the -1 for bad arguments, and names the function
  // and the format in an error line. The factor 1.5 is valid, so the format is what decides.
  EXPECT_EQ(pelora_frame_adjust_contrast(gray.get(), &out, 1.5f), -1000);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux", "pelora_frame_adjust_contrast unsupported format: [gray]\n"));
  EXPECT_EQ(pelora_frame_adjust_gamma(nv12.get(), &out, 1.0f, 1.0f), -1000);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux", "pelora_frame_adjust_gamma unsupported format: [nv12]\n"));
  // A caller's destination of another format is refused and left alone.
  pelora_frame_t *given = gray.get();
  EXPECT_NE(pelora_frame_adjust_brightness(rgb.get(), &given, 1.5f), 0);
  // The handle must still point at gray's frame, which its FramePtr will free at the end of the
  // test.
  EXPECT_EQ(given, gray.get());
}

TEST_F(AuxIntensity, HueScratchFailureReportsMinusFourAndFreesWhatItAllocated) {
  FramePtr src = host_frame(PELORA_PIXFMT_BGR24, 9, 4, 2);
  const std::vector<uint8_t> before = pixels_of(src.get());
  pelora_frame_t *out = nullptr;
  // The hook's setting outlasts the call, so it goes back to -1 straight afterwards. The two parts
  // use 0 and 1 to place the failure at different points.
  k::fail_scratch_after_for_testing(0);
  EXPECT_EQ(pelora_frame_adjust_hue(src.get(), &out, 0.2f), -4);
  k::fail_scratch_after_for_testing(-1);
  // With a new destination, the frame made for the failed call must not reach the caller through
  // the handle.
  EXPECT_EQ(out, nullptr);
  pelora_frame_t *self = src.get();
  k::fail_scratch_after_for_testing(1);
  EXPECT_EQ(pelora_frame_adjust_hue(src.get(), &self, 0.2f), -4);
  k::fail_scratch_after_for_testing(-1);
  EXPECT_EQ(self, src.get());  // a caller's frame is never freed
  // Unchanged pixels after the failed in-place call mean that the failure has to be found before
  // the first pixel is written; there is no copy to restore from.
  EXPECT_EQ(pixels_of(src.get()), before);
}

TEST_F(AuxIntensity, AddWeighted) {
  for (uint32_t fmt : {PELORA_PIXFMT_GRAY, PELORA_PIXFMT_BGR24, PELORA_PIXFMT_RGB24,
                       PELORA_PIXFMT_BGRA, PELORA_PIXFMT_ARGB}) {
    const int cn = pelora_frame_pixel_size(fmt);
    // The two sources get different strides. For three bytes per pixel they are 60 and 68 against
    // 57 bytes of pixels, so using one source's stride for the other would read shifted rows.
    int32_t s1[4] = {cn * 19 + 3, 0, 0, 0}, s2[4] = {cn * 19 + 11, 0, 0, 0};
    FramePtr a = host_frame(fmt, 19, 4, 1, s1), b = host_frame(fmt, 19, 4, 50, s2);
    TraceCapture log;
    pelora_frame_t *out = nullptr;
    ASSERT_EQ(pelora_frame_add_weighted(a.get(), 0.7f, b.get(), 0.4f, -5.0f, &out), 0);
    FramePtr owned(out);
    EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux",
                               "[pelora_frame_add_weighted] dst image has no extra_info, copy src1's "
                               "extra_info to dst's extra_info\n"));
    // The expected image has no padding: the kernel's destination stride is 19 * cn, the same as
    // its row length.
    std::vector<uint8_t> want(static_cast<size_t>(19 * cn) * 4);
    k::addWeightedU8C1(4, 19 * cn, a->stride[0], a->plane[0], 0.7f, b->stride[0], b->plane[0],
                       0.4f, -5.0f, 19 * cn, want.data());
    // The kernels treat a row as width x cn bytes, so one channel over that many is the same.
    EXPECT_EQ(pixels_of(out), want) << fmt;
  }
  FramePtr g = host_frame(PELORA_PIXFMT_GRAY, 8, 4), wide = host_frame(PELORA_PIXFMT_GRAY, 9, 4);
  FramePtr rgb = host_frame(PELORA_PIXFMT_RGB24, 8, 4), nv12 = host_frame(PELORA_PIXFMT_NV12, 8, 4);
  FramePtr nv12b = host_frame(PELORA_PIXFMT_NV12, 8, 4);
  pelora_frame_t *out = nullptr;
  {
    TraceCapture log;
    // Widths 8 and 9 do not match. This refusal is silent, unlike the unsupported format, which
    // logs an error.
    EXPECT_EQ(pelora_frame_add_weighted(g.get(), 1, wide.get(), 1, 0, &out), -1);
    EXPECT_TRUE(log.lines().empty());  // no message
  }
  EXPECT_EQ(pelora_frame_add_weighted(g.get(), 1, rgb.get(), 1, 0, &out), -1);
  EXPECT_EQ(pelora_frame_add_weighted(nullptr, 1, g.get(), 1, 0, &out), -1);
  EXPECT_EQ(pelora_frame_add_weighted(g.get(), 1, nullptr, 1, 0, &out), -1);
  // Both sources are the same valid frame, so the missing destination handle is the one thing
  // wrong.
  EXPECT_EQ(pelora_frame_add_weighted(g.get(), 1, g.get(), 1, 0, nullptr), -1);
  // The two frames agree in size and format, so the call gets past the matching checks and fails
  // on the format itself, with -1000 instead of -1.
  EXPECT_EQ(pelora_frame_add_weighted(nv12.get(), 1, nv12b.get(), 1, 0, &out), -1000);
  // One handle served the refused calls above, so a frame left behind by one of them would show
  // here.
  EXPECT_EQ(out, nullptr);
}

TEST_F(AuxIntensity, DeviceFramesGiveTheHostResults) {
  // Comes before the first upload, and is paired with the unbind at the end of the test.
  bind();
  FramePtr a = host_frame(PELORA_PIXFMT_BGR24, 21, 6, 4), b = host_frame(PELORA_PIXFMT_BGR24, 21, 6, 9);
  pelora_frame_t *da = nullptr, *db = nullptr;
  ASSERT_EQ(pelora_frame_upload(a.get(), &da), 0);
  ASSERT_EQ(pelora_frame_upload(b.get(), &db), 0);
  FramePtr deva(da), devb(db);
  // Downloads into a fresh host frame and returns its pixels. EXPECT is used because gtest's
  // ASSERT macros return from a void function and this lambda returns a vector. A null download
  // yields an empty vector, so the caller's comparison fails instead of reading through null.
  auto host_pixels = [](const pelora_frame_t *device) {
    pelora_frame_t *h = nullptr;
    EXPECT_EQ(pelora_frame_download(device, &h), 0);
    FramePtr owned(h);
    return h ? pixels_of(h) : std::vector<uint8_t>{};
  };
  pelora_frame_t *want = nullptr, *got = nullptr;
  ASSERT_EQ(pelora_frame_add_weighted(a.get(), 0.5f, b.get(), 0.5f, 3, &want), 0);
  {
    TraceCapture log;
    ASSERT_EQ(pelora_frame_add_weighted(deva.get(), 0.5f, devb.get(), 0.5f, 3, &got), 0);
    EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux",
                               "Device api not support, fallback to CPU - [pelora_frame_add_weighted]!\n"));
    // Falling back to the CPU is reported as trace only. An error line here would mean that a
    // working call looks like a failed one.
    for (const auto &l : log.lines()) EXPECT_NE(l.level, PELORA_LOG_ERR) << l.text;
  }
  FramePtr w(want), g(got);
  // Even though the work was done on the CPU, device sources must give a device destination, so
  // the result is downloaded before it is compared.
  EXPECT_EQ(pelora_frame_mem_type(got), PELORA_MEM_DEVICE);
  EXPECT_EQ(host_pixels(got), pixels_of(want));

  pelora_frame_t *hw = nullptr, *dg = nullptr;
  ASSERT_EQ(pelora_frame_adjust_hue(a.get(), &hw, -0.3f), 0);
  ASSERT_EQ(pelora_frame_adjust_hue(deva.get(), &dg, -0.3f), 0);
  FramePtr hw_owned(hw), dg_owned(dg);
  EXPECT_EQ(pelora_frame_mem_type(dg), PELORA_MEM_DEVICE);
  EXPECT_EQ(host_pixels(dg), pixels_of(hw));
  // In place on the device frame itself.
  pelora_frame_t *self = deva.get();
  // Kept last because it overwrites deva. The reference hw came from the host frame a, which is
  // untouched, so it still holds the right answer. The result has to end up in the device frame's
  // memory, not just in a host copy.
  ASSERT_EQ(pelora_frame_adjust_hue(deva.get(), &self, -0.3f), 0);
  EXPECT_EQ(host_pixels(deva.get()), pixels_of(hw));
  pelora_device_unbind();
}

}  // namespace
