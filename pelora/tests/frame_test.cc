// Frames: the format table, the layout rule and its limits, creation, shared records (ref,
// region, mapped view), side data and fills.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frame_test_support.h"

namespace {

using pelora::testing::BufferPtr;
using pelora::testing::BufferTest;
using pelora::testing::bytes_of;
using pelora::testing::FramePtr;
using pelora::testing::LogCapture;
using pelora::testing::offset_in;
using pelora::testing::pixels_of;
using pelora::testing::SlotOff;

// One expected row of the format table, checked in both directions: from code to name and from
// name to code.
struct FormatRow {
  uint32_t code;
  // The rows give four bytes, and the fifth stays zero. Only the first four are compared with the
  // code.
  const char bytes[5];  // the code's bytes in memory order
  const char *name;
  // pixel_size is that of plane 0, which is why the 4:2:0 formats have 1 here although their
  // frames average one and a half bytes a pixel.
  int planes, pixel_size;
};

// Fourth column: little-endian bytes of the code, so the FourCC rule is checked, not restated.
const FormatRow kFormats[] = {
    {PELORA_PIXFMT_GRAY, {'G', 'R', 'E', 'Y'}, "gray", 1, 1},
    {PELORA_PIXFMT_GRAY16LE, {'Y', '1', 0, 16}, "gray16le", 1, 2},
    {PELORA_PIXFMT_GRAY16BE, {16, 0, '1', 'Y'}, "gray16be", 1, 2},
    {PELORA_PIXFMT_BGR24, {'B', 'G', 'R', 24}, "bgr24", 1, 3},
    {PELORA_PIXFMT_RGB24, {'R', 'G', 'B', 24}, "rgb24", 1, 3},
    {PELORA_PIXFMT_BGRA, {'B', 'G', 'R', 'A'}, "bgra", 1, 4},
    {PELORA_PIXFMT_ARGB, {'A', 'R', 'G', 'B'}, "argb", 1, 4},
    {PELORA_PIXFMT_NV12, {'N', 'V', '1', '2'}, "nv12", 2, 1},
    {PELORA_PIXFMT_NV21, {'N', 'V', '2', '1'}, "nv21", 2, 1},
    {PELORA_PIXFMT_YU12, {'Y', 'U', '1', '2'}, "yu12", 3, 1},
    {PELORA_PIXFMT_AFBC, {'A', 'F', 'B', 'C'}, "afbc", 2, 1},
};

TEST(PixelFormats, TableNamesAndCodes) {
  for (const FormatRow &f : kFormats) {
    SCOPED_TRACE(f.name);
    // The comparison reads the code as it lies in memory, so it holds on a little-endian host. The
    // two 16-bit grays have the same four bytes in opposite orders.
    EXPECT_EQ(memcmp(&f.code, f.bytes, 4), 0);
    EXPECT_STREQ(pelora_frame_pixfmt_to_string(f.code), f.name);
    EXPECT_EQ(pelora_frame_string_to_pixfmt(f.name), f.code);
    EXPECT_EQ(pelora_frame_plane_num(f.code), f.planes);
    EXPECT_EQ(pelora_frame_pixel_size(f.code), f.pixel_size);
  }
  // The last value is one above the gray code, whose bytes G, R, E, Y make 0x59455247. A lookup
  // that matched only part of the code would accept it.
  for (uint32_t unknown : {0u, 0x12345678u, 0x59455248u}) {
    EXPECT_STREQ(pelora_frame_pixfmt_to_string(unknown), "none");
    EXPECT_EQ(pelora_frame_plane_num(unknown), 0);
    EXPECT_EQ(pelora_frame_pixel_size(unknown), 0);
  }
  // Names match exactly: upper case, a trailing space, a shortened name and a lengthened one all
  // give 0. So does "none", the string returned for an unknown code.
  for (const char *name : {"GRAY", "none", "", "gray ", "nv1", "afbcd"}) {
    EXPECT_EQ(pelora_frame_string_to_pixfmt(name), 0u) << name;
  }
  EXPECT_EQ(pelora_frame_string_to_pixfmt(nullptr), 0u);
}

using Frames = BufferTest;

// One layout with its expected result. A 0 in the input strides asks for the default, out holds
// the strides the frame must end up with, and offsets are compared only for the planes that exist.
struct LayoutCase {
  uint32_t fmt;
  int32_t w, h;
  int32_t in[4];
  int32_t out[4];
  int64_t size;
  int64_t planes;
  uint64_t offsets[3];
};

TEST_F(Frames, LayoutAndPlaneSplitOfEveryFormat) {
  // Each size is the sum of stride times rows. NV21 with strides 80 and 96 has 80 * 48 = 3840 luma
  // bytes and 96 * 24 = 2304 chroma bytes, 6144 together. AFBC rounds 100 x 50 up to 112 x 64,
  // starts plane 1 at 112 * 64 / 16 = 448, takes 112 * 64 * 2 = 14336 bytes, and keeps the real
  // width and height in the last two strides, whatever was passed there.
  const LayoutCase cases[] = {
      {PELORA_PIXFMT_GRAY, 640, 480, {0, 0, 0, 0}, {640, 0, 0, 0}, 307200, 1, {0}},
      {PELORA_PIXFMT_GRAY, 9, 3, {16, 7, 7, 0}, {16, 0, 0, 0}, 48, 1, {0}},
      {PELORA_PIXFMT_GRAY16LE, 100, 10, {0, 0, 0, 0}, {200, 0, 0, 0}, 2000, 1, {0}},
      {PELORA_PIXFMT_GRAY16BE, 100, 10, {256, 0, 0, 0}, {256, 0, 0, 0}, 2560, 1, {0}},
      // a chroma stride given to a one-plane format is dropped
      {PELORA_PIXFMT_BGR24, 640, 480, {0, 100, 0, 0}, {1920, 0, 0, 0}, 921600, 1, {0}},
      {PELORA_PIXFMT_RGB24, 10, 3, {0, 0, 0, 0}, {30, 0, 0, 0}, 90, 1, {0}},
      {PELORA_PIXFMT_BGRA, 7, 5, {0, 0, 0, 0}, {28, 0, 0, 0}, 140, 1, {0}},
      // the fourth value is carried along
      {PELORA_PIXFMT_ARGB, 7, 5, {32, 5, 5, 9}, {32, 0, 0, 9}, 160, 1, {0}},
      {PELORA_PIXFMT_NV12, 640, 480, {0, 0, 0, 0}, {640, 640, 0, 0}, 460800, 2, {0, 307200}},
      {PELORA_PIXFMT_NV21, 64, 48, {80, 96, 9, 0}, {80, 96, 0, 0}, 6144, 2, {0, 3840}},
      {PELORA_PIXFMT_YU12, 640, 480, {0, 0, 0, 0}, {640, 320, 320, 0}, 460800, 3,
       {0, 307200, 384000}},
      {PELORA_PIXFMT_YU12, 64, 48, {80, 48, 40, 0}, {80, 48, 40, 0}, 5952, 3, {0, 3840, 4992}},
      {PELORA_PIXFMT_AFBC, 100, 50, {0, 0, 0, 0}, {112, 64, 100, 50}, 14336, 2, {0, 448}},
      {PELORA_PIXFMT_AFBC, 32, 32, {64, 48, 1, 1}, {64, 48, 32, 32}, 6144, 2, {0, 192}},
  };
  for (const LayoutCase &c : cases) {
    SCOPED_TRACE(std::string(pelora_frame_pixfmt_to_string(c.fmt)) + " " + std::to_string(c.w) +
                 "x" + std::to_string(c.h));
    // This copy shows whether the creation wrote its completed strides back. pelora_frame_alloc
    // must leave the caller's array alone, unlike pelora_mempool_get_frame and the creation of a
    // frame pool, which fill it in.
    const int32_t given[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    // The size can be asked for without creating a frame, and it must equal the size of the buffer
    // that the allocation below really gets.
    EXPECT_EQ(pelora_frame_inferred_size(c.fmt, c.w, c.h, c.in), c.size);
    FramePtr f(pelora_frame_alloc(PELORA_MEM_HOST, c.fmt, c.w, c.h, c.in, 7));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(memcmp(c.in, given, sizeof(given)), 0) << "the caller's strides changed";
    EXPECT_EQ(f->pixfmt, c.fmt);
    EXPECT_EQ(f->width, c.w);
    EXPECT_EQ(f->height, c.h);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f->stride[i], c.out[i]) << "stride " << i;
    EXPECT_EQ(f->plane_num, c.planes);
    // The loop covers all four plane pointers, not just those in use, because the unused ones must
    // be null.
    for (int p = 0; p < 4; ++p) {
      if (p < c.planes) {
        ASSERT_NE(f->plane[p], nullptr);
        EXPECT_EQ(offset_in(f.get(), f->plane[p]), c.offsets[p]) << "plane " << p;
      } else {
        EXPECT_EQ(f->plane[p], nullptr) << "plane " << p;
      }
    }
    EXPECT_EQ(pelora_buffer_size(f->buffer), static_cast<uint64_t>(c.size));
    EXPECT_EQ(pelora_frame_size(f.get()), c.size);
    EXPECT_EQ(f->reserved, -1);
    EXPECT_EQ(f->user_value, 7);
    EXPECT_EQ(f->extra_info, nullptr);
    EXPECT_EQ(pelora_frame_mem_type(f.get()), PELORA_MEM_HOST);
    EXPECT_EQ(pelora_frame_get_ref_cnt(f.get()), 1);
    // A new host frame starts with every byte zero, padding included, so the whole buffer is
    // compared and not just the pixels.
    const std::vector<uint8_t> zeros(static_cast<size_t>(c.size), 0);
    EXPECT_EQ(bytes_of(f->buffer), zeros);
  }
  // No strides at all: every default.
  FramePtr f(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_NV12, 8, 4, nullptr, 0));
  ASSERT_NE(f, nullptr);
  // A null stride array means the same as four zeros. The chroma stride of an 8 pixel wide NV12
  // frame then becomes 8.
  EXPECT_EQ(f->stride[1], 8);
}

// A layout that must be refused. The text names the broken rule and labels the failure output.
struct InvalidCase {
  const char *what;
  uint32_t fmt;
  int32_t w, h;
  int32_t s[4];
};

TEST_F(Frames, InvalidLayoutsGiveMinusOneAndNoFrame) {
  // Most rows break one rule just barely. An afbc width stride of 96 is a multiple of 16, so only
  // being below 100 can refuse it, and a bgr24 stride of 29 is one short of 3 * 10. A bgra row of
  // 2^29 pixels needs 2^31 bytes, one more than an int32 stride can hold.
  const InvalidCase cases[] = {
      {"zero width", PELORA_PIXFMT_GRAY, 0, 10, {}},
      {"zero height", PELORA_PIXFMT_GRAY, 10, 0, {}},
      {"negative width", PELORA_PIXFMT_BGRA, -4, 10, {}},
      {"negative stride 0", PELORA_PIXFMT_GRAY, 10, 10, {-1, 0, 0, 0}},
      {"negative stride 1", PELORA_PIXFMT_NV12, 10, 10, {0, -1, 0, 0}},
      {"negative stride 2 of a one-plane format", PELORA_PIXFMT_GRAY, 10, 10, {0, 0, -1, 0}},
      {"unknown format", 0x12345678u, 10, 10, {}},
      {"no format", PELORA_PIXFMT_NONE, 10, 10, {}},
      // rows would overlap, and every row-wise access would leave the buffer
      {"gray stride below the row", PELORA_PIXFMT_GRAY, 10, 10, {9, 0, 0, 0}},
      {"bgr24 stride below the row", PELORA_PIXFMT_BGR24, 10, 10, {29, 0, 0, 0}},
      {"nv12 chroma stride below the row", PELORA_PIXFMT_NV12, 10, 10, {0, 8, 0, 0}},
      {"yu12 chroma stride below half a row", PELORA_PIXFMT_YU12, 10, 10, {0, 5, 4, 0}},
      {"afbc width stride below the width", PELORA_PIXFMT_AFBC, 100, 50, {96, 0, 0, 0}},
      {"afbc height stride below the height", PELORA_PIXFMT_AFBC, 100, 50, {0, 48, 0, 0}},
      // 64-bit sizes: refused at the limit, never wrapped
      {"row beyond an int32 stride", PELORA_PIXFMT_BGRA, 1 << 29, 1, {}},
      {"2^40 bytes", PELORA_PIXFMT_GRAY, 1 << 20, 1 << 20, {}},
      {"2^40 bytes of bgra", PELORA_PIXFMT_BGRA, 1 << 19, 1 << 19, {}},
      {"large strides", PELORA_PIXFMT_YU12, 1 << 16, 1 << 16, {1 << 30, 1 << 30, 1 << 30, 0}},
      {"afbc of 2^61 bytes", PELORA_PIXFMT_AFBC, 64, 64, {1 << 30, 1 << 30, 0, 0}},
  };
  // With a device bound, a refusal below cannot be blamed on a missing device, and an allocation
  // made before the layout check would show up in the device's records.
  testdev::State *dev = bind();
  for (const InvalidCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The same layout goes through the size query, the frame allocation and the pool creation,
    // which must agree on refusing it.
    EXPECT_EQ(pelora_frame_inferred_size(c.fmt, c.w, c.h, c.s), -1);
    EXPECT_EQ(pelora_frame_alloc(PELORA_MEM_DEVICE, c.fmt, c.w, c.h, c.s, 0), nullptr);
    // The parameter record is built afresh for each case because creating a pool can write strides
    // into it.
    pelora_video_param_t param = {c.fmt, c.w, c.h, {c.s[0], c.s[1], c.s[2], c.s[3]}};
    EXPECT_EQ(pelora_frame_pool_alloc(PELORA_MEM_DEVICE, &param, 2), nullptr);
  }
  EXPECT_TRUE(dev->of(testdev::kCalloc).empty()) << "nothing is allocated for an invalid layout";
  pelora_device_unbind();
}

TEST_F(Frames, SizesBelowTheLimitAreExactIn64Bits) {
  // 65537 x 65537 wraps to 131073 in 32 bits.
  EXPECT_EQ(pelora_frame_inferred_size(PELORA_PIXFMT_GRAY, 65537, 65537, nullptr),
            int64_t{65537} * 65537);
  // A row takes 2^19 * 4 = 2^21 bytes, and one row fewer than 2^19 leaves the total 2^21 short of
  // the limit. One more row would reach 2^40 bytes, which is refused, so the limit itself is
  // already too large.
  EXPECT_EQ(pelora_frame_inferred_size(PELORA_PIXFMT_BGRA, 1 << 19, (1 << 19) - 1, nullptr),
            PELORA_FRAME_MAX_SIZE - (int64_t{1} << 21));
  EXPECT_EQ(pelora_frame_inferred_size(PELORA_PIXFMT_NV12, 65536, 65536, nullptr),
            int64_t{65536} * 65536 * 3 / 2);
  // 65520 is 4095 * 16, so the default strides need no rounding and the size is exactly two bytes
  // a pixel.
  EXPECT_EQ(pelora_frame_inferred_size(PELORA_PIXFMT_AFBC, 65520, 65520, nullptr),
            int64_t{65520} * 65520 * 2);
}

TEST_F(Frames, AfbcStridesMustBeMultiplesOf16) {
  LogCapture log;
  // 120 covers the width of 100 but is 7 * 16 + 8. The message shows both strides after the
  // defaults are filled in, hence 64 for a height of 50.
  const int32_t s[4] = {120, 0, 0, 0};
  EXPECT_EQ(pelora_frame_inferred_size(PELORA_PIXFMT_AFBC, 100, 50, s), -1);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR,
                      "fmt: afbc, stride error, must align 16, width stride: 120 height stride: "
                      "64\n"));
  log.clear();
  // Now the height stride is the wrong one: 72 covers 50 rows but is 4 * 16 + 8. The width stride
  // in the message is the default, 112.
  const int32_t hs[4] = {0, 72, 0, 0};
  EXPECT_EQ(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_AFBC, 100, 50, hs, 0), nullptr);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR,
                      "fmt: afbc, stride error, must align 16, width stride: 112 height stride: "
                      "72\n"));
}

TEST_F(Frames, FourTwoZeroFramesNeedEvenSides) {
  pelora_mempool_t *pool = pelora_mempool_alloc(PELORA_MEM_HOST, 1 << 20, 4096, 0);
  ASSERT_NE(pool, nullptr);
  // This must hold the largest frame wrapped below, 21 x 11 in bgr24: 63 * 11 = 693 bytes. The 20
  // x 10 frames in 4:2:0 need 300.
  uint8_t memory[1024] = {};
  // One way to create a frame. The name is also the prefix that the error message must carry, so
  // each entry point has to report itself and not a shared helper.
  struct Creator {
    const char *fn;
    // std::function lets lambdas that capture the pool or the memory share one array with a lambda
    // that captures nothing.
    std::function<pelora_frame_t *(uint32_t, int, int)> make;
  };
  const Creator creators[] = {
      {"pelora_frame_alloc",
       [](uint32_t fmt, int w, int h) {
         return pelora_frame_alloc(PELORA_MEM_HOST, fmt, w, h, nullptr, 0);
       }},
      {"pelora_frame_make",
       [&](uint32_t fmt, int w, int h) {
         return pelora_frame_make(PELORA_MEM_HOST, fmt, memory, w, h, nullptr, 0, nullptr, nullptr);
       }},
      {"pelora_mempool_get_frame",
       [&](uint32_t fmt, int w, int h) {
         return pelora_mempool_get_frame(pool, fmt, w, h, nullptr, 0);
       }},
  };
  for (const Creator &c : creators) {
    for (uint32_t fmt : {PELORA_PIXFMT_NV12, PELORA_PIXFMT_NV21, PELORA_PIXFMT_YU12}) {
      // Just one side is odd in each pair, so a check of the width alone or of the height alone
      // would let the other pair through.
      for (auto wh : {std::pair<int, int>{21, 10}, {20, 11}}) {
        SCOPED_TRACE(std::string(c.fn) + " " + pelora_frame_pixfmt_to_string(fmt));
        // A new capture for each attempt keeps a message from an earlier attempt from satisfying
        // the check.
        LogCapture log;
        EXPECT_EQ(c.make(fmt, wh.first, wh.second), nullptr);
        EXPECT_TRUE(log.has(PELORA_LOG_ERR, std::string("[") + c.fn +
                                                "] NV21/NV12/YU12 's width and height must be "
                                                "even!\n"));
      }
      FramePtr even(c.make(fmt, 20, 10));
      EXPECT_NE(even, nullptr);
    }
    // Other formats take odd sides.
    FramePtr odd(c.make(PELORA_PIXFMT_BGR24, 21, 11));
    EXPECT_NE(odd, nullptr) << c.fn;
  }
  // The frames taken from this pool were owned inside the loops and are gone by now, so the pool
  // is freed with nothing out.
  pelora_mempool_free(&pool);
}

struct Released {
  int calls = 0;
  void *arg = nullptr;
};

// Release callback for wrapped memory. It only counts its calls through the argument given to
// make; the bytes belong to the test's vector and must not be freed here.
void count_release(void *arg, pelora_buffer_t *) { ++static_cast<Released *>(arg)->calls; }

TEST_F(Frames, MakeWrapsCallerMemoryOfTheLayoutSize) {
  // Exactly the layout size for strides 80 and 96: 3840 luma bytes and 2304 chroma bytes, 6144 in
  // all. The buffer's size is compared with it below.
  std::vector<uint8_t> memory(80 * 48 + 96 * 24, 0x11);
  Released released;
  const int32_t s[4] = {80, 96, 0, 0};
  pelora_frame_t *f = pelora_frame_make(PELORA_MEM_HOST, PELORA_PIXFMT_NV21, memory.data(), 64,
                                        48, s, 42, count_release, &released);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->buffer->data, memory.data());
  EXPECT_EQ(pelora_buffer_size(f->buffer), memory.size());
  EXPECT_EQ(f->plane[1], memory.data() + 80 * 48);
  EXPECT_EQ(f->reserved, -1);
  EXPECT_EQ(f->user_value, 42);
  EXPECT_EQ(memory[0], 0x11) << "make does not touch the caller's bytes";
  // A second record shares the wrapped memory, so freeing the first must not run the callback. It
  // runs once, when the last record goes.
  pelora_frame_t *shared = pelora_frame_ref(f);
  pelora_frame_free(&f);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(released.calls, 0);
  pelora_frame_free(&shared);
  EXPECT_EQ(released.calls, 1);

  // A refused make does not take over the memory, so the callback must not run and the count stays
  // at 1.
  EXPECT_EQ(pelora_frame_make(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, nullptr, 4, 4, nullptr, 0,
                              count_release, &released),
            nullptr);
  EXPECT_EQ(released.calls, 1);
}

TEST_F(Frames, MempoolFramesWriteTheirStridesBack) {
  // Three chunks of 4096 bytes. Usage is counted in whole chunks, so a frame of 3072 bytes uses up
  // 4096.
  pelora_mempool_t *pool = pelora_mempool_alloc(PELORA_MEM_HOST, 3 * 4096, 4096, 0);
  ASSERT_NE(pool, nullptr);
  // The zeros are replaced by the strides chosen: 64 for luma and half of it, 32, for each chroma
  // plane.
  int32_t s[4] = {0, 0, 0, 0};
  pelora_frame_t *f = pelora_mempool_get_frame(pool, PELORA_PIXFMT_YU12, 64, 32, s, 9);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(s[0], 64);
  EXPECT_EQ(s[1], 32);
  EXPECT_EQ(s[2], 32);
  // 64 * 32 = 2048 luma bytes and two chroma planes of 32 * 16 = 512 make 3072. The capacity is
  // the chunk behind them.
  EXPECT_EQ(pelora_buffer_size(f->buffer), 3072u);
  EXPECT_EQ(pelora_buffer_capacity(f->buffer), 4096u);
  EXPECT_EQ(f->user_value, 9);
  EXPECT_EQ(pelora_mempool_usage(pool), 4096u);
  // Two chunks left: a frame needing three is refused, one needing two is not.
  EXPECT_EQ(pelora_mempool_get_frame(pool, PELORA_PIXFMT_GRAY, 4096, 3, nullptr, 0), nullptr);
  pelora_frame_t *g = pelora_mempool_get_frame(pool, PELORA_PIXFMT_GRAY, 4096, 2, nullptr, 0);
  ASSERT_NE(g, nullptr);
  // Both frames go back before the pool is freed, which also lets the next check see usage return
  // to 0.
  pelora_frame_free(&f);
  pelora_frame_free(&g);
  EXPECT_EQ(pelora_mempool_usage(pool), 0u);
  EXPECT_EQ(pelora_mempool_get_frame(nullptr, PELORA_PIXFMT_GRAY, 4, 4, nullptr, 0), nullptr);
  pelora_mempool_free(&pool);
}

TEST_F(Frames, DeviceFramesComeFromTheCallingThreadsDevice) {
  testdev::State *dev = bind();
  FramePtr f(pelora_frame_alloc(PELORA_MEM_DEVICE, PELORA_PIXFMT_NV12, 64, 32, nullptr, 0));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pelora_frame_mem_type(f.get()), PELORA_MEM_DEVICE);
  auto callocs = dev->of(testdev::kCalloc);
  ASSERT_EQ(callocs.size(), 1u);
  // One allocation serves both planes: 64 * 32 luma bytes and 64 * 16 chroma bytes are 64 * 48.
  EXPECT_EQ(callocs[0].size, 64u * 48);
  pelora_device_unbind();
  LogCapture log;
  // The same call that could succeed a moment ago is now refused, because the device is looked up
  // in the calling thread's binding. The unknown memory type after it gets a message of its own.
  EXPECT_EQ(pelora_frame_alloc(PELORA_MEM_DEVICE, PELORA_PIXFMT_GRAY, 4, 4, nullptr, 0), nullptr);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Device environment not initialized!\n"));
  EXPECT_EQ(pelora_frame_alloc(7, PELORA_PIXFMT_GRAY, 4, 4, nullptr, 0), nullptr);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Invalid device type!\n"));
}

// A frame of a format, size and strides, or a region of it.
struct Shape {
  uint32_t fmt;
  int32_t w, h;
  int32_t s[4];
  pelora_area2d_t roi;  // width 0: the whole frame
};

// The frame of the shape: a new record over *whole, which is allocated in mem.
FramePtr shaped(int mem, const Shape &shape, FramePtr *whole) {
  // The caller keeps the whole frame, so a test can look at bytes of the buffer that lie outside
  // the region.
  whole->reset(pelora_frame_alloc(mem, shape.fmt, shape.w, shape.h, shape.s, 0));
  if (!*whole) return nullptr;
  // Both branches return a separate record with its own reference, so the caller frees the result
  // the same way whether it is a region or the whole frame.
  return FramePtr(shape.roi.width ? pelora_frame_roi(whole->get(), shape.roi)
                                  : pelora_frame_ref(whole->get()));
}

// A shape and whether its pixels must count as one unbroken run of bytes.
struct ContiguityCase {
  const char *what;
  Shape shape;
  int contiguous;
};

TEST_F(Frames, ContiguityFollowsThePlanes) {
  // Full-width rows of a one-plane frame stay contiguous, but those of nv12 do not. In a 10 x 8
  // frame chroma starts at byte 80. The upper 6 rows end at byte 60, leaving a gap of 20. The
  // lower 6 rows end at 80, but their chroma starts one row further on, at 90.
  const ContiguityCase cases[] = {
      {"gray16le with s0 = 2w", {PELORA_PIXFMT_GRAY16LE, 10, 4, {20, 0, 0, 0}, {}}, 1},
      {"gray16le with padding", {PELORA_PIXFMT_GRAY16LE, 10, 4, {22, 0, 0, 0}, {}}, 0},
      {"bgr24", {PELORA_PIXFMT_BGR24, 10, 4, {}, {}}, 1},
      {"argb with padding", {PELORA_PIXFMT_ARGB, 10, 4, {48, 0, 0, 0}, {}}, 0},
      {"nv12", {PELORA_PIXFMT_NV12, 10, 4, {}, {}}, 1},
      {"nv21 with a wide chroma stride", {PELORA_PIXFMT_NV21, 10, 4, {10, 16, 0, 0}, {}}, 0},
      {"yu12", {PELORA_PIXFMT_YU12, 10, 4, {}, {}}, 1},
      {"yu12 with wide chroma", {PELORA_PIXFMT_YU12, 10, 4, {10, 5, 6, 0}, {}}, 0},
      {"afbc", {PELORA_PIXFMT_AFBC, 100, 50, {}, {}}, 1},
      {"gray rows of full width", {PELORA_PIXFMT_GRAY, 10, 8, {}, {0, 2, 10, 4}}, 1},
      {"gray region of part of a row", {PELORA_PIXFMT_GRAY, 10, 8, {}, {1, 0, 9, 8}}, 0},
      {"nv12 lower rows", {PELORA_PIXFMT_NV12, 10, 8, {}, {0, 2, 10, 6}}, 0},
      {"nv12 upper rows", {PELORA_PIXFMT_NV12, 10, 8, {}, {0, 0, 10, 6}}, 0},
  };
  for (const ContiguityCase &c : cases) {
    SCOPED_TRACE(c.what);
    FramePtr whole;
    FramePtr f = shaped(PELORA_MEM_HOST, c.shape, &whole);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pelora_frame_is_contiguous(f.get()), c.contiguous);
  }
  EXPECT_EQ(pelora_frame_is_contiguous(nullptr), 0);
}

TEST_F(Frames, NullQueries) {
  // With no frame, sizes and counts are 0, the memory type is -1 and the calls that return a
  // record or buffer give null. The caller needs no check of its own first.
  EXPECT_EQ(pelora_frame_size(nullptr), 0);
  EXPECT_EQ(pelora_frame_mem_type(nullptr), -1);
  EXPECT_EQ(pelora_frame_get_ref_cnt(nullptr), 0);
  EXPECT_EQ(pelora_frame_ref(nullptr), nullptr);
  EXPECT_EQ(pelora_frame_roi(nullptr, {0, 0, 4, 4}), nullptr);
  EXPECT_EQ(pelora_frame_map(nullptr), nullptr);
  EXPECT_EQ(pelora_frame_duplicate(nullptr), nullptr);
  EXPECT_EQ(pelora_frame_reset(nullptr, 0), -1);
  EXPECT_EQ(pelora_frame_detach_extra_info(nullptr), nullptr);
  EXPECT_EQ(pelora_frame_get_extra_info(nullptr), nullptr);
  pelora_frame_free(nullptr);
  pelora_frame_t *none = nullptr;
  pelora_frame_free(&none);
  // A record without pixel buffer cannot be shared.
  pelora_frame_t empty = {};
  EXPECT_EQ(pelora_frame_ref(&empty), nullptr);
  EXPECT_EQ(pelora_frame_mem_type(&empty), -1);
}

TEST_F(Frames, RefSharesBothBuffers) {
  FramePtr f(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_YU12, 16, 8, nullptr, 3));
  ASSERT_NE(f, nullptr);
  BufferPtr info(pelora_buffer_alloc(8, PELORA_MEM_HOST));
  ASSERT_EQ(pelora_frame_attach_extra_info(f.get(), info.get()), 0);
  FramePtr r(pelora_frame_ref(f.get()));
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r.get(), f.get());
  // The bytes of the two records are compared, so strides, plane pointers and the extra_info
  // pointer are covered along with the plain values.
  EXPECT_EQ(memcmp(r.get(), f.get(), sizeof(pelora_frame_t)), 0) << "every field the same";
  EXPECT_EQ(pelora_frame_get_ref_cnt(f.get()), 2);
  // The three references are the test's own, the one f took on attach and the one r took when it
  // was made. Freeing f then leaves two.
  EXPECT_EQ(pelora_buffer_get_ref_cnt(info.get()), 3);
  f.reset();
  EXPECT_EQ(pelora_frame_get_ref_cnt(r.get()), 1);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(info.get()), 2);
}

// A requested rectangle and the one that must result, as left, top, width and height in the
// frame's pixels.
struct RoiCase {
  const char *what;
  uint32_t fmt;
  int32_t w, h;
  pelora_area2d_t rect;
  pelora_area2d_t want;  // all zero: no region
};

TEST_F(Frames, RegionsClipRoundAndMoveEveryPlane) {
  constexpr int32_t kMax = INT32_MAX;
  // For the 4:2:0 formats and afbc the left, top, right and bottom edges are each rounded down to
  // even. {7, 3, 21, 1} spans rows 3 to 4, which becomes 2 to 4, a height of 2. {0, 2, 8, 1} spans
  // rows 2 to 3, which becomes 2 to 2, so nothing is left. Clipping to the frame keeps -5 to 15 as
  // 0 to 15, and edges are added up without wrapping, so 5 plus INT32_MAX still clips to 100.
  const RoiCase cases[] = {
      {"nv12 rounded to even", PELORA_PIXFMT_NV12, 640, 480, {3, 5, 10, 9}, {2, 4, 10, 10}},
      {"nv12 empty", PELORA_PIXFMT_NV12, 640, 480, {10, 10, 0, 0}, {}},
      {"nv21 rounded", PELORA_PIXFMT_NV21, 64, 48, {7, 3, 21, 11}, {6, 2, 22, 12}},
      {"yu12 rounded", PELORA_PIXFMT_YU12, 64, 48, {7, 3, 21, 11}, {6, 2, 22, 12}},
      {"yu12 of one row pair", PELORA_PIXFMT_YU12, 64, 48, {7, 3, 21, 1}, {6, 2, 22, 2}},
      {"nv12 of a single row", PELORA_PIXFMT_NV12, 64, 48, {0, 2, 8, 1}, {}},
      {"bgr24 kept as given", PELORA_PIXFMT_BGR24, 64, 48, {3, 5, 10, 9}, {3, 5, 10, 9}},
      {"negative origin", PELORA_PIXFMT_GRAY, 100, 50, {-5, -5, 20, 20}, {0, 0, 15, 15}},
      {"clipped at the far edges", PELORA_PIXFMT_GRAY16BE, 100, 50, {90, 40, 50, 50},
       {90, 40, 10, 10}},
      {"starting at the right edge", PELORA_PIXFMT_GRAY, 100, 50, {100, 0, 5, 5}, {}},
      {"negative width", PELORA_PIXFMT_GRAY, 100, 50, {10, 10, -5, 5}, {}},
      {"entirely left of the frame", PELORA_PIXFMT_GRAY, 100, 50, {-20, 0, 10, 5}, {}},
      {"extent that overflows int32", PELORA_PIXFMT_BGRA, 100, 50, {5, 7, kMax, kMax},
       {5, 7, 95, 43}},
      {"origin far beyond", PELORA_PIXFMT_BGRA, 100, 50, {kMax, kMax, kMax, kMax}, {}},
      {"afbc moves plane 0 only", PELORA_PIXFMT_AFBC, 100, 50, {5, 5, 20, 20}, {4, 4, 20, 20}},
  };
  for (const RoiCase &c : cases) {
    SCOPED_TRACE(c.what);
    FramePtr f(pelora_frame_alloc(PELORA_MEM_HOST, c.fmt, c.w, c.h, nullptr, 5));
    ASSERT_NE(f, nullptr);
    FramePtr r(pelora_frame_roi(f.get(), c.rect));
    if (c.want.width == 0) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(pelora_frame_get_ref_cnt(f.get()), 1) << "the refused record was freed";
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, c.want.width);
    EXPECT_EQ(r->height, c.want.height);
    EXPECT_EQ(r->buffer, f->buffer);
    EXPECT_EQ(pelora_frame_get_ref_cnt(f.get()), 2);
    // A region moves plane pointers and changes the sides but keeps the strides, because its rows
    // still lie as far apart as those of the whole frame.
    EXPECT_EQ(memcmp(r->stride, f->stride, sizeof(f->stride)), 0);
    EXPECT_EQ(r->plane_num, f->plane_num);
    EXPECT_EQ(r->user_value, 5);
    // Where each plane's first pixel must be, from the format's own sampling.
    const int64_t b = pelora_frame_pixel_size(c.fmt);
    const int32_t *s = f->stride;
    const int64_t left = c.want.left, top = c.want.top;
    // Plane 0 moves by whole pixels and rows. For yu12 at {6, 2} with a stride of 64 that is 6 + 2
    // * 64 = 134 bytes. The other planes are taken as unmoved until the format says otherwise.
    int64_t expect[3] = {left * b + top * s[0], 0, 0};
    if (c.fmt == PELORA_PIXFMT_NV12 || c.fmt == PELORA_PIXFMT_NV21) {
      // Interleaved chroma has two bytes for every two pixels across, so left is not halved, while
      // the rows are. At {2, 4} with a stride of 640 this gives 2 + 2 * 640 = 1282.
      expect[1] = left + (top / 2) * s[1];
    } else if (c.fmt == PELORA_PIXFMT_YU12) {
      // Each chroma plane has one byte for every two pixels across, so both left and top are
      // halved. At {6, 2} with a stride of 32 this gives 3 + 1 * 32 = 35.
      expect[1] = left / 2 + (top / 2) * s[1];
      expect[2] = left / 2 + (top / 2) * s[2];
    }
    for (int p = 0; p < f->plane_num; ++p) {
      EXPECT_EQ(r->plane[p] - f->plane[p], expect[p]) << "plane " << p;
    }
  }
}

TEST_F(Frames, RegionOfARegion) {
  FramePtr f(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 20, 10, nullptr, 0));
  ASSERT_NE(f, nullptr);
  // The 200 pixels get the values 0 to 199, each different, so a single byte tells which pixel a
  // region starts at.
  for (int i = 0; i < 200; ++i) f->plane[0][i] = static_cast<uint8_t>(i);
  FramePtr a(pelora_frame_roi(f.get(), {4, 2, 10, 6}));
  // The oversized rectangle is clipped to a, not to f: 10 - 3 = 7 columns and 6 - 1 = 5 rows
  // remain.
  FramePtr b(pelora_frame_roi(a.get(), {3, 1, 100, 100}));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 7);
  EXPECT_EQ(b->height, 5);
  // The origins add up to column 4 + 3 = 7 and row 2 + 1 = 3 of the whole frame.
  EXPECT_EQ(b->plane[0][0], 3 * 20 + 7);
  EXPECT_EQ(pelora_frame_get_ref_cnt(f.get()), 3);
}

TEST_F(Frames, MappedViewOfADeviceFrame) {
  testdev::State *dev = bind();
  FramePtr f(pelora_frame_alloc(PELORA_MEM_DEVICE, PELORA_PIXFMT_NV12, 16, 8, nullptr, 4));
  // The device is unbound before the mapping, so the map and unmap calls must find it through the
  // buffer and not through the thread.
  pelora_device_unbind();
  ASSERT_NE(f, nullptr);
  BufferPtr info(pelora_buffer_alloc(4, PELORA_MEM_HOST));
  ASSERT_EQ(pelora_frame_attach_extra_info(f.get(), info.get()), 0);
  pelora_frame_t *m = pelora_frame_map(f.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(pelora_frame_mem_type(m), PELORA_MEM_HOST);
  EXPECT_NE(m->buffer, f->buffer);
  EXPECT_EQ(offset_in(m, m->plane[0]), 0u);
  EXPECT_EQ(offset_in(m, m->plane[1]), 16u * 8);
  EXPECT_EQ(m->extra_info, info.get());
  // The view takes its own reference to the side data, next to those of the test and of f.
  EXPECT_EQ(pelora_buffer_get_ref_cnt(info.get()), 3);
  EXPECT_EQ(m->user_value, 4);
  EXPECT_EQ(pelora_frame_get_ref_cnt(f.get()), 2) << "the view holds the device buffer";
  // Writes through the view reach the device bytes when it is unmapped.
  ASSERT_EQ(pelora_frame_reset(m, 0x3c), 0);
  // The view is separate memory here: the device byte is still 0 after the fill and changes only
  // when freeing the view unmaps it.
  EXPECT_EQ(f->plane[1][0], 0);
  pelora_frame_free(&m);
  EXPECT_EQ(dev->of(testdev::kUnmap).size(), 1u);
  EXPECT_EQ(f->plane[1][0], 0x3c);
  EXPECT_EQ(pelora_frame_get_ref_cnt(f.get()), 1);

  // A region of the device frame maps to the same region of the view.
  FramePtr r(pelora_frame_roi(f.get(), {4, 2, 8, 4}));
  // Chroma of this region starts at 16 * 8 + 16 + 4 = 148 in the device buffer. The view must put
  // it at the same offset, so the mapping covers the whole buffer and not just the region.
  FramePtr mr(pelora_frame_map(r.get()));
  ASSERT_NE(mr, nullptr);
  EXPECT_EQ(offset_in(mr.get(), mr->plane[0]), offset_in(r.get(), r->plane[0]));
  EXPECT_EQ(offset_in(mr.get(), mr->plane[1]), offset_in(r.get(), r->plane[1]));

  // The host device cannot map.
  FramePtr host(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 4, 4, nullptr, 0));
  EXPECT_EQ(pelora_frame_map(host.get()), nullptr);
}

TEST_F(Frames, ExtraInfoAttachDetachGet) {
  FramePtr f(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 4, 4, nullptr, 0));
  BufferPtr a(pelora_buffer_alloc(8, PELORA_MEM_HOST)), b(pelora_buffer_alloc(8, PELORA_MEM_HOST));
  EXPECT_EQ(pelora_frame_attach_extra_info(nullptr, a.get()), -1);
  EXPECT_EQ(pelora_frame_attach_extra_info(f.get(), nullptr), -1);
  EXPECT_EQ(pelora_frame_get_extra_info(f.get()), nullptr);
  EXPECT_EQ(pelora_frame_attach_extra_info(f.get(), a.get()), 0);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(a.get()), 2);
  EXPECT_EQ(pelora_frame_attach_extra_info(f.get(), b.get()), -1) << "one side buffer at a time";
  EXPECT_EQ(pelora_buffer_get_ref_cnt(b.get()), 1);
  EXPECT_EQ(pelora_frame_get_extra_info(f.get()), a.get());
  EXPECT_EQ(pelora_buffer_get_ref_cnt(a.get()), 2) << "get adds no reference";
  // Detach hands over the frame's reference without changing the count, so the caller must free
  // what it gets. Dropping it instead would leak the side buffer.
  pelora_buffer_t *taken = pelora_frame_detach_extra_info(f.get());
  EXPECT_EQ(taken, a.get());
  EXPECT_EQ(pelora_frame_get_extra_info(f.get()), nullptr);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(a.get()), 2) << "the caller took the frame's reference";
  pelora_buffer_free(&taken);
  EXPECT_EQ(pelora_frame_detach_extra_info(f.get()), nullptr);
  // The detach emptied the frame's place for side data, so the buffer refused before is now
  // accepted.
  EXPECT_EQ(pelora_frame_attach_extra_info(f.get(), b.get()), 0);
  f.reset();
  EXPECT_EQ(pelora_buffer_get_ref_cnt(b.get()), 1) << "free drops the side buffer";
}

struct ResetCase {
  const char *what;
  Shape shape;
  // A packed frame is filled in one call and others in one call a row of each plane. For yu12 of
  // 10 x 6 that is 6 + 3 + 3 = 12, and for the 8 x 4 region of nv12 it is 4 + 2 = 6.
  size_t memsets;  // calls the device sees
};

TEST_F(Frames, ResetFillsEveryPixelByteAndNothingElse) {
  const ResetCase cases[] = {
      {"packed gray: one call", {PELORA_PIXFMT_GRAY, 10, 6, {}, {}}, 1},
      {"packed nv12: one call", {PELORA_PIXFMT_NV12, 10, 6, {}, {}}, 1},
      {"packed yu12: one call", {PELORA_PIXFMT_YU12, 10, 6, {}, {}}, 1},
      {"strided bgr24: a call a row", {PELORA_PIXFMT_BGR24, 10, 6, {40, 0, 0, 0}, {}}, 6},
      {"strided nv21", {PELORA_PIXFMT_NV21, 10, 6, {16, 12, 0, 0}, {}}, 9},
      {"strided yu12", {PELORA_PIXFMT_YU12, 10, 6, {12, 8, 6, 0}, {}}, 12},
      {"region of argb", {PELORA_PIXFMT_ARGB, 10, 6, {}, {2, 1, 5, 3}}, 3},
      {"region of nv12", {PELORA_PIXFMT_NV12, 16, 8, {}, {2, 2, 8, 4}}, 6},
  };
  testdev::State *dev = bind();
  for (const ResetCase &c : cases) {
    SCOPED_TRACE(c.what);
    FramePtr whole;
    FramePtr f = shaped(PELORA_MEM_DEVICE, c.shape, &whole);
    ASSERT_NE(f, nullptr);
    pelora::testing::fill(whole->buffer, 1);
    // Taken before the reset, this copy keeps padding and the pixels around a region as they were.
    // Only the pixel bytes are then overwritten, so a fill that spills over shows up as a
    // difference.
    std::vector<uint8_t> expected = bytes_of(whole->buffer);
    // Expected bytes from the format's planes, row by row.
    const auto planes = pelora::testing::ref_planes(f->pixfmt, f->width, f->height);
    for (size_t p = 0; p < planes.size(); ++p) {
      for (uint64_t r = 0; r < planes[p].rows; ++r) {
        // Rows start a stride apart, but only row_bytes of each are set, which leaves the padding
        // at its old value.
        memset(expected.data() + offset_in(f.get(), f->plane[p]) + r * f->stride[p], 0xa5,
               planes[p].row_bytes);
      }
    }
    // Clears the calls recorded while the frame was prepared, so that the count below is the
    // reset's alone.
    dev->clear();
    EXPECT_EQ(pelora_frame_reset(f.get(), 0xa5), 0);
    EXPECT_EQ(bytes_of(whole->buffer), expected);
    EXPECT_EQ(dev->of(testdev::kMemset).size(), c.memsets);
  }
  pelora_device_unbind();
}

TEST_F(Frames, ResetRefusalsAndFailures) {
  FramePtr afbc(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_AFBC, 32, 32, nullptr, 0));
  {
    LogCapture log;
    EXPECT_EQ(pelora_frame_reset(afbc.get(), 0), PELORA_E_NOT_SUPPORTED);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, "fmt: afbc no support pelora_frame_reset \n"));
  }
  // A failing row does not stop the others; the result is -4.
  testdev::State *dev = bind();
  // A stride of 16 for rows of 10 pixels leaves padding, which forces one device call for each of
  // the 6 rows.
  const int32_t s[4] = {16, 0, 0, 0};
  FramePtr f(pelora_frame_alloc(PELORA_MEM_DEVICE, PELORA_PIXFMT_GRAY, 10, 6, s, 0));
  pelora_device_unbind();
  ASSERT_NE(f, nullptr);
  dev->clear();
  dev->fail_slot(testdev::kMemset, PELORA_E_PLUGIN_INTERNAL, 2);
  EXPECT_EQ(pelora_frame_reset(f.get(), 1), PELORA_E_FAIL);
  dev->fail_slot(testdev::kMemset, 0);
  // Six calls show that the rows after the failing one were still filled.
  EXPECT_EQ(dev->of(testdev::kMemset).size(), 6u);
  // A packed frame passes the device status on.
  FramePtr g(pelora_frame_ref(f.get()));
  // g is a record of its own, so changing its stride and height leaves f alone, while both still
  // use the same 16 * 6 = 96 byte buffer.
  g->stride[0] = 10;
  g->height = 9;  // now packed: 10 x 9 bytes, which its 96-byte buffer holds
  dev->fail_slot(testdev::kMemset, PELORA_E_PLUGIN_INTERNAL);
  // With a single call there is one status to report, so it comes back unchanged. The fill by rows
  // returns PELORA_E_FAIL instead.
  EXPECT_EQ(pelora_frame_reset(g.get(), 1), PELORA_E_PLUGIN_INTERNAL);
  dev->fail_slot(testdev::kMemset, 0);
  // A record whose planes leave its buffer is refused before any byte is written.
  g->height = 10;
  dev->clear();
  EXPECT_EQ(pelora_frame_reset(g.get(), 1), PELORA_E_INVALID_ARGUMENT);
  EXPECT_TRUE(dev->of(testdev::kMemset).empty());
}

}  // namespace
