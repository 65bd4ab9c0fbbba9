// Workspace layout and blocking of the packed GEMM, shared by every level and by the tests.
#ifndef PELORA_DORN_X86_OPERATORS_GEMM_SGEMM_LAYOUT_H
#define PELORA_DORN_X86_OPERATORS_GEMM_SGEMM_LAYOUT_H

#include <stdint.h>

namespace yew_x86::gemm {

constexpr int64_t kTile = 48;                      // tile edge
constexpr int64_t kTileSlot = kTile * kTile;       // 2304 floats
constexpr int64_t kHalf = 336;                     // half-panel edge and K block
constexpr int64_t kBlock = 2 * kHalf;              // C block edge
constexpr int64_t kHalfPanel = kHalf * kHalf;      // 112896 floats
constexpr int64_t kA0 = 0, kB0 = 2 * kHalfPanel, kCBlock = 4 * kHalfPanel;
constexpr int64_t kWorkspaceFloats = 8 * kHalfPanel;  // 903168
static_assert(kWorkspaceFloats == 903168, "workspace size");
static_assert(kB0 == 225792 && kCBlock == 451584, "workspace offsets");

constexpr int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }
constexpr int64_t roundUp(int64_t a, int64_t b) { return ceilDiv(a, b) * b; }

// The depth of every K block but the last: K over as few blocks of at most 336 as it takes, of
// nearly equal depth rounded up to 16 (the last may be shallower). 336 is a multiple of 16, so
// the rounding never takes a depth past it.
static_assert(kHalf % 16 == 0, "K depth rounding");
constexpr int64_t kDepth(int64_t K) {
  const int64_t blocks = ceilDiv(K, kHalf);
  return blocks <= 1 ? kHalf : roundUp(ceilDiv(K, blocks), 16);
}

// One quadrant of a C block: its place in the block, its A and B half-panels and its slot.
struct Quadrant {
  int64_t row0, col0, rows, cols;
  int a_half, b_half, slot;
};

struct Quadrants {
  Quadrant q[4];
  int n;
  const Quadrant *begin() const { return q; }
  const Quadrant *end() const { return q + n; }
};

// The quadrants that exist in a block of rows x cols (each at most 672), in slot order.
inline Quadrants quadrantsOf(int64_t rows, int64_t cols) {
  Quadrants out{};
  const int64_t r[2] = {rows < kHalf ? rows : kHalf, rows - kHalf};
  const int64_t c[2] = {cols < kHalf ? cols : kHalf, cols - kHalf};
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      if (r[a] > 0 && c[b] > 0) {
        out.q[out.n] = {a * kHalf, b * kHalf, r[a], c[b], a, b, out.n};
        ++out.n;
      }
  return out;
}

}  // namespace yew_x86::gemm

#endif
