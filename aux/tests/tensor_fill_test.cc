// Frame-to-tensor fills against a numpy model: the sample fill (wrap, triple order, luma, pads,
// clipping), the batch placement geometry (FIT and STRETCH rounding, the pad bands), and the
// transform modes built on them.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "aux_test_support.h"

namespace {

using pelora::testing::FileTest;
using pelora::testing::FramePtr;
using pelora::testing::host_frame;
using pelora::testing::LogCapture;
using pelora::testing::run_command;
using pelora::testing::tensor;
using pelora::testing::TensorPtr;
using pelora::testing::TraceCapture;

// Reads the data pointer directly, so the tensor must be in host memory; a device tensor has to be
// duplicated to the host first. The length is element count times element size, and comparing two
// results is bitwise, so even 0.0f and -0.0f count as different.
std::vector<uint8_t> bytes_of(const pelora_tensor_t *t) {
  const auto *p = static_cast<const uint8_t *>(t->data);
  return std::vector<uint8_t>(
      p, p + pelora_tensor_count(&t->meta) * pelora_data_type_size(t->meta.elem_type));
}

// The trailing space matters: callers append the mode word ("fill " or "place ") and then the test
// directory to form the full command line.
const char *kModel = "/usr/bin/python3 " AUX_TESTS_DIR "/tensor_fill_model.py ";

// Fixture that gives the tests a scratch directory through its base, one workspace that persists
// across the calls within a test, and helpers to export a frame and to build a transform request.
class TensorFill : public FileTest {
 protected:
  // The workspace goes before the base class is torn down. Tests that fill samples directly never
  // hand it out, so the pointer may still be null here.
  void TearDown() override {
    pelora_buffer_free(&workspace_);
    FileTest::TearDown();
  }
  // The frame's pixel bytes as a rows x cols x bytes uint8 .npy file.
  void save_frame(const pelora_frame_t *f, const std::string &name) {
    const uint64_t bpp = static_cast<uint64_t>(pelora_frame_pixel_size(f->pixfmt));
    TensorPtr t = tensor({static_cast<uint64_t>(f->height), static_cast<uint64_t>(f->width), bpp},
                         PELORA_DATA_UINT8);
    // Rows are copied one at a time because the frame's stride may exceed its pixel bytes, while
    // the .npy array is tight. With 7 rgb24 pixels and a stride of 64, row 2 is read at byte 128
    // and written at byte 42. Only plane 0 is read, so the format must be a packed or gray one.
    for (int y = 0; y < f->height; ++y) {
      memcpy(static_cast<uint8_t *>(t->data) + y * f->width * bpp, f->plane[0] + y * f->stride[0],
             f->width * bpp);
    }
    // A failed ASSERT leaves this helper only; the calling test carries on with its next
    // statement.
    ASSERT_EQ(pelora_tensor_to_npy(t.get(), path(name).c_str()), 0);
  }
  // The request borrows its pointers: the frames vector must outlive it and must not be resized in
  // between. RoIs, sizes, pads and matrices stay null until the test sets them.
  pelora_transform_param_t request(pelora_tensor_t *t, std::vector<pelora_frame_t *> &frames,
                                   uint32_t color, uint32_t flags) {
    pelora_transform_param_t r{};
    r.tensor = t;
    r.color = color;
    r.flags = flags;
    r.count = frames.size();
    r.frames = frames.data();
    // The zeroed record would leave the deviations at 0; with 1 and the zero means, pixels pass
    // through unchanged unless a test sets something else.
    for (float &s : r.std) s = 1.0f;
    r.workspace = &workspace_;
    return r;
  }
  // Created by the first transform call that receives its address and reused by later ones. Its
  // memory type can change on the way: after device frames it is device memory.
  pelora_buffer_t *workspace_ = nullptr;
};

// Works in two passes. The first writes each case's frame and parameters to disk, then the model
// runs once over the directory, and the second pass rebuilds the same frames and compares the
// fills with the model's arrays. This relies on host_frame giving identical pixels for identical
// arguments.
TEST_F(TensorFill, SampleFillMatchesTheModel) {
  struct Case {
    uint32_t fmt;
    uint32_t color;
    int type;
    int fw, fh;     // frame
    // Width comes first here, but the model's text line and the tensor dimensions take height
    // first.
    uint64_t W, H;  // sample
    // A pixel becomes (pixel - mean) / std. For uint8 tensors the result wraps modulo 256: a pixel
    // of 0 with mean 100 gives -100, stored as 156, and 200 with std 0.5 gives 400, stored as 144.
    float mean[3], std[3], pad[3];
  } const cases[] = {
      // exact fit; uint8 values below 0 and above 255 wrap
      {PELORA_PIXFMT_RGB24,
       1,
       PELORA_DATA_UINT8,
       7,
       5,
       7,
       5,
       {100, 0, 30},
       {1, 0.5f, 1},
       {0, 0, 0}},
      {PELORA_PIXFMT_BGR24, 1, PELORA_DATA_UINT8, 7, 5, 7, 5, {1, 2, 3}, {0.5f, 1, 2}, {0, 0, 0}},
      // BGR tensors take the triples reversed; the frame's byte order is read as it is
      {PELORA_PIXFMT_RGB24,
       0,
       PELORA_DATA_FLOAT32,
       9,
       4,
       6,
       6,
       {1, 2, 3},
       {2, 3, 4},
       {7.5f, -8, 9}},
      {PELORA_PIXFMT_BGR24,
       0,
       PELORA_DATA_FLOAT32,
       4,
       9,
       6,
       6,
       {10, 20, 30},
       {0.25f, 3, 7},
       {1, 2, 3}},
      // gray tensors: luma of rgb24 and bgr24, the middle element of each triple
      {PELORA_PIXFMT_RGB24, 2, PELORA_DATA_FLOAT32, 5, 5, 8, 3, {9, 77, 9}, {9, 3, 9}, {9, 4, 9}},
      {PELORA_PIXFMT_BGR24,
       2,
       PELORA_DATA_UINT8,
       5,
       5,
       3,
       8,
       {0, 200, 0},
       {1, 1, 1},
       {0, 300.7f, 0}},
      {PELORA_PIXFMT_GRAY, 2, PELORA_DATA_UINT8, 6, 2, 6, 4, {0, -0.5f, 0}, {1, 1, 1}, {0, -1, 0}},
      {PELORA_PIXFMT_GRAY, 2, PELORA_DATA_FLOAT32, 3, 3, 2, 2, {0, 128, 0}, {1, 64, 1}, {0, 0, 0}},
      // the copy cases (mean 0, std 1)
      {PELORA_PIXFMT_RGB24, 1, PELORA_DATA_UINT8, 5, 5, 6, 6, {0, 0, 0}, {1, 1, 1}, {5, 6, 7}},
      {PELORA_PIXFMT_GRAY, 2, PELORA_DATA_UINT8, 5, 5, 4, 6, {0, 0, 0}, {1, 1, 1}, {5, 6, 7}},
  };
  // Odd cases use a 64-byte stride for plane 0, wider than their longest row of 7 * 3 = 21 bytes,
  // so a fill that assumed tight rows would pick up bytes between the rows.
  const int32_t wide[4] = {64, 0, 0, 0};
  const size_t n = sizeof cases / sizeof cases[0];
  for (size_t i = 0; i < n; ++i) {
    const Case &c = cases[i];
    FramePtr f =
        host_frame(c.fmt, c.fw, c.fh, static_cast<uint8_t>(i * 17), i % 2 ? wide : nullptr);
    save_frame(f.get(), "fill_" + std::to_string(i) + "_frame.npy");
    const char *fmt = c.fmt == PELORA_PIXFMT_GRAY    ? "gray"
                      : c.fmt == PELORA_PIXFMT_RGB24 ? "rgb24"
                                                     : "bgr24";
    std::ostringstream spec;
    // Order the model reads: format, colour, element type, H, W, then the mean, std and pad
    // triples.
    spec << fmt << ' ' << c.color << ' ' << (c.type == PELORA_DATA_UINT8 ? "uint8" : "float32")
         << ' ' << c.H << ' ' << c.W;
    // Nine significant digits bring any float back unchanged. The pad 300.7f is written as
    // 300.700012; the default six digits would write 300.7, which a model computing in double
    // would read as a slightly different value.
    spec.precision(9);
    for (const float *t : {c.mean, c.std, c.pad}) spec << ' ' << t[0] << ' ' << t[1] << ' ' << t[2];
    FILE *out = fopen(path("fill_" + std::to_string(i) + ".txt").c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs(spec.str().c_str(), out);
    // Closed before the model starts, since buffered text would otherwise not be on disk yet.
    fclose(out);
  }
  // One interpreter run serves the whole table. The check is fatal because the second pass loads
  // the arrays this run leaves behind.
  ASSERT_EQ(system((std::string(kModel) + "fill " + dir_).c_str()), 0);
  for (size_t i = 0; i < n; ++i) {
    const Case &c = cases[i];
    FramePtr f =
        host_frame(c.fmt, c.fw, c.fh, static_cast<uint8_t>(i * 17), i % 2 ? wide : nullptr);
    const uint64_t planes = c.color == 2 ? 1 : 3;
    // Sample 1 of two: sample 0 stays as allocated.
    TensorPtr t = tensor({2, planes, c.H, c.W}, c.type);
    // The offset counts elements, not bytes, so the same expression serves both element types. In
    // the first case it is 3 * 5 * 7 = 105.
    const int32_t offset = static_cast<int32_t>(t->meta.strides[0]);
    ASSERT_EQ(pelora_frame_to_tensor(t.get(), offset, c.color, f.get(), c.mean, c.std, c.pad), 0)
        << i;
    TensorPtr want(pelora_tensor_from_npy(path("fill_" + std::to_string(i) + "_want.npy").c_str(),
                                          "w", PELORA_MEM_HOST));
    ASSERT_NE(want, nullptr);
    const std::vector<uint8_t> got = bytes_of(t.get()), expect = bytes_of(want.get());
    // Must hold before the ranges below are cut, as they assume two samples of exactly the model's
    // size.
    ASSERT_EQ(got.size(), 2 * expect.size());
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + expect.size(), got.end()), expect) << "case " << i;
    // Sample 0 must still be zero, which shows that the fill stayed behind its offset. This
    // depends on the tensor helper handing out zeroed memory.
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + expect.size()),
              std::vector<uint8_t>(expect.size(), 0))
        << "case " << i;
  }
}

// Two kinds of refusal are told apart here: -1 for an offset out of range or an absent frame,
// -1000 for a format, colour, element type or memory type the fill does not support.
TEST_F(TensorFill, SampleFillRefusals) {
  LogCapture log;
  FramePtr f = host_frame(PELORA_PIXFMT_RGB24, 4, 4), nv12 = host_frame(PELORA_PIXFMT_NV12, 4, 4);
  const float m[3] = {0, 0, 0}, s[3] = {1, 1, 1};
  TensorPtr t = tensor({2, 3, 4, 4});
  // One sample is 3 * 4 * 4 = 48 of the tensor's 96 elements. Offset 48 ends exactly at 96 and is
  // accepted; offset 49 would end at 97 and is refused.
  const int32_t sample = static_cast<int32_t>(t->meta.strides[0]);
  struct Case {
    const char *what;
    int32_t offset;
    uint32_t color;
    const pelora_frame_t *frame;
    int status;
  } const cases[] = {
      {"last sample (exact fit)", sample, 1, f.get(), 0},
      {"one element past", sample + 1, 1, f.get(), -1},
      {"negative offset", -1, 1, f.get(), -1},
      {"nv12 frame", 0, 1, nv12.get(), -1000},
      {"colour 3", 0, 3, f.get(), -1000},
      {"no frame", 0, 1, nullptr, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(pelora_frame_to_tensor(t.get(), c.offset, c.color, c.frame, m, s, m), c.status)
        << c.what;
  }
  TensorPtr ints = tensor({1, 3, 4, 4}, PELORA_DATA_INT32);
  EXPECT_EQ(pelora_frame_to_tensor(ints.get(), 0, 1, f.get(), m, s, m), -1000);
  // Sets up the test device, which the device tensor and the upload below need.
  bind();
  TensorPtr dev = tensor({1, 3, 4, 4}, PELORA_DATA_FLOAT32, PELORA_MEM_DEVICE);
  EXPECT_EQ(pelora_frame_to_tensor(dev.get(), 0, 1, f.get(), m, s, m), -1000);
  // A device frame is filled from a host copy.
  pelora_frame_t *d = nullptr;
  ASSERT_EQ(pelora_frame_upload(f.get(), &d), 0);
  // The upload returns a raw pointer; the smart pointer takes it over so that the frame is freed
  // even when a later assertion leaves the test.
  FramePtr df(d);
  TensorPtr a = tensor({1, 3, 4, 4}), b = tensor({1, 3, 4, 4});
  ASSERT_EQ(pelora_frame_to_tensor(a.get(), 0, 1, f.get(), m, s, m), 0);
  ASSERT_EQ(pelora_frame_to_tensor(b.get(), 0, 1, df.get(), m, s, m), 0);
  EXPECT_EQ(bytes_of(a.get()), bytes_of(b.get()));
}

// One frame into one sample by the batch export; the placed rectangle must hold the RoI's inside
// part resized to dw x dh, every other element the pad value of its plane.
TEST_F(TensorFill, BatchPlacementMatchesTheModel) {
  // The RoI may leave the frame on any side. For {-10, -10, 20, 20} into 10 x 10 the scale is 20 /
  // 10 = 2: the 10 columns outside become 5 pad columns, and the 10 columns inside are resized to
  // 5 and land in columns 5 to 9. Rows follow the same sums.
  struct Case {
    int fw, fh;
    pelora_area2d_t roi;
    uint64_t W, H;
    int fit;
  } const cases[] = {
      {200, 100, {0, 0, 200, 100}, 100, 100, PELORA_TRANSFORM_FIT},  // rows 0..50, scales 2
      {200, 100, {0, 0, 200, 100}, 100, 100, PELORA_TRANSFORM_STRETCH},
      {40, 30, {-10, -10, 20, 20}, 10, 10, PELORA_TRANSFORM_FIT},  // dx = dy = round(10 / 2)
      {40, 30, {-5, -3, 20, 20}, 8, 8, PELORA_TRANSFORM_STRETCH},  // 5 / 2.5 and 3 / 2.5
      {40, 30, {-5, 0, 10, 30}, 4, 12, PELORA_TRANSFORM_STRETCH},  // halves away from zero
      {40, 30, {30, 20, 20, 20}, 12, 12, PELORA_TRANSFORM_FIT},    // sticks out right and below
      {40, 30, {3, 4, 12, 9}, 12, 9, PELORA_TRANSFORM_STRETCH},    // exact fit: a plain view
      {40, 30, {0, 0, 40, 30}, 13, 7, PELORA_TRANSFORM_FIT},
      {40, 30, {0, 0, 40, 30}, 13, 7, 5},  // other fits: scales 0
  };
  const size_t n = sizeof cases / sizeof cases[0];
  {
    FILE *out = fopen(path("place.txt").c_str(), "w");
    ASSERT_NE(out, nullptr);
    for (const Case &c : cases) {
      // The casts make the arguments match %llu whatever type uint64_t is on the platform.
      fprintf(out, "%d %d %d %d %d %d %llu %llu %d\n", c.fw, c.fh, c.roi.left, c.roi.top,
              c.roi.width, c.roi.height, static_cast<unsigned long long>(c.W),
              static_cast<unsigned long long>(c.H), c.fit);
    }
    fclose(out);
  }
  // The model answers with one group of six numbers per case, in the order of the table, and the
  // loop below consumes them in step.
  std::istringstream geometry(run_command(std::string(kModel) + "place " + dir_));
  const float mean[3] = {0, 0, 0}, stdv[3] = {1, 1, 1}, pad[3] = {7, 8, 9};
  for (size_t i = 0; i < n; ++i) {
    const Case &c = cases[i];
    int dx, dy, dw, dh;
    // The model sends the scales as the integer value of their 32-bit float pattern, so they are
    // compared exactly, with no decimal rounding. A scale of 2 arrives as 1073741824.
    uint32_t sx_bits, sy_bits;
    // Read outside the loop over types, because both element types share one geometry.
    ASSERT_TRUE(geometry >> dx >> dy >> dw >> dh >> sx_bits >> sy_bits) << i;
    for (int type : {PELORA_DATA_UINT8, PELORA_DATA_FLOAT32}) {
      FramePtr f = host_frame(PELORA_PIXFMT_BGR24, c.fw, c.fh, static_cast<uint8_t>(i));
      TensorPtr t = tensor({1, 3, c.H, c.W}, type);
      pelora_frame_t *frames[1] = {f.get()};
      // A scale of -1 is none of the expected results, so an output the call never writes is
      // noticed, also in the case that expects 0.
      float vertical = -1, horizontal = -1;
      ASSERT_EQ(pelora_frame_transform_to_tensor_batch(t.get(), PELORA_TENSOR_COLOR_RGB, 1, frames,
                                                       &c.roi, c.fit, mean, stdv, pad, &workspace_,
                                                       &vertical, &horizontal),
                0)
          << i;
      uint32_t bits;
      // The call returns the vertical scale before the horizontal one, while the model prints x
      // before y, hence the crossed order of these checks.
      memcpy(&bits, &horizontal, 4);
      EXPECT_EQ(bits, sx_bits) << i;
      memcpy(&bits, &vertical, 4);
      EXPECT_EQ(bits, sy_bits) << i;
      // What the rectangle must hold: the inside part, resized when its size changes.
      const int x0 = std::max(0, std::min(c.roi.left, c.fw)),
                y0 = std::max(0, std::min(c.roi.top, c.fh));
      const int iw = std::max(0, std::max(0, std::min(c.roi.left + c.roi.width, c.fw)) - x0);
      const int ih = std::max(0, std::max(0, std::min(c.roi.top + c.roi.height, c.fh)) - y0);
      // Stays empty when the model reports no area; the loops below then expect the pad value
      // everywhere.
      TensorPtr rect;
      if (dw > 0 && dh > 0) {
        // The expectation is built from separate library steps: view, resize, then a fill into a
        // tensor of exactly dh x dw, so that this fill adds no pads of its own.
        FramePtr view(pelora_frame_roi(f.get(), {x0, y0, iw, ih}));
        ASSERT_NE(view, nullptr);
        pelora_frame_t *resized = nullptr;
        ASSERT_EQ(pelora_frame_resize(view.get(), &resized, {dw, dh}), 0);
        FramePtr hold(resized);
        rect = tensor({1, 3, static_cast<uint64_t>(dh), static_cast<uint64_t>(dw)}, type);
        ASSERT_EQ(pelora_frame_to_tensor(rect.get(), 0, 1, resized, mean, stdv, pad), 0);
      }
      // Mismatches are counted so that a bad placement yields one message per case and type, not
      // one per element.
      int wrong = 0;
      for (uint64_t k = 0; k < 3; ++k) {
        for (uint64_t y = 0; y < c.H; ++y) {
          for (uint64_t x = 0; x < c.W; ++x) {
            // The indices are unsigned, so they are made signed before being compared with the
            // model's signed numbers; a negative value would otherwise turn into a huge one.
            const bool inside = rect && int64_t(y) >= dy && int64_t(y) < dy + dh &&
                                int64_t(x) >= dx && int64_t(x) < dx + dw;
            // Planes lie one after another, each in row order. In a 10 x 10 sample, plane 1, row
            // 2, column 3 is (10 + 2) * 10 + 3 = 123.
            const uint64_t at = (k * c.H + y) * c.W + x;
            float got, want;
            if (type == PELORA_DATA_UINT8) {
              got = static_cast<const uint8_t *>(t->data)[at];
              // The rectangle has its own row length dw and plane height dh, and its origin is
              // (dx, dy): with dx = 5, tensor column 7 is rectangle column 2. The subtraction is
              // evaluated only for inside elements, so it cannot go below zero.
              want = inside ? static_cast<const uint8_t *>(
                                  rect->data)[(k * dh + (y - dy)) * dw + (x - dx)]
                            : pad[k];
            } else {
              got = static_cast<const float *>(t->data)[at];
              want =
                  inside
                      ? static_cast<const float *>(rect->data)[(k * dh + (y - dy)) * dw + (x - dx)]
                      : pad[k];
            }
            wrong += got != want;
          }
        }
      }
      EXPECT_EQ(wrong, 0) << "case " << i << " type " << type << " rect " << dx << "," << dy << " "
                          << dw << "x" << dh;
    }
  }
}

// Covers the batch call's argument checks, then compares host and device frames. A bad RoI, count
// or memory mix gives -1; a format or tensor memory that is not supported gives -1000.
TEST_F(TensorFill, BatchRefusals) {
  LogCapture log;
  FramePtr f = host_frame(PELORA_PIXFMT_RGB24, 40, 30), g = host_frame(PELORA_PIXFMT_GRAY, 40, 30);
  const float m[3] = {0, 0, 0}, s[3] = {1, 1, 1};
  TensorPtr t = tensor({2, 3, 8, 8});
  pelora_frame_t *two[2] = {f.get(), f.get()};
  // A RoI must share at least one pixel with its 40 x 30 frame. Left 40 is past the last column
  // 39, and -10 + 10 = 0 ends before the first; -9 + 10 = 1 still covers column 0.
  struct Case {
    const char *what;
    pelora_area2d_t roi;
    int status;
  } const cases[] = {
      {"left at the width", {40, 0, 10, 10}, -1},  {"top at the height", {0, 30, 10, 10}, -1},
      {"right edge at 0", {-10, 0, 10, 10}, -1},   {"bottom edge at 0", {0, -10, 10, 10}, -1},
      {"last column inside", {39, 29, 10, 10}, 0}, {"first column inside", {-9, -9, 10, 10}, 0},
  };
  for (const Case &c : cases) {
    // The RoI under test comes second, behind a good one, so the check has to look beyond the
    // first entry.
    const pelora_area2d_t rois[2] = {{0, 0, 40, 30}, c.roi};
    // The accepted cases also show that null pads and null scale outputs are allowed.
    EXPECT_EQ(pelora_frame_transform_to_tensor_batch(t.get(), 1, 2, two, rois, 0, m, s, nullptr,
                                                     &workspace_, nullptr, nullptr),
              c.status)
        << c.what;
  }
  EXPECT_TRUE(
      log.contains("[pelora_frame_transform_to_tensor_batch] invalid roi: {40, 0, 10, 10}\n"));
  const pelora_area2d_t rois[2] = {{0, 0, 40, 30}, {0, 0, 40, 30}};
  EXPECT_EQ(pelora_frame_transform_to_tensor_batch(t.get(), 1, 1, two, rois, 0, m, s, nullptr,
                                                   &workspace_, nullptr, nullptr),
            -1);  // count is not dims[0]
  pelora_frame_t *mixed[2] = {f.get(), g.get()};
  EXPECT_EQ(pelora_frame_transform_to_tensor_batch(t.get(), 1, 2, mixed, rois, 0, m, s, nullptr,
                                                   &workspace_, nullptr, nullptr),
            -1000);  // gray frame for an RGB tensor
  bind();
  pelora_frame_t *d = nullptr;
  ASSERT_EQ(pelora_frame_upload(f.get(), &d), 0);
  FramePtr df(d);
  // Each frame would be accepted among its own kind; only the mix of host and device memory in one
  // call is refused.
  pelora_frame_t *host_and_device[2] = {f.get(), df.get()};
  EXPECT_EQ(pelora_frame_transform_to_tensor_batch(t.get(), 1, 2, host_and_device, rois, 0, m, s,
                                                   nullptr, &workspace_, nullptr, nullptr),
            -1);
  EXPECT_TRUE(
      log.contains("[pelora_frame_transform_to_tensor_batch] input frame list memory type is not "
                   "homogeneous\n"));
  // Device frames: downloaded for the fill, the workspace made on the device.
  TensorPtr a = tensor({2, 3, 8, 8}), b = tensor({2, 3, 8, 8});
  pelora_frame_t *devices[2] = {df.get(), df.get()};
  ASSERT_EQ(pelora_frame_transform_to_tensor_batch(a.get(), 1, 2, two, rois, 0, m, s, nullptr,
                                                   &workspace_, nullptr, nullptr),
            0);
  ASSERT_EQ(pelora_frame_transform_to_tensor_batch(b.get(), 1, 2, devices, rois, 0, m, s, nullptr,
                                                   &workspace_, nullptr, nullptr),
            0);
  // The same workspace has served host frames up to here, so the call with device frames had to
  // replace or move it.
  EXPECT_EQ(pelora_buffer_mem_type(workspace_), PELORA_MEM_DEVICE);
  EXPECT_EQ(bytes_of(a.get()), bytes_of(b.get()));
  // The batch call takes no device tensor, even with host frames. pelora_frame_transform_to_tensor
  // does, by way of an intermediate host tensor.
  TensorPtr dev = tensor({2, 3, 8, 8}, PELORA_DATA_FLOAT32, PELORA_MEM_DEVICE);
  EXPECT_EQ(pelora_frame_transform_to_tensor_batch(dev.get(), 1, 2, two, rois, 0, m, s, nullptr,
                                                   &workspace_, nullptr, nullptr),
            -1000);
}

// Mode 1 is the stretch placement of each RoI at its target size; a smaller target leaves pads.
TEST_F(TensorFill, ResizeModeIsThePlacementAtTheTargetSize) {
  FramePtr f = host_frame(PELORA_PIXFMT_BGR24, 40, 30, 5),
           g = host_frame(PELORA_PIXFMT_RGB24, 33, 21, 9);
  std::vector<pelora_frame_t *> frames = {f.get(), g.get()};
  // Four numbers per frame: left, top, width, height. The second RoI leaves its 33 x 21 frame at
  // the left and top, and also below, since -4 + 30 = 26.
  const int32_t rois[8] = {3, 2, 30, 20, -4, -4, 20, 30};
  // Width and height per frame, the reverse of the tensor's 12 rows by 16 columns.
  const uint32_t full[4] = {16, 12, 16, 12};
  // One triple per frame: sample 0 uses 1, 2, 3 and sample 1 uses 4, 5, 6.
  const float pads[6] = {1, 2, 3, 4, 5, 6};
  TensorPtr t = tensor({2, 3, 12, 16});
  pelora_transform_param_t r =
      request(t.get(), frames, PELORA_TENSOR_COLOR_BGR, PELORA_TRANSFORM_RESIZE);
  r.rois = rois;
  r.sizes = full;
  r.pads = pads;
  // The middle mean lands in plane 1 whether or not the triple is reversed, and it makes both
  // paths normalise and not merely copy.
  r.mean[1] = 10;
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  TensorPtr b = tensor({2, 3, 12, 16});
  const pelora_area2d_t areas[2] = {{3, 2, 30, 20}, {-4, -4, 20, 30}};
  // A workspace of its own keeps this reference call independent of the one the request uses.
  pelora_buffer_t *ws = nullptr;
  ASSERT_EQ(pelora_frame_transform_to_tensor_batch(b.get(), PELORA_TENSOR_COLOR_BGR, 2,
                                                   frames.data(), areas, PELORA_TRANSFORM_STRETCH,
                                                   r.mean, r.std, pads, &ws, nullptr, nullptr),
            0);
  pelora_buffer_free(&ws);
  EXPECT_EQ(bytes_of(t.get()), bytes_of(b.get()));
  // A target of 8 x 6 in a 16 x 12 sample: pads to the right and below (BGR: plane 0 gets pad[2]).
  const uint32_t small[4] = {8, 6, 8, 6};
  r.sizes = small;
  // Writes into the tensor that still holds the full-size result, so the pads must be stored over
  // old pixels.
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  const float *v = static_cast<const float *>(t->data);
  // A plane has 12 * 16 = 192 elements. This is plane 0, row 0, column 8, the first column to the
  // right of the 8-wide target.
  EXPECT_EQ(v[0 * 192 + 0 * 16 + 8], 3.0f);
  // Row 6 is the first one below the target. The value is 2 although the mean of this plane is 10:
  // pads are stored as given, without normalisation.
  EXPECT_EQ(v[1 * 192 + 6 * 16 + 0], 2.0f);
  // The very last element, index 576 + 384 + 176 + 15 = 1151. In BGR order plane 2 takes the first
  // value of the second triple, 4.
  EXPECT_EQ(v[192 * 3 + 2 * 192 + 11 * 16 + 15], 4.0f);
  // NV12 frames are converted first (to bgr24 here), then resized; frames of two sizes in one
  // call, and again after a call with larger frames, give what their converted frames give.
  FramePtr nv12 = host_frame(PELORA_PIXFMT_NV12, 40, 30),
           nv12b = host_frame(PELORA_PIXFMT_NV12, 22, 14, 77);
  FramePtr big = host_frame(PELORA_PIXFMT_NV12, 64, 48);
  pelora_frame_t *bgr = nullptr, *bgrb = nullptr;
  ASSERT_EQ(pelora_frame_cvt_color(nv12.get(), &bgr, PELORA_PIXFMT_BGR24), 0);
  ASSERT_EQ(pelora_frame_cvt_color(nv12b.get(), &bgrb, PELORA_PIXFMT_BGR24), 0);
  FramePtr hold(bgr), holdb(bgrb);
  std::vector<pelora_frame_t *> yuv = {nv12.get(), nv12b.get()}, packed = {bgr, bgrb};
  std::vector<pelora_frame_t *> larger = {big.get(), big.get()};
  TensorPtr from_yuv = tensor({2, 3, 12, 16}), from_bgr = tensor({2, 3, 12, 16});
  r.sizes = full;
  r.tensor = from_yuv.get();
  // Runs the 64 x 48 frames first so that the workspace has been laid out for them; the next call
  // would show any size left over from this one. Its output is overwritten.
  r.frames = larger.data();
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  r.frames = yuv.data();
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  r.tensor = from_bgr.get();
  r.frames = packed.data();
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  EXPECT_EQ(bytes_of(from_yuv.get()), bytes_of(from_bgr.get()));
}

TEST_F(TensorFill, WarpModes) {
  FramePtr f = host_frame(PELORA_PIXFMT_RGB24, 16, 12, 3);
  std::vector<pelora_frame_t *> frames = {f.get(), f.get()};
  // Nine floats per frame, a 3 x 3 matrix in row order.
  const float identity[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The identity warp into the tensor's size is the plain fill.
  TensorPtr plain = tensor({2, 3, 12, 16}), warped = tensor({2, 3, 12, 16});
  pelora_transform_param_t r =
      request(plain.get(), frames, PELORA_TENSOR_COLOR_RGB, PELORA_TRANSFORM_NONE);
  // A mean other than 0 makes the comparison cover normalisation on both paths.
  r.mean[0] = 3;
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  r.tensor = warped.get();
  // No RoIs or sizes are set yet, so the warp covers the whole frame at the tensor's size. Both
  // are 16 x 12, which is why the identity must change nothing.
  r.flags = PELORA_TRANSFORM_WARP;
  r.matrices = identity;
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  EXPECT_EQ(bytes_of(plain.get()), bytes_of(warped.get()));
  // Mode 3 is mode 2; RoIs and sizes: the warp of the RoI's view at the target size.
  const float shift[18] = {1,    0,    1.5f, 0,     1,    -0.5f, 0, 0, 1,
                           0.5f, 0.1f, 2,    -0.1f, 0.9f, 1,     0, 0, 1};
  const int32_t rois[8] = {2, 1, 10, 8, 0, 0, 16, 12};
  // The first target, 9 x 7, leaves pads in its sample; the second fills its sample completely.
  const uint32_t sizes[4] = {9, 7, 16, 12};
  const float pads[6] = {1, 1, 1, 2, 2, 2};
  TensorPtr two = tensor({2, 3, 12, 16}), three = tensor({2, 3, 12, 16});
  r.matrices = shift;
  r.rois = rois;
  r.sizes = sizes;
  r.pads = pads;
  r.tensor = two.get();
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  r.tensor = three.get();
  // Setting 3 must take the warp path with the same matrices, not resize and not fail.
  r.flags = 3;
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  EXPECT_EQ(bytes_of(two.get()), bytes_of(three.get()));
  // Rebuilds sample 0 by hand: view of the RoI, warp to 9 x 7 with the first matrix, then a fill
  // that places the result at the top left and pads the rest. Sample 1 is covered only by the
  // comparison of the two modes.
  FramePtr view(pelora_frame_roi(f.get(), {2, 1, 10, 8}));
  FramePtr out(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_RGB24, 9, 7, nullptr, 0));
  ASSERT_EQ(pelora_frame_warpaffine(view.get(), out.get(), shift), 0);
  TensorPtr want = tensor({1, 3, 12, 16});
  ASSERT_EQ(pelora_frame_to_tensor(want.get(), 0, 1, out.get(), r.mean, r.std, pads), 0);
  const std::vector<uint8_t> got = bytes_of(two.get()), expect = bytes_of(want.get());
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + expect.size()), expect);
}

TEST_F(TensorFill, HistogramOnAColourTensorFailsBeforeAnyWrite) {
  LogCapture log;
  FramePtr f = host_frame(PELORA_PIXFMT_RGB24, 16, 12);
  std::vector<pelora_frame_t *> frames = {f.get()};
  const int32_t rois[4] = {0, 0, 16, 12};
  const uint32_t sizes[2] = {16, 12};
  TensorPtr t = tensor({1, 3, 12, 16}, PELORA_DATA_UINT8);
  // A recognisable byte in place of zeros, so that a stray write of zeros would show as well.
  ASSERT_EQ(pelora_tensor_reset(t.get(), 0x5A), 0);
  pelora_transform_param_t r = request(t.get(), frames, PELORA_TENSOR_COLOR_RGB,
                                       PELORA_TRANSFORM_RESIZE | PELORA_TRANSFORM_HISTOGRAM);
  r.rois = rois;
  r.sizes = sizes;
  EXPECT_EQ(pelora_frame_transform_to_tensor(&r), -1000);
  EXPECT_TRUE(log.contains("histogram only available in [gray] tensor.\n"));
  // 3 * 12 * 16 = 576 bytes must be untouched, so the colour check has to come before the resize
  // stage stores anything.
  EXPECT_EQ(bytes_of(t.get()), std::vector<uint8_t>(3 * 12 * 16, 0x5A));
}

// The workspace grows to what a frame size needs and then stays: same block, same capacity.
TEST_F(TensorFill, SteadyFrameSizesNeverGrowTheWorkspace) {
  FramePtr f = host_frame(PELORA_PIXFMT_BGR24, 64, 48);
  std::vector<pelora_frame_t *> frames = {f.get(), f.get()};
  const int32_t rois[8] = {-8, 4, 60, 40, 10, 10, 30, 30};
  const uint32_t sizes[4] = {24, 20, 31, 17};
  const float matrices[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 1};
  // Both modes share the fixture's workspace, so the warp round may still change it in its first
  // call. The reference values are therefore taken anew in each round.
  for (uint32_t flags : {PELORA_TRANSFORM_RESIZE, PELORA_TRANSFORM_WARP}) {
    TensorPtr t = tensor({2, 3, 24, 32});
    pelora_transform_param_t r = request(t.get(), frames, PELORA_TENSOR_COLOR_RGB, flags);
    r.rois = rois;
    r.sizes = sizes;
    r.matrices = matrices;
    ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0) << flags;
    // Taken after the first call, which is allowed to allocate. The address is compared along with
    // the capacity, because a block freed and allocated again at the same size would keep the
    // capacity.
    const void *block = pelora_buffer_raw_pointer(workspace_);
    const uint64_t capacity = pelora_buffer_capacity(workspace_);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
      EXPECT_EQ(pelora_buffer_raw_pointer(workspace_), block) << flags;
      EXPECT_EQ(pelora_buffer_capacity(workspace_), capacity) << flags;
    }
  }
}

// A device tensor filled from host frames receives the whole host tensor, also when a sample
// failed: the warp of a RoI that misses its frame fails, the other sample arrives.
TEST_F(TensorFill, DeviceTensorReceivesTheIntermediateAfterAFailure) {
  bind();
  FramePtr f = host_frame(PELORA_PIXFMT_RGB24, 16, 12, 3);
  std::vector<pelora_frame_t *> frames = {f.get(), f.get()};
  const float identity[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The second RoI starts at 100, 100, far outside the 16 x 12 frame, so that only sample 1 fails.
  const int32_t rois[8] = {0, 0, 16, 12, 100, 100, 4, 4};
  TensorPtr dev = tensor({2, 3, 12, 16}, PELORA_DATA_UINT8, PELORA_MEM_DEVICE);
  pelora_transform_param_t r =
      request(dev.get(), frames, PELORA_TENSOR_COLOR_RGB, PELORA_TRANSFORM_WARP);
  r.matrices = identity;
  r.rois = rois;
  TraceCapture log;
  // The failure is reported even though sample 0 is complete; the checks below show that the
  // upload happens all the same.
  EXPECT_EQ(pelora_frame_transform_to_tensor(&r), -4);
  EXPECT_TRUE(log.contains(
      "tensor on device, frame on host, create a host tensor for intermediate process.\n"));
  // Device memory cannot be read through the data pointer here, so the tensor is copied back
  // first.
  TensorPtr back(pelora_tensor_duplicate(dev.get(), PELORA_MEM_HOST));
  ASSERT_NE(back, nullptr);
  TensorPtr want = tensor({1, 3, 12, 16}, PELORA_DATA_UINT8);
  // The zero means double as the pad triple. The frame fits the sample exactly, so no pad is
  // written.
  ASSERT_EQ(pelora_frame_to_tensor(want.get(), 0, 1, f.get(), r.mean, r.std, r.mean), 0);
  const std::vector<uint8_t> got = bytes_of(back.get()), expect = bytes_of(want.get());
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + expect.size()), expect);
  // The sample whose warp failed must hold only zeros, with nothing of a partial result.
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + expect.size(), got.end()),
            std::vector<uint8_t>(expect.size(), 0));
}

// The option path: each frame cropped (pads where the RoI leaves it), resized, equalised as gray.
TEST_F(TensorFill, HistogramEqualisesTheGrayOfEachFrame) {
  FramePtr f = host_frame(PELORA_PIXFMT_BGR24, 40, 30, 11);
  std::vector<pelora_frame_t *> frames = {f.get(), f.get()};
  // The second RoI leaves the 40 x 30 frame by 6 columns at the left and, as 10 + 25 = 35, by 5
  // rows below.
  const int32_t rois[8] = {4, 2, 24, 20, -6, 10, 30, 25};
  const uint32_t sizes[4] = {24, 20, 16, 12};
  // A gray tensor uses the middle value of each triple, so the others are zero and picking the
  // wrong one would show.
  const float pads[6] = {0, 33, 0, 0, 66, 0};
  TensorPtr t = tensor({2, 1, 20, 24}, PELORA_DATA_UINT8);
  pelora_transform_param_t r = request(t.get(), frames, PELORA_TENSOR_COLOR_GRAY,
                                       PELORA_TRANSFORM_RESIZE | PELORA_TRANSFORM_HISTOGRAM);
  r.rois = rois;
  r.sizes = sizes;
  r.pads = pads;
  TraceCapture log;
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  EXPECT_TRUE(
      log.has_tagged(PELORA_LOG_INF, "aux",
                     "[HISTOGRAM] requires gray frame, but got [bgr24]. Convert color first.\n"));
  TensorPtr want = tensor({2, 1, 20, 24}, PELORA_DATA_UINT8);
  // Repeats the option path step by step. The order matters: equalisation works on the histogram
  // of the resized gray image, pads from the crop included, so swapping steps would change the
  // values.
  for (int i = 0; i < 2; ++i) {
    const pelora_area2d_t a = {rois[4 * i], rois[4 * i + 1], rois[4 * i + 2], rois[4 * i + 3]};
    pelora_frame_t *crop =
        pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, a.width, a.height, nullptr, 0);
    // The pad value has to be in the crop before the copy, since cropping writes only the part
    // that lies inside the frame.
    ASSERT_EQ(pelora_frame_reset(crop, static_cast<int>(pads[3 * i + 1])), 0);
    ASSERT_EQ(pelora_frame_crop(f.get(), &crop, &a), 0);
    pelora_frame_t *small = nullptr, *gray = nullptr, *eq = nullptr;
    ASSERT_EQ(pelora_frame_resize(
                  crop, &small,
                  {static_cast<int32_t>(sizes[2 * i]), static_cast<int32_t>(sizes[2 * i + 1])}),
              0);
    ASSERT_EQ(pelora_frame_cvt_color(small, &gray, PELORA_PIXFMT_GRAY), 0);
    ASSERT_EQ(pelora_frame_equalize_hist(gray, &eq), 0);
    // One sample is 1 * 20 * 24 = 480 elements, so the offsets are 0 and 480. The same pad fills
    // the rest of sample 1, whose 16 x 12 target is smaller than the sample.
    ASSERT_EQ(pelora_frame_to_tensor(want.get(), static_cast<int32_t>(i * want->meta.strides[0]), 2,
                                     eq, r.mean, r.std, pads + 3 * i),
              0);
    for (pelora_frame_t *x : {crop, small, gray, eq}) pelora_frame_free(&x);
  }
  EXPECT_EQ(bytes_of(t.get()), bytes_of(want.get()));
}

// CHANNEL_NORM: each frame's own mean and deviation (R, G, B order) normalise it, on the host, on
// a device that maps, and not on one that cannot (the record's triples stay, with a message).
TEST_F(TensorFill, ChannelNormUsesEachFramesStatistics) {
  FramePtr a = host_frame(PELORA_PIXFMT_BGR24, 32, 24, 3),
           b = host_frame(PELORA_PIXFMT_RGB24, 32, 24, 90);
  // Full-frame RoIs at unchanged size: no pads or resampling enter, so the statistics of the whole
  // frame are the ones to expect.
  const int32_t rois[8] = {0, 0, 32, 24, 0, 0, 32, 24};
  const uint32_t sizes[4] = {32, 24, 32, 24};
  // Builds the reference tensor frame by frame from the single-step functions. With normalised
  // false the triples keep mean 0 and deviation 1.
  auto expected = [&](uint32_t color, bool normalised) {
    const uint64_t planes = color == 2 ? 1 : 3;
    TensorPtr want = tensor({2, planes, 24, 32});
    float mean[3] = {0, 0, 0}, stdv[3] = {1, 1, 1};
    int i = 0;
    for (const pelora_frame_t *f : {a.get(), b.get()}) {
      pelora_frame_t *used = nullptr;
      // For a colour tensor the frame is converted to the format it already has, so the result can
      // be used and freed in the same way in both branches.
      EXPECT_EQ(pelora_frame_cvt_color(f, &used, color == 2 ? uint32_t{PELORA_PIXFMT_GRAY} : f->pixfmt), 0);
      if (normalised) {
        float m[3], d[3];
        EXPECT_EQ(pelora_frame_mean_stddev(used, m, d, 0, nullptr, 1), 0);
        const bool bgr = used->pixfmt == PELORA_PIXFMT_BGR24,
                   one = used->pixfmt == PELORA_PIXFMT_GRAY;
        for (int k = 0; k < 3; ++k) {
          // Statistics come in the frame's byte order, but the fill wants R, G, B. For bgr24,
          // means of 10, 20, 30 become 30, 20, 10. A gray frame has one value, which goes into all
          // three places so that the middle one is right.
          mean[k] = one ? m[0] : m[bgr ? 2 - k : k];
          stdv[k] = one ? d[0] : d[bgr ? 2 - k : k];
        }
      }
      const float zero[3] = {0, 0, 0};
      // The index advances inside the call, giving offset 0 for the first frame and one whole
      // sample for the second.
      EXPECT_EQ(
          pelora_frame_to_tensor(want.get(), static_cast<int32_t>(i++ * want->meta.strides[0]),
                                 color, used, mean, stdv, zero),
          0);
      pelora_frame_free(&used);
    }
    return want;
  };
  // Takes the vector by value so that the frame list the request points into lives until the
  // transform returns.
  auto run_on = [&](std::vector<pelora_frame_t *> frames, uint32_t color) {
    TensorPtr t = tensor({2, static_cast<uint64_t>(color == 2 ? 1 : 3), 24, 32});
    pelora_transform_param_t r =
        request(t.get(), frames, color, PELORA_TRANSFORM_RESIZE | PELORA_TRANSFORM_CHANNEL_NORM);
    r.rois = rois;
    r.sizes = sizes;
    EXPECT_EQ(pelora_frame_transform_to_tensor(&r), 0);
    return t;
  };
  TraceCapture log;
  // Colours 0, 1 and 2 are the BGR, RGB and gray tensors, each fed one bgr24 and one rgb24 frame
  // in the same call.
  for (uint32_t color : {0u, 1u, 2u}) {
    EXPECT_EQ(bytes_of(run_on({a.get(), b.get()}, color).get()),
              bytes_of(expected(color, true).get()))
        << color;
  }
  EXPECT_TRUE(
      log.has_tagged(PELORA_LOG_INF, "aux",
                     "[CHANNEL_NORM] gray tensor requires gray frame, but got [bgr24]. Convert "
                     "color first.\n"));
  testdev::State *dev = bind();
  pelora_frame_t *da = nullptr, *db = nullptr;
  ASSERT_EQ(pelora_frame_upload(a.get(), &da), 0);
  ASSERT_EQ(pelora_frame_upload(b.get(), &db), 0);
  FramePtr hold_a(da), hold_b(db);
  EXPECT_EQ(bytes_of(run_on({da, db}, 1).get()), bytes_of(expected(1, true).get()));
  {
    // Takes away the device's map function for this block, so the statistics of device frames
    // cannot be read on the host.
    pelora::testing::SlotOff<decltype(dev->ops->map)> off(&dev->ops->map);
    // Drops the earlier messages so that the check below can only be met by this run.
    log.clear();
    // The missing statistics do not fail the call: run_on still expects status 0, and the pixels
    // arrive with the request's own mean 0 and deviation 1.
    EXPECT_EQ(bytes_of(run_on({da, db}, 1).get()), bytes_of(expected(1, false).get()));
    EXPECT_TRUE(
        log.has_tagged(PELORA_LOG_ERR, "aux", "No support channel norm. on device:[testdev]\n"));
  }
  pelora_buffer_free(&workspace_);
}

}  // namespace
