// The depthwise 3x3 convolution: each copy (FMA, AVX, 128-bit) through its batch entry, bit for
// bit against its own ordered reference (bias first, then the taps in order: fused for FMA,
// rounded products for AVX and SSE) and the operator library's driver of the same copy, the
// FMA entry within 1e-5 of torch's conv2d(groups = C), and the packers and sizes.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "yew/common/aligned_memory.h"
#include "yew/generated/conv_ds.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_ds.h"
#include "yew_x86_conv_pointwise.h"

namespace ds_test {

using namespace yew_gen_test;

// The entries of one level, and the library's driver of the same copy and stride.
struct Level {
  // Selects behaviour as well as labelling failures: "fma" picks the fused reference and "sse" the
  // 4-lane layout, so renaming a level changes what the tests expect.
  const char *name;
  void (*pack)(const float *, int, int, int, float *);
  int64_t (*packedBytes)(int, int, int);
  // Strides come before pads here, while execute takes pads before strides; both are plain ints,
  // so the compiler will not catch a swap.
  void (*workspace)(int, int, int, int, int, int, int, int, int, int32_t *, int32_t *);
  void (*execute)(int, int, int, int, int, int, int, int, int, int, int, int, const float *, int,
                  const float *, const float *, float *, float *);
  // Indexed by stride minus 1: element 0 is the stride 1 driver, element 1 the stride 2 driver. A
  // driver handles one image per call.
  void (*library[2])(const float *, int, int, int, int, const float *, const float *, int,
                     float *, float *);
  void (*libraryPack)(const float *, int, int, int, float *);
  // The library reports its byte count as int64_t, the generated entry as int32_t.
  void (*libraryWorkspace)(int, int, int, int, int, int, int, int, int, int32_t *, int64_t *);
  bool runs, libraryRuns;
};

// The order fma, avx, sse is relied on: the workspace cases index this vector by number and the
// torch test takes element 0.
std::vector<Level> levels() {
  const bool avx2 = __builtin_cpu_supports("avx2");
  return {
      {"fma", gen::conv_ds_pack_filter, gen::conv_ds_packed_filter_bytes,
       gen::conv_ds_workspace_bytes, gen::conv_ds_execute,
       {yew_x86_dwconv_k3s1_fma, yew_x86_dwconv_k3s2_fma}, yew_x86_conv_depthwise_pack_filter_fma,
       yew_x86_conv_depthwise_workspace_size_fma, hasFma(), hasFma() && avx2},
      {"avx", gen::conv_ds_pack_filter_avx, gen::conv_ds_packed_filter_bytes_avx,
       gen::conv_ds_workspace_bytes_avx, gen::conv_ds_execute_avx,
       {yew_x86_dwconv_k3s1_avx, yew_x86_dwconv_k3s2_avx}, yew_x86_conv_depthwise_pack_filter_avx,
       yew_x86_conv_depthwise_workspace_size_avx, hasAvx(), hasAvx()},
      {"sse", gen::conv_ds_pack_filter_sse, gen::conv_ds_packed_filter_bytes_sse,
       gen::conv_ds_workspace_bytes_sse, gen::conv_ds_execute_sse,
       {yew_x86_dwconv_k3s1_sse, yew_x86_dwconv_k3s2_sse}, yew_x86_conv_depthwise_pack_filter_sse,
       yew_x86_conv_depthwise_workspace_size_sse, hasAvx(), true},
  };
}

struct Shape {
  int N, C, H, W, S, pad_h, pad_w;
  // Output rows for a 3-tap window. Stride 2 is (H + 2 pad_h - 3) / 2 + 1 folded into one
  // division: H 15 without padding gives 14 / 2 = 7, and H 2 gives 1 / 2 = 0, an empty output.
  int OH() const { return S == 1 ? H + 2 * pad_h - 2 : (H + 2 * pad_h - 1) / 2; }
  int OW() const { return S == 1 ? W + 2 * pad_w - 2 : (W + 2 * pad_w - 1) / 2; }
};

std::string describe(const Shape &s) {
  std::ostringstream o;
  o << "N " << s.N << " C " << s.C << " " << s.H << "x" << s.W << " s" << s.S << " pad "
    << s.pad_h << "," << s.pad_w;
  return o.str();
}

// Channel counts meet sizes 1 to 17, both strides and pads 0 to 2; then the named cases.
std::vector<Shape> shapes() {
  const int cs[] = {1, 3, 7, 8, 9, 16, 17, 33};
  std::vector<Shape> v;
  for (int i = 0; i < 64; ++i) {
    // The stride flips after each run of eight, so each channel count meets both strides. For i =
    // 9 this gives C 3, 12 x 1, stride 2, no padding.
    Shape s{i % 7 == 0 ? 3 : 1, cs[i % 8], 1 + (i * 5) % 17, 1 + (i * 11 + 3) % 17, 1 + (i / 8) % 2,
            i % 3, (i / 3) % 3};
    // Small images can leave no output: the 12 x 1 shape of i = 9 has OW = (1 - 1) / 2 = 0 and is
    // dropped.
    if (s.OH() > 0 && s.OW() > 0) v.push_back(s);
  }
  const Shape named[] = {
      {1, 3, 5, 5, 1, 1, 1},   // remainder only: lanes 3 to 7 zero; R 6, Q 8, P 8 x 10
      {1, 16, 6, 6, 2, 0, 0},  // two full groups; out 2 x 2, P 5 x 7, the sixth row not packed
      {1, 16, 7, 7, 2, 1, 1},  // out 4 x 4, R 4, Q 6, P 9 x 13
      {2, 9, 15, 15, 2, 0, 0}, // out_w 7: W3 9, W4' 8
      {1, 8, 4, 9, 1, 0, 2},   // out_h 2, out_w 11
      {1, 5, 2, 2, 2, 1, 1},   // stride 2 on a 4 x 4 padded image
  };
  v.insert(v.end(), named, named + sizeof(named) / sizeof(named[0]));
  return v;
}

struct Data {
  std::vector<float> input, filter, bias;
};

Data data(const Shape &s, unsigned seed) {
  // Uses seed, seed + 1 and seed + 2, which is why callers advance the seed by 3 per shape.
  return {randomFloats(static_cast<size_t>(s.N) * s.C * s.H * s.W, seed),
          randomFloats(static_cast<size_t>(s.C) * 9, seed + 1),
          randomFloats(static_cast<size_t>(s.C), seed + 2)};
}

// Each output: the bias, then taps 0..8 (zero outside the image), one step each.
std::vector<float> orderedReference(const Shape &s, const Data &d, bool fused) {
  const int OH = s.OH(), OW = s.OW();
  std::vector<float> out(static_cast<size_t>(s.N) * s.C * OH * OW);
  for (int n = 0; n < s.N; ++n)
    for (int c = 0; c < s.C; ++c)
      for (int y = 0; y < OH; ++y)
        for (int x = 0; x < OW; ++x) {
          float acc = d.bias[c];
          for (int t = 0; t < 9; ++t) {
            // Tap t sits at row t / 3, column t % 3. With stride 2 and pads of 1, tap 5 of output
            // (1, 0) reads row 2 + 1 - 1 = 2, column 0 + 2 - 1 = 1.
            const int iy = y * s.S + t / 3 - s.pad_h, ix = x * s.S + t % 3 - s.pad_w;
            const float v = iy >= 0 && iy < s.H && ix >= 0 && ix < s.W
                                ? d.input[((static_cast<size_t>(n) * s.C + c) * s.H + iy) * s.W + ix]
                                : 0.0f;
            const float w = d.filter[c * 9 + t];
            // Float addition is not associative and a fused step rounds once instead of twice, so
            // both the tap order and this choice decide the last bits of the result.
            acc = fused ? yew_x86_test::fmaOrder(w, v, acc) : yew_x86_test::productThenSum(w, v, acc);
          }
          out[((static_cast<size_t>(n) * s.C + c) * OH + y) * OW + x] = acc;
        }
  return out;
}

// The level's entry over the batch: packed filter, workspace and output of exactly their sizes.
std::vector<float> entry(const Level &lv, const Shape &s, const Data &d) {
  // packedBytes counts bytes, the buffer counts floats. With the exact size, a packer that writes
  // past its own stated size damages the canaries.
  GuardedBuffer<float> packed(static_cast<size_t>(lv.packedBytes(3, 3, s.C) / 4));
  lv.pack(d.filter.data(), 3, 3, s.C, packed.data());
  EXPECT_TRUE(packed.canariesIntact());
  int32_t flag = 0, bytes = 0;
  lv.workspace(s.H, s.W, 3, 3, s.S, s.S, s.pad_h, s.pad_w, s.C, &flag, &bytes);
  EXPECT_EQ(flag, 1);
  GuardedBuffer<float> ws(static_cast<size_t>(bytes) / 4);  // ends a page: 32-byte aligned
  GuardedBuffer<float> bias(d.bias.size());
  memcpy(bias.data(), d.bias.data(), d.bias.size() * 4);
  GuardedBuffer<float> out(static_cast<size_t>(s.N) * s.C * s.OH() * s.OW());
  // An element the entry fails to write stays NaN and then differs from the reference.
  for (size_t i = 0; i < out.size(); ++i) out[i] = std::nanf("");
  lv.execute(s.N, s.C, s.H, s.W, s.OH(), s.OW(), 3, 3, s.pad_h, s.pad_w, s.S, s.S, d.input.data(),
             0, packed.data(), bias.data(), ws.data(), out.data());
  EXPECT_TRUE(out.canariesIntact()) << lv.name << " " << describe(s);
  EXPECT_TRUE(ws.canariesIntact()) << lv.name << " " << describe(s);
  return std::vector<float>(out.data(), out.data() + out.size());
}

// The operator library's per-image driver of the same copy, on its own packing and workspace.
std::vector<float> library(const Level &lv, const Shape &s, const Data &d) {
  // Sized by the generated entry's formula although the library's packer fills it, so this relies
  // on both packings taking the same space.
  std::vector<float> packed(static_cast<size_t>(lv.packedBytes(3, 3, s.C) / 4));
  lv.libraryPack(d.filter.data(), 3, 3, s.C, packed.data());
  int32_t flag = 0;
  int64_t bytes = 0;
  lv.libraryWorkspace(s.H, s.W, 3, 3, s.S, s.S, s.pad_h, s.pad_w, s.C, &flag, &bytes);
  // An empty result makes the caller's size comparison fail with the shape's name, rather than
  // running a driver that refused the shape.
  if (!flag) return {};
  float *ws = static_cast<float *>(yew::common::alignedAlloc(static_cast<size_t>(bytes), 64));
  const size_t in_image = static_cast<size_t>(s.C) * s.H * s.W,
               out_image = static_cast<size_t>(s.C) * s.OH() * s.OW();
  std::vector<float> out(out_image * s.N);
  // The driver knows nothing of the batch, so the loop steps input and output by whole images and
  // reuses one workspace for all of them.
  for (int n = 0; n < s.N; ++n)
    lv.library[s.S - 1](d.input.data() + n * in_image, s.H, s.W, s.pad_h, s.pad_w, packed.data(),
                        d.bias.data(), s.C, ws, out.data() + n * out_image);
  yew::common::alignedFree(ws);
  return out;
}

TEST(DepthwiseCopies, EachEqualsItsOrderedReferenceAndTheLibrarysCopy) {
  // Counts comparisons with the library, so that the test cannot pass when all of them were
  // skipped.
  int crossed = 0;
  for (const Level &lv : levels()) {
    if (!lv.runs) continue;
    // Restarting the seed gives every level the same data for the same shape.
    unsigned seed = 10;
    for (const Shape &s : shapes()) {
      const Data d = data(s, seed += 3);
      const std::vector<float> got = entry(lv, s, d);
      // The checks inside entry are non-fatal and return here, so stop before comparing output
      // from a run that already failed.
      if (HasFailure()) return;
      const std::vector<float> want = orderedReference(s, d, std::string(lv.name) == "fma");
      ASSERT_EQ(want.size(), got.size());
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(sameValue(want[i], got[i])) << lv.name << " " << describe(s) << " at " << i;
      // The reference check above has already run; this skips just the library comparison, as for
      // the FMA library copy on a processor without AVX2.
      if (!lv.libraryRuns) continue;
      const std::vector<float> lib = library(lv, s, d);
      ASSERT_EQ(lib.size(), got.size()) << lv.name << " " << describe(s);
      ++crossed;
      for (size_t i = 0; i < lib.size(); ++i)
        ASSERT_TRUE(sameValue(lib[i], got[i])) << "library " << lv.name << " " << describe(s) << " at " << i;
    }
  }
  EXPECT_GT(crossed, 0);
}

// The table names each copy's kernels by the library's register blocks.
TEST(DepthwiseCopies, TableRowsCarryTheLibrarysBlocks) {
  for (int i = 0; i < gen::kDsKernelRowCount; ++i) {
    const gen::DsKernelRow &r = gen::kDsKernelRows[i];
    const std::string copy = r.copy;
    EXPECT_EQ(r.lanes, copy == "sse" ? 4 : 8) << copy;
    EXPECT_EQ(r.fused, copy == "fma") << copy;
    EXPECT_EQ(r.rows, copy == "sse" ? 1 : 2) << copy;
    // These widths drive the workspace rounding: 7 output columns at stride 2 round up to 9 in
    // blocks of 3, but to 8 in blocks of 4.
    EXPECT_EQ(r.cols, copy != "sse" && r.stride == 2 ? 3 : 4) << copy << " s" << r.stride;
  }
}

TEST(DepthwiseEntries, NothingIsWrittenWithoutOutputRowsOrForOtherShapes) {
  const std::vector<float> input = randomFloats(4 * 10 * 10, 1), filter(4 * 25, 0.5f), bias(4, 1.0f);
  std::vector<float> ws(1 << 14);
  struct Case {
    int H, W, kh, kw, sh, sw, ph, pw;
  };
  // in_h + 2 pad_h below 3; a 5x5 filter; mixed and other strides; a negative pad.
  const Case cases[] = {{1, 10, 3, 3, 1, 1, 0, 1}, {2, 10, 3, 3, 2, 2, 0, 0}, {10, 10, 5, 5, 1, 1, 0, 0},
                        {10, 10, 3, 3, 1, 2, 0, 0}, {10, 10, 3, 3, 3, 3, 0, 0}, {10, 10, 3, 3, 1, 1, -1, 0}};
  for (const Level &lv : levels()) {
    if (!lv.runs) continue;
    for (const Case &c : cases) {
      std::vector<float> out(4 * 100, -5.0f);
      // The stated output is 8 x 8 in every case, so the entry must refuse on the image, kernel,
      // stride or pad. The last case still has 10 - 2 = 8 padded rows, leaving the negative pad as
      // its reason to refuse.
      lv.execute(1, 4, c.H, c.W, 8, 8, c.kh, c.kw, c.ph, c.pw, c.sh, c.sw, input.data(), 0,
                 filter.data(), bias.data(), ws.data(), out.data());
      for (float v : out) ASSERT_EQ(v, -5.0f) << lv.name << " " << c.H << "x" << c.W << " k" << c.kh;
    }
  }
}

TEST(DepthwiseSizes, WorkspaceFormulasAndTheirWorkedExamples) {
  struct Case {
    int level;  // 0 fma, 1 avx, 2 sse
    int H, W, kh, kw, sh, sw, ph, pw;
    int32_t flag, bytes;
  };
  // The sizes follow bytes = lanes x 4 x (R x Q + P). R and Q are the output rows and columns
  // rounded up to the kernel's block, and P is the padded input they need: (R + 2) x (Q + 2) at
  // stride 1, (2R + 1) x (2Q + 1) at stride 2. For 7 x 7, stride 2, pad 1 on FMA, the 4 x 4 output
  // gives R 4, Q 6 and P 9 x 13. An unsupported shape gives flag 0 and 0 bytes; a supported one
  // whose size is negative or exceeds int32_t keeps flag 1 and reports -1.
  const Case cases[] = {
      {0, 5, 5, 3, 3, 1, 1, 1, 1, 1, 32 * (6 * 8 + 8 * 10)},  // R 6, Q 8, P 8 x 10
      {1, 5, 5, 3, 3, 1, 1, 1, 1, 1, 32 * (6 * 8 + 8 * 10)},
      {0, 6, 6, 3, 3, 2, 2, 0, 0, 1, 32 * (2 * 3 + 5 * 7)},   // R 2, Q 3, P 5 x 7
      {0, 7, 7, 3, 3, 2, 2, 1, 1, 1, 32 * (4 * 6 + 9 * 13)},  // R 4, Q 6, P 9 x 13
      {0, 5, 6, 3, 3, 1, 1, 0, 0, 1, 32 * (4 * 4 + 6 * 6)},   // out_h 3 odd: R 4
      {0, 15, 15, 3, 3, 2, 2, 0, 0, 1, 32 * (9 * 8 + 19 * 17)},  // out_w 7: W3 9
      {2, 15, 15, 3, 3, 2, 2, 0, 0, 1, 16 * (8 * 7 + 17 * 15)},  // W4' 8
      {2, 5, 5, 3, 3, 1, 1, 1, 1, 1, 16 * (8 * 5 + 10 * 7)},
      {0, 10, 10, 5, 5, 1, 1, 0, 0, 0, 0},
      {2, 10, 10, 3, 3, 1, 2, 0, 0, 0, 0},
      {0, 10, 10, 3, 3, 3, 3, 0, 0, 0, 0},
      // INT32_MAX: exact fit and one past.
      {0, 8198, 4094, 3, 3, 1, 1, 0, 0, 1, 2147220608},
      {0, 8199, 4094, 3, 3, 1, 1, 0, 0, 1, -1},
      {0, 100, 1, 3, 3, 1, 1, -10, -10, 1, -1},  // a negative pad: a negative formula
  };
  // Sizes are checked for all levels, including those whose kernels this processor cannot run.
  const std::vector<Level> lv = levels();
  for (const Case &c : cases) {
    // -7 is no expected result, so an output the function leaves unwritten is noticed, even for
    // refused shapes.
    int32_t flag = -7, bytes = -7;
    lv[c.level].workspace(c.H, c.W, c.kh, c.kw, c.sh, c.sw, c.ph, c.pw, 1, &flag, &bytes);
    EXPECT_EQ(flag, c.flag) << lv[c.level].name << " " << c.H << "x" << c.W;
    EXPECT_EQ(bytes, c.bytes) << lv[c.level].name << " " << c.H << "x" << c.W;
  }
}

TEST(DepthwiseSizes, PackedGroupsAndTheirZeroLanes) {
  for (const Level &lv : levels()) {
    const int L = std::string(lv.name) == "sse" ? 4 : 8;
    EXPECT_EQ(lv.packedBytes(5, 5, 8), 0) << lv.name;
    EXPECT_EQ(lv.packedBytes(3, 3, 0), 0) << lv.name;
    for (int C : {1, 5, 8, 9}) {
      // Channels round up to whole groups: 9 channels make 2 groups of 8 lanes or 3 groups of 4.
      const int groups = (C + L - 1) / L;
      // 36 is nine taps of 4 bytes, so 9 channels in 8 lanes take 2 x 8 x 36 = 576 bytes.
      ASSERT_EQ(lv.packedBytes(3, 3, C), groups * L * 36) << lv.name << " " << C;
      std::vector<float> filter(static_cast<size_t>(C) * 9);
      // Distinct, nonzero values expose a swapped tap or channel, and tell real weights from the
      // zeros of padding lanes.
      for (size_t i = 0; i < filter.size(); ++i) filter[i] = static_cast<float>(i + 1);
      GuardedBuffer<float> packed(static_cast<size_t>(groups) * L * 9);
      lv.pack(filter.data(), 3, 3, C, packed.data());
      ASSERT_TRUE(packed.canariesIntact());
      for (int q = 0; q < groups; ++q)
        for (int t = 0; t < 9; ++t)
          for (int j = 0; j < L; ++j) {
            const int c = q * L + j;
            // The layout is group, then tap, then lane. With 9 channels and 8 lanes, group 1, tap
            // 2, lane 0 is packed[88] and holds channel 8's filter[74]; lanes 1 to 7 there must be
            // zero.
            ASSERT_EQ(packed[(q * 9 + t) * L + j], c < C ? filter[c * 9 + t] : 0.0f)
                << lv.name << " C " << C << " group " << q << " tap " << t << " lane " << j;
          }
      // Packing a 5x5 filter must write nothing, in line with its packed size of 0.
      float untouched[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
      lv.pack(filter.data(), 5, 5, 1, untouched);
      for (float u : untouched) EXPECT_EQ(u, -1.0f);
    }
  }
}

TEST(DepthwiseEntries, FmaEntryAgreesWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Level lv = levels()[0];
  const std::vector<Shape> all = shapes();
  std::vector<Data> runs;
  std::vector<std::vector<float>> outs;
  std::vector<TorchConv> convs;
  unsigned seed = 900;
  for (const Shape &s : all) {
    runs.push_back(data(s, seed += 3));
    outs.push_back(entry(lv, s, runs.back()));
  }
  // A second loop because convs keeps pointers into runs: growing runs after taking them could
  // move its elements and leave the pointers dangling.
  for (size_t i = 0; i < all.size(); ++i) {
    const Shape &s = all[i];
    // The group count is C, with one input and one output channel per group, which makes it a
    // depthwise convolution.
    convs.push_back({s.N, s.C, 1, 1, s.H, s.W, 3, 3, s.S, s.S, s.pad_h, s.pad_w, &runs[i].input,
                     &runs[i].filter, &runs[i].bias});
  }
  const std::vector<yew_x86_test::Values> ref = torchConv2d(convs);
  // A fatal failure inside the helper leaves just the helper, so the test has to return by itself.
  if (HasFatalFailure()) return;
  ASSERT_EQ(ref.size(), 2u);
  // The reference values of all shapes lie end to end in ref[0], so this index runs on across
  // shapes and their order must match outs.
  size_t at = 0;
  for (size_t s = 0; s < all.size(); ++s)
    for (float v : outs[s]) {
      ASSERT_LT(at, ref[0].size());
      // A tolerance rather than equal bits, since torch need not add the taps in the same order.
      ASSERT_NEAR(v, ref[0][at], 1e-5) << describe(all[s]) << " at " << at;
      ++at;
    }
  // Catches a reference longer than the outputs, which the bound check inside the loop cannot see.
  EXPECT_EQ(at, ref[0].size());
}

}  // namespace ds_test
