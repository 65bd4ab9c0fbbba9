// Border extension and the filter kernels: the small tables of known results, OpenCV where it
// computes the same thing bit for bit, and plain references (filter_reference.cc) where it rounds
// differently.
// Widths 1..40 and heights 1..9 reach every tail and margins far wider than the image.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "filter_reference.h"
#include "yew/cv/x86/filter.h"
#include "yew_common/cpu_info.h"

namespace {

namespace k = yew::cv::x86;
using yew_cv_ref::boxReference;
using yew_cv_ref::gaussF32Reference;
using yew_cv_ref::gaussU8Reference;
using yew_cv_ref::Img;
using yew_cv_ref::medianReference;

// Image region equal to want, padding unchanged from before.
template <typename T>
void expectImage(Img<T> &got, const std::vector<T> &before, const cv::Mat &want,
                 const std::string &what) {
  // Row length and stride both count elements, not bytes or pixels, so each memcmp below
  // multiplies by sizeof(T) to get bytes.
  const size_t row = size_t(got.w) * got.cn;
  for (int y = 0; y < got.h; ++y) {
    const T *g = got.data.data() + size_t(y) * got.stride;
    // Comparing bytes makes float results exact to the bit: 0.0 and -0.0 would count as different.
    // A failed ASSERT here returns from this helper alone, and the calling test carries on with
    // its next case.
    ASSERT_EQ(memcmp(g, want.ptr(y), row * sizeof(T)), 0) << what << " row " << y;
    // The padding check needs a copy of the buffer taken after the destination was built and
    // before the kernel ran. A kernel that stores a full vector past the row end changes these
    // elements even when the image itself is right.
    ASSERT_EQ(memcmp(g + row, before.data() + size_t(y) * got.stride + row,
                     (got.stride - row) * sizeof(T)),
              0)
        << what << " padding of row " << y;
  }
}

// The codes are not consecutive: 3 is not a mode, and a test below uses it as an unknown one.
// Loops over modes should therefore go through this list and not count upwards.
constexpr int kModes[] = {k::kBorderConstant, k::kBorderReplicate, k::kBorderReflect,
                          k::kBorderReflect101};
// The default branch stands for reflect-101, so an unknown code would be turned into it silently.
// Pass only the values held in kModes.
int cvBorder(int mode) {
  switch (mode) {
    case k::kBorderConstant: return cv::BORDER_CONSTANT;
    case k::kBorderReplicate: return cv::BORDER_REPLICATE;
    case k::kBorderReflect: return cv::BORDER_REFLECT;
    default: return cv::BORDER_REFLECT_101;
  }
}

using PadU8 = bool (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, int32_t, int32_t,
                       uint8_t *, int32_t, int32_t);
using PadF32 = bool (*)(int32_t, int32_t, int32_t, const float *, int32_t, int32_t, int32_t,
                        float *, int32_t, int32_t);
// Any count other than 1 or 3 picks the four-channel kernel, so callers have to keep to 1, 3 and
// 4. The box and Gaussian pickers below work the same way.
PadU8 padU8(int cn) { return cn == 1 ? k::padU8C1 : cn == 3 ? k::padU8C3 : k::padU8C4; }
PadF32 padF32(int cn) { return cn == 1 ? k::padF32C1 : cn == 3 ? k::padF32C3 : k::padF32C4; }

// The length is passed explicitly because kernel output carries no terminating zero.
std::string row(const uint8_t *p, int n) { return std::string(reinterpret_cast<const char *>(p), n); }

// The left margin is half of the added width, rounded down, and the right margin takes the rest.
// From 5 to 8 there are 3 columns to add, 1 on the left and 2 on the right, which gives
// "vabcdevv". From 5 to 17 there are 6 on each side. Reflect-101 then repeats every 8 columns and
// plain reflect every 10, so column -6 reads index 2 ('c') in the first and index 4 ('e') in the
// second.
TEST(BorderKernels, FiveLettersWidenedInEveryMode) {
  const uint8_t src[] = {'a', 'b', 'c', 'd', 'e'};
  struct Case {
    int mode, out_w;
    const char *want;
  } cases[] = {
      {k::kBorderConstant, 9, "vvabcdevv"},     {k::kBorderReplicate, 9, "aaabcdeee"},
      {k::kBorderReflect, 9, "baabcdeed"},      {k::kBorderReflect101, 9, "cbabcdedc"},
      {k::kBorderConstant, 8, "vabcdevv"},      {k::kBorderReplicate, 8, "aabcdeee"},
      {k::kBorderReflect, 8, "aabcdeed"},       {k::kBorderReflect101, 8, "babcdedc"},
      {k::kBorderReflect101, 5, "abcde"},  // exact fit: a plain copy
      // Margins past one reflection fold back over the row again.
      {k::kBorderReflect101, 17, "cdedcbabcdedcbabc"},
      {k::kBorderReflect, 17, "eedcbaabcdeedcbaa"},
  };
  for (const Case &c : cases) {
    uint8_t out[32];
    memset(out, '#', sizeof out);
    // The arguments run source height, width, stride and pointer, then the same four for the
    // output, then the mode and the border value. The margins are not passed; the kernel derives
    // them from the two sizes.
    ASSERT_TRUE(k::padU8C1(1, 5, 5, src, 1, c.out_w, 32, out, c.mode, 'v'));
    EXPECT_EQ(row(out, c.out_w), c.want) << c.mode << " " << c.out_w;
    // The buffer was filled with '#', so the first byte past the output width shows whether the
    // kernel wrote beyond its row.
    EXPECT_EQ(out[c.out_w], '#');
  }
}

TEST(BorderKernels, CornersValuesAndUnknownModes) {
  // 2 x 2 widened by 1 with reflect-101: row 0 is row 2, the corner is source pixel (1, 1).
  const uint8_t src[] = {1, 2, 3, 4};
  uint8_t out[16];
  ASSERT_TRUE(k::padU8C1(2, 2, 2, src, 4, 4, 4, out, k::kBorderReflect101, 0));
  EXPECT_EQ(memcmp(out, out + 8, 4), 0);
  EXPECT_EQ(out[0], 4);
  // One pixel under reflect-101 replicates.
  uint8_t one = 9, three[9];
  // With a single pixel there is no neighbour to mirror onto, since the reflect-101 period 2 * (n
  // - 1) is zero. This size needs its own rule, or the index calculation would divide by zero or
  // never settle.
  ASSERT_TRUE(k::padU8C1(1, 1, 1, &one, 3, 3, 3, three, k::kBorderReflect101, 0));
  for (uint8_t v : three) EXPECT_EQ(v, 9);
  // Border value 300 keeps its low byte.
  uint8_t filled[9];
  ASSERT_TRUE(k::padU8C1(1, 1, 1, &one, 3, 3, 3, filled, k::kBorderConstant, 300));
  // 300 - 256 = 44. The value wraps and does not saturate to 255.
  EXPECT_EQ(filled[0], 44);
  // Code 3 (and any other) leaves the destination as it was.
  for (int mode : {3, 5, -1}) {
    uint8_t keep[9];
    memset(keep, 7, sizeof keep);
    // An unknown mode is not reported as a failure: the call still returns true, and even the
    // centre pixel is not copied.
    ASSERT_TRUE(k::padU8C1(1, 1, 1, &one, 3, 3, 3, keep, mode, 0));
    for (uint8_t v : keep) EXPECT_EQ(v, 7) << mode;
  }
  // Three channels move as one pixel.
  const uint8_t rgb[] = {10, 11, 12, 20, 21, 22};
  uint8_t wide[18];
  // Widths are in pixels and strides in elements: 2 pixels with stride 6 become 6 pixels with
  // stride 18. The two margin pixels on the left read source pixels 1 and 0, those on the right
  // read 1 and 0 again, and the channel order inside each pixel stays as it was.
  ASSERT_TRUE(k::padU8C3(1, 2, 6, rgb, 1, 6, 18, wide, k::kBorderReflect, 0));
  const uint8_t want[] = {20, 21, 22, 10, 11, 12, 10, 11, 12, 20, 21, 22, 20, 21, 22, 10, 11, 12};
  EXPECT_EQ(memcmp(wide, want, sizeof want), 0);
  // The float kernels store the value's bit pattern.
  const float f = 1.5f;
  float fo[3];
  // 0x3f800000 is the bit pattern of 1.0f. The border value travels as an integer, so passing a
  // plain 1 would store a tiny denormal and not 1.0f.
  ASSERT_TRUE(k::padF32C1(1, 1, 1, &f, 1, 3, 3, fo, k::kBorderConstant, 0x3f800000));
  EXPECT_EQ(fo[0], 1.0f);
  EXPECT_EQ(fo[1], 1.5f);
}

TEST(BorderKernels, MatchCopyMakeBorderIncludingOversizeMargins) {
  std::mt19937 rng(11);
  // Each entry lists top, bottom, left and right, but only the two sums reach the kernel. The last
  // entry adds 19 rows and 81 columns, so its margins are at least as large as the largest image
  // here and the reflecting modes have to fold more than once on small ones.
  const int margins[][4] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 3, 1, 4}, {9, 10, 40, 41}};
  for (int cn : {1, 3, 4}) {
    for (int h = 1; h <= 9; ++h) {
      // Widths 1 to 8 are all tried, then every fifth one: 13, 18 and so on up to 38.
      for (int w = 1; w <= 40; w += (w < 8 ? 1 : 5)) {
        Img<uint8_t> src(h, w, cn, 3, &rng);
        Img<float> fsrc(h, w, cn, 2, &rng);
        for (const auto &m : margins) {
          const int oh = h + m[0] + m[1], ow = w + m[2] + m[3];
          for (int mode : kModes) {
            // This repeats the kernel's centring rule so that OpenCV receives the same margins.
            // For the entry {2, 3, 1, 4} the 5 added columns split into 2 on the left and 3 on the
            // right, not 1 and 4.
            const int top = (oh - h) / 2, left = (ow - w) / 2;
            const std::string what = "cn " + std::to_string(cn) + " " + std::to_string(h) + "x" +
                                     std::to_string(w) + " to " + std::to_string(oh) + "x" +
                                     std::to_string(ow) + " mode " + std::to_string(mode);
            cv::Mat want, fwant;
            cv::copyMakeBorder(src.mat(), want, top, oh - h - top, left, ow - w - left,
                               cvBorder(mode), cv::Scalar::all(77));
            Img<uint8_t> dst(oh, ow, cn, 5, &rng);
            // This has to be a copy and not a reference, and it has to be taken before the call;
            // otherwise the padding would be compared with itself.
            const auto before = dst.data;
            // 77 + 256 = 333 has the low byte 77, so the result must equal OpenCV's border of 77
            // and the wrap of the value is checked in each constant-border case.
            ASSERT_TRUE(padU8(cn)(h, w, src.stride, src.ptr(), oh, ow, dst.stride, dst.ptr(), mode,
                                  77 + 256));
            expectImage(dst, before, want, what);
            cv::copyMakeBorder(fsrc.mat(), fwant, top, oh - h - top, left, ow - w - left,
                               cvBorder(mode), cv::Scalar::all(0));
            Img<float> fdst(oh, ow, cn, 1, &rng);
            const auto fbefore = fdst.data;
            // A border value of 0 is also the bit pattern of 0.0f, so it agrees with the zero
            // scalar given to OpenCV.
            ASSERT_TRUE(padF32(cn)(h, w, fsrc.stride, fsrc.ptr(), oh, ow, fdst.stride, fdst.ptr(),
                                   mode, 0));
            expectImage(fdst, fbefore, fwant, "f32 " + what);
          }
        }
      }
    }
  }
}

// ---- box filter ----

using BoxU8 = bool (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, int32_t, bool, int32_t,
                       uint8_t *, int32_t);
using BoxF32 = bool (*)(int32_t, int32_t, int32_t, const float *, int32_t, int32_t, bool, int32_t,
                        float *, int32_t);
BoxU8 boxU8(int cn) { return cn == 1 ? k::boxFilterU8C1 : cn == 3 ? k::boxFilterU8C3 : k::boxFilterU8C4; }
BoxF32 boxF32(int cn) {
  return cn == 1 ? k::boxFilterF32C1 : cn == 3 ? k::boxFilterF32C3 : k::boxFilterF32C4;
}

TEST(BoxFilterKernels, KnownValues) {
  std::vector<uint8_t> flat(9, 200), out(9);
  // The kernel size is given as width, then height, followed by the flag that selects the mean
  // over the plain sum.
  ASSERT_TRUE(k::boxFilterU8C1(3, 3, 3, flat.data(), 3, 3, true, 3, out.data(), k::kBorderReplicate));
  for (uint8_t v : out) EXPECT_EQ(v, 200);
  ASSERT_TRUE(k::boxFilterU8C1(3, 3, 3, flat.data(), 3, 3, true, 3, out.data(), k::kBorderConstant));
  // At the corner 4 of the 9 window cells lie inside the image and the others count as zero. The
  // divisor stays 9, so the mean is 800 / 9 = 88.9, which rounds to 89.
  EXPECT_EQ(out[0], 89);  // 800 x float(1/9)
  EXPECT_EQ(out[4], 200);
  ASSERT_TRUE(k::boxFilterU8C1(3, 3, 3, flat.data(), 3, 3, false, 3, out.data(), k::kBorderReplicate));
  // Without normalising, the sum is 9 * 200 = 1800, which saturates at 255 and does not wrap.
  for (uint8_t v : out) EXPECT_EQ(v, 255);
  // 2 x 2 means 0.5, 1.5 and 2.5 round to even; the window reaches up and left.
  const uint8_t two[] = {1, 1, 5, 5, 0, 0, 0, 0};  // 2 x 4
  uint8_t o2[8];
  // Output element 5 is row 1, column 1, and its window covers rows 0 to 1 and columns 0 to 1. The
  // sums noted beside the checks are divided by 4: 2 gives 0.5 and becomes 0, 6 gives 1.5 and
  // becomes 2, 10 gives 2.5 and becomes 2. Rounding halves up would give 1, 2 and 3.
  ASSERT_TRUE(k::boxFilterU8C1(2, 4, 4, two, 2, 2, true, 4, o2, k::kBorderConstant));
  EXPECT_EQ(o2[5], 0);  // 2
  EXPECT_EQ(o2[6], 2);  // 6
  EXPECT_EQ(o2[7], 2);  // 10
  EXPECT_EQ(o2[0], 0);  // only (0, 0) of the window is inside: 0.25
  ASSERT_TRUE(k::boxFilterU8C1(2, 4, 4, two, 2, 2, true, 4, o2, k::kBorderReplicate));
  EXPECT_EQ(o2[0], 1);  // (0, 0) four times
  // 1 x 1 returns the source whatever the flag.
  for (bool norm : {false, true}) {
    ASSERT_TRUE(k::boxFilterU8C1(2, 4, 4, two, 1, 1, norm, 4, o2, k::kBorderReflect));
    EXPECT_EQ(memcmp(o2, two, 8), 0);
  }
}

TEST(BoxFilterKernels, MatchOpenCvForOddSizesAndReferenceForEven) {
  std::mt19937 rng(5);
  for (int cn : {1, 3, 4}) {
    for (int h = 1; h <= 9; ++h) {
      for (int w = 1; w <= 40; w += (w < 10 ? 1 : 3)) {
        Img<uint8_t> src(h, w, cn, 7, &rng);
        for (int mode : kModes) {
          // Odd sizes have a true centre, so OpenCV's default anchor and the kernel's window cover
          // the same pixels. Size 17 is wider than many of these images, which makes the border
          // rule supply most of the window.
          for (int ks : {3, 5, 7, 17}) {
            for (bool norm : {true, false}) {
              cv::Mat want;
              cv::boxFilter(src.mat(), want, -1, cv::Size(ks, ks), cv::Point(-1, -1), norm,
                            cvBorder(mode) | cv::BORDER_ISOLATED);
              // OpenCV divides by one side of the kernel alone for a one-row or one-column image with a
              // constant border; the window rule holds there as everywhere.
              if ((w == 1 || h == 1) && norm && mode == k::kBorderConstant) {
                // The result of the OpenCV call is replaced here, so this one combination is
                // judged by the plain reference. Sums, and the other border modes, still go
                // against OpenCV for one-row and one-column images.
                want = boxReference(src, ks, ks, norm, mode);
              }
              Img<uint8_t> dst(h, w, cn, 3, &rng);
              const auto before = dst.data;
              ASSERT_TRUE(boxU8(cn)(h, w, src.stride, src.ptr(), ks, ks, norm, dst.stride,
                                    dst.ptr(), mode));
              expectImage(dst, before, want,
                          "cn " + std::to_string(cn) + " " + std::to_string(h) + "x" +
                              std::to_string(w) + " k " + std::to_string(ks) + " mode " +
                              std::to_string(mode) + (norm ? " mean" : " sum"));
            }
          }
          // The pairs are width by height. The window of an even side is not symmetric, so a
          // kernel that mixed up the two sides or reached right and down would fail on these
          // shapes.
          for (auto ks : {std::pair{2, 2}, std::pair{4, 3}, std::pair{1, 6}}) {
            Img<uint8_t> dst(h, w, cn, 3, &rng);
            const auto before = dst.data;
            ASSERT_TRUE(boxU8(cn)(h, w, src.stride, src.ptr(), ks.first, ks.second, true,
                                  dst.stride, dst.ptr(), mode));
            expectImage(dst, before, boxReference(src, ks.first, ks.second, true, mode),
                        "even " + std::to_string(ks.first) + "x" + std::to_string(ks.second));
          }
        }
      }
    }
  }
}

// Windows around the 16-bit sum limit (257 elements) and at each width the kernels unroll,
// through every tail of the rows, against the window rule.
TEST(BoxFilterKernels, WindowShapesMatchReference) {
  std::mt19937 rng(11);
  // 257 * 255 = 65535 is the largest sum that fits in 16 bits. The 1 x 257 and 257 x 1 windows sit
  // exactly on that limit, 16 x 16 (256 elements) and 17 x 15 (255) lie just below it, and 16 x 17
  // (272 elements, up to 69360) lies beyond it and would wrap in a 16-bit sum.
  const std::pair<int, int> shapes[] = {{15, 15}, {15, 3}, {9, 9}, {11, 5}, {13, 1}, {8, 2},
                                        {16, 16}, {17, 15}, {1, 257}, {257, 1}, {16, 17}};
  for (int cn : {1, 3, 4}) {
    for (int h = 1; h <= 9; h += 4) {
      for (int w = 1; w <= 40; w += (w < 6 ? 1 : 5)) {
        Img<uint8_t> src(h, w, cn, 5, &rng);
        for (int mode : kModes) {
          for (auto ks : shapes) {
            // The plain sum saturates quickly on large windows, while the mean still depends on
            // the exact sum, so it is the mean that shows a lost carry.
            for (bool norm : {true, false}) {
              Img<uint8_t> dst(h, w, cn, 3, &rng);
              const auto before = dst.data;
              ASSERT_TRUE(boxU8(cn)(h, w, src.stride, src.ptr(), ks.first, ks.second, norm,
                                    dst.stride, dst.ptr(), mode));
              expectImage(dst, before, boxReference(src, ks.first, ks.second, norm, mode),
                          "cn " + std::to_string(cn) + " " + std::to_string(h) + "x" +
                              std::to_string(w) + " k " + std::to_string(ks.first) + "x" +
                              std::to_string(ks.second) + " mode " + std::to_string(mode));
            }
          }
        }
      }
    }
  }
}

TEST(BoxFilterKernels, FloatMeansFollowTheWindow) {
  std::mt19937 rng(3);
  for (int cn : {1, 3, 4}) {
    for (int w : {2, 7, 33}) {  // one column: see the 8-bit test
      Img<float> src(5, w, cn, 2, &rng);
      for (int mode : kModes) {
        cv::Mat want;
        cv::boxFilter(src.mat(), want, -1, cv::Size(5, 3), cv::Point(-1, -1), true,
                      cvBorder(mode) | cv::BORDER_ISOLATED);
        Img<float> dst(5, w, cn, 1, &rng);
        ASSERT_TRUE(boxF32(cn)(5, w, src.stride, src.ptr(), 5, 3, true, dst.stride, dst.ptr(), mode));
        // NORM_INF is the largest absolute difference of any element. Float sums depend on the
        // order of the additions, so a bit-exact comparison would tie the kernel to OpenCV's
        // order.
        EXPECT_LE(cv::norm(dst.mat(), want, cv::NORM_INF), 1e-3) << cn << " " << w << " " << mode;
      }
    }
  }
}

// ---- Gaussian ----

using GaussU8 = bool (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, float, int32_t,
                         uint8_t *, int32_t);
GaussU8 gaussU8(int cn) {
  return cn == 1 ? k::gaussianBlurU8C1 : cn == 3 ? k::gaussianBlurU8C3 : k::gaussianBlurU8C4;
}

TEST(GaussianKernels, CoefficientsAndSizes) {
  // A sigma of 0 with size 3 gives these exact weights. All three are powers of two, so comparing
  // floats for equality is sound here.
  EXPECT_EQ(k::getGaussianKernel(3, 0), (std::vector<float>{0.25f, 0.5f, 0.25f}));
  // A size of 0 is derived from sigma as sigma * factor * 2 + 1, rounded and then made odd. Sigma
  // 1 gives 7 with factor 3 and 9 with factor 4 on the next line.
  EXPECT_EQ(k::gaussianKernelSize(0, 1.0f, 3), 7);
  EXPECT_EQ(k::gaussianKernelSize(0, 1.0f, 4), 9);
  EXPECT_EQ(k::gaussianKernelSize(0, 0.25f, 3), 3);  // 2.5 rounds to 2, then | 1
  EXPECT_EQ(k::createGaussianKernel(0, 1.0, 1).size(), 7u);
  // A negative sigma gives the same weights as a sigma of 0.
  EXPECT_EQ(k::createGaussianKernel(5, -2.0, 0), k::getGaussianKernel(5, 0));
  const std::vector<float> c9 = k::getGaussianKernel(9, 0);
  std::vector<int> taps;
  // The 8-bit path truncates each weight to 1/256 steps and does not round it. For size 9 the taps
  // add up to 250, not 256, so the filter darkens a flat image slightly.
  for (float v : c9) taps.push_back(int(v * 256.f));
  EXPECT_EQ(taps, (std::vector<int>{3, 12, 30, 50, 60, 50, 30, 12, 3}));
}

TEST(GaussianKernels, EightBitKnownValues) {
  std::vector<uint8_t> img(25, 0), out(30);
  img[12] = 255;
  // The centre of the 3 x 3 kernel weighs 1/4, its direct neighbours 1/8 and its corners 1/16.
  // From 255 these give 63.75, 31.9 and 15.9, which round to 64, 32 and 16. Pixel 0 is two steps
  // away from the dot and stays 0.
  ASSERT_TRUE(k::gaussianBlurU8C1(5, 5, 5, img.data(), 3, 0, 5, out.data(), k::kBorderReflect101));
  EXPECT_EQ(out[12], 64);
  EXPECT_EQ(out[7], 32);
  EXPECT_EQ(out[6], 16);
  EXPECT_EQ(out[0], 0);
  std::vector<uint8_t> flat(30, 200);
  ASSERT_TRUE(k::gaussianBlurU8C1(5, 6, 6, flat.data(), 9, 0, 6, out.data(), k::kBorderReplicate));
  // Both passes use taps that add up to 250: 200 * 250 * 250 / 65536 = 190.7, which rounds to 191.
  // Rounding after the first pass as well would give 195 and then 190, so the intermediate
  // precision has to be kept.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(out[i], 191) << i;
  for (int n : {3, 5, 7}) {
    // The constant border is left out because its zeros would darken the edges of the flat image.
    // For sizes 3, 5 and 7 the taps add up to exactly 256, so the other modes must return 200
    // unchanged.
    for (int mode : {k::kBorderReplicate, k::kBorderReflect, k::kBorderReflect101}) {
      ASSERT_TRUE(k::gaussianBlurU8C1(5, 6, 6, flat.data(), n, 0, 6, out.data(), mode));
      for (int i = 0; i < 30; ++i) EXPECT_EQ(out[i], 200) << n << " " << mode;
    }
  }
}

TEST(GaussianKernels, EightBitMatchesReferenceAndOpenCvWithinOne) {
  std::mt19937 rng(9);
  for (int cn : {1, 3, 4}) {
    for (int h = 1; h <= 9; h += 2) {
      for (int w = 1; w <= 40; w += (w < 6 ? 1 : 7)) {
        Img<uint8_t> src(h, w, cn, 5, &rng);
        for (int mode : kModes) {
          // Besides the usual sizes: radii without an unrolled form, taps reduced to one
          // nonzero 256 (no rounding) and a single tap.
          for (auto ks : {std::pair{3, 0.f}, std::pair{5, 0.f}, std::pair{7, 0.f},
                          std::pair{15, 0.f}, std::pair{0, 1.0f}, std::pair{5, 1.7f},
                          std::pair{9, 0.f}, std::pair{11, 2.5f}, std::pair{3, 0.1f},
                          std::pair{1, 0.f}}) {
            // The reference needs a definite size, so a size of 0 is resolved first with the
            // factor 3; the pair {0, 1.0} becomes 7 taps. The kernel itself still receives the
            // unresolved size.
            const int n = k::gaussianKernelSize(ks.first, ks.second, 3);
            Img<uint8_t> dst(h, w, cn, 2, &rng);
            const auto before = dst.data;
            ASSERT_TRUE(gaussU8(cn)(h, w, src.stride, src.ptr(), ks.first, ks.second, dst.stride,
                                    dst.ptr(), mode));
            const std::string what = "cn " + std::to_string(cn) + " " + std::to_string(h) + "x" +
                                     std::to_string(w) + " n " + std::to_string(n) + " mode " +
                                     std::to_string(mode);
            expectImage(dst, before, gaussU8Reference(src, n, ks.second, mode), what);
            // OpenCV is a fair measure only where the truncated taps still add up to 256. From
            // size 9 the lost weight alone moves bright pixels by several levels, as the flat
            // image of 200 shows above.
            if (ks.second == 0 && n <= 7) {
              cv::Mat cvout;
              cv::GaussianBlur(src.mat(), cvout, cv::Size(n, n), 0, 0,
                               cvBorder(mode) | cv::BORDER_ISOLATED);
              EXPECT_LE(cv::norm(dst.mat(), cvout, cv::NORM_INF), 1) << what;
            }
          }
        }
      }
    }
  }
}

// Rows longer than the column strips the kernel works in (2176 elements for 15 taps, 10912
// for 3): an exact number of strips, one element past, and strips read in place next to
// strips near the margins.
TEST(GaussianKernels, EightBitLongRowsMatchReference) {
  std::mt19937 rng(12);
  // Pairs are channels and width in pixels, while strips are counted in elements. 3 x 171 = 513
  // and 4 x 129 = 516 just pass 512, 4352 is exactly two strips of 2176, 4353 leaves one element
  // over, and 4 x 2800 = 11200 exceeds the strip of 10912.
  const std::pair<int, int> shapes[] = {{1, 512}, {1, 513}, {3, 171}, {4, 129}, {3, 1000},
                                        {1, 4352}, {1, 4353}, {4, 2800}};
  for (auto [cn, w] : shapes) {
    for (int h : {1, 4}) {
      Img<uint8_t> src(h, w, cn, 9, &rng);
      for (int mode : kModes) {
        for (int n : {3, 7, 9, 15}) {
          Img<uint8_t> dst(h, w, cn, 2, &rng);
          const auto before = dst.data;
          ASSERT_TRUE(gaussU8(cn)(h, w, src.stride, src.ptr(), n, 0, dst.stride, dst.ptr(), mode));
          expectImage(dst, before, gaussU8Reference(src, n, 0, mode),
                      "cn " + std::to_string(cn) + " w " + std::to_string(w) + " h " +
                          std::to_string(h) + " n " + std::to_string(n) + " mode " +
                          std::to_string(mode));
        }
      }
    }
  }
}

using GaussF32 = bool (*)(int32_t, int32_t, int32_t, const float *, int32_t, float, int32_t,
                          float *);

TEST(GaussianKernels, FloatPathsMatchReferenceInEveryVariant) {
  // The real flags are read before any override, because they decide which variants this processor
  // can run at all.
  const uint32_t real = yew::common::getCpuInfo()->flags;
  std::mt19937 rng(4);
  const k::GaussianF32Variant *variants[] = {&k::kGaussianF32_avx, &k::kGaussianF32_sse};
  for (int cn : {1, 3, 4}) {
    // The variant tables hold their entries in the order one, three, four channels, so channel
    // counts 3 and 4 map to slots 1 and 2.
    const int idx = cn == 1 ? 0 : cn == 3 ? 1 : 2;
    const GaussF32 entry = cn == 1 ? k::gaussianBlurF32C1 : cn == 3 ? k::gaussianBlurF32C3 : k::gaussianBlurF32C4;
    for (int h = 1; h <= 9; h += 2) {
      for (int w = 1; w <= 40; w += (w < 6 ? 1 : 9)) {
        Img<float> src(h, w, cn, 3, &rng);
        for (auto ks : {std::pair{3, 0.f}, std::pair{5, 0.f}, std::pair{7, 0.f}, std::pair{2, 0.8f},
                        std::pair{0, 1.0f}, std::pair{5, 1.3f}, std::pair{11, 0.f}}) {
          // One reference image serves all variants, so they must agree with each other to the bit
          // and not just within a tolerance.
          const cv::Mat want = gaussF32Reference(src, ks.first, ks.second);
          for (const k::GaussianF32Variant *v : variants) {
            // All bits of the variant's flag have to be present. Running it without them could
            // stop the test program with an illegal instruction.
            if ((real & v->flag) != v->flag) continue;
            // Leaving only this variant's flag set steers the public entry point towards it, so
            // the dispatch is covered as well as the kernel.
            const uint32_t old = yew::common::setCpuFlagsForTesting(v->flag);
            Img<float> dst(h, w, cn, 2, &rng);
            const auto before = dst.data;
            const bool done = entry(h, w, src.stride, src.ptr(), ks.first, ks.second, dst.stride, dst.ptr());
            // The flags go back before anything is asserted. A failing ASSERT leaves the test at
            // once and would otherwise leave the reduced flags in place for the tests that follow.
            yew::common::setCpuFlagsForTesting(old);
            ASSERT_TRUE(done);
            Img<float> direct(h, w, cn, 2, nullptr);
            // The same work is done again through the table, without the dispatch. If only the
            // first result is wrong, the selection is at fault and not the kernel.
            ASSERT_TRUE(v->blur[idx](h, w, src.stride, src.ptr(), ks.first, ks.second,
                                     direct.stride, direct.ptr()));
            const std::string what = std::string(v->name) + " cn " + std::to_string(cn) + " " +
                                     std::to_string(h) + "x" + std::to_string(w) + " k " +
                                     std::to_string(ks.first) + " s " + std::to_string(ks.second);
            expectImage(dst, before, want, what);
            expectImage(direct, direct.data, want, what + " direct");
          }
        }
      }
    }
  }
}

// ---- adaptive threshold ----

TEST(AdaptiveThresholdKernel, KnownValues) {
  // On a flat image source minus mean is 0 at each pixel, so the outcome depends on the delta
  // alone. Type 0 marks a pixel when the difference is greater than -delta, type 1 when it is at
  // most -delta. With delta 5, 0 > -5 marks type 0 and leaves type 1 at zero.
  std::vector<uint8_t> flat(20, 120), out(20);
  struct Case {
    // The mark value is cut to the 8-bit range: 300 becomes 255, -1 becomes 0, and 100.7 loses its
    // fraction and becomes 100.
    double max, delta;
    int type;
    uint8_t want;
  } cases[] = {{255, 0, 0, 0},  {255, 0, 1, 255}, {255, 5, 0, 255}, {255, 5, 1, 0},
               {300, 5, 0, 255}, {100.7, 5, 0, 100}, {-1, 5, 0, 0},  {-1, 0, 1, 0},
               {255, 2.3, 0, 255}, {255, -0.5, 0, 0}, {255, -0.5, 1, 255},
               // Deltas past any int32 mark what an infinite delta marks; NaN counts as minus
               // infinity.
               {255, 1e30, 0, 255}, {255, 1e30, 1, 0}, {255, -1e30, 0, 0}, {255, -1e30, 1, 255},
               {255, HUGE_VAL, 0, 255}, {255, -HUGE_VAL, 1, 255}, {255, NAN, 0, 0},
               {255, NAN, 1, 255}};
  for (const Case &c : cases) {
    // Method 0 is the box mean and method 1 the Gaussian mean. At size 3 both return 120 for this
    // image, so the same table holds for both.
    for (int method : {0, 1}) {
      ASSERT_TRUE(k::adaptiveThreshold(4, 5, 5, flat.data(), 5, out.data(), c.max, method, c.type,
                                       3, c.delta, k::kBorderReplicate));
      for (uint8_t v : out) ASSERT_EQ(v, c.want) << c.max << " " << c.delta << " " << c.type;
    }
  }
  // Size 9 Gaussian of a flat 200 is 191: every pixel lies above its mean.
  std::vector<uint8_t> f200(20, 200);
  // The arguments after the output pointer are the mark value, method, type, block size, delta and
  // border mode. The difference here is 200 - 191 = 9, which is above 0 even with a delta of 0.
  ASSERT_TRUE(k::adaptiveThreshold(4, 5, 5, f200.data(), 5, out.data(), 255, 1, 0, 9, 0, 1));
  for (uint8_t v : out) EXPECT_EQ(v, 255);
  // A bright pixel alone is marked.
  std::vector<uint8_t> dot(25, 0);
  dot[12] = 255;
  out.resize(25);
  // Around the dot the mean is 255 / 9, rounded to 28. The centre gives 255 - 28 = 227 and is
  // marked, its neighbours give -28, and pixels farther away give 0, which is not greater than 0.
  ASSERT_TRUE(k::adaptiveThreshold(5, 5, 5, dot.data(), 5, out.data(), 255, 0, 0, 3, 0, 1));
  for (int i = 0; i < 25; ++i) EXPECT_EQ(out[i], i == 12 ? 255 : 0) << i;
  // Fractional deltas: the two types overlap at source - mean = -2 for delta 2.3.
  const uint8_t pair_src[] = {8, 8, 8, 8, 6, 8, 8, 8, 8};  // centre mean 70 / 9 -> 8
  uint8_t bin[9], inv[9];
  // Type 0 rounds the delta up, type 1 rounds it down: 2.3 becomes 3 for the first and 2 for the
  // second. For fractional deltas the two outputs are therefore not complements, and a pixel can
  // be marked in both.
  ASSERT_TRUE(k::adaptiveThreshold(3, 3, 3, pair_src, 3, bin, 255, 0, 0, 3, 2.3, 1));
  ASSERT_TRUE(k::adaptiveThreshold(3, 3, 3, pair_src, 3, inv, 255, 0, 1, 3, 2.3, 1));
  EXPECT_EQ(bin[4], 255);  // -2 > -3
  EXPECT_EQ(inv[4], 255);  // -2 <= -2
  // For -0.5 rounding up gives 0 and rounding down gives -1, so the limits become 0 for type 0 and
  // 1 for type 1.
  ASSERT_TRUE(k::adaptiveThreshold(3, 3, 3, pair_src, 3, bin, 255, 0, 0, 3, -0.5, 1));
  ASSERT_TRUE(k::adaptiveThreshold(3, 3, 3, pair_src, 3, inv, 255, 0, 1, 3, -0.5, 1));
  EXPECT_EQ(bin[4], 0);    // -2 > 0 fails
  EXPECT_EQ(inv[4], 255);  // -2 <= 1
}

TEST(AdaptiveThresholdKernel, MatchesOpenCv) {
  std::mt19937 rng(21);
  for (int h = 1; h <= 9; h += 2) {
    for (int w = 1; w <= 40; w += (w < 6 ? 1 : 5)) {
      Img<uint8_t> src(h, w, 1, 4, &rng);
      for (int method : {0, 1}) {
        for (int bs = 3; bs <= 15; bs += 2) {
          // Gaussian blocks stop at 7 because from size 9 the truncated taps add up to less than
          // 256 and the mean no longer equals OpenCV's. The box mean has no such limit and runs up
          // to 15.
          if (method == 1 && bs > 7) break;
          for (int type : {0, 1}) {
            for (double delta : {0.0, 2.3, -0.5, 7.0, -4.0}) {
              for (double maxv : {255.0, 100.0, 300.0}) {
                cv::Mat want;
                cv::adaptiveThreshold(src.mat(), want, maxv,
                                      method ? cv::ADAPTIVE_THRESH_GAUSSIAN_C : cv::ADAPTIVE_THRESH_MEAN_C,
                                      type ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY, bs, delta);
                Img<uint8_t> dst(h, w, 1, 3, &rng);
                const auto before = dst.data;
                // OpenCV's function takes no border mode and replicates the edge. With a radius of
                // 1 reflect reads the same pixels, but from block size 5 it does not, so the match
                // requires the kernel to replicate here although it is given kBorderReflect.
                ASSERT_TRUE(k::adaptiveThreshold(h, w, src.stride, src.ptr(), dst.stride, dst.ptr(),
                                                 maxv, method, type, bs, delta, k::kBorderReflect));
                expectImage(dst, before, want,
                            std::to_string(h) + "x" + std::to_string(w) + " m " +
                                std::to_string(method) + " bs " + std::to_string(bs) + " t " +
                                std::to_string(type) + " d " + std::to_string(delta));
              }
            }
          }
        }
      }
    }
  }
}

// ---- median ----

TEST(MedianKernels, KnownValues) {
  uint8_t nine[] = {1, 9, 2, 8, 3, 7, 4, 6, 5};
  // Ranks count from 1, so rank 5 of nine values is the median. The arrays are not const, as
  // selecting may reorder them.
  EXPECT_EQ(k::selectKth(nine, 9, 5), 5);
  uint8_t four[] = {4, 1, 3, 2};
  EXPECT_EQ(k::selectKth(four, 4, 3), 3);
  float f[] = {3.f, -1.f, 2.f, 2.f, 8.f};
  // Sorted, the values are -1, 2, 2, 3, 8. The duplicate takes a rank of its own, which is why
  // rank 4 on the next line is 3 and not 8.
  EXPECT_EQ(k::selectKth(f, 5, 1), -1.f);
  EXPECT_EQ(k::selectKth(f, 5, 4), 3.f);
  std::vector<uint8_t> flat(16, 200), out(16);
  ASSERT_TRUE(k::medianFilterU8C1(4, 4, 4, flat.data(), 4, out.data(), 3, k::kBorderConstant));
  // The corner window holds 4 image pixels and 5 border zeros, so the fifth smallest is 0. Element
  // 5 is pixel (1, 1), whose window lies wholly inside the image.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[5], 200);
  ASSERT_TRUE(k::medianFilterU8C1(4, 4, 4, flat.data(), 4, out.data(), 3, k::kBorderReplicate));
  EXPECT_EQ(out[0], 200);
  std::mt19937 rng(1);
  Img<uint8_t> any(3, 7, 3, 2, &rng);
  Img<uint8_t> same(3, 7, 3, 2, nullptr);
  // A window of one pixel has to copy the source exactly, whatever its channel count or stride.
  ASSERT_TRUE(k::medianFilterU8C3(3, 7, any.stride, any.ptr(), same.stride, same.ptr(), 1, 1));
  expectImage(same, same.data, any.mat(), "k = 1");
}

TEST(MedianKernels, MatchOpenCvAndEvenWindowsTakeTheUpperMiddle) {
  std::mt19937 rng(8);
  for (int cn : {1, 3, 4}) {
    auto u8 = cn == 1 ? k::medianFilterU8C1 : cn == 3 ? k::medianFilterU8C3 : k::medianFilterU8C4;
    auto f32 = cn == 1 ? k::medianFilterF32C1 : cn == 3 ? k::medianFilterF32C3 : k::medianFilterF32C4;
    for (int h = 1; h <= 9; h += 2) {
      for (int w = 1; w <= 40; w += (w < 6 ? 1 : 7)) {
        Img<uint8_t> src(h, w, cn, 3, &rng);
        for (int ks : {3, 5, 7, 9, 15}) {
          cv::Mat want;
          cv::medianBlur(src.mat(), want, ks);
          Img<uint8_t> dst(h, w, cn, 2, &rng);
          const auto before = dst.data;
          // OpenCV's median replicates the edge and offers no other mode, so only kBorderReplicate
          // can be compared with it. The remaining modes are checked against medianReference
          // further down.
          ASSERT_TRUE(u8(h, w, src.stride, src.ptr(), dst.stride, dst.ptr(), ks, k::kBorderReplicate));
          expectImage(dst, before, want, "cn " + std::to_string(cn) + " " + std::to_string(h) + "x" +
                                             std::to_string(w) + " k " + std::to_string(ks));
        }
        Img<float> fsrc(h, w, cn, 1, &rng);
        cv::Mat fwant;
        // For float images OpenCV supports only the sizes 3 and 5, so 5 is the largest that can be
        // compared here.
        cv::medianBlur(fsrc.mat(), fwant, 5);
        Img<float> fdst(h, w, cn, 1, &rng);
        ASSERT_TRUE(f32(h, w, fsrc.stride, fsrc.ptr(), fdst.stride, fdst.ptr(), 5, k::kBorderReplicate));
        expectImage(fdst, fdst.data, fwant, "f32");
        // Even window: rank k*k/2 + 1 of the window reaching up and left.
        Img<uint8_t> even(h, w, cn, 0, nullptr);
        // OpenCV accepts odd sizes only, so the expected values for a window of 2 are worked out
        // by hand below.
        ASSERT_TRUE(u8(h, w, src.stride, src.ptr(), even.stride, even.ptr(), 2, k::kBorderReflect101));
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            for (int c = 0; c < cn; ++c) {
              std::vector<uint8_t> win;
              for (int dy = -1; dy <= 0; ++dy) {
                for (int dx = -1; dx <= 0; ++dx) {
                  // The window covers the pixel itself and those above, to the left and diagonally
                  // between. Indices of -1 go through the kernels' own borderIndex, so this loop
                  // tests the choice of rank and not the border rule.
                  win.push_back(src.at(k::borderIndex(y + dy, h, 4), k::borderIndex(x + dx, w, 4), c));
                }
              }
              std::sort(win.begin(), win.end());
              // Four sorted values have two middles, at indices 1 and 2. Rank 2 * 2 / 2 + 1 = 3 is
              // index 2, the upper one.
              ASSERT_EQ(even.at(y, x, c), win[2]) << y << " " << x;
            }
          }
        }
      }
    }
  }
}

// ---- streamed 8-bit variants ----

// Windows from 4 up take per-column counts: even and odd sides in every border mode, margins
// wider than the image included.
TEST(MedianKernels, WideWindowsMatchReferenceInEveryMode) {
  std::mt19937 rng(14);
  for (int cn : {1, 3, 4}) {
    auto u8 = cn == 1 ? k::medianFilterU8C1 : cn == 3 ? k::medianFilterU8C3 : k::medianFilterU8C4;
    for (int h = 1; h <= 9; h += 4) {
      for (int w = 1; w <= 40; w += (w < 6 ? 1 : 9)) {
        Img<uint8_t> src(h, w, cn, 3, &rng);
        for (int mode : kModes) {
          // Size 4 is the smallest window that takes the counting path, and 17 is wider than many
          // of these images, so columns supplied by the border enter and leave the counts.
          for (int ks : {4, 5, 6, 7, 17}) {
            Img<uint8_t> dst(h, w, cn, 2, &rng);
            const auto before = dst.data;
            ASSERT_TRUE(u8(h, w, src.stride, src.ptr(), dst.stride, dst.ptr(), ks, mode));
            expectImage(dst, before, medianReference(src, ks, mode),
                        "cn " + std::to_string(cn) + " " + std::to_string(h) + "x" +
                            std::to_string(w) + " k " + std::to_string(ks) + " mode " +
                            std::to_string(mode));
          }
        }
      }
    }
  }
}

// Each variant the processor runs, called directly: the vector widths' tails (16 and 32
// bytes), rows longer than a column strip, every border mode.
TEST(FilterKernels, StreamedVariantsMatchReferences) {
  const uint32_t flags = yew::common::getCpuInfo()->flags;
  std::mt19937 rng(13);
  std::vector<std::pair<int, int>> shapes;  // channels, width
  for (int cn : {1, 3, 4}) {
    // Widths 1 to 12 are all tried, then 19, 26, 33 and 40, so that rows end at varied distances
    // from a multiple of 16 or 32 bytes.
    for (int w = 1; w <= 40; w += (w < 12 ? 1 : 7)) shapes.push_back({cn, w});
  }
  for (auto extra : {std::pair{1, 513}, std::pair{1, 1100}, std::pair{3, 171}, std::pair{4, 129},
                     std::pair{1, 4353}}) {
    shapes.push_back(extra);
  }
  for (const k::FilterU8Variant *v : {&k::kFilterU8_fma, &k::kFilterU8_sse}) {
    // These calls bypass the dispatch, so this check is all that keeps an unsupported variant from
    // running. No flag override is needed, as the function is taken straight from the table.
    if ((flags & v->flag) != v->flag) continue;
    for (auto [cn, w] : shapes) {
      const int idx = cn == 1 ? 0 : cn == 3 ? 1 : 2;
      for (int h : {1, 2, 5}) {
        Img<uint8_t> src(h, w, cn, 6, &rng);
        for (int mode : kModes) {
          const std::string what = std::string(v->name) + " cn " + std::to_string(cn) + " " +
                                   std::to_string(h) + "x" + std::to_string(w) + " mode " +
                                   std::to_string(mode);
          for (auto ks : {std::pair{3, 0.f}, std::pair{5, 0.f}, std::pair{7, 0.f},
                          std::pair{9, 0.f}, std::pair{15, 0.f}, std::pair{11, 2.5f}}) {
            const std::vector<float> c = k::getGaussianKernel(ks.first, ks.second);
            std::vector<int32_t> tap(c.size());
            // The direct call takes finished taps, so the weights are turned into 1/256 steps here
            // with the same truncation that the public entry point shows in its known values.
            // Rounding instead would give size 9 other taps and break the match with the
            // reference.
            for (size_t i = 0; i < c.size(); ++i) tap[i] = int32_t(c[i] * 256.f);
            k::StreamTaps st;
            // The converted taps are an input to the kernel call below, so the test stops if they
            // cannot be built and does not run a kernel on an unset structure.
            ASSERT_TRUE(k::streamTaps(tap.data(), ks.first, &st)) << ks.first;
            Img<uint8_t> dst(h, w, cn, 2, &rng);
            const auto before = dst.data;
            ASSERT_TRUE(v->gaussian[idx](h, w, src.stride, src.ptr(), st, dst.stride, dst.ptr(), mode));
            expectImage(dst, before, gaussU8Reference(src, ks.first, ks.second, mode),
                        what + " gaussian " + std::to_string(ks.first));
          }
          Img<uint8_t> dst(h, w, cn, 2, &rng);
          const auto before = dst.data;
          // This table entry handles the 3 x 3 window only, so it takes no size argument.
          ASSERT_TRUE(v->median3[idx](h, w, src.stride, src.ptr(), dst.stride, dst.ptr(), mode));
          expectImage(dst, before, medianReference(src, 3, mode), what + " median");
        }
      }
    }
  }
}

// ---- scratch failures ----

TEST(FilterKernels, ScratchFailureWritesNothing) {
  std::mt19937 rng(2);
  Img<uint8_t> src(6, 9, 3, 0, &rng);
  Img<float> fsrc(6, 9, 1, 0, &rng);
  using Call = bool (*)(Img<uint8_t> &, Img<float> &, Img<uint8_t> &, Img<float> &);
  // Lambdas without captures convert to plain function pointers, so the calls fit in one table.
  // Each receives both the 8-bit and the float images and uses one pair. The sizes 6 and 9 are
  // written out in each call and must stay in step with the images built above and in the loop.
  const std::pair<const char *, Call> calls[] = {
      {"pad", [](Img<uint8_t> &s, Img<float> &, Img<uint8_t> &d, Img<float> &) {
         // This is the one call that fills the whole 12 x 18 destination. The other 8-bit calls
         // write a 6 x 9 image into its upper left part, using its stride.
         return k::padU8C3(6, 9, s.stride, s.ptr(), 12, 18, d.stride, d.ptr(), 4, 0);
       }},
      {"box", [](Img<uint8_t> &s, Img<float> &, Img<uint8_t> &d, Img<float> &) {
         return k::boxFilterU8C3(6, 9, s.stride, s.ptr(), 5, 5, true, d.stride, d.ptr(), 2);
       }},
      {"gaussian", [](Img<uint8_t> &s, Img<float> &, Img<uint8_t> &d, Img<float> &) {
         return k::gaussianBlurU8C3(6, 9, s.stride, s.ptr(), 5, 0, d.stride, d.ptr(), 1);
       }},
      {"float gaussian", [](Img<uint8_t> &, Img<float> &s, Img<uint8_t> &, Img<float> &d) {
         return k::gaussianBlurF32C1(6, 9, s.stride, s.ptr(), 7, 0, d.stride, d.ptr());
       }},
      {"fused float gaussian", [](Img<uint8_t> &, Img<float> &s, Img<uint8_t> &, Img<float> &d) {
         // Size 3 stands beside size 7 above, and a window of 5 beside 3 for the median, because
         // different sizes take different paths with allocations of their own.
         return k::gaussianBlurF32C1(6, 9, s.stride, s.ptr(), 3, 0, d.stride, d.ptr());
       }},
      {"median", [](Img<uint8_t> &s, Img<float> &, Img<uint8_t> &d, Img<float> &) {
         return k::medianFilterU8C3(6, 9, s.stride, s.ptr(), d.stride, d.ptr(), 3, 1);
       }},
      {"wide median", [](Img<uint8_t> &s, Img<float> &, Img<uint8_t> &d, Img<float> &) {
         return k::medianFilterU8C3(6, 9, s.stride, s.ptr(), d.stride, d.ptr(), 5, 1);
       }},
      {"wide box", [](Img<uint8_t> &s, Img<float> &, Img<uint8_t> &d, Img<float> &) {
         return k::boxFilterU8C3(6, 9, s.stride, s.ptr(), 9, 3, false, d.stride, d.ptr(), 4);
       }},
      {"adaptive threshold", [](Img<uint8_t> &s, Img<float> &, Img<uint8_t> &d, Img<float> &) {
         return k::adaptiveThreshold(6, 9, s.stride, s.ptr(), d.stride, d.ptr(), 255, 1, 0, 5, 0, 1);
       }},
  };
  for (const auto &c : calls) {
    // Each allocation of the call in turn fails; the first always does.
    for (int after = 0; after < 6; ++after) {
      // The destinations are built anew in each round, so the output of a call that succeeded
      // cannot hide or imitate a write by the next one.
      Img<uint8_t> dst(12, 18, 3, 0, nullptr, 7, 7);
      Img<float> fdst(6, 9, 1, 0, nullptr, 7, 7);
      const auto before = dst.data;
      const auto fbefore = fdst.data;
      k::setScratchFailureForTesting(after);
      const bool ok = c.second(src, fsrc, dst, fdst);
      // The failure is switched off right after the call and before any check, so it cannot reach
      // the next round or a later test.
      k::setScratchFailureForTesting(-1);
      if (after == 0) {
        EXPECT_FALSE(ok) << c.first;
      }
      if (!ok) {
        // The whole buffer is compared, image and padding alike. A kernel must therefore obtain
        // all its scratch memory before it stores the first output row; one that allocates midway
        // would leave a partly written image behind.
        EXPECT_EQ(dst.data, before) << c.first << " " << after;
        EXPECT_EQ(fdst.data, fbefore) << c.first << " " << after;
      }
    }
  }
}

}  // namespace
