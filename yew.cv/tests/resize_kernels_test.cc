// The bilinear and nearest-neighbour resize kernels: every member against a plain model of the
// stated arithmetic (bit for bit), OpenCV's resize as a second oracle, the vertical blends with
// and without their vector parts, and the planar entries, over sizes that enlarge, shrink, keep
// a side, start from one pixel and hit the vector tails.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "yew/cv/x86/resize.h"
#include "yew_common/cpu_info.h"

namespace {

namespace k = yew::cv::x86;

using ForcedFlags = yew::common::ForcedCpuFlags;

// The static keeps whatever flags the first call sees. The blend test first calls this after its
// ForcedFlags scope has closed, and a first call inside such a scope could latch the forced value
// for the rest of the run.
bool avxHere() {
  static const uint32_t real = yew::common::getCpuInfo()->flags;
  return real & yew::common::kCpuAvx;
}

// The order is source height, width, stride and data, then the same four for the destination.
// Strides count elements of T, not bytes: checkMember passes sw * cn + 3 for float as well.
template <typename T>
using Entry = void (*)(int32_t, int32_t, int32_t, const T *, int32_t, int32_t, int32_t, T *);

// One row of the kernel table. Only the pair of pointers matching is_float is set and the other
// pair is null, so callers test is_float before picking a pair.
struct Member {
  const char *name;
  int cn;
  bool is_float;
  Entry<uint8_t> linear_u8, nearest_u8;
  Entry<float> linear_f32, nearest_f32;
};

// Hands the kernel through when T is one byte wide and gives null otherwise. The if constexpr
// drops the branch whose return type would not match, which lets one macro row serve both element
// types.
template <typename T>
Entry<uint8_t> u8(Entry<T> f) {
  if constexpr (sizeof(T) == 1) return f; else return nullptr;
}
// The counterpart for four-byte elements: a byte kernel becomes null here.
template <typename T>
Entry<float> f32(Entry<T> f) {
  if constexpr (sizeof(T) == 4) return f; else return nullptr;
}

// The rows come from the included list in its own order, and MatchesOpenCv relies on that order:
// it takes kMembers[cn - 1] for bytes and kMembers[4 + cn - 1] for floats. Reordering the list
// would pair kernels with the wrong channel count there.
const Member kMembers[] = {
#define RESIZE_TYPE(name, T, CN)                                                               \
  {#name, CN, sizeof(T) == 4, u8<T>(k::resizeLinear##name), u8<T>(k::resizeNearest##name),     \
   f32<T>(k::resizeLinear##name), f32<T>(k::resizeNearest##name)},
#include "yew/cv/x86/resize_types.inc"
#undef RESIZE_TYPE
};

// ---- the model: each step as stated, nothing shared with the kernels ----

struct Axis {
  std::vector<int> ofs;  // left tap / upper row per destination pixel
  std::vector<float> w0, w1;
  // First destination index whose left tap is the last source pixel. From there on a right tap
  // would lie outside the row. It equals dst when there is no such index, and stays dst for an
  // axis built without clamping.
  int xmax;
};

// Maps destination pixel centres back to the source. For 2 -> 4 the scale is 0.5 and the positions
// are -0.25, 0.25, 0.75 and 1.25. With clamping the left taps become 0, 0, 0, 1, the right weights
// 0, 0.25, 0.75, 0, and xmax is 3.
Axis modelAxis(int src, int dst, bool clamp) {
  // The ratio is rounded to float, inverted in double and rounded to float again. Computing src /
  // dst directly could give a scale that differs in its last bit, and the comparison is bit for
  // bit.
  const float inv = static_cast<float>(dst) / static_cast<float>(src);
  const float scale = static_cast<float>(1.0 / static_cast<double>(inv));
  Axis a{{}, {}, {}, dst};
  for (int d = 0; d < dst; ++d) {
    // The product and the half-pixel shift are done in double, with a single rounding to float at
    // the end.
    float f = static_cast<float>((d + 0.5) * static_cast<double>(scale) - 0.5);
    int s = static_cast<int>(std::floor(f));
    f = f - static_cast<float>(s);
    // Positions left of the first centre take pixel 0 with full weight. The vertical axis skips
    // this and keeps, say, row -1 with weight 0.75, because modelLinear clamps the row numbers
    // instead.
    if (clamp && s < 0) s = 0, f = 0;
    // This runs after the lower clamp, so a one-pixel source passes through both: s becomes 0,
    // which is also src - 1, and xmax ends up 0. No column then has a right tap.
    if (clamp && s >= src - 1) a.xmax = std::min(a.xmax, d), s = src - 1, f = 0;
    a.ofs.push_back(s);
    a.w0.push_back(1.0f - f);
    a.w1.push_back(f);
  }
  return a;
}

// Turns a weight into fixed point with 2048 standing for 1.0, so 0.25 becomes 512. In the default
// rounding mode nearbyint takes ties to even. The clamp keeps the result within 16 signed bits.
int fixed(float w) {
  return std::clamp(static_cast<int>(std::nearbyint(w * 2048.0f)), -32768, 32767);
}

// Blends two source rows horizontally, then blends the two results vertically. The out argument
// arrives holding the canary and only dw * cn elements of each row are replaced, so the returned
// image also states what the padding must look like.
template <typename T>
std::vector<T> modelLinear(const std::vector<T> &src, int sh, int sw, int ss, int cn, int dh, int dw,
                           int ds, std::vector<T> out) {
  const Axis ax = modelAxis(sw, dw, true), ay = modelAxis(sh, dh, false);
  for (int dy = 0; dy < dh; ++dy) {
    // Above the first centre and below the last one both entries name the same row, which is then
    // blended with itself under the unclamped weights.
    const int r[2] = {std::clamp(ay.ofs[dy], 0, sh - 1), std::clamp(ay.ofs[dy] + 1, 0, sh - 1)};
    for (int dx = 0; dx < dw; ++dx) {
      for (int c = 0; c < cn; ++c) {
        const int x = ax.ofs[dx] * cn + c;
        if constexpr (sizeof(T) == 1) {
          int h[2];
          for (int i = 0; i < 2; ++i) {
            const T *s = &src[r[i] * ss];
            // From xmax on the pixel is scaled by 2048 alone, giving it the same fixed-point scale
            // as the two-tap sum without touching s[x + cn].
            h[i] = dx < ax.xmax ? s[x] * fixed(ax.w0[dx]) + s[x + cn] * fixed(ax.w1[dx]) : s[x] * 2048;
          }
          const int b0 = fixed(ay.w0[dy]), b1 = fixed(ay.w1[dy]);
          // Each product is shifted before the sum, so the truncations happen separately and
          // cannot be merged. For the row 0, 255 enlarged to 4, column 1 has h = 255 * 512 =
          // 130560; 130560 >> 4 is 8160, 2048 * 8160 >> 16 is 255, and (255 + 2) >> 2 gives 64.
          out[dy * ds + dx * cn + c] =
              static_cast<T>((((b0 * (h[0] >> 4)) >> 16) + ((b1 * (h[1] >> 4)) >> 16) + 2) >> 2);
        } else {
          float h[2];
          for (int i = 0; i < 2; ++i) {
            const T *s = &src[r[i] * ss];
            if (dx < ax.xmax) {
              // Two rounded products and one rounded sum. A fused multiply-add rounds once and can
              // differ in the last bit, yet the kernels must give this result at the level with
              // the FMA flag too.
              const float p = s[x] * ax.w0[dx], q = s[x + cn] * ax.w1[dx];
              h[i] = p + q;
            } else {
              h[i] = s[x];
            }
          }
          // Both rows are multiplied even when a weight is 0, so an infinity in the second row
          // still reaches the result as NaN.
          const float p = ay.w0[dy] * h[0], q = ay.w1[dy] * h[1];
          out[dy * ds + dx * cn + c] = p + q;
        }
      }
    }
  }
  return out;
}

// Takes the floor of the destination index times the inverse ratio, without the half-pixel shift
// of the bilinear model. For 3 -> 2 the step is 1.5, so column 1 reads source column 1.
template <typename T>
std::vector<T> modelNearest(const std::vector<T> &src, int sh, int sw, int ss, int cn, int dh, int dw,
                            int ds, std::vector<T> out) {
  // The steps stay in double throughout, unlike the float scale of modelAxis.
  const double fx = 1.0 / (static_cast<double>(dw) / sw), fy = 1.0 / (static_cast<double>(dh) / sh);
  for (int dy = 0; dy < dh; ++dy) {
    // Keeps the index inside the image should the rounded product reach the source side.
    const int sy = std::min(static_cast<int>(std::floor(dy * fy)), sh - 1);
    for (int dx = 0; dx < dw; ++dx) {
      const int sx = std::min(static_cast<int>(std::floor(dx * fx)), sw - 1);
      for (int c = 0; c < cn; ++c) out[dy * ds + dx * cn + c] = src[sy * ss + sx * cn + c];
    }
  }
  return out;
}

// Source and destination side pairs: 1-pixel sources, equal sides, halving, doubling, odd
// ratios, and widths around the 16- and 4-element blocks of the blends.
const std::pair<int, int> kSides[] = {{1, 1},  {1, 5},   {5, 1},  {2, 4},  {4, 2},  {3, 2},
                                      {7, 7},  {17, 33}, {33, 17}, {64, 16}, {16, 64}, {15, 31},
                                      {31, 15}, {70, 69}, {5, 21}, {9, 4}};
// And for the model: 8-element horizontal steps exactly and one past, and a downscale whose
// steps run up to the end of the source row.
const std::pair<int, int> kStepSides[] = {{8, 8}, {9, 8}, {9, 9}, {200, 67}, {97, 96}};

// Bytes cover 0 to 255 and floats roughly the same span with fractions. The generator is passed
// in, so the images follow from the seed and from the order of the calls.
template <typename T>
std::vector<T> randomImage(size_t n, std::mt19937 *rng) {
  std::vector<T> v(n);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (auto &x : v) x = sizeof(T) == 1 ? static_cast<T>((*rng)() & 255) : static_cast<T>(unit(*rng) * 255.0f);
  return v;
}

// Runs both kernels of one member over 21 width pairs times 5 height pairs. An ASSERT leaves only
// this function, so after a mismatch the caller still goes on to the next member.
template <typename T>
void checkMember(const Member &m, Entry<T> linear, Entry<T> nearest, std::mt19937 *rng) {
  const int cn = m.cn;
  std::vector<std::pair<int, int>> sides(std::begin(kSides), std::end(kSides));
  sides.insert(sides.end(), std::begin(kStepSides), std::end(kStepSides));
  for (const auto &[sw, dw] : sides) {
    for (const auto &[sh, dh] : {std::pair{1, 3}, std::pair{3, 1}, std::pair{2, 5}, std::pair{6, 4},
                                 std::pair{5, 5}}) {
      // Three spare elements per source row and five per destination row make the strides differ
      // from the widths, so a kernel that ignored a stride would read or write the wrong place.
      const int ss = sw * cn + 3, ds = dw * cn + 5;
      const std::vector<T> src = randomImage<T>(static_cast<size_t>(sh) * ss, rng);
      // The destination starts from random contents instead of one constant, and the models start
      // from the same copy.
      const std::vector<T> canary = randomImage<T>(static_cast<size_t>(dh) * ds, rng);
      const std::string what = std::string(m.name) + " " + std::to_string(sw) + "x" +
                               std::to_string(sh) + " -> " + std::to_string(dw) + "x" +
                               std::to_string(dh);
      std::vector<T> got = canary;
      linear(sh, sw, ss, src.data(), dh, dw, ds, got.data());
      const std::vector<T> want = modelLinear(src, sh, sw, ss, cn, dh, dw, ds, canary);
      // Comparing the raw bytes of the whole buffer also covers the row padding, and for float it
      // tells 0.0 from -0.0.
      ASSERT_EQ(memcmp(got.data(), want.data(), got.size() * sizeof(T)), 0) << "linear " << what;
      got = canary;
      nearest(sh, sw, ss, src.data(), dh, dw, ds, got.data());
      const std::vector<T> near = modelNearest(src, sh, sw, ss, cn, dh, dw, ds, canary);
      ASSERT_EQ(memcmp(got.data(), near.data(), got.size() * sizeof(T)), 0) << "nearest " << what;
    }
  }
}

TEST(ResizeKernels, EveryMemberMatchesTheModelBitForBit) {
  std::mt19937 rng(3);
  // Read before any flags are forced, since the loop has to know what the machine can really run.
  const uint32_t real = yew::common::getCpuInfo()->flags;
  for (uint32_t flags : {0u, yew::common::kCpuSse | yew::common::kCpuAvx,
                         yew::common::kCpuSse | yew::common::kCpuAvx | yew::common::kCpuFma}) {
    // A level is skipped unless all of its flags are present; forcing it regardless could execute
    // instructions the processor lacks.
    if ((real & flags) != flags) continue;
    ForcedFlags forced(flags);
    for (const Member &m : kMembers) {
      if (m.is_float) {
        checkMember<float>(m, m.linear_f32, m.nearest_f32, &rng);
      } else {
        checkMember<uint8_t>(m, m.linear_u8, m.nearest_u8, &rng);
      }
    }
  }
}

TEST(ResizeKernels, StatedExamples) {
  const uint8_t row[2] = {0, 255};
  uint8_t out[4];
  k::resizeLinearU8C1(1, 2, 2, row, 1, 4, 4, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 64, 191, 255}));
  const uint8_t sq[4] = {0, 255, 255, 0};
  uint8_t big[16];
  // Entry 5 of the result shows both passes: row 0 gives 130560 and row 1 gives 391680, or 8160
  // and 24480 after the shift by 4. With weights 1536 and 512 each product shifts down to 191, and
  // (191 + 191 + 2) >> 2 is 96.
  k::resizeLinearU8C1(2, 2, 2, sq, 4, 4, 4, big);
  EXPECT_EQ(std::vector<uint8_t>(big, big + 16),
            (std::vector<uint8_t>{0, 64, 191, 255, 64, 96, 159, 191, 191, 159, 96, 64, 255, 191, 64, 0}));
  // Nearest: 2 -> 4 takes 0, 0, 1, 1; 4 -> 2 takes 0, 2; 3 -> 2 takes 0, 1.
  const uint8_t cols[4] = {10, 11, 12, 13};
  uint8_t n4[4], n2[2], n3[2];
  k::resizeNearestU8C1(1, 2, 2, cols, 1, 4, 4, n4);
  k::resizeNearestU8C1(1, 4, 4, cols, 1, 2, 2, n2);
  k::resizeNearestU8C1(1, 3, 3, cols, 1, 2, 2, n3);
  EXPECT_EQ(std::vector<uint8_t>(n4, n4 + 4), (std::vector<uint8_t>{10, 10, 11, 11}));
  EXPECT_EQ(std::vector<uint8_t>(n2, n2 + 2), (std::vector<uint8_t>{10, 12}));
  EXPECT_EQ(std::vector<uint8_t>(n3, n3 + 2), (std::vector<uint8_t>{10, 11}));
  // Equal sides reproduce the source; a one-pixel-wide source never reads its right neighbour.
  std::mt19937 rng(1);
  const std::vector<uint8_t> img = randomImage<uint8_t>(9 * 13 * 3, &rng);
  std::vector<uint8_t> same(img.size());
  // At equal sides the weights are 2048 and 0. A value v becomes v * 128 after the first shift and
  // 4 * v after the second, and (4 * v + 2) >> 2 is v again.
  k::resizeLinearU8C3(9, 13, 39, img.data(), 9, 13, 39, same.data());
  EXPECT_EQ(same, img);
  const float col[3] = {1.0f, 2.0f, 3.0f};
  float wide[3 * 4];
  // Column 0 of a stride-1 image: reading a right tap would pick up the next row's pixel.
  k::resizeLinearF32C1(3, 1, 1, col, 3, 4, 4, wide);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(wide[y * 4 + x], wide[y * 4]) << y << "," << x;
  }
}

TEST(ResizeKernels, FloatZeroWeightsStillMultiply) {
  // The infinity sits under the zero weight: 0 * INFINITY is NaN and spreads through the sum. A
  // kernel that skipped zero weights would return 1 here.
  const float row[4] = {1.0f, INFINITY, 3.0f, 4.0f};
  float out[8];
  k::resizeLinearF32C1(1, 4, 4, row, 1, 8, 8, out);
  // Destination column 0 sits left of the first centre (weights 1, 0 on pixels 0 and 1).
  EXPECT_TRUE(std::isnan(out[0]));
}

TEST(ResizeKernels, MatchesOpenCv) {
  std::mt19937 rng(31);
  size_t pixels = 0, exact = 0;
  for (const auto &[sw, dw] : kSides) {
    for (const auto &[sh, dh] : {std::pair{7, 19}, std::pair{20, 6}, std::pair{1, 4}}) {
      for (int cn : {1, 2, 3, 4}) {
        // The const covers only the header; randu still fills the pixels behind it. Its upper
        // bound of 256 is exclusive.
        const cv::Mat src(sh, sw, CV_8UC(cn));
        cv::randu(src, 0, 256);
        cv::Mat want, got(dh, dw, CV_8UC(cn)), near(dh, dw, CV_8UC(cn)), cvnear;
        cv::resize(src, want, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
        cv::resize(src, cvnear, cv::Size(dw, dh), 0, 0, cv::INTER_NEAREST);
        const Member &m = kMembers[cn - 1];
        m.linear_u8(sh, sw, static_cast<int32_t>(src.step), src.data, dh, dw,
                    static_cast<int32_t>(got.step), got.data);
        m.nearest_u8(sh, sw, static_cast<int32_t>(src.step), src.data, dh, dw,
                     static_cast<int32_t>(near.step), near.data);
        const std::string what = std::to_string(sw) + "x" + std::to_string(sh) + " -> " +
                                 std::to_string(dw) + "x" + std::to_string(dh) + " C" + std::to_string(cn);
        // Bilinear bytes may be off by one from OpenCV, but nearest-neighbour must agree exactly.
        EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 1) << what;
        EXPECT_EQ(cv::norm(near, cvnear, cv::NORM_INF), 0) << what;
        pixels += got.total() * cn;
        // Reshaping to one channel makes each channel value an element of its own, so countNonZero
        // counts differing values and matches the unit of pixels.
        cv::Mat differ = got.reshape(1) != want.reshape(1);
        exact += got.total() * cn - static_cast<size_t>(cv::countNonZero(differ));
        // Float: the single-precision scale moves positions by a few ulps at most.
        cv::Mat fsrc, fwant;
        src.convertTo(fsrc, CV_32F, 1.0 / 255);
        cv::resize(fsrc, fwant, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
        cv::Mat fgot(dh, dw, CV_32FC(cn));
        // The float entry wants its stride in elements, which is step1(); step would be the byte
        // count, four times as large.
        kMembers[4 + cn - 1].linear_f32(sh, sw, static_cast<int32_t>(fsrc.step1()),
                                        fsrc.ptr<float>(), dh, dw, static_cast<int32_t>(fgot.step1()),
                                        fgot.ptr<float>());
        // The tolerance is relative but never below 1e-5, so dark images are not held to a
        // vanishing bound.
        EXPECT_LE(cv::norm(fgot, fwant, cv::NORM_INF), 1e-5 * std::max(1.0, cv::norm(fwant, cv::NORM_INF)))
            << what << " float";
      }
    }
  }
  EXPECT_GT(static_cast<double>(exact) / pixels, 0.9);  // exact in most cases
}

TEST(ResizeKernels, VerticalBlendsAgreeWithAndWithoutTheirVectorParts) {
  std::mt19937 rng(37);
  for (int n = 0; n <= 66; ++n) {
    // The extra element gives n = 0 a valid buffer and, in the outputs, serves as a guard just
    // past the end.
    std::vector<int32_t> h0(n + 1), h1(n + 1);
    for (int j = 0; j < n; ++j) h0[j] = static_cast<int32_t>(rng() % (255 * 2049)), h1[j] = static_cast<int32_t>(rng() % (255 * 2049));
    // The two weights add up to 2048, the fixed-point 1.0.
    const int16_t beta[2] = {1234, 814};
    const int32_t *const rows[2] = {h0.data(), h1.data()};
    std::vector<uint8_t> got(n + 1, 0xEE);
    const int32_t done = k::blendRowsVerticalU8Sse(rows, got.data(), beta, n);
    // The vector part returns how many elements it finished: blocks of 16, then blocks of 4. For n
    // = 27 that is 16 + 8 = 24, leaving 3 for the scalar tail.
    EXPECT_EQ(done, 16 * (n / 16) + 4 * ((n % 16) / 4));
    k::blendRowsVerticalU8(rows, got.data(), beta, n);
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(got[j], (((beta[0] * (h0[j] >> 4)) >> 16) + ((beta[1] * (h1[j] >> 4)) >> 16) + 2) >> 2) << j;
    }
    EXPECT_EQ(got[n], 0xEE);

    std::vector<float> f0(n + 1), f1(n + 1);
    for (int j = 0; j < n; ++j) f0[j] = static_cast<float>(rng()) / 7e6f, f1[j] = static_cast<float>(rng()) / 3e6f;
    const float fb[2] = {0.3f, 0.7f};
    const float *const frows[2] = {f0.data(), f1.data()};
    std::vector<float> plain(n + 1, -2.0f), wide(n + 1, -2.0f);
    {
      ForcedFlags off(0);
      // Without the AVX flag the vector part must report 0 elements and leave the output alone, as
      // the next check confirms.
      EXPECT_EQ(k::blendRowsVerticalF32Avx(frows, plain.data(), fb, n), 0);
      EXPECT_EQ(plain[0], -2.0f);
      k::blendRowsVerticalF32(frows, plain.data(), fb, n);
    }
    for (int j = 0; j < n; ++j) {
      const float p = fb[0] * f0[j], q = fb[1] * f1[j];
      EXPECT_EQ(plain[j], p + q) << j;
    }
    if (avxHere()) {
      const int32_t avx = k::blendRowsVerticalF32Avx(frows, wide.data(), fb, n);
      EXPECT_EQ(avx, n >= 8 ? 8 * (n / 8) : 0);
      // The element right after the last full block must be untouched. The index stays valid when
      // avx equals n because of the extra element.
      EXPECT_EQ(wide[avx], -2.0f);
      k::blendRowsVerticalF32(frows, wide.data(), fb, n);
      // Bit equality including the guard: the AVX path and the plain path must round alike.
      EXPECT_EQ(memcmp(wide.data(), plain.data(), wide.size() * sizeof(float)), 0) << n;
    }
  }
}

// Planar entries: luma by the 1-channel member, chroma at the halved sizes (pairs kept).
TEST(ResizeKernels, PlanarEntriesResizeEachPlane) {
  std::mt19937 rng(41);
  // All sides are even, so halving them for chroma is exact. The last case shrinks chroma to a
  // single source pixel, enlarged to 17 columns.
  for (const auto &[sw, sh, dw, dh] : {std::tuple{4, 2, 10, 6}, std::tuple{66, 18, 32, 40},
                                       std::tuple{2, 2, 34, 2}}) {
    // Four different paddings, so a mixed-up luma and chroma stride would show. A chroma row of sw
    // + 1 bytes fits sw / 2 interleaved pairs as well as the sw / 2 bytes of a separate plane.
    const int sys = sw + 3, scs = sw + 1, dys = dw + 5, dcs = dw + 3;
    const auto y = randomImage<uint8_t>(static_cast<size_t>(sh) * sys, &rng);
    const auto c = randomImage<uint8_t>(static_cast<size_t>(sh / 2) * scs, &rng);
    const auto v = randomImage<uint8_t>(static_cast<size_t>(sh / 2) * scs, &rng);
    const auto ycanary = randomImage<uint8_t>(static_cast<size_t>(dh) * dys, &rng);
    const auto ccanary = randomImage<uint8_t>(static_cast<size_t>(dh / 2) * dcs, &rng);
    for (int linear = 0; linear < 2; ++linear) {
      // Picks the model for the current kind, so the checks below read the same for bilinear and
      // nearest.
      auto model = [&](const std::vector<uint8_t> &p, int h, int w, int s, int cn, int th, int tw, int ts,
                       const std::vector<uint8_t> &canary) {
        return linear ? modelLinear(p, h, w, s, cn, th, tw, ts, canary)
                      : modelNearest(p, h, w, s, cn, th, tw, ts, canary);
      };
      for (auto nv : {k::resizeLinearNV12, k::resizeLinearNV21, k::resizeNearestNV12, k::resizeNearestNV21}) {
        // Skips the two entries whose kind differs from the model chosen in this pass.
        if ((nv == k::resizeLinearNV12 || nv == k::resizeLinearNV21) != (linear == 1)) continue;
        auto oy = ycanary, oc = ccanary;
        nv(sh, sw, sys, y.data(), scs, c.data(), dh, dw, dys, oy.data(), dcs, oc.data());
        EXPECT_EQ(oy, model(y, sh, sw, sys, 1, dh, dw, dys, ycanary));
        // NV12 and NV21 share one expectation: chroma is a 2-channel image whose pair order is
        // kept, whichever component comes first.
        EXPECT_EQ(oc, model(c, sh / 2, sw / 2, scs, 2, dh / 2, dw / 2, dcs, ccanary));
      }
      // U and V start from the same canary but have different sources, so swapped planes would
      // fail.
      auto oy = ycanary, ou = ccanary, ov = ccanary;
      (linear ? k::resizeLinearYU12 : k::resizeNearestYU12)(sh, sw, sys, y.data(), scs, c.data(), scs,
                                                            v.data(), dh, dw, dys, oy.data(), dcs,
                                                            ou.data(), dcs, ov.data());
      EXPECT_EQ(oy, model(y, sh, sw, sys, 1, dh, dw, dys, ycanary));
      EXPECT_EQ(ou, model(c, sh / 2, sw / 2, scs, 1, dh / 2, dw / 2, dcs, ccanary));
      EXPECT_EQ(ov, model(v, sh / 2, sw / 2, scs, 1, dh / 2, dw / 2, dcs, ccanary));
    }
  }
}

}  // namespace
