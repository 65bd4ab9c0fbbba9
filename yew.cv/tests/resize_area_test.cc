// The area resize: the stated examples, OpenCV's INTER_AREA (bit for bit when enlarging; when
// shrinking its float result truncated, since these kernels truncate where OpenCV rounds), a
// plain area average over a table of sizes (exact fits and one past them, on both sides of the
// choice between decimation and enlarging), untouched row padding, and the planar entries.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "yew/cv/x86/resize.h"

namespace {

namespace k = yew::cv::x86;

template <typename T>
using AreaEntry = void (*)(int32_t, int32_t, int32_t, const T *, int32_t, int32_t, int32_t, T *);

const AreaEntry<uint8_t> kAreaU8[4] = {k::resizeAreaU8C1, k::resizeAreaU8C2, k::resizeAreaU8C3,
                               k::resizeAreaU8C4};
const AreaEntry<float> kAreaF32[4] = {k::resizeAreaF32C1, k::resizeAreaF32C2, k::resizeAreaF32C3,
                              k::resizeAreaF32C4};

std::vector<uint8_t> row(std::vector<uint8_t> src, int dw) {
  std::vector<uint8_t> out(dw, 0);
  k::resizeAreaU8C1(1, static_cast<int32_t>(src.size()), static_cast<int32_t>(src.size()),
                    src.data(), 1, dw, dw, out.data());
  return out;
}

TEST(ResizeArea, StatedExamples) {
  EXPECT_EQ(row({10, 20, 30, 41}, 2), (std::vector<uint8_t>{15, 35}));  // 35.5 truncated
  EXPECT_EQ(row({0, 89, 180}, 2), (std::vector<uint8_t>{29, 149}));
  EXPECT_EQ(row(std::vector<uint8_t>(11, 7), 2), (std::vector<uint8_t>{6, 6}));
  EXPECT_EQ(row(std::vector<uint8_t>(11, 100), 2), (std::vector<uint8_t>{100, 99}));
  EXPECT_EQ(row({0, 255}, 3), (std::vector<uint8_t>{0, 128, 255}));
  // Equal sizes copy, for every member (the whole-factor path with factor 1).
  std::mt19937 rng(91);
  for (int cn = 1; cn <= 4; ++cn) {
    std::vector<uint8_t> src(5 * 7 * cn);
    for (auto &v : src) v = static_cast<uint8_t>(rng());
    std::vector<float> fsrc(src.begin(), src.end());
    std::vector<uint8_t> out(src.size());
    std::vector<float> fout(src.size());
    kAreaU8[cn - 1](5, 7, 7 * cn, src.data(), 5, 7, 7 * cn, out.data());
    kAreaF32[cn - 1](5, 7, 7 * cn, fsrc.data(), 5, 7, 7 * cn, fout.data());
    EXPECT_EQ(out, src) << cn;
    EXPECT_EQ(fout, fsrc) << cn;
  }
  // Float keeps negative values and exact zeros.
  std::vector<float> neg(9 * 13, -1.0f), zeros(9 * 13, 0.0f), out(4 * 5, 5.0f);
  k::resizeAreaF32C1(9, 13, 13, neg.data(), 4, 5, 5, out.data());
  for (float v : out) EXPECT_NEAR(v, -1.0f, 1e-6f);
  k::resizeAreaF32C1(9, 13, 13, zeros.data(), 4, 5, 5, out.data());
  for (float v : out) EXPECT_EQ(v, 0.0f);
  // Width 100 -> 50 and height 50 -> 100: the enlarging path for both; (a + b + 1) >> 1.
  std::vector<uint8_t> wide(50 * 100), tall(100 * 50);
  for (auto &v : wide) v = static_cast<uint8_t>(rng());
  k::resizeAreaU8C1(50, 100, 100, wide.data(), 100, 50, 50, tall.data());
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 50; ++x) {
      const int a = wide[(y / 2) * 100 + 2 * x], b = wide[(y / 2) * 100 + 2 * x + 1];
      ASSERT_EQ(tall[y * 50 + x], (a + b + 1) >> 1) << x << "," << y;
    }
  }
}

// The true area average along each axis (in double), for decimation in both axes or
// enlarging in both.
std::vector<double> areaAverage(const std::vector<double> &src, int sh, int sw, int cn, int dh,
                                int dw) {
  auto weights = [](int n, int m) {
    std::vector<std::vector<double>> w(m, std::vector<double>(n, 0.0));
    const double scale = double(n) / m;
    for (int d = 0; d < m; ++d) {
      const double a = d * scale, b = a + scale;
      for (int s = 0; s < n; ++s) {
        w[d][s] = std::max(0.0, std::min<double>(b, s + 1) - std::max<double>(a, s)) / scale;
      }
    }
    return w;
  };
  const auto wx = weights(sw, dw), wy = weights(sh, dh);
  std::vector<double> out(static_cast<size_t>(dh) * dw * cn, 0.0);
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      for (int c = 0; c < cn; ++c) {
        double v = 0;
        for (int sy = 0; sy < sh; ++sy) {
          for (int sx = 0; sx < sw; ++sx) v += wy[y][sy] * wx[x][sx] * src[(sy * sw + sx) * cn + c];
        }
        out[(y * dw + x) * cn + c] = v;
      }
    }
  }
  return out;
}

struct Sizes {
  int sh, sw, dh, dw;
};
// Exact fits (equal sizes, whole factors) and one past them: one more source pixel (general
// lists) or one more destination pixel (enlarging in that axis).
const Sizes kSizes[] = {
    {6, 8, 6, 8},    {6, 8, 6, 9},    {6, 8, 7, 8},   {6, 8, 3, 4},    {7, 9, 3, 4},
    {6, 9, 3, 4},    {1, 1, 1, 1},    {1, 5, 1, 2},   {5, 1, 2, 1},    {16, 16, 1, 1},
    {17, 16, 1, 1},  {13, 37, 4, 11}, {3, 4, 7, 13},  {2, 2, 9, 9},    {1, 2, 1, 3},
    {30, 45, 10, 15}, {31, 45, 10, 15}, {12, 19, 12, 18}, {40, 33, 9, 7}, {5, 6, 11, 12},
    // Whole factors over rows at and one past the 16-byte column-sum steps.
    {6, 16, 2, 8}, {6, 17, 2, 17}, {9, 48, 3, 16}, {4, 99, 2, 33},
    // Whole-factor blocks of 255 x area just below and above 2^24 (uint8 sums exact, or not).
    {256, 256, 1, 1}, {256, 300, 1, 1}};

TEST(ResizeArea, MatchesThePlainAverageAndOpenCv) {
  std::mt19937 rng(97);
  for (const Sizes &z : kSizes) {
    for (int cn = 1; cn <= 4; ++cn) {
      const int ss = z.sw * cn + 3, ds = z.dw * cn + 5;
      std::vector<uint8_t> src(static_cast<size_t>(z.sh) * ss);
      for (auto &v : src) v = static_cast<uint8_t>(rng());
      std::vector<float> fsrc(src.begin(), src.end());
      const std::vector<uint8_t> canary(static_cast<size_t>(z.dh) * ds, 0xa5);
      std::vector<uint8_t> got = canary;
      std::vector<float> fgot(canary.size(), 1234.5f);
      kAreaU8[cn - 1](z.sh, z.sw, ss, src.data(), z.dh, z.dw, ds, got.data());
      kAreaF32[cn - 1](z.sh, z.sw, ss, fsrc.data(), z.dh, z.dw, ds, fgot.data());
      const std::string what = std::to_string(z.sh) + "x" + std::to_string(z.sw) + " -> " +
                               std::to_string(z.dh) + "x" + std::to_string(z.dw) + " cn " +
                               std::to_string(cn);
      // Row padding stays untouched.
      for (int y = 0; y < z.dh; ++y) {
        for (int j = z.dw * cn; j < ds; ++j) {
          ASSERT_EQ(got[y * ds + j], 0xa5) << what;
          ASSERT_EQ(fgot[y * ds + j], 1234.5f) << what;
        }
      }
      const bool down = z.sh >= z.dh && z.sw >= z.dw, up = z.sh <= z.dh && z.sw <= z.dw;
      if (down || up) {
        std::vector<double> dense(static_cast<size_t>(z.sh) * z.sw * cn);
        for (int y = 0; y < z.sh; ++y) {
          for (int j = 0; j < z.sw * cn; ++j) dense[y * z.sw * cn + j] = src[y * ss + j];
        }
        const auto ref = areaAverage(dense, z.sh, z.sw, cn, z.dh, z.dw);
        for (int y = 0; y < z.dh; ++y) {
          for (int j = 0; j < z.dw * cn; ++j) {
            const double r = ref[y * z.dw * cn + j];
            // Truncation (shrinking) or 11-bit weights (enlarging) cost at most one.
            ASSERT_LE(std::fabs(got[y * ds + j] - r), 1.01) << what << " at " << j << "," << y;
            ASSERT_NEAR(fgot[y * ds + j], r, 1e-3) << what << " at " << j << "," << y;
          }
        }
      }
      // OpenCV: the same bytes when enlarging; its float result truncated when shrinking.
      const int type = CV_MAKETYPE(CV_8U, cn);
      cv::Mat in(z.sh, z.sw, type, src.data(), ss), fin;
      in.convertTo(fin, CV_MAKETYPE(CV_32F, cn));
      cv::Mat want;
      if (down) {
        cv::Mat f;
        cv::resize(fin, f, cv::Size(z.dw, z.dh), 0, 0, cv::INTER_AREA);
        f.convertTo(want, type);  // rounds; redo as truncation below
        for (int y = 0; y < z.dh; ++y) {
          const float *fr = f.ptr<float>(y);
          for (int j = 0; j < z.dw * cn; ++j) {
            want.ptr<uint8_t>(y)[j] = static_cast<uint8_t>(std::clamp(std::trunc(fr[j]), 0.0f, 255.0f));
          }
        }
        for (int y = 0; y < z.dh; ++y) {
          ASSERT_EQ(memcmp(f.ptr<float>(y), &fgot[y * ds], sizeof(float) * z.dw * cn), 0)
              << what << " float row " << y;
        }
      } else {
        cv::resize(in, want, cv::Size(z.dw, z.dh), 0, 0, cv::INTER_AREA);
      }
      for (int y = 0; y < z.dh; ++y) {
        ASSERT_EQ(memcmp(want.ptr<uint8_t>(y), &got[y * ds], static_cast<size_t>(z.dw) * cn), 0)
            << what << " row " << y;
      }
    }
  }
}

// Planar entries choose per plane: luma 4 -> 5 enlarges, chroma 2 -> 2 copies.
TEST(ResizeArea, PlanarEntriesChoosePerPlane) {
  std::vector<uint8_t> y = {0, 255, 0, 255, 0, 255, 0, 255}, u = {10, 20}, v = {30, 40};
  std::vector<uint8_t> dy(2 * 5), du(2), dv(2);
  k::resizeAreaYU12(2, 4, 4, y.data(), 2, u.data(), 2, v.data(), 2, 5, 5, dy.data(), 2, du.data(),
                    2, dv.data());
  std::vector<uint8_t> want_y(2 * 5);
  k::resizeAreaU8C1(2, 4, 4, y.data(), 2, 5, 5, want_y.data());
  EXPECT_EQ(dy, want_y);
  EXPECT_EQ(du, u);
  EXPECT_EQ(dv, v);
  // 4 x 8 luma: the interleaved chroma plane is 2 rows of 4 pairs (8 bytes each).
  std::vector<uint8_t> uv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<uint8_t> duv(2 * 8, 0), dy2(4 * 8);
  std::vector<uint8_t> ly(8 * 4, 9);
  k::resizeAreaNV21(4, 8, 8, ly.data(), 8, uv.data(), 4, 8, 8, dy2.data(), 8, duv.data());
  EXPECT_EQ(duv, uv);
  EXPECT_EQ(dy2, std::vector<uint8_t>(32, 9));
}

// The decimation list of a 3 -> 2 resize: weights 2/3 and 1/3 per cell.
TEST(ResizeArea, DecimationList) {
  k::AreaTableEntry list[8];
  const int32_t n = k::buildAreaDecimationTable(3, 2, 1, 1.5, list);
  ASSERT_EQ(n, 4);
  const k::AreaTableEntry want[4] = {{0, 0, 2.0f / 3}, {0, 1, 1.0f / 3}, {1, 1, 1.0f / 3},
                                     {1, 2, 2.0f / 3}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].di, want[i].di) << i;
    EXPECT_EQ(list[i].si, want[i].si) << i;
    EXPECT_FLOAT_EQ(list[i].alpha, want[i].alpha) << i;
  }
}

}  // namespace
