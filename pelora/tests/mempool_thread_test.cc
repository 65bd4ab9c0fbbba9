// Threads sharing a thread-safe pool and buffer references.
#include <gtest/gtest.h>

#include "testing/threads.h"

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "buffer_test_support.h"

namespace {

using pelora::testing::run_together;

using pelora::testing::BufferPtr;
using pelora::testing::BufferTest;

constexpr int kThreads = 6;
constexpr int kRounds = 1500;
constexpr uint64_t kGranularity = 128;
// 64 chunks, 8192 bytes. Each of the 6 threads holds at most one block or buffer and up to 6 more
// wait in the backlog; at four chunks each that is 48 chunks, so a refused request is due to
// fragmentation, not to a full pool.
constexpr uint64_t kCapacity = 64 * kGranularity;

// Fills a block with its owner's mark and checks it later: two owners of one chunk would see
// each other's marks (and ThreadSanitizer would see the race).
void mark(void *p, uint64_t n, uint8_t owner) { memset(p, owner, n); }
// Stops at the first foreign byte; n must not exceed what was marked.
bool marked(const void *p, uint64_t n, uint8_t owner) {
  auto *b = static_cast<const uint8_t *>(p);
  for (uint64_t i = 0; i < n; ++i) {
    if (b[i] != owner) return false;
  }
  return true;
}

using PoolThreads = BufferTest;

TEST_F(PoolThreads, BlocksAndBuffersFromManyThreads) {
  pelora_mempool_t *pool =
      pelora_mempool_alloc(PELORA_MEM_HOST, kCapacity, kGranularity, PELORA_MEMPOOL_THREAD_SAFE);
  ASSERT_NE(pool, nullptr);
  // Buffers change hands: one thread takes them, any other may release them.
  std::mutex handover_mu;
  std::vector<pelora_buffer_t *> handover;
  std::atomic<int> overlaps{0};

  run_together(kThreads, [&](int id) {
    // Starts at 1, so memory that is still zero cannot pass for a thread's mark.
    const auto owner = static_cast<uint8_t>(id + 1);
    // Seeded with the thread number: the sizes repeat from run to run, the interleaving does not.
    std::mt19937 rng(id);
    std::uniform_int_distribution<uint64_t> size_of(1, 4 * kGranularity);
    for (int round = 0; round < kRounds; ++round) {
      // 1 to 512 bytes, which is one to four chunks.
      uint64_t want = size_of(rng);
      if (round % 3 == 0) {
        // The call overwrites the size, and the mark then covers the granted bytes: for 129 wanted
        // that is 256, so overlaps in the rounded part show as well.
        uint64_t granted = want;
        void *block = pelora_mempool_get(pool, &granted);
        if (!block) continue;  // fragmented for the moment
        mark(block, granted, owner);
        // Gives the other threads a chance to write between the mark and its check.
        std::this_thread::yield();
        if (!marked(block, granted, owner)) overlaps.fetch_add(1);
        EXPECT_EQ(pelora_mempool_put(pool, block), 0);
      } else {
        pelora_buffer_t *b = pelora_mempool_get_buffer(pool, want);
        if (!b) continue;
        mark(pelora_buffer_raw_pointer(b), pelora_buffer_capacity(b), owner);
        std::this_thread::yield();
        // Checked before the handover: once the buffer is in the list, another thread may release
        // it, and this one must not touch it again.
        if (!marked(pelora_buffer_raw_pointer(b), pelora_buffer_capacity(b), owner)) {
          overlaps.fetch_add(1);
        }
        pelora_buffer_t *other = nullptr;
        {
          std::lock_guard<std::mutex> lock(handover_mu);
          handover.push_back(b);
          // The seventh entry pushes out the oldest, which may come from a different thread.
          if (handover.size() > kThreads) {  // a small backlog, released by whoever comes
            other = handover.front();
            handover.erase(handover.begin());
          }
        }
        // Released outside the lock, so that releases from several threads can meet inside the
        // pool.
        if (other) pelora_buffer_free(&other);
      }
      // Other threads change the pool between these calls, so only upper bounds hold here; exact
      // values follow after the threads are done.
      EXPECT_LE(pelora_mempool_usage(pool), kCapacity);
      EXPECT_LE(pelora_mempool_max_chunk(pool), pelora_mempool_capacity(pool));
      EXPECT_LE(pelora_mempool_idle(pool), kCapacity);
    }
  });
  // Up to six buffers are still waiting and must go before usage can be 0.
  for (pelora_buffer_t *b : handover) pelora_buffer_free(&b);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(pelora_mempool_usage(pool), 0u);
  EXPECT_EQ(pelora_mempool_idle(pool), kCapacity);
  EXPECT_EQ(pelora_mempool_max_chunk(pool), kCapacity);
  pelora_mempool_free(&pool);
}

TEST_F(PoolThreads, ThePoolGoesWithItsLastBuffer) {
  // Each thread holds buffers while the pool is freed, then releases them concurrently.
  pelora_mempool_t *pool =
      pelora_mempool_alloc(PELORA_MEM_HOST, kCapacity, kGranularity, PELORA_MEMPOOL_THREAD_SAFE);
  ASSERT_NE(pool, nullptr);
  std::vector<std::vector<pelora_buffer_t *>> held(kThreads);
  // Six lists of eight one-chunk buffers take 48 of the 64 chunks, so none of these requests may
  // fail.
  for (auto &list : held) {
    for (int i = 0; i < 8; ++i) {
      pelora_buffer_t *b = pelora_mempool_get_buffer(pool, kGranularity);
      ASSERT_NE(b, nullptr);
      list.push_back(b);
    }
  }
  std::atomic<bool> pool_freed{false};
  run_together(kThreads, [&](int id) {
    // Only thread 0 touches the pool pointer. The others work on their buffers alone, which keep
    // the storage alive whichever side finishes first.
    if (id == 0) {
      pelora_mempool_free(&pool);
      pool_freed.store(true);
    }
    // b is a copy, so freeing clears the copy and the list keeps old values that are not read
    // again.
    for (pelora_buffer_t *b : held[id]) {
      mark(pelora_buffer_raw_pointer(b), kGranularity, static_cast<uint8_t>(id));
      pelora_buffer_free(&b);
    }
  });
  EXPECT_TRUE(pool_freed.load());
}

TEST_F(PoolThreads, ReferencesTakenAndDroppedEverywhere) {
  BufferPtr parent(pelora_buffer_alloc(4096, PELORA_MEM_HOST));
  ASSERT_NE(parent, nullptr);
  run_together(kThreads, [&](int id) {
    for (int round = 0; round < kRounds; ++round) {
      // Each thread has its own 64 bytes, the last one at offset 5 * 64 = 320.
      pelora_buffer_t *view = pelora_buffer_slice(parent.get(), id * 64, 64);
      pelora_buffer_t *ref = pelora_buffer_ref(view);
      // view still holds its reference, so at least one remains.
      EXPECT_GE(pelora_buffer_free(&ref), 1);
      pelora_buffer_free(&view);
    }
  });
  // Back to the one reference of the test: each slice has given up its hold on the parent.
  EXPECT_EQ(pelora_buffer_get_ref_cnt(parent.get()), 1);
}

}  // namespace
