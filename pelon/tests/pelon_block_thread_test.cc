// Neighbouring parsed items share a block: deleting them on different threads at once must give
// every block back exactly once (run under ThreadSanitizer too).
#include <string>
#include <thread>
#include <vector>

#include "testing/pelon_test_support.h"

namespace {

using pelon_testing::detach_all;
using pelon_testing::live_allocations;
using pelon_testing::PelonTest;
using pelon_testing::records;

class PelonBlockThreadTest : public PelonTest {};

TEST_F(PelonBlockThreadTest, NeighboursDeletedOnDifferentThreads) {
  std::string text = records(2000);
  for (int round = 0; round < 20; ++round) {
    pelon_t *root = pelon_parse(text.c_str());
    ASSERT_NE(root, nullptr);
    std::vector<pelon_t *> items = detach_all(root);
    pelon_deep_delete(&root);
    // Neighbours (one block) go to different threads.
    std::vector<pelon_t *> halves[2];
    for (size_t i = 0; i < items.size(); ++i) halves[i % 2].push_back(items[i]);
    std::vector<std::thread> threads;
    for (auto &half : halves) {
      threads.emplace_back([&half] {
        for (pelon_t *&item : half) pelon_deep_delete(&item);
      });
    }
    for (auto &t : threads) t.join();
    ASSERT_EQ(live_allocations().load(), 0) << "round " << round;
  }
}

}  // namespace
