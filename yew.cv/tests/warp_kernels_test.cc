// The scalar warp kernels: the stated edge cases of each border rule, a plain model of their
// arithmetic over random matrices (bit for bit), OpenCV's warps with an inverse map as a second
// oracle, positions that are NaN, infinite or beyond int32 (never read outside the source), and
// the planar entries.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "yew/cv/x86/warp.h"
#include "warp_test_model.h"
#include "yew_common/cpu_info.h"

namespace {

namespace k = yew::cv::x86;

using warp_test::ForcedFlags;
using warp_test::noise;

// Arguments run source height, width and stride, then destination height, width and stride, then
// destination before source, matrix and border value. Strides count elements of T, not bytes: the
// float calls below pass 2 for a row of two floats.
template <typename T>
using Kernel = void (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, T *, const T *,
                        const float *, T);
// The same argument order without the border value, since replicate and transparent have no use
// for one.
template <typename T>
using Kernel9 = void (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, T *, const T *,
                         const float *);
// Here the source pointer comes before the destination, the reverse of the kernels above, and the
// border rule is a run-time code: 0 constant, 1 replicate, 5 transparent. Swapping the two orders
// by habit would warp the wrong way round.
template <typename T>
using WarpEntry = void (*)(int32_t, int32_t, int32_t, const T *, int32_t, int32_t, int32_t, T *,
                       const float *, int32_t, T);

// Every scalar kernel of one element type and channel count: [perspective][nearest].
template <typename T>
struct WarpKernels {
  const char *name;
  // Channels per pixel. The tests size strides from it, so it must agree with the kernels in the
  // same row.
  int cn;
  Kernel<T> constant[2][2];
  Kernel9<T> replicate[2][2], transparent[2][2];
  WarpEntry<T> entry[2][2];
};

// Builds one aggregate row by pasting the type name into the kernel names. The braces must follow
// the field order of WarpKernels, with affine before perspective and linear before nearest,
// because the tests index with 0 and 1. The trailing comma lets rows follow one another in the
// array.
#define WARP_ROW(name, T, CN)                                                                  \
  {#name, CN,                                                                                  \
   {{k::warpAffineLinearSse##name##Constant, k::warpAffineNearestSse##name##Constant},         \
    {k::warpPerspectiveLinearSse##name##Constant, k::warpPerspectiveNearestSse##name##Constant}}, \
   {{k::warpAffineLinearSse##name##Replicate, k::warpAffineNearestSse##name##Replicate},       \
    {k::warpPerspectiveLinearSse##name##Replicate, k::warpPerspectiveNearestSse##name##Replicate}}, \
   {{k::warpAffineLinearSse##name##Transparent, k::warpAffineNearestSse##name##Transparent},   \
    {k::warpPerspectiveLinearSse##name##Transparent,                                           \
     k::warpPerspectiveNearestSse##name##Transparent}},                                        \
   {{k::warpAffineLinear##name, k::warpAffineNearest##name},                                   \
    {k::warpPerspectiveLinear##name, k::warpPerspectiveNearest##name}}},
// The row order of the type list matters: the tests take entry 0 as the single-channel kernels and
// entry 2 as the three-channel ones. A type inserted ahead of those would pair kernels with
// buffers of the wrong layout.
const WarpKernels<uint8_t> kWarpU8[] = {
#define WARP_TYPE(name, T, CN) WARP_TEST_IF_U8_##T(WARP_ROW(name, T, CN))
#include "yew/cv/x86/warp_types.inc"
#undef WARP_TYPE
};
// The same list read again for the float rows. Entry 0 is used with single-channel data.
const WarpKernels<float> kWarpF32[] = {
#define WARP_TYPE(name, T, CN) WARP_TEST_IF_F32_##T(WARP_ROW(name, T, CN))
#include "yew/cv/x86/warp_types.inc"
#undef WARP_TYPE
};

// ---- plain model of the scalar arithmetic ----

int32_t toInt(float v) {
  // Casting a float beyond int32 is undefined in C++, so the range is tested first. NaN fails both
  // comparisons and also gives INT32_MIN, the value the x86 conversion instructions return. The
  // upper bound is exclusive: 2147483520 is the largest float that passes.
  return v >= -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : INT32_MIN;
}

// Maps a destination pixel to its source position, so the matrix is the inverse map. The tests
// also use it to work out which pixels to compare and which chroma sample to expect.
void position(const float *m, bool persp, int x, int y, float *sx, float *sy) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  // The row terms are summed before the column term is added. Float addition is not associative,
  // so another grouping could change the last bit and break the bit-for-bit comparison with the
  // kernels.
  const float rx = fy * m[1] + m[2], ry = fy * m[4] + m[5];
  const float X = fx * m[0] + rx, Y = fx * m[3] + ry;
  // Returning here keeps m[6] to m[8] unread, so a six-element matrix is enough for the affine
  // case.
  if (!persp) {
    *sx = X, *sy = Y;
    return;
  }
  const float rw = fy * m[7] + m[8];
  // w may be 0 and is not guarded: the division then yields an infinity or NaN, which toInt turns
  // into INT32_MIN. With the matrix `cross` below, column 5 of row 0 gives w = -5 + 5 = 0, so sx =
  // 5 / 0 is infinite and sy = 0 / 0 is NaN.
  const float w = fx * m[6] + rw;
  *sx = X / w, *sy = Y / w;
}

template <typename T>
std::vector<T> model(const std::vector<T> &src, int sh, int sw, int ss, int cn, int dh, int dw,
                     int ds, const float *m, bool persp, bool nearest, int border, T bv,
                     std::vector<T> out) {
  return warp_test::modelWarp(
      src, sh, sw, ss, cn, dh, dw, ds, nearest, border, bv, std::move(out),
      [&](int x, int y, float *sx, float *sy) { position(m, persp, x, y, sx, sy); },
      [](float v) { return toInt(std::round(v)); }, [](float v) { return toInt(std::floor(v)); },
      [](const float *w, const T *p) {
        const float a = w[0] * p[0], b = w[1] * p[1], c = w[2] * p[2], d = w[3] * p[3];
        // The sum runs strictly left to right to reproduce the rounding of the kernels. Adding
        // 0.0f turns a result of -0 into +0, which matters because float outputs are compared with
        // memcmp.
        const float v = ((a + b) + c) + d + 0.0f;
        if constexpr (sizeof(T) == 1) {
          // Bytes are truncated, not rounded: 127.5 becomes 127. Writing the test as !(v > 0)
          // sends NaN to 0 as well as negatives, so the cast sees values strictly between 0 and
          // 255.
          return !(v > 0) ? T{0} : v >= 255 ? T{255} : static_cast<T>(static_cast<int>(v));
        } else {
          return v;
        }
      });
}

// Picks the kernel from the border code, with persp and nearest as 0 or 1 indices. A code other
// than 0, 1 or 5 calls nothing, and bv reaches the constant kernels alone.
template <typename T>
void runKernel(const WarpKernels<T> &kr, int persp, int nearest, int border, int32_t sh, int32_t sw,
               int32_t ss, int32_t dh, int32_t dw, int32_t ds, T *dst, const T *src, const float *m,
               T bv) {
  if (border == 0) kr.constant[persp][nearest](sh, sw, ss, dh, dw, ds, dst, src, m, bv);
  if (border == 1) kr.replicate[persp][nearest](sh, sw, ss, dh, dw, ds, dst, src, m);
  if (border == 5) kr.transparent[persp][nearest](sh, sw, ss, dh, dw, ds, dst, src, m);
}

std::vector<float> randomMatrix(std::mt19937 *rng, bool persp) {
  std::uniform_real_distribution<float> u(-1, 1);
  // Rotation up to 3.1 radians either way, scale 0.6 to 1.4 and a shear term up to 0.3. The draws
  // happen in a fixed order, so a seeded generator repeats the same matrices; reordering them
  // changes every later case.
  const float a = u(*rng) * 3.1f, s = 1 + 0.4f * u(*rng), sh = 0.3f * u(*rng);
  std::vector<float> m = {s * std::cos(a), -s * std::sin(a) + sh, 12 * u(*rng),
                          s * std::sin(a), s * std::cos(a),       9 * u(*rng), 0, 0, 1};
  // Over the small destinations of checkModel (x up to 19, y up to 15) these terms move w by at
  // most 0.34, so it stays positive there. On the 71 x 57 destination of the OpenCV test w can
  // reach 0 or below.
  if (persp) m[6] = 0.01f * u(*rng), m[7] = 0.01f * u(*rng);
  return m;
}

// Compares each kernel of a row, and the entry that dispatches to it, with the model on random
// sizes and matrices. A failed assertion leaves this function but not the calling test, which goes
// on to the next row.
template <typename T>
void checkModel(const WarpKernels<T> &kr, std::mt19937 *rng) {
  for (int trial = 0; trial < 6; ++trial) {
    // The source has at least one row and column, while the destination may have zero of either,
    // which covers the empty output.
    const int sh = 1 + (*rng)() % 19, sw = 1 + (*rng)() % 23, dh = (*rng)() % 17, dw = (*rng)() % 21;
    // The extra 2 and 3 elements are row padding. With it, a kernel that confuses width with
    // stride, or writes past the end of a row, produces a difference.
    const int ss = sw * kr.cn + 2, ds = dw * kr.cn + 3;
    const auto src = noise<T>(static_cast<size_t>(sh) * ss, rng);
    // Random prefill for both the kernel's and the model's output. The whole buffer is compared,
    // so stray writes to padding or to transparent pixels show up. At least one row is allocated
    // so the buffer is not empty when dh is 0.
    const auto canary = noise<T>(static_cast<size_t>(std::max(dh, 1)) * ds, rng);
    for (int persp = 0; persp < 2; ++persp) {
      const std::vector<float> m = randomMatrix(rng, persp);
      for (int nearest = 0; nearest < 2; ++nearest) {
        for (int border : {0, 1, 5}) {
          std::vector<T> got = canary;
          const T bv = static_cast<T>(sizeof(T) == 1 ? 77 : 7.5);
          runKernel(kr, persp, nearest, border, sh, sw, ss, dh, dw, ds, got.data(), src.data(), m.data(), bv);
          const auto want = model(src, sh, sw, ss, kr.cn, dh, dw, ds, m.data(), persp, nearest, border, bv, canary);
          ASSERT_EQ(memcmp(got.data(), want.data(), got.size() * sizeof(T)), 0)
              << kr.name << " persp " << persp << " nearest " << nearest << " border " << border;
          // The entry with the same border gives the same pixels; other borders write nothing.
          std::vector<T> via = canary;
          kr.entry[persp][nearest](sh, sw, ss, src.data(), dh, dw, ds, via.data(), m.data(), border, bv);
          ASSERT_EQ(memcmp(via.data(), want.data(), via.size() * sizeof(T)), 0) << kr.name << " entry";
        }
        // One buffer serves the four unsupported border codes in turn, since a write by any of
        // them would remain visible in the single comparison afterwards.
        std::vector<T> none = canary;
        for (int border : {2, 3, 4, -1}) {
          kr.entry[persp][nearest](sh, sw, ss, src.data(), dh, dw, ds, none.data(), m.data(), border, T{});
        }
        ASSERT_EQ(none, canary);
      }
    }
  }
}

TEST(WarpKernels, EveryScalarKernelMatchesTheModel) {
  // Keeps the entries on the scalar path until the end of the test. The model reproduces scalar
  // rounding, and fused multiply-adds round once where separate operations round twice, so exact
  // equality is not expected of the other path.
  const ForcedFlags scalar(0);
  std::mt19937 rng(43);
  for (const auto &kr : kWarpU8) checkModel(kr, &rng);
  for (const auto &kr : kWarpF32) checkModel(kr, &rng);
}

TEST(WarpKernels, StatedEdgeCases) {
  const float identity[6] = {1, 0, 0, 0, 1, 0};
  std::mt19937 rng(47);
  const auto img = noise<uint8_t>(6 * 5, &rng);
  std::vector<uint8_t> out(30, 9);
  // At the identity the fractions are 0, so the border value 3 enters the last row and column with
  // weight 0 and the image comes back unchanged.
  k::warpAffineLinearSseU8C1Constant(5, 6, 6, 5, 6, 6, out.data(), img.data(), identity, 3);
  EXPECT_EQ(out, img);
  out.assign(30, 9);
  k::warpAffineLinearSseU8C1Replicate(5, 6, 6, 5, 6, 6, out.data(), img.data(), identity);
  EXPECT_EQ(out, img);
  out.assign(30, 9);
  k::warpAffineLinearSseU8C1Transparent(5, 6, 6, 5, 6, 6, out.data(), img.data(), identity);
  // The transparent rule needs the whole 2 x 2 neighbourhood inside the source. At x = 5 that
  // reaches column 6 and at y = 4 row 5, so those pixels keep the prefilled 9 even though the
  // missing neighbours would have weight 0.
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(out[y * 6 + x], (x == 5 || y == 4) ? 9 : img[y * 6 + x]);
  }
  // Shift by -0.5 column: column 0 blends the border (or itself) with 200.
  const uint8_t flat[4] = {200, 200, 200, 200};
  // Destination column 0 lands at -0.5, halfway between columns -1 and 0. Constant gives 0.5 * 0 +
  // 0.5 * 200 = 100, replicate repeats column 0 for 200, and transparent writes nothing.
  const float shift[6] = {1, 0, -0.5f, 0, 1, 0};
  uint8_t o[4] = {1, 1, 1, 1};
  k::warpAffineLinearSseU8C1Constant(2, 2, 2, 2, 2, 2, o, flat, shift, 0);
  EXPECT_EQ(o[0], 100);
  k::warpAffineLinearSseU8C1Replicate(2, 2, 2, 2, 2, 2, o, flat, shift);
  EXPECT_EQ(o[0], 200);
  // The replicate call has just written 200 here, so the marker is restored before checking that
  // transparent leaves it.
  o[0] = 1;
  k::warpAffineLinearSseU8C1Transparent(2, 2, 2, 2, 2, 2, o, flat, shift);
  EXPECT_EQ(o[0], 1);
  // Halfway between 0 and 255: 127 truncated, 127.5 in float, under every rule.
  const uint8_t ramp[4] = {0, 255, 0, 255};
  const float framp[4] = {0, 255, 0, 255};
  const float half[6] = {1, 0, 0.5f, 0, 1, 0};
  for (int border : {0, 1, 5}) {
    uint8_t b = 1;
    float f = 1;
    runKernel(kWarpU8[0], 0, 0, border, 2, 2, 2, 1, 1, 1, &b, ramp, half, uint8_t{0});
    runKernel(kWarpF32[0], 0, 0, border, 2, 2, 2, 1, 1, 1, &f, framp, half, 0.0f);
    EXPECT_EQ(b, 127) << border;
    EXPECT_EQ(f, 127.5f) << border;
  }
  // Nearest: 2.5 takes column 3, -0.5 is column -1 (outside), -0.4 column 0.
  const uint8_t cols[4] = {10, 11, 12, 13};
  // The one destination pixel is x = 0, so dx is itself the source position. The 2.5 case
  // separates the rounding rules: half to even would take column 2 and give 12 instead of 13.
  for (const auto &[dx, want_c, want_r, want_t] :
       {std::tuple{2.5f, 13, 13, 13}, std::tuple{-0.5f, 99, 10, 1}, std::tuple{-0.4f, 10, 10, 10}}) {
    const float mm[6] = {1, 0, dx, 0, 1, 0};
    uint8_t c = 1, r = 1, t = 1;
    k::warpAffineNearestSseU8C1Constant(1, 4, 4, 1, 1, 1, &c, cols, mm, 99);
    k::warpAffineNearestSseU8C1Replicate(1, 4, 4, 1, 1, 1, &r, cols, mm);
    k::warpAffineNearestSseU8C1Transparent(1, 4, 4, 1, 1, 1, &t, cols, mm);
    EXPECT_EQ(c, want_c) << dx;
    EXPECT_EQ(r, want_r) << dx;
    EXPECT_EQ(t, want_t) << dx;
  }
  // Far outside, constant 200 in three channels: nearest writes 200s.
  const float far[6] = {1, 0, 1e6f, 0, 1, 0};
  uint8_t px[3] = {0, 0, 0};
  k::warpAffineNearestSseU8C3Constant(2, 2, 6, 1, 1, 3, px, img.data(), far, 200);
  EXPECT_EQ(px[0], 200);
  EXPECT_EQ(px[2], 200);
}

TEST(WarpKernels, PerspectiveEdgeCases) {
  const ForcedFlags scalar(0);
  std::mt19937 rng(53);
  const auto img = noise<uint8_t>(8 * 8, &rng);
  // m8 = 2 halves the positions: destination column 1 lies halfway between columns 0 and 1.
  const float halfway[9] = {1, 0, 0, 0, 1, 0, 0, 0, 2};
  const float fimg[4] = {0, 100, 0, 100};
  float fo[2] = {-1, -1};
  // Destination column 1 maps to 1 / 2 = 0.5, so the result is the mean of 0 and 100.
  k::warpPerspectiveLinearSseF32C1Replicate(2, 2, 2, 1, 2, 2, fo, fimg, halfway);
  EXPECT_EQ(fo[1], 50.0f);
  // A row where w passes 0 (column 5): constant writes the border value, transparent leaves it,
  // replicate takes column 0, row 0.
  const float cross[9] = {1, 0, 0, 0, 1, 0, -1, 0, 5};
  std::vector<uint8_t> c(8, 1), r(8, 1), t(8, 1), lt(8, 1);
  k::warpPerspectiveNearestSseU8C1Constant(8, 8, 8, 1, 8, 8, c.data(), img.data(), cross, 99);
  k::warpPerspectiveNearestSseU8C1Replicate(8, 8, 8, 1, 8, 8, r.data(), img.data(), cross);
  k::warpPerspectiveNearestSseU8C1Transparent(8, 8, 8, 1, 8, 8, t.data(), img.data(), cross);
  k::warpPerspectiveLinearSseU8C1Transparent(8, 8, 8, 1, 8, 8, lt.data(), img.data(), cross);
  EXPECT_EQ(c[5], 99);
  // The position here is (+infinity, NaN). Both convert to INT32_MIN and clamp to index 0, which
  // is why the result is the first pixel and not the last column that a positive infinity might
  // suggest.
  EXPECT_EQ(r[5], img[0]);
  EXPECT_EQ(t[5], 1);
  EXPECT_EQ(lt[5], 1);
  // The identity homography and its double give the affine identity.
  const float id9[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, id2[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
  // The doubled matrix gives 2x / 2 = x exactly in float, so the output can be compared for
  // equality without a tolerance.
  std::vector<uint8_t> a(64, 0), b(64, 0);
  k::warpPerspectiveLinearU8C1(8, 8, 8, img.data(), 8, 8, 8, a.data(), id9, 0, 0);
  k::warpPerspectiveLinearU8C1(8, 8, 8, img.data(), 8, 8, 8, b.data(), id2, 0, 0);
  EXPECT_EQ(a, img);
  EXPECT_EQ(b, img);
}

// NaN, infinite and huge positions read nothing outside the source: the source sits inside a
// larger block whose other bytes would show up in the output if they were read.
TEST(WarpKernels, WildPositionsNeverReadOutside) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  // These cover NaN, both infinities, products beyond int32 (3e9 from column 1 on), w = 0
  // throughout, and the largest float that still fits int32. The affine runs ignore the last row,
  // so for them the w = 0 matrix is a plain identity.
  const float mats[][9] = {{nan, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, inf, 0, 1, 0, 0, 0, 1},
                           {1, 0, -inf, 0, 1, -inf, 0, 0, 1}, {3e9f, 0, 0, 0, 3e9f, 0, 0, 0, 1},
                           {1, 0, 0, 0, 1, 0, 0, 0, 0}, {1, 0, 2147483520.0f, 0, 1, 0, 0, 0, 1}};
  // The 8 x 8 source sits in the middle third, with 64 bytes of 250 on either side. Source bytes
  // stay below 50, the border value is 55 and untouched output is 60, so each origin can be told
  // apart.
  std::vector<uint8_t> block(3 * 64, 250);
  uint8_t *src = block.data() + 64;
  for (int i = 0; i < 64; ++i) src[i] = static_cast<uint8_t>(i % 50);
  for (const auto &m : mats) {
    for (int persp = 0; persp < 2; ++persp) {
      for (int nearest = 0; nearest < 2; ++nearest) {
        for (int border : {0, 1, 5}) {
          std::vector<uint8_t> out(8 * 8, 60);
          runKernel(kWarpU8[0], persp, nearest, border, 8, 8, 8, 8, 8, 8, out.data(), src, m, uint8_t{55});
          for (uint8_t v : out) EXPECT_TRUE(v < 50 || v == 55 || v == 60 || v == 0) << int(v);
        }
      }
    }
  }
  // A replicate call on an empty source writes nothing.
  std::vector<uint8_t> out(4, 3);
  const float id[6] = {1, 0, 0, 0, 1, 0};
  // Replicate clamps to an existing pixel, and with zero rows there is none. The null source also
  // requires the kernels to return before reading; the second call has a nonzero width to show
  // that zero height is enough.
  k::warpAffineLinearSseU8C1Replicate(0, 0, 0, 2, 2, 2, out.data(), nullptr, id);
  k::warpAffineNearestSseU8C1Replicate(0, 5, 5, 2, 2, 2, out.data(), nullptr, id);
  EXPECT_EQ(out, std::vector<uint8_t>(4, 3));
}

// The flag words to run the entries under: the scalar path, and the 256-bit one when present.
std::vector<uint32_t> pathFlags() {
  // Read once, on the first call. Both callers evaluate this list before they construct a
  // ForcedFlags, so the word is taken ahead of their own forcing.
  static const uint32_t real = yew::common::getCpuInfo()->flags;
  std::vector<uint32_t> f = {0};
  if (real & yew::common::kCpuFma) f.push_back(real);
  return f;
}

// Both paths beside cv::warpAffine / cv::warpPerspective with WARP_INVERSE_MAP: bilinear and
// nearest, borders constant, replicate and transparent. OpenCV quantises positions (1/32 px for
// bilinear), so values may differ by a little; pixels whose source position lies near the
// source edge (where OpenCV's transparent and replicate handling of partial neighbourhoods
// differs) are left out, except under the constant rule.
TEST(WarpKernels, MatchOpenCvWithTheInverseMap) {
  std::mt19937 rng(59);
  cv::Mat src(61, 83, CV_8UC3);
  cv::randu(src, 0, 256);
  cv::GaussianBlur(src, src, cv::Size(7, 7), 3);  // smooth, so position quantisation costs little
  const int cv_border[3] = {cv::BORDER_CONSTANT, cv::BORDER_REPLICATE, cv::BORDER_TRANSPARENT};
  const int our_border[3] = {0, 1, 5};
  for (uint32_t flags : pathFlags()) {
    const ForcedFlags path(flags);
    for (int persp = 0; persp < 2; ++persp) {
      for (int trial = 0; trial < 4; ++trial) {
        // The generator runs on across the flag words, so the two paths are tested with different
        // matrices.
        const std::vector<float> m = randomMatrix(&rng, persp);
        cv::Mat M = persp ? cv::Mat(3, 3, CV_32F, const_cast<float *>(m.data())).clone()
                          : cv::Mat(2, 3, CV_32F, const_cast<float *>(m.data())).clone();
        for (int nearest = 0; nearest < 2; ++nearest) {
          for (int b = 0; b < 3; ++b) {
            // Both images start at 7. The size and type already match, so OpenCV keeps the buffer
            // of `want`, and pixels that both sides leave untouched under the transparent rule
            // compare equal.
            cv::Mat want(57, 71, CV_8UC3, cv::Scalar::all(7)), got = want.clone();
            const int interp = (nearest ? cv::INTER_NEAREST : cv::INTER_LINEAR) | cv::WARP_INVERSE_MAP;
            if (persp) {
              cv::warpPerspective(src, want, M, got.size(), interp, cv_border[b], cv::Scalar::all(30));
            } else {
              cv::warpAffine(src, want, M, got.size(), interp, cv_border[b], cv::Scalar::all(30));
            }
            const WarpKernels<uint8_t> &kr = kWarpU8[2];
            kr.entry[persp][nearest](61, 83, static_cast<int32_t>(src.step), src.data, 57, 71,
                                     static_cast<int32_t>(got.step), got.data, m.data(),
                                     our_border[b], 30);
            cv::Mat diff;
            cv::absdiff(got, want, diff);
            cv::Mat mask(57, 71, CV_8U, cv::Scalar(255));
            if (b != 0) {
              for (int y = 0; y < 57; ++y) {
                for (int x = 0; x < 71; ++x) {
                  float sx, sy;
                  position(m.data(), persp, x, y, &sx, &sy);
                  // With an 83 x 61 source this keeps sx between 1.5 and 80.5 and sy between 1.5
                  // and 58.5. A NaN position fails these comparisons and those of far_out, so it
                  // is left out.
                  const bool interior = sx > 1.5f && sx < 83 - 2.5f && sy > 1.5f && sy < 61 - 2.5f;
                  const bool far_out = sx < -2 || sx > 85 || sy < -2 || sy > 63;
                  // Pixels well outside are still counted for transparent, where both sides must
                  // leave the 7 in place.
                  if (!interior && !(b == 2 && far_out)) mask.at<uint8_t>(y, x) = 0;
                }
              }
            }
            std::vector<cv::Mat> ch;
            cv::split(diff, ch);
            cv::Mat maxc = cv::max(cv::max(ch[0], ch[1]), ch[2]);
            const double counted = cv::countNonZero(mask);
            // A pixel counts as close by its worst channel: equal for nearest, within 1 for
            // bilinear.
            cv::Mat close = (maxc <= (nearest ? 0 : 1)) & mask;
            double peak;
            cv::minMaxLoc(maxc, nullptr, &peak, nullptr, nullptr, mask);
            const std::string what = std::to_string(flags) + " persp " + std::to_string(persp) +
                                     " nearest " + std::to_string(nearest) + " border " +
                                     std::to_string(our_border[b]);
            // Nearest has no peak limit, because a quantised position near a half can select the
            // neighbouring pixel, and that difference depends on the image. The 99 percent share
            // below bounds how often this happens.
            if (!nearest) {
              EXPECT_LE(peak, 3) << what;
            }
            EXPECT_GE(cv::countNonZero(close), 0.99 * counted) << what;
          }
        }
      }
    }
  }
}

TEST(WarpKernels, PlanarEntriesUseLumaZeroAndChroma128) {
  // YU12 7 x 5 destination: chroma planes 3 x 2; a matrix pointing far away fills the border.
  std::vector<uint8_t> y(8 * 6, 40), u(4 * 3, 50), v(4 * 3, 60);
  std::vector<uint8_t> dy(7 * 5, 1), du(3 * 2, 1), dv(3 * 2, 1);
  // Nine elements so the same matrix serves the affine and perspective entries.
  const float away[9] = {1, 0, 1000, 0, 1, 1000, 0, 0, 1};
  for (uint32_t flags : pathFlags()) {
    const ForcedFlags path(flags);
    for (auto fn : {k::warpAffineLinearYU12, k::warpAffineNearestYU12, k::warpPerspectiveLinearYU12,
                    k::warpPerspectiveNearestYU12}) {
      // Refilled before each call so that correct output from the previous function cannot hide
      // one that writes nothing.
      dy.assign(35, 1), du.assign(6, 1), dv.assign(6, 1);
      fn(6, 8, 8, y.data(), 4, u.data(), 4, v.data(), 5, 7, 7, dy.data(), 3, du.data(), 3,
         dv.data(), away, 0);
      EXPECT_EQ(dy, std::vector<uint8_t>(35, 0)) << flags;
      EXPECT_EQ(du, std::vector<uint8_t>(6, 128)) << flags;
      EXPECT_EQ(dv, std::vector<uint8_t>(6, 128)) << flags;
    }
  }
  const ForcedFlags scalar(0);
  // With the last row 0 0 1 the perspective planar warp equals the affine one.
  std::mt19937 rng(61);
  const auto ly = noise<uint8_t>(16 * 12, &rng), lc = noise<uint8_t>(16 * 6, &rng);
  const float m9[9] = {0.9f, 0.1f, 1.5f, -0.1f, 0.95f, 2.0f, 0, 0, 1};
  std::vector<uint8_t> ay(14 * 10), ac(14 * 5), py(14 * 10), pc(14 * 5);
  k::warpAffineLinearNV12(12, 16, 16, ly.data(), 16, lc.data(), 10, 14, 14, ay.data(), 14, ac.data(), m9, 0);
  // NV12 and NV21 differ in the order of the two chroma bytes, but each byte is warped the same
  // way, so feeding both the same plane must give equal chroma. The last row makes w exactly 1,
  // and dividing by it changes no bits.
  k::warpPerspectiveLinearNV21(12, 16, 16, ly.data(), 16, lc.data(), 10, 14, 14, py.data(), 14, pc.data(), m9, 0);
  EXPECT_EQ(ay, py);
  EXPECT_EQ(ac, pc);
  // Chroma follows the luma geometry under a true homography: chroma (x, y) samples half the
  // luma position of (2x, 2y). Each chroma pair holds its own column and row.
  const float h9[9] = {1, 0, 0, 0, 1, 0, 0.02f, 0.01f, 1};
  std::vector<uint8_t> cy(14 * 10), cc(14 * 5), grid(16 * 6);
  for (int r = 0; r < 6; ++r) {
    for (int x = 0; x < 8; ++x) grid[r * 16 + 2 * x] = static_cast<uint8_t>(x), grid[r * 16 + 2 * x + 1] = static_cast<uint8_t>(r);
  }
  // The final argument 1 selects replicate, which is why the expected positions below are clamped
  // to the 8 x 6 chroma grid.
  k::warpPerspectiveNearestNV12(12, 16, 16, ly.data(), 16, grid.data(), 10, 14, 14, cy.data(), 14, cc.data(), h9, 1);
  for (int r = 0; r < 5; ++r) {
    for (int x = 0; x < 7; ++x) {
      float sx, sy;
      position(h9, true, 2 * x, 2 * r, &sx, &sy);
      // The stored byte is the sampled column, so it may differ from the exact position by the
      // half pixel of rounding plus a little float slack. For x = 6, r = 4, w = 1.32 and sx = 12 /
      // 1.32 = 9.09; half of that is 4.55, column 5 is taken, and the difference is 0.45.
      EXPECT_LE(std::fabs(cc[r * 14 + 2 * x] - std::clamp(sx / 2, 0.0f, 7.0f)), 0.501f) << x << "," << r;
      EXPECT_LE(std::fabs(cc[r * 14 + 2 * x + 1] - std::clamp(sy / 2, 0.0f, 5.0f)), 0.501f) << x << "," << r;
    }
  }
}

}  // namespace
