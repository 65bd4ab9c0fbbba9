// The shared test support's seeded floats: the same values the standard distribution draws, so
// every kernel test keeps the inputs (and the recorded python results) it was written against.
#include <gtest/gtest.h>
#include <string.h>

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

}  // namespace
