// Many threads into one trace: records stay whole and in order per thread, and terminate never
// cuts or follows a record in flight.
#include <atomic>
#include <thread>

#include "profiler_test_support.h"
#include "testing/threads.h"

namespace {

using namespace pelora::testing;

constexpr int kThreads = 8;

uint64_t tagged(int thread, uint32_t seq) { return (static_cast<uint64_t>(thread + 1) << 32) | seq; }

// Each record is one a thread sent, whole; per thread the sequence numbers count up from 0.
// Returns the records per thread.
std::vector<uint32_t> check_records(const std::vector<pelora_pointcut_t> &records,
                                    const std::vector<uint32_t> &tids) {
  std::vector<uint32_t> next(kThreads, 0);
  for (size_t k = 0; k < records.size(); ++k) {
    const pelora_pointcut_t &r = records[k];
    uint64_t tag = r.object >> 32;
    uint32_t seq = static_cast<uint32_t>(r.object);
    EXPECT_TRUE(tag >= 1 && tag <= kThreads) << "record " << k;
    if (tag < 1 || tag > kThreads) return next;
    const int t = static_cast<int>(tag - 1);
    EXPECT_EQ(seq, next[t]) << "record " << k;
    EXPECT_STREQ(r.name, "thread");
    EXPECT_STREQ(r.operation, "process");
    EXPECT_TRUE(zero_after_nul(r.name, sizeof r.name) && zero_after_nul(r.operation, sizeof r.operation));
    EXPECT_EQ(r.phase, seq % 2 ? 'E' : 'B');
    EXPECT_EQ(r.thread_id, tids[t]);
    next[t] = seq + 1;
    if (::testing::Test::HasFailure()) break;
  }
  return next;
}

using ProfilerThreads = ProfilerCase;

TEST_F(ProfilerThreads, EightThreadsKeepEveryRecordWholeAndInOrder) {
  const uint32_t per_thread = 10000;
  start_configured(output_entry("t.dat"));
  std::vector<uint32_t> tids(kThreads);
  run_together(kThreads, [&](int t) {
    tids[t] = os_tid();
    for (uint32_t k = 0; k < per_thread; ++k) {
      pelora_pointcut(k % 2 ? 'E' : 'B', 't', "thread", tagged(t, k), "process");
    }
  });
  pelora_deinit();
  ASSERT_EQ(file_size(path("t.dat")), kThreads * per_thread * 216);
  std::vector<uint32_t> counts = check_records(read_records(path("t.dat")), tids);
  EXPECT_EQ(counts, std::vector<uint32_t>(kThreads, per_thread));
}

// Terminate while eight threads are inside handle: the file ends with whole records, and what
// the threads hand in after it never reaches the file.
TEST_F(ProfilerThreads, TerminateWaitsForHandlesInFlightAndStopsLaterOnes) {
  start_direct();
  ASSERT_EQ(startup((R"({"output": ")" + path("t.dat") + R"("})").c_str()), 0);
  std::vector<uint32_t> tids(kThreads);
  std::vector<std::atomic<uint32_t>> done(kThreads);
  std::atomic<bool> closed{false};
  std::atomic<uint64_t> total{0};
  long long size_at_close = -1;
  uint64_t done_before = 0, done_after = 0;
  std::thread closer([&] {
    while (total.load() < 20000) std::this_thread::yield();
    for (auto &d : done) done_before += d.load();
    terminate();
    for (auto &d : done) done_after += d.load();
    size_at_close = file_size(path("t.dat"));
    closed.store(true);
  });
  run_together(kThreads, [&](int t) {
    tids[t] = os_tid();
    pelora_pointcut_t r;
    memset(&r, 0, sizeof r);
    strcpy(r.name, "thread");
    strcpy(r.operation, "process");
    r.thread_id = tids[t];
    int after_close = 0;
    for (uint32_t k = 0; after_close < 1000; ++k) {
      if (closed.load()) ++after_close;
      r.object = tagged(t, k);
      r.phase = k % 2 ? 'E' : 'B';
      handle(r);
      done[t].store(k + 1);
      total.fetch_add(1);
    }
  });
  closer.join();
  EXPECT_EQ(file_size(path("t.dat")), size_at_close);
  ASSERT_EQ(size_at_close % 216, 0);
  std::vector<pelora_pointcut_t> records = read_records(path("t.dat"));
  EXPECT_GE(records.size(), done_before);
  EXPECT_LE(records.size(), done_after + kThreads);
  check_records(records, tids);
}

}  // namespace
