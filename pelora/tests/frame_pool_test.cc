// Frame pools: lazy creation up to the capacity, reuse once every frame over a buffer is gone,
// the pool's device, and frames that outlive their pool.
#include <gtest/gtest.h>

#include <vector>

#include "frame_test_support.h"

namespace {

using pelora::testing::BufferTest;
using pelora::testing::FramePtr;
using pelora::testing::offset_in;

// Deleter for unique_ptr. pelora_frame_pool_free takes the address of the pool pointer and sets it
// to null, so the by-value parameter gives it a local copy to clear.
struct PoolFree {
  void operator()(pelora_frame_pool_t *p) const { pelora_frame_pool_free(&p); }
};
using PoolPtr = std::unique_ptr<pelora_frame_pool_t, PoolFree>;

using FramePools = BufferTest;

TEST_F(FramePools, BuffersAreReusedOnceTheirFramesAreGone) {
  pelora_video_param_t param = {PELORA_PIXFMT_NV12, 640, 480, {0, 0, 0, 0}};
  PoolPtr pool(pelora_frame_pool_alloc(PELORA_MEM_HOST, &param, 2));
  ASSERT_NE(pool, nullptr);
  // Nothing has been handed out yet, so a pool that created its buffers up front would already
  // report 2 here.
  EXPECT_EQ(pelora_frame_pool_allocated(pool.get()), 0u) << "buffers come on demand";
  FramePtr a(pelora_frame_pool_get(pool.get())), b(pelora_frame_pool_get(pool.get()));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->buffer, b->buffer);
  EXPECT_NE(a->plane[0], b->plane[0]);
  EXPECT_EQ(pelora_frame_pool_get(pool.get()), nullptr) << "all in use at capacity";
  EXPECT_EQ(pelora_frame_pool_usage(pool.get()), 2u);
  // The address is saved before the reset because b's record is gone afterwards. With a still
  // holding the other buffer and the capacity at 2, the next get can only return this one.
  uint8_t *b_pixels = b->plane[0];
  b.reset();
  EXPECT_EQ(pelora_frame_pool_usage(pool.get()), 1u);
  FramePtr c(pelora_frame_pool_get(pool.get()));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->plane[0], b_pixels) << "the freed frame's buffer";
  EXPECT_EQ(pelora_frame_pool_allocated(pool.get()), 2u);

  // The pool's frames: its layout, the split of their planes, no creator values.
  EXPECT_EQ(c->pixfmt, PELORA_PIXFMT_NV12);
  EXPECT_EQ(c->width, 640);
  EXPECT_EQ(c->height, 480);
  EXPECT_EQ(c->stride[1], 640);
  EXPECT_EQ(c->plane_num, 2);
  // The chroma plane starts after 640 * 480 = 307200 luma bytes and adds 640 * 240 = 153600, which
  // gives the 460800 checked next.
  EXPECT_EQ(offset_in(c.get(), c->plane[1]), 640u * 480);
  EXPECT_EQ(pelora_buffer_size(c->buffer), 460800u);
  // Pool frames carry reserved 0 and user_value -1. Frames from pelora_frame_alloc differ: their
  // reserved is -1 and their user_value is the caller's.
  EXPECT_EQ(c->reserved, 0);
  EXPECT_EQ(c->user_value, -1);
  EXPECT_EQ(c->extra_info, nullptr);
  EXPECT_EQ(pelora_frame_is_contiguous(c.get()), 1);
}

TEST_F(FramePools, UsageCountsBuffersNotFrames) {
  pelora_video_param_t param = {PELORA_PIXFMT_GRAY, 16, 16, {}};
  PoolPtr pool(pelora_frame_pool_alloc(PELORA_MEM_HOST, &param, 3));
  FramePtr a(pelora_frame_pool_get(pool.get()));
  EXPECT_EQ(pelora_frame_pool_usage(pool.get()), 1u);
  FramePtr shared(pelora_frame_ref(a.get()));
  // Three records now share one buffer. Usage must stay at 1 until the last of them is freed, in
  // whatever order they go.
  FramePtr region(pelora_frame_roi(a.get(), {2, 2, 4, 4}));
  EXPECT_EQ(pelora_frame_pool_usage(pool.get()), 1u);
  a.reset();
  shared.reset();
  EXPECT_EQ(pelora_frame_pool_usage(pool.get()), 1u) << "the region still holds it";
  // The region still occupies the first buffer, so this get has to create a second one, and
  // allocated rises to 2.
  FramePtr b(pelora_frame_pool_get(pool.get()));
  EXPECT_NE(b->buffer, region->buffer);
  region.reset();
  EXPECT_EQ(pelora_frame_pool_usage(pool.get()), 1u);
  EXPECT_EQ(pelora_frame_pool_allocated(pool.get()), 2u);
  // The oldest idle entry comes first.
  FramePtr c(pelora_frame_pool_get(pool.get()));
  // One of the two buffers was idle, so the get reuses it although the capacity of 3 would allow
  // another. Usage rises to 2 and allocated does not move.
  EXPECT_EQ(pelora_frame_pool_allocated(pool.get()), 2u);
  EXPECT_EQ(pelora_frame_pool_usage(pool.get()), 2u);
}

TEST_F(FramePools, LayoutIsCompletedInTheCallersRecord) {
  pelora_video_param_t param = {PELORA_PIXFMT_NV12, 640, 480, {0, 0, 0, 0}};
  PoolPtr pool(pelora_frame_pool_alloc(PELORA_MEM_HOST, &param, 4));
  ASSERT_NE(pool, nullptr);
  // Zero strides ask for the defaults. NV12 gets 640 for luma and 640 for the interleaved chroma,
  // and the pool's creation writes them into param itself.
  const int32_t want[4] = {640, 640, 0, 0};
  EXPECT_EQ(memcmp(param.stride, want, sizeof(want)), 0);
  pelora_video_param_t got = pelora_frame_pool_video_param(pool.get());
  EXPECT_EQ(got.pixfmt, PELORA_PIXFMT_NV12);
  EXPECT_EQ(got.width, 640);
  EXPECT_EQ(got.height, 480);
  EXPECT_EQ(memcmp(got.stride, want, sizeof(want)), 0);
  EXPECT_EQ(pelora_frame_pool_capacity(pool.get()), 4u);
  EXPECT_EQ(pelora_frame_pool_mem_type(pool.get()), PELORA_MEM_HOST);

  pelora_video_param_t bad = {PELORA_PIXFMT_GRAY, 0, 480, {}};
  EXPECT_EQ(pelora_frame_pool_alloc(PELORA_MEM_HOST, &bad, 4), nullptr);
  EXPECT_EQ(pelora_frame_pool_alloc(PELORA_MEM_HOST, nullptr, 4), nullptr);
  // A null pool is a legal argument for the queries: they answer with zeros or null, except the
  // memory type, which is -1.
  pelora_video_param_t zero = pelora_frame_pool_video_param(nullptr);
  EXPECT_EQ(zero.pixfmt, 0u);
  EXPECT_EQ(zero.width, 0);
  EXPECT_EQ(zero.stride[0], 0);
  EXPECT_EQ(pelora_frame_pool_get(nullptr), nullptr);
  EXPECT_EQ(pelora_frame_pool_allocated(nullptr), 0u);
  EXPECT_EQ(pelora_frame_pool_usage(nullptr), 0u);
  EXPECT_EQ(pelora_frame_pool_capacity(nullptr), 0u);
  EXPECT_EQ(pelora_frame_pool_mem_type(nullptr), -1);
  pelora_frame_pool_free(nullptr);
  // Free accepts both forms of nothing: a null address and the address of a null pointer.
  pelora_frame_pool_t *none = nullptr;
  pelora_frame_pool_free(&none);
}

TEST_F(FramePools, OddFourTwoZeroLayoutsKeepEveryPlaneInside) {
  // Pools take odd sides; the third plane of a YU12 frame follows height / 2 chroma rows.
  pelora_video_param_t param = {PELORA_PIXFMT_YU12, 6, 3, {}};
  PoolPtr pool(pelora_frame_pool_alloc(PELORA_MEM_HOST, &param, 1));
  ASSERT_NE(pool, nullptr);
  FramePtr f(pelora_frame_pool_get(pool.get()));
  ASSERT_NE(f, nullptr);
  // For 6 x 3 the default strides are 6, 3 and 3. Luma takes 6 * 3 = 18 bytes, and 3 / 2 = 1
  // chroma row gives 3 bytes to each chroma plane, so the planes start at 0, 18 and 21 and end at
  // 24.
  EXPECT_EQ(pelora_buffer_size(f->buffer), 24u);
  EXPECT_EQ(offset_in(f.get(), f->plane[1]), 18u);
  EXPECT_EQ(offset_in(f.get(), f->plane[2]), 21u);
  EXPECT_EQ(pelora_frame_reset(f.get(), 7), 0);
  // Not packed: filled and copied a row at a time.
  pelora_video_param_t sp = {PELORA_PIXFMT_YU12, 6, 3, {8, 4, 4, 0}};
  // Rows of 6, 3 and 3 bytes sit in strides of 8, 4 and 4, so both the fill and the copy have
  // padding to step over.
  PoolPtr strided(pelora_frame_pool_alloc(PELORA_MEM_HOST, &sp, 1));
  FramePtr g(pelora_frame_pool_get(strided.get()));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(pelora_frame_reset(g.get(), 7), 0);
  // The copy takes the address of the destination pointer. A plain pointer serves for that while g
  // keeps ownership.
  pelora_frame_t *d = g.get();
  EXPECT_EQ(pelora_frame_copy(f.get(), &d), 0);
}

TEST_F(FramePools, FramesOutliveTheirPool) {
  testdev::State *dev = bind();
  pelora_video_param_t param = {PELORA_PIXFMT_BGR24, 32, 8, {}};
  // A plain pointer is used because the test frees the pool midway, while kept is still out, and
  // checks that the pointer becomes null.
  pelora_frame_pool_t *pool = pelora_frame_pool_alloc(PELORA_MEM_DEVICE, &param, 3);
  ASSERT_NE(pool, nullptr);
  FramePtr kept(pelora_frame_pool_get(pool));
  FramePtr idle(pelora_frame_pool_get(pool));
  idle.reset();
  EXPECT_EQ(dev->live_blocks(), 2u);
  pelora_frame_pool_free(&pool);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(dev->live_blocks(), 1u) << "the idle buffer went with the pool";
  EXPECT_EQ(pelora_frame_reset(kept.get(), 0x42), 0);
  // This is the last byte of the frame: 32 * 3 * 8 = 768 bytes, so index 767. Writing and reading
  // it shows that the whole buffer survived the pool.
  EXPECT_EQ(kept->plane[0][32 * 3 * 8 - 1], 0x42);
  kept.reset();
  EXPECT_EQ(dev->live_blocks(), 0u) << "the last frame released its buffer";
  pelora_device_unbind();
}

TEST_F(FramePools, BuffersStayOnTheCreatingThreadsDevice) {
  // A pool recycles buffers across threads, so every buffer of it must live on one device: the
  // one bound where the pool was made, whichever thread gets the frame.
  testdev::State *dev = bind();
  pelora_video_param_t param = {PELORA_PIXFMT_GRAY, 64, 4, {}};
  PoolPtr pool(pelora_frame_pool_alloc(PELORA_MEM_DEVICE, &param, 4));
  ASSERT_NE(pool, nullptr);
  // Unbinding before the first get matters because buffers come on demand: the gets below can only
  // find the device if the pool remembered it at creation.
  pelora_device_unbind();
  EXPECT_EQ(pelora_frame_pool_mem_type(pool.get()), PELORA_MEM_DEVICE);
  dev->clear();
  FramePtr on_host_thread(pelora_frame_pool_get(pool.get()));
  ASSERT_NE(on_host_thread, nullptr);
  // Rebinding this thread to a second device stands in for a get from another thread. The buffer
  // must still come from the first device.
  testdev::State *other = bind("testdev2", "9");
  FramePtr on_other_device(pelora_frame_pool_get(pool.get()));
  pelora_device_unbind();
  ASSERT_NE(on_other_device, nullptr);
  for (const pelora_frame_t *f : {on_host_thread.get(), on_other_device.get()}) {
    EXPECT_EQ(pelora_frame_mem_type(f), PELORA_MEM_DEVICE);
    EXPECT_STREQ(pelora_buffer_mem_device_name(f->buffer), "testdev");
    EXPECT_EQ(pelora_buffer_mem_device_id(f->buffer), 5);
  }
  // Two gets made two buffers, both on the pool's device, and the device bound during the second
  // get saw no allocation.
  EXPECT_EQ(dev->of(testdev::kCalloc).size(), 2u);
  EXPECT_TRUE(other->of(testdev::kCalloc).empty());
  // Its frames copy like any device frame.
  FramePtr host(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 64, 4, nullptr, 0));
  pelora::testing::fill(host->buffer, 12);
  pelora_frame_t *d = on_host_thread.get();
  ASSERT_EQ(pelora_frame_copy(host.get(), &d), 0);
  EXPECT_EQ(pelora::testing::pixels_of(d), pelora::testing::pixels_of(host.get()));

  // A device pool needs a device where it is made.
  pelora::testing::LogCapture log;
  // The last unbind left this thread without a device, so creation is refused at once and not at
  // the first get.
  EXPECT_EQ(pelora_frame_pool_alloc(PELORA_MEM_DEVICE, &param, 4), nullptr);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Device environment not initialized!\n"));
}

TEST_F(FramePools, NoMemoryNoEntry) {
  testdev::State *dev = bind();
  pelora_video_param_t param = {PELORA_PIXFMT_GRAY, 64, 4, {}};
  PoolPtr pool(pelora_frame_pool_alloc(PELORA_MEM_DEVICE, &param, 2));
  // A nonzero status makes the device's allocation fail until the slot is set back to 0.
  dev->fail_slot(testdev::kCalloc, 1);
  EXPECT_EQ(pelora_frame_pool_get(pool.get()), nullptr);
  // The failed get must not count as a buffer, or it would use up one of the pool's two places for
  // good.
  EXPECT_EQ(pelora_frame_pool_allocated(pool.get()), 0u);
  dev->fail_slot(testdev::kCalloc, 0);
  FramePtr f(pelora_frame_pool_get(pool.get()));
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(pelora_frame_pool_allocated(pool.get()), 1u);
  pelora_device_unbind();
}

}  // namespace
