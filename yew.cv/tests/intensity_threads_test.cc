// The hue kernel on several threads at once, the first use of the process-wide HSV tables
// among them, agrees with one thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "intensity_test_support.h"
#include "yew/cv/x86/intensity.h"

namespace {

namespace k = yew::cv::x86;
using pelora::testing::Image;
using pelora::testing::make_image;

TEST(Hue, KernelsOnSeveralThreadsAgreeWithOneThread) {
  std::mt19937 rng(9);
  const Image<uint8_t> src = make_image(64, 32, 3, 0, &rng);
  std::vector<Image<uint8_t>> outs(4, src);
  std::vector<std::thread> threads;
  for (auto &o : outs) {
    threads.emplace_back([&o] { k::adjustHueU8C3(o.h, o.w, o.stride, o.ptr(), 0.2f); });
  }
  for (auto &t : threads) t.join();
  Image<uint8_t> want = src;
  ASSERT_TRUE(k::adjustHueU8C3(32, 64, want.stride, want.ptr(), 0.2f));
  for (const auto &o : outs) EXPECT_EQ(o.data, want.data);
}

}  // namespace
