// The generated 1x1 stride-1 n16chw convolution with 1x6 tiles: every micro-kernel of the table
// directly and through its selector against the single-chain reference, the post-operation
// values, the planner's worked values, the store-kind choice, and the whole convolution bit for
// bit against the reference at several L2 sizes (the blocking never changes a bit), into a
// channel slice, with streaming stores, and against torch.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_n16chw_direct_f1s1_blk1x6_table.h"
#include "reference/conv_kit.h"

namespace blk1x6_test {
namespace {

using namespace yew_gen_test;
using yew::common::ForcedCacheSizes;
using yew_conv_kit::fromN16chw;
using yew_conv_kit::n16chwIndex;
using yew_conv_kit::roundTo16;
using yew_conv_kit::toN16chw;
using pelora_testing::fmaOrder;

// Checks the generated convolution from the inside out: the table's micro-kernels and selectors,
// then the planner and driver choice, the filter packing, and last the whole entry. For the whole
// entry, random nchw data is made together with its blocked and packed copies; the entry runs on
// the blocked copies, the reference on the plain ones, and the two are compared channel by
// channel. A forced L2 size, in effect while its guard object lives, changes the planned blocks
// and so must be set before the call it should influence. Tests that execute kernels skip
// themselves on processors without FMA.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Indexed by the value of the post-operation enum, so the order here must match the enumerators.
const char *const kPostName[] = {"none", "relu", "add", "addrelu"};

bool hasAdd(gen::ConvN16chwF1s1Post p) { return p == gen::kBlk1x6Add || p == gen::kBlk1x6AddRelu; }
bool hasRelu(gen::ConvN16chwF1s1Post p) {
  return p == gen::kBlk1x6Relu || p == gen::kBlk1x6AddRelu;
}
// The addition comes before the clamp: -1 with 0.5 added is -0.5 and becomes 0. The comparison is
// written so that NaN and -0.0 pass through, because 0 > v is false for both, as with an x86 max
// that has v as its second operand.
float post(gen::ConvN16chwF1s1Post p, float v, float a) {
  if (hasAdd(p)) v = v + a;
  if (hasRelu(p)) v = 0.0f > v ? 0.0f : v;
  return v;
}

// A missing combination records a failure but still returns the first driver, so that the caller
// holds a valid reference and the test can go on.
const gen::ConvN16chwF1s1Driver &driverOf(bool nt, gen::ConvN16chwF1s1Post p) {
  for (int i = 0; i < gen::kConvN16chwF1s1DriverCount; ++i)
    if (gen::kConvN16chwF1s1Drivers[i].nt == nt && gen::kConvN16chwF1s1Drivers[i].post == p)
      return gen::kConvN16chwF1s1Drivers[i];
  ADD_FAILURE() << "no driver";
  return gen::kConvN16chwF1s1Drivers[0];
}

/* Micro-kernels */

TEST(Blk1x6Table, NamesAreFormedByTheRulesAndEveryVariantHasFourteenShapes) {
  std::vector<std::string> table, formed, drivers, formedDrivers;
  for (int i = 0; i < gen::kConvN16chwF1s1MemberCount; ++i) {
    const gen::ConvN16chwF1s1Member &m = gen::kConvN16chwF1s1Members[i];
    table.push_back(m.name);
    EXPECT_NE(m.fn, nullptr) << m.name;
    // The form for whole groups of 16 input channels exists only at the full width of 6.
    EXPECT_TRUE(!m.ic16 || m.w == 6) << m.name;
  }
  // Two store kinds and four post-operations form 8 driver names. Each has two channel widths with
  // six pixel widths and one _ic16 form, which makes 14 members a driver and 112 in all.
  for (bool nt : {true, false})
    for (const char *p : kPostName) {
      const std::string v = std::string("conv_n16chw_direct_f1s1_blk1x6_") +
                            (nt ? "ntstore_" : "store_") + p;
      formedDrivers.push_back(v);
      for (int R : {8, 16}) {
        for (int w = 1; w <= 6; ++w)
          formed.push_back(v + "_oc" + std::to_string(R) + "_w" + std::to_string(w));
        formed.push_back(v + "_oc" + std::to_string(R) + "_w6_ic16");
      }
    }
  for (int i = 0; i < gen::kConvN16chwF1s1DriverCount; ++i) {
    const gen::ConvN16chwF1s1Driver &d = gen::kConvN16chwF1s1Drivers[i];
    drivers.push_back(d.name);
    EXPECT_EQ(std::string(d.select_name), std::string(d.name) + "_select");
    // The post-operation's name must end the driver's name. A driver marked as add but named
    // addrelu fails, since the match for add stops four characters before the end.
    EXPECT_EQ(std::string(d.name).find(kPostName[d.post]) + strlen(kPostName[d.post]),
              strlen(d.name)) << d.name;
  }
  EXPECT_TRUE(yew_conv_kit::sameNames(table, formed));
  EXPECT_TRUE(yew_conv_kit::sameNames(drivers, formedDrivers));
}

// Every member directly and through its selector: icl 1, 5, 16, 17, 48 (whole groups only
// for the _ic16 forms), mode words 0 to 3, input groups a plane apart with lanes past the tile
// NaN, 8-wide members with NaN weight and bias lanes 8..15 (never read) and old values there
// (never written); bit-exact against the chain, canaries intact after each tile.
TEST(Blk1x6Kernels, EveryMemberDirectlyAndThroughItsSelectorIsTheSingleChain) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  unsigned seed = 10;
  for (int i = 0; i < gen::kConvN16chwF1s1MemberCount; ++i) {
    const gen::ConvN16chwF1s1Member &m = gen::kConvN16chwF1s1Members[i];
    // The selector under test belongs to the driver with the member's own store kind and
    // post-operation.
    const gen::ConvN16chwF1s1Driver &d = driverOf(m.nt, m.post);
    for (int64_t icl : {1, 5, 16, 17, 48}) {
      if (m.ic16 && icl % 16 != 0) continue;
      // A plane holds 7 pixels of 16 lanes, one more than the widest tile, so even a tile of 6 has
      // a NaN pixel behind it. The group count rounds up: icl 17 needs 2 groups.
      const int64_t plane = 16 * 7, groups = (icl + 15) / 16;
      std::vector<float> in = randomFloats(static_cast<size_t>(groups * plane), ++seed, -2, 2);
      for (int64_t g = 0; g < groups; ++g)
        for (int64_t j = m.w * 16; j < plane; ++j) in[g * plane + j] = kNaN;
      std::vector<float> filter = randomFloats(static_cast<size_t>(icl * 16), ++seed);
      std::vector<float> bias = randomFloats(16, ++seed, -2, 2);
      // A load of all 16 lanes that reached the result would bring these NaN values into it.
      if (m.R == 8) {
        for (int64_t c = 0; c < icl; ++c)
          for (int r = 8; r < 16; ++r) filter[c * 16 + r] = kNaN;
        for (int r = 8; r < 16; ++r) bias[r] = kNaN;
      }
      const std::vector<float> old = randomFloats(static_cast<size_t>(m.w) * 16, ++seed, -2, 2),
                               addv = randomFloats(static_cast<size_t>(m.w) * 16, ++seed, -2, 2);
      // Bit 0 of the mode starts the sum from the bias instead of the stored output, and bit 1
      // applies the post-operation. Mode 0 thus only continues a sum, while mode 3 does a whole
      // one.
      for (int64_t mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(std::string(m.name) + " icl " + std::to_string(icl) + " mode " +
                     std::to_string(mode));
        // Starting from the old values leaves lanes 8 to 15 of an 8-wide member expected as they
        // were.
        std::vector<float> want = old;
        for (int p = 0; p < m.w; ++p)
          for (int r = 0; r < m.R; ++r) {
            float v = mode & 1 ? bias[r] : old[p * 16 + r];
            // One fused multiply-add for each input channel in ascending order; another order or a
            // split sum would round differently. Channel 17 is lane 1 of group 1, read one plane
            // further on, with its weights at filter[17 * 16 + r].
            for (int64_t c = 0; c < icl; ++c)
              v = fmaOrder(in[(c / 16) * plane + p * 16 + c % 16], filter[c * 16 + r], v);
            want[p * 16 + r] = mode & 2 ? post(m.post, v, addv[p * 16 + r]) : v;
          }
        // Each call gets fresh buffers, because in modes 0 and 2 the result depends on the old
        // output, which the previous call has overwritten.
        for (bool viaSelect : {false, true}) {
          GuardedBuffer<float> gin(in.size()), gf(filter.size()), gb(16), gout(old.size()),
              gadd(addv.size());
          std::copy(in.begin(), in.end(), gin.data());
          std::copy(filter.begin(), filter.end(), gf.data());
          std::copy(bias.begin(), bias.end(), gb.data());
          std::copy(old.begin(), old.end(), gout.data());
          std::copy(addv.begin(), addv.end(), gadd.data());
          // The selector takes channel width and pixel count as arguments, while a member has both
          // fixed.
          if (viaSelect)
            d.select(gin.data(), gadd.data(), gout.data(), gf.data(), gb.data(), m.R, m.w, &mode,
                     &icl, &plane);
          else
            m.fn(gin.data(), gadd.data(), gout.data(), gf.data(), gb.data(), &mode, &icl, &plane);
          for (size_t j = 0; j < want.size(); ++j)
            ASSERT_TRUE(sameValue(gout[j], want[j]))
                << (viaSelect ? "selector" : "member") << " pixel " << j / 16 << " channel "
                << j % 16 << ": " << gout[j] << " want " << want[j];
          ASSERT_TRUE(gout.canariesIntact());
        }
      }
    }
  }
}

// A selector does nothing for other widths or pixel counts.
TEST(Blk1x6Kernels, SelectorsIgnoreOtherShapes) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const std::vector<float> in = randomFloats(16 * 7, 1), filter = randomFloats(16 * 16, 2),
                           bias = randomFloats(16, 3), addv = randomFloats(16 * 7, 4);
  const int64_t mode = 3, icl = 16, plane = 16 * 7;
  // The pairs are channel width and pixel count. Each has at least one value that no member has,
  // such as 12 channels or 7 pixels.
  for (int i = 0; i < gen::kConvN16chwF1s1DriverCount; ++i)
    for (const auto &s : {std::pair<int64_t, int64_t>{12, 6}, {16, 0}, {16, 7}, {8, -1}, {0, 3}}) {
      // Seven pixels leave room for the requested count of 7, and the 32-byte alignment is what
      // 256-bit streaming stores require.
      alignas(32) float out[16 * 7];
      std::fill(out, out + 16 * 7, -5.0f);
      gen::kConvN16chwF1s1Drivers[i].select(in.data(), addv.data(), out, filter.data(),
                                            bias.data(), s.first, s.second, &mode, &icl, &plane);
      for (float v : out) ASSERT_EQ(v, -5.0f) << gen::kConvN16chwF1s1Drivers[i].select_name;
    }
}

// icl 0 and mode 2: the stored values through the post-operation alone.
TEST(Blk1x6Kernels, PostOperationValues) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    gen::ConvN16chwF1s1Post post;
    float stored, add, want;
  };
  // The rows cover what a clamp can get wrong: NaN and -0.0 stay as they are, -1 + 0.5 is clamped
  // after the addition, and without a post-operation the add operand has no effect.
  const Row rows[] = {
      {gen::kBlk1x6Relu, kNaN, 0, kNaN},      {gen::kBlk1x6Relu, -0.0f, 0, -0.0f},
      {gen::kBlk1x6Relu, -1.0f, 0, 0.0f},     {gen::kBlk1x6Relu, 2.0f, 0, 2.0f},
      {gen::kBlk1x6AddRelu, -1.0f, 0.5f, 0.0f}, {gen::kBlk1x6Add, -1.0f, 0.5f, -0.5f},
      {gen::kBlk1x6None, -1.0f, 0.5f, -1.0f}, {gen::kBlk1x6AddRelu, -0.0f, -0.0f, -0.0f},
  };
  // Mode 2 reads no bias and icl 0 reads no input or weights, which is why those three pointers
  // can be null below.
  const int64_t mode = 2, icl = 0, plane = 16;
  for (int i = 0; i < gen::kConvN16chwF1s1MemberCount; ++i) {
    const gen::ConvN16chwF1s1Member &m = gen::kConvN16chwF1s1Members[i];
    for (const Row &r : rows) {
      if (r.post != m.post) continue;
      alignas(32) float out[96], addv[96];
      std::fill(out, out + 96, r.stored);
      std::fill(addv, addv + 96, r.add);
      m.fn(nullptr, addv, out, nullptr, nullptr, &mode, &icl, &plane);
      for (int j = 0; j < m.w * 16; ++j) {
        // Lanes beyond the member's channel width must still hold the stored value.
        const float want = j % 16 < m.R ? r.want : r.stored;
        ASSERT_TRUE(sameValue(out[j], want)) << m.name << " stored " << r.stored << " add "
                                             << r.add << ": " << out[j];
        // -0.0 and 0.0 compare equal, so the sign is checked separately.
        if (want == 0.0f) { ASSERT_EQ(std::signbit(out[j]), std::signbit(want)) << m.name; }
      }
    }
  }
}

/* Planner and store kind */

TEST(Blk1x6Planner, WorkedValues) {
  struct Case {
    int64_t l2;
    int32_t N, H, W, IC, OC;
    int32_t ic, oc, pixels;
  };
  // Channel blocks come out as multiples of 16 and pixel blocks as multiples of 6, so small shapes
  // round up: 3 input channels give 16, 4x4 pixels give 18 and 3x3 give 12. For 56x56 with 64
  // channels each way, a forced size of 0 plans the same blocks as 262144, while 1 MiB raises the
  // pixel block from 228 to 996.
  const Case cases[] = {
      {0, 1, 56, 56, 64, 64, 64, 64, 228},       {0, 1, 14, 14, 256, 1024, 256, 192, 6},
      {0, 1, 56, 56, 24, 144, 32, 144, 162},     {0, 1, 4, 4, 3, 5, 16, 16, 18},
      {0, 1, 1, 1, 2048, 1000, 512, 64, 6},      {0, 1, 56, 56, 64, 256, 64, 192, 84},
      {1 << 20, 1, 56, 56, 64, 64, 64, 64, 996}, {100, 1, 56, 56, 64, 64, 32, 16, 6},
      {262144, 3, 56, 56, 64, 64, 64, 64, 228},  {0, 7, 3, 3, 64, 64, 64, 64, 12},
  };
  for (const Case &c : cases) {
    ForcedCacheSizes forced(c.l2);
    // No expected entry is -1, so one that the planner leaves unset fails.
    int32_t plan[5] = {-1, -1, -1, -1, -1};
    gen::conv_n16chw_direct_f1s1_blk1x6_plan_blocks(&c.N, &c.H, &c.W, &c.IC, &c.OC, plan);
    SCOPED_TRACE("L2 " + std::to_string(c.l2) + " " + std::to_string(c.H) + "x" +
                 std::to_string(c.W) + " " + std::to_string(c.IC) + "->" + std::to_string(c.OC));
    EXPECT_EQ(plan[0], c.ic);
    EXPECT_EQ(plan[1], c.oc);
    EXPECT_EQ(plan[2], c.pixels);
    // The fourth entry passes the image count through, and the fifth is the default store kind, 0
    // for ordinary stores.
    EXPECT_EQ(plan[3], c.N);
    EXPECT_EQ(plan[4], 0);
  }
  EXPECT_EQ(gen::conv_n16chw_direct_f1s1_blk1x6_pixel_block_ceiling(), 12288);
  EXPECT_EQ(gen::conv_n16chw_direct_f1s1_blk1x6_l2_share(), 0.5f);
  EXPECT_EQ(gen::conv_n16chw_direct_f1s1_blk1x6_l3_bytes(), yew::common::getCpuInfo()->l3CacheSize);
}

// Automatic stores stream only into a 64-byte aligned output with a non-zero default (never,
// as planned): a slice offset that leaves 32 or 4 bytes never reaches a streaming driver.
TEST(Blk1x6Planner, StoreKindAndPostOperationOfTheDriver) {
  alignas(64) static float out[64];
  struct Case {
    int offset, choice, nt_default;
    int32_t flags;
    bool nt;
    gen::ConvN16chwF1s1Post post;
  };
  // Offsets are in floats: 8 is 32 bytes, 1 is 4 bytes, and 16 is 64 bytes and so aligned again.
  // Choice -1 decides by alignment and default, 0 forces ordinary stores, and another value
  // streams whatever the default. Flag bits 1 and 2 select relu and add; 0x10 and 0x20 do not
  // change the post-operation.
  const Case cases[] = {
      {0, -1, 0, 0, false, gen::kBlk1x6None},      {0, -1, 1, 1, true, gen::kBlk1x6Relu},
      {8, -1, 1, 0x22, false, gen::kBlk1x6Add},    {1, -1, 1, 0x23, false, gen::kBlk1x6AddRelu},
      {16, -1, 1, 0x20, true, gen::kBlk1x6None},   {0, 0, 1, 3, false, gen::kBlk1x6AddRelu},
      {8, 1, 0, 2, true, gen::kBlk1x6Add},         {0, 7, 0, 0x10, true, gen::kBlk1x6None},
  };
  for (const Case &c : cases) {
    // Only the last entry, the default store kind, differs between the cases.
    const int32_t plan[5] = {16, 16, 6, 1, c.nt_default};
    gen::ConvN16chwF1s1PostOps rec{c.flags, -1, c.choice, {nullptr, 0}};
    const gen::ConvN16chwF1s1Driver *d =
        gen::conv_n16chw_direct_f1s1_blk1x6_choose_driver(out + c.offset, &rec, plan);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->nt, c.nt) << "offset " << c.offset << " choice " << c.choice;
    EXPECT_EQ(d->post, c.post) << "flags " << c.flags;
  }
  const int32_t plan[5] = {16, 16, 6, 1, 1};
  const gen::ConvN16chwF1s1Driver *d =
      gen::conv_n16chw_direct_f1s1_blk1x6_choose_driver(out, nullptr, plan);
  EXPECT_TRUE(d->nt && d->post == gen::kBlk1x6None) << "no record: automatic, no post-op";
}

// Packing rounds both channel counts up to 16 and fills the rest with zeros, so kernels can load
// whole groups of weights for a partial last block.
TEST(Blk1x6Sizes, PackingSizesAndSupport) {
  struct Case {
    int32_t OC, IC;
  };
  for (const Case &c : {Case{5, 3}, Case{20, 40}, Case{16, 16}, Case{17, 1}}) {
    // Weights from 1 to 2 are never zero, so a weight cannot be mistaken for padding.
    const std::vector<float> src = randomFloats(static_cast<size_t>(c.OC) * c.IC, 3, 1, 2);
    const int64_t bytes = gen::conv_n16chw_direct_f1s1_blk1x6_packed_filter_bytes(&c.OC, &c.IC);
    // For 20 output and 40 input channels this is 32 x 48 x 4 = 6144 bytes.
    EXPECT_EQ(bytes, roundTo16(c.OC) * roundTo16(c.IC) * 4);
    EXPECT_EQ(gen::conv_n16chw_direct_f1s1_blk1x6_workspace_bytes(&c.OC), roundTo16(c.OC) * 4);
    GuardedBuffer<float> packed(static_cast<size_t>(bytes / 4));
    // The NaN fill shows padding that was left unwritten instead of set to zero.
    std::fill(packed.data(), packed.data() + packed.size(), kNaN);
    gen::conv_n16chw_direct_f1s1_blk1x6_pack_filter(src.data(), &c.OC, &c.IC, packed.data());
    const int64_t ICr = roundTo16(c.IC);
    for (int64_t oc = 0; oc < roundTo16(c.OC); ++oc)
      for (int64_t ic = 0; ic < ICr; ++ic) {
        // The 16 weights of input channel ic for output block ob start at ob 16 ICr + ic 16.
        const float got = packed[(oc / 16) * 16 * ICr + ic * 16 + oc % 16];
        const float want = oc < c.OC && ic < c.IC ? src[oc * c.IC + ic] : 0.0f;
        ASSERT_TRUE(sameValue(got, want)) << c.OC << "x" << c.IC << " at " << oc << "," << ic;
      }
    EXPECT_TRUE(packed.canariesIntact());
  }
  // With a zero or negative channel count the null source must not be read and nothing may be
  // written.
  const int32_t none = 0, neg = -3;
  float untouched = -1.0f;
  gen::conv_n16chw_direct_f1s1_blk1x6_pack_filter(nullptr, &none, &neg, &untouched);
  EXPECT_EQ(untouched, -1.0f);
  // The last number is the expected answer. Only the first row is accepted; the others each depart
  // from it in the leading argument, the kernel, a stride or a pad, on one axis or both.
  const int32_t rows[][8] = {{1, 1, 1, 1, 1, 0, 0, 1}, {2, 1, 1, 1, 1, 0, 0, 0},
                             {1, 3, 3, 1, 1, 0, 0, 0}, {1, 1, 1, 2, 2, 0, 0, 0},
                             {1, 1, 1, 1, 2, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0},
                             {1, 1, 1, 1, 1, 0, 1, 0}, {1, 1, 3, 1, 1, 0, 0, 0}};
  for (const auto &r : rows)
    EXPECT_EQ(gen::conv_n16chw_direct_f1s1_blk1x6_supported(&r[0], &r[1], &r[2], &r[3], &r[4],
                                                            &r[5], &r[6]),
              r[7] == 1)
        << r[0] << " " << r[1] << "x" << r[2] << " stride " << r[3] << "," << r[4] << " pad "
        << r[5] << "," << r[6];
}

/* The whole convolution */

struct Conv {
  // The shape lists below fill these by position, with both channel counts before the height and
  // width: {1, 64, 24, 56, 56} takes 64 channels to 24.
  int32_t N, IC, OC, H, W;
};
std::string describe(const Conv &c) {
  return std::to_string(c.N) + "x" + std::to_string(c.IC) + "x" + std::to_string(c.H) + "x" +
         std::to_string(c.W) + "->" + std::to_string(c.OC);
}

// Holds the same values twice: the reference reads the plain vectors, and the convolution reads
// the blocked and packed ones.
struct Data {
  std::vector<float> in, w, bias, add;  // nchw input and add operand, OC x IC filter
  std::vector<float> inBlocked, addBlocked, packed;
};

// Uses four consecutive seeds, so callers that build several shapes advance the seed by more than
// that to keep the data distinct.
Data makeData(const Conv &c, unsigned seed) {
  Data d;
  const int64_t HW = int64_t{c.H} * c.W;
  d.in = randomFloats(static_cast<size_t>(c.N * c.IC * HW), seed, -1, 1);
  d.w = randomFloats(static_cast<size_t>(c.OC) * c.IC, seed + 1, -1, 1);
  d.bias = randomFloats(static_cast<size_t>(c.OC), seed + 2, -1, 1);
  d.add = randomFloats(static_cast<size_t>(c.N * c.OC * HW), seed + 3, -1, 1);
  // The packed weights for these lanes are zero, but 0 x NaN is NaN, so the convolution has to
  // leave the lanes out of the sum altogether.
  d.inBlocked = toN16chw(d.in.data(), c.N, c.IC, HW);  // NaN padding lanes
  // The value 0.25 in the padding channels is the one expectOutput counts on; the two must change
  // together.
  d.addBlocked = toN16chw(d.add.data(), c.N, c.OC, HW, 0.25f);
  d.packed.resize(static_cast<size_t>(
      gen::conv_n16chw_direct_f1s1_blk1x6_packed_filter_bytes(&c.OC, &c.IC) / 4));
  gen::conv_n16chw_direct_f1s1_blk1x6_pack_filter(d.w.data(), &c.OC, &c.IC, d.packed.data());
  return d;
}

std::vector<float> reference(const Conv &c, const Data &d, gen::ConvN16chwF1s1Post p) {
  return yew_conv_kit::pointwiseChain(c.N, c.IC, c.OC, int64_t{c.H} * c.W, d.in.data(),
                                      d.w.data(), d.bias.data(),
                                      hasAdd(p) ? d.add.data() : nullptr, hasRelu(p));
}

// Runs the entry into a guarded output of image stride `stride` floats (0: dense) at `offset`
// floats; returns the whole output buffer.
std::vector<float> run(const Conv &c, const Data &d, gen::ConvN16chwF1s1Post p, int32_t choice,
                       int64_t stride = 0, int64_t offset = 0) {
  const int64_t HW = int64_t{c.H} * c.W, image = roundTo16(c.OC) * HW;
  const int64_t S = stride ? stride : image;
  // The last image needs no full stride behind it. In the slice test below this is 144 + 2 x 720 +
  // 288 = 1872 floats.
  const size_t total = static_cast<size_t>(offset + (c.N - 1) * S + image);
  GuardedBuffer<float> out(total + (total % 16 ? 16 - total % 16 : 0));  // 64-byte aligned start
  // expectOutput and the slice test look for this same -7 wherever nothing may be written.
  std::fill(out.data(), out.data() + out.size(), -7.0f);
  // The workspace has exactly the size the library reports for it, one float for each rounded
  // output channel, so a store beyond that reaches the canaries.
  GuardedBuffer<float> in(d.inBlocked.size()), ws(static_cast<size_t>(roundTo16(c.OC)));
  std::copy(d.inBlocked.begin(), d.inBlocked.end(), in.data());
  // A stride also sets 0x20, which tells the entry to place images by the stride in the record;
  // without it they are dense.
  const int32_t flags = (hasRelu(p) ? 1 : 0) | (hasAdd(p) ? 2 : 0) | (stride ? 0x20 : 0);
  gen::ConvN16chwF1s1PostOps rec{flags, -1, choice, {hasAdd(p) ? d.addBlocked.data() : nullptr, stride}};
  const int32_t group = 1;
  gen::conv_n16chw_direct_f1s1_blk1x6_execute(in.data(), out.data() + offset, d.packed.data(),
                                              d.bias.data(), &c.N, &group, &c.IC, &c.H, &c.W,
                                              &c.OC, ws.data(), &rec);
  EXPECT_TRUE(out.canariesIntact());
  EXPECT_TRUE(ws.canariesIntact());
  return std::vector<float>(out.data(), out.data() + out.size());
}

// Real channels against the reference; padding channels of a 16-wide last block hold the
// post-operation of 0 (plus the add operand's 0.25), those of an 8-wide one are untouched.
void expectOutput(const Conv &c, const std::vector<float> &got, const std::vector<float> &want,
                  gen::ConvN16chwF1s1Post p, int64_t S, int64_t offset) {
  const int64_t HW = int64_t{c.H} * c.W, OCr = roundTo16(c.OC);
  for (int64_t n = 0; n < c.N; ++n)
    for (int64_t o = 0; o < OCr; ++o)
      for (int64_t q = 0; q < HW; ++q) {
        const float v = got[static_cast<size_t>(offset + n * S + n16chwIndex(0, o, q, c.OC, HW))];
        float w;
        if (o < c.OC)
          w = want[static_cast<size_t>((n * c.OC + o) * HW + q)];
        else
          w = (c.OC % 16 != 0 && c.OC % 16 <= 8 && o % 16 >= 8) ? -7.0f : post(p, 0.0f, 0.25f);
        ASSERT_TRUE(sameValue(v, w)) << describe(c) << " " << kPostName[p] << " image " << n
                                     << " channel " << o << " pixel " << q << ": " << v
                                     << " want " << w;
      }
}

// The pixel counts leave different remainders after tiles of 6, such as 1 for 13 and 3 for 9. The
// output counts end in 8-wide blocks (5, 20, 24, 1000), in a partial 16-wide one (28) and in a
// full one (16).
const Conv kShapes[] = {
    {1, 3, 5, 3, 3},     {2, 16, 16, 1, 1},  {1, 40, 20, 1, 13}, {1, 64, 24, 56, 56},
    {1, 2048, 1000, 1, 1}, {2, 40, 28, 3, 3}, {1, 16, 1000, 1, 9}, {1, 64, 28, 1, 13},
    {3, 3, 20, 1, 9},    {1, 2048, 5, 3, 3}, {1, 40, 16, 56, 56},
};

// Each shape, post-operation and L2 size (0, 100, 262144, 1 MiB: other blocks every time) gives
// the reference's bits; input padding lanes are NaN throughout.
TEST(Blk1x6Convolution, EveryBlockingGivesTheSingleChain) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  unsigned seed = 100;
  for (const Conv &c : kShapes) {
    const Data d = makeData(c, seed += 7);
    const int64_t image = roundTo16(c.OC) * int64_t{c.H} * c.W;
    for (int p = 0; p < 4; ++p) {
      const auto op = static_cast<gen::ConvN16chwF1s1Post>(p);
      // The reference knows nothing of blocks, so one result serves all the L2 sizes.
      const std::vector<float> want = reference(c, d, op);
      for (int64_t l2 : {int64_t{0}, int64_t{100}, int64_t{262144}, int64_t{1} << 20}) {
        // The forced size holds until the end of this iteration and so covers the planning inside
        // run.
        ForcedCacheSizes forced(l2);
        SCOPED_TRACE("L2 " + std::to_string(l2));
        expectOutput(c, run(c, d, op, -1), want, op, image, 0);
        // A failed ASSERT inside expectOutput returns only from that helper, so the loops have to
        // be left here.
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Two input blocks (IC 40, blocks of 32): the first block takes the _ic16 members, the second
// the general ones; bias and post-operation enter once.
TEST(Blk1x6Convolution, TwoInputBlocksContinueTheChain) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  ForcedCacheSizes forced(100);
  const Conv c{1, 40, 20, 2, 7};
  int32_t plan[5];
  gen::conv_n16chw_direct_f1s1_blk1x6_plan_blocks(&c.N, &c.H, &c.W, &c.IC, &c.OC, plan);
  // Without this check a change in the planner could turn the test into a single-block run that
  // still passes.
  ASSERT_EQ(plan[0], 32);
  const Data d = makeData(c, 5);
  // Relu shows whether the post-operation waits for the second block: clamping the partial sum
  // after 32 channels would change the result.
  for (int p = 0; p < 4; ++p) {
    const auto op = static_cast<gen::ConvN16chwF1s1Post>(p);
    expectOutput(c, run(c, d, op, -1), reference(c, d, op), op, roundTo16(c.OC) * 14, 0);
  }
}

// Flag 0x20: images at the wider tensor's stride inside the slice (the rest untouched), the add
// operand read densely; store choice 1 on the 32-byte aligned slice streams the same values.
TEST(Blk1x6Convolution, ChannelSliceAndStreamingStores) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Conv c{3, 24, 20, 3, 3};
  const Data d = makeData(c, 11);
  // The wider tensor has 80 channels: a 32-channel slice that starts 16 channels in, with 48 more
  // before the next slice. With 9 pixels the stride is 288 + 432 = 720 floats and the offset 144.
  const int64_t HW = 9, image = 32 * HW, S = image + 48 * HW, offset = 16 * HW;
  for (int p = 0; p < 4; ++p)
    for (int32_t choice : {-1, 0, 1}) {
      const auto op = static_cast<gen::ConvN16chwF1s1Post>(p);
      const std::vector<float> got = run(c, d, op, choice, S, offset);
      expectOutput(c, got, reference(c, d, op), op, S, offset);
      // Marks the floats of the three slices; those before the first and between them must keep
      // the fill value. The untouched lanes within a slice are expectOutput's concern.
      std::vector<bool> inside(got.size(), false);
      for (int64_t n = 0; n < c.N; ++n)
        for (int64_t j = 0; j < image; ++j) inside[static_cast<size_t>(offset + n * S + j)] = true;
      for (size_t j = 0; j < got.size(); ++j)
        if (!inside[j]) { ASSERT_EQ(got[j], -7.0f) << "outside the slice at " << j; }
    }
  // Dense with streaming stores.
  const Conv dense{1, 64, 28, 1, 13};
  const Data dd = makeData(dense, 12);
  expectOutput(dense, run(dense, dd, gen::kBlk1x6AddRelu, 1), reference(dense, dd, gen::kBlk1x6AddRelu),
               gen::kBlk1x6AddRelu, 32 * 13, 0);
}

// Six shapes within 1e-5 of the terms' size of torch's conv2d in float64.
TEST(Blk1x6Convolution, AgreesWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Conv all[] = {{1, 64, 64, 14, 14}, {2, 17, 9, 5, 7},  {1, 300, 20, 3, 5},
                      {1, 33, 6, 1, 1},    {1, 48, 40, 7, 9}, {1, 520, 12, 2, 2}};
  std::vector<Data> data;
  std::vector<std::vector<float>> outs;
  std::vector<TorchConv> convs;
  unsigned seed = 7000;
  for (const Conv &c : all) {
    data.push_back(makeData(c, seed += 5));
    const int64_t HW = int64_t{c.H} * c.W;
    const std::vector<float> got = run(c, data.back(), gen::kBlk1x6None, -1);
    outs.push_back(fromN16chw(got.data(), c.N, c.OC, HW));
  }
  // A separate loop, because the records keep pointers into data: taken while data was still
  // growing, they would dangle after a reallocation.
  for (size_t i = 0; i < std::size(all); ++i) {
    const Conv &c = all[i];
    convs.push_back({c.N, 1, c.IC, c.OC, c.H, c.W, 1, 1, 1, 1, 0, 0, &data[i].in, &data[i].w,
                     &data[i].bias});
  }
  std::vector<std::string> labels;
  for (const Conv &c : all) labels.push_back(describe(c));
  expectNearTorch(convs, outs, labels);
}

}  // namespace
}  // namespace blk1x6_test
