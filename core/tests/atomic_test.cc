/*
 * Checks the core's atomic operations on an int32_t, first their return values on one thread, then
 * that four threads updating one counter lose nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pelora.h"

namespace {

// Going below zero is allowed, and adding a negative number subtracts: 10 plus -4 leaves 6.
TEST(Atomic, OperationsReturnThePreviousValue) {
  int32_t c = 1;
  EXPECT_EQ(pelora_atomic_dec(&c), 1);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(pelora_atomic_dec(&c), 0);
  EXPECT_EQ(c, -1);
  EXPECT_EQ(pelora_atomic_inc(&c), -1);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(pelora_atomic_add(&c, 10), 0);
  EXPECT_EQ(pelora_atomic_add(&c, -4), 10);
  EXPECT_EQ(c, 6);
  EXPECT_EQ(pelora_atomic_get(&c), 6);
  pelora_atomic_set(&c, INT32_MIN);
  EXPECT_EQ(pelora_atomic_get(&c), INT32_MIN);
}

TEST(Atomic, ConcurrentUpdatesLoseNothingAndGetSeesHeldValues) {
  int32_t c = 0;
  constexpr int kThreads = 4, kIters = 50000;
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIters; ++i) {
        pelora_atomic_inc(&c);
        // A thread reads after its own increment, so it sees between 1 and 4 * 50000 = 200000.
        int v = pelora_atomic_get(&c);
        if (v < 1 || v > kThreads * kIters) bad = true;  // the count only grows from 0
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(c, kThreads * kIters);
}

}  // namespace
