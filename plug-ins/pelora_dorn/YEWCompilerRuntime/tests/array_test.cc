// Growable arrays: the doubling rule, the block kept when it fits, and failed growth (refused
// byte sizes and a refusing allocator) leaving the array as it was.
#include <gtest/gtest.h>

#include <vector>

#include "yew/neuron/runtime/array.h"

namespace {

using yew::core::Array;

// Grants a number of allocations, then refuses.
struct RationedAllocator : yew::core::DefaultAllocator {
  int grants = 1 << 30;
  void *alloc(uint64_t size, void **out) override {
    if (grants-- <= 0) return *out = nullptr;
    return DefaultAllocator::alloc(size, out);
  }
};

TEST(RuntimeArray, CapacityDoublesAtLeastOnce) {
  struct Case {
    uint64_t before;  // capacity reached first (0: fresh array)
    uint64_t request;
    uint64_t after;
    bool sameBlock;
  };
  const Case cases[] = {
      {0, 0, 0, true},  {0, 1, 4, false},  {0, 4, 4, false}, {0, 5, 8, false},
      {4, 4, 4, true},  {4, 5, 8, false},  {4, 9, 16, false}, {8, 8, 8, true},  // exact fit
      {8, 9, 16, false},                                                          // one past
      {8, 3, 8, true},  {16, 100, 128, false},
  };
  for (const Case &c : cases) {
    Array<void *> a;
    if (c.before) {
      ASSERT_TRUE(a.reserve(c.before));
    }
    ASSERT_EQ(a.capacity(), c.before);
    for (uint64_t i = 0; i < c.before; ++i) ASSERT_TRUE(a.pushBack(&a + i));
    void *const *block = a.items();
    ASSERT_TRUE(a.reserve(c.request));
    EXPECT_EQ(a.capacity(), c.after) << c.before << " -> " << c.request;
    EXPECT_EQ(a.items() == block, c.sameBlock) << c.before << " -> " << c.request;
    ASSERT_EQ(a.count(), c.before);
    for (uint64_t i = 0; i < c.before; ++i) EXPECT_EQ(a[i], &a + i);  // moved intact
  }
}

TEST(RuntimeArray, PushBackGrowsAndClearKeepsTheBlock) {
  struct Slot {
    uint64_t a, b;  // the private-data array's 16-byte slots
  };
  Array<Slot> a;
  std::vector<uint64_t> capacities;
  for (uint64_t i = 0; i < 9; ++i) {
    ASSERT_TRUE(a.pushBack({i, ~i}));
    capacities.push_back(a.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<uint64_t>{4, 4, 4, 4, 8, 8, 8, 8, 16}));
  for (uint64_t i = 0; i < 9; ++i) EXPECT_TRUE(a[i].a == i && a[i].b == ~i);
  Slot *block = a.items();
  a.clear();
  EXPECT_EQ(a.count(), 0u);
  EXPECT_EQ(a.capacity(), 16u);
  EXPECT_EQ(a.items(), block);
  ASSERT_TRUE(a.resize(3));
  EXPECT_TRUE(a[2].a == 0 && a[2].b == 0);  // added elements are zero
  EXPECT_EQ(a.items(), block);
}

TEST(RuntimeArray, FailedGrowthLeavesTheArrayAsItWas) {
  Array<uint64_t, RationedAllocator> a;
  for (uint64_t i = 0; i < 4; ++i) ASSERT_TRUE(a.pushBack(i));
  const uint64_t *block = a.items();
  auto unchanged = [&](const char *what) {
    EXPECT_EQ(a.items(), block) << what;
    EXPECT_EQ(a.count(), 4u) << what;
    EXPECT_EQ(a.capacity(), 4u) << what;
    for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(a[i], i) << what;
  };
  // Byte sizes past 64 bits are refused before anything is allocated.
  EXPECT_FALSE(a.reserve(UINT64_MAX / 8 + 1));
  unchanged("byte size overflow");
  EXPECT_FALSE(a.reserve(UINT64_MAX));
  unchanged("count overflow");
  EXPECT_FALSE(a.resize(UINT64_MAX / 4));
  unchanged("resize overflow");
  // The allocator refuses.
  a.allocator().grants = 0;
  EXPECT_FALSE(a.pushBack(4));
  unchanged("refused block");
  EXPECT_FALSE(a.reserve(5));
  unchanged("refused reserve");
  a.allocator().grants = 1;
  EXPECT_TRUE(a.pushBack(4));
  EXPECT_EQ(a.capacity(), 8u);
  EXPECT_EQ(a[4], 4u);
}

}  // namespace
