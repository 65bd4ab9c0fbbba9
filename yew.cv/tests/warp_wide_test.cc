// The 256-bit warp kernels: every member against a plain model of their stated arithmetic (bit
// for bit: fused column terms, 16.16 weights floored under round-down, ties to even for nearest,
// the reciprocal estimate of this processor in the perspective blocks), over widths with tails,
// every border rule and canaries around the rows; the stated edge cases; the rounding-control
// guard; and the flag that picks them in the entries.
//
// Built with -frounding-math: the model runs under the rounding mode it sets.
#include <gtest/gtest.h>
#include <string.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "warp_test_model.h"
#include "yew/cv/x86/warp.h"
#include "yew_common/cpu_info.h"

float warpTestReciprocalEstimate(float w);

namespace {

namespace k = yew::cv::x86;
using yew::common::kCpuAvx;
using yew::common::kCpuFma;
using yew::common::kCpuSse;
using warp_test::ForcedFlags;
using warp_test::noise;

template <typename T>
using Kernel = void (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, T *, const T *,
                        const float *, T);
template <typename T>
using Entry = void (*)(int32_t, int32_t, int32_t, const T *, int32_t, int32_t, int32_t, T *,
                       const float *, int32_t, T);

constexpr int kBorders[3] = {0, 1, 5};

// Every wide kernel of one element type and channel count: [perspective][nearest][border].
template <typename T>
struct Wide {
  const char *name;
  int cn;
  Kernel<T> kernel[2][2][3];
  Entry<T> entry[2][2];
};

#define WIDE_ROW(name, T, CN)                                                                  \
  {#name, CN,                                                                                  \
   {{{k::warpAffineLinearFma##name##Constant, k::warpAffineLinearFma##name##Replicate,         \
      k::warpAffineLinearFma##name##Transparent},                                              \
     {k::warpAffineNearestFma##name##Constant, k::warpAffineNearestFma##name##Replicate,       \
      k::warpAffineNearestFma##name##Transparent}},                                            \
    {{k::warpPerspectiveLinearFma##name##Constant, k::warpPerspectiveLinearFma##name##Replicate, \
      k::warpPerspectiveLinearFma##name##Transparent},                                         \
     {k::warpPerspectiveNearestFma##name##Constant,                                            \
      k::warpPerspectiveNearestFma##name##Replicate,                                           \
      k::warpPerspectiveNearestFma##name##Transparent}}},                                      \
   {{k::warpAffineLinear##name, k::warpAffineNearest##name},                                   \
    {k::warpPerspectiveLinear##name, k::warpPerspectiveNearest##name}}},
const Wide<uint8_t> kU8[] = {
#define WARP_TYPE(name, T, CN) WARP_TEST_IF_U8_##T(WIDE_ROW(name, T, CN))
#include "yew/cv/x86/warp_types.inc"
#undef WARP_TYPE
};
const Wide<float> kF32[] = {
#define WARP_TYPE(name, T, CN) WARP_TEST_IF_F32_##T(WIDE_ROW(name, T, CN))
#include "yew/cv/x86/warp_types.inc"
#undef WARP_TYPE
};

bool wideHere() {
  static const uint32_t real = yew::common::getCpuInfo()->flags;
  return real & kCpuFma;
}

#define REQUIRE_WIDE()                                                     \
  if (!wideHere()) GTEST_SKIP() << "this processor lacks FMA with AVX2"

class RoundingMode {
 public:
  explicit RoundingMode(int mode) : old_(std::fegetround()) { std::fesetround(mode); }
  ~RoundingMode() { std::fesetround(old_); }

 private:
  int old_;
};

// ---- plain model of the wide arithmetic ----

// Conversion under the current mode; NaN and values outside int32 give INT32_MIN.
int32_t toInt(float v) {
  const float r = std::nearbyint(v);
  return r >= -2147483648.0f && r < 2147483648.0f ? static_cast<int32_t>(r) : INT32_MIN;
}

template <typename T>
std::vector<T> model(const std::vector<T> &src, int sh, int sw, int ss, int cn, int dh, int dw,
                     int ds, const float *m, bool persp, bool nearest, int border, T bv,
                     std::vector<T> out) {
  const RoundingMode mode(nearest ? FE_TONEAREST : FE_DOWNWARD);
  const int blocks_end = persp && !nearest ? dw / 8 * 8 : dw;
  auto position = [&](int x, int y, float *sx, float *sy) {
    const float fy = static_cast<float>(y);
    const float rx = fy * m[1] + m[2], ry = fy * m[4] + m[5];
    const float rw = persp ? fy * m[7] + m[8] : 1.0f;
    if (x < blocks_end) {
      const float xs = static_cast<float>(x - x % 8) + static_cast<float>(x % 8);
      *sx = std::fma(m[0], xs, rx);
      *sy = std::fma(m[3], xs, ry);
      if (persp) {
        const float r = warpTestReciprocalEstimate(std::fma(m[6], xs, rw));
        *sx = *sx * r, *sy = *sy * r;
      }
    } else {  // the tail of a perspective bilinear row
      const float fx = static_cast<float>(x);
      const float w = fx * m[6] + rw, X = fx * m[0] + rx, Y = fx * m[3] + ry;
      *sx = X / w, *sy = Y / w;
    }
  };
  return warp_test::modelWarp(src, sh, sw, ss, cn, dh, dw, ds, nearest, border, bv,
                              std::move(out), position, toInt, toInt,
                              [](const float *w, const T *p) {
                                if constexpr (sizeof(T) == 1) {
                                  uint32_t sum = 32768;
                                  for (int i = 0; i < 4; ++i) {
                                    sum += static_cast<uint32_t>(toInt(w[i] * 65536.0f)) * p[i];
                                  }
                                  return static_cast<T>(static_cast<int32_t>(sum) >> 16);
                                } else {
                                  return ((w[0] * p[0] + w[1] * p[1]) + w[2] * p[2]) + w[3] * p[3];
                                }
                              });
}

// Rotation, scale, shear and a shift; mild perspective; sometimes a zoom that reaches far
// outside the source.
std::vector<float> randomMatrix(std::mt19937 *rng, bool persp) {
  std::uniform_real_distribution<float> u(-1, 1);
  const float a = u(*rng) * 3.1f, s = 1 + 0.4f * u(*rng) + ((*rng)() % 4 == 0 ? 3 : 0);
  const float shear = 0.3f * u(*rng);
  std::vector<float> m = {s * std::cos(a), -s * std::sin(a) + shear, 12 * u(*rng),
                          s * std::sin(a), s * std::cos(a),          9 * u(*rng), 0, 0, 1};
  if (persp) m[6] = 0.02f * u(*rng), m[7] = 0.02f * u(*rng), m[8] = 1 + 0.2f * u(*rng);
  return m;
}

// Destination widths: below one block, exact blocks, one past, tails of every length, and two
// large enough (with enough rows) to cross the kernels' tiles of rows, 389 also a tile of
// columns and a tail.
constexpr int kWidths[] = {1, 5, 7, 8, 9, 13, 15, 16, 17, 23, 31, 0, -3, 261, 389};

template <typename T>
void checkAgainstModel(const Wide<T> &wk, std::mt19937 *rng) {
  for (int dw : kWidths) {
    const int sh = 1 + (*rng)() % 19, sw = 1 + (*rng)() % 29;
    const int dh = dw > 100 ? 37 : static_cast<int>((*rng)() % 9);
    const int ss = sw * wk.cn + 3, ds = std::max(dw, 0) * wk.cn + 5;
    const auto src = noise<T>(static_cast<size_t>(sh) * ss, rng);
    const auto canary = noise<T>(static_cast<size_t>(dh + 1) * ds, rng);
    const T bv = static_cast<T>(sizeof(T) == 1 ? 201 : -3.25);
    for (int persp = 0; persp < 2; ++persp) {
      const std::vector<float> m = randomMatrix(rng, persp);
      for (int nearest = 0; nearest < 2; ++nearest) {
        for (int b = 0; b < 3; ++b) {
          std::vector<T> got = canary;
          wk.kernel[persp][nearest][b](sh, sw, ss, dh, dw, ds, got.data(), src.data(), m.data(), bv);
          const auto want = model(src, sh, sw, ss, wk.cn, dh, dw, ds, m.data(), persp, nearest,
                                  kBorders[b], bv, canary);
          ASSERT_EQ(memcmp(got.data(), want.data(), got.size() * sizeof(T)), 0)
              << wk.name << " persp " << persp << " nearest " << nearest << " border "
              << kBorders[b] << " " << sh << "x" << sw << " -> " << dh << "x" << dw;
          // The entry picks the same kernel when the flag word shows the 256-bit level.
          std::vector<T> via = canary;
          {
            const ForcedFlags wide(kCpuSse | kCpuAvx | kCpuFma);
            wk.entry[persp][nearest](sh, sw, ss, src.data(), dh, dw, ds, via.data(), m.data(),
                                     kBorders[b], bv);
          }
          ASSERT_EQ(memcmp(via.data(), want.data(), via.size() * sizeof(T)), 0) << wk.name;
        }
      }
    }
  }
}

TEST(WarpWideKernels, EveryMemberMatchesTheModel) {
  REQUIRE_WIDE();
  std::mt19937 rng(71);
  for (const auto &wk : kU8) checkAgainstModel(wk, &rng);
  for (const auto &wk : kF32) checkAgainstModel(wk, &rng);
}

// uint8 bilinear blocks wholly inside the source take the eight-lane blend, and under the
// constant rule blocks wholly outside take the eight-lane border sums: against the model over
// widths at and one past the block, strides with and without padding, sources whose last column
// and row the blocks reach (exact fit) or pass by one (the per-pixel route), and shifts that put
// blocks across an edge or far outside. The source ends at its last pixel, so a row read past it
// shows under the address sanitizer.
TEST(WarpWideKernels, WholeBlocksMatchTheModel) {
  REQUIRE_WIDE();
  std::mt19937 rng(89);
  struct Case {
    int dw, extra_cols, pad;
  };
  // extra_cols: source columns beyond dw (1: the last lane's right neighbour is the last
  // column; 0: one past it).
  const Case cases[] = {{8, 1, 0},  {8, 0, 0},  {9, 1, 3},  {16, 1, 1}, {16, 0, 0},
                        {17, 1, 0}, {24, 2, 5}, {25, 1, 0}, {33, 9, 7}};
  for (const auto &wk : kU8) {
    for (const Case &c : cases) {
      const int sw = c.dw + c.extra_cols, sh = 6, dh = 5, ss = sw * wk.cn + c.pad;
      const int ds = c.dw * wk.cn + 3;
      const auto src = noise<uint8_t>(static_cast<size_t>(sh - 1) * ss + sw * wk.cn, &rng);
      const auto canary = noise<uint8_t>(static_cast<size_t>(dh + 1) * ds, &rng);
      // Fractional shifts that keep every block inside (one also shears), put the first block
      // across the left edge, and put everything far outside.
      const float shifts[][9] = {{1, 0, 0.375f, 0, 1, 0.625f, 0, 0, 1},
                                 {0.96f, 0.01f, 0.25f, 0.02f, 0.99f, 0.03f, 0, 0, 1},
                                 {1, 0, -4.5f, 0, 1, 0.5f, 0, 0, 1},
                                 {1, 0.3f, 500.25f, 0.1f, 1, -400.75f, 0, 0, 1}};
      for (const auto &m : shifts) {
        for (int persp = 0; persp < 2; ++persp) {
          for (int b = 0; b < 3; ++b) {
            std::vector<uint8_t> got = canary;
            wk.kernel[persp][0][b](sh, sw, ss, dh, c.dw, ds, got.data(), src.data(), m, 201);
            const auto want = model(src, sh, sw, ss, wk.cn, dh, c.dw, ds, m, persp, false,
                                    kBorders[b], uint8_t{201}, canary);
            ASSERT_EQ(got, want) << wk.name << " persp " << persp << " border " << kBorders[b]
                                 << " " << sh << "x" << sw << " stride " << ss << " -> " << dh
                                 << "x" << c.dw;
          }
        }
      }
    }
  }
}

// Without the flag the entries stay on the scalar kernels, which differ from the wide ones at
// halfway positions.
TEST(WarpWideKernels, TheFlagPicksThePath) {
  REQUIRE_WIDE();
  const uint8_t src[4] = {10, 20, 30, 42};
  const float half[6] = {1, 0, 0.5f, 0, 1, 0.5f};
  for (const auto &[flags, want] : {std::pair{kCpuSse | kCpuAvx | kCpuFma, 26},
                                    std::pair{kCpuSse | kCpuAvx, 25}, std::pair{0u, 25}}) {
    const ForcedFlags f(flags);
    uint8_t out = 0;
    k::warpAffineLinearU8C1(2, 2, 2, src, 1, 1, 1, &out, half, 0, 0);
    EXPECT_EQ(out, want) << flags;
    out = 0;
    const float half9[9] = {1, 0, 0.5f, 0, 1, 0.5f, 0, 0, 1};
    k::warpPerspectiveLinearU8C1(2, 2, 2, src, 1, 1, 1, &out, half9, 0, 0);
    EXPECT_EQ(out, want) << flags;
  }
}

TEST(WarpWideKernels, BilinearEdgeCases) {
  REQUIRE_WIDE();
  std::mt19937 rng(73);
  // Identity, destination of the source size: constant and replicate reproduce the source;
  // transparent leaves the last column and row. The perspective tail (width below 8) too.
  const int W = 13, H = 5;
  const auto img = noise<uint8_t>(W * H, &rng);
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int persp = 0; persp < 2; ++persp) {
    const int w = persp ? 7 : W;
    for (int b = 0; b < 3; ++b) {
      std::vector<uint8_t> out(W * H, 9);
      kU8[0].kernel[persp][0][b](H, W, W, H, w, W, out.data(), img.data(), id, 3);
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const bool kept = x >= w || (b == 2 && (x == W - 1 || y == H - 1));
          EXPECT_EQ(out[y * W + x], kept ? 9 : img[y * W + x]) << persp << b << " " << x << "," << y;
        }
      }
    }
  }
  // Half-pixel shift: all four weights 16384, (10 + 20 + 30 + 42 + 2) >> 2 = 26.
  const uint8_t quad[4] = {10, 20, 30, 42};
  const float half[9] = {1, 0, 0.5f, 0, 1, 0.5f, 0, 0, 1};
  for (int persp = 0; persp < 2; ++persp) {
    for (int b = 0; b < 3; ++b) {
      uint8_t o = 0;
      kU8[0].kernel[persp][0][b](2, 2, 2, 1, 1, 1, &o, quad, half, 0);
      EXPECT_EQ(o, 26) << persp << b;
    }
  }
  // Position -0.5 over rows starting 100, 20: replicate 100, constant (border 0) 50,
  // transparent unchanged.
  const uint8_t rows[4] = {100, 20, 100, 20};
  const float left[9] = {1, 0, -0.5f, 0, 1, 0, 0, 0, 1};
  for (int persp = 0; persp < 2; ++persp) {
    uint8_t c = 1, r = 1, t = 1;
    kU8[0].kernel[persp][0][0](2, 2, 2, 1, 1, 1, &c, rows, left, 0);
    kU8[0].kernel[persp][0][1](2, 2, 2, 1, 1, 1, &r, rows, left, 0);
    kU8[0].kernel[persp][0][2](2, 2, 2, 1, 1, 1, &t, rows, left, 0);
    EXPECT_EQ(c, 50) << persp;
    EXPECT_EQ(r, 100) << persp;
    EXPECT_EQ(t, 1) << persp;
  }
  // Wholly outside: uint8 constant gives the border value exactly, in every channel (the
  // chroma case: two channels at 128).
  const float away[9] = {1, 0.3f, 500.25f, 0.1f, 1, -400.75f, 0, 0, 1};
  for (int persp = 0; persp < 2; ++persp) {
    std::vector<uint8_t> out(2 * 19 * 3, 1);
    kU8[1].kernel[persp][0][0](4, 4, 8, 3, 19, 38, out.data(), img.data(), away, 128);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 128)) << persp;
  }
  // A uniform source under replicate keeps its value everywhere, for any matrix.
  const std::vector<uint8_t> flat(9 * 9, 77);
  for (int persp = 0; persp < 2; ++persp) {
    for (int trial = 0; trial < 5; ++trial) {
      const auto m = randomMatrix(&rng, persp);
      std::vector<uint8_t> out(21 * 6, 0);
      kU8[0].kernel[persp][0][1](9, 9, 9, 6, 21, 21, out.data(), flat.data(), m.data(), 0);
      EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 77)) << persp;
    }
  }
  // An exact cancellation gives -0.0 (rounding down), where the scalar kernels give +0.0.
  const float pm[4] = {1, -1, 1, -1};
  const float mid[9] = {1, 0, 0.5f, 0, 1, 0, 0, 0, 1};
  for (int persp = 0; persp < 2; ++persp) {
    float o = 1;
    kF32[0].kernel[persp][0][1](2, 2, 2, 1, 1, 1, &o, pm, mid, 0);
    EXPECT_EQ(o, 0.0f);
    EXPECT_TRUE(std::signbit(o)) << persp;
  }
}

TEST(WarpWideKernels, NearestEdgeCases) {
  REQUIRE_WIDE();
  std::vector<uint8_t> cols(16);
  for (int i = 0; i < 16; ++i) cols[i] = static_cast<uint8_t>(i);
  auto row = [&](int persp, int b, const float *m, int sw, int dw, uint8_t bv = 99) {
    std::vector<uint8_t> out(dw, 111);
    kU8[0].kernel[persp][1][b](1, sw, sw, 1, dw, dw, out.data(), cols.data(), m, bv);
    return out;
  };
  // Ties to even need exact positions: affine only (the perspective blocks multiply by an
  // estimate of 1 / w, which need not be exact even for w = 1).
  const float half[9] = {1, 0, 0.5f, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(row(0, 0, half, 16, 8), (std::vector<uint8_t>{0, 2, 2, 4, 4, 6, 6, 8}));
  // W - 0.5 is inside for odd W, outside for even W.
  const float last[9] = {0, 0, 6.5f, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(row(0, 0, last, 7, 1)[0], 6);
  EXPECT_EQ(row(0, 0, last, 6, 1)[0], 99);
  EXPECT_EQ(row(0, 2, last, 6, 1)[0], 111);
  EXPECT_EQ(row(0, 1, last, 6, 1)[0], 5);
  for (int persp = 0; persp < 2; ++persp) {
    // -0.5 rounds to 0: inside, under every rule.
    const float left[9] = {1, 0, -0.5f, 0, 1, 0, 0, 0, 1};
    for (int b = 0; b < 3; ++b) EXPECT_EQ(row(persp, b, left, 16, 2), (std::vector<uint8_t>{0, 0}));
    // Far outside: replicate clamps, a huge position counts as column 0.
    const float far[9] = {0, 0, 1000, 0, 1, 0, 0, 0, 1}, huge[9] = {0, 0, 3e9f, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(row(persp, 1, far, 16, 1)[0], 15);
    EXPECT_EQ(row(persp, 1, huge, 16, 1)[0], 0);
    EXPECT_EQ(row(persp, 0, huge, 16, 1)[0], 99);
    EXPECT_EQ(row(persp, 2, huge, 16, 1)[0], 111);
  }
  // The fused column term: 0.1 x 84 + 0.1 is exactly 8.5 and goes to 8.
  const float tenth[6] = {0.1f, 0, 0.1f, 0, 1, 0};
  EXPECT_EQ(row(0, 0, tenth, 16, 85)[84], 8);
  // Halving with pixel centres takes (2x, 2y).
  std::vector<uint8_t> grid(16 * 16);
  for (int i = 0; i < 256; ++i) grid[i] = static_cast<uint8_t>(i);
  const float halve[6] = {2, 0, 0.5f, 0, 2, 0.5f};
  std::vector<uint8_t> out(8 * 8);
  kU8[0].kernel[0][1][0](16, 16, 16, 8, 8, 8, out.data(), grid.data(), halve, 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out[y * 8 + x], grid[2 * y * 16 + 2 * x]);
  }
  // w = 0 at column 5: constant writes the border value, transparent leaves it, replicate
  // takes column 0 and row 0.
  const float cross[9] = {1, 0, 0, 0, 1, 0, -1, 0, 5};
  EXPECT_EQ(row(1, 0, cross, 16, 8)[5], 99);
  EXPECT_EQ(row(1, 2, cross, 16, 8)[5], 111);
  EXPECT_EQ(row(1, 1, cross, 16, 8)[5], 0);
  // Float: NaN payloads and negative zero move as bit patterns; four-channel constant fill.
  const uint32_t payload = 0x7fc01234u;
  float fsrc[4];
  memcpy(&fsrc[0], &payload, 4);
  fsrc[1] = -0.0f, fsrc[2] = 1, fsrc[3] = 2;
  const float id[6] = {1, 0, 0, 0, 1, 0};
  float fo[8];
  k::warpAffineNearestFmaF32C4Constant(1, 1, 4, 1, 2, 8, fo, fsrc, id, 6.5f);
  EXPECT_EQ(memcmp(fo, fsrc, 16), 0);
  EXPECT_EQ(fo[4], 6.5f);
  EXPECT_EQ(fo[7], 6.5f);
}

// Border types other than 0, 1 and 5, empty sizes and empty replicate sources write nothing;
// nothing beyond the destination width is written.
TEST(WarpWideKernels, WritesNothingWhereItShouldNot) {
  REQUIRE_WIDE();
  const ForcedFlags wide(kCpuSse | kCpuAvx | kCpuFma);
  std::mt19937 rng(79);
  const auto src = noise<uint8_t>(8 * 8, &rng);
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int persp = 0; persp < 2; ++persp) {
    for (int nearest = 0; nearest < 2; ++nearest) {
      std::vector<uint8_t> out(64, 5);
      for (int border : {2, 3, 4, 6, -1}) {
        kU8[0].entry[persp][nearest](8, 8, 8, src.data(), 8, 8, 8, out.data(), id, border, 0);
      }
      for (int b = 0; b < 3; ++b) {
        kU8[0].kernel[persp][nearest][b](8, 8, 8, 0, 8, 8, out.data(), src.data(), id, 0);
        kU8[0].kernel[persp][nearest][b](8, 8, 8, 8, 0, 8, out.data(), src.data(), id, 0);
        kU8[0].kernel[persp][nearest][b](8, 8, 8, -2, -9, 8, out.data(), src.data(), id, 0);
      }
      kU8[0].kernel[persp][nearest][1](0, 0, 0, 8, 8, 8, out.data(), nullptr, id, 0);
      kU8[0].kernel[persp][nearest][1](3, 0, 0, 8, 8, 8, out.data(), nullptr, id, 0);
      EXPECT_EQ(out, std::vector<uint8_t>(64, 5)) << persp << nearest;
      // An empty source under constant fills the border value; transparent writes nothing.
      kU8[0].kernel[persp][nearest][2](0, 0, 0, 8, 8, 8, out.data(), nullptr, id, 0);
      EXPECT_EQ(out, std::vector<uint8_t>(64, 5));
      kU8[0].kernel[persp][nearest][0](0, 0, 0, 8, 8, 8, out.data(), nullptr, id, 44);
      EXPECT_EQ(out, std::vector<uint8_t>(64, 44));
    }
  }
}

// NaN, infinite and huge positions read nothing outside the source: the source sits inside a
// larger block whose other bytes would show up in the output if they were read.
TEST(WarpWideKernels, WildPositionsNeverReadOutside) {
  REQUIRE_WIDE();
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float mats[][9] = {{nan, 0, 0, 0, 1, 0, 0, 0, 1},  {1, 0, inf, 0, 1, 0, 0, 0, 1},
                           {1, 0, -inf, 0, 1, -inf, 0, 0, 1}, {3e9f, 0, 0, 0, 3e9f, 0, 0, 0, 1},
                           {1, 0, 0, 0, 1, 0, 0, 0, 0},     {1, 0, 2147483520.0f, 0, 1, 0, 0, 0, 1},
                           {1, 0, 0, 0, 1, 0, -1, 0, 5},    {1, 0, 0, 0, 1, 0, 1e-30f, 0, 1e-38f}};
  std::vector<uint8_t> block(3 * 64, 250);
  uint8_t *src = block.data() + 64;
  for (int i = 0; i < 64; ++i) src[i] = static_cast<uint8_t>(i % 50);
  for (const auto &m : mats) {
    for (int persp = 0; persp < 2; ++persp) {
      for (int nearest = 0; nearest < 2; ++nearest) {
        for (int b = 0; b < 3; ++b) {
          std::vector<uint8_t> out(8 * 13, 60);
          kU8[0].kernel[persp][nearest][b](8, 8, 8, 8, 13, 13, out.data(), src, m, 55);
          for (uint8_t v : out) {
            if (nearest || b == 2) {
              EXPECT_TRUE(v < 50 || v == 55 || v == 60) << int(v);
            }
          }
        }
      }
    }
  }
}

// The caller's rounding mode and exception flags survive a call; the results are those of the
// kernel's own mode; flags raised during the call stay raised.
TEST(WarpWideKernels, RoundingControlGuard) {
  REQUIRE_WIDE();
  std::mt19937 rng(83);
  const auto src = noise<float>(17 * 19, &rng);
  const auto usrc = noise<uint8_t>(17 * 19, &rng);
  const uint32_t before = _mm_getcsr();
  const uint32_t caller = (before & ~0x603fu) | 0x6000u | 0x3du;  // toward zero, flags but DE
  for (int persp = 0; persp < 2; ++persp) {
    const auto m = randomMatrix(&rng, persp);
    for (int nearest = 0; nearest < 2; ++nearest) {
      std::vector<float> want = model(src, 17, 19, 19, 1, 11, 21, 21, m.data(), persp, nearest, 0,
                                      1.5f, std::vector<float>(11 * 21, 0));
      std::vector<uint8_t> uwant = model(usrc, 17, 19, 19, 1, 11, 21, 21, m.data(), persp,
                                         nearest, 0, uint8_t{9}, std::vector<uint8_t>(11 * 21, 0));
      std::vector<float> got(11 * 21, 0);
      std::vector<uint8_t> ugot(11 * 21, 0);
      _mm_setcsr(caller);
      kF32[0].kernel[persp][nearest][0](17, 19, 19, 11, 21, 21, got.data(), src.data(), m.data(), 1.5f);
      const uint32_t after_f32 = _mm_getcsr();
      kU8[0].kernel[persp][nearest][0](17, 19, 19, 11, 21, 21, ugot.data(), usrc.data(), m.data(), 9);
      const uint32_t after_u8 = _mm_getcsr();
      kU8[0].kernel[persp][nearest][1](17, 19, 19, 0, 21, 21, ugot.data(), usrc.data(), m.data(), 9);
      const uint32_t after_empty = _mm_getcsr();
      _mm_setcsr(before);
      EXPECT_EQ(after_f32, caller) << persp << nearest;
      EXPECT_EQ(after_u8, caller) << persp << nearest;
      EXPECT_EQ(after_empty, caller) << persp << nearest;
      EXPECT_EQ(memcmp(got.data(), want.data(), got.size() * 4), 0) << persp << nearest;
      EXPECT_EQ(ugot, uwant) << persp << nearest;
    }
  }
  // A NaN position raises the invalid flag, which stays set; the caller's mode comes back.
  const float nan9[9] = {std::nanf(""), 0, 0, 0, 1, 0, 0, 0, 1};
  uint8_t o[8];
  _mm_setcsr((before & ~0x603fu) | 0x4000u);  // toward plus infinity, no flags
  k::warpAffineNearestFmaU8C1Constant(1, 1, 1, 1, 8, 8, o, usrc.data(), nan9, 0);
  const uint32_t after = _mm_getcsr();
  _mm_setcsr(before);
  EXPECT_EQ(after & 0x6000u, 0x4000u);
  EXPECT_TRUE(after & 0x1u);
}

}  // namespace
