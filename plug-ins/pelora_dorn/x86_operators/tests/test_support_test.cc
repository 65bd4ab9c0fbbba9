// The shared test support's seeded floats: the same values the standard distribution draws, so
// every kernel test keeps the inputs (and the recorded python results) it was written against.
#include <gtest/gtest.h>
#include <string.h>

#include <climits>
#include <random>
#include <vector>

#include "x86_test_support.h"

namespace {

TEST(TestSupport, RandomFloatsAreTheStandardDistributionsDraws) {
  struct Range {
    float lo, hi;
  };
  // The default range, a narrow and a wide one, one away from zero and one of byte values.
  const Range ranges[] = {
      {-1.0f, 1.0f}, {-0.5f, 0.5f}, {-100.0f, 100.0f}, {1e-3f, 2e-3f}, {0.0f, 255.0f}};
  for (unsigned seed : {0u, 7u, 4294967295u})
    for (const Range &r : ranges) {
      const std::vector<float> got = yew_x86_test::randomFloats(50000, seed, r.lo, r.hi);
      ASSERT_EQ(got.size(), 50000u);
      std::mt19937 gen(seed);
      std::uniform_real_distribution<float> u(r.lo, r.hi);
      for (size_t i = 0; i < got.size(); ++i) {
        const float want = u(gen);
        ASSERT_EQ(memcmp(&want, &got[i], sizeof want), 0)
            << "seed " << seed << " [" << r.lo << ", " << r.hi << ") at " << i << ": " << got[i]
            << " where " << want;
      }
    }
  EXPECT_EQ(yew_x86_test::randomFloats(0, 1), std::vector<float>());
  EXPECT_EQ(yew_x86_test::randomFloats(3, 5), yew_x86_test::randomFloats(3, 5));
}

// Drawn in turns from one engine, as the tests draw them, the values and the engine's state stay
// those of the standard distributions: the byte range, a small signed one and the whole of int
// (the distribution's other path).
TEST(TestSupport, UniformDrawsAreTheStandardDistributionsAmongOtherDraws) {
  std::mt19937 mine(11), theirs(11);
  const pelora_testing::UniformFloat got(-4.0f, 4.0f);
  std::uniform_real_distribution<float> want(-4.0f, 4.0f);
  struct Range {
    int lo, hi;
  };
  const Range ranges[] = {{0, 255}, {-4, 4}, {INT_MIN, INT_MAX}};
  for (int i = 0; i < 30000; ++i) {
    const float g = got(mine), w = want(theirs);
    ASSERT_EQ(memcmp(&g, &w, sizeof g), 0) << "at " << i << ": " << g << " where " << w;
    const Range r = ranges[i % 3];
    ASSERT_EQ(pelora_testing::UniformInt(r.lo, r.hi)(mine),
              std::uniform_int_distribution<int>(r.lo, r.hi)(theirs))
        << "[" << r.lo << ", " << r.hi << "] at " << i;
  }
  EXPECT_EQ(mine, theirs);
}

}  // namespace
