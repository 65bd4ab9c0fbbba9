// Holders on different threads share one feature: references are taken and dropped concurrently,
// and exactly the last holder frees the header (the sanitizer builds watch the accesses).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pelora.h"

namespace {

TEST(ObjectsThreads, HoldersOnManyThreads) {
  ASSERT_EQ(pelora_env_init("objthreads"), 0);
  static std::atomic<int> released{0};
  static float values[8];
  pelora_feature_t *f = pelora_feature_make(
      8, values, [](void *, pelora_buffer_t *) { released.fetch_add(1); }, nullptr);
  ASSERT_NE(f, nullptr);
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([f] {
      for (int i = 0; i < kRounds; ++i) {
        pelora_feature_t *mine = pelora_feature_ref(f);
        pelora_feature_free(&mine);
      }
    });
  }
  for (auto &t : threads) t.join();
  threads.clear();
  EXPECT_EQ(pelora_buffer_get_ref_cnt(f->buffer), 1);

  // Hand one reference to every thread and let them all drop theirs at once.
  for (int t = 1; t < kThreads; ++t) pelora_feature_ref(f);
  std::atomic<bool> go{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([f, &go] {
      while (!go.load()) std::this_thread::yield();
      pelora_feature_t *mine = f;
      pelora_feature_free(&mine);
    });
  }
  go.store(true);
  for (auto &t : threads) t.join();
  EXPECT_EQ(released.load(), 1);
  pelora_env_deinit();
}

}  // namespace
