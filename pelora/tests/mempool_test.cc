// Memory pools: alignment of the parameters, first-fit blocks, giving blocks back, pool buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer_test_support.h"

namespace {

using pelora::testing::BufferPtr;
using pelora::testing::BufferTest;
using pelora::testing::journal_of;
using pelora::testing::LogCapture;

// The free function takes the address of the pointer, so the deleter passes the address of its own
// by-value parameter. The clearing lands in that copy, which is enough because unique_ptr drops
// its own value itself and does not call the deleter for null.
struct PoolFree {
  void operator()(pelora_mempool_t *p) const { pelora_mempool_free(&p); }
};
using PoolPtr = std::unique_ptr<pelora_mempool_t, PoolFree>;

using Mempool = BufferTest;

// A plain TEST without the fixture: a null pool is answered before anything else is needed. Sizes
// come back as 0, the memory type as -1, blocks and buffers as NULL and a put as -1.
TEST(MempoolNull, QueriesOfNoPool) {
  EXPECT_EQ(pelora_mempool_capacity(nullptr), 0u);
  EXPECT_EQ(pelora_mempool_granularity(nullptr), 0u);
  EXPECT_EQ(pelora_mempool_idle(nullptr), 0u);
  EXPECT_EQ(pelora_mempool_usage(nullptr), 0u);
  EXPECT_EQ(pelora_mempool_max_chunk(nullptr), 0u);
  EXPECT_EQ(pelora_mempool_mem_type(nullptr), -1);
  uint64_t size = 64;
  EXPECT_EQ(pelora_mempool_get(nullptr, &size), nullptr);
  EXPECT_EQ(pelora_mempool_put(nullptr, &size), -1);
  EXPECT_EQ(pelora_mempool_get_buffer(nullptr, 64), nullptr);
  pelora_mempool_t *none = nullptr;
  // Two different nulls: the address of a pointer that is already null, and no address at all.
  // Both must return without effect.
  pelora_mempool_free(&none);
  pelora_mempool_free(nullptr);
}

// Granularity is rounded first, then capacity goes up to a multiple of the rounded granularity.
// For 1000/100 the granularity becomes 128 and the capacity 8 * 128 = 1024. A capacity note is
// expected only where the capacity lies below one rounded chunk: 100/100 logs 100 to 128, while
// 129/64 becomes 3 * 64 = 192 without a line.
TEST_F(Mempool, AlignmentTable) {
  const std::string g_note = "[pelora_mempool_alloc] Granularity aligns from ";
  const std::string c_note = "[pelora_mempool_alloc] Capacity aligns from ";
  struct Case {
    uint64_t capacity, granularity;
    uint64_t pool_granularity, pool_capacity;  // 0: no pool
    std::vector<std::string> lines;             // every line logged, TRC included
  };
  // The capacity refusal compares the values as passed: 50 is below 100 and fails, while 100/100
  // is accepted although 100 is below the rounded 128. A granularity of UINT64_MAX cannot be
  // rounded up in 64 bits and is refused as invalid.
  const Case cases[] = {
      {1000, 100, 128, 1024, {g_note + "[100] to [128]!\n"}},
      {100, 100, 128, 128, {g_note + "[100] to [128]!\n", c_note + "[100] to [128]!\n"}},
      {4096, 64, 64, 4096, {}},
      {129, 64, 64, 192, {}},
      {64, 1, 64, 64, {g_note + "[1] to [64]!\n"}},
      {65, 65, 128, 128, {g_note + "[65] to [128]!\n", c_note + "[65] to [128]!\n"}},
      {50, 100, 0, 0, {"[pelora_mempool_alloc] Invalid pool_capacity parameter!\n"}},
      {1000, 0, 0, 0, {"[pelora_mempool_alloc] Invalid granularity parameter!\n"}},
      {UINT64_MAX, UINT64_MAX, 0, 0, {"[pelora_mempool_alloc] Invalid granularity parameter!\n"}},
      // 2^58 chunks of 64 bytes would need 2^64 bytes
      {UINT64_MAX, 64, 0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + "/" + std::to_string(c.granularity));
    LogCapture log;
    // The alignment notes are TRC lines, so the level has to be set before the pool is made.
    pelora_log_set_level(PELORA_LOG_TRC);
    PoolPtr pool(pelora_mempool_alloc(PELORA_MEM_HOST, c.capacity, c.granularity, 0));
    // Compared before the branch below, so refused rows have their log checked too, including the
    // last one, which must fail without a line.
    EXPECT_EQ(log.texts(), c.lines);
    if (!c.pool_capacity) {
      EXPECT_EQ(pool, nullptr);
      continue;
    }
    ASSERT_NE(pool, nullptr);
    for (const auto &l : log.lines()) EXPECT_EQ(l.level, PELORA_LOG_TRC);
    EXPECT_EQ(pelora_mempool_granularity(pool.get()), c.pool_granularity);
    EXPECT_EQ(pelora_mempool_capacity(pool.get()), c.pool_capacity);
    EXPECT_EQ(pelora_mempool_idle(pool.get()), c.pool_capacity);
    EXPECT_EQ(pelora_mempool_usage(pool.get()), 0u);
    EXPECT_EQ(pelora_mempool_max_chunk(pool.get()), c.pool_capacity);
    EXPECT_EQ(pelora_mempool_mem_type(pool.get()), PELORA_MEM_HOST);
  }
}

// 8 chunks of 128 bytes; owned chunks are named by a letter per block, '.' when free.
class Chunks : public BufferTest {
 protected:
  // BufferTest::SetUp runs first so that the pool is made in a prepared environment. flags() is
  // called here and not in a constructor, where a subclass's override would not take effect yet.
  void SetUp() override {
    BufferTest::SetUp();
    pool_.reset(pelora_mempool_alloc(PELORA_MEM_HOST, 1024, 128, flags()));
    ASSERT_NE(pool_, nullptr);
    // The first block of an empty pool is the start of its buffer.
    uint64_t n = 1;
    // One byte is taken just to learn the start address, and the block goes straight back, so each
    // test begins with eight free chunks.
    base_ = static_cast<uint8_t *>(pelora_mempool_get(pool_.get(), &n));
    ASSERT_EQ(pelora_mempool_put(pool_.get(), base_), 0);
  }
  // Hook for subclasses: the flags handed to pelora_mempool_alloc by SetUp.
  virtual uint32_t flags() const { return 0; }
  // Takes a block of n bytes and expects it at chunk `at` with `granted` bytes.
  void *take(uint64_t n, int at, uint64_t granted) {
    // The size goes both ways: the bytes wanted go in, the bytes granted come out. The block stays
    // taken until the test puts it back or the pool is freed.
    uint64_t size = n;
    void *p = pelora_mempool_get(pool_.get(), &size);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns a pointer.
    EXPECT_EQ(p, base_ + at * 128) << n << " bytes";
    EXPECT_EQ(size, granted);
    return p;
  }
  uint8_t *chunk(int i) { return base_ + i * 128; }

  // Freed by the fixture's destructor, which gtest runs after TearDown.
  PoolPtr pool_;
  // Points into the pool's storage and owns nothing; chunk i starts at base_ + i * 128.
  uint8_t *base_ = nullptr;
};

// With a letter per block the pool goes from AABC.... to ..B..... after the two puts, then to
// ..BDDD.. and at last to EEBDDDFF, where nothing is free.
TEST_F(Chunks, FirstFitOverHolesAndTheFreeTail) {
  pelora_mempool_t *pool = pool_.get();
  void *a = take(129, 0, 256);  // two chunks: 0 and 1
  void *b = take(128, 2, 128);
  void *c = take(1, 3, 128);
  EXPECT_EQ(pelora_mempool_usage(pool), 512u);
  EXPECT_EQ(pelora_mempool_idle(pool), 512u);
  EXPECT_EQ(pelora_mempool_max_chunk(pool), 512u);

  // Free chunks 0-1 and 3, keep 2: a request of three chunks skips both holes.
  ASSERT_EQ(pelora_mempool_put(pool, a), 0);
  ASSERT_EQ(pelora_mempool_put(pool, c), 0);
  // Chunk 3 joins the tail 4-7 once it is free, giving one run of five chunks, 640 bytes.
  EXPECT_EQ(pelora_mempool_max_chunk(pool), 5 * 128u);
  // 300 bytes need three chunks, 3 * 128 = 384. The hole 0-1 has two, so the first run that fits
  // starts at chunk 3.
  void *d = take(300, 3, 384);
  EXPECT_EQ(pelora_mempool_max_chunk(pool), 256u);  // the hole 0-1, the tail 6-7
  void *e = take(256, 0, 256);                        // first fit: the hole, not the tail
  void *f = take(256, 6, 256);
  EXPECT_EQ(pelora_mempool_idle(pool), 0u);
  EXPECT_EQ(pelora_mempool_max_chunk(pool), 0u);

  // Exhausted: NULL with the size left alone.
  uint64_t size = 1;
  EXPECT_EQ(pelora_mempool_get(pool, &size), nullptr);
  EXPECT_EQ(size, 1u);
  size = 0;
  EXPECT_EQ(pelora_mempool_get(pool, &size), nullptr);
  EXPECT_EQ(pelora_mempool_get(pool, nullptr), nullptr);

  // a and c are missing because they went back earlier; their chunks now belong to e and d. The
  // order of the puts does not follow the addresses, yet the free space must end as one run of
  // 1024 bytes.
  for (void *p : {b, d, e, f}) ASSERT_EQ(pelora_mempool_put(pool, p), 0);
  EXPECT_EQ(pelora_mempool_idle(pool), 1024u);
  EXPECT_EQ(pelora_mempool_max_chunk(pool), 1024u);
  size = 1025;
  EXPECT_EQ(pelora_mempool_get(pool, &size), nullptr);  // larger than the whole pool
  EXPECT_EQ(size, 1025u);
  // One block over all eight chunks shows that no former block boundary is left behind.
  take(1024, 0, 1024);
}

// The pool stands at AAB..... with 384 bytes used. A put accepts addresses from the start of the
// pool up to the start of its last chunk, base_ + 896; one byte further is already foreign. Within
// that range an address that is no chunk start brings a warning but still returns 0.
TEST_F(Chunks, PutChecksThePointer) {
  pelora_mempool_t *pool = pool_.get();
  void *a = take(256, 0, 256);
  void *b = take(128, 2, 128);
  const std::string foreign = "[pelora_mempool_put] Memory pointer not belong current mempool!\n";
  const std::string inside = "[pelora_mempool_put] Memory pointer might be modified external!\n";
  int local = 0;
  struct Case {
    const char *what;
    void *p;
    // -1 means that no line may be logged.
    int level;  // of the one line logged
    std::string line;
    int rc;
  };
  const Case cases[] = {
      {"before the pool", base_ - 1, PELORA_LOG_ERR, foreign, -1},
      {"elsewhere", &local, PELORA_LOG_ERR, foreign, -1},
      {"inside the last chunk", chunk(7) + 1, PELORA_LOG_ERR, foreign, -1},
      {"start of the last chunk", chunk(7), -1, "", 0},  // a free chunk: nothing to clear
      {"past the pool", base_ + 1024, PELORA_LOG_ERR, foreign, -1},
      {"inside a block", chunk(0) + 5, PELORA_LOG_WRN, inside, 0},
      {"second chunk of a block", chunk(1), -1, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh capture for each row, so the single line counted below comes from this put alone.
    LogCapture log;
    EXPECT_EQ(pelora_mempool_put(pool, c.p), c.rc);
    if (c.level < 0) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].level, c.level);
      EXPECT_EQ(log.lines()[0].text, c.line);
    }
    // 256 bytes of a and 128 of b: even the calls that return 0 must not release part of a block.
    // Chunk 1 lies inside a, but only the block's first chunk can give it back.
    EXPECT_EQ(pelora_mempool_usage(pool), 384u);  // nothing came back
  }
  EXPECT_EQ(pelora_mempool_put(pool, nullptr), -1);

  ASSERT_EQ(pelora_mempool_put(pool, a), 0);
  EXPECT_EQ(pelora_mempool_usage(pool), 128u);
  EXPECT_EQ(pelora_mempool_put(pool, a), 0);  // twice: nothing more to clear
  EXPECT_EQ(pelora_mempool_usage(pool), 128u);
  ASSERT_EQ(pelora_mempool_put(pool, b), 0);
  EXPECT_EQ(pelora_mempool_usage(pool), 0u);
}

class ThreadSafeChunks : public Chunks {
 protected:
  // The one difference from Chunks; SetUp and the helpers are inherited, so the same placements
  // are expected.
  uint32_t flags() const override { return PELORA_MEMPOOL_THREAD_SAFE; }
};

// Runs on one thread and checks that the flag changes no result. After a is put back the longest
// run is the tail 3-7, 640 bytes, yet 200 bytes go to the hole at chunk 0 by first fit.
TEST_F(ThreadSafeChunks, BehaveTheSameUnderTheLock) {
  void *a = take(129, 0, 256);
  void *b = take(128, 2, 128);
  ASSERT_EQ(pelora_mempool_put(pool_.get(), a), 0);
  EXPECT_EQ(pelora_mempool_max_chunk(pool_.get()), 5 * 128u);
  take(200, 0, 256);
  ASSERT_EQ(pelora_mempool_put(pool_.get(), b), 0);
  EXPECT_EQ(pelora_mempool_usage(pool_.get()), 256u);
  // The block of 200 bytes starts at chunk 0, so base_ is its address and serves to return it.
  ASSERT_EQ(pelora_mempool_put(pool_.get(), base_), 0);
}

// Size keeps the 100 bytes asked for, while capacity shows the whole chunk of 128.
// pelora_buffer_free returns the references left, and the block goes back only when that number
// reaches 0.
TEST_F(Chunks, BuffersGiveTheirBlockBackWhenReleased) {
  pelora_mempool_t *pool = pool_.get();
  pelora_buffer_t *b = pelora_mempool_get_buffer(pool, 100);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pelora_buffer_raw_pointer(b), chunk(0));
  EXPECT_EQ(pelora_buffer_size(b), 100u);
  EXPECT_EQ(pelora_buffer_capacity(b), 128u);
  EXPECT_EQ(pelora_buffer_mem_type(b), PELORA_MEM_HOST);
  EXPECT_EQ(pelora_mempool_usage(pool), 128u);
  pelora_buffer_t *again = pelora_buffer_ref(b);
  EXPECT_EQ(pelora_buffer_free(&again), 1);
  EXPECT_EQ(pelora_mempool_usage(pool), 128u);
  EXPECT_EQ(pelora_buffer_free(&b), 0);
  EXPECT_EQ(pelora_mempool_usage(pool), 0u);

  EXPECT_EQ(pelora_mempool_get_buffer(pool, 0), nullptr);
  EXPECT_EQ(pelora_mempool_get_buffer(pool, 1025), nullptr);

  // Growing a pool buffer moves it to device memory; its block comes back at once.
  BufferPtr grown(pelora_mempool_get_buffer(pool, 10));
  ASSERT_EQ(pelora_buffer_resize(grown.get(), 500), 0);
  EXPECT_EQ(pelora_mempool_usage(pool), 0u);
  EXPECT_EQ(pelora_buffer_capacity(grown.get()), 500u);
}

TEST_F(Mempool, DevicePoolOneAllocationAndBuffersOnThePoolsDevice) {
  testdev::State *dev = bind();
  PoolPtr pool(pelora_mempool_alloc(PELORA_MEM_DEVICE, 4096, 256, 0));
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pelora_mempool_mem_type(pool.get()), PELORA_MEM_DEVICE);
  auto calls = dev->journal();
  // The whole pool is a single allocation of 4096 bytes, made when the pool is created.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, testdev::kCalloc);
  EXPECT_EQ(calls[0].size, 4096u);

  // A thread that is not bound to the pool's device still gets the pool's device.
  pelora_device_unbind();
  // Cleared after the unbind, so the empty journal expected below speaks for the two buffer
  // requests only.
  dev->clear();
  BufferPtr a(pelora_mempool_get_buffer(pool.get(), 300));
  BufferPtr b(pelora_mempool_get_buffer(pool.get(), 10));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pelora_buffer_mem_type(a.get()), PELORA_MEM_DEVICE);
  EXPECT_EQ(journal_of(a.get()), dev);
  EXPECT_EQ(pelora_buffer_capacity(a.get()), 512u);
  EXPECT_EQ(static_cast<uint8_t *>(pelora_buffer_raw_pointer(b.get())) -
                static_cast<uint8_t *>(pelora_buffer_raw_pointer(a.get())),
            512);
  EXPECT_TRUE(dev->journal().empty());  // blocks cost no device call
  // 300 bytes take 2 * 256 = 512 and 10 bytes take 256, together 768. That is also why b starts
  // 512 bytes after a.
  EXPECT_EQ(pelora_mempool_usage(pool.get()), 768u);
}

TEST_F(Mempool, BuffersOutliveTheirPool) {
  testdev::State *dev = bind();
  // Held as a raw pointer because the test frees the pool by hand, before the buffer, and checks
  // that the pointer is cleared.
  pelora_mempool_t *pool = pelora_mempool_alloc(PELORA_MEM_DEVICE, 1024, 128, 0);
  ASSERT_NE(pool, nullptr);
  pelora_buffer_t *a = pelora_mempool_get_buffer(pool, 200);
  ASSERT_NE(a, nullptr);
  pelora_mempool_free(&pool);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(dev->live_blocks(), 1u);  // the storage stays while a buffer uses it
  ASSERT_EQ(pelora_buffer_set(a, 0x5a), 0);
  // Byte 199 is the last of the 200 requested, so the fill reached the end of storage whose pool
  // handle is gone.
  EXPECT_EQ(static_cast<uint8_t *>(pelora_buffer_raw_pointer(a))[199], 0x5a);
  EXPECT_EQ(pelora_buffer_free(&a), 0);
  EXPECT_EQ(dev->live_blocks(), 0u);
}

}  // namespace
