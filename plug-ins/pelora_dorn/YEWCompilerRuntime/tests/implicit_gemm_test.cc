// The implicit-GEMM micro-kernels of the table, their dispatch, the bias fill, the filter
// packing and the whole convolution: bit for bit against ordered references, and within 1e-5
// of torch's conv2d in double precision.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "python_reference.h"
#include "reference/gemm_reference.h"
#include "generated_test_support.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_implict_gemm.h"
#include "yew/neuron/runtime/x86/generated/gemm/implicit_gemm.h"

namespace {

using namespace yew_gen_test;



constexpr float kUntouched = -777.0f;

// An output block of `channels` planes `ops` apart, `pixels` used in each; everything else
// must keep kUntouched. The last plane ends at the guard page.
struct Block {
  Block(int channels, int pixels, int ops, unsigned seed)
      : ops(ops), pixels(pixels), buf(static_cast<size_t>(channels - 1) * ops + pixels) {
    const std::vector<float> v = randomFloats(buf.size(), seed);
    for (size_t i = 0; i < buf.size(); ++i)
      buf[i] = static_cast<int>(i % ops) < pixels ? v[i] : kUntouched;
  }
  std::vector<float> copy() const { return std::vector<float>(buf.data(), buf.data() + buf.size()); }
  int ops, pixels;
  GuardedBuffer<float> buf;
};

void expectBlock(const std::vector<float> &want, const Block &got, const std::string &what) {
  ASSERT_TRUE(got.buf.canariesIntact()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_TRUE(sameValue(want[i], got.buf.data()[i])) << what << " at " << i;
  }
}

// Input of `pixels` at `step` apart, `depth` planes `ips` apart, ending at the guard page.
std::vector<float> panelsFor(int channels, int depth, unsigned seed) {
  std::vector<float> p = randomFloats(static_cast<size_t>((channels + 15) / 16) * 16 * (depth > 0 ? depth : 1), seed);
  return p;
}

TEST(ImplicitGemm, EveryMicroKernelOfTheTableFollowsItsChain) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  ASSERT_EQ(gen::kImplicitGemmKernelRowCount, 96);
  const int step = 2, ops = 19, ips = 23;
  for (int i = 0; i < gen::kImplicitGemmKernelRowCount; ++i) {
    const gen::ImplicitGemmKernelRow &row = gen::kImplicitGemmKernelRows[i];
    ASSERT_EQ((row.rows - 1) * 16 + row.cols - 1, i) << "table order";
    for (int depth : {1, 3, 17}) {
      const std::vector<float> panels = panelsFor(16, depth, i + depth);
      GuardedBuffer<float> in(static_cast<size_t>(depth - 1) * ips + (row.rows - 1) * step + 1);
      const std::vector<float> iv = randomFloats(in.size(), 2 * i + depth);
      memcpy(in.data(), iv.data(), in.size() * sizeof(float));
      Block out(row.cols, row.rows, ops, 3 * i);
      std::vector<float> want = out.copy();
      yew_ref::implicitTile(want.data(), in.data(), panels.data(), step, row.rows, row.cols, depth, ops, ips);
      row.fn(out.buf.data(), in.data(), panels.data(), step, depth, ops, ips);
      expectBlock(want, out, "rows " + std::to_string(row.rows) + " cols " + std::to_string(row.cols) +
                                 " depth " + std::to_string(depth));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ImplicitGemm, DepthZeroNullsAndNegativeDepth) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  float in[6] = {1, 2, 3, 4, 5, 6}, panels[16] = {1};
  float out[6] = {-0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f};
  gen::conv_implict_gemm_rows6_cols1(out, in, panels, 1, 0, 6, 6);
  gen::conv_implict_gemm_rows6_cols1(nullptr, in, panels, 1, 1, 6, 6);
  gen::conv_implict_gemm_rows6_cols1(out, nullptr, panels, 1, 1, 6, 6);
  gen::conv_implict_gemm_rows6_cols1(out, in, nullptr, 1, 1, 6, 6);
  for (float o : out) EXPECT_TRUE(std::signbit(o));  // nothing added: -0 stays -0
  gen::conv_implict_gemm_rows6_cols1(out, in, panels, 1, -3, 6, 6);
  for (float o : out) EXPECT_FALSE(std::signbit(o));  // +0 added once
}

// 13 pixels by 37 channels: 6, 6 and 1 pixels, each by 16, 16 and 5 channels; exactly the block
// is read and written.
TEST(ImplicitGemm, RowBlocksCutPixelsBySixAndChannelsBySixteen) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    int pixels, channels, depth;
  };
  const Row rows[] = {{13, 37, 5}, {6, 16, 8}, {7, 17, 3}, {1, 1, 1}, {12, 32, 2}, {0, 5, 3}, {5, 0, 3}};
  for (const Row &r : rows) {
    const int step = 3, ops = r.pixels + 4, ips = 3 * r.pixels + 2;
    const std::vector<float> panels = panelsFor(r.channels, r.depth, 5);
    GuardedBuffer<float> in(static_cast<size_t>(r.depth - 1) * ips + (r.pixels > 0 ? (r.pixels - 1) * step + 1 : 1));
    const std::vector<float> iv = randomFloats(in.size(), 6);
    memcpy(in.data(), iv.data(), in.size() * sizeof(float));
    Block out(r.channels > 0 ? r.channels : 1, r.pixels, ops, 7);
    std::vector<float> want = out.copy();
    yew_ref::implicitTile(want.data(), in.data(), panels.data(), step, r.pixels, r.channels, r.depth, ops, ips);
    gen::conv_implict_gemm_row_blocks(out.buf.data(), in.data(), panels.data(), step, r.channels,
                                      r.pixels, r.depth, ops, ips);
    expectBlock(want, out, "pixels " + std::to_string(r.pixels) + " channels " + std::to_string(r.channels));
  }
}

TEST(ImplicitGemm, BroadcastRowsCopyBitPatterns) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  uint32_t bits[3] = {0x80000000u, 0x7fc12345u, 0x3f800000u};  // -0, a NaN payload, 1
  float values[3];
  memcpy(values, bits, sizeof(bits));
  for (int length : {0, 1, 3, 4, 7, 8, 12, 13, 17}) {
    GuardedBuffer<float> dst(3 * static_cast<size_t>(length) + 1);
    for (size_t i = 0; i < dst.size(); ++i) dst[i] = kUntouched;
    gen::conv_implict_gemm_broadcast_rows(dst.data(), values, 3, length);
    gen::conv_implict_gemm_broadcast_rows(dst.data(), values, -1, length);
    ASSERT_TRUE(dst.canariesIntact());
    for (int r = 0; r < 3; ++r)
      for (int j = 0; j < length; ++j) {
        uint32_t got;
        memcpy(&got, dst.data() + r * length + j, 4);
        ASSERT_EQ(got, bits[r]) << "length " << length << " row " << r << " at " << j;
      }
    EXPECT_EQ(dst[3 * length], kUntouched);
  }
}

// Sizes: exact fit of INT32_MAX and one past give the size and -1.
TEST(ImplicitGemm, PackedFilterSizeAndLayout) {
  struct Row {
    int ic, oc, kh, kw, g;
    int32_t bytes;
  };
  const Row rows[] = {{5, 16, 3, 3, 1, 5 * 9 * 64},      {5, 17, 3, 3, 2, 5 * 2 * 9 * 2 * 64},
                      {1, 1, 1, 1, 1, 64},               {0, 3, 3, 3, 1, 0},
                      {33554431, 16, 1, 1, 1, 2147483584}, {33554432, 16, 1, 1, 1, -1},
                      {65536, 65536 * 16, 1, 1, 1, -1},  {-1, 16, 1, 1, 1, -1}};
  for (const Row &r : rows) {
    EXPECT_EQ(gen::conv_implict_gemm_packed_filter_bytes(r.ic, r.oc, r.kh, r.kw, r.g), r.bytes)
        << r.ic << " " << r.oc;
  }
  EXPECT_EQ(gen::conv_implict_gemm_supported(), 1);
  EXPECT_EQ(gen::conv_implict_gemm_workspace_bytes(), 0);
  // 17 channels, 2 groups, 2 taps: the second block has 15 zero lanes; group 1 starts PG in.
  const int ic = 3, oc = 17, kh = 1, kw = 2, g = 2, taps = 2, PG = 2 * 16 * ic * taps;
  std::vector<float> filter(static_cast<size_t>(g) * oc * ic * taps);
  for (size_t i = 0; i < filter.size(); ++i) filter[i] = static_cast<float>(i + 1);
  std::vector<float> packed(gen::conv_implict_gemm_packed_filter_bytes(ic, oc, kh, kw, g) / 4, -1.0f);
  gen::conv_implict_gemm_pack_filter(filter.data(), oc, ic, kh, kw, g, 1, 1, packed.data());
  for (int gi = 0; gi < g; ++gi)
    for (int t = 0; t < taps; ++t)
      for (int o = 0; o < 32; ++o)
        for (int c = 0; c < ic; ++c) {
          const float want = o < oc ? filter[((gi * oc + o) * ic + c) * taps + t] : 0.0f;
          EXPECT_EQ(packed[gi * PG + t * 32 * ic + (o / 16) * 16 * ic + c * 16 + o % 16], want)
              << gi << " " << t << " " << o << " " << c;
        }
}

// Input channels 1, 5, 16, 17; output channels 1, 15, 16, 17, 33; kernels 1, 3, 5; strides 1
// and 2; pads 0 to 2; groups 1 and 2; widths 1 to 13.
std::vector<yew_ref::ConvShape> convShapes() {
  const int cins[] = {1, 5, 16, 17}, couts[] = {1, 15, 16, 17, 33}, ks[] = {1, 3, 5};
  std::vector<yew_ref::ConvShape> v;
  for (int i = 0; i < 40; ++i) {
    yew_ref::ConvShape s{};
    s.N = 1 + i % 2;
    s.G = 1 + (i / 4) % 2;
    s.ICg = cins[i % 4];
    s.OCg = couts[i % 5];
    s.kh = ks[i % 3];
    s.kw = ks[(i + i / 3) % 3];
    s.stride_h = 1 + (i / 2) % 2;
    s.stride_w = 1 + (i / 5) % 2;
    s.pad_h = i % 3;
    s.pad_w = (i / 3) % 3;
    s.W = 1 + i % 13;
    s.H = 2 + (i * 7) % 6;
    if (s.OH() <= 0 || s.OW() <= 0 || s.W + 2 * s.pad_w < s.kw || s.H + 2 * s.pad_h < s.kh) continue;
    v.push_back(s);
  }
  // The stride-2, pad-2, 5-wide case whose kernel columns 0 and 1 both start at output column 1.
  v.push_back({1, 1, 3, 5, 4, 9, 1, 5, 1, 2, 0, 2});
  // One column, pad 1, 3 wide, stride 2: the last kernel column lies past the row and reaches
  // no output.
  v.push_back({1, 1, 2, 3, 3, 1, 3, 3, 2, 2, 1, 1});
  // Horizontal stride 1 runs as vectors of 8 pixels: 3 input channels (outputs kept in
  // registers), 6 (a few, any count), 20 (kernel row by kernel row through a copy), 300 and a
  // 1x11 kernel (too many or too wide to copy: read in place), with stride_h 2, channel tails,
  // rows no kernel row reaches (pad_h 3) and pixels no kernel column reaches (pad_w 4).
  v.push_back({1, 1, 3, 19, 4, 61, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 2, 6, 5, 3, 40, 3, 5, 1, 1, 1, 2});
  v.push_back({2, 1, 20, 37, 5, 45, 3, 3, 2, 1, 1, 1});
  v.push_back({1, 1, 300, 4, 3, 41, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 1, 9, 3, 3, 40, 1, 11, 1, 1, 0, 5});
  v.push_back({1, 1, 3, 2, 2, 9, 3, 3, 1, 1, 3, 1});
  v.push_back({1, 1, 3, 4, 3, 10, 3, 3, 1, 1, 1, 4});
  // Rows of exactly whole vectors and one pixel past, for few and for many input channels
  // (these from 40 pixels on; narrower rows keep the tap-by-tap tiles: 39 wide).
  v.push_back({1, 1, 3, 8, 1, 8, 1, 1, 1, 1, 0, 0});
  v.push_back({1, 1, 3, 8, 1, 9, 1, 1, 1, 1, 0, 0});
  v.push_back({1, 1, 17, 16, 2, 40, 1, 1, 1, 1, 0, 0});
  v.push_back({1, 1, 17, 16, 2, 41, 1, 1, 1, 1, 0, 0});
  v.push_back({1, 1, 17, 16, 2, 39, 1, 1, 1, 1, 0, 0});
  // Many input channels: output channels filling one stack block of 160 exactly and one past,
  // and 9 (an edge tile of 8 channels and a tail of 1).
  v.push_back({1, 1, 17, 160, 2, 41, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 1, 17, 161, 2, 41, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 1, 17, 9, 3, 43, 3, 3, 1, 1, 1, 1});
  // Many input channels run as groups of 3 vectors with the row's ends inside them: whole
  // groups, the last vector ending the row exactly (48 wide), and one vector past (49: groups
  // of 3, 2 and 2, the last with one pixel).
  v.push_back({1, 1, 17, 16, 3, 48, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 1, 17, 16, 3, 49, 3, 3, 1, 1, 1, 1});
  // 3 input channels run as 16-channel vectors over blocks of 128 pixels, 3 pixels a tile: a
  // block exactly and one pixel past, whole tiles (9 pixels inside) and one past (10), with 8,
  // 9, 16 and 17 output channels (half a panel, a panel and one past each).
  v.push_back({1, 1, 3, 17, 3, 128, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 1, 3, 8, 2, 129, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 1, 3, 9, 2, 11, 3, 3, 1, 1, 1, 0});
  v.push_back({1, 1, 3, 16, 2, 12, 3, 3, 1, 1, 1, 0});
  // 3 input channels with every pixel taking a tap column run as channel pairs over tiles of
  // 3, 2 and 1 vectors read from a copy of the rows: one tile of 3 exactly (24 wide) and one
  // pixel past (25), tiles of 3 and 2 (40), a row shorter than a vector (5), a 5x5 kernel, and
  // the widest row the copy holds (895) and one past (896, skipped lane by lane instead).
  v.push_back({1, 1, 3, 5, 3, 24, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 1, 3, 5, 3, 25, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 1, 3, 4, 3, 40, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 1, 3, 3, 3, 5, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 1, 3, 6, 5, 30, 5, 5, 1, 1, 2, 2});
  v.push_back({1, 1, 3, 2, 3, 895, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 1, 3, 2, 3, 896, 3, 3, 1, 1, 1, 1});
  // Those rows go 8 at a time where they take every kernel row: 8 such rows exactly (10 high)
  // and one past (11), and 300 wide, where 8 rows do not fit the copy and go as two halves.
  v.push_back({1, 1, 3, 5, 10, 24, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 1, 3, 5, 11, 24, 3, 3, 1, 1, 1, 1});
  v.push_back({1, 1, 3, 3, 10, 300, 3, 3, 1, 1, 1, 1});
  return v;
}

struct ConvRun {
  std::vector<float> input, filter, bias, out;
};

// The filter of every group in the implicit-GEMM panels.
std::vector<float> packFilter(const yew_ref::ConvShape &s, const float *filter) {
  const int32_t bytes = gen::conv_implict_gemm_packed_filter_bytes(s.ICg, s.OCg, s.kh, s.kw, s.G);
  std::vector<float> packed(bytes / 4);
  gen::conv_implict_gemm_pack_filter(filter, s.OCg, s.ICg, s.kh, s.kw, s.G, s.stride_h,
                                     s.stride_w, packed.data());
  return packed;
}

ConvRun runConv(const yew_ref::ConvShape &s, unsigned seed) {
  ConvRun r;
  r.input = randomFloats(static_cast<size_t>(s.N) * s.G * s.ICg * s.H * s.W, seed);
  r.filter = randomFloats(static_cast<size_t>(s.G) * s.OCg * s.ICg * s.kh * s.kw, seed + 1);
  r.bias = randomFloats(static_cast<size_t>(s.G) * s.OCg, seed + 2);
  const std::vector<float> packed = packFilter(s, r.filter.data());
  GuardedBuffer<float> out(static_cast<size_t>(s.N) * s.G * s.OCg * s.OH() * s.OW());
  for (size_t i = 0; i < out.size(); ++i) out[i] = std::nanf("");  // the bias fill overwrites all
  gen::conv_implict_gemm_execute(r.input.data(), s.N, s.G, s.H, s.W, s.OH(), s.OW(), s.ICg,
                                 s.stride_h, s.stride_w, s.pad_h, s.pad_w, 0, packed.data(), s.kh,
                                 s.kw, s.OCg, out.data(), r.bias.data());
  EXPECT_TRUE(out.canariesIntact());
  r.out.assign(out.data(), out.data() + out.size());
  return r;
}

std::string describe(const yew_ref::ConvShape &s) {
  std::ostringstream o;
  o << "N " << s.N << " G " << s.G << " ICg " << s.ICg << " OCg " << s.OCg << " " << s.H << "x"
    << s.W << " k " << s.kh << "x" << s.kw << " stride " << s.stride_h << "," << s.stride_w
    << " pad " << s.pad_h << "," << s.pad_w;
  return o.str();
}

TEST(ImplicitGemm, WholeConvolutionEqualsItsOrderedReference) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  unsigned seed = 1000;
  for (const yew_ref::ConvShape &s : convShapes()) {
    const ConvRun r = runConv(s, seed);
    seed += 3;
    const std::vector<float> want = yew_ref::implicitConv(s, r.input.data(), r.filter.data(), r.bias.data());
    ASSERT_EQ(want.size(), r.out.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_TRUE(sameValue(want[i], r.out[i])) << describe(s) << " at " << i;
    }
  }
}

// One image, one group, through the whole convolution.
std::vector<float> oneImage(const yew_ref::ConvShape &s, const std::vector<float> &input,
                            const std::vector<float> &filter, const std::vector<float> &bias) {
  const std::vector<float> packed = packFilter(s, filter.data());
  std::vector<float> out(static_cast<size_t>(s.OCg) * s.OH() * s.OW());
  gen::conv_implict_gemm_execute(input.data(), 1, 1, s.H, s.W, s.OH(), s.OW(), s.ICg, s.stride_h,
                                 s.stride_w, s.pad_h, s.pad_w, 0, packed.data(), s.kh, s.kw, s.OCg,
                                 out.data(), bias.data());
  return out;
}

// Taps outside the image are skipped, not read as zeros: with infinite weights a zero stand-in
// would turn the sum into NaN, and a pixel no tap reaches keeps its bias bit for bit (-0 too);
// sums of zero products are +0 added to the bias.
TEST(ImplicitGemm, OutsideTapsAreSkippedNotZeroPadded) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Fill {
    float input, weight, bias;
  };
  const Fill fills[] = {{1.0f, INFINITY, 2.0f}, {0.0f, -1.5f, -0.0f}};
  // pad_w 4 leaves the first two and last two pixels without taps; stride_w 2 takes the
  // tap-by-tap path.
  const yew_ref::ConvShape shapes[] = {{1, 1, 3, 4, 3, 10, 3, 3, 1, 1, 1, 4},
                                       {1, 1, 20, 4, 3, 40, 3, 3, 1, 1, 1, 4},
                                       {1, 1, 3, 4, 3, 10, 3, 3, 1, 2, 1, 4}};
  for (const yew_ref::ConvShape &s : shapes)
    for (const Fill &f : fills) {
      const std::vector<float> input(static_cast<size_t>(s.ICg) * s.H * s.W, f.input);
      const std::vector<float> filter(static_cast<size_t>(s.OCg) * s.ICg * s.kh * s.kw, f.weight);
      const std::vector<float> bias(s.OCg, f.bias);
      const std::vector<float> out = oneImage(s, input, filter, bias);
      const std::vector<float> want = yew_ref::implicitConv(s, input.data(), filter.data(), bias.data());
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_FALSE(std::isnan(want[i])) << describe(s);
        ASSERT_TRUE(sameValue(want[i], out[i])) << describe(s) << " weight " << f.weight << " at " << i;
      }
      EXPECT_TRUE(std::signbit(out[0]) == std::signbit(f.bias)) << describe(s);  // pixel 0: no tap
    }
}

// The 3-channel rows read zeros for the taps outside the row while the weights are finite; an
// infinite weight there must still be skipped (a zero stand-in makes NaN): here in kernel
// column 0 of output channel 1 and column 2 of channel 2, which pixel 0 and the last pixel skip.
TEST(ImplicitGemm, FewChannelRowsSkipTheOutsideTapsOfAnInfiniteWeight) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const yew_ref::ConvShape shapes[] = {{1, 1, 3, 4, 3, 10, 3, 3, 1, 1, 1, 1},
                                       {1, 1, 3, 5, 3, 24, 3, 3, 1, 1, 1, 1}};
  unsigned seed = 7000;
  for (const yew_ref::ConvShape &s : shapes) {
    const std::vector<float> input = randomFloats(static_cast<size_t>(s.ICg) * s.H * s.W, seed);
    std::vector<float> filter = randomFloats(static_cast<size_t>(s.OCg) * s.ICg * s.kh * s.kw, seed + 1);
    const std::vector<float> bias = randomFloats(s.OCg, seed + 2);
    seed += 3;
    auto weight = [&](int o, int c, int ky, int kx) -> float & {
      return filter[((static_cast<size_t>(o) * s.ICg + c) * s.kh + ky) * s.kw + kx];
    };
    weight(1, 2, 1, 0) = INFINITY;
    weight(2, 0, 0, 2) = -INFINITY;
    const std::vector<float> out = oneImage(s, input, filter, bias);
    const std::vector<float> want = yew_ref::implicitConv(s, input.data(), filter.data(), bias.data());
    const size_t plane = static_cast<size_t>(s.OH()) * s.OW();
    for (size_t y = 0; y < static_cast<size_t>(s.OH()); ++y) {
      EXPECT_TRUE(std::isfinite(out[plane + y * s.OW()])) << describe(s) << " row " << y;
      EXPECT_TRUE(std::isfinite(out[2 * plane + y * s.OW() + s.OW() - 1])) << describe(s) << " row " << y;
    }
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_TRUE(sameValue(want[i], out[i])) << describe(s) << " at " << i;
  }
}

// One image through the stride-1 rows without the kept input rows (as when their memory is
// refused): each row copies its input group by group, or reads it in place (a kernel wider
// than 9 or more than 256 input channels).
std::vector<float> rowsWithoutRing(const yew_ref::ConvShape &s, const float *input,
                                   const float *filter, const float *bias) {
  const std::vector<float> packed = packFilter(s, filter);
  std::vector<float> out(static_cast<size_t>(s.OCg) * s.OH() * s.OW(), std::nanf(""));
  gen::conv_implict_gemm_stride1_image(out.data(), input, packed.data(), bias,
                                       static_cast<int64_t>(packed.size()) / (s.kh * s.kw), s.OCg,
                                       s.ICg, s.kh, s.kw, s.stride_h, s.pad_h, s.pad_w, s.H, s.W,
                                       s.OH(), s.OW(), nullptr);
  return out;
}

TEST(ImplicitGemm, DeepRowsWithoutKeptInputRowsEqualTheOrderedReference) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  unsigned seed = 5000;
  int shapes = 0;
  for (const yew_ref::ConvShape &s : convShapes()) {
    if (s.N != 1 || s.G != 1 || s.ICg <= 8 || s.stride_w != 1 || s.OW() < 40) continue;
    ++shapes;
    const ConvRun r = runConv(s, seed);
    seed += 3;
    const std::vector<float> got =
        rowsWithoutRing(s, r.input.data(), r.filter.data(), r.bias.data());
    const std::vector<float> want =
        yew_ref::implicitConv(s, r.input.data(), r.filter.data(), r.bias.data());
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_TRUE(sameValue(want[i], got[i])) << describe(s) << " at " << i;
  }
  EXPECT_GT(shapes, 0) << "no deep stride-1 rows in the table";
  // Taps outside the row are skipped there too: infinite weights, pixels without taps.
  const yew_ref::ConvShape s{1, 1, 20, 4, 3, 40, 3, 3, 1, 1, 1, 4};
  const std::vector<float> input(static_cast<size_t>(s.ICg) * s.H * s.W, 1.0f);
  const std::vector<float> filter(static_cast<size_t>(s.OCg) * s.ICg * s.kh * s.kw, INFINITY);
  const std::vector<float> bias(s.OCg, 2.0f);
  const std::vector<float> got = rowsWithoutRing(s, input.data(), filter.data(), bias.data());
  const std::vector<float> want =
      yew_ref::implicitConv(s, input.data(), filter.data(), bias.data());
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_TRUE(sameValue(want[i], got[i])) << describe(s) << " weight inf at " << i;
}

TEST(ImplicitGemm, WholeConvolutionAgreesWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  // Float sums of thousands of products drift past 1e-5 from the double result; the ordered
  // reference checks those shapes bit for bit.
  std::vector<yew_ref::ConvShape> shapes;
  for (const yew_ref::ConvShape &s : convShapes())
    if (s.ICg * s.kh * s.kw <= 1000) shapes.push_back(s);
  std::vector<ConvRun> runs;
  unsigned seed = 3000;
  for (const yew_ref::ConvShape &s : shapes) {
    runs.push_back(runConv(s, seed));
    seed += 3;
  }
  std::vector<TorchConv> convs;
  for (size_t i = 0; i < shapes.size(); ++i) {
    const yew_ref::ConvShape &s = shapes[i];
    convs.push_back({s.N, s.G, s.ICg, s.OCg, s.H, s.W, s.kh, s.kw, s.stride_h, s.stride_w,
                     s.pad_h, s.pad_w, &runs[i].input, &runs[i].filter, &runs[i].bias});
  }
  const std::vector<yew_x86_test::Values> out = torchConv2d(convs);
  if (HasFatalFailure()) return;
  ASSERT_EQ(out.size(), 2u);
  size_t at = 0;
  for (size_t s = 0; s < shapes.size(); ++s)
    for (float v : runs[s].out) {
      ASSERT_LT(at, out[0].size());
      ASSERT_NEAR(v, out[0][at], 1e-5) << describe(shapes[s]) << " at " << at;
      ++at;
    }
  EXPECT_EQ(at, out[0].size());
}

}  // namespace
