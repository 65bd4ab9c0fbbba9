// The front end's contours: the arrays it fills, refusals, empty frames and allocation failures.
#include <vector>

#include "aux_test_support.h"
#include "contour_arrays.h"

namespace {

using pelora::testing::BufferTest;
using pelora::testing::FramePtr;
using pelora::testing::TraceCapture;

using AuxContours = BufferTest;

// The outer array's data is a list of pointers to inner arrays, so those go first, while the list
// can still be read. A null handle is accepted, and hierarchies have the same layout.
void free_contours(pelora_array_t **a) {
  if (!*a) return;
  auto **inner = static_cast<pelora_array_t **>((*a)->data);
  for (uint64_t i = 0; i < (*a)->count; ++i) pelora_array_free(&inner[i]);
  pelora_array_free(a);
}

TEST_F(AuxContours, ArraysCarryPointsWithOffset) {
  FramePtr f(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 5, 5, nullptr, 0));
  // Draws a 3x3 block inside the 5x5 frame. Its outline is the eight border pixels, and the centre
  // (2, 2) must not appear.
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) f->plane[0][r * f->stride[0] + c] = 9;
  // The hierarchy handle starts as a junk non-null value, so finding it null afterwards proves
  // that the call wrote it.
  pelora_array_t *contours = nullptr, *hierarchy = reinterpret_cast<pelora_array_t *>(1);
  ASSERT_EQ(pelora_frame_find_contours(f.get(), 0, 1, {5, 7}, &contours, &hierarchy), 0);
  EXPECT_EQ(hierarchy, nullptr);
  ASSERT_NE(contours, nullptr);
  EXPECT_EQ(contours->elem_type, 64);
  EXPECT_EQ(contours->elem_size, 8u);
  ASSERT_EQ(contours->count, 1u);
  const pelora_array_t *pts = static_cast<pelora_array_t **>(contours->data)[0];
  EXPECT_EQ(pts->elem_type, 8);
  EXPECT_EQ(pts->elem_size, 8u);
  ASSERT_EQ(pts->count, 8u);
  const auto *p = static_cast<const pelora_point2i_t *>(pts->data);
  // The outline runs down the left side, along the bottom, up the right side and back along the
  // top. With offset {5, 7} the first point (1, 1) is reported as (6, 8).
  const int want[8][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {2, 1}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(p[i].x, want[i][0] + 5) << i;
    EXPECT_EQ(p[i].y, want[i][1] + 7) << i;
  }
  free_contours(&contours);
}

TEST_F(AuxContours, RefusalsAndEmptyFrames) {
  FramePtr rgb(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_RGB24, 4, 4, nullptr, 0));
  FramePtr gray(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 4, 4, nullptr, 0));
  pelora_array_t *c = nullptr, *h = nullptr;
  {
    TraceCapture log;
    EXPECT_EQ(pelora_frame_find_contours(rgb.get(), 0, 0, {0, 0}, &c, &h), -1000);
    // A wrong format is refused silently, with the status alone.
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_EQ(pelora_frame_find_contours(nullptr, 0, 0, {0, 0}, &c, &h), -1);
  EXPECT_EQ(pelora_frame_find_contours(gray.get(), 0, 0, {0, 0}, nullptr, &h), -1);
  EXPECT_EQ(pelora_frame_find_contours(gray.get(), 0, 0, {0, 0}, &c, nullptr), -1);
  // Finding no contour is a success with both handles null, so a caller must test the handles as
  // well as the status.
  EXPECT_EQ(pelora_frame_find_contours(gray.get(), 0, 0, {0, 0}, &c, &h), 0);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(h, nullptr);
}

// The number of allocations that may still succeed. It has to be set again before each run,
// because failing_alloc counts it down on every call, failed ones included.
int g_allocs_left = 0;
pelora_array_t *failing_alloc(int32_t type, uint64_t size, uint64_t count) {
  if (g_allocs_left-- <= 0) return nullptr;
  return pelora_array_alloc(type, size, count);
}

TEST_F(AuxContours, FailedAllocationLeavesNothingBehind) {
  // Three contours and one hierarchy list need 1 + 3 + 2 = 6 allocations. Budgets 0 to 5 therefore
  // fail at each step in turn, and 6 is the first to succeed.
  std::vector<std::vector<yew::cv::Point>> cs = {{{1, 2}}, {{3, 4}, {5, 6}}, {{7, 8}}};
  std::vector<std::vector<int32_t>> hs = {{1, 2, 3, 4}};
  // The outer array, then each inner one, then the hierarchy's two: fail at every step.
  for (int allowed = 0; allowed < 6; ++allowed) {
    g_allocs_left = allowed;
    // Both handles start as junk, so the null checks show that the failure path resets them.
    pelora_array_t *c = reinterpret_cast<pelora_array_t *>(1), *h = c;
    EXPECT_EQ(pelora::aux::contours_to_arrays(cs, hs, &c, &h, failing_alloc), -4) << allowed;
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(h, nullptr);
  }
  g_allocs_left = 6;
  pelora_array_t *c = nullptr, *h = nullptr;
  ASSERT_EQ(pelora::aux::contours_to_arrays(cs, hs, &c, &h, failing_alloc), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->elem_type, 64);
  const pelora_array_t *levels = static_cast<pelora_array_t **>(h->data)[0];
  EXPECT_EQ(levels->elem_type, 67);
  EXPECT_EQ(static_cast<const int32_t *>(levels->data)[3], 4);
  free_contours(&c);
  free_contours(&h);
}

}  // namespace
