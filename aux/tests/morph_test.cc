// Dilation and erosion: the kernels against cv::dilate / cv::erode (constant border) and a plain
// reference for float32, the two kernel paths held equal, and the front end's checks, in-place
// calls and results.
#include "yew/cv/x86/morph.h"

#include <algorithm>
#include <cfloat>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "aux_test_support.h"

namespace {

namespace k = yew::cv::x86;
using pelora::testing::BufferTest;
using pelora::testing::FramePtr;
using pelora::testing::host_frame;
using pelora::testing::TraceCapture;
using pelora::testing::kernel_levels;

struct Mask {
  const char *name;
  int kw, kh;
  std::vector<uint8_t> m;
};

// The centre row and the centre column selected with value v.
std::vector<uint8_t> cross(int kw, int kh, uint8_t v) {
  std::vector<uint8_t> m(size_t(kw) * kh, 0);
  for (int r = 0; r < kh; ++r)
    for (int s = 0; s < kw; ++s)
      if (r == kh / 2 || s == kw / 2) m[size_t(r) * kw + s] = v;
  return m;
}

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
  short_arm.m[3] = 0;
  Mask extra{"cross7x7_extra_pixel", 7, 7, cross(7, 7, 1)};
  extra.m[0] = 1;
  out.push_back(short_arm);
  out.push_back(extra);
  for (int i = 0; i < 4; ++i) {
    Mask m{"random", 1 + static_cast<int>(rng() % 6), 1 + static_cast<int>(rng() % 6), {}};
    for (int j = 0; j < m.kw * m.kh; ++j) m.m.push_back(rng() % 3 == 0 ? 0 : 1 + rng() % 3);
    out.push_back(m);
  }
  return out;
}

using U8Kernel = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, int32_t,
                          const uint8_t *, int32_t, uint8_t *, int32_t, int32_t);
using F32Kernel = void (*)(int32_t, int32_t, int32_t, const float *, int32_t, int32_t,
                           const uint8_t *, int32_t, float *, int32_t, float);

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
            const int stride = w * e.cn + 5;
            cv::Mat src(h, w, CV_8UC(e.cn));
            cv::randu(src, 0, 256);
            const int border = static_cast<int>(rng() % 256);
            cv::Mat kernel(m.kh, m.kw, CV_8U, const_cast<uint8_t *>(m.m.data()));
            for (bool dilate : {true, false}) {
              cv::Mat want;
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
        float v = Max ? -FLT_MAX : FLT_MAX;
        for (int r = 0; r < m.kh; ++r)
          for (int s = 0; s < m.kw; ++s) {
            if (!m.m[r * m.kw + s]) continue;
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

template <typename T, int CN, bool Max>
void expect_paths_equal(std::mt19937 &rng) {
  for (int kw : {1, 2, 3, 5, 8, 15, 17}) {
    for (int kh : {1, 2, 3, 6, 15}) {
      for (int w : {1, 2, 4, 7, 15, 16, 17, 31, 32, 33, 65, 70}) {
        const int h = 1 + static_cast<int>(rng() % 40), stride = w * CN + 3;
        std::vector<T> in(static_cast<size_t>(h) * stride);
        for (T &v : in) v = static_cast<T>(rng() % 256);
        const std::vector<uint8_t> ones(kw * kh, 1);
        std::vector<T> a(in.size()), b(in.size());
        const T border = static_cast<T>(rng() % 256);
        k::morphGeneral<T, CN, Max>(h, w, stride, in.data(), kw, kh, ones.data(), stride, a.data(),
                                    border);
        const bool ran =
            k::morphRect<T, CN, Max>(h, w, stride, in.data(), kw, kh, stride, b.data(), border);
        ASSERT_TRUE(ran);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w * CN; ++x)
            ASSERT_EQ(a[y * stride + x], b[y * stride + x])
                << kw << "x" << kh << " w " << w << " cn " << CN << " at " << y << "," << x;
      }
    }
  }
}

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

using AuxMorph = BufferTest;

TEST_F(AuxMorph, FrameResultsMatchOpenCvForEveryFormatAndInPlace) {
  const uint32_t formats[] = {PELORA_PIXFMT_GRAY, PELORA_PIXFMT_RGB24, PELORA_PIXFMT_BGR24,
                              PELORA_PIXFMT_BGRA, PELORA_PIXFMT_ARGB};
  const uint8_t cross[] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
  for (uint32_t fmt : formats) {
    const int cn = pelora_frame_pixel_size(fmt);
    int32_t stride[4] = {19 * cn + 7, 0, 0, 0};
    FramePtr src = host_frame(fmt, 19, 11, 9, stride);
    cv::Mat in(11, 19, CV_8UC(cn), src->plane[0], static_cast<size_t>(src->stride[0]));
    cv::Mat kernel(3, 3, CV_8U, const_cast<uint8_t *>(cross));
    for (bool dilate : {true, false}) {
      cv::Mat want;
      (dilate ? cv::dilate : cv::erode)(in, want, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                                        cv::Scalar::all(77));
      auto run = dilate ? pelora_frame_dilate : pelora_frame_erode;
      pelora_frame_t *dst = nullptr;
      ASSERT_EQ(run(src.get(), {3, 3}, cross, &dst, PELORA_BORDER_CONSTANT, 77), 0);
      FramePtr owned(dst);
      cv::Mat got(11, 19, CV_8UC(cn), dst->plane[0], static_cast<size_t>(dst->stride[0]));
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << fmt;
      // The same frame as source and destination gives the same result.
      FramePtr same(pelora_frame_duplicate(src.get()));
      pelora_frame_t *s = same.get();
      ASSERT_EQ(run(s, {3, 3}, cross, &s, PELORA_BORDER_CONSTANT, 77), 0);
      EXPECT_EQ(s, same.get());
      cv::Mat in_place(11, 19, CV_8UC(cn), s->plane[0], static_cast<size_t>(s->stride[0]));
      EXPECT_EQ(cv::norm(in_place, want, cv::NORM_INF), 0) << fmt << " in place";
    }
  }
}

TEST_F(AuxMorph, ErosionBorderValueDecidesTheFrameEdge) {
  FramePtr white(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 6, 5, nullptr, 0));
  pelora_frame_reset(white.get(), 255);
  const uint8_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  pelora_frame_t *black_edge = nullptr, *kept = nullptr;
  ASSERT_EQ(pelora_frame_erode(white.get(), {3, 3}, ones, &black_edge, 0, 0), 0);
  ASSERT_EQ(pelora_frame_erode(white.get(), {3, 3}, ones, &kept, 0, 255), 0);
  FramePtr a(black_edge), b(kept);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool edge = y == 0 || y == 4 || x == 0 || x == 5;
      EXPECT_EQ(black_edge->plane[0][y * black_edge->stride[0] + x], edge ? 0 : 255);
      EXPECT_EQ(kept->plane[0][y * kept->stride[0] + x], 255);
    }
}

TEST_F(AuxMorph, RefusalsAndMessages) {
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 8, 8);
  src->reserved = 3;
  src->user_value = 4;
  const uint8_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  struct Case {
    const char *name;
    pelora_size2d_t size;
    bool null_mask;
    int want;
  } cases[] = {
      {"exact fit 1x1", {1, 1}, false, 0}, {"width 0", {0, 3}, false, -1},
      {"height 0", {3, 0}, false, -1},     {"negative", {-3, -3}, false, -1},
      {"null mask", {3, 3}, true, -1},
  };
  for (const Case &c : cases) {
    for (auto run : {pelora_frame_dilate, pelora_frame_erode}) {
      pelora_frame_t *dst = nullptr;
      EXPECT_EQ(run(src.get(), c.size, c.null_mask ? nullptr : ones, &dst, 0, 0), c.want) << c.name;
      if (c.want != 0) {
        EXPECT_EQ(dst, nullptr) << c.name;
      }
      pelora_frame_free(&dst);
    }
  }
  EXPECT_EQ(pelora_frame_dilate(nullptr, {3, 3}, ones, nullptr, 0, 0), -1);
  {
    TraceCapture log;
    FramePtr nv12 = host_frame(PELORA_PIXFMT_NV12, 8, 8);
    pelora_frame_t *dst = nullptr;
    EXPECT_EQ(pelora_frame_dilate(nv12.get(), {3, 3}, ones, &dst, 0, 0), -1000);
    EXPECT_EQ(dst, nullptr);
    EXPECT_TRUE(
        log.has_tagged(PELORA_LOG_ERR, "aux", "pelora_frame_dilate unsupported format: [nv12]\n"));
  }
  TraceCapture log;
  pelora_frame_t *dst = nullptr;
  ASSERT_EQ(pelora_frame_erode(src.get(), {3, 3}, ones, &dst, 9, 0), 0);
  FramePtr owned(dst);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux", "unknown border type\n"));
  EXPECT_EQ(dst->reserved, 3);
  EXPECT_EQ(dst->user_value, 4);
}

}  // namespace
