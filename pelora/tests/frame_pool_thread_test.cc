// Frame pools shared by threads: gets under the pool's lock while frames over its buffers are
// freed anywhere, and a pool freed while other threads still hold its frames.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "frame_test_support.h"

namespace {

using pelora::testing::BufferTest;
using pelora::testing::run_together;

constexpr int kThreads = 6;
constexpr int kRounds = 1500;
constexpr uint64_t kCapacity = 4;

// A holder marks every pixel with its id and checks the mark later: two holders of one buffer
// would see each other's marks (and ThreadSanitizer the race).
void mark(pelora_frame_t *f, uint8_t owner) { pelora_frame_reset(f, owner); }
bool marked(const pelora_frame_t *f, uint8_t owner) {
  for (uint8_t v : pelora::testing::pixels_of(f)) {
    if (v != owner) return false;
  }
  return true;
}

using FramePoolThreads = BufferTest;

TEST_F(FramePoolThreads, GetAndFreeFromManyThreads) {
  pelora_video_param_t param = {PELORA_PIXFMT_NV12, 32, 16, {}};
  pelora_frame_pool_t *pool = pelora_frame_pool_alloc(PELORA_MEM_HOST, &param, kCapacity);
  ASSERT_NE(pool, nullptr);
  // Frames change hands: the thread that got one may not be the one that frees it.
  std::mutex handover_mu;
  std::deque<pelora_frame_t *> handover;
  std::atomic<int> overlaps{0}, got{0};

  run_together(kThreads, [&](int id) {
    const auto owner = static_cast<uint8_t>(id + 1);
    for (int round = 0; round < kRounds; ++round) {
      pelora_frame_t *f = pelora_frame_pool_get(pool);
      EXPECT_LE(pelora_frame_pool_allocated(pool), kCapacity);
      EXPECT_LE(pelora_frame_pool_usage(pool), kCapacity);
      if (!f) {
        std::this_thread::yield();  // every buffer out for the moment
        continue;
      }
      got.fetch_add(1);
      EXPECT_EQ(f->user_value, -1);
      mark(f, owner);
      std::this_thread::yield();
      if (!marked(f, owner)) overlaps.fetch_add(1);
      if (round % 3 == 0) {
        // A second record over the same buffer, freed on its own.
        pelora_frame_t *r = pelora_frame_ref(f);
        pelora_frame_free(&f);
        if (!marked(r, owner)) overlaps.fetch_add(1);
        pelora_frame_free(&r);
        continue;
      }
      pelora_frame_t *other = nullptr;
      {
        std::lock_guard<std::mutex> lock(handover_mu);
        handover.push_back(f);
        if (handover.size() > 2) {
          other = handover.front();
          handover.pop_front();
        }
      }
      pelora_frame_free(&other);
    }
  });
  for (pelora_frame_t *f : handover) pelora_frame_free(&f);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(got.load(), 0);
  EXPECT_EQ(pelora_frame_pool_usage(pool), 0u);
  EXPECT_EQ(pelora_frame_pool_allocated(pool), kCapacity);
  pelora_frame_pool_free(&pool);
}

TEST_F(FramePoolThreads, PoolFreedWhileFramesAreOut) {
  pelora_video_param_t param = {PELORA_PIXFMT_GRAY, 64, 8, {}};
  pelora_frame_pool_t *pool = pelora_frame_pool_alloc(PELORA_MEM_HOST, &param, kThreads);
  ASSERT_NE(pool, nullptr);
  std::vector<pelora_frame_t *> held(kThreads);
  for (auto &f : held) {
    f = pelora_frame_pool_get(pool);
    ASSERT_NE(f, nullptr);
  }
  run_together(kThreads, [&](int id) {
    if (id == 0) pelora_frame_pool_free(&pool);
    mark(held[id], static_cast<uint8_t>(id));
    EXPECT_TRUE(marked(held[id], static_cast<uint8_t>(id)));
    pelora_frame_free(&held[id]);
  });
  EXPECT_EQ(pool, nullptr);
}

}  // namespace
