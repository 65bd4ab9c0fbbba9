// pelora_frame_cvt_color and the frame resize over the real kernels: the dispatch of every
// format pair, the shortcuts, the destination rule, the 16-bit stretch against a numpy model,
// and device frames giving the host result.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "aux_internal.h"
#include "aux_test_support.h"
#include "frame_kernels.h"

namespace {

namespace k = pelora::aux::kernels;
using pelora::testing::BufferTest;
using pelora::testing::FramePtr;
using pelora::testing::host_frame;
using pelora::testing::pixels_of;
using pelora::testing::TraceCapture;

using AuxCvtColor = BufferTest;

// Short names for the formats, so that the pair conditions in expected() stay readable.
constexpr uint32_t GRAY = PELORA_PIXFMT_GRAY, GRAY16LE = PELORA_PIXFMT_GRAY16LE,
                   GRAY16BE = PELORA_PIXFMT_GRAY16BE, RGB = PELORA_PIXFMT_RGB24,
                   BGR = PELORA_PIXFMT_BGR24, BGRA = PELORA_PIXFMT_BGRA, ARGB = PELORA_PIXFMT_ARGB,
                   NV12 = PELORA_PIXFMT_NV12, NV21 = PELORA_PIXFMT_NV21, YU12 = PELORA_PIXFMT_YU12,
                   AFBC = PELORA_PIXFMT_AFBC;
// These 11 formats give 110 ordered pairs of different formats, and the pair test walks all of
// them.
const uint32_t kFormats[] = {GRAY, GRAY16LE, GRAY16BE, RGB, BGR, BGRA, ARGB, NV12, NV21, YU12, AFBC};

// Calls a or b (overloads of one name) with the same arguments.
#define EITHER(cond, a, b, ...) ((cond) ? a(__VA_ARGS__) : b(__VA_ARGS__))

// In these three formats plane 0 is full-size luma with one byte per pixel and the chroma has half
// the rows. That is why copy_luma and the h / 2 loops below serve each of them.
bool is420(uint32_t f) { return f == NV12 || f == NV21 || f == YU12; }

// What the conversion must leave in a w x h frame of format `to`: the kernel of the pair run on
// a fresh frame, or the plain rule of the conversions the front end does itself. Empty: the
// pair is not supported. GRAY16LE is left to the numpy model below.
std::vector<uint8_t> expected(const pelora_frame_t *s, uint32_t to, bool *supported) {
  *supported = true;
  // The expected frame has the source's size. If it cannot be allocated in the target format, the
  // pair counts as unsupported.
  FramePtr d(pelora_frame_alloc(PELORA_MEM_HOST, to, s->width, s->height, nullptr, 0));
  if (!d) {
    *supported = false;
    return {};
  }
  const int32_t h = s->height, w = s->width;
  const int32_t *ss = s->stride, *ds = d->stride;
  uint8_t *const *sp = s->plane, *const *dp = d->plane;
  const uint32_t from = s->pixfmt;
  // Copies row by row because the two frames may have different strides, and only the w visible
  // bytes of a row are pixels.
  auto copy_luma = [&] {
    for (int r = 0; r < h; ++r) memcpy(dp[0] + r * ds[0], sp[0] + r * ss[0], w);
  };
  // A gray picture has no colour, so its chroma is the neutral value 128. For 16x8, NV12 and NV21
  // get one plane of four 16-byte rows, and YU12 gets two planes of four 8-byte rows.
  if (from == GRAY && is420(to)) {
    copy_luma();
    for (int p = 1; p < pelora_frame_plane_num(to); ++p) {
      for (int r = 0; r < h / 2; ++r) memset(dp[p] + r * ds[p], 128, to == YU12 ? w / 2 : w);
    }
  } else if ((from == NV12 && to == NV21) || (from == NV21 && to == NV12)) {
    copy_luma();
    for (int r = 0; r < h / 2; ++r) {
      // NV12 and NV21 hold the same chroma pairs in opposite byte order, so each pair is swapped.
      // Reading x + 1 relies on the even width that these formats require.
      for (int x = 0; x < w; x += 2) {
        dp[1][r * ds[1] + x] = sp[1][r * ss[1] + x + 1];
        dp[1][r * ds[1] + x + 1] = sp[1][r * ss[1] + x];
      }
    }
  } else if (is420(from) && to == GRAY) {
    copy_luma();
  } else if (from == NV12 && (to == RGB || to == BGR)) {
    EITHER(to == RGB, k::nv12ToRgbU8, k::nv12ToBgrU8, h, w, ss[0], sp[0], ss[1], sp[1], ds[0], dp[0]);
  } else if (from == NV21 && (to == RGB || to == BGR)) {
    EITHER(to == RGB, k::nv21ToRgbU8, k::nv21ToBgrU8, h, w, ss[0], sp[0], ss[1], sp[1], ds[0], dp[0]);
  } else if (from == YU12 && (to == RGB || to == BGR)) {
    EITHER(to == RGB, k::yu12ToRgbU8, k::yu12ToBgrU8, h, w, ss[0], sp[0], ss[1], sp[1], ss[2], sp[2],
                                                  ds[0], dp[0]);
  } else if ((from == RGB && to == BGR) || (from == BGR && to == RGB)) {
    // One kernel serves both directions, because exchanging the first and third byte of a pixel is
    // its own inverse.
    k::rgbToBgrU8(h, w, ss[0], sp[0], ds[0], dp[0]);
  } else if (from == GRAY && (to == RGB || to == BGR)) {
    EITHER(to == RGB, k::grayToRgbU8, k::grayToBgrU8, h, w, ss[0], sp[0], ds[0], dp[0]);
  } else if ((from == RGB || from == BGR) && to == GRAY) {
    EITHER(from == RGB, k::rgbToGrayU8, k::bgrToGrayU8, h, w, ss[0], sp[0], ds[0], dp[0]);
  } else if ((from == RGB || from == BGR) && (to == NV12 || to == NV21)) {
    // EITHER picks between two kernels only, so the source order is branched on here and the
    // target's chroma order inside the macro.
    if (from == RGB) {
      EITHER(to == NV12, k::rgbToNv12U8, k::rgbToNv21U8, h, w, ss[0], sp[0], ds[0], dp[0], ds[1], dp[1]);
    } else {
      EITHER(to == NV12, k::bgrToNv12U8, k::bgrToNv21U8, h, w, ss[0], sp[0], ds[0], dp[0], ds[1], dp[1]);
    }
  } else if ((from == RGB || from == BGR) && to == YU12) {
    EITHER(from == RGB, k::rgbToYu12U8, k::bgrToYu12U8, h, w, ss[0], sp[0], ds[0], dp[0], ds[1], dp[1],
                                                    ds[2], dp[2]);
  } else if (from == YU12 && (to == NV12 || to == NV21)) {
    EITHER(to == NV12, k::yu12ToNv12U8, k::yu12ToNv21U8, h, w, ss[0], sp[0], ss[1], sp[1], ss[2], sp[2],
                                                     ds[0], dp[0], ds[1], dp[1]);
  } else if ((from == NV12 || from == NV21) && to == YU12) {
    EITHER(from == NV12, k::nv12ToYu12U8, k::nv21ToYu12U8, h, w, ss[0], sp[0], ss[1], sp[1], ds[0], dp[0],
                                                       ds[1], dp[1], ds[2], dp[2]);
  } else if (from == GRAY16LE && to == GRAY) {
    // Returns empty while *supported stays true: the conversion must succeed, but its pixels are
    // not compared against this result.
    return {};
  } else {
    *supported = false;
    return {};
  }
  return pixels_of(d.get());
}

TEST_F(AuxCvtColor, EveryPairIsConvertedByItsKernelOrRefused) {
  // Counts the pairs that really converted, for the total checked at the end.
  int converted = 0;
  for (uint32_t from : kFormats) {
    // 16x8 has even sides, which the 4:2:0 formats need on both the source and the destination
    // side.
    FramePtr src = host_frame(from, 16, 8, 5);
    ASSERT_NE(src, nullptr) << pelora_frame_pixfmt_to_string(from);
    src->user_value = 77;
    for (uint32_t to : kFormats) {
      if (to == from) continue;
      const std::string what = std::string(pelora_frame_pixfmt_to_string(from)) + " -> " +
                               pelora_frame_pixfmt_to_string(to);
      bool supported = false;
      const std::vector<uint8_t> want = expected(src.get(), to, &supported);
      TraceCapture log;
      pelora_frame_t *dst = nullptr;
      const int status = pelora_frame_cvt_color(src.get(), &dst, to);
      // Owns whatever the call returned before any check can leave the test. After a refusal it
      // simply holds null.
      FramePtr owned(dst);
      if (!supported) {
        // A refusal has three visible parts: status -1000, a handle that is still empty, and an
        // error naming both formats under the tag "aux.host".
        EXPECT_EQ(status, -1000) << what;
        EXPECT_EQ(dst, nullptr) << what;
        const std::string msg = "Unsupported frame convert from " +
                                std::string(pelora_frame_pixfmt_to_string(from)) + " to " +
                                pelora_frame_pixfmt_to_string(to) + "!\n";
        EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux.host", msg)) << what;
        continue;
      }
      ASSERT_EQ(status, 0) << what;
      ++converted;
      EXPECT_EQ(dst->pixfmt, to) << what;
      EXPECT_EQ(dst->user_value, 77) << what;
      // Empty only for GRAY16LE to GRAY, which expected() leaves open.
      if (!want.empty()) {
        EXPECT_EQ(pixels_of(dst), want) << what;
      }
      // The same pair into a caller's destination gives the same pixels.
      if (is420(from) && to == GRAY) continue;  // the empty-handle form is a view; see below
      FramePtr given(pelora_frame_alloc(PELORA_MEM_HOST, to, 16, 8, nullptr, 0));
      pelora_frame_t *g = given.get();
      ASSERT_EQ(pelora_frame_cvt_color(src.get(), &g, to), 0) << what;
      // Compares with the first result and not with want, so GRAY16LE to GRAY is covered here too.
      EXPECT_EQ(pixels_of(g), pixels_of(dst)) << what;
    }
  }
  // Of the 110 pairs, 31 convert. Without this total, a pair dropped both from expected() and from
  // the front end would pass as a correct refusal.
  EXPECT_EQ(converted, 31);
}

// With an empty handle, a 4:2:0 source converted to GRAY gives a one-plane frame that points at
// the source's luma. Nothing is copied, so writing to the result changes the source.
TEST_F(AuxCvtColor, LumaViewSharesTheSourcePixels) {
  for (uint32_t fmt : {NV12, NV21, YU12}) {
    FramePtr src = host_frame(fmt, 20, 10, 3);
    pelora_frame_t *dst = nullptr;
    ASSERT_EQ(pelora_frame_cvt_color(src.get(), &dst, GRAY), 0);
    FramePtr view(dst);
    EXPECT_EQ(dst->pixfmt, GRAY);
    EXPECT_EQ(dst->plane_num, 1);
    EXPECT_EQ(dst->plane[0], src->plane[0]);
    // Writes a new value through the view and reads it back from the source. If dst were a copy,
    // it would now be one ahead of the source and the next check would fail.
    dst->plane[0][5] = static_cast<uint8_t>(src->plane[0][5] + 1);
    EXPECT_EQ(dst->plane[0][5], src->plane[0][5]);
    // Into a caller's GRAY frame it is a copy.
    FramePtr gray(pelora_frame_alloc(PELORA_MEM_HOST, GRAY, 20, 10, nullptr, 0));
    pelora_frame_t *g = gray.get();
    ASSERT_EQ(pelora_frame_cvt_color(src.get(), &g, GRAY), 0);
    EXPECT_NE(g->plane[0], src->plane[0]);
    // Compares the first row only, 20 bytes, which needs no assumption about the strides of the
    // two frames.
    EXPECT_EQ(memcmp(g->plane[0], src->plane[0], 20), 0);
  }
}

// Converting to the format a frame already has gives a reference when the handle is empty and a
// copy when the caller supplies a frame. The two shortcuts log at different levels, trace and
// debug.
TEST_F(AuxCvtColor, SameFormatIsAReferenceOrACopy) {
  FramePtr src = host_frame(RGB, 9, 5, 2);
  TraceCapture log;
  pelora_frame_t *dst = nullptr;
  ASSERT_EQ(pelora_frame_cvt_color(src.get(), &dst, RGB), 0);
  FramePtr ref(dst);
  // The same plane pointer means that the result shares its pixels with src.
  EXPECT_EQ(dst->plane[0], src->plane[0]);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux",
                             "[pelora_frame_cvt_color] Converting a frame to the same color space, "
                             "degrade to pelora_frame_ref to speed up!\n"));
  FramePtr given(pelora_frame_alloc(PELORA_MEM_HOST, RGB, 9, 5, nullptr, 0));
  pelora_frame_t *g = given.get();
  ASSERT_EQ(pelora_frame_cvt_color(src.get(), &g, RGB), 0);
  EXPECT_EQ(pixels_of(g), pixels_of(src.get()));
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_DBG, "aux",
                             "[pelora_frame_cvt_color] Converting a frame to the same color space, "
                             "degrade to pelora_frame_copy to speed up!\n"));
}

TEST_F(AuxCvtColor, CallerDestinationMustMatchExactly) {
  FramePtr src = host_frame(NV12, 16, 8, 2);
  TraceCapture log;
  // One destination is too wide, one too tall, one too narrow, and the last has the right size but
  // the wrong format. Larger frames are refused as well, unlike in the resize test further down,
  // where a wider destination is accepted.
  for (const auto &[fmt, w, h] : {std::tuple{RGB, 17, 8}, std::tuple{RGB, 16, 9}, std::tuple{RGB, 15, 8},
                                  std::tuple{BGR, 16, 8}}) {
    FramePtr given(pelora_frame_alloc(PELORA_MEM_HOST, fmt, w, h, nullptr, 0));
    pelora_frame_t *g = given.get();
    // A snapshot taken before the call, to show that a refused destination is not partly written.
    const auto before = pixels_of(g);
    EXPECT_EQ(pelora_frame_cvt_color(src.get(), &g, RGB), -1) << w << "x" << h;
    EXPECT_EQ(g, given.get());
    EXPECT_EQ(pixels_of(g), before);
  }
  // This is the message for the first case: 16 required against 17 given, with equal heights and
  // formats.
  EXPECT_TRUE(log.contains("[pelora_frame_cvt_color] Required_frame and given_frame not match:\n\treq:\tgiven:\n"
                           "mem:\t0\t0\nfmt:\trgb24\trgb24\nwidth:\t16\t17\nheight:\t8\t8\n"));
}

TEST_F(AuxCvtColor, ArgumentsAndOddSidesAreRefusedBeforeAnyKernel) {
  FramePtr src = host_frame(NV12, 16, 8, 2);
  pelora_frame_t *dst = nullptr;
  EXPECT_EQ(pelora_frame_cvt_color(nullptr, &dst, RGB), -1);
  EXPECT_EQ(pelora_frame_cvt_color(src.get(), nullptr, RGB), -1);
  // An NV12 record claiming an odd width never reaches a kernel.
  FramePtr odd(pelora_frame_ref(src.get()));
  odd->width = 15;
  EXPECT_EQ(pelora_frame_cvt_color(odd.get(), &dst, RGB), -1);
  odd->pixfmt = PELORA_PIXFMT_NONE;
  EXPECT_EQ(pelora_frame_cvt_color(odd.get(), &dst, RGB), -1);
  // An odd RGB picture cannot become NV12: the allocation refuses it.
  FramePtr rgb = host_frame(RGB, 7, 5);
  // The 7x5 source is valid as RGB, so the call gets past the source checks and fails only when it
  // allocates the NV12 result. Hence -4, where refused arguments give -1.
  EXPECT_EQ(pelora_frame_cvt_color(rgb.get(), &dst, NV12), -4);
  EXPECT_EQ(dst, nullptr);
}

TEST_F(AuxCvtColor, StatedRefusals) {
  TraceCapture log;
  FramePtr bgra = host_frame(BGRA, 8, 8);
  pelora_frame_t *dst = nullptr;
  EXPECT_EQ(pelora_frame_cvt_color(bgra.get(), &dst, RGB), -1000);
  // The handle is still null after the refusal, so it can be passed to the next conversion without
  // freeing anything.
  EXPECT_EQ(dst, nullptr);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux.host", "Unsupported frame convert from bgra to rgb24!\n"));
  FramePtr afbc(pelora_frame_alloc(PELORA_MEM_HOST, AFBC, 32, 32, nullptr, 0));
  EXPECT_EQ(pelora_frame_cvt_color(afbc.get(), &dst, NV12), -1000);
  EXPECT_EQ(dst, nullptr);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux.host", "Unsupported frame convert from afbc to nv12!\n"));
}

// ---- the 16-bit stretch ----

std::vector<uint8_t> stretch_of(int w, int h, const std::vector<uint16_t> &samples) {
  FramePtr src(pelora_frame_alloc(PELORA_MEM_HOST, GRAY16LE, w, h, nullptr, 0));
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      // Stores the low byte first and the high byte second, so the frame is little-endian whatever
      // the host's own order is. A sample of 0x1234 becomes 0x34, 0x12.
      src->plane[0][r * src->stride[0] + 2 * x] = static_cast<uint8_t>(samples[r * w + x]);
      src->plane[0][r * src->stride[0] + 2 * x + 1] = static_cast<uint8_t>(samples[r * w + x] >> 8);
    }
  }
  pelora_frame_t *dst = nullptr;
  EXPECT_EQ(pelora_frame_cvt_color(src.get(), &dst, GRAY), 0);
  FramePtr owned(dst);
  // A failed conversion gives an empty vector, so the caller's comparison fails and no null frame
  // is read.
  return dst ? pixels_of(dst) : std::vector<uint8_t>{};
}

TEST_F(AuxCvtColor, Gray16StretchMatchesTheNumpyModel) {
  const char *python = "/usr/bin/python3";
  if (access(python, X_OK) != 0) GTEST_SKIP() << python << " is not here";
  // 10000 pixels is the smallest count at which T becomes 1, so the cut at the ends of the range
  // takes effect.
  const int w = 100, h = 100;
  std::vector<uint16_t> samples(w * h);
  // Spreads the samples over 1000 to 2000. Since 7919 and 1001 share no factor, any 1001
  // consecutive samples hit each value once: sample 0 is 1000, and sample 1 is 1000 + 912 = 1912.
  for (int i = 0; i < w * h; ++i) samples[i] = static_cast<uint16_t>(1000 + (i * 7919) % 1001);
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/aux_stretch_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/in.u16", out = std::string(dir) + "/out.u8";
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // before the model reads it.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char *>(samples.data()), samples.size() * 2);
  const std::string cmd = std::string(python) + " " + AUX_TESTS_DIR + "/gray16_stretch_model.py " +
                          std::to_string(w) + " " + std::to_string(h) + " " + in + " " + out;
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  std::ifstream result(out, std::ios::binary);
  std::vector<uint8_t> want(w * h);
  result.read(reinterpret_cast<char *>(want.data()), want.size());
  // A short output file would leave zeros at the end of want, so the byte count is checked first.
  ASSERT_EQ(result.gcount(), w * h);
  // Both files have to go before rmdir, which removes only an empty directory.
  unlink(in.c_str());
  unlink(out.c_str());
  rmdir(dir);
  const std::vector<uint8_t> got = stretch_of(w, h, samples);
  EXPECT_EQ(got, want);
  // T = 1: the lowest value (1000) is cut, so 1000 and 1001 both map to 0, 2000 to 255.
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(*std::max_element(got.begin(), got.end()), 255);
}

TEST_F(AuxCvtColor, Gray16StretchTablesStayDefinedAtTheEdges) {
  std::vector<uint32_t> hist(65536, 0);
  // The filler 7 is not an expected value in any check below, so an entry the function failed to
  // write would show up.
  std::vector<uint8_t> table(65536, 7);
  // Each case sets only a few bins, so counts left from the previous case would change the total
  // and move L and U.
  auto reset = [&] { std::fill(hist.begin(), hist.end(), 0); };
  // Fewer than 10000 pixels (T = 0): L is the lowest value present, U = 65535.
  reset();
  // Ten pixels in two bins give L = 300. Value 900 then maps to 600 * 255 / 65235 = 2.35, which
  // truncates to 2.
  hist[300] = 5, hist[900] = 5;
  pelora::aux::gray16_stretch_table(hist.data(), 10, table.data());
  EXPECT_EQ(table[299], 0);
  EXPECT_EQ(table[300], 0);
  // (v - L) x (255 / (U - L)) truncated: the top of the range may land on 254.
  const double step = 255.0 / (65535 - 300);
  // Uses the same product as the formula, difference times precomputed step. The result lies so
  // close to 255 that rounding decides between 254 and 255.
  EXPECT_EQ(table[65535], static_cast<uint8_t>(65235 * step));
  EXPECT_EQ(table[900], static_cast<uint8_t>(600 * step));
  // A single value over 20000 pixels (T = 2): no bin qualifies as L; the table is a step at it.
  reset();
  hist[4000] = 20000;
  pelora::aux::gray16_stretch_table(hist.data(), 20000, table.data());
  EXPECT_EQ(table[4000], 0);
  // There is no ramp between the two ends here: the value right after the step is already at full
  // white.
  EXPECT_EQ(table[4001], 255);
  EXPECT_EQ(table[0], 0);
  // L above U: one outlier above the bulk (T = 2 gives L = 9, U = 5).
  reset();
  hist[5] = 19999, hist[9] = 1;
  pelora::aux::gray16_stretch_table(hist.data(), 20000, table.data());
  EXPECT_EQ(table[5], 0);
  EXPECT_EQ(table[9], 0);
  // The step falls at L and not at U, so 9 is still black and 10 is the first white value.
  EXPECT_EQ(table[10], 255);
  // Both walks meet the last bins.
  reset();
  // L and U are equal here, so the ramp's divisor U - L would be 0. No value lies above the step
  // either, and both occupied bins map to 0.
  hist[0] = 10000, hist[65535] = 10000;
  pelora::aux::gray16_stretch_table(hist.data(), 20000, table.data());
  EXPECT_EQ(table[65535], 0);  // L = 65535 (P reaches T only there), U = 65535
  EXPECT_EQ(table[0], 0);
}

// ---- frame resize over the kernels ----

TEST_F(AuxCvtColor, ResizeRunsTheBilinearKernelsPerFormat) {
  for (uint32_t fmt : {GRAY, RGB, BGR, NV12, NV21, YU12}) {
    // All four sides, 34x18 in and 20x12 out, are even, so the same sizes work for the 4:2:0
    // formats.
    FramePtr src = host_frame(fmt, 34, 18, 6);
    pelora_frame_t *dst = nullptr;
    ASSERT_EQ(pelora_frame_resize(src.get(), &dst, {20, 12}), 0);
    FramePtr got(dst);
    FramePtr want(pelora_frame_alloc(PELORA_MEM_HOST, fmt, 20, 12, nullptr, 0));
    const int32_t *s = src->stride, *d = want->stride;
    uint8_t *const *sp = src->plane, *const *dp = want->plane;
    if (fmt == GRAY) {
      // The kernels take height before width, while the frame calls take width before height. The
      // 34x18 source is therefore passed as 18, 34.
      k::resizeLinearU8C1(18, 34, s[0], sp[0], 12, 20, d[0], dp[0]);
    } else if (fmt == RGB || fmt == BGR) {
      k::resizeLinearU8C3(18, 34, s[0], sp[0], 12, 20, d[0], dp[0]);
    } else if (fmt == YU12) {
      k::resizeLinearYU12(18, 34, s[0], sp[0], s[1], sp[1], s[2], sp[2], 12, 20, d[0], dp[0], d[1],
                          dp[1], d[2], dp[2]);
    } else {
      // Serves NV12 and NV21 alike: the two chroma bytes are scaled as separate channels, so their
      // order does not matter.
      k::resizeLinearNV12(18, 34, s[0], sp[0], s[1], sp[1], 12, 20, d[0], dp[0], d[1], dp[1]);
    }
    EXPECT_EQ(pixels_of(got.get()), pixels_of(want.get())) << pelora_frame_pixfmt_to_string(fmt);
  }
}

TEST_F(AuxCvtColor, PlanarResizeTakesTheCallerDestinationsWidth) {
  FramePtr src = host_frame(NV12, 16, 8, 6);
  FramePtr wide(pelora_frame_alloc(PELORA_MEM_HOST, NV12, 12, 4, nullptr, 0));
  pelora_frame_t *g = wide.get();
  // Asks for 8x4 but hands over a 12x4 frame. For NV12 the picture is scaled to the destination's
  // full 12 columns, as the reference call below shows.
  ASSERT_EQ(pelora_frame_resize(src.get(), &g, {8, 4}), 0);
  FramePtr want(pelora_frame_alloc(PELORA_MEM_HOST, NV12, 12, 4, nullptr, 0));
  k::resizeLinearNV12(8, 16, src->stride[0], src->plane[0], src->stride[1], src->plane[1], 4, 12,
                      want->stride[0], want->plane[0], want->stride[1], want->plane[1]);
  EXPECT_EQ(pixels_of(g), pixels_of(want.get()));
  // Packed formats keep the requested width and leave the rest of the row alone.
  FramePtr gray = host_frame(GRAY, 16, 8, 6);
  FramePtr big(pelora_frame_alloc(PELORA_MEM_HOST, GRAY, 12, 4, nullptr, 0));
  // Marks the whole buffer, padding included, so any write past the requested width can be seen.
  memset(big->plane[0], 0xEE, big->stride[0] * 4);
  pelora_frame_t *b = big.get();
  ASSERT_EQ(pelora_frame_resize(gray.get(), &b, {8, 4}), 0);
  // Column 8 is the first one past the requested width of 8. It must keep the marker in all four
  // rows.
  for (int r = 0; r < 4; ++r) EXPECT_EQ(big->plane[0][r * big->stride[0] + 8], 0xEE);
}

// Adds nothing to BufferTest. The separate suite name lets the device test be selected or skipped
// apart from the host ones.
class AuxCvtDevice : public BufferTest {};

TEST_F(AuxCvtDevice, DeviceFramesGiveTheHostResult) {
  bind();
  FramePtr host = host_frame(NV12, 34, 18, 9);
  pelora_frame_t *d = nullptr;
  ASSERT_EQ(pelora_frame_upload(host.get(), &d), 0);
  FramePtr dev(d);
  ASSERT_EQ(pelora_frame_mem_type(dev.get()), PELORA_MEM_DEVICE);
  // Round 0 converts to BGR and round 1 resizes, each on the host frame and on its uploaded twin.
  for (int op = 0; op < 2; ++op) {
    pelora_frame_t *want = nullptr, *got = nullptr;
    // A new capture per round, so each operation has to log the expected line itself.
    TraceCapture log;
    if (op == 0) {
      ASSERT_EQ(pelora_frame_cvt_color(host.get(), &want, BGR), 0);
      ASSERT_EQ(pelora_frame_cvt_color(dev.get(), &got, BGR), 0);
    } else {
      ASSERT_EQ(pelora_frame_resize(host.get(), &want, {20, 10}), 0);
      ASSERT_EQ(pelora_frame_resize(dev.get(), &got, {20, 10}), 0);
    }
    FramePtr w(want), g(got);
    // The result stays in the memory type of its source, so it has to be downloaded before its
    // pixels are compared with the host result.
    EXPECT_EQ(pelora_frame_mem_type(got), PELORA_MEM_DEVICE);
    pelora_frame_t *back = nullptr;
    ASSERT_EQ(pelora_frame_download(got, &back), 0);
    FramePtr b(back);
    EXPECT_EQ(pixels_of(back), pixels_of(want));
    // The device calls return 0 and match the host pixels, yet this error line is logged as well.
    // A maintainer should not read it as a failed call.
    EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                               "No device api found, pls rebuild with [-DPELORA_DEVICE=...]!\n"));
  }
}

}  // namespace
