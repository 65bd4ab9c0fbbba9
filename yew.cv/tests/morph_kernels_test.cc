// Dilation and erosion kernels against cv::dilate / cv::erode (constant border) and a plain
// reference for float32, and the two kernel paths held equal.
#include "yew/cv/x86/morph.h"

#include <string.h>

#include <algorithm>
#include <cfloat>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_levels.h"

namespace {

namespace k = yew::cv::x86;
using pelora::testing::kernel_levels;

// A structuring element of kh rows by kw columns, stored row by row in m. A nonzero byte selects
// its pixel whatever its value, which is why some masks hold 2, 3 or 255. The name only labels
// failures.
struct Mask {
  const char *name;
  int kw, kh;
  std::vector<uint8_t> m;
};

// The centre row and the centre column selected with value v.
std::vector<uint8_t> cross(int kw, int kh, uint8_t v) {
  // Integer division puts the arms of an even size past the middle: 4 wide by 6 high selects
  // column 2 and row 3, the same cell the reference below uses as anchor.
  std::vector<uint8_t> m(size_t(kw) * kh, 0);
  for (int r = 0; r < kh; ++r)
    for (int s = 0; s < kw; ++s)
      if (r == kh / 2 || s == kw / 2) m[size_t(r) * kw + s] = v;
  return m;
}

// Draws from the caller's generator for the random masks, so changing the number of draws here
// also shifts the sizes, borders and samples that the caller draws afterwards.
std::vector<Mask> masks(std::mt19937 &rng) {
  std::vector<Mask> out = {
      {"rect3x3", 3, 3, std::vector<uint8_t>(9, 1)},
      {"cross3x3", 3, 3, {0, 1, 0, 1, 1, 1, 0, 1, 0}},
      {"rect2x2", 2, 2, std::vector<uint8_t>(4, 1)},
      {"rect1x5", 1, 5, std::vector<uint8_t>(5, 1)},
      {"rect5x1", 5, 1, std::vector<uint8_t>(5, 1)},
      {"rect1x1", 1, 1, {1}},
      {"rect7x3", 7, 3, std::vector<uint8_t>(21, 1)},
      {"zeros3x3", 3, 3, std::vector<uint8_t>(9, 0)},
      {"twos3x3", 3, 3, std::vector<uint8_t>(9, 2)},
      {"all255_4x3", 4, 3, std::vector<uint8_t>(12, 255)},
      {"rect15x9", 15, 9, std::vector<uint8_t>(135, 1)},
      {"cross7x5", 7, 5, cross(7, 5, 1)},
      {"cross4x6", 4, 6, cross(4, 6, 1)},
      {"cross5x5_of_3s", 5, 5, cross(5, 5, 3)},
      {"cross15x1", 15, 1, cross(15, 1, 1)},
  };
  // Nearly a cross: one arm a pixel short, or one pixel beside the arms.
  Mask short_arm{"cross7x7_short_arm", 7, 7, cross(7, 7, 1)};
  // Index 3 is row 0, column 3: the top end of the centre column, since 7 / 2 = 3.
  short_arm.m[3] = 0;
  Mask extra{"cross7x7_extra_pixel", 7, 7, cross(7, 7, 1)};
  // Index 0 is the top left corner, which lies on neither arm.
  extra.m[0] = 1;
  out.push_back(short_arm);
  out.push_back(extra);
  for (int i = 0; i < 4; ++i) {
    Mask m{"random", 1 + static_cast<int>(rng() % 6), 1 + static_cast<int>(rng() % 6), {}};
    // About one entry in three is 0 and the rest are 1 to 3. The second draw happens only for
    // nonzero entries, so the number of draws depends on the values.
    for (int j = 0; j < m.kw * m.kh; ++j) m.m.push_back(rng() % 3 == 0 ? 0 : 1 + rng() % 3);
    out.push_back(m);
  }
  return out;
}

using U8Kernel = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, int32_t,
                          const uint8_t *, int32_t, uint8_t *, int32_t, int32_t);
using F32Kernel = void (*)(int32_t, int32_t, int32_t, const float *, int32_t, int32_t,
                           const uint8_t *, int32_t, float *, int32_t, float);

// A dilate and erode pair for one channel count. The tests size strides and buffers from cn, so it
// must match the kernels beside it.
struct U8Entry {
  U8Kernel dilate, erode;
  int cn;
};
const U8Entry kU8[] = {{k::dilateU8C1, k::erodeU8C1, 1},
                       {k::dilateU8C3, k::erodeU8C3, 3},
                       {k::dilateU8C4, k::erodeU8C4, 4}};

TEST(MorphKernels, U8MatchesOpenCvOverMasksChannelsAndWidths) {
  std::mt19937 rng(7);
  const auto table = masks(rng);
  // Every width up to 20, then a 32-lane vector's exact fit, one short and one past.
  std::vector<int> widths;
  for (int w = 1; w <= 20; ++w) widths.push_back(w);
  for (int w : {31, 32, 33, 35}) widths.push_back(w);
  for (uint32_t flags : kernel_levels()) {
    yew::common::ForcedCpuFlags forced(flags);
    for (const U8Entry &e : kU8) {
      for (const Mask &m : table) {
        for (int w : widths) {
          for (int h : {1, 2, 6, 19}) {
            // Five spare bytes per row make the stride differ from the row length, so a kernel
            // that steps by width instead of stride gives wrong rows.
            const int stride = w * e.cn + 5;
            cv::Mat src(h, w, CV_8UC(e.cn));
            cv::randu(src, 0, 256);
            // OpenCV gets this value as it is, while the kernel call below gets it with bits 8 and
            // 9 set as well: 10 is passed as 0x30A. The results agree only if the kernel uses just
            // the low byte.
            const int border = static_cast<int>(rng() % 256);
            cv::Mat kernel(m.kh, m.kw, CV_8U, const_cast<uint8_t *>(m.m.data()));
            for (bool dilate : {true, false}) {
              cv::Mat want;
              // Found by counting zeros, not by name, because a random mask can also come out
              // empty, for instance a 1x1 mask whose single entry is 0.
              const bool empty = std::count(m.m.begin(), m.m.end(), 0) == m.kw * m.kh;
              if (empty) {
                // A mask that selects nothing gives the start value; OpenCV 4.6 reads a stray
                // anchor pixel instead, so it is no oracle here.
                want = cv::Mat(h, w, CV_8UC(e.cn), cv::Scalar::all(dilate ? 0 : 255));
              } else if (dilate) {
                cv::dilate(src, want, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                           cv::Scalar::all(border));
              } else {
                cv::erode(src, want, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                          cv::Scalar::all(border));
              }
              // Input padding holds 0xA5 and the output starts as 0x5A, so padding copied across
              // from the input shows up in the check after each row.
              std::vector<uint8_t> in(static_cast<size_t>(h) * stride, 0xA5);
              for (int y = 0; y < h; ++y) memcpy(&in[y * stride], src.ptr(y), w * e.cn);
              std::vector<uint8_t> out(static_cast<size_t>(h) * stride + 16, 0x5A);
              (dilate ? e.dilate : e.erode)(h, w, stride, in.data(), m.kw, m.kh, m.m.data(), stride,
                                            out.data(), 0, border | 0x300);
              for (int y = 0; y < h; ++y) {
                ASSERT_EQ(0, memcmp(&out[y * stride], want.ptr(y), w * e.cn))
                    << m.name << " cn " << e.cn << " w " << w << " h " << h << " row " << y
                    << (dilate ? " dilate" : " erode") << " flags " << flags;
                for (int p = w * e.cn; p < stride; ++p) ASSERT_EQ(out[y * stride + p], 0x5A);
              }
            }
          }
        }
      }
    }
  }
}

// The general path in its plainest form, for float32.
template <bool Max>
std::vector<float> reference(int h, int w, int cn, const std::vector<float> &in, const Mask &m,
                             float border) {
  std::vector<float> out(static_cast<size_t>(h) * w * cn);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < cn; ++c) {
        // The start value must lose to every sample. Starting a maximum at 0 would be wrong for an
        // image whose samples are all negative. If the mask selects nothing, this value is the
        // result.
        float v = Max ? -FLT_MAX : FLT_MAX;
        for (int r = 0; r < m.kh; ++r)
          for (int s = 0; s < m.kw; ++s) {
            if (!m.m[r * m.kw + s]) continue;
            // The anchor is (kw / 2, kh / 2), so an even mask reaches further left and up: with kw
            // = 4 the window covers x - 2 to x + 1. Positions outside the image take the border
            // value below.
            const int yy = y - m.kh / 2 + r, xx = x - m.kw / 2 + s;
            const float sample = yy < 0 || yy >= h || xx < 0 || xx >= w
                                     ? border
                                     : in[(static_cast<size_t>(yy) * w + xx) * cn + c];
            v = Max ? std::max(v, sample) : std::min(v, sample);
          }
        out[(static_cast<size_t>(y) * w + x) * cn + c] = v;
      }
  return out;
}

struct F32Entry {
  F32Kernel dilate, erode;
  int cn;
};
const F32Entry kF32[] = {{k::dilateF32C1, k::erodeF32C1, 1},
                         {k::dilateF32C3, k::erodeF32C3, 3},
                         {k::dilateF32C4, k::erodeF32C4, 4}};

TEST(MorphKernels, F32MatchesPlainReferenceIncludingAllNegativeImages) {
  std::mt19937 rng(11);
  const auto table = masks(rng);
  // The negative range stops at -1, so a kernel that wrongly starts its maximum at 0 cannot match
  // by chance.
  std::uniform_real_distribution<float> any(-100.f, 100.f), negative(-100.f, -1.f);
  for (uint32_t flags : kernel_levels()) {
    yew::common::ForcedCpuFlags forced(flags);
    for (const F32Entry &e : kF32) {
      for (const Mask &m : table) {
        for (int w = 1; w <= 20; ++w) {
          const int h = 1 + static_cast<int>(rng() % 5);
          for (bool neg : {false, true}) {
            std::vector<float> in(static_cast<size_t>(h) * w * e.cn);
            for (float &v : in) v = neg ? negative(rng) : any(rng);
            // A border far below (above) every sample leaves negative images to their windows.
            for (float border : {neg ? -1e30f : 0.5f, neg ? 1e30f : -3.f}) {
              for (bool dilate : {true, false}) {
                auto want = dilate ? reference<true>(h, w, e.cn, in, m, border)
                                   : reference<false>(h, w, e.cn, in, m, border);
                std::vector<float> out(in.size());
                (dilate ? e.dilate : e.erode)(h, w, w * e.cn, in.data(), m.kw, m.kh, m.m.data(),
                                              w * e.cn, out.data(), 0, border);
                // Exact equality is right even for floats: a minimum or maximum returns one of its
                // inputs, or the start value, and rounds nothing.
                ASSERT_EQ(out, want)
                    << m.name << " cn " << e.cn << " w " << w << " flags " << flags;
              }
            }
          }
        }
      }
    }
  }
}

// Runs one window through morphGeneral, with a mask of all ones, and through morphRect, which
// takes no mask, and requires equal pixels. No outside reference is involved, so an error common
// to both paths would not show here.
template <typename T, int CN, bool Max>
void expect_paths_equal(std::mt19937 &rng) {
  for (int kw : {1, 2, 3, 5, 8, 15, 17}) {
    for (int kh : {1, 2, 3, 6, 15}) {
      for (int w : {1, 2, 4, 7, 15, 16, 17, 31, 32, 33, 65, 70}) {
        // Heights run from 1 to 40, so some images are lower than the window: with h = 1 and kh =
        // 15, rows -7 to 7 are covered and 14 of the 15 are border.
        const int h = 1 + static_cast<int>(rng() % 40), stride = w * CN + 3;
        std::vector<T> in(static_cast<size_t>(h) * stride);
        // Fills the padding too. Whole numbers from 0 to 255 are exact in float, so the same data
        // serves both element types.
        for (T &v : in) v = static_cast<T>(rng() % 256);
        const std::vector<uint8_t> ones(kw * kh, 1);
        std::vector<T> a(in.size()), b(in.size());
        const T border = static_cast<T>(rng() % 256);
        k::morphGeneral<T, CN, Max>(h, w, stride, in.data(), kw, kh, ones.data(), stride, a.data(),
                                    border);
        const bool ran =
            k::morphRect<T, CN, Max>(h, w, stride, in.data(), kw, kh, stride, b.data(), border);
        // morphRect reports whether it did the work; b means nothing if it declined. A failed
        // ASSERT returns from this helper only, and the calling test goes on to its next call.
        ASSERT_TRUE(ran);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w * CN; ++x)
            ASSERT_EQ(a[y * stride + x], b[y * stride + x])
                << kw << "x" << kh << " w " << w << " cn " << CN << " at " << y << "," << x;
      }
    }
  }
}

// Maximum and minimum alternate over the list, so each pairing of element type and channel count
// is tried with one of the two operations, not both.
TEST(MorphKernels, RectangularPathEqualsGeneralPath) {
  std::mt19937 rng(3);
  for (uint32_t flags : kernel_levels()) {
    yew::common::ForcedCpuFlags forced(flags);
    expect_paths_equal<uint8_t, 1, true>(rng);
    expect_paths_equal<uint8_t, 3, false>(rng);
    expect_paths_equal<uint8_t, 4, true>(rng);
    expect_paths_equal<float, 1, false>(rng);
    expect_paths_equal<float, 3, true>(rng);
    expect_paths_equal<float, 4, false>(rng);
  }
}

}  // namespace
