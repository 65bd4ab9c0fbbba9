// The transfer caches: one copy per source buffer shared by every result, the FIFO bound and its
// references, results that outlive nothing of the cache, stale copies by design, plane offsets
// and shared extra info, and copies that cannot be made.
#include "preprocess_fixture.h"

namespace dorn_test {
namespace {

using dorn::TransferCache;

class Cache : public GlueTest {};

TEST_F(Cache, FramesOverOneBufferShareOneCopy) {
  TransferCache cache(8, PELORA_MEM_HOST);
  Frame f = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_NV12, 32, 16);
  pelora_buffer_t *info = pelora_buffer_alloc(8, PELORA_MEM_HOST);
  ASSERT_EQ(pelora_frame_attach_extra_info(f.get(), info), 0);
  Frame view(pelora_frame_roi(f.get(), {8, 4, 16, 8}));
  ASSERT_NE(view, nullptr);
  Frame a(cache.get_or_copy(f.get())), b(cache.get_or_copy(view.get()));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  pelora_buffer_t *copy = cache.copy_of(f->buffer);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(cache.entries(), 1u);
  EXPECT_EQ(a->buffer, copy);
  EXPECT_EQ(b->buffer, copy);
  // frame, view and the cache on the source; the cache and both results on the copy
  EXPECT_EQ(pelora_buffer_get_ref_cnt(f->buffer), 3);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(copy), 3);
  // Fields and pixels; every plane at its own offset; extra info shared.
  const auto *src0 = static_cast<uint8_t *>(pelora_buffer_raw_pointer(f->buffer));
  const auto *dst0 = static_cast<uint8_t *>(pelora_buffer_raw_pointer(copy));
  for (const auto &pair : {std::make_pair(f.get(), a.get()), std::make_pair(view.get(), b.get())}) {
    const pelora_frame_t *s = pair.first, *r = pair.second;
    EXPECT_EQ(r->pixfmt, s->pixfmt);
    EXPECT_EQ(r->width, s->width);
    EXPECT_EQ(r->height, s->height);
    EXPECT_EQ(r->plane_num, s->plane_num);
    EXPECT_EQ(r->user_value, s->user_value);
    EXPECT_EQ(r->reserved, s->reserved);
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(r->stride[p], s->stride[p]);
      EXPECT_EQ(r->plane[p] - dst0, s->plane[p] - src0) << p;
    }
    EXPECT_EQ(r->extra_info, info);
    EXPECT_EQ(bytes_of(r), bytes_of(s));
  }
  EXPECT_EQ(pelora_buffer_get_ref_cnt(info), 5);  // ours, the frame, the view, two results
  pelora_buffer_free(&info);
  // Freeing the results leaves the entry and its copy.
  a.reset();
  b.reset();
  EXPECT_EQ(cache.entries(), 1u);
  EXPECT_EQ(cache.copy_of(f->buffer), copy);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(copy), 1);
  Frame again(cache.get_or_copy(f.get()));
  EXPECT_EQ(again->buffer, copy);
  // clear drops both references.
  again.reset();
  cache.clear();
  EXPECT_EQ(cache.entries(), 0u);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(f->buffer), 2);
}

TEST_F(Cache, TheNinthSourceEvictsTheFirst) {
  TransferCache cache(8, PELORA_MEM_HOST);
  std::vector<Frame> frames;
  for (int i = 0; i < 9; ++i) frames.push_back(pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 8, 2, i));
  pelora_buffer_t *first_copy = nullptr;
  for (int i = 0; i < 8; ++i) {
    Frame r(cache.get_or_copy(frames[i].get()));
    ASSERT_NE(r, nullptr);
    if (i == 0) first_copy = pelora_buffer_ref(r->buffer);
  }
  EXPECT_EQ(cache.entries(), 8u);  // exact fit
  EXPECT_EQ(pelora_buffer_get_ref_cnt(frames[0]->buffer), 2);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(first_copy), 2);
  Frame ninth(cache.get_or_copy(frames[8].get()));  // one past
  EXPECT_EQ(cache.entries(), 8u);
  EXPECT_EQ(cache.copy_of(frames[0]->buffer), nullptr);
  EXPECT_NE(cache.copy_of(frames[1]->buffer), nullptr);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(frames[0]->buffer), 1);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(first_copy), 1);  // only ours
  pelora_buffer_free(&first_copy);
  // The first comes back as a new copy of what it holds now, and pushes the second out.
  frames[0]->plane[0][0] ^= 0xff;
  Frame back(cache.get_or_copy(frames[0].get()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(bytes_of(back.get()), bytes_of(frames[0].get()));
  EXPECT_EQ(cache.copy_of(frames[1]->buffer), nullptr);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(frames[1]->buffer), 1);
}

TEST_F(Cache, ACachedSourceKeepsItsFirstCopy) {
  TransferCache cache(8, PELORA_MEM_HOST);
  Frame f = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 4, 4);
  Frame first(cache.get_or_copy(f.get()));
  const std::vector<uint8_t> before = bytes_of(f.get());
  for (int i = 0; i < 12; ++i) f->plane[0][i] = static_cast<uint8_t>(i);
  Frame second(cache.get_or_copy(f.get()));
  EXPECT_EQ(bytes_of(second.get()), before);
  EXPECT_NE(bytes_of(second.get()), bytes_of(f.get()));
}

TEST_F(Cache, DeviceCopiesThatCannotBeMadeLeaveNoEntry) {
  testdev::State *dev = bind("acldevice");
  ASSERT_NE(dev, nullptr);
  TransferCache up(8, PELORA_MEM_DEVICE);
  Frame f = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 16, 4);
  dev->fail_slot(testdev::kMalloc, -4, 0, 1);
  dev->fail_slot(testdev::kCalloc, -4, 0, 1);
  EXPECT_EQ(up.get_or_copy(f.get()), nullptr);
  EXPECT_EQ(up.entries(), 0u);
  dev->fail_slot(testdev::kMalloc, 0);
  dev->fail_slot(testdev::kCalloc, 0);
  dev->fail_slot(testdev::kMemcpy, -4, 0, 1);
  dev->fail_slot(testdev::kMemcpy2D, -4, 0, 1);
  EXPECT_EQ(up.get_or_copy(f.get()), nullptr);
  EXPECT_EQ(up.entries(), 0u);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(f->buffer), 1);
  EXPECT_EQ(dev->live_blocks(), 0u);  // the failed copy's block is given back
  // Working again: a device copy.
  dev->fail_slot(testdev::kMemcpy, 0);
  dev->fail_slot(testdev::kMemcpy2D, 0);
  Frame r(up.get_or_copy(f.get()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(pelora_frame_mem_type(r.get()), PELORA_MEM_DEVICE);
  EXPECT_EQ(bytes_of(r.get()), bytes_of(f.get()));
  r.reset();
  up.clear();
}

}  // namespace
}  // namespace dorn_test
