// Frame copies, checked byte by byte against a plain reference: synchronous and asynchronous,
// between host and device, what the completion carries over, AFBC, upload and download.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_test_support.h"

namespace {

using pelora::testing::BufferPtr;
using pelora::testing::BufferTest;
using pelora::testing::bytes_of;
using pelora::testing::expected_copy;
using pelora::testing::fill;
using pelora::testing::FramePtr;
using pelora::testing::LogCapture;
using pelora::testing::pixels_of;
using pelora::testing::ref_planes;
using pelora::testing::SlotOff;

// Checks frame copies by comparing pixels, whole buffers and frame fields with expected values,
// and by counting the copy calls in the fake device's journal. make() builds the frames and leaves
// the calling thread unbound, so a test that needs a new device destination has to call bind()
// first. dev_ points at the journal, which bind() empties each time, so calls are counted from the
// latest bind() or clear(). The failure tests rely on the inherited TearDown, which expects no
// faults, live blocks or pending copies on the device once the frames held in local variables are
// gone.
class FrameCopy : public BufferTest {
 protected:
  // A frame in host memory or on testdev; the calling thread is left on the host, so device
  // frames are copied by their own device, not by the caller's binding.
  FramePtr make(bool device, uint32_t fmt, int32_t w, int32_t h, const int32_t *s = nullptr) {
    // bind() also registers the device with the fixture for the TearDown checks and clears its
    // journal, so making a device frame discards calls recorded earlier.
    if (device) dev_ = bind();
    // A null s asks for default strides. The device allocation has to happen while the thread is
    // bound, hence the bind and unbind around it.
    FramePtr f(pelora_frame_alloc(device ? PELORA_MEM_DEVICE : PELORA_MEM_HOST, fmt, w, h, s, 0));
    if (device) pelora_device_unbind();
    EXPECT_NE(f, nullptr);
    return f;
  }

  // Gives an empty list while dev_ is null, so a test that has made no device frame yet can still
  // ask.
  std::vector<testdev::Call> calls(int slot) {
    return dev_ ? dev_->of(slot) : std::vector<testdev::Call>{};
  }

  // Null until the first device frame is made, then kept for the rest of the test, even while
  // later cases use host frames only.
  testdev::State *dev_ = nullptr;
};

// One source and destination shape, run for every pair of memory sides. With a region, dw and dh
// are compared with the region's size, not with sw and sh.
struct CopyCase {
  const char *what;
  uint32_t fmt;
  int32_t sw, sh;
  // A zero entry takes the default stride. For bgra of width 33, {160} gives rows of 160 bytes
  // where the default is 33 * 4 = 132, so 28 bytes of padding follow each row.
  int32_t ss[4];
  pelora_area2d_t roi;  // of the source; width 0: the whole frame
  int32_t dw, dh;
  int32_t ds[4];
  bool one_block;  // the synchronous copy is a single buffer copy
};

// A single block is expected only where strides agree and each plane starts at the same offset on
// both sides. Gray16le 31x7 into 31x9 qualifies: both strides are 62, and the source's 62 * 7 =
// 434 bytes are the first seven rows of the destination. Gray 64x48 into 80x60 does not, as its
// rows are 64 and 80 bytes apart.
const CopyCase kCopies[] = {
    {"packed gray of one size", PELORA_PIXFMT_GRAY, 64, 48, {}, {}, 64, 48, {}, true},
    {"gray into a larger frame", PELORA_PIXFMT_GRAY, 64, 48, {}, {}, 80, 60, {}, false},
    {"gray16le into a taller frame of its stride", PELORA_PIXFMT_GRAY16LE, 31, 7, {}, {}, 31, 9,
     {}, true},
    {"gray16be into a larger frame", PELORA_PIXFMT_GRAY16BE, 10, 10, {}, {}, 12, 12, {}, false},
    {"strided bgra into a packed one", PELORA_PIXFMT_BGRA, 33, 17, {160}, {}, 33, 17, {}, false},
    {"argb into a strided one", PELORA_PIXFMT_ARGB, 16, 4, {}, {}, 16, 4, {80}, false},
    {"bgr24 640x480 into 800x600", PELORA_PIXFMT_BGR24, 640, 480, {}, {}, 800, 600, {}, false},
    {"region of rgb24", PELORA_PIXFMT_RGB24, 64, 48, {}, {5, 3, 20, 10}, 20, 10, {}, false},
    {"packed nv12 of one size", PELORA_PIXFMT_NV12, 64, 48, {}, {}, 64, 48, {}, true},
    // Packed with equal strides, but the chroma of a taller frame starts further down.
    {"nv12 640x480 into 640x600", PELORA_PIXFMT_NV12, 640, 480, {}, {}, 640, 600, {}, false},
    {"nv12 into a wider frame", PELORA_PIXFMT_NV12, 64, 48, {}, {}, 80, 48, {}, false},
    {"strided nv21 into a packed one", PELORA_PIXFMT_NV21, 64, 48, {80, 96}, {}, 64, 48, {},
     false},
    {"region of nv12", PELORA_PIXFMT_NV12, 64, 48, {}, {6, 4, 20, 10}, 20, 10, {}, false},
    {"packed yu12 of one size", PELORA_PIXFMT_YU12, 64, 48, {}, {}, 64, 48, {}, true},
    {"yu12 into a taller frame", PELORA_PIXFMT_YU12, 64, 48, {}, {}, 64, 60, {}, false},
    {"strided yu12 into a wider one", PELORA_PIXFMT_YU12, 64, 48, {80, 48, 40}, {}, 96, 48, {},
     false},
    {"region of yu12", PELORA_PIXFMT_YU12, 64, 48, {}, {6, 4, 20, 10}, 20, 10, {}, false},
};

struct Sides {
  bool src_dev, dst_dev;
};
// Host to host comes first, so dev_ is still null in the very first round and is set from the
// second one on.
const Sides kSides[] = {{false, false}, {false, true}, {true, false}, {true, true}};

std::string label(const CopyCase &c, const Sides &s) {
  return std::string(c.what) + (s.src_dev ? " device" : " host") +
         (s.dst_dev ? " -> device" : " -> host");
}

// Runs each shape on each pair of sides twice, first synchronously and then asynchronously into
// the same destination, whose bytes and user_value are put back in between. Both runs must give
// the same reference result.
TEST_F(FrameCopy, EveryFormatAndShapeMatchesTheReference) {
  for (const CopyCase &c : kCopies) {
    for (const Sides &side : kSides) {
      SCOPED_TRACE(label(c, side));
      FramePtr whole = make(side.src_dev, c.fmt, c.sw, c.sh, c.ss);
      FramePtr dst = make(side.dst_dev, c.fmt, c.dw, c.dh, c.ds);
      ASSERT_TRUE(whole && dst);
      // Different seeds make copied and untouched bytes differ at the same offset: byte 0 is 3 in
      // the source and 200 in the destination.
      fill(whole->buffer, 3);
      fill(dst->buffer, 200);
      // Both branches return a frame of its own to free, so src is released separately from whole,
      // with or without a region.
      FramePtr src(c.roi.width ? pelora_frame_roi(whole.get(), c.roi)
                               : pelora_frame_ref(whole.get()));
      ASSERT_NE(src, nullptr);
      src->user_value = 11;
      const std::vector<uint8_t> before = bytes_of(dst->buffer);
      // Computed before the copy from the old destination bytes. The later comparison covers the
      // whole buffer, so a write into row padding or into rows below the picture would show up as
      // well.
      const std::vector<uint8_t> expected = expected_copy(src.get(), dst.get(), before);
      const size_t planes = ref_planes(c.fmt, src->width, src->height).size();
      if (dev_) dev_->clear();

      // The destination argument works both ways: a non-null frame is filled in place and the
      // pointer must come back unchanged, while a null one asks for a new frame.
      pelora_frame_t *d = dst.get();
      ASSERT_EQ(pelora_frame_copy(src.get(), &d), 0);
      EXPECT_EQ(d, dst.get());
      EXPECT_EQ(bytes_of(dst->buffer), expected);
      EXPECT_EQ(dst->width, c.dw) << "the destination keeps its size";
      EXPECT_EQ(dst->user_value, 11);
      // The journal shows only work done by the fake device. A copy between two host frames leaves
      // it empty, so the counts would not hold there.
      if (side.src_dev || side.dst_dev) {
        EXPECT_EQ(calls(testdev::kMemcpy).size(), c.one_block ? 1u : 0u);
        EXPECT_EQ(calls(testdev::kMemcpy2D).size(), c.one_block ? 0u : planes);
      }

      // Asynchronously: every plane started, nothing visible before the await.
      memcpy(dst->buffer->data, before.data(), before.size());
      dst->user_value = 0;
      if (dev_) dev_->clear();
      pelora_frame_async_t *handle = nullptr;
      ASSERT_EQ(pelora_frame_copy_async(src.get(), &d, &handle), 0);
      ASSERT_NE(handle, nullptr);
      if (side.src_dev || side.dst_dev) {
        // The asynchronous path starts one copy per plane even for shapes that the synchronous
        // path moves as one block: packed nv12 gives two calls here and one kMemcpy above.
        EXPECT_EQ(calls(testdev::kMemcpy2DAsync).size(), planes);
        // The fake device holds the bytes back until the await, which makes an early completion
        // visible. Nothing is asserted at this point for host to host copies.
        EXPECT_EQ(bytes_of(dst->buffer), before);
        EXPECT_EQ(dst->user_value, 0) << "completion waits for the await";
      }
      pelora_frame_t *reported = nullptr;
      // The await both finishes the pixels and carries over the side data, then reports the
      // destination that was passed at the start.
      ASSERT_EQ(pelora_frame_copy_await(handle, &reported), 0);
      EXPECT_EQ(reported, dst.get());
      EXPECT_EQ(bytes_of(dst->buffer), expected);
      EXPECT_EQ(dst->user_value, 11);
    }
  }
}

TEST_F(FrameCopy, TallerFourTwoZeroDestinationKeepsLumaAndChromaApart) {
  // The case a single-block copy gets wrong, spelled out: luma rows 480..599 of the destination
  // stay as they were and the chroma lands at the destination's own chroma plane.
  FramePtr src = make(false, PELORA_PIXFMT_NV12, 640, 480);
  FramePtr dst = make(false, PELORA_PIXFMT_NV12, 640, 600);
  memset(src->plane[0], 0x10, 640 * 480);
  memset(src->plane[1], 0x80, 640 * 240);
  memset(dst->buffer->data, 0x55, pelora_buffer_size(dst->buffer));
  pelora_frame_t *d = dst.get();
  ASSERT_EQ(pelora_frame_copy(src.get(), &d), 0);
  const uint8_t *luma = dst->plane[0], *chroma = dst->plane[1];
  // The destination's chroma starts at byte 640 * 600 = 384000, the source's at 640 * 480 =
  // 307200. Copying the source as one block would put chroma into luma rows 480 to 599.
  EXPECT_EQ(chroma - luma, 640 * 600);
  // A step of 641 is one row plus one column, so this samples each of the 480 copied rows once,
  // along a diagonal.
  for (int i = 0; i < 640 * 480; i += 641) ASSERT_EQ(luma[i], 0x10) << i;
  for (int i = 640 * 480; i < 640 * 600; ++i) ASSERT_EQ(luma[i], 0x55) << i;
  for (int i = 0; i < 640 * 240; ++i) ASSERT_EQ(chroma[i], 0x80) << i;
  // The destination has 300 chroma rows and the source fills 240, so the last 60 must keep their
  // old value.
  for (int i = 640 * 240; i < 640 * 300; ++i) ASSERT_EQ(chroma[i], 0x55) << i;
}

// With a null destination the copy allocates one in the source's kind of memory, with the same
// picture and side data but default strides, so the 160-byte rows of the source become 132 bytes.
// Pixels are therefore compared through pixels_of() and not as raw buffers.
TEST_F(FrameCopy, NewDestinationIsLikeTheSource) {
  for (bool device : {false, true}) {
    SCOPED_TRACE(device ? "device" : "host");
    const int32_t s[4] = {160, 0, 0, 0};
    FramePtr src = make(device, PELORA_PIXFMT_BGRA, 33, 17, s);
    fill(src->buffer, 9);
    src->user_value = 21;
    src->reserved = 77;
    BufferPtr info(pelora_buffer_alloc(16, PELORA_MEM_HOST));
    fill(info.get(), 4);
    ASSERT_EQ(pelora_frame_attach_extra_info(src.get(), info.get()), 0);
    // Device frames are allocated on the calling thread's device.
    if (device) bind();
    pelora_frame_t *d = nullptr;
    ASSERT_EQ(pelora_frame_copy(src.get(), &d), 0);
    FramePtr dst(d);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(pelora_frame_mem_type(dst.get()), device ? PELORA_MEM_DEVICE : PELORA_MEM_HOST);
    EXPECT_EQ(dst->stride[0], 33 * 4) << "default strides";
    EXPECT_EQ(pixels_of(dst.get()), pixels_of(src.get()));
    EXPECT_EQ(dst->user_value, 21);
    EXPECT_EQ(dst->reserved, 77);
    ASSERT_NE(dst->extra_info, nullptr);
    EXPECT_NE(dst->extra_info, info.get()) << "a duplicate, not a share";
    EXPECT_EQ(bytes_of(dst->extra_info), bytes_of(info.get()));
    // The two references are the test's own and the source frame's. Sharing the buffer with the
    // new frame would have made it three.
    EXPECT_EQ(pelora_buffer_get_ref_cnt(info.get()), 2);

    // A duplicate is made from the copy, not from the source, so its pixels matching the source
    // shows that two copies in a row lose nothing.
    FramePtr dup(pelora_frame_duplicate(dst.get()));
    ASSERT_NE(dup, nullptr);
    EXPECT_NE(dup->buffer, dst->buffer);
    EXPECT_EQ(pixels_of(dup.get()), pixels_of(src.get()));
    if (device) pelora_device_unbind();
  }
}

// Completion makes the side data equal to the source's, including its absence: the destination's
// old info is dropped, and its count falls from 2, after the attach, to 1.
TEST_F(FrameCopy, CompletionReplacesTheDestinationsSideData) {
  FramePtr src = make(false, PELORA_PIXFMT_GRAY, 8, 8);
  FramePtr dst = make(false, PELORA_PIXFMT_GRAY, 8, 8);
  BufferPtr old_info(pelora_buffer_alloc(4, PELORA_MEM_HOST));
  ASSERT_EQ(pelora_frame_attach_extra_info(dst.get(), old_info.get()), 0);
  pelora_frame_t *d = dst.get();
  ASSERT_EQ(pelora_frame_copy(src.get(), &d), 0);
  EXPECT_EQ(dst->extra_info, nullptr) << "the source has none";
  EXPECT_EQ(pelora_buffer_get_ref_cnt(old_info.get()), 1) << "the old one is released";
}

// A given destination must have the source's format and be at least as wide and as high. The three
// cases break this by being smaller both ways, by being wider but one row short (479 against 480),
// and by having another format of the same size.
TEST_F(FrameCopy, MismatchedDestinationsAreRefusedUntouched) {
  struct Mismatch {
    uint32_t fmt;
    int32_t w, h;
    const char *message;
  };
  const Mismatch cases[] = {
      {PELORA_PIXFMT_BGR24, 320, 240,
       "[frame_duplicate] Required_frame and given_frame not match:\n\treq:\tgiven:\nmem:\t0\t0\n"
       "fmt:\tbgr24\tbgr24\nw:\t640\t320\nh:\t480\t240\n"},
      {PELORA_PIXFMT_BGR24, 800, 479,
       "[frame_duplicate] Required_frame and given_frame not match:\n\treq:\tgiven:\nmem:\t0\t0\n"
       "fmt:\tbgr24\tbgr24\nw:\t640\t800\nh:\t480\t479\n"},
      {PELORA_PIXFMT_RGB24, 640, 480,
       "[frame_duplicate] Required_frame and given_frame not match:\n\treq:\tgiven:\nmem:\t0\t0\n"
       "fmt:\tbgr24\trgb24\nw:\t640\t640\nh:\t480\t480\n"},
  };
  // The source has a user_value but no extra info. A completion run by mistake would set the
  // destination's user_value to 5 and drop its info, and the checks at the end of the loop would
  // catch both.
  FramePtr src = make(false, PELORA_PIXFMT_BGR24, 640, 480);
  fill(src->buffer, 1);
  src->user_value = 5;
  for (const Mismatch &c : cases) {
    SCOPED_TRACE(c.message);
    FramePtr dst = make(false, c.fmt, c.w, c.h);
    BufferPtr info(pelora_buffer_alloc(4, PELORA_MEM_HOST));
    ASSERT_EQ(pelora_frame_attach_extra_info(dst.get(), info.get()), 0);
    const auto before = bytes_of(dst->buffer);
    // Only the synchronous call's message is checked; for the asynchronous one the test looks at
    // the status, the null handle and the untouched destination.
    LogCapture log;
    pelora_frame_t *d = dst.get();
    EXPECT_EQ(pelora_frame_copy(src.get(), &d), -1);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, c.message));
    pelora_frame_async_t *h = nullptr;
    EXPECT_EQ(pelora_frame_copy_async(src.get(), &d, &h), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(bytes_of(dst->buffer), before);
    EXPECT_EQ(dst->extra_info, info.get());
    EXPECT_EQ(dst->user_value, 0);
  }
}

TEST_F(FrameCopy, BadArguments) {
  FramePtr f = make(false, PELORA_PIXFMT_GRAY, 4, 4);
  pelora_frame_t *d = nullptr;
  pelora_frame_async_t *h = nullptr;
  // A zeroed record on the stack, refused first as a source and, once it has a format and a size,
  // as a destination.
  pelora_frame_t no_pixels = {};
  EXPECT_EQ(pelora_frame_copy(nullptr, &d), -1);
  EXPECT_EQ(pelora_frame_copy(f.get(), nullptr), -1);
  EXPECT_EQ(pelora_frame_copy(&no_pixels, &d), -1);
  EXPECT_EQ(pelora_frame_copy_async(f.get(), &d, nullptr), -1);
  EXPECT_EQ(pelora_frame_copy_async(nullptr, &d, &h), -1);
  EXPECT_EQ(pelora_frame_copy_await(nullptr, &d), PELORA_E_INVALID_HANDLE);
  EXPECT_EQ(d, nullptr);
  // A destination record without pixels, and one whose planes leave its buffer.
  no_pixels.pixfmt = PELORA_PIXFMT_GRAY;
  no_pixels.width = no_pixels.height = 4;
  d = &no_pixels;
  EXPECT_EQ(pelora_frame_copy(f.get(), &d), -1);
  // Shares the 4x4 buffer of f but claims five rows, 20 bytes where there are 16. big is a real
  // 4x5 frame, so format and size agree and only the check of planes against the buffer can refuse
  // the copy, in either direction.
  FramePtr lying(pelora_frame_ref(f.get()));
  lying->height = 5;  // one row more than its buffer holds
  FramePtr big = make(false, PELORA_PIXFMT_GRAY, 4, 5);
  d = big.get();
  EXPECT_EQ(pelora_frame_copy(lying.get(), &d), -1);
  d = lying.get();
  EXPECT_EQ(pelora_frame_copy(big.get(), &d), -1);
  pelora_frame_async_t *h2 = nullptr;
  EXPECT_EQ(pelora_frame_copy_async(big.get(), &d, &h2), -1);
}

// Goes through the failure points in turn: a plane copy, the start of a plane, the await and the
// allocation. After each one a given destination must keep its side data, and a new one must not
// be handed out.
TEST_F(FrameCopy, FailuresLeaveNoDestinationBehind) {
  // Strided, so that every copy goes plane by plane.
  const int32_t s[4] = {32, 32, 0, 0};
  FramePtr src = make(true, PELORA_PIXFMT_NV12, 16, 8, s);
  BufferPtr info(pelora_buffer_alloc(4, PELORA_MEM_HOST));
  ASSERT_EQ(pelora_frame_attach_extra_info(src.get(), info.get()), 0);
  FramePtr dst = make(true, PELORA_PIXFMT_NV12, 16, 8, s);
  dst->user_value = 3;

  // A failing plane copy: its status, and no side data for the destination.
  dev_->fail_slot(testdev::kMemcpy2D, PELORA_E_PLUGIN_INTERNAL, 1);
  // The failure stays set until the slot is given status 0, so the next copy, into a new
  // destination, fails as well.
  pelora_frame_t *d = dst.get();
  EXPECT_EQ(pelora_frame_copy(src.get(), &d), PELORA_E_PLUGIN_INTERNAL);
  EXPECT_EQ(dst->extra_info, nullptr);
  EXPECT_EQ(dst->user_value, 3);
  // A destination allocated for the copy goes again (the fixture counts live device blocks).
  bind();
  d = nullptr;
  EXPECT_EQ(pelora_frame_copy(src.get(), &d), PELORA_E_PLUGIN_INTERNAL);
  EXPECT_EQ(d, nullptr);
  dev_->fail_slot(testdev::kMemcpy2D, 0);

  // A plane that cannot start: the started ones are awaited, the handle and the new destination
  // freed.
  dev_->fail_slot(testdev::kMemcpy2DAsync, PELORA_E_PLUGIN_INTERNAL, 1);
  pelora_frame_async_t *h = nullptr;
  EXPECT_EQ(pelora_frame_copy_async(src.get(), &d, &h), PELORA_E_PLUGIN_INTERNAL);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(d, nullptr);
  // A plane copy still pending here would go on using buffers that have already been released.
  EXPECT_EQ(dev_->pending, 0);
  dev_->fail_slot(testdev::kMemcpy2DAsync, 0);

  // A failing await: its status, no completion.
  d = dst.get();
  // The start must succeed, so the await is made to fail only afterwards. The handle is passed to
  // the await once and not used again.
  ASSERT_EQ(pelora_frame_copy_async(src.get(), &d, &h), 0);
  dev_->fail_slot(testdev::kAwait, PELORA_E_PLUGIN_INTERNAL);
  EXPECT_EQ(pelora_frame_copy_await(h, nullptr), PELORA_E_PLUGIN_INTERNAL);
  dev_->fail_slot(testdev::kAwait, 0);
  EXPECT_EQ(dst->extra_info, nullptr);
  EXPECT_EQ(dst->user_value, 3);

  // No device to allocate a device destination on: -3.
  pelora_device_unbind();
  LogCapture log;
  d = nullptr;
  // The source is device memory, so a new destination would be too, and the thread is no longer
  // bound to a device that could allocate it.
  EXPECT_EQ(pelora_frame_copy(src.get(), &d), PELORA_E_OUT_OF_MEMORY);
  EXPECT_EQ(pelora_frame_copy_async(src.get(), &d, &h), PELORA_E_OUT_OF_MEMORY);
  EXPECT_EQ(pelora_frame_duplicate(src.get()), nullptr);
}

TEST_F(FrameCopy, AfbcCopiesWholeBuffers) {
  for (bool strided : {false, true}) {
    SCOPED_TRACE(strided ? "given strides" : "default strides");
    // Runs once with zeros, for default strides, and once with 128 and 64, to show that the new
    // destination follows the source in both cases.
    const int32_t s[4] = {strided ? 128 : 0, strided ? 64 : 0, 0, 0};
    FramePtr src = make(false, PELORA_PIXFMT_AFBC, 100, 50, s);
    fill(src->buffer, 6);
    src->user_value = 8;
    // A new destination takes the source's strides: its bytes fit no others.
    pelora_frame_t *d = nullptr;
    ASSERT_EQ(pelora_frame_copy(src.get(), &d), 0);
    FramePtr dst(d);
    // Differs from the other formats, where a new destination gets default strides whatever the
    // source has.
    EXPECT_EQ(memcmp(dst->stride, src->stride, sizeof(src->stride)), 0);
    EXPECT_EQ(bytes_of(dst->buffer), bytes_of(src->buffer));
    EXPECT_EQ(dst->plane[1] - dst->plane[0], src->plane[1] - src->plane[0]);
    EXPECT_EQ(dst->user_value, 8);
    // A region of it copies the whole picture and leaves the destination's planes split anew.
    FramePtr r(pelora_frame_roi(src.get(), {10, 10, 20, 20}));
    // Restarts the bytes at 0 where the source starts at 6, so the old content cannot pass for a
    // fresh copy. d still points at the frame that dst owns, which makes this a copy into a given
    // destination.
    fill(dst->buffer, 0);
    ASSERT_EQ(pelora_frame_copy(r.get(), &d), 0);
    EXPECT_EQ(bytes_of(dst->buffer), bytes_of(src->buffer));
    EXPECT_EQ(dst->plane[0], dst->buffer->data);
  }
  FramePtr afbc = make(false, PELORA_PIXFMT_AFBC, 100, 50);
  const int32_t wide[4] = {128, 64, 0, 0};
  // The same picture size as afbc but larger strides, so the two buffers take 16384 and 14336
  // bytes. Width, height and format match, and the size check alone refuses the copy.
  FramePtr other = make(false, PELORA_PIXFMT_AFBC, 100, 50, wide);
  FramePtr gray = make(false, PELORA_PIXFMT_GRAY, 100, 50);
  LogCapture log;
  pelora_frame_t *d = gray.get();
  EXPECT_EQ(pelora_frame_copy(afbc.get(), &d), PELORA_E_NOT_SUPPORTED);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "[afbc] no support afbc_frame_copy dst_fmt: gray\n"));
  d = other.get();
  EXPECT_EQ(pelora_frame_copy(afbc.get(), &d), -1);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR,
                      "[afbc] afbc_frame_copy src and dst frame size not match: src size:14336 dst "
                      "size:16384\n"));
  pelora_frame_async_t *h = nullptr;
  d = nullptr;
  // Refused even without a given destination, and no new frame may be left in d.
  EXPECT_EQ(pelora_frame_copy_async(afbc.get(), &d, &h), PELORA_E_NOT_SUPPORTED);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "fmt: afbc no support pelora_frame_copy_async \n"));
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(d, nullptr);
}

// Download takes a device source and upload a host source. The wrong kind gives -1, while a right
// source with a given destination in the wrong memory gives PELORA_E_FAIL.
TEST_F(FrameCopy, DownloadAndUploadRefuseTheWrongSource) {
  FramePtr host = make(false, PELORA_PIXFMT_GRAY, 8, 8);
  FramePtr device = make(true, PELORA_PIXFMT_GRAY, 8, 8);
  LogCapture log;
  pelora_frame_t *d = nullptr;
  EXPECT_EQ(pelora_frame_download(host.get(), &d), -1);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR,
                      "[pelora_frame_download] Can not download input frame with memory type is: "
                      "host.\n"));
  EXPECT_EQ(pelora_frame_upload(device.get(), &d), -1);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR,
                      "[pelora_frame_upload] Can not upload input frame with memory type is: "
                      "testdev.\n"));
  EXPECT_EQ(pelora_frame_download(nullptr, &d), -1);
  EXPECT_EQ(pelora_frame_upload(host.get(), nullptr), -1);
  // Drops the messages of the synchronous calls, so that the check for silence covers just the
  // asynchronous ones.
  log.clear();
  pelora_frame_async_t *h = nullptr;
  EXPECT_EQ(pelora_frame_download_async(host.get(), &d, &h), -1);
  EXPECT_EQ(pelora_frame_upload_async(device.get(), &d, &h), -1);
  EXPECT_EQ(pelora_frame_upload_async(host.get(), &d, nullptr), -1);
  EXPECT_TRUE(log.lines().empty()) << "the asynchronous forms say nothing";
  // A given destination in the wrong memory: -4.
  FramePtr other_device = make(true, PELORA_PIXFMT_GRAY, 8, 8);
  FramePtr other_host = make(false, PELORA_PIXFMT_GRAY, 8, 8);
  pelora_frame_t *wrong = other_device.get();
  EXPECT_EQ(pelora_frame_download(device.get(), &wrong), PELORA_E_FAIL);
  EXPECT_EQ(pelora_frame_download_async(device.get(), &wrong, &h), PELORA_E_FAIL);
  wrong = other_host.get();
  EXPECT_EQ(pelora_frame_upload(host.get(), &wrong), PELORA_E_FAIL);
  EXPECT_EQ(d, nullptr);
}

TEST_F(FrameCopy, DownloadMapsWhenTheDeviceCan) {
  FramePtr device = make(true, PELORA_PIXFMT_NV12, 16, 8);
  fill(device->buffer, 30);
  device->user_value = 6;
  LogCapture log;
  // The message about mapping is logged at trace level, so that level has to be enabled before the
  // download.
  pelora_log_set_level(PELORA_LOG_TRC);
  pelora_frame_t *d = nullptr;
  ASSERT_EQ(pelora_frame_download(device.get(), &d), 0);
  FramePtr view(d);
  EXPECT_TRUE(log.has(PELORA_LOG_TRC,
                      "[pelora_frame_download] Device support map operation, use map instead of "
                      "download!\n"));
  EXPECT_EQ(pelora_frame_mem_type(view.get()), PELORA_MEM_HOST);
  EXPECT_EQ(pixels_of(view.get()), pixels_of(device.get()));
  // One map call serves both nv12 planes, and no plane is copied. The view is host memory to its
  // user, although the pixels belong to the device frame.
  EXPECT_EQ(dev_->of(testdev::kMap).size(), 1u);
  EXPECT_TRUE(dev_->of(testdev::kMemcpy2D).empty());
  EXPECT_EQ(view->user_value, 6);

  // Asynchronously: a mapped view and a handle with nothing to wait for.
  pelora_frame_async_t *h = nullptr;
  d = nullptr;
  ASSERT_EQ(pelora_frame_download_async(device.get(), &d, &h), 0);
  // A handle is returned although nothing was started, so a caller can await in the same way
  // whether the device maps or copies.
  ASSERT_NE(h, nullptr);
  pelora_frame_t *reported = nullptr;
  EXPECT_EQ(pelora_frame_copy_await(h, &reported), 0);
  EXPECT_EQ(reported, d);
  EXPECT_EQ(pelora_frame_mem_type(d), PELORA_MEM_HOST);
  pelora_frame_free(&d);
}

// With the map slot cleared, download has to copy. Each pass goes from device to host, then up
// into a new device frame and into the original one, so the second pass downloads what the first
// uploaded.
TEST_F(FrameCopy, DownloadAndUploadCopyOtherwise) {
  const int32_t s[4] = {24, 0, 0, 0};
  FramePtr device = make(true, PELORA_PIXFMT_GRAY, 16, 8, s);
  fill(device->buffer, 30);
  device->user_value = 6;
  // Stays in scope for the whole test and puts the slot back at the end, so later tests find the
  // device able to map again.
  SlotOff<void *(*)(void *, void *)> no_map(&dev_->ops->map);

  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    pelora_frame_t *host = nullptr;
    pelora_frame_async_t *h = nullptr;
    dev_->clear();
    ASSERT_EQ(async ? pelora_frame_download_async(device.get(), &host, &h)
                    : pelora_frame_download(device.get(), &host),
              0);
    if (async) {
      ASSERT_EQ(pelora_frame_copy_await(h, nullptr), 0);
    }
    FramePtr host_frame(host);
    EXPECT_EQ(pelora_frame_mem_type(host), PELORA_MEM_HOST);
    EXPECT_EQ(host->stride[0], 16) << "default strides";
    EXPECT_EQ(pixels_of(host), pixels_of(device.get()));
    EXPECT_EQ(host->user_value, 6);
    // Gray has one plane, and the strides differ, 24 on the device and 16 on the host, so exactly
    // one 2D copy is due. The journal is read before the bind() below clears it.
    auto copies = dev_->of(async ? testdev::kMemcpy2DAsync : testdev::kMemcpy2D);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].kind, PELORA_MEMCPY_DEVICE_TO_HOST);

    // Back up into a new device frame on the calling thread's device.
    fill(host->buffer, 90);
    bind();
    pelora_frame_t *up = nullptr;
    ASSERT_EQ(async ? pelora_frame_upload_async(host, &up, &h) : pelora_frame_upload(host, &up), 0);
    if (async) {
      ASSERT_EQ(pelora_frame_copy_await(h, nullptr), 0);
    }
    // The thread needs the device only to allocate the new frame. The upload into the existing
    // frame further down runs unbound.
    pelora_device_unbind();
    FramePtr up_frame(up);
    EXPECT_EQ(pelora_frame_mem_type(up), PELORA_MEM_DEVICE);
    EXPECT_EQ(pixels_of(up), pixels_of(host));
    // And into the existing device frame.
    pelora_frame_t *given = device.get();
    ASSERT_EQ(
        async ? pelora_frame_upload_async(host, &given, &h) : pelora_frame_upload(host, &given), 0);
    if (async) {
      ASSERT_EQ(pelora_frame_copy_await(h, nullptr), 0);
    }
    EXPECT_EQ(given, device.get());
    EXPECT_EQ(pixels_of(device.get()), pixels_of(host));
  }

  // Upload on a thread without device: no destination can be made.
  FramePtr host = make(false, PELORA_PIXFMT_GRAY, 4, 4);
  LogCapture log;
  pelora_frame_t *up = nullptr;
  // The loop left the thread unbound. Upload reports PELORA_E_FAIL here, whereas
  // pelora_frame_copy() gives PELORA_E_OUT_OF_MEMORY when it cannot allocate a device destination.
  EXPECT_EQ(pelora_frame_upload(host.get(), &up), PELORA_E_FAIL);
  EXPECT_EQ(up, nullptr);
}

}  // namespace
