// The generated 1x1 direct convolution on nchw tensors: every leaf through its selector against
// the ordered reference of its kind, the blocking rule, packing and sizes, and the whole
// convolution bit for bit against a reference that adds each later input block's sum once, at
// several L2 sizes, with planes below 8 pixels against guard pages, and against torch.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "testing/guarded_buffer.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_direct_f1sn.h"
#include "reference/conv_kit.h"

namespace f1sn_test {
namespace {

using namespace yew_gen_test;
using yew::common::ForcedCacheSizes;
using pelora_testing::fmaOrder;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kWidth[] = {8, 8, 16, 24};  // by F1snTile

// n floats that start right after an inaccessible page and end right before another: a read
// or write one before the start or one past the end faults.
class PageFenced {
 public:
  explicit PageFenced(size_t n) : n_(n) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    data_pages_ = (n * sizeof(float) + page_ - 1) / page_;
    if (data_pages_ == 0) data_pages_ = 1;
    base_ = static_cast<uint8_t *>(mmap(nullptr, (data_pages_ + 2) * page_,
                                        PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) throw std::bad_alloc();
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + (data_pages_ + 1) * page_, page_, PROT_NONE);
  }
  ~PageFenced() { munmap(base_, (data_pages_ + 2) * page_); }
  PageFenced(const PageFenced &) = delete;
  PageFenced &operator=(const PageFenced &) = delete;
  // At the front: the page before the first float is fenced.
  float *front() { return reinterpret_cast<float *>(base_ + page_); }
  // At the back: the page after the last float is fenced.
  float *back() { return reinterpret_cast<float *>(base_ + (data_pages_ + 1) * page_) - n_; }

 private:
  size_t n_, page_, data_pages_;
  uint8_t *base_;
};

// One page no access may touch: the bias of accumulating kinds.
const float *noAccess() {
  static void *p = [] {
    void *m = mmap(nullptr, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return m;
  }();
  return static_cast<const float *>(p);
}

float relu(float v) { return 0.0f > v ? 0.0f : v; }

/* Leaves and selectors */

const gen::F1snSelectRow &selectorOf(bool copy, bool acc, bool relu_, gen::F1snTile tile) {
  for (int i = 0; i < gen::kF1snSelectRowCount; ++i) {
    const gen::F1snSelectRow &s = gen::kF1snSelectRows[i];
    if (s.copy == copy && s.acc == acc && s.relu == relu_ && s.tile == tile) return s;
  }
  ADD_FAILURE() << "no selector";
  return gen::kF1snSelectRows[0];
}

// Runs selector s with rows on one tile; in is the tile in the planes (copying kinds).
void runSelector(const gen::F1snSelectRow &s, float *out, const float *in, const float *filter,
                 float *tilecopy, const float *bias, int32_t ld, int32_t K, const int32_t *mask,
                 int32_t rows) {
  if (s.copy_fn) s.copy_fn(out, in, filter, tilecopy, bias, &ld, &K, &rows);
  if (s.copy_mask_fn) s.copy_mask_fn(out, in, filter, tilecopy, bias, &ld, &K, mask, &rows);
  if (s.read_fn) s.read_fn(out, filter, tilecopy, bias, &ld, &K, &rows);
  if (s.read_mask_fn) s.read_mask_fn(out, filter, tilecopy, bias, &ld, &K, mask, &rows);
}

TEST(F1snKernels, TheTableNamesEveryLeafOnceAndTheSelectorsServeIt) {
  const char *const kinds[] = {"copy_bias", "copy_bias_relu", "copy_acc", "copy_acc_relu",
                               "read_bias", "read_bias_relu", "read_acc", "read_acc_relu"};
  const char *const tiles[] = {"w8", "w8_mask", "w16", "w24"};
  std::vector<std::string> leaves, formedLeaves, selectors, formedSelectors;
  for (const char *kind : kinds)
    for (const char *tile : tiles) {
      formedSelectors.push_back(std::string("conv_direct_f1sn_") + kind + "_" + tile + "_select");
      for (int rows = 1; rows <= 4; ++rows)
        formedLeaves.push_back(std::string("conv_direct_f1sn_") + kind + "_oc" +
                               std::to_string(rows) + "_" + tile);
    }
  for (int i = 0; i < gen::kF1snLeafRowCount; ++i) {
    const gen::F1snKernelRow &r = gen::kF1snLeafRows[i];
    // The name the row's columns form, and exactly the pointer of its source and tile.
    const std::string want = std::string("conv_direct_f1sn_") + (r.copy ? "copy_" : "read_") +
                             (r.acc ? "acc" : "bias") + (r.relu ? "_relu" : "") + "_oc" +
                             std::to_string(r.rows) + "_" + tiles[r.tile];
    EXPECT_EQ(r.name, want);
    leaves.push_back(r.name);
    const bool masked = r.tile == gen::kF1snW8Mask;
    EXPECT_TRUE(r.copy ? (masked ? r.copy_mask_fn != nullptr : r.copy_fn != nullptr)
                       : (masked ? r.read_mask_fn != nullptr : r.read_fn != nullptr)) << r.name;
    EXPECT_EQ((r.copy_fn != nullptr) + (r.copy_mask_fn != nullptr) + (r.read_fn != nullptr) +
                  (r.read_mask_fn != nullptr), 1) << r.name;
  }
  for (int i = 0; i < gen::kF1snSelectRowCount; ++i) selectors.push_back(gen::kF1snSelectRows[i].name);
  EXPECT_TRUE(yew_conv_kit::sameNames(leaves, formedLeaves));
  EXPECT_TRUE(yew_conv_kit::sameNames(selectors, formedSelectors));
}

struct LeafCase {
  int K;
  int gap;    // ld - W: floats between output rows that stay untouched
  int lanes;  // masked leaves: lanes in the mask
};

// Every leaf through its selector: K 0, 1, 5, 17, rows ld apart with gaps, masks of 0..8 lanes,
// filter lanes past R NaN (never read), the bias of accumulating kinds on an inaccessible page
// and of bias kinds ending at one; the output and tile copy bit-exact against the ordered sum.
TEST(F1snKernels, EveryLeafThroughItsSelectorMatchesTheOrderedSumOfItsKind) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  std::vector<LeafCase> cases;
  for (int K : {0, 1, 5, 17})
    for (int lanes = 0; lanes <= 8; ++lanes) cases.push_back({K, K % 2 ? 3 : 0, lanes});
  unsigned seed = 100;
  for (int i = 0; i < gen::kF1snLeafRowCount; ++i) {
    const gen::F1snKernelRow &row = gen::kF1snLeafRows[i];
    const gen::F1snSelectRow &sel = selectorOf(row.copy, row.acc, row.relu, row.tile);
    const bool masked = row.tile == gen::kF1snW8Mask;
    const int W = kWidth[row.tile], R = row.rows;
    for (const LeafCase &c : cases) {
      if (!masked && c.lanes != 8) continue;
      SCOPED_TRACE(std::string(row.name) + " K " + std::to_string(c.K) + " gap " +
                   std::to_string(c.gap) + " lanes " + std::to_string(c.lanes));
      const int ld = W + c.gap, K = c.K, Kb = std::max(K, 1);
      int32_t mask[8];
      gen::conv_direct_f1sn_tail_mask(mask, c.lanes);
      std::vector<float> in = randomFloats(static_cast<size_t>(Kb) * ld, ++seed, -2, 2);
      in[1] = kNaN;  // a NaN sum: kept by every kind, ReLU included
      std::vector<float> filter = randomFloats(4 * static_cast<size_t>(Kb), ++seed);
      for (int k = 0; k < Kb; ++k)
        for (int r = R; r < 4; ++r) filter[4 * k + r] = kNaN;
      const std::vector<float> bias = randomFloats(4, ++seed, -2, 2),
                               old = randomFloats(static_cast<size_t>(4) * ld, ++seed, -2, 2);
      // What a copying kind stages: the selected lanes of each channel's window.
      std::vector<float> staged = randomFloats(static_cast<size_t>(Kb) * W, ++seed);
      if (!row.copy)
        for (int k = 0; k < K; ++k)
          for (int p = 0; p < W; ++p) staged[k * W + p] = in[k * ld + p];
      GuardedBuffer<float> gin(in.size()), gfilter(filter.size()), gcopy(staged.size()),
          gout(static_cast<size_t>(R - 1) * ld + W);
      PageFenced gbias(static_cast<size_t>(R));
      std::copy(in.begin(), in.end(), gin.data());
      std::copy(filter.begin(), filter.end(), gfilter.data());
      std::copy(staged.begin(), staged.end(), gcopy.data());
      std::copy(old.begin(), old.begin() + gout.size(), gout.data());
      std::copy(bias.begin(), bias.begin() + R, gbias.back());
      const float *b = row.acc ? noAccess() : gbias.back();
      runSelector(sel, gout.data(), gin.data(), gfilter.data(), gcopy.data(), b, ld, K, mask, R);
      for (int r = 0; r < R; ++r)
        for (int p = 0; p < ld && r * ld + p < static_cast<int>(gout.size()); ++p) {
          const size_t at = static_cast<size_t>(r) * ld + p;
          float want = old[at];
          if (p < W && (!masked || p >= 8 - c.lanes)) {
            float acc = row.acc ? 0.0f : bias[r];
            for (int k = 0; k < K; ++k)
              acc = fmaOrder(filter[4 * k + r], row.copy ? in[k * ld + p] : staged[k * W + p], acc);
            want = row.acc ? old[at] + acc : acc;
            if (row.relu) want = relu(want);
          }
          ASSERT_TRUE(sameValue(gout[at], want)) << "row " << r << " pixel " << p << ": "
                                                 << gout[at] << " want " << want;
        }
      // A copying kind stages K x W floats (the selected lanes of a masked window).
      if (row.copy)
        for (int k = 0; k < Kb; ++k)
          for (int p = 0; p < W; ++p) {
            const float want = k < K ? in[k * ld + p] : staged[k * W + p];
            if (k < K && masked && p < 8 - c.lanes) continue;
            ASSERT_TRUE(sameValue(gcopy[k * W + p], want)) << "tile copy " << k << "," << p;
          }
      else
        for (size_t j = 0; j < staged.size(); ++j) ASSERT_TRUE(sameValue(gcopy[j], staged[j]));
      EXPECT_TRUE(gout.canariesIntact());
      EXPECT_TRUE(gcopy.canariesIntact());
    }
  }
}

// A selector with rows outside 1..4 changes neither the output nor the tile copy; with 3 it is
// the 3-row leaf.
TEST(F1snKernels, SelectorsOutsideOneToFourRowsWriteNothing) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  constexpr int K = 3, ld = 24;
  int32_t mask[8];
  gen::conv_direct_f1sn_tail_mask(mask, 5);
  const std::vector<float> in = randomFloats(K * ld, 1), filter = randomFloats(4 * K, 2),
                           bias = randomFloats(4, 3), old = randomFloats(4 * ld, 4),
                           copy = randomFloats(K * 24, 5);
  for (int i = 0; i < gen::kF1snSelectRowCount; ++i) {
    const gen::F1snSelectRow &s = gen::kF1snSelectRows[i];
    for (int rows : {0, 5, -1, 3}) {
      std::vector<float> out = old, tc = copy, leafOut = old, leafTc = copy;
      runSelector(s, out.data(), in.data(), filter.data(), tc.data(), bias.data(), ld, K, mask,
                  rows);
      if (rows == 3) {
        const gen::F1snKernelRow *leaf = nullptr;
        for (int j = 0; j < gen::kF1snLeafRowCount; ++j) {
          const gen::F1snKernelRow &r = gen::kF1snLeafRows[j];
          if (r.copy == s.copy && r.acc == s.acc && r.relu == s.relu && r.tile == s.tile &&
              r.rows == 3)
            leaf = &r;
        }
        ASSERT_NE(leaf, nullptr) << s.name;
        int32_t ldv = ld, Kv = K;
        if (leaf->copy_fn)
          leaf->copy_fn(leafOut.data(), in.data(), filter.data(), leafTc.data(), bias.data(), &ldv, &Kv);
        if (leaf->copy_mask_fn)
          leaf->copy_mask_fn(leafOut.data(), in.data(), filter.data(), leafTc.data(), bias.data(),
                             &ldv, &Kv, mask);
        if (leaf->read_fn) leaf->read_fn(leafOut.data(), filter.data(), leafTc.data(), bias.data(), &ldv, &Kv);
        if (leaf->read_mask_fn)
          leaf->read_mask_fn(leafOut.data(), filter.data(), leafTc.data(), bias.data(), &ldv, &Kv,
                             mask);
      }
      for (size_t j = 0; j < out.size(); ++j)
        ASSERT_TRUE(sameValue(out[j], leafOut[j])) << s.name << " rows " << rows << " at " << j;
      for (size_t j = 0; j < tc.size(); ++j)
        ASSERT_TRUE(sameValue(tc[j], leafTc[j])) << s.name << " rows " << rows << " copy " << j;
    }
  }
}

// The first quad's copying kind followed by the reading kinds of the other quads gives what
// computing every quad from the planes gives, in the lanes that count.
TEST(F1snKernels, CopyingThenReadingEqualsEveryQuadFromThePlanes) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  constexpr int K = 9, quads = 3;
  for (bool acc : {false, true})
    for (bool rl : {false, true})
      for (int t = 0; t < 4; ++t)
        for (int lanes : {3, 8}) {
          const gen::F1snTile tile = static_cast<gen::F1snTile>(t);
          if (tile != gen::kF1snW8Mask && lanes != 8) continue;
          const int W = kWidth[t], ld = W + 5;
          int32_t mask[8];
          gen::conv_direct_f1sn_tail_mask(mask, lanes);
          const std::vector<float> in = randomFloats(K * ld, 7), filter = randomFloats(4 * K * quads, 8),
                                   bias = randomFloats(4 * quads, 9),
                                   old = randomFloats(4 * quads * ld, 10);
          std::vector<float> chained = old, direct = old, tc(K * W), scratch(K * W);
          const gen::F1snSelectRow &copy = selectorOf(true, acc, rl, tile),
                                   &read = selectorOf(false, acc, rl, tile);
          for (int q = 0; q < quads; ++q) {
            const int rows = q == quads - 1 ? 2 : 4;
            float *o = chained.data() + 4 * q * ld;
            const float *f = filter.data() + 4 * K * q, *b = bias.data() + 4 * q;
            runSelector(q == 0 ? copy : read, o, in.data(), f, tc.data(), b, ld, K, mask, rows);
            runSelector(copy, direct.data() + 4 * q * ld, in.data(), f, scratch.data(), b, ld, K,
                        mask, rows);
          }
          for (size_t j = 0; j < old.size(); ++j)
            ASSERT_TRUE(sameValue(chained[j], direct[j]))
                << copy.name << " lanes " << lanes << " at " << j;
        }
}

/* Blocking, packing and sizes */

struct BlockCase {
  int64_t l2;
  int Cin, Cout;
  int64_t icb, ocb, PG;
};

TEST(F1snBlocking, TheRuleAtItsWorkedValuesAndEdges) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const BlockCase cases[] = {
      {262144, 512, 512, 512, 512, 512 * 512},     // exact fit: Cin x Cout4 == L2, no blocking
      {262144, 513, 512, 256, 256, 512 * 768},     // one past
      {262144, 1024, 512, 256, 256, 512 * 1024},
      {262144, 300, 1000, 256, 256, 1000 * 512},
      {262144, 200, 2048, 200, 328, 2048 * 200},
      {262144, 300, 6, 300, 8, 8 * 300},
      {0, 1024, 512, 256, 256, 512 * 1024},        // no L2 reported: 262144
      {63, 1024, 512, 256, 256, 512 * 1024},       // below 64: 262144
      {64, 300, 5, 256, 4, 8 * 512},               // 64 used as it is; 64 / 1024 = 0 -> 4
      {100, 300, 5, 256, 4, 8 * 512},
      {1023, 300, 10, 256, 4, 12 * 512},           // 4 icb - 1
      {1024, 300, 10, 256, 4, 12 * 512},           // 4 icb: one quad fits exactly
      {5120, 300, 20, 256, 8, 20 * 512},           // 5120 / 1024 = 5, rounded up to 8
      {1 << 20, 1024, 512, 1024, 512, 512 * 1024},  // 1 MiB: 524288 weights fit
      {1 << 20, 1024, 1025, 256, 1024, 1028 * 1024},
      {262144, 1, 1, 1, 4, 4},
  };
  for (const BlockCase &c : cases) {
    ForcedCacheSizes forced(c.l2);
    EXPECT_EQ(gen::conv_direct_f1sn_l2_bytes(), c.l2);
    const int32_t Cout4 = (c.Cout + 3) / 4 * 4, group = 1;
    int64_t ocb = -1, icb = -1;
    gen::conv_direct_f1sn_plan_blocks(&Cout4, &c.Cin, &ocb, &icb);
    EXPECT_EQ(icb, c.icb) << "L2 " << c.l2 << " " << c.Cin << "x" << c.Cout;
    EXPECT_EQ(ocb, c.ocb) << "L2 " << c.l2 << " " << c.Cin << "x" << c.Cout;
    EXPECT_EQ(gen::conv_direct_f1sn_packed_elements(&group, &c.Cin, &c.Cout), c.PG);
    EXPECT_EQ(gen::conv_direct_f1sn_packed_filter_bytes(&group, &c.Cin, &c.Cout), 4 * c.PG);
  }
}

TEST(F1snPacking, WeightsLieWhereTheBlocksAndQuadsPutThem) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  ForcedCacheSizes forced(262144);
  struct Case {
    int group, Cin, Cout;
  };
  for (const Case &c : {Case{1, 300, 1000}, Case{2, 7, 6}, Case{1, 1, 1}}) {
    const std::vector<float> src =
        randomFloats(static_cast<size_t>(c.group) * c.Cin * c.Cout, 3, 1, 2);  // no zeros
    const int64_t n = gen::conv_direct_f1sn_packed_elements(&c.group, &c.Cin, &c.Cout);
    std::vector<float> packed(static_cast<size_t>(n) + 1, -7.0f);
    gen::conv_direct_f1sn_pack_filter(src.data(), &c.group, &c.Cout, &c.Cin, packed.data());
    EXPECT_EQ(packed[n], -7.0f) << "written past the packed size";
    const int64_t Cout4 = (c.Cout + 3) / 4 * 4, icb = c.Cin > 256 ? 256 : c.Cin;
    const int64_t PG = n / c.group;
    int64_t nonzero = 0;
    for (int64_t j = 0; j < n; ++j) nonzero += packed[j] != 0.0f;
    EXPECT_EQ(nonzero, int64_t{c.group} * c.Cin * c.Cout) << "lanes past Cout_g are 0";
    for (int g = 0; g < c.group; ++g)
      for (int oc = 0; oc < c.Cout; ++oc)
        for (int ic = 0; ic < c.Cin; ++ic) {
          const int64_t ic0 = ic / icb * icb, icn = std::min<int64_t>(icb, c.Cin - ic0);
          ASSERT_EQ(packed[g * PG + ic0 * Cout4 + ((oc / 4) * icn + ic - ic0) * 4 + oc % 4],
                    src[(static_cast<size_t>(g) * c.Cout + oc) * c.Cin + ic]);
        }
    if (c.Cin == 300) {
      // The second block (44 channels) starts at 256 x 1000; the slab's last 212000 are 0.
      EXPECT_EQ(packed[256 * 1000], src[256]);
      EXPECT_EQ(packed[256 * 1000 + 44 * 4], src[4 * 300 + 256]);
      for (int64_t j = n - 212000; j < n; ++j) ASSERT_EQ(packed[j], 0.0f) << j;
    }
    if (c.group == 2) { EXPECT_EQ(packed[PG], src[6 * 7]); }  // group 1, channel 0, input 0
  }
}

TEST(F1snSizes, WorkspaceSupportAndHelpers) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Case {
    int Cin, Cout, N, group, H, W, sh, sw;
    int64_t bytes;
  };
  const Case cases[] = {
      {7, 5, 1, 1, 9, 9, 1, 1, 128 * 7},
      {7, 5, 100, 3, 999, 999, 1, 1, 128 * 7},  // stride 1: the tile copy alone
      {7, 5, 3, 2, 9, 8, 2, 2, 4 * (32 * 7 + 3 * 5 * 4 * 7 * 2)},
      {7, 5, 3, 2, 9, 8, 1, 2, 128 * 7},
      // Two subsampled images of 128 MiB fill the 256 MiB batch exactly; one row more, one.
      {1, 1, 2, 1, 16384, 8192, 2, 2, 4 * (32 + int64_t{2} * 8192 * 4096)},
      {1, 1, 2, 1, 16386, 8192, 2, 2, 4 * (32 + int64_t{8193} * 4096)},
      {0, 1, 1, 1, 9, 9, 1, 1, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(gen::conv_direct_f1sn_workspace_bytes(&c.Cin, &c.Cout, &c.N, &c.group, &c.H, &c.W,
                                                     &c.sh, &c.sw),
              c.bytes)
        << c.Cin << " " << c.N << " " << c.H << "x" << c.W << " stride " << c.sh << "," << c.sw;
  }
  const int32_t supported[][5] = {{1, 1, 1, 1, 1}, {1, 1, 2, 2, 1}, {1, 1, 2, 1, 0},
                                  {1, 1, 1, 2, 0}, {1, 1, 3, 3, 0}, {3, 3, 1, 1, 0},
                                  {1, 3, 1, 1, 0}, {1, 1, 0, 0, 0}};
  for (const auto &s : supported)
    EXPECT_EQ(gen::conv_direct_f1sn_supported(&s[0], &s[1], &s[2], &s[3]), s[4])
        << s[0] << "x" << s[1] << " stride " << s[2] << "," << s[3];
  for (int r = 0; r <= 8; ++r) {
    int32_t mask[8];
    gen::conv_direct_f1sn_tail_mask(mask, r);
    for (int l = 0; l < 8; ++l) EXPECT_EQ(mask[l], l >= 8 - r ? -1 : 0) << r << " lane " << l;
  }
  const int64_t v = 13;
  const int32_t step = 4, cin = 9;
  EXPECT_EQ(gen::conv_direct_f1sn_round_up(&v, &step), 16);
  EXPECT_EQ(gen::conv_direct_f1sn_tile_copy_elements(&cin), 288);
}

/* The whole convolution */

struct Conv {
  int N, group, Cin, Cout, H, W, stride;
};

std::string describe(const Conv &c) {
  return "N " + std::to_string(c.N) + " group " + std::to_string(c.group) + " " +
         std::to_string(c.Cin) + "->" + std::to_string(c.Cout) + " " + std::to_string(c.H) +
         "x" + std::to_string(c.W) + " stride " + std::to_string(c.stride);
}

int outH(const Conv &c) { return (c.H + c.stride - 1) / c.stride; }
int outW(const Conv &c) { return (c.W + c.stride - 1) / c.stride; }

// The input block of the rule at the L2 the record reports now.
int64_t inputBlock(const Conv &c) {
  int64_t l2 = yew::common::getCpuInfo()->l2CacheSize;
  if (l2 < 64) l2 = 262144;
  const int64_t Cout4 = (c.Cout + 3) / 4 * 4;
  return int64_t{c.Cin} * Cout4 > l2 ? std::min(c.Cin, 256) : c.Cin;
}

// The block-order reference: bias, then the first block's channels by fused multiply-adds in
// increasing order; each later block's sum from 0, added once. ReLU last. icb 0: one chain.
std::vector<float> reference(const Conv &c, const std::vector<float> &in,
                             const std::vector<float> &w, const std::vector<float> &bias,
                             bool rl, int64_t icb) {
  const int OH = outH(c), OW = outW(c);
  std::vector<float> out(static_cast<size_t>(c.N) * c.group * c.Cout * OH * OW);
  if (icb <= 0) icb = c.Cin;
  size_t at = 0;
  for (int n = 0; n < c.N; ++n)
    for (int g = 0; g < c.group; ++g)
      for (int o = 0; o < c.Cout; ++o)
        for (int y = 0; y < OH; ++y)
          for (int x = 0; x < OW; ++x, ++at) {
            auto px = [&](int ic) {
              return in[((static_cast<size_t>(n) * c.group + g) * c.Cin + ic) * c.H * c.W +
                        static_cast<size_t>(y) * c.stride * c.W + x * c.stride];
            };
            const float *wr = &w[(static_cast<size_t>(g) * c.Cout + o) * c.Cin];
            float v = bias[static_cast<size_t>(g) * c.Cout + o];
            for (int ic = 0; ic < std::min<int64_t>(icb, c.Cin); ++ic) v = fmaOrder(wr[ic], px(ic), v);
            for (int64_t b0 = icb; b0 < c.Cin; b0 += icb) {
              float s = 0.0f;
              for (int64_t ic = b0; ic < std::min<int64_t>(b0 + icb, c.Cin); ++ic)
                s = fmaOrder(wr[ic], px(static_cast<int>(ic)), s);
              v += s;
            }
            out[at] = rl ? relu(v) : v;
          }
  return out;
}

struct ConvRun {
  std::vector<float> in, w, bias, out;
};

// Packs and runs one convolution in fenced buffers (input, output and workspace each right
// after an inaccessible page, and right before another for the back placement).
ConvRun run(const Conv &c, unsigned seed, bool rl, bool atFront = false) {
  ConvRun r;
  r.in = randomFloats(static_cast<size_t>(c.N) * c.group * c.Cin * c.H * c.W, seed);
  r.w = randomFloats(static_cast<size_t>(c.group) * c.Cout * c.Cin, seed + 1);
  r.bias = randomFloats(static_cast<size_t>(c.group) * c.Cout, seed + 2);
  const size_t outN = static_cast<size_t>(c.N) * c.group * c.Cout * outH(c) * outW(c);
  const int64_t packedN = gen::conv_direct_f1sn_packed_elements(&c.group, &c.Cin, &c.Cout);
  const int64_t wsBytes = gen::conv_direct_f1sn_workspace_bytes(
      &c.Cin, &c.Cout, &c.N, &c.group, &c.H, &c.W, &c.stride, &c.stride);
  PageFenced gin(r.in.size()), gout(outN), gws(static_cast<size_t>(wsBytes / 4)),
      gpacked(static_cast<size_t>(packedN)), gbias(r.bias.size());
  float *in = atFront ? gin.front() : gin.back(), *out = atFront ? gout.front() : gout.back(),
        *ws = atFront ? gws.front() : gws.back();
  std::copy(r.in.begin(), r.in.end(), in);
  std::fill(out, out + outN, -9.0f);
  std::copy(r.bias.begin(), r.bias.end(), gbias.back());
  gen::conv_direct_f1sn_pack_filter(r.w.data(), &c.group, &c.Cout, &c.Cin, gpacked.back());
  (rl ? gen::conv_direct_f1sn_relu_execute : gen::conv_direct_f1sn_execute)(
      in, &c.N, &c.group, &c.H, &c.W, &c.stride, &c.stride, &c.Cin, gpacked.back(),
      gbias.back(), &c.Cout, ws, out);
  r.out.assign(out, out + outN);
  return r;
}

void expectBits(const std::vector<float> &got, const std::vector<float> &want,
                const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t j = 0; j < got.size(); ++j)
    ASSERT_TRUE(sameValue(got[j], want[j])) << what << " at " << j << ": " << got[j] << " want " << want[j];
}

// The planes of the tiling (24 k, 24 + 16, 24 + 16 + tail 7, 8 + tail 4, below 8), the last
// quad of 1 or 2 rows, groups, images and stride 2 with odd sides; both variants.
TEST(F1snConvolution, MatchesTheBlockOrderReferenceOverTheTiling) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Conv cases[] = {
      {1, 1, 5, 6, 6, 8, 1},   {2, 1, 3, 5, 5, 8, 1},   {1, 1, 4, 1, 1, 47, 1},
      {1, 2, 3, 6, 3, 4, 1},   {1, 1, 9, 5, 1, 7, 1},   {2, 1, 2, 5, 1, 1, 1},
      {1, 1, 6, 9, 2, 3, 1},   {1, 3, 4, 2, 12, 2, 1},  {1, 1, 8, 4, 48, 48, 1},
      {2, 1, 3, 6, 7, 9, 2},   {1, 2, 5, 5, 9, 7, 2},   {1, 1, 4, 3, 1, 1, 2},
      {3, 1, 2, 5, 13, 15, 2}, {1, 1, 3, 6, 4, 6, 2},
  };
  unsigned seed = 300;
  for (const Conv &c : cases)
    for (bool rl : {false, true}) {
      SCOPED_TRACE(describe(c) + (rl ? " relu" : ""));
      seed += 3;
      const ConvRun r = run(c, seed, rl, seed % 2 == 0);
      expectBits(r.out, reference(c, r.in, r.w, r.bias, rl, inputBlock(c)), "");
    }
}

// Two input blocks at several L2 sizes, including the ones that leave one quad per output
// block: bit-exact against the block-order reference; a single chain differs.
TEST(F1snConvolution, BlocksFromTheL2SizeKeepTheBlockOrder) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Conv small{1, 1, 300, 10, 7, 7, 1}, wide{1, 1, 300, 1000, 1, 47, 1},
      strided{2, 1, 300, 5, 7, 7, 2};
  bool chainDiffers = false;
  for (int64_t l2 : {int64_t{0}, int64_t{100}, int64_t{64}, int64_t{4 * 256 - 1},
                     int64_t{262144}, int64_t{1} << 20})
    for (const Conv &c : {small, wide, strided})
      for (bool rl : {false, true}) {
        ForcedCacheSizes forced(l2);
        SCOPED_TRACE("L2 " + std::to_string(l2) + " " + describe(c) + (rl ? " relu" : ""));
        const ConvRun r = run(c, 500 + static_cast<unsigned>(l2 % 97), rl);
        const int64_t icb = inputBlock(c);
        expectBits(r.out, reference(c, r.in, r.w, r.bias, rl, icb), "");
        if (icb < c.Cin && !rl) {
          const std::vector<float> chain = reference(c, r.in, r.w, r.bias, false, 0);
          chainDiffers = chainDiffers || !std::equal(chain.begin(), chain.end(), r.out.begin());
        }
      }
  EXPECT_TRUE(chainDiffers) << "the block order never showed against one chain";
}

// One input block: the ReLU variant is max(0, plain) element by element.
TEST(F1snConvolution, ReluOnOneBlockIsTheMaximumWithZeroOfThePlainResult) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Conv c{2, 2, 13, 7, 5, 9, 1};
  const ConvRun plain = run(c, 77, false), rl = run(c, 77, true);
  std::vector<float> want = plain.out;
  for (float &v : want) v = relu(v);
  expectBits(rl.out, want, "relu");
}

// Planes below 8 pixels at the very start of their buffers (an inaccessible page before each)
// with one and with two input blocks: the masked window loads and stores only its lanes.
TEST(F1snConvolution, SmallPlanesRightAfterAGuardPage) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int64_t l2 : {int64_t{262144}, int64_t{64}})
    for (const Conv &c : {Conv{1, 1, 300, 5, 2, 3, 1}, Conv{1, 1, 3, 6, 1, 1, 1},
                          Conv{1, 1, 300, 5, 3, 3, 2}})
      for (bool rl : {false, true}) {
        ForcedCacheSizes forced(l2);
        SCOPED_TRACE("L2 " + std::to_string(l2) + " " + describe(c));
        const ConvRun r = run(c, 900, rl, true);
        expectBits(r.out, reference(c, r.in, r.w, r.bias, rl, inputBlock(c)), "");
      }
}

TEST(F1snConvolution, OtherStridePairsWriteNothing) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const int32_t N = 1, group = 1, H = 6, W = 6, Cin = 3, Cout = 4;
  const std::vector<float> in = randomFloats(3 * 36, 1), bias(4, 1.0f);
  std::vector<float> packed(static_cast<size_t>(gen::conv_direct_f1sn_packed_elements(&group, &Cin, &Cout)));
  const std::vector<float> w = randomFloats(12, 2);
  gen::conv_direct_f1sn_pack_filter(w.data(), &group, &Cout, &Cin, packed.data());
  std::vector<float> ws(1 << 12, 3.0f);
  const int32_t strides[][2] = {{1, 2}, {2, 1}, {3, 3}, {0, 0}, {-1, -1}};
  for (const auto &s : strides)
    for (auto fn : {gen::conv_direct_f1sn_execute, gen::conv_direct_f1sn_relu_execute}) {
      std::vector<float> out(4 * 36, -5.0f);
      fn(in.data(), &N, &group, &H, &W, &s[0], &s[1], &Cin, packed.data(), bias.data(), &Cout,
         ws.data(), out.data());
      for (float v : out) ASSERT_EQ(v, -5.0f) << "stride " << s[0] << "," << s[1];
      for (float v : ws) ASSERT_EQ(v, 3.0f) << "stride " << s[0] << "," << s[1];
    }
}

TEST(F1snSubsample, KeepsTheEvenRowsAndColumnsOfEachPlane) {
  const int32_t count = 2, group = 2, Cin = 3, H = 5, W = 4;
  std::vector<float> src(static_cast<size_t>(count) * group * Cin * H * W);
  for (size_t j = 0; j < src.size(); ++j) src[j] = static_cast<float>(j);
  std::vector<float> dst(static_cast<size_t>(count) * group * Cin * 3 * 2 + 1, -1.0f);
  gen::conv_direct_f1sn_subsample_input(dst.data(), src.data(), &count, &group, &Cin, &H, &W);
  size_t at = 0;
  for (int p = 0; p < count * group * Cin; ++p)
    for (int r = 0; r < 3; ++r)
      for (int j = 0; j < 2; ++j) ASSERT_EQ(dst[at++], src[(p * H + 2 * r) * W + 2 * j]);
  EXPECT_EQ(dst[at], -1.0f);
}

// Ten shapes within 1e-5 of the terms' size of torch's conv2d in float64.
TEST(F1snConvolution, AgreesWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Conv all[] = {
      {1, 1, 64, 32, 14, 14, 1}, {2, 1, 17, 9, 5, 7, 1},   {1, 2, 12, 10, 6, 6, 1},
      {1, 1, 300, 20, 3, 5, 1},  {1, 1, 33, 6, 1, 1, 1},   {1, 1, 16, 24, 15, 13, 2},
      {2, 3, 5, 5, 9, 9, 2},     {1, 1, 520, 12, 2, 2, 1}, {1, 4, 8, 4, 10, 3, 1},
      {1, 1, 7, 1, 47, 1, 1},
  };
  std::vector<ConvRun> runs;
  std::vector<TorchConv> convs;
  unsigned seed = 7000;
  for (const Conv &c : all) runs.push_back(run(c, seed += 5, false));
  for (size_t i = 0; i < std::size(all); ++i) {
    const Conv &c = all[i];
    convs.push_back({c.N, c.group, c.Cin, c.Cout, c.H, c.W, 1, 1, c.stride, c.stride, 0, 0,
                     &runs[i].in, &runs[i].w, &runs[i].bias});
  }
  const std::vector<yew_x86_test::Values> out = torchConv2d(convs);
  if (HasFatalFailure()) return;
  ASSERT_EQ(out.size(), 2u);
  size_t at = 0;
  for (size_t s = 0; s < runs.size(); ++s)
    for (float v : runs[s].out) {
      ASSERT_LT(at, out[0].size());
      ASSERT_NEAR(v, out[0][at], 1e-5 * std::max(1.0, out[1][at])) << describe(all[s]) << " at " << at;
      ++at;
    }
  EXPECT_EQ(at, out[0].size());
}

}  // namespace
}  // namespace f1sn_test
