// The generated fused n16chw Winograd convolutions: every GEMM member of the table bit for bit
// against the fused multiply-add chain (and init then acc against one chain), the filter
// transforms against numpy's float32 in the same order, the worked sizes, the output members'
// rounding order, and the whole convolution against float64 over the edge cases (every post-op,
// channel slices, padding lanes, guard pages), bit-identical under every input-channel blocking
// and, for the distributed F(4x4), bit-equal to the plain one.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv/fused_winograd.h"
#include "reference/conv_kit.h"

namespace fused_winograd_test {
namespace {

using namespace yew_gen_test;
using yew::common::ForcedCacheSizes;
using yew_conv_kit::roundTo16;
using pelora_testing::fmaOrder;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One variant's entries, from the table.
struct Variant {
  const char *prefix;
  int m;
  bool distributed;
  decltype(&gen::conv_nchw16_fused_winograd_blk4x4_f3x3_execute) execute;
  decltype(&gen::conv_nchw16_fused_winograd_blk4x4_f3x3_workspace_bytes) workspace, workspace4096;
  decltype(&gen::conv_nchw16_fused_winograd_blk4x4_f3x3_transformed_filter_bytes) filterBytes,
      filterBytes4096;
  decltype(&gen::conv_nchw16_fused_winograd_blk4x4_f3x3_transform_filter) transform, transform4096;
  decltype(&gen::conv_nchw16_fused_winograd_blk4x4_f3x3_ic_block) icBlock;
  decltype(&gen::conv_nchw16_fused_winograd_blk4x4_f3x3_execute_isa4096) execute4096;
};
#define YNCR_FWINO_DIST_plain false
#define YNCR_FWINO_DIST_distributed true
const Variant kVariants[] = {
#define YNCR_FWINO_VARIANT(set, prefix, m, arrangement, tiles, prefetch, tail)                   \
  {#prefix, m, YNCR_FWINO_DIST_##arrangement, gen::prefix##_execute, gen::prefix##_workspace_bytes, \
   gen::prefix##_workspace_bytes_isa4096, gen::prefix##_transformed_filter_bytes,                \
   gen::prefix##_transformed_filter_bytes_isa4096, gen::prefix##_transform_filter,               \
   gen::prefix##_transform_filter_isa4096, gen::prefix##_ic_block, gen::prefix##_execute_isa4096},
#include "yew/neuron/runtime/x86/generated/conv/fused_winograd_kernels.inc"
};
const Variant &variant(int m, bool distributed) {
  for (const Variant &v : kVariants)
    if (v.m == m && v.distributed == distributed) return v;
  ADD_FAILURE() << "no variant";
  return kVariants[0];
}

uint32_t bitsOf(float v) {
  uint32_t b;
  memcpy(&b, &v, 4);
  return b;
}

/* GEMM members */

TEST(FusedWinogradGemm, FortyEightMembersOneTemplateSameBitsAsTheChain) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  std::vector<std::string> names, formed;
  for (const Variant &v : kVariants)
    for (const char *kind : {"init", "acc"})
      for (int k = 1; k <= 6; ++k)
        formed.push_back(std::string(v.prefix) + "_gemm_" + kind + "_t" + std::to_string(k));
  unsigned seed = 1;
  for (int i = 0; i < gen::kFusedWinogradGemmMemberCount; ++i) {
    const gen::FusedWinogradGemmMember &g = gen::kFusedWinogradGemmMembers[i];
    names.push_back(g.name);
    for (int icn : {1, 5, 16, 17, 40}) {
      SCOPED_TRACE(std::string(g.name) + " icn " + std::to_string(icn));
      const int chunks = (icn + 15) / 16;
      std::vector<float> panel = randomFloats(size_t(icn) * 16, ++seed);
      std::vector<float> op = randomFloats(size_t(chunks) * 96, ++seed);
      // Operand lanes past icn and tiles past k are NaN: never read.
      for (int c = 0; c < chunks * 16; ++c)
        for (int j = 0; j < 6; ++j)
          if (c >= icn || j >= g.k) op[size_t(c / 16) * 96 + 16 * j + c % 16] = kNaN;
      GuardedBuffer<float> prod(96);
      const std::vector<float> old = randomFloats(96, ++seed);
      std::copy(old.begin(), old.end(), prod.data());
      g.fn(prod.data(), panel.data(), op.data(), icn);
      for (int j = 0; j < 6; ++j)
        for (int l = 0; l < 16; ++l) {
          float s = g.acc || j >= g.k ? old[16 * j + l] : 0.0f;  // tiles past k untouched
          if (j < g.k)
            for (int c = 0; c < icn; ++c)
              s = fmaOrder(op[size_t(c / 16) * 96 + 16 * j + c % 16], panel[size_t(c) * 16 + l], s);
          ASSERT_TRUE(sameValue(prod[16 * j + l], s)) << "tile " << j << " lane " << l;
        }
    }
    // init over the first 16 channels, acc over the next 24: one chain over 40.
    if (!g.acc) {
      std::vector<float> panel = randomFloats(40 * 16, ++seed), op = randomFloats(3 * 96, ++seed);
      std::vector<float> whole(96, 1.0f), split(96, 1.0f);
      g.fn(whole.data(), panel.data(), op.data(), 40);
      g.fn(split.data(), panel.data(), op.data(), 16);
      const gen::FusedWinogradGemmMember &acc = gen::kFusedWinogradGemmMembers[i + 6];
      ASSERT_TRUE(acc.acc && acc.k == g.k && std::string(acc.prefix) == g.prefix);
      acc.fn(split.data(), panel.data() + 16 * 16, op.data() + 96, 24);
      for (int j = 0; j < 96; ++j) ASSERT_TRUE(sameValue(whole[j], split[j])) << g.name << " " << j;
    }
  }
  EXPECT_TRUE(yew_conv_kit::sameNames(names, formed));
}

/* Filter transforms and sizes */

TEST(FusedWinogradFilter, FractionsAreTheNearestFloats) {
  EXPECT_EQ(bitsOf(gen::FusedWinogradMatrices<4>::G[3][2]), 0x3E2AAAABu);   // 1/6
  EXPECT_EQ(bitsOf(gen::FusedWinogradMatrices<4>::G[3][1]), 0x3DAAAAABu);   // 1/12
  EXPECT_EQ(bitsOf(gen::FusedWinogradMatrices<4>::G[3][0]), 0x3D2AAAABu);   // 1/24
  EXPECT_EQ(bitsOf(gen::FusedWinogradMatrices<4>::G[1][0]), 0xBE2AAAABu);   // -1/6
  EXPECT_EQ(gen::FusedWinogradMatrices<6>::G[1][0], -(2.0f / 9.0f));
  EXPECT_EQ(gen::FusedWinogradMatrices<6>::G[5][0], 32.0f / 45.0f);
}

// U of every variant against numpy's float32 in the same order (G w, then times Gt; F(6x6)'s
// sums from +0), read back from the family's layout; padding entries stay zero.
TEST(FusedWinogradFilter, TransformIsNumpysFloat32InTheSameOrder) {
  const int32_t group = 1, ic = 20, oc = 17;
  ForcedCacheSizes forced(0, 0, 0);  // icb 128 > ic: one block
  const std::vector<float> w = randomFloats(size_t(oc) * ic * 9, 77, -2.0f, 2.0f);
  std::vector<yew_x86_test::Values> in(2);
  in[0].assign(w.begin(), w.end());
  for (int m : {2, 4, 6}) {
    in[1].clear();
    const int n = m + 2;
    for (int a = 0; a < n; ++a)
      for (int k = 0; k < 3; ++k)
        in[1].push_back(m == 2 ? gen::FusedWinogradMatrices<2>::G[a][k]
                        : m == 4 ? gen::FusedWinogradMatrices<4>::G[a][k]
                                 : gen::FusedWinogradMatrices<6>::G[a][k]);
    const std::string program = R"(
import numpy
f32 = numpy.float32
w = numpy.array(inputs[0], dtype=f32).reshape(-1, 3, 3)
G = numpy.array(inputs[1], dtype=f32).reshape(-1, 3)
n = G.shape[0]
zero = )" + std::string(m == 6 ? "True" : "False") + R"(
def tsum(a, b, c):
    s = f32(f32(0) + a) if zero else a
    return f32(f32(s + b) + c)
out = []
for g in w:
    t = [[tsum(f32(G[a][0] * g[0][l]), f32(G[a][1] * g[1][l]), f32(G[a][2] * g[2][l])) for l in range(3)] for a in range(n)]
    for a in range(n):
        for b in range(n):
            out.append(tsum(f32(t[a][0] * G[b][0]), f32(t[a][1] * G[b][1]), f32(t[a][2] * G[b][2])))
outputs.append(numpy.array(out, dtype=numpy.float64))
)";
    const std::vector<yew_x86_test::Values> want = yew_x86_test::pythonReference(program, in);
    if (HasFatalFailure()) return;
    ASSERT_EQ(want.size(), 1u);
    for (const Variant &v : kVariants) {
      if (v.m != m) continue;
      SCOPED_TRACE(v.prefix);
      const int64_t bytes = v.filterBytes(&group, &ic, &oc);
      std::vector<float> u(size_t(bytes / 4), -1.0f);
      v.transform(w.data(), &group, &oc, &ic, u.data());
      const int64_t P = int64_t(n) * n, icb = v.icBlock(&oc, &ic), oc16 = roundTo16(oc);
      ASSERT_EQ(icb, 32);
      std::vector<bool> seen(u.size(), false);
      for (int64_t o = 0; o < oc; ++o)
        for (int64_t i = 0; i < ic; ++i)
          for (int64_t p = 0; p < P; ++p) {
            const int64_t at = v.distributed
                                   ? ((((i / icb) * (oc16 / 16) + o / 16) * P + p) * icb + i % icb) * 16 + o % 16
                                   : (((i / icb) * P + p) * oc16 + 16 * (o / 16)) * icb + 16 * (i % icb) + o % 16;
            seen[size_t(at)] = true;
            const float expect = static_cast<float>(want[0][size_t((o * ic + i) * P + p)]);
            ASSERT_TRUE(sameValue(u[size_t(at)], expect)) << "o " << o << " i " << i << " p " << p;
          }
      for (size_t j = 0; j < u.size(); ++j)
        if (!seen[j]) { ASSERT_EQ(bitsOf(u[j]), 0u) << "padding entry " << j; }
    }
  }
}

// The worked sizes, and masks of the 0x1000 level's 32-lane layout.
TEST(FusedWinogradSizes, WorkedValues) {
  struct Row {
    int m;
    bool dist;
    int64_t cache;  // L2 + L3 forced (L2 alone for the distributed rule), 0: the machine's
    int32_t N, ic, oc, h, w, pad;
    int32_t icb;
    int64_t filter, workspace;
  } rows[] = {
      {4, false, 0, 1, 3, 5, 7, 6, 1, 16, 36928, 129280},
      {4, false, 131072, 1, 130, 3, 22, 22, 1, 128, 589888, 668416},
      {2, false, 0, 1, 3, 5, 7, 6, 1, 16, 16448, 57600},
      {4, true, 0, 1, 3, 5, 7, 6, 1, 16, 36928, 338944},
      {6, false, 0, 1, 3, 5, 7, 6, 1, 16, 65600, 229632},
      {6, false, 262144, 2, 144, 16, 20, 20, 1, 128, 0, 1188096},
      // The rule's exact fit and one past: q = 2 x 128 x 288 x 4 / (4 x 288) = 256 for ic 256,
      // one byte less and q falls to 128.
      {4, false, 294912, 1, 256, 4, 8, 8, 1, 256, 0, 0},
      {4, false, 294911, 1, 256, 4, 8, 8, 1, 128, 0, 0},
  };
  for (const Row &r : rows) {
    const Variant &v = variant(r.m, r.dist);
    SCOPED_TRACE(std::string(v.prefix) + " ic " + std::to_string(r.ic));
    std::unique_ptr<ForcedCacheSizes> forced;
    if (r.cache) forced.reset(new ForcedCacheSizes(0, r.cache, 0));
    const int32_t group = 1;
    EXPECT_EQ(v.icBlock(&r.oc, &r.ic), r.icb);
    if (r.filter) { EXPECT_EQ(v.filterBytes(&group, &r.ic, &r.oc), r.filter); }
    if (r.workspace) {
      EXPECT_EQ(v.workspace(&r.N, &group, &r.oc, &r.ic, &r.h, &r.w, &r.pad, &r.pad), r.workspace);
    }
  }
  // The distributed rule reads L2 alone: a large L3 changes nothing.
  {
    const int32_t ic = 256, oc = 4;
    ForcedCacheSizes small(0, 131072, 0);
    const int32_t alone = variant(4, true).icBlock(&oc, &ic);
    ForcedCacheSizes big(0, 131072, int64_t{1} << 30);
    EXPECT_EQ(variant(4, true).icBlock(&oc, &ic), alone);
    EXPECT_EQ(variant(4, false).icBlock(&oc, &ic), 256);
  }
  // 0x1000: 32-lane blocks, 12-tile rounding.
  const int32_t group = 1, ic = 3, oc = 5, N = 1, h = 7, w = 6, pad = 1;
  EXPECT_EQ(variant(4, false).filterBytes4096(&group, &ic, &oc), 16 * 32 * 144 + 64);
  EXPECT_EQ(variant(2, false).filterBytes4096(&group, &ic, &oc), (16 * 32 + 1) * 64);
  EXPECT_EQ(variant(4, false).workspace4096(&N, &group, &oc, &ic, &h, &w, &pad, &pad),
            4800 + 4 * (1728 * 16 + 1296 * 32 + 32));
  EXPECT_EQ(variant(4, true).workspace4096(&N, &group, &oc, &ic, &h, &w, &pad, &pad),
            4800 + 10512 * 16 + 32 * (144 * 72 + 4));
  EXPECT_EQ(variant(6, false).workspace4096(&N, &group, &oc, &ic, &h, &w, &pad, &pad),
            8384 + 4 * (3072 * 16 + 2304 * 32 + 32));
  // A zero oc has no block rule quotient: the floor, and no execute.
  const int32_t zero = 0;
  EXPECT_EQ(variant(4, false).icBlock(&zero, &ic), 16);
}

/* Output members */

// max(conv + bias + added, 0) with each sum rounded in turn: 16777216 + 1 + 1 stays 16777216.
TEST(FusedWinogradOutput, AddReluRoundsEachSumInTurn) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  float scratch[1024], bias[16], add[6 * 6 * 16];
  std::fill(bias, bias + 16, 1.0f);
  std::fill(add, add + 6 * 6 * 16, 1.0f);
  for (int m : {2, 4, 6}) {
    const int n = m + 2;
    std::vector<float> M(size_t(n) * n * 24 * 16, 0.0f), dst(size_t(m) * m * 16, -5.0f);
    for (int l = 0; l < 16; ++l) M[l] = 16777216.0f;  // position 0 of tile 0
    if (m == 2)
      gen::conv_nchw16_fused_winograd_blk2x2_f3x3_output_transform_addrelu_r2c2(
          dst.data(), M.data(), bias, 24, 32, add);
    else if (m == 4)
      gen::conv_nchw16_fused_winograd_blk4x4_f3x3_output_transform_addrelu(
          dst.data(), M.data(), bias, scratch, 384, 64, add);
    else
      gen::conv_nchw16_fused_winograd_blk6x6_f3x3_output_transform_addrelu(
          dst.data(), M.data(), bias, scratch, 384, 96, add);
    EXPECT_EQ(dst[0], 16777216.0f) << "m " << m;
    EXPECT_EQ(dst[16], 2.0f) << "m " << m;  // only Y[0][0] holds the product
  }
}

/* The whole convolution */

struct Case {
  int32_t N, ic, oc, h, w, ph, pw;
};
std::string describe(const Case &c) {
  char b[96];
  snprintf(b, sizeof b, "N%d ic%d oc%d %dx%d pad %d,%d", c.N, c.ic, c.oc, c.h, c.w, c.ph, c.pw);
  return b;
}

struct Data {
  std::vector<float> in, w, bias, add;  // nchw input, filter, bias, nchw added tensor (dst shape)
  std::vector<float> inBlocked, addBlocked;
};
int64_t outH(const Case &c) { return c.h + 2 * c.ph - 2; }
int64_t outW(const Case &c) { return c.w + 2 * c.pw - 2; }

Data makeData(const Case &c, unsigned seed) {
  Data d;
  const int64_t HW = int64_t(c.h) * c.w, OHW = outH(c) * outW(c);
  d.in = randomFloats(size_t(c.N) * c.ic * HW, seed);
  d.w = randomFloats(size_t(c.oc) * c.ic * 9, seed + 1);
  d.bias = randomFloats(size_t(c.oc), seed + 2);
  d.add = randomFloats(size_t(c.N) * c.oc * std::max<int64_t>(OHW, 0), seed + 3);
  d.inBlocked = yew_conv_kit::toN16chw(d.in.data(), c.N, c.ic, HW);  // NaN padding lanes
  d.addBlocked = yew_conv_kit::toN16chw(d.add.data(), c.N, c.oc, std::max<int64_t>(OHW, 0), 0.25f);
  return d;
}

// float64 direct convolution [N][oc][OH][OW] and the size of its terms (sum of |x w| + |b|).
void reference64(const Case &c, const Data &d, std::vector<double> &out, std::vector<double> &mag) {
  const int64_t OH = outH(c), OW = outW(c);
  out.assign(size_t(c.N * c.oc * OH * OW), 0.0);
  mag.assign(out.size(), 0.0);
  for (int64_t n = 0; n < c.N; ++n)
    for (int64_t o = 0; o < c.oc; ++o)
      for (int64_t y = 0; y < OH; ++y)
        for (int64_t x = 0; x < OW; ++x) {
          double s = d.bias[o], a = std::fabs(d.bias[o]);
          for (int64_t i = 0; i < c.ic; ++i)
            for (int ky = 0; ky < 3; ++ky)
              for (int kx = 0; kx < 3; ++kx) {
                const int64_t yy = y - c.ph + ky, xx = x - c.pw + kx;
                if (yy < 0 || yy >= c.h || xx < 0 || xx >= c.w) continue;
                const double t = double(d.in[size_t(((n * c.ic + i) * c.h + yy) * c.w + xx)]) *
                                 d.w[size_t((o * c.ic + i) * 9 + ky * 3 + kx)];
                s += t;
                a += std::fabs(t);
              }
          const size_t at = size_t(((n * c.oc + o) * OH + y) * OW + x);
          out[at] = s;
          mag[at] = a;
        }
}

// Runs one variant into a guarded destination of image stride `stride` floats (0: dense);
// returns the whole destination (-7 where not written).
std::vector<float> run(const Variant &v, const Case &c, const Data &d, uint32_t flags,
                       int64_t stride = 0) {
  const int32_t group = 1;
  const int64_t bytes = v.filterBytes(&group, &c.ic, &c.oc);
  GuardedBuffer<float> filter(size_t(bytes / 4));
  v.transform(d.w.data(), &group, &c.oc, &c.ic, filter.data());
  const int64_t OHW = std::max<int64_t>(outH(c) * outW(c), 0);
  const int64_t image = roundTo16(c.oc) * OHW, S = stride ? stride : image;
  const size_t total = size_t(std::max<int64_t>((c.N - 1) * S + image, 1));
  GuardedBuffer<float> dst(total), in(std::max<size_t>(d.inBlocked.size(), 1)),
      bias(size_t(c.oc)), add(std::max<size_t>(d.addBlocked.size(), 1));
  const int64_t ws = v.workspace(&c.N, &group, &c.oc, &c.ic, &c.h, &c.w, &c.ph, &c.pw);
  GuardedBuffer<float> work(size_t(ws / 4 + 16));
  std::fill(dst.data(), dst.data() + total, -7.0f);
  std::fill(work.data(), work.data() + work.size(), kNaN);  // nothing read before written
  std::copy(d.inBlocked.begin(), d.inBlocked.end(), in.data());
  std::copy(d.bias.begin(), d.bias.end(), bias.data());
  std::copy(d.addBlocked.begin(), d.addBlocked.end(), add.data());
  const float *extra[1] = {add.data()};
  gen::ConvFusionRecord rec{flags, 0, 1, extra, 0, nullptr, static_cast<int32_t>(S)};
  // The family aligns the workspace itself: hand it an unaligned start.
  v.execute(in.data(), &c.N, &c.ic, &group, &c.h, &c.w, &c.oc, &c.ph, &c.pw, filter.data(),
            bias.data(), work.data() + 1, dst.data(), flags == 0 ? nullptr : &rec);
  EXPECT_TRUE(dst.canariesIntact() && work.canariesIntact());
  return std::vector<float>(dst.data(), dst.data() + total);
}

double toleranceOf(int m) { return m == 2 ? 1e-5 : m == 4 ? 1e-4 : 1e-3; }

// Real channels within the variant's bound of float64 (relative to the terms' size); padding
// lanes of the last block hold the post-op of 0 (with the added tensor's 0.25).
void expectOutput(const Variant &v, const Case &c, const Data &d, const std::vector<float> &got,
                  uint32_t flags, int64_t stride, double *worst) {
  std::vector<double> ref, mag;
  reference64(c, d, ref, mag);
  const int64_t OH = outH(c), OW = outW(c), HW = OH * OW, oc16 = roundTo16(c.oc);
  const int64_t S = stride ? stride : oc16 * HW;
  const bool relu = flags & 1, addOn = flags & 2;
  for (int64_t n = 0; n < c.N; ++n)
    for (int64_t o = 0; o < oc16; ++o)
      for (int64_t q = 0; q < HW; ++q) {
        const size_t at = size_t(n * S + (o / 16) * 16 * HW + q * 16 + o % 16);
        const float g = got[at];
        if (o >= c.oc) {
          float want = addOn ? 0.0f + 0.25f : 0.0f;
          if (relu) want = std::max(want, 0.0f);
          ASSERT_EQ(g, want) << describe(c) << " padding lane " << o;
          continue;
        }
        const size_t r = size_t((n * c.oc + o) * HW + q);
        double want = ref[r], size = mag[r];
        if (addOn) {
          want += d.add[r];
          size += std::fabs(d.add[r]);
        }
        if (relu) want = std::max(want, 0.0);
        const double err = std::fabs(g - want) / std::max(size, 1e-30);
        if (worst) *worst = std::max(*worst, err);
        ASSERT_LE(err, toleranceOf(v.m))
            << v.prefix << " " << describe(c) << " flags " << flags << " image " << n
            << " channel " << o << " pixel " << q << ": " << g << " want " << want;
      }
}

// The edge cases: OH 7 / OW 6, T 1, 12 (F(2x2) of 7 x 6), 13 (F(2x2) of 2 x 26), pad 0 read in
// place, oc 5, 16, 17, 20, N 2, in_w 1 with pad_w 4, and several tile blocks (N 2 of 20 x 20).
const Case kCases[] = {
    {1, 3, 5, 7, 6, 1, 1},   {1, 16, 16, 4, 4, 1, 1},  {1, 8, 17, 6, 8, 1, 1},
    {1, 20, 20, 5, 7, 1, 1}, {1, 5, 16, 6, 6, 0, 0},   {1, 17, 5, 14, 14, 0, 0},
    {2, 19, 17, 9, 9, 1, 1}, {1, 4, 20, 3, 1, 1, 4},   {2, 33, 16, 20, 20, 1, 1},
    {1, 7, 3, 8, 8, 1, 1},   {1, 2, 18, 13, 3, 2, 1},  {1, 4, 16, 2, 26, 1, 1},
};

// Every variant over every case and post-op with a null record for plain: within its bound,
// padding lanes as stated, nothing outside the output written; the worst errors are printed
// (the bounds' calibration).
TEST(FusedWinogradConvolution, EveryEdgeCaseAndPostOpWithinItsBound) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const bool full = std::getenv("PELORA_TEST_FULL_GRID") != nullptr;
  unsigned seed = 10;
  double worst[4] = {0, 0, 0, 0};
  int at = 0;
  for (const Case &c : kCases) {
    const Data d = makeData(c, seed += 9);
    for (size_t vi = 0; vi < std::size(kVariants); ++vi) {
      const Variant &v = kVariants[vi];
      for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        // CI covers every case with every variant and each post-op with each variant.
        if (!full && flags != 0 && (at++ % 3) != 0) continue;
        expectOutput(v, c, d, run(v, c, d, flags), flags, 0, &worst[vi]);
        if (HasFatalFailure()) return;
      }
    }
  }
  for (size_t vi = 0; vi < std::size(kVariants); ++vi)
    printf("%s: worst error %.3g of the terms' size\n", kVariants[vi].prefix, worst[vi]);
}

// Flag 0x20: images at the wider tensor's stride (the rest untouched), each post-op.
TEST(FusedWinogradConvolution, ChannelSliceWritesOnlyItsImages) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Case c{3, 6, 17, 5, 9, 1, 1};
  const Data d = makeData(c, 3);
  const int64_t image = 32 * 45, S = image + 16 * 45;
  for (const Variant &v : kVariants)
    for (uint32_t flags : {0x20u, 0x21u, 0x22u, 0x23u}) {
      // The added tensor is read at the same stride: only image 0 is dense, so use N 1 for add.
      const Case cc = (flags & 2) ? Case{1, c.ic, c.oc, c.h, c.w, c.ph, c.pw} : c;
      const std::vector<float> got = run(v, cc, d, flags, S);
      expectOutput(v, cc, d, got, flags, S, nullptr);
      for (int64_t n = 0; n < cc.N; ++n)
        for (int64_t j = image; j < S && n * S + j < int64_t(got.size()); ++j)
          ASSERT_EQ(got[size_t(n * S + j)], -7.0f) << v.prefix << " between images at " << j;
    }
}

// OH or OW of 0 or less, ic 0 and oc 0: nothing written.
TEST(FusedWinogradConvolution, EmptyOutputWritesNothing) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (const Variant &v : kVariants) {
    for (const Case &c : {Case{1, 3, 5, 2, 6, 0, 0}, Case{1, 3, 5, 6, 1, 0, 0}}) {
      const int32_t group = 1;
      const std::vector<float> w(size_t(c.oc) * c.ic * 9, 1.0f), in(2048, 1.0f), bias(16, 1.0f);
      std::vector<float> filter(size_t(v.filterBytes(&group, &c.ic, &c.oc) / 4));
      v.transform(w.data(), &group, &c.oc, &c.ic, filter.data());
      std::vector<float> dst(256, -7.0f), work(size_t(1) << 20);
      v.execute(in.data(), &c.N, &c.ic, &group, &c.h, &c.w, &c.oc, &c.ph, &c.pw, filter.data(),
                bias.data(), work.data(), dst.data(), nullptr);
      const int32_t zero = 0, six = 6;
      v.execute(in.data(), &c.N, &zero, &group, &six, &six, &c.oc, &c.ph, &c.pw,
                filter.data(), bias.data(), work.data(), dst.data(), nullptr);
      // An oc of 0 would divide by zero in the block rule.
      v.execute(in.data(), &c.N, &c.ic, &group, &six, &six, &zero, &c.ph, &c.pw,
                filter.data(), bias.data(), work.data(), dst.data(), nullptr);
      for (float x : dst) ASSERT_EQ(x, -7.0f) << v.prefix;
      // The 0x1000 level computes nothing.
      v.execute4096(in.data(), &c.N, &c.ic, &group, &six, &six, &c.oc, &c.ph, &c.pw,
                    filter.data(), bias.data(), work.data(), dst.data(), nullptr);
      for (float x : dst) ASSERT_EQ(x, -7.0f) << v.prefix;
    }
  }
}

// ic 130 and 144 split into blocks of 128 (small caches) and fit one block (large ones): the
// same bits with add + ReLU; the distributed F(4x4) gives the plain F(4x4)'s bits (also over 100
// tiles: two distributed tile blocks, the second of 28 tiles).
TEST(FusedWinogradConvolution, BlockingNeverChangesABitAndDistributedEqualsPlain) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Case cases[] = {{1, 130, 3, 22, 22, 1, 1}, {2, 144, 16, 20, 20, 1, 1},
                        {1, 130, 5, 38, 38, 1, 1}};
  unsigned seed = 500;
  for (const Case &c : cases) {
    const Data d = makeData(c, seed += 5);
    const bool distributedOnly = c.h == 38;
    for (const Variant &v : kVariants) {
      if (distributedOnly) break;
      SCOPED_TRACE(std::string(v.prefix) + " " + describe(c));
      for (uint32_t flags : {3u}) {
        std::vector<float> split, whole;
        {
          ForcedCacheSizes small(0, 0, 0);
          ASSERT_EQ(v.icBlock(&c.oc, &c.ic), 128);
          split = run(v, c, d, flags);
        }
        {
          ForcedCacheSizes large(0, int64_t{1} << 30, int64_t{1} << 30);
          ASSERT_GE(v.icBlock(&c.oc, &c.ic), c.ic);
          whole = run(v, c, d, flags);
        }
        ASSERT_EQ(split.size(), whole.size());
        for (size_t j = 0; j < split.size(); ++j)
          ASSERT_TRUE(sameValue(split[j], whole[j])) << "at " << j;
        if (flags == 3 && v.m == 6) expectOutput(v, c, d, split, flags, 0, nullptr);
      }
    }
    for (uint32_t flags : {0u, 3u}) {
      const std::vector<float> plain = run(variant(4, false), c, d, flags),
                               dist = run(variant(4, true), c, d, flags);
      for (size_t j = 0; j < plain.size(); ++j)
        ASSERT_TRUE(sameValue(plain[j], dist[j])) << describe(c) << " flags " << flags << " at " << j;
    }
  }
}

// A NaN reaching ReLU becomes 0.
TEST(FusedWinogradConvolution, NaNThroughReluIsZero) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Case c{1, 2, 16, 6, 6, 1, 1};
  Data d = makeData(c, 9);
  d.bias[3] = kNaN;
  for (const Variant &v : kVariants) {
    const std::vector<float> got = run(v, c, d, 1);
    for (int64_t q = 0; q < 36; ++q) ASSERT_EQ(bitsOf(got[size_t(q * 16 + 3)]), 0u) << v.prefix;
  }
}

// Three shapes of each variant against torch's float64 conv2d (the C++ reference above agrees).
TEST(FusedWinogradConvolution, AgreesWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Case all[] = {{1, 17, 20, 9, 7, 1, 1}, {2, 5, 16, 6, 6, 0, 0}, {1, 3, 5, 7, 6, 1, 1}};
  std::vector<Data> data;
  std::vector<TorchConv> convs;
  unsigned seed = 900;
  for (const Case &c : all) data.push_back(makeData(c, seed += 3));
  for (size_t i = 0; i < std::size(all); ++i) {
    const Case &c = all[i];
    convs.push_back({c.N, 1, c.ic, c.oc, c.h, c.w, 3, 3, 1, 1, c.ph, c.pw, &data[i].in,
                     &data[i].w, &data[i].bias});
  }
  const std::vector<yew_x86_test::Values> out = torchConv2d(convs);
  if (HasFatalFailure()) return;
  ASSERT_EQ(out.size(), 2u);
  for (const Variant &v : kVariants) {
    size_t at = 0;
    for (size_t s = 0; s < std::size(all); ++s) {
      const Case &c = all[s];
      const std::vector<float> got = run(v, c, data[s], 0);
      const std::vector<float> real =
          yew_conv_kit::fromN16chw(got.data(), c.N, c.oc, outH(c) * outW(c));
      for (float g : real) {
        ASSERT_LT(at, out[0].size());
        ASSERT_LE(std::fabs(g - out[0][at]), toleranceOf(v.m) * std::max(out[1][at], 1e-30))
            << v.prefix << " " << describe(c) << " at " << at;
        ++at;
      }
    }
    EXPECT_EQ(at, out[0].size());
  }
}

}  // namespace
}  // namespace fused_winograd_test
