// Test helper: runs body(i) for i in [0, n) on n threads released at the same moment, so the
// bodies really overlap.
#ifndef PELORA_TESTING_THREADS_H
#define PELORA_TESTING_THREADS_H

#include <atomic>
#include <thread>
#include <vector>

namespace pelora::testing {

template <typename Body>
void run_together(int n, Body body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < n) std::this_thread::yield();
      body(i);
    });
  }
  for (auto &t : threads) t.join();
}

}  // namespace pelora::testing

#endif
