// The colour kernels: every member of every instruction-set variant against a plain reference
// of the fixed-point equations over widths and heights that hit the vector blocks and their
// tails, with padded rows whose padding must survive; OpenCV as the oracle where it computes the
// same equations.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "yew/cv/x86/colour.h"
#include "yew_common/cpu_info.h"

namespace {

namespace k = yew::cv::x86;

// The .inc file is a list of COLOUR_VARIANT lines; this expansion keeps only the names, and the
// tests read the flag from the variant record.
const k::ColourVariant *const kColourVariants[] = {
#define COLOUR_VARIANT(name, flag) &k::kColour_##name,
#include "yew/cv/x86/colour_variants.inc"
#undef COLOUR_VARIANT
};

// The static keeps the processor's own word, so a word forced later does not change the answer;
// the first call must come before any ForcedFlags. All bits of flag have to be present: 0x141
// fails where only 0x41 is reported.
bool runsHere(uint32_t flag) {
  static const uint32_t real = yew::common::getCpuInfo()->flags;
  return (real & flag) == flag;
}

using ForcedFlags = yew::common::ForcedCpuFlags;

// ---- plain references ----

uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Fixed point with 20 fraction bits: 524288 is one half, so the shift rounds to nearest before the
// clamp. Luma under 16 counts as 16. For Y = 126 and neutral chroma of 128, (110 * 1220542 +
// 524288) >> 20 is 128 in all three channels.
void refYuvPixel(int Y, int U, int V, int rgb[3]) {
  const int y = std::max(Y - 16, 0) * 1220542, u = U - 128, v = V - 128;
  rgb[0] = clamp8((y + 1673527 * v + 524288) >> 20);
  rgb[1] = clamp8((y - 852492 * v - 409993 * u + 524288) >> 20);
  rgb[2] = clamp8((y + 2116026 * u + 524288) >> 20);
}

// 17301504 is 16 * 2^20 plus the rounding half. Pure red gives (269484 * 255 + 17301504) >> 20 =
// 82.
int refLuma(int r, int g, int b) { return clamp8((269484 * r + 528482 * g + 102760 * b + 17301504) >> 20); }
// 134742016 is 128 * 2^20 plus the rounding half. The three weights of either chroma sum to 1,
// next to nothing at this scale, so any gray comes out as 128.
int refU(int r, int g, int b) { return clamp8((460324 * b - 305135 * g - 155188 * r + 134742016) >> 20); }
int refV(int r, int g, int b) { return clamp8((460324 * r - 385875 * g - 74448 * b + 134742016) >> 20); }

// A 4:2:0 image in three separately padded planes (NV layouts use y and c).
struct Yuv {
  int w, h, ys, cs;
  std::vector<uint8_t> y, u, v;  // u: the chroma plane of NV12/NV21
};

// Pixels and padding both get random bytes. Interleaved chroma rows hold w bytes and planar ones w
// / 2: for w = 70 the strides are 75 and 40. At least one row is allocated, so the pointers have
// storage behind them when h is 0.
Yuv makeYuv(int w, int h, bool interleaved, std::mt19937 *rng) {
  Yuv im{w, h, w + 3, (interleaved ? w : w / 2) + 5, {}, {}, {}};
  im.y.resize(static_cast<size_t>(std::max(h, 1)) * im.ys);
  im.u.resize(static_cast<size_t>(std::max(h / 2, 1)) * im.cs);
  im.v.resize(im.u.size());
  for (auto *p : {&im.y, &im.u, &im.v}) {
    for (auto &b : *p) b = static_cast<uint8_t>((*rng)());
  }
  return im;
}

// r and kx count chroma samples, not pixels. Layouts other than the two NV ones read U from u and
// V from v, whichever plane a packed buffer would put first.
void chromaOf(const Yuv &im, int layout, int r, int kx, int *U, int *V) {
  const uint8_t *c = im.u.data() + r * im.cs;
  if (layout == k::kNv12) {
    *U = c[2 * kx], *V = c[2 * kx + 1];
  } else if (layout == k::kNv21) {
    *V = c[2 * kx], *U = c[2 * kx + 1];
  } else {
    *U = c[kx], *V = im.v[r * im.cs + kx];
  }
}

// Expected output: canary bytes where nothing is to be written.
std::vector<uint8_t> refYuvToRgb(const Yuv &im, int layout, int bgr, int cn, int os,
                                 const std::vector<uint8_t> &canary) {
  // Starting from a copy of the untouched output buffer lets one comparison of whole vectors check
  // both the pixels and the padding after each row.
  std::vector<uint8_t> out = canary;
  for (int y = 0; y < im.h; ++y) {
    for (int x = 0; x < im.w; ++x) {
      int U, V, rgb[3];
      // Halving both coordinates gives a 2x2 block one chroma sample, with no interpolation:
      // pixels (2,0), (3,0), (2,1) and (3,1) take column 1 of chroma row 0.
      chromaOf(im, layout, y / 2, x / 2, &U, &V);
      refYuvPixel(im.y[y * im.ys + x], U, V, rgb);
      uint8_t *o = out.data() + y * os + x * cn;
      o[0] = rgb[bgr ? 2 : 0], o[1] = rgb[1], o[2] = rgb[bgr ? 0 : 2];
      if (cn == 4) o[3] = 255;
    }
  }
  return out;
}

std::vector<uint8_t> randomBytes(size_t n, std::mt19937 *rng) {
  std::vector<uint8_t> b(n);
  for (auto &x : b) x = static_cast<uint8_t>((*rng)());
  return b;
}

std::string sizeName(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// ---- YUV to RGB ----

using Yuv3Entry = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, const uint8_t *,
                           int32_t, const uint8_t *, int32_t, uint8_t *);
using Yuv2Entry = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, const uint8_t *,
                           int32_t, uint8_t *);
using SingleEntry = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, uint8_t *);

// Either planes3 or planes2 is set and the other is null, depending on whether chroma comes in two
// planes or one; single is set in both cases.
struct YuvEntry {
  const char *name;
  int layout, bgr, cn;
  Yuv3Entry planes3;
  Yuv2Entry planes2;
  SingleEntry single;
  int cv_code;  // cv::cvtColor code of the same conversion on one buffer
};

#define CV_CODE(layout, bgr, cn)                                                             \
  (layout == k::kNv12   ? (cn == 3 ? (bgr ? cv::COLOR_YUV2BGR_NV12 : cv::COLOR_YUV2RGB_NV12)  \
                                   : (bgr ? cv::COLOR_YUV2BGRA_NV12 : cv::COLOR_YUV2RGBA_NV12)) \
   : layout == k::kNv21 ? (cn == 3 ? (bgr ? cv::COLOR_YUV2BGR_NV21 : cv::COLOR_YUV2RGB_NV21)  \
                                   : (bgr ? cv::COLOR_YUV2BGRA_NV21 : cv::COLOR_YUV2RGBA_NV21)) \
   : layout == k::kYu12 ? (cn == 3 ? (bgr ? cv::COLOR_YUV2BGR_I420 : cv::COLOR_YUV2RGB_I420)  \
                                   : (bgr ? cv::COLOR_YUV2BGRA_I420 : cv::COLOR_YUV2RGBA_I420)) \
                        : (cn == 3 ? (bgr ? cv::COLOR_YUV2BGR_YV12 : cv::COLOR_YUV2RGB_YV12)  \
                                   : (bgr ? cv::COLOR_YUV2BGRA_YV12 : cv::COLOR_YUV2RGBA_YV12)))

// The plane and single-buffer forms are overloads of one name, so each static_cast selects one by
// its signature and fails to compile if there is none.
const YuvEntry kYuvEntries[] = {
#define YUV_TO_RGB(name, layout, bgr, cn)                                                   \
  {#name, k::layout, bgr, cn, static_cast<Yuv3Entry>(k::name), nullptr,                     \
   static_cast<SingleEntry>(k::name), CV_CODE(k::layout, bgr, cn)},
#define YUV2_TO_RGB(name, layout, bgr, cn)                                                  \
  {#name, k::layout, bgr, cn, nullptr, static_cast<Yuv2Entry>(k::name),                     \
   static_cast<SingleEntry>(k::name), CV_CODE(k::layout, bgr, cn)},
#include "yew/cv/x86/colour_yuv_to_rgb.inc"
#undef YUV_TO_RGB
#undef YUV2_TO_RGB
};

// Calls the table members directly, past the run-time selection, so members that the entries would
// pass over are tested too. Sizes step by 2 because a 2x2 block shares its chroma; size 0 must
// leave the output untouched.
TEST(ColourKernels, EveryVariantMemberMatchesTheReferenceOverBlocksAndTails) {
  std::mt19937 rng(5);
  // Guards against a run in which everything was skipped: one complete variant has 3 layouts x 2
  // byte orders x 2 channel counts = 12 members.
  int checked = 0;
  for (const k::ColourVariant *v : kColourVariants) {
    if (!runsHere(v->flag)) continue;
    for (int layout = 0; layout < 3; ++layout) {
      for (int bgr = 0; bgr < 2; ++bgr) {
        for (int four = 0; four < 2; ++four) {
          const k::YuvToRgbKernel kernel = v->yuv_to_rgb[layout][bgr][four];
          if (!kernel) continue;
          ++checked;
          const int cn = four ? 4 : 3;
          for (int h = 0; h <= 6; h += 2) {
            for (int w = 0; w <= 70; w += 2) {
              const Yuv im = makeYuv(w, h, layout != k::kYu12, &rng);
              const int os = w * cn + 7;
              std::vector<uint8_t> out = randomBytes(static_cast<size_t>(std::max(h, 1)) * os, &rng);
              const std::vector<uint8_t> want = refYuvToRgb(im, layout, bgr, cn, os, out);
              kernel(h, w, im.ys, im.y.data(), im.cs, im.u.data(), im.cs, im.v.data(), os, out.data());
              ASSERT_EQ(out, want) << v->name << " layout " << layout << " bgr " << bgr << " cn "
                                   << cn << " " << sizeName(w, h);
            }
          }
        }
      }
    }
  }
  EXPECT_GE(checked, 12);  // at least the portable members ran
}

// The members each flag word selects: the widest variant that has the member.
TEST(ColourKernels, EntriesPickTheWidestVariantWithTheMember) {
  // 0x141 is kCpuFma, kCpuAvx and kCpuSse together. The blocks below only compare function
  // pointers and convert no pixels.
  if (!runsHere(0x141)) GTEST_SKIP() << "needs the 256-bit level to force every choice";
  {
    // The choice falls per member, not per variant: even with the full word, YU12 to RGBA lands in
    // the AVX variant and NV21 to BGRA in kColour_sse.
    ForcedFlags f(0x141);
    EXPECT_EQ(k::yuvToRgbKernel(k::kNv12, 0, 0), k::kColour_fma.yuv_to_rgb[k::kNv12][0][0]);
    EXPECT_EQ(k::yuvToRgbKernel(k::kYu12, 1, 0), k::kColour_fma.yuv_to_rgb[k::kYu12][1][0]);
    EXPECT_EQ(k::yuvToRgbKernel(k::kYu12, 0, 1), k::kColour_avx.yuv_to_rgb[k::kYu12][0][1]);
    EXPECT_EQ(k::yuvToRgbKernel(k::kNv21, 1, 1), k::kColour_sse.yuv_to_rgb[k::kNv21][1][1]);
    EXPECT_EQ(k::rgbToYuvKernel(k::kYu12, 1, 0), k::kColour_fma.rgb_to_yuv[k::kYu12][1][0]);
    EXPECT_EQ(k::toGrayKernel(1, 1), k::kColour_fma.to_gray_u8[1][1]);
  }
  {
    // Without the FMA bit the YU12 member comes from the AVX variant, while the other three
    // checked here fall to kColour_sse.
    ForcedFlags f(0x41);
    EXPECT_EQ(k::yuvToRgbKernel(k::kYu12, 1, 0), k::kColour_avx.yuv_to_rgb[k::kYu12][1][0]);
    EXPECT_EQ(k::yuvToRgbKernel(k::kNv12, 0, 0), k::kColour_sse.yuv_to_rgb[k::kNv12][0][0]);
    EXPECT_EQ(k::rgbToYuvKernel(k::kNv12, 0, 1), k::kColour_sse.rgb_to_yuv[k::kNv12][0][1]);
    EXPECT_EQ(k::toGrayKernel(0, 0), k::kColour_sse.to_gray_u8[0][0]);
  }
  {
    // kColour_sse is the last resort even with no bit set, kCpuSse included.
    ForcedFlags f(0);
    EXPECT_EQ(k::yuvToRgbKernel(k::kYu12, 0, 0), k::kColour_sse.yuv_to_rgb[k::kYu12][0][0]);
  }
}

// One buffer in OpenCV's placement: Y rows of stride w, then the chroma as the layout puts it.
std::vector<uint8_t> packSingle(const Yuv &im, int layout) {
  std::vector<uint8_t> b;
  // Copies w bytes of each row and drops the padding. A 70x6 image packs into 420 luma and 210
  // chroma bytes.
  for (int y = 0; y < im.h; ++y) b.insert(b.end(), &im.y[y * im.ys], &im.y[y * im.ys] + im.w);
  if (layout == k::kNv12 || layout == k::kNv21) {
    for (int r = 0; r < im.h / 2; ++r) b.insert(b.end(), &im.u[r * im.cs], &im.u[r * im.cs] + im.w);
    return b;
  }
  const std::vector<uint8_t> &first = layout == k::kYv12 ? im.v : im.u;
  const std::vector<uint8_t> &second = layout == k::kYv12 ? im.u : im.v;
  for (int r = 0; r < im.h / 2; ++r) b.insert(b.end(), &first[r * im.cs], &first[r * im.cs] + im.w / 2);
  for (int r = 0; r < im.h / 2; ++r) b.insert(b.end(), &second[r * im.cs], &second[r * im.cs] + im.w / 2);
  return b;
}

// Goes through the public entries, with the flag word forced so that one machine exercises the
// choice at several levels. Three results must agree with the reference or each other: the entry
// on separate planes, the entry on one packed buffer, and OpenCV on that same buffer.
TEST(ColourKernels, EntriesInBothFormsMatchOpenCvUnderEveryFlagWord) {
  std::mt19937 rng(9);
  for (uint32_t flags : {0u, 0x41u, 0x141u}) {
    if (!runsHere(flags)) continue;
    ForcedFlags forced(flags);
    for (const YuvEntry &e : kYuvEntries) {
      for (const auto &[w, h] : {std::pair{70, 6}, std::pair{16, 2}, std::pair{34, 4}}) {
        // The test image names its planes by content, so YV12 shares the YU12 path for input and
        // reference. The three-plane form gets U before V for both; only packSingle needs the real
        // layout.
        const int layout = e.layout == k::kYv12 ? k::kYu12 : e.layout;
        const Yuv im = makeYuv(w, h, layout != k::kYu12, &rng);
        const int os = w * e.cn + 5;
        const std::vector<uint8_t> canary = randomBytes(static_cast<size_t>(h) * os, &rng);
        const std::vector<uint8_t> want = refYuvToRgb(im, layout, e.bgr, e.cn, os, canary);
        std::vector<uint8_t> planes = canary, single = canary;
        if (e.planes3) {
          e.planes3(h, w, im.ys, im.y.data(), im.cs, im.u.data(), im.cs, im.v.data(), os, planes.data());
        } else {
          e.planes2(h, w, im.ys, im.y.data(), im.cs, im.u.data(), os, planes.data());
        }
        EXPECT_EQ(planes, want) << e.name << " planes, flags " << flags << " " << sizeName(w, h);
        const std::vector<uint8_t> buffer = packSingle(im, e.layout);
        e.single(h, w, w, buffer.data(), os, single.data());
        EXPECT_EQ(single, want) << e.name << " single buffer, flags " << flags;
        // OpenCV computes the same Q20 equations.
        cv::Mat in(h + h / 2, w, CV_8UC1, const_cast<uint8_t *>(buffer.data()));
        cv::Mat cvout;
        cv::cvtColor(in, cvout, e.cv_code);
        // A header over the padded result, without a copy: given the stride, the norm skips the 5
        // padding bytes. A norm of 0 means that no channel differs, alpha included.
        cv::Mat ours(h, w, CV_8UC(e.cn), single.data(), static_cast<size_t>(os));
        EXPECT_EQ(cv::norm(cvout, ours, cv::NORM_INF), 0) << e.name << " vs OpenCV";
      }
    }
  }
}

TEST(ColourKernels, YuvEdgeValues) {
  struct Case {
    uint8_t y, u, v, r, g, b;
  };
  // Luma of 0 and 255 lies outside 16 to 235 and has to clamp to black and white. Red is 254 and
  // not 255: for Y = 81 and V = 240, 65 * 1220542 + 112 * 1673527 + 524288 is 267294542, and >> 20
  // leaves 254.
  const Case cases[] = {{16, 128, 128, 0, 0, 0},     {235, 128, 128, 255, 255, 255},
                        {0, 128, 128, 0, 0, 0},      {255, 128, 128, 255, 255, 255},
                        {128, 128, 128, 130, 130, 130}, {126, 128, 128, 128, 128, 128},
                        {81, 90, 240, 254, 0, 0},    {145, 54, 34, 0, 255, 1},
                        {41, 240, 110, 0, 0, 255}};
  for (uint32_t flags : {0u, 0x141u}) {
    if (!runsHere(flags)) continue;
    ForcedFlags forced(flags);
    for (const Case &c : cases) {
      // 16 x 2 so that the vector blocks see the value too.
      std::vector<uint8_t> y(32, c.y), uv(16), u(8, c.u), v(8, c.v), out(96), out4(128);
      for (int i = 0; i < 8; ++i) uv[2 * i] = c.u, uv[2 * i + 1] = c.v;
      k::nv12ToRgbU8(2, 16, 16, y.data(), 16, uv.data(), 48, out.data());
      k::yu12ToBgraU8(2, 16, 16, y.data(), 8, u.data(), 8, v.data(), 64, out4.data());
      for (int p = 0; p < 32; ++p) {
        EXPECT_EQ(out[3 * p], c.r);
        EXPECT_EQ(out[3 * p + 1], c.g);
        EXPECT_EQ(out[3 * p + 2], c.b);
        EXPECT_EQ(out4[4 * p], c.b);
        EXPECT_EQ(out4[4 * p + 2], c.r);
        EXPECT_EQ(out4[4 * p + 3], 255);
      }
    }
  }
}

// ---- RGB to YUV ----

using ToYuv3 = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, uint8_t *, int32_t,
                        uint8_t *, int32_t, uint8_t *);
using ToYuv2 = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, uint8_t *, int32_t,
                        uint8_t *);

struct ToYuvEntry {
  const char *name;
  int bgr, cn, layout;
  ToYuv3 planes3;
  ToYuv2 planes2;
  SingleEntry single;
};

const ToYuvEntry kToYuvEntries[] = {
#define RGB_TO_YUV3(name, bgr, cn, layout) \
  {#name, bgr, cn, k::layout, static_cast<ToYuv3>(k::name), nullptr, static_cast<SingleEntry>(k::name)},
#define RGB_TO_YUV2(name, bgr, cn, layout) \
  {#name, bgr, cn, k::layout, nullptr, static_cast<ToYuv2>(k::name), static_cast<SingleEntry>(k::name)},
#include "yew/cv/x86/colour_rgb_to_yuv.inc"
#undef RGB_TO_YUV3
#undef RGB_TO_YUV2
};

// Compares complete buffers, padding included, for the plane form and the packed form of each
// entry. Zero widths and heights are part of the grid and must write nothing.
TEST(ColourKernels, RgbToYuvMatchesTheReferenceInBothForms) {
  std::mt19937 rng(13);
  for (const ToYuvEntry &e : kToYuvEntries) {
    for (int h = 0; h <= 6; h += 2) {
      for (int w = 0; w <= 20; w += 2) {
        const int is = w * e.cn + 3;
        const std::vector<uint8_t> in = randomBytes(static_cast<size_t>(std::max(h, 1)) * is, &rng);
        const bool nv = e.layout == k::kNv12 || e.layout == k::kNv21;
        Yuv out = makeYuv(w, h, nv, &rng);
        // Bytes not overwritten below must come back as they were, including the whole v plane for
        // NV layouts.
        Yuv want = out;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const uint8_t *p = &in[y * is + x * e.cn];
            const int R = p[e.bgr ? 2 : 0], G = p[1], B = p[e.bgr ? 0 : 2];
            want.y[y * out.ys + x] = static_cast<uint8_t>(refLuma(R, G, B));
            // Chroma is taken from the top-left pixel of each 2x2 block and is not averaged, so
            // pixels in odd rows or columns contribute luma only.
            if (y % 2 || x % 2) continue;
            const uint8_t U = static_cast<uint8_t>(refU(R, G, B)), V = static_cast<uint8_t>(refV(R, G, B));
            const int r = y / 2, kx = x / 2;
            if (e.layout == k::kNv12) {
              want.u[r * out.cs + 2 * kx] = U, want.u[r * out.cs + 2 * kx + 1] = V;
            } else if (e.layout == k::kNv21) {
              want.u[r * out.cs + 2 * kx] = V, want.u[r * out.cs + 2 * kx + 1] = U;
            } else {
              // YV12 lands here as well: in the plane form U and V go to their own planes.
              want.u[r * out.cs + kx] = U, want.v[r * out.cs + kx] = V;
            }
          }
        }
        if (e.planes3) {
          e.planes3(h, w, is, in.data(), out.ys, out.y.data(), out.cs, out.u.data(), out.cs, out.v.data());
        } else {
          e.planes2(h, w, is, in.data(), out.ys, out.y.data(), out.cs, out.u.data());
        }
        const std::string what = std::string(e.name) + " " + sizeName(w, h);
        ASSERT_EQ(out.y, want.y) << what;
        ASSERT_EQ(out.u, want.u) << what;
        ASSERT_EQ(out.v, want.v) << what;
        // The single buffer holds what packSingle makes of the expected planes (YV12: V first).
        std::vector<uint8_t> single(static_cast<size_t>(h + h / 2) * w + 1, 0xA5);
        // Output stride w leaves no padding, so one guard byte after the h * 3 / 2 rows catches a
        // write just past the end. For 20x6 that is the byte at index 180.
        e.single(h, w, is, in.data(), w, single.data());
        std::vector<uint8_t> expect = packSingle(want, e.layout);
        expect.push_back(0xA5);
        ASSERT_EQ(single, expect) << what << " single buffer";
      }
    }
  }
}

TEST(ColourKernels, RgbToYuvMatchesOpenCvI420AndYv12) {
  std::mt19937 rng(17);
  const int w = 70, h = 6;
  // nv marks cases whose OpenCV planes must be interleaved before comparing; nv21 then puts V
  // first.
  struct Case {
    const char *name;
    SingleEntry ours;
    int cn, code;
    bool nv, nv21;
  };
  const Case cases[] = {
      {"rgbToYu12U8", k::rgbToYu12U8, 3, cv::COLOR_RGB2YUV_I420, false, false},
      {"bgrToYu12U8", k::bgrToYu12U8, 3, cv::COLOR_BGR2YUV_I420, false, false},
      {"rgbaToYu12U8", k::rgbaToYu12U8, 4, cv::COLOR_RGBA2YUV_I420, false, false},
      {"bgraToYv12U8", k::bgraToYv12U8, 4, cv::COLOR_BGRA2YUV_YV12, false, false},
      {"rgbToYv12U8", k::rgbToYv12U8, 3, cv::COLOR_RGB2YUV_YV12, false, false},
      // No RGB to NV12 in OpenCV 4.6: compare with its I420 planes interleaved.
      {"bgrToNv12U8", k::bgrToNv12U8, 3, cv::COLOR_BGR2YUV_I420, true, false},
      {"rgbToNv21U8", k::rgbToNv21U8, 3, cv::COLOR_RGB2YUV_I420, true, true},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> in = randomBytes(static_cast<size_t>(w) * h * c.cn, &rng);
    cv::Mat src(h, w, CV_8UC(c.cn), in.data());
    cv::Mat want;
    cv::cvtColor(src, want, c.code);
    std::vector<uint8_t> got(static_cast<size_t>(w) * (h + h / 2));
    c.ours(h, w, w * c.cn, in.data(), w, got.data());
    std::vector<uint8_t> expect(want.datastart, want.dataend);
    if (c.nv) {
      // The two chroma planes follow the 420 luma bytes, 105 bytes each, so u starts at 420 and v
      // at 525.
      const uint8_t *u = want.data + w * h, *v = u + (w / 2) * (h / 2);
      for (int i = 0; i < (w / 2) * (h / 2); ++i) {
        // Only the chroma part of expect is rewritten; the luma copied from OpenCV stays.
        expect[w * h + 2 * i] = c.nv21 ? v[i] : u[i];
        expect[w * h + 2 * i + 1] = c.nv21 ? u[i] : v[i];
      }
    }
    EXPECT_EQ(got, expect) << c.name;
  }
}

TEST(ColourKernels, RgbToYuvEdgeValuesAndTopLeftChroma) {
  // Red top-left, blue elsewhere: the block takes red's chroma.
  const uint8_t rgb[12] = {255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255};
  uint8_t y[4], u[1], v[1];
  k::rgbToYu12U8(2, 2, 6, rgb, 2, y, 1, u, 1, v);
  // Blue gives (102760 * 255 + 17301504) >> 20 = 41. The block's U is red's 90; a mean over its
  // four pixels would come out near 200, as blue's U is 240.
  EXPECT_EQ(std::vector<uint8_t>(y, y + 4), (std::vector<uint8_t>{82, 41, 41, 41}));
  EXPECT_EQ(u[0], 90);
  EXPECT_EQ(v[0], 240);
  struct Case {
    uint8_t r, g, b, y, u, v;
  };
  // Full-range gray maps into 16 to 235, so 255 becomes 235 and 128 becomes 126, with both chroma
  // values at 128.
  for (const Case &c : {Case{0, 0, 0, 16, 128, 128}, Case{255, 255, 255, 235, 128, 128},
                        Case{128, 128, 128, 126, 128, 128}, Case{0, 255, 0, 145, 54, 34},
                        Case{0, 0, 255, 41, 240, 110}}) {
    // Four equal RGBA pixels. The 7 in the fourth byte must have no effect on the result.
    const uint8_t px[16] = {c.r, c.g, c.b, 7, c.r, c.g, c.b, 7, c.r, c.g, c.b, 7, c.r, c.g, c.b, 7};
    uint8_t yy[4], uv[2];
    k::rgbaToNv12U8(2, 2, 8, px, 2, yy, 2, uv);
    EXPECT_EQ(yy[0], c.y);
    EXPECT_EQ(uv[0], c.u);
    EXPECT_EQ(uv[1], c.v);
  }
}

// Takes planes to NV12 or NV21, then back to planes and on to YUYV. These conversions only move
// bytes, so the results must equal the samples of the original image exactly.
TEST(ColourKernels, RearrangementsRoundTripAndLeavePaddingAlone) {
  std::mt19937 rng(19);
  for (const auto &[w, h] : {std::pair{2, 2}, std::pair{18, 6}, std::pair{64, 4}}) {
    const Yuv yu = makeYuv(w, h, false, &rng);
    for (bool nv21 : {false, true}) {
      Yuv nv = makeYuv(w, h, true, &rng);
      const Yuv nv_canary = nv;
      (nv21 ? k::yu12ToNv21U8 : k::yu12ToNv12U8)(h, w, yu.ys, yu.y.data(), yu.cs, yu.u.data(), yu.cs,
                                                  yu.v.data(), nv.ys, nv.y.data(), nv.cs, nv.u.data());
      for (int r = 0; r < h / 2; ++r) {
        for (int x = 0; x < w / 2; ++x) {
          // nv21 serves as an index offset: U sits at byte 2x and V at 2x + 1 when it is false,
          // the other way round when it is true.
          EXPECT_EQ(nv.u[r * nv.cs + 2 * x + nv21], yu.u[r * yu.cs + x]);
          EXPECT_EQ(nv.u[r * nv.cs + 2 * x + !nv21], yu.v[r * yu.cs + x]);
        }
        EXPECT_EQ(memcmp(&nv.u[r * nv.cs + w], &nv_canary.u[r * nv.cs + w], nv.cs - w), 0);
      }
      Yuv back = makeYuv(w, h, false, &rng);
      const Yuv back_canary = back;
      (nv21 ? k::nv21ToYu12U8 : k::nv12ToYu12U8)(h, w, nv.ys, nv.y.data(), nv.cs, nv.u.data(), back.ys,
                                                  back.y.data(), back.cs, back.u.data(), back.cs,
                                                  back.v.data());
      for (int y = 0; y < h; ++y) {
        EXPECT_EQ(memcmp(&back.y[y * back.ys], &yu.y[y * yu.ys], w), 0);
        EXPECT_EQ(memcmp(&back.y[y * back.ys + w], &back_canary.y[y * back.ys + w], back.ys - w), 0);
      }
      for (int r = 0; r < h / 2; ++r) {
        EXPECT_EQ(memcmp(&back.u[r * back.cs], &yu.u[r * yu.cs], w / 2), 0);
        EXPECT_EQ(memcmp(&back.v[r * back.cs], &yu.v[r * yu.cs], w / 2), 0);
        EXPECT_EQ(memcmp(&back.u[r * back.cs + w / 2], &back_canary.u[r * back.cs + w / 2],
                         back.cs - w / 2), 0);
      }
      // YUYV: pixel pairs share their block's chroma.
      const int os = 2 * w + 3;
      std::vector<uint8_t> yuyv(static_cast<size_t>(h) * os, 0x5A);
      (nv21 ? k::nv21ToYuyvU8 : k::nv12ToYuyvU8)(h, w, nv.ys, nv.y.data(), nv.cs, nv.u.data(), os,
                                                  yuyv.data());
      for (int y = 0; y < h; ++y) {
        for (int j = 0; j < w / 2; ++j) {
          // Four bytes carry two pixels, as Y, U, Y, V. Chroma row y / 2 is used twice, since YUYV
          // has chroma in every row and the source has one chroma row for two luma rows.
          const uint8_t *o = &yuyv[y * os + 4 * j];
          EXPECT_EQ(o[0], yu.y[y * yu.ys + 2 * j]);
          EXPECT_EQ(o[1], yu.u[(y / 2) * yu.cs + j]);
          EXPECT_EQ(o[2], yu.y[y * yu.ys + 2 * j + 1]);
          EXPECT_EQ(o[3], yu.v[(y / 2) * yu.cs + j]);
        }
        EXPECT_EQ(yuyv[y * os + 2 * w], 0x5A);
      }
    }
  }
}

// ---- packed orders and gray ----

using PackedU8 = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, uint8_t *);
using PackedF32 = void (*)(int32_t, int32_t, int32_t, const float *, int32_t, float *);

// scn and dcn are the channel counts of source and destination. The reference reads bgr only for
// gray. One of u8 and f32 is null, according to the element type.
struct PackedEntry {
  const char *name;
  bool is_float;
  int kind;  // 0 swap, 1 gray, 2 spread
  int scn, dcn, bgr;
  PackedU8 u8;
  PackedF32 f32;
};

// The table macro calls both helpers for each entry. if constexpr drops the return that would not
// convert, so the helper for the other element type gives null.
template <typename T>
PackedU8 asU8(void (*f)(int32_t, int32_t, int32_t, const T *, int32_t, T *)) {
  if constexpr (sizeof(T) == 1) return f; else return nullptr;
}
template <typename T>
PackedF32 asF32(void (*f)(int32_t, int32_t, int32_t, const T *, int32_t, T *)) {
  if constexpr (sizeof(T) == 4) return f; else return nullptr;
}
constexpr int Swap = 0, Gray = 1, Spread = 2;

const PackedEntry kPacked[] = {
#define PACKED_CONVERSION(name, T, kind, scn, dcn, bgr) \
  {#name, sizeof(T) == 4, kind, scn, dcn, bgr, asU8<T>(k::name), asF32<T>(k::name)},
#include "yew/cv/x86/colour_packed.inc"
#undef PACKED_CONVERSION
};

// Plain references: the reorder, the Q14 gray formula, the float gray evaluation order.
template <typename T>
void refPacked(const PackedEntry &e, const T *s, T *d) {
  const T alpha = sizeof(T) == 1 ? T(255) : T(1);
  if (e.kind == Swap) {
    // Exchanging the outer channels is its own inverse, so one branch covers RGB to BGR and BGR to
    // RGB. A fourth channel is copied when the source has one and opaque otherwise.
    d[0] = s[2], d[1] = s[1], d[2] = s[0];
    if (e.dcn == 4) d[3] = e.scn == 4 ? s[3] : alpha;
  } else if (e.kind == Spread) {
    d[0] = d[1] = d[2] = s[0];
    if (e.dcn == 4) d[3] = alpha;
  } else if constexpr (sizeof(T) == 1) {
    const int R = s[e.bgr ? 2 : 0], G = s[1], B = s[e.bgr ? 0 : 2];
    // The weights sum to 16384 = 2^14, so a gray pixel keeps its value, and 8192 rounds to
    // nearest. Red at 255 gives (4899 * 255 + 8192) >> 14 = 76.
    d[0] = static_cast<T>(std::min((4899 * R + 9617 * G + 1868 * B + 8192) >> 14, 255));
  } else {
    const float w0 = e.bgr ? 0.114f : 0.299f, w2 = e.bgr ? 0.299f : 0.114f;
    // The volatile variables force each product and the first sum to be rounded to float, in this
    // order. Fusing a multiply with an add would skip a rounding and could change the last bit,
    // which the memcmp in checkPacked would report.
    volatile float a = 0.587f * s[1], b = w0 * s[0], c = w2 * s[2];
    volatile float ab = a + b;
    d[0] = ab + c;
  }
}

// Strides count elements of T, not bytes, and leave 2 spare elements per input row and 3 per
// output row.
template <typename T>
void checkPacked(const PackedEntry &e, std::mt19937 *rng) {
  for (int h : {0, 1, 3}) {
    for (int w : {0, 1, 7, 33}) {
      const int is = w * e.scn + 2, os = w * e.dcn + 3;
      std::vector<T> in(static_cast<size_t>(std::max(h, 1)) * is), out(static_cast<size_t>(std::max(h, 1)) * os);
      for (auto &x : in) x = static_cast<T>((*rng)() % 256);
      for (auto &x : out) x = static_cast<T>(77);
      std::vector<T> want = out;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) refPacked<T>(e, &in[y * is + x * e.scn], &want[y * os + x * e.dcn]);
      }
      if constexpr (sizeof(T) == 1) {
        e.u8(h, w, is, in.data(), os, out.data());
      } else {
        e.f32(h, w, is, in.data(), os, out.data());
      }
      // Comparing bytes makes the float check bit-exact and takes in the padding.
      ASSERT_EQ(memcmp(out.data(), want.data(), out.size() * sizeof(T)), 0) << e.name << " " << sizeName(w, h);
    }
  }
}

TEST(ColourKernels, PackedConversionsMatchTheirReferences) {
  std::mt19937 rng(23);
  for (const PackedEntry &e : kPacked) {
    if (e.u8) checkPacked<uint8_t>(e, &rng);
    if (e.f32) checkPacked<float>(e, &rng);
  }
}

TEST(ColourKernels, ReorderAndGrayToColourMatchOpenCv) {
  std::mt19937 rng(29);
  const int w = 37, h = 5;
  struct Case {
    PackedU8 ours;
    int scn, dcn, code;
  };
  const Case cases[] = {{k::rgbToBgrU8, 3, 3, cv::COLOR_RGB2BGR},   {k::rgbToBgraU8, 3, 4, cv::COLOR_RGB2BGRA},
                        {k::rgbaToBgrU8, 4, 3, cv::COLOR_RGBA2BGR}, {k::rgbaToBgraU8, 4, 4, cv::COLOR_RGBA2BGRA},
                        {k::bgrToRgbaU8, 3, 4, cv::COLOR_BGR2RGBA}, {k::bgraToRgbU8, 4, 3, cv::COLOR_BGRA2RGB},
                        {k::grayToRgbU8, 1, 3, cv::COLOR_GRAY2RGB}, {k::grayToBgraU8, 1, 4, cv::COLOR_GRAY2BGRA}};
  for (const Case &c : cases) {
    std::vector<uint8_t> in = randomBytes(static_cast<size_t>(w) * h * c.scn, &rng);
    cv::Mat src(h, w, CV_8UC(c.scn), in.data()), want;
    cv::cvtColor(src, want, c.code);
    // OpenCV allocates this image and sets its row stride, hence got.step rather than w * dcn in
    // the call.
    cv::Mat got(h, w, CV_8UC(c.dcn));
    c.ours(h, w, w * c.scn, in.data(), static_cast<int32_t>(got.step), got.data);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << c.code;
  }
}

// ---- Vector members against the portable ones ----

bool fullGrid() {
  // Unset, empty and "0" select the short run; any other value turns on the full one.
  const char *e = std::getenv("PELORA_TEST_FULL_GRID");
  return e && *e && strcmp(e, "0") != 0;
}

// Pixels of cn bytes whose first three bytes run through colours first, first + 1, ... (the
// byte order of a colour is b, g, r from its low bits); a fourth byte is noise.
std::vector<uint8_t> colourSweep(uint32_t first, size_t count, int cn, std::mt19937 *rng) {
  std::vector<uint8_t> px(count * cn);
  for (size_t i = 0; i < count; ++i) {
    // The mask wraps the sweep at 2^24 colours: a run that starts at 16777216 begins again with
    // colour 0. Colour 0x010203 is stored as the bytes 3, 2, 1.
    const uint32_t c = (first + static_cast<uint32_t>(i)) & 0xFFFFFF;
    px[i * cn] = static_cast<uint8_t>(c), px[i * cn + 1] = static_cast<uint8_t>(c >> 8);
    px[i * cn + 2] = static_cast<uint8_t>(c >> 16);
    if (cn == 4) px[i * cn + 3] = static_cast<uint8_t>((*rng)());
  }
  return px;
}

// Widths at and one past the 32-pixel steps, odd strides (in bytes: width x cn + odd).
const int kStepWidths[] = {1, 2, 30, 31, 32, 33, 34, 62, 64, 65, 66, 96, 98, 130};

// Holds each vector member to the result of kColour_sse, first on random padded rows of many
// widths, then on a sweep of colours in rows without padding.
TEST(ColourKernels, VectorGrayMembersMatchThePortableOnesOverWidthsAndEveryColour) {
  std::mt19937 rng(17);
  for (const k::ColourVariant *v : kColourVariants) {
    if (!runsHere(v->flag) || v == &k::kColour_sse) continue;
    for (int bgr = 0; bgr < 2; ++bgr) {
      for (int four = 0; four < 2; ++four) {
        const k::GrayKernel kernel = v->to_gray_u8[bgr][four];
        if (!kernel) continue;
        // Called without a null test, so kColour_sse has to provide every member that a wider
        // variant has.
        const k::GrayKernel portable = k::kColour_sse.to_gray_u8[bgr][four];
        const int cn = four ? 4 : 3;
        for (int h : {1, 3}) {
          for (int w : kStepWidths) {
            const int is = w * cn + 5, os = w + 3;
            const std::vector<uint8_t> in = randomBytes(static_cast<size_t>(h) * is, &rng);
            std::vector<uint8_t> got = randomBytes(static_cast<size_t>(h) * os, &rng), want = got;
            kernel(h, w, is, in.data(), os, got.data());
            portable(h, w, is, in.data(), os, want.data());
            ASSERT_EQ(got, want) << v->name << " bgr " << bgr << " cn " << cn << " "
                                 << sizeName(w, h);
          }
        }
        // Every colour once: 4096 rows of 4096 pixels (BGR; the other members load and weigh
        // the same way, and run every colour under the full grid).
        if ((four || !bgr) && !fullGrid()) continue;
        // 4096 x 4096 is 2^24, the number of 24-bit colours. Without the full grid only the
        // three-channel BGR member gets this far; its input takes 48 MiB.
        const int w = 4096, h = 4096;
        const std::vector<uint8_t> in = colourSweep(0, size_t{w} * h, cn, &rng);
        std::vector<uint8_t> got(size_t{w} * h), want(size_t{w} * h);
        kernel(h, w, w * cn, in.data(), w, got.data());
        portable(h, w, w * cn, in.data(), w, want.data());
        ASSERT_TRUE(got == want) << v->name << " bgr " << bgr << " cn " << cn << " every colour";
      }
    }
  }
}

TEST(ColourKernels, VectorRgbToYuvMembersMatchThePortableOnesOverWidthsAndColours) {
  std::mt19937 rng(19);
  for (const k::ColourVariant *v : kColourVariants) {
    if (!runsHere(v->flag) || v == &k::kColour_sse) continue;
    for (int layout = 0; layout < 3; ++layout) {
      for (int bgr = 0; bgr < 2; ++bgr) {
        for (int four = 0; four < 2; ++four) {
          const k::RgbToYuvKernel kernel = v->rgb_to_yuv[layout][bgr][four];
          if (!kernel) continue;
          const k::RgbToYuvKernel portable = k::kColour_sse.rgb_to_yuv[layout][bgr][four];
          const int cn = four ? 4 : 3;
          const bool nv = layout != k::kYu12;
          // ASSERT_TRUE returns from the lambda only, so after a mismatch the loops go on to the
          // next size or run. Both outputs start from the same random bytes, padding included.
          auto compare = [&](int w, int h, int is, const std::vector<uint8_t> &in,
                             const std::string &what) {
            Yuv got = makeYuv(w, h, nv, &rng), want = got;
            kernel(h, w, is, in.data(), got.ys, got.y.data(), got.cs, got.u.data(), got.cs,
                   got.v.data());
            portable(h, w, is, in.data(), want.ys, want.y.data(), want.cs, want.u.data(),
                     want.cs, want.v.data());
            ASSERT_TRUE(got.y == want.y && got.u == want.u && got.v == want.v)
                << v->name << " layout " << layout << " bgr " << bgr << " cn " << cn << " "
                << what;
          };
          for (int h : {2, 4}) {
            for (int w : kStepWidths) {
              // Chroma needs whole 2x2 blocks, so the odd widths in the shared list do not apply.
              if (w % 2) continue;
              const int is = w * cn + 7;
              compare(w, h, is, randomBytes(static_cast<size_t>(h) * is, &rng), sizeName(w, h));
            }
          }
          // Colours as the top-left pixels of 2x2 blocks: two rows of 8192 pixels hold 4096
          // colours there (the other pixels carry the next ones); every colour under the full
          // grid, otherwise every 251st run of 4096.
          const int w = 8192;
          // The short form visits runs 0, 251 and so on up to 4016: 17 runs, or 69632 colours. The
          // full grid's 4096 runs of 4096 cover all 2^24.
          for (uint32_t run = 0; run < 4096; run += fullGrid() ? 1 : 251) {
            const uint32_t first = run * 4096;
            std::vector<uint8_t> in(size_t{2} * w * cn);
            const std::vector<uint8_t> top = colourSweep(first, 4096, cn, &rng);
            // Three pixels of each block are not the top-left one: 4096 of these lie in the first
            // row and 8192 in the second, 12288 in all. In run 4095 the start is 2^24, and
            // colourSweep wraps to 0.
            const std::vector<uint8_t> rest = colourSweep(first + 4096, 3 * 4096, cn, &rng);
            for (int x = 0; x < w; ++x) {
              // In the first row x = 0, 1, 2, 3 read top 0, rest 0, top 1, rest 1. The second row
              // continues in rest at 4096 and ends at 12287, its last pixel.
              const uint8_t *src = x % 2 == 0 ? &top[(x / 2) * cn] : &rest[(x / 2) * cn];
              memcpy(&in[x * cn], src, cn);
              memcpy(&in[(w + x) * cn], &rest[(4096 + x) * cn], cn);
            }
            compare(w, 2, w * cn, in, "colours from " + std::to_string(first));
          }
        }
      }
    }
  }
}

TEST(ColourKernels, GrayEdgeValues) {
  struct Case {
    uint8_t r, g, b, gray;
  };
  // Green gives (9617 * 255 + 8192) >> 14 = 150 and blue (1868 * 255 + 8192) >> 14 = 29. The same
  // colour in either byte order must give one value.
  for (const Case &c : {Case{255, 0, 0, 76}, Case{0, 255, 0, 150}, Case{0, 0, 255, 29},
                        Case{255, 255, 255, 255}, Case{128, 128, 128, 128}, Case{1, 1, 1, 1}}) {
    const uint8_t rgb[3] = {c.r, c.g, c.b}, bgr[3] = {c.b, c.g, c.r};
    uint8_t a, b;
    k::rgbToGrayU8(1, 1, 3, rgb, 1, &a);
    k::bgrToGrayU8(1, 1, 3, bgr, 1, &b);
    EXPECT_EQ(a, c.gray);
    EXPECT_EQ(b, c.gray);
  }
  const float ones[3] = {1, 1, 1}, full[3] = {255, 255, 255};
  float g1, g2;
  k::rgbToGrayF32(1, 1, 3, ones, 1, &g1);
  k::bgrToGrayF32(1, 1, 3, full, 1, &g2);
  EXPECT_EQ(g1, 1.0f);
  EXPECT_EQ(g2, 255.0f);
  // Strides in floats: width 5, stride 16 puts rows 64 bytes apart.
  std::vector<float> in(32, 2.0f), out(48, -1.0f);
  k::rgbToBgraF32(2, 5, 16, in.data(), 24, out.data());
  // Float 24 starts the second row, so this is its first pixel's alpha. A stride taken as 24 bytes
  // would start that row at float 6 and leave this element at -1.
  EXPECT_EQ(out[24 + 3], 1.0f);
  EXPECT_EQ(out[20], -1.0f);  // past the first row of 5 pixels x 4
}

}  // namespace
