// The non-fused Winograd convolutions on nchw tensors, both tile sizes: the whole convolution bit
// for bit against a scalar reference of the same passes (tile table, one FMA chain per tile,
// channel and position over all input channels, the transforms in their written order), at L3
// sizes that give one and several input-channel blocks, with guard pages behind every buffer;
// the block rule, sizes and filter layout at their worked values; refused shapes; and torch.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "conv/winograd/winograd_sets.h"
#include "conv/winograd/winograd_table.h"
#include "generated_test_support.h"
#include "testing/guarded_buffer.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv/winograd_nchw.h"
#include "reference/conv_kit.h"
#include "yew_x86.h"

namespace winograd_nchw_test {
namespace {

using namespace yew_gen_test;
using pelora_testing::GuardedBuffer;
using pelora_testing::sameValue;
using yew::common::ForcedCacheSizes;
namespace gen = yew::generated;

// Runs each generated convolution through a table of function pointers and compares its output
// with plain loops that redo the same arithmetic. run() draws random tensors, asks the family for
// its filter and workspace sizes, transforms the filter, executes, and hands back inputs and
// output; reference() then recomputes the output from those inputs, and matchesReference() reports
// the first difference. The order is fixed: the forced cache size must be in place before the
// sizes are asked for, and must stay the same through transform and execute, because the channel
// block shapes the filter layout. Other tests call the size, layout and gather functions directly,
// or use torch as an independent check.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One row per tile size m, so a test body can loop over both. The size and shape arguments are all
// const int32_t pointers and their order differs between members: filter_bytes takes group, ic,
// oc, ic_block takes oc, ic, and workspace takes N, H, W, ic, two pads, oc and no group. A swapped
// pair compiles without complaint, so check each call against the member it uses.
struct Family {
  const char *name;
  int m;
  void (*execute)(YNCR_WINOGRAD_EXECUTE_ARGS);
  void (*relu_execute)(YNCR_WINOGRAD_EXECUTE_ARGS);
  int32_t (*supported)(const int32_t *, const int32_t *, const int32_t *, const int32_t *);
  void (*transform)(const float *, const int32_t *, const int32_t *, const int32_t *, float *);
  int32_t (*filter_bytes)(const int32_t *, const int32_t *, const int32_t *);
  int32_t (*filter_floats)(const int32_t *, const int32_t *, const int32_t *);
  int32_t (*workspace)(const int32_t *, const int32_t *, const int32_t *, const int32_t *,
                       const int32_t *, const int32_t *, const int32_t *);
  int32_t (*ic_block)(const int32_t *, const int32_t *);
};

// Pastes the stem into the generated function names, so a new table entry needs no edit here as
// long as its functions follow the naming. The initializers are positional and must stay in the
// member order of Family.
#define WINOGRAD_NCHW_FAMILY(set, stem, m)                                              \
  {#stem,                                                                                \
   m,                                                                                    \
   gen::conv_##stem##_execute,                                                           \
   gen::conv_##stem##_relu_execute,                                                      \
   gen::conv_##stem##_supported,                                                         \
   gen::conv_##stem##_transform_filter,                                                  \
   gen::conv_##stem##_transformed_filter_bytes,                                          \
   gen::conv_##stem##_transformed_filter_floats,                                         \
   gen::conv_##stem##_workspace_bytes,                                                   \
   gen::conv_##stem##_ic_block},
// The order comes from the included table, and tests rely on it: index 0 is taken as the m = 2
// family and index 1 as m = 6.
const Family kFamilies[] = {
#include "yew/neuron/runtime/x86/generated/conv/winograd_nchw_kernels.inc"
};

// ---- The scalar reference ----------------------------------------------------------------

// G of the operator library's transform sets (nearest floats to the fractions).
float g(int m, int r, int s) {
  // Any m other than 2 takes the F6x3 set, so a third tile size would need its own branch here and
  // in the ternaries of reference().
  return m == 2 ? yew_x86::winograd::F2x3::G[r][s] : yew_x86::winograd::F6x3::G[r][s];
}

// U = G w G^T, products and sums rounded one by one, sums from 0.
std::vector<float> filterU(int m, const float *w) {
  // A tile of m outputs under a 3-wide filter reads m + 2 inputs, so a is 4 or 8 and the
  // transformed filter has 16 or 64 values.
  const int a = m + 2;
  std::vector<float> t(a * 3), u(a * a);
  for (int r = 0; r < a; ++r)
    for (int s = 0; s < 3; ++s) {
      // First pass, t = G w, giving a rows of 3. Doing the other side first would be equal
      // algebraically but would round differently, and the comparison is on bits.
      float v = 0.0f;
      for (int k = 0; k < 3; ++k) v = v + g(m, r, k) * w[3 * k + s];
      t[r * 3 + s] = v;
    }
  for (int r = 0; r < a; ++r)
    for (int j = 0; j < a; ++j) {
      // Second pass, u = t G^T: row j of G is used as column j of its transpose.
      float v = 0.0f;
      for (int k = 0; k < 3; ++k) v = v + g(m, j, k) * t[r * 3 + k];
      u[r * a + j] = v;
    }
  return u;
}

// Input transform for one row of four. Each output is a single addition or subtraction, so it
// rounds once.
void bt2(const float *x, float *y) {
  y[0] = x[0] - x[2];
  y[1] = x[1] + x[2];
  y[2] = x[2] - x[1];
  y[3] = x[3] - x[1];
}
// Differs from bt2 only in the operand order of y[1]. For numbers both orders give the same float;
// the order can matter only for which payload survives when both operands are NaN.
void bt2Column(const float *x, float *y) {
  y[0] = x[0] - x[2];
  y[1] = x[2] + x[1];
  y[2] = x[2] - x[1];
  y[3] = x[3] - x[1];
}
// Input transform for eight values, used for rows and columns alike. C++ evaluates each sum left
// to right, so regrouping terms, or pulling a shared factor out of y[3] to y[6], would change the
// rounding and break the bit comparison.
void bt6(const float *x, float *y) {
  y[0] = 5.25f * (x[4] - x[2]) + (x[0] - x[6]);
  y[1] = x[1] + x[2] + x[5] + x[6] - 4.25f * (x[3] + x[4]);
  y[2] = x[2] - x[1] - x[5] + x[6] + 4.25f * (x[3] - x[4]);
  y[3] = 0.5f * x[1] + 0.25f * x[2] + -2.5f * x[3] + -1.25f * x[4] + 2.0f * x[5] + x[6];
  y[4] = -0.5f * x[1] + 0.25f * x[2] + 2.5f * x[3] + -1.25f * x[4] + -2.0f * x[5] + x[6];
  y[5] = 2.0f * x[1] + 4.0f * x[2] + -2.5f * x[3] + -5.0f * x[4] + 0.5f * x[5] + x[6];
  y[6] = -2.0f * x[1] + 4.0f * x[2] + 2.5f * x[3] + -5.0f * x[4] + -0.5f * x[5] + x[6];
  y[7] = 5.25f * (x[3] - x[5]) + x[7] - x[1];
}
// Output transform from four values to two; with the row pass and then the column pass, a 4x4 tile
// becomes 2x2.
void at2(const float *x, float *y) {
  y[0] = x[0] + x[1] + x[2];
  y[1] = x[1] - x[2] + x[3];
}
// Output transform from eight values to six, built on pair sums for the even outputs and pair
// differences for the odd ones.
void at6(const float *x, float *y) {
  const float d12 = x[1] - x[2], d34 = x[3] - x[4], d56 = x[5] - x[6];
  const float s12 = x[1] + x[2], s34 = x[3] + x[4], s56 = x[5] + x[6];
  // Added term by term, not as x[0] + s12 + s34 + s56, which would round differently. x[0] enters
  // only here and x[7] only in y[5].
  y[0] = x[0] + x[1] + x[2] + x[3] + x[4] + x[5] + x[6];
  y[1] = 2.0f * d34 + d12 + 0.5f * d56;
  y[2] = 4.0f * s34 + s12 + 0.25f * s56;
  y[3] = 8.0f * d34 + d12 + 0.125f * d56;
  y[4] = 16.0f * s34 + s12 + 0.0625f * s56;
  y[5] = 32.0f * d34 + d12 + 0.03125f * d56 + x[7];
}

// (y, x) origins of one image's tiles, row-major, the last row and column pulled back.
std::vector<std::pair<int, int>> tileTable(int m, int out_h, int out_w) {
  // With m = 2 and out_h = 7 the row origins are 0, 2, 4 and 5: the fourth tile would start at 6
  // with one row left, so it moves back to 7 - 2 = 5 and computes row 5 again. An output smaller
  // than m would give a negative origin, so callers must keep both output sides at m or more.
  std::vector<std::pair<int, int>> t;
  for (int ty = 0; m * ty < out_h; ++ty)
    for (int tx = 0; m * tx < out_w; ++tx)
      t.push_back({out_h - m * ty >= m ? m * ty : out_h - m, out_w - m * tx >= m ? m * tx : out_w - m});
  return t;
}

// ic and oc are counts per group: the tensors hold group * ic input and group * oc output
// channels. pad applies to all four sides.
struct Case {
  int N, group, ic, oc, H, W, pad;
};

std::string describe(const Case &c) {
  return "N " + std::to_string(c.N) + " group " + std::to_string(c.group) + " ic " +
         std::to_string(c.ic) + " oc " + std::to_string(c.oc) + " in " + std::to_string(c.H) +
         "x" + std::to_string(c.W) + " pad " + std::to_string(c.pad);
}

// The whole convolution in the order the passes give: every tile in table order (later tiles
// overwrite the rows and columns they share), one chain per tile, channel and position.
std::vector<float> reference(int m, const Case &c, const std::vector<float> &in,
                             const std::vector<float> &w, const std::vector<float> &bias,
                             bool relu, const std::vector<float> &dst_before) {
  // With a 3x3 filter at stride 1 the output side is H + 2 * pad - 2; H = 7 and pad = 1 give 7
  // again.
  const int a = m + 2, E = a * a, out_h = c.H + 2 * c.pad - 2, out_w = c.W + 2 * c.pad - 2;
  const auto table = tileTable(m, out_h, out_w);
  const int OC = c.group * c.oc, C = c.group * c.ic;
  // Starting from the earlier contents means a position no tile covers keeps its old value, as it
  // would in the tested output buffer.
  std::vector<float> out = dst_before;
  // Transformed once up front, indexed by output channel over all groups, then input channel
  // within the group, then tile position.
  std::vector<float> U(size_t(OC) * c.ic * E);
  for (int o = 0; o < OC; ++o)
    for (int i = 0; i < c.ic; ++i) {
      const std::vector<float> u = filterU(m, &w[(size_t(o) * c.ic + i) * 9]);
      std::copy(u.begin(), u.end(), U.begin() + (size_t(o) * c.ic + i) * E);
    }
  // Scratch shared by all tiles. x and y have room for the 8-point transforms, and the 4-point
  // ones use only the front.
  std::vector<float> V(size_t(c.ic) * E), M(E), d(E), t(E), x(8), y(8), r(a * m), Y(m * m);
  for (int n = 0; n < c.N; ++n)
    for (int gr = 0; gr < c.group; ++gr)
      for (const auto &org : table) {
        for (int i = 0; i < c.ic; ++i) {
          const float *plane = &in[(size_t(n) * C + gr * c.ic + i) * c.H * c.W];
          for (int rr = 0; rr < a; ++rr)
            for (int j = 0; j < a; ++j) {
              // The window starts pad rows and columns before the tile's output origin. Elements
              // outside the image read as 0, which is the padding.
              const int iy = org.first - c.pad + rr, ix = org.second - c.pad + j;
              d[rr * a + j] = iy >= 0 && iy < c.H && ix >= 0 && ix < c.W ? plane[iy * c.W + ix] : 0.0f;
            }
          // Rows first, then columns. The passes commute on paper but not in rounding, so the
          // order must be kept.
          for (int rr = 0; rr < a; ++rr) (m == 2 ? bt2 : bt6)(&d[rr * a], &t[rr * a]);
          for (int j = 0; j < a; ++j) {
            for (int rr = 0; rr < a; ++rr) x[rr] = t[rr * a + j];
            (m == 2 ? bt2Column : bt6)(x.data(), y.data());
            for (int rr = 0; rr < a; ++rr) V[size_t(i) * E + rr * a + j] = y[rr];
          }
        }
        for (int o = 0; o < c.oc; ++o) {
          const int og = gr * c.oc + o;
          for (int p = 0; p < E; ++p) {
            // One chain from 0 over all input channels. A kernel that splits the channels into
            // blocks matches only if each later block continues from the stored sum; adding
            // separately computed block sums would round differently.
            float s = 0.0f;
            for (int i = 0; i < c.ic; ++i)
              s = std::fma(V[size_t(i) * E + p], U[(size_t(og) * c.ic + i) * E + p], s);
            M[p] = s;
          }
          // The output transform also does rows first: a rows shrink to m values each in r, then
          // each of the m columns shrinks from a to m values in Y.
          for (int i = 0; i < a; ++i) (m == 2 ? at2 : at6)(&M[i * a], &r[i * m]);
          for (int k = 0; k < m; ++k) {
            for (int i = 0; i < a; ++i) x[i] = r[i * m + k];
            (m == 2 ? at2 : at6)(x.data(), y.data());
            for (int i = 0; i < m; ++i) Y[i * m + k] = y[i];
          }
          float *plane = &out[(size_t(n) * OC + og) * out_h * out_w];
          for (int i = 0; i < m; ++i)
            for (int k = 0; k < m; ++k) {
              // Bias goes in as the tile is stored. Shared rows and columns are overwritten and
              // not accumulated, so they still carry the bias once.
              float v = Y[i * m + k] + bias[og];
              // NaN passes through, and -0.0 stays -0.0 because it is not below zero.
              if (relu && !(v != v) && v < 0.0f) v = 0.0f;
              plane[(org.first + i) * out_w + org.second + k] = v;
            }
        }
      }
  return out;
}

// ---- Running the family -------------------------------------------------------------------

struct Outcome {
  std::vector<float> in, w, bias, out;
  bool canaries = true;
};

// Performs one full pass: sizes, filter transform, execute. It uses seed, seed + 1 and seed + 2
// for input, weights and bias, so callers step the seed by at least 3 to avoid reusing a stream.
// The case must be one the family accepts, since both sizes are expected to be above 0.
Outcome run(const Family &f, const Case &c, unsigned seed, bool relu, bool plant_nan = false) {
  Outcome r;
  const int out_h = c.H + 2 * c.pad - 2, out_w = c.W + 2 * c.pad - 2;
  r.in = pelora_testing::randomFloats(size_t(c.N) * c.group * c.ic * c.H * c.W, seed);
  r.w = pelora_testing::randomFloats(size_t(c.group) * c.oc * c.ic * 9, seed + 1);
  r.bias = pelora_testing::randomFloats(size_t(c.group) * c.oc, seed + 2, -0.5f, 0.5f);
  if (plant_nan && !r.in.empty()) r.in[r.in.size() / 2] = kNaN;
  const int32_t N = c.N, G = c.group, IC = c.ic, OC = c.oc, H = c.H, W = c.W, P = c.pad;
  const int32_t fbytes = f.filter_bytes(&G, &IC, &OC);
  const int32_t wbytes = f.workspace(&N, &H, &W, &IC, &P, &P, &OC);
  EXPECT_GT(fbytes, 0);
  EXPECT_GT(wbytes, 0);
  // Sized exactly as the family reports, with no slack, so that a size function that answers too
  // low shows up as an overrun.
  GuardedBuffer<float> gin(r.in.size()), gfilter(size_t(fbytes) / 4),
      gws(size_t(wbytes) / 4), gbias(r.bias.size()),
      gout(size_t(c.N) * c.group * c.oc * out_h * out_w);
  std::copy(r.in.begin(), r.in.end(), gin.data());
  std::copy(r.bias.begin(), r.bias.end(), gbias.data());
  f.transform(r.w.data(), &IC, &OC, &G, gfilter.data());
  // Must equal the fill passed to reference() in matchesReference(), so that an element left
  // unwritten where the reference writes one shows up as a difference.
  for (size_t i = 0; i < gout.size(); ++i) gout[i] = -7.0f;
  // If a kernel used a workspace value before storing one, the NaN would carry into the output and
  // fail the comparison.
  for (size_t i = 0; i < gws.size(); ++i) gws[i] = kNaN;  // the workspace means nothing before
  (relu ? f.relu_execute : f.execute)(gin.data(), &N, &G, &IC, &OC, &H, &W, &P, &P,
                                      gfilter.data(), gbias.data(), gws.data(), gout.data());
  r.out.assign(gout.data(), gout.data() + gout.size());
  r.canaries = gout.canariesIntact() && gws.canariesIntact() && gfilter.canariesIntact();
  return r;
}

::testing::AssertionResult matchesReference(const Family &f, const Case &c, unsigned seed,
                                            bool relu, bool plant_nan = false) {
  const Outcome r = run(f, c, seed, relu, plant_nan);
  if (!r.canaries) return ::testing::AssertionFailure() << "a canary changed";
  // The reference is built from the inputs run() drew, before any transform, so an error in the
  // generated filter transform shows here too.
  const std::vector<float> want =
      reference(f.m, c, r.in, r.w, r.bias, relu, std::vector<float>(r.out.size(), -7.0f));
  for (size_t i = 0; i < want.size(); ++i)
    if (!sameValue(r.out[i], want[i]))
      return ::testing::AssertionFailure()
             << "at " << i << ": " << r.out[i] << " want " << want[i] << " (bits)";
  return ::testing::AssertionSuccess();
}

// ---- Tests --------------------------------------------------------------------------------

TEST(WinogradNchw, TheTableNamesBothFamiliesWithTheirMembers) {
  // The table is included a second time with its macros turned into name collectors. formed spells
  // out the expected set: per stem 1 family, 2 gemm kernels and 2 x 8 output kernels, 19 names
  // each and 38 together.
  std::vector<std::string> names, formed;
#define WINOGRAD_NCHW_FAMILY(set, stem, m) names.push_back(#stem);
#define WINOGRAD_NCHW_GEMM(set, stem, m, kind) names.push_back(#stem "_gemm_" #kind);
#define WINOGRAD_NCHW_OUTPUT(set, stem, m, post, n) \
  names.push_back(#stem "_output_" + std::string(#post) + std::to_string(n));
#include "yew/neuron/runtime/x86/generated/conv/winograd_nchw_kernels.inc"
  for (const char *stem : {"winograd_2x3", "winograd_6x3"}) {
    formed.push_back(stem);
    for (const char *kind : {"init", "acc"}) formed.push_back(std::string(stem) + "_gemm_" + kind);
    for (const char *post : {"none", "relu"})
      for (int n = 1; n <= 8; ++n)
        formed.push_back(std::string(stem) + "_output_" + post + std::to_string(n));
  }
  EXPECT_TRUE(yew_conv_kit::sameNames(names, formed));
}

TEST(WinogradNchw, SupportedOnlyForThreeByThreeAtStrideOne) {
  // The first two columns are the kernel sides, the next two the strides, the last the expected
  // answer. A stride of 0 must be refused as well.
  const int32_t rows[][5] = {{3, 3, 1, 1, 1}, {3, 3, 2, 1, 0}, {3, 3, 1, 2, 0}, {1, 3, 1, 1, 0},
                             {3, 5, 1, 1, 0}, {5, 5, 1, 1, 0}, {3, 3, 0, 1, 0}};
  for (const Family &f : kFamilies)
    for (const auto &r : rows) EXPECT_EQ(f.supported(&r[0], &r[1], &r[2], &r[3]), r[4]) << f.name;
}

// The worked values of the block rule and sizes, with the exact-fit and one-past rows of the
// F(6x6) block (512 x oc_per_group against the L3 size) and of the 32-bit sizes.
TEST(WinogradNchw, BlockRuleAndSizesAtTheirWorkedValues) {
  const Family &f2 = kFamilies[0], &f6 = kFamilies[1];
  struct Row {
    const Family *f;
    int64_t l3;
    int32_t N, H, W, ic, pad, oc, group;
    int32_t block, filter_bytes, workspace;
  };
  // An output of 2^20 per side has 2^19 tiles of F(2x2) per side, 2^38 in all, far beyond what an
  // int32_t byte count can hold.
  const int32_t big = 1 << 20;
  // Worked from the first row: 84480 / (128 * 20) = 33 channels per block, so 40 channels round up
  // to 66, and 20 outputs fill 2 vectors of 16. The 7x9 output has 4 x 5 tiles, 40 for two images,
  // rounded up to 42 as a multiple of 6. In the exact-fit rows, 87378 vectors give 2147467568
  // bytes; one more adds 24576 and passes 2147483647, so the answer is 0.
  const Row rows[] = {
      {&f2, 84480, 2, 7, 9, 40, 1, 20, 2, 33, 66 * 2 * 2 * 1024, 8 * (240 * 33 + 42 + 3072 * 2 * 2) + 4352},
      {&f2, 0x800000, 1, 6, 5, 3, 1, 5, 1, 32, 32768, 90464},
      {&f2, 10, 1, 6, 5, 3, 1, 5, 1, 32, 32768, 90464},  // below 64: the 8 MiB default
      {&f2, 0x800000, 1, 6, 5, 100, 1, 1000, 1, 65, 130 * 63 * 1024, 8 * (240 * 65 + 12 + 3072 * 63) + 4352},
      {&f6, 0x800000, 1, 8, 8, 10, 0, 4096, 1, 4, 12 * 256 * 4096, 8 * (960 * 4 + 6 + 12288 * 256) + 4352},
      {&f6, 0x800000, 1, 8, 8, 3, 0, 5, 1, 3, 3 * 4096, 8 * (960 * 3 + 6 + 12288) + 4352},
      {&f6, 512 * 20, 1, 8, 8, 3, 0, 20, 1, 1, 3 * 2 * 4096, 8 * (960 + 6 + 12288 * 2) + 4352},
      {&f6, 512 * 20 - 1, 1, 8, 8, 3, 0, 20, 1, 0, 0, 0},  // one past: no block
      {&f2, 0x800000, 1, 6, 5, 3, 1, 0, 1, 0, 0, 0},       // oc_per_group 0
      {&f2, 0x800000, 1, 4, 3, 3, 0, 5, 1, 32, 32768, 0},  // output width 1
      {&f6, 0x800000, 1, 8, 7, 3, 0, 5, 1, 3, 3 * 4096, 0},  // output width 5
      // 32-bit sizes: 8 x T6 alone past INT32_MAX for one image of 2^20 x 2^20 outputs.
      {&f2, 0x800000, 1, big + 2, big + 2, 1, 0, 1, 1, 32, 32768, 0},
      // Exact fit and one past of the workspace (one tile) and of the transformed filter.
      {&f2, 0x800000, 1, 4, 4, 1, 0, 16 * 87378, 1, 32, 0, 2147467568},
      {&f2, 0x800000, 1, 4, 4, 1, 0, 16 * 87378 + 1, 1, 32, 0, 0},
      {&f2, 0x800000, 1, 4, 4, 1, 0, 16 * 65535, 1, 32, 2147450880, 65840 + 24576 * 65535},
      {&f2, 0x800000, 1, 4, 4, 1, 0, 16 * 65535 + 1, 1, 32, 0, 65840 + 24576 * 65536},
  };
  for (const Row &r : rows) {
    // Only the L3 size changes from row to row; the other two are the processor's own values.
    ForcedCacheSizes forced(yew::common::getCpuInfo()->l1dCacheSize,
                            yew::common::getCpuInfo()->l2CacheSize, r.l3);
    const std::string at = std::string(r.f->name) + " oc " + std::to_string(r.oc) + " L3 " +
                           std::to_string(r.l3);
    EXPECT_EQ(r.f->ic_block(&r.oc, &r.ic), r.block) << at;
    EXPECT_EQ(r.f->filter_bytes(&r.group, &r.ic, &r.oc), r.filter_bytes) << at;
    EXPECT_EQ(r.f->filter_floats(&r.group, &r.ic, &r.oc), r.filter_bytes / 4) << at;
    EXPECT_EQ(r.f->workspace(&r.N, &r.H, &r.W, &r.ic, &r.pad, &r.pad, &r.oc), r.workspace) << at;
  }
}

// Every weight at the place the layout gives it, zeros in the padded channels.
TEST(WinogradNchw, TransformedFilterLayout) {
  for (const Family &f : kFamilies) {
    // Chosen to split the 40 channels: 84480 / (128 * 20) gives blocks of 33 for F(2x2), and 20480
    // / (512 * 20) gives blocks of 2 for F(6x6).
    ForcedCacheSizes forced(0, 0, f.m == 2 ? 84480 : 512 * 20 * 2);
    const int32_t G = 2, IC = 40, OC = 20;
    const int32_t icb = f.ic_block(&OC, &IC);
    const int E = (f.m + 2) * (f.m + 2);
    const std::vector<float> w = pelora_testing::randomFloats(size_t(G) * OC * IC * 9, 31);
    // Filled with NaN so that padding the transform forgets to zero fails the last loop.
    std::vector<float> out(size_t(f.filter_floats(&G, &IC, &OC)), kNaN);
    f.transform(w.data(), &IC, &OC, &G, out.data());
    // Channels rounded up to whole blocks: 40 becomes 66 with blocks of 33 and stays 40 with
    // blocks of 2. Twenty outputs take 2 vectors of 16, leaving 12 unused lanes.
    const int64_t rounded = (IC + icb - 1) / icb * icb, ob = (OC + 15) / 16;
    std::vector<bool> seen(out.size());
    for (int gr = 0; gr < G; ++gr)
      for (int o = 0; o < OC; ++o)
        for (int c = 0; c < IC; ++c) {
          const std::vector<float> u = filterU(f.m, &w[((size_t(gr) * OC + o) * IC + c) * 9]);
          for (int p = 0; p < E; ++p) {
            // From the outside in: group, input block, output vector, tile position, channel in
            // the block, lane. For F(2x2) with gr 1, o 17, c 35, p 3 this is 33792 + 16896 + 8448
            // + 1584 + 32 + 1 = 60753, out of 67584 floats.
            const int64_t at = gr * rounded * ob * 16 * E + (c / icb) * ob * icb * 16 * E +
                               (o / 16) * icb * 16 * E + p * icb * 16 + (c % icb) * 16 + o % 16;
            ASSERT_TRUE(sameValue(out[at], u[p])) << f.name << " " << gr << " " << o << " " << c;
            seen[at] = true;
          }
        }
    for (size_t i = 0; i < out.size(); ++i)
      if (!seen[i]) { ASSERT_EQ(out[i], 0.0f) << f.name << " at " << i; }
  }
}

// Shapes over channels, groups, pads, images and tails, at an L3 that gives one block and at
// one that gives several: bit for bit the reference, which does not depend on the blocking.
TEST(WinogradNchw, BitExactOverShapesAndBlockings) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Case cases[] = {
      {1, 1, 3, 5, 7, 9, 1},   {2, 2, 40, 20, 7, 9, 1}, {1, 1, 1, 1, 8, 8, 0},
      {1, 1, 33, 4, 10, 10, 2}, {2, 1, 70, 9, 9, 8, 1},  {1, 2, 3, 33, 8, 13, 0},
      {1, 1, 40, 8, 6, 5, 1},  {2, 2, 1, 1, 14, 6, 2},  {1, 1, 70, 20, 12, 12, 0},
      {1, 1, 3, 5, 6, 5, 1},   {1, 1, 33, 33, 11, 7, 1}, {2, 1, 3, 4, 8, 8, 0},
  };
  unsigned seed = 100;
  for (const Family &f : kFamilies)
    for (const Case &c : cases) {
      // Drops the two 6x5 outputs for F(6x6), whose width is under one tile.
      if (c.H + 2 * c.pad - 2 < f.m || c.W + 2 * c.pad - 2 < f.m) continue;
      // One block; blocks of a third of the channels (ic_block 1 or more for F(6x6)).
      const int64_t per_ic = (f.m == 2 ? 128 : 512) * int64_t(c.oc);
      // For F(6x6) with ic 70 and oc 9, 70 / 3 = 23 and the L3 is 4608 * 23 = 105984, giving
      // blocks of 23, 23, 23 and 1. The max keeps the size above 0 when ic is 1 or 2.
      for (const int64_t l3 : {int64_t(0x40000000), per_ic * std::max(1, c.ic / 3)}) {
        ForcedCacheSizes forced(0, 0, l3);
        for (const bool relu : {false, true})
          EXPECT_TRUE(matchesReference(f, c, seed += 3, relu))
              << f.name << " " << describe(c) << " L3 " << l3 << (relu ? " relu" : "");
      }
    }
}

// Windows inside the input are read in place, the others from patch slots taken in order with
// zeros outside; filler tiles stand for the last tile. Every window element is the padded input.
TEST(WinogradNchw, GatherReadsInPlaceOrFromZeroPaddedSlots) {
  // first is the index of the first of six consecutive tiles, counted across images; in_place is
  // how many of the six windows lie wholly inside the input.
  struct Row {
    int family;
    Case c;
    int64_t first;
    int in_place;
  };
  // First row: the 6x5 output has row origins 0, 2, 4 and column origins 0, 2, 3. With pad 1 only
  // the tile at (2, 2), index 4, has its 4x4 window inside the image, hence 1. The second row
  // starts at tile 6 of 9, so tiles 6, 7, 8 are followed by 8 three more times.
  const Row rows[] = {{0, {1, 1, 3, 5, 6, 5, 1}, 0, 1},  {0, {1, 1, 3, 5, 6, 5, 1}, 6, 0},
                      {0, {2, 2, 2, 4, 6, 6, 0}, 6, 6},  {1, {1, 1, 2, 4, 14, 14, 1}, 0, 1},
                      {1, {1, 2, 3, 4, 9, 9, 2}, 0, 0}};
  for (const Row &row : rows) {
    const Family &f = kFamilies[row.family];
    const Case &c = row.c;
    const int a = f.m + 2, out_h = c.H + 2 * c.pad - 2, out_w = c.W + 2 * c.pad - 2;
    const auto origins = tileTable(f.m, out_h, out_w);
    std::vector<int32_t> table;
    for (const auto &o : origins) table.insert(table.end(), {o.first, o.second});
    const std::vector<float> in =
        pelora_testing::randomFloats(size_t(c.N) * c.group * c.ic * c.H * c.W, 3);
    const int32_t N = c.N, G = c.group, IC = c.ic, OC = c.oc, H = c.H, W = c.W, P = c.pad;
    const int32_t icb = f.ic_block(&OC, &IC);
    // NaN fill makes a padded element that was not written as zero fail the comparison below.
    std::vector<float> patch(size_t(6) * icb * a * a, kNaN);
    gen::WinogradWindows w;
    // The last group is used so that a wrong group offset shows in the rows with two groups.
    const int64_t g = c.group - 1, tiles = int64_t(c.N) * origins.size();
    (f.m == 2 ? gen::conv_winograd_2x3_gather_tiles : gen::conv_winograd_6x3_gather_tiles)(
        table.data(), row.first, in.data(), &N, &G, &IC, &OC, &H, &W, &P, &P, g, 0, IC,
        patch.data(), &w);
    int in_place = 0;
    for (int k = 0; k < 6; ++k) {
      // The origin table covers one image, so the tile index is split into image and position.
      // Indices past the end are clamped to the last tile, which is what the fillers must repeat.
      const int64_t t = std::min<int64_t>(row.first + k, tiles - 1);
      const int64_t img = t / int64_t(origins.size());
      const auto o = origins[size_t(t % int64_t(origins.size()))];
      const bool inside = w.ptr[k] >= in.data() && w.ptr[k] < in.data() + in.size();
      in_place += inside;
      // For an outside window, k - in_place counts the outside windows before it, so slots are
      // used without gaps. In the first row tile 4 is in place and tile 5 takes slot 4.
      if (!inside) { EXPECT_EQ(w.ptr[k], patch.data() + (k - in_place) * icb * a * a) << k; }
      for (int ch = 0; ch < c.ic; ++ch)
        for (int r = 0; r < a; ++r)
          for (int j = 0; j < a; ++j) {
            const int iy = o.first - c.pad + r, ix = o.second - c.pad + j;
            const float want =
                iy >= 0 && iy < c.H && ix >= 0 && ix < c.W
                    ? in[((size_t(img) * c.group + g) * c.ic + ch) * c.H * c.W + iy * c.W + ix]
                    : 0.0f;
            // Each window brings its own strides, since in-place windows step through the image
            // and slots through packed patches; reading through them checks pointer and strides
            // together.
            ASSERT_EQ(w.ptr[k][ch * w.channel_stride[k] + r * w.row_stride[k] + j], want)
                << f.name << " tile " << k << " channel " << ch;
          }
    }
    EXPECT_EQ(in_place, row.in_place) << f.name << " " << describe(c);
  }
}

// oc_per_group 4096 at 8 MiB: F(6x6) blocks of 4, 4 and 2 channels; bias and ReLU once.
TEST(WinogradNchw, WideOutputRunsThreeBlocks) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  ForcedCacheSizes forced(0, 0, 0x800000);
  // The output is 6x6, a single tile. If ReLU ran after the first or second block, it would clip
  // partial sums and the bits would differ.
  const Case c{1, 1, 10, 4096, 8, 8, 0};
  EXPECT_TRUE(matchesReference(kFamilies[1], c, 9, true));
}

// A NaN input spreads through the tiles that read it and the ReLU keeps it.
TEST(WinogradNchw, ReluPassesNan) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (const Family &f : kFamilies) {
    // The planted element is in[162], which is 2 * 81: row 0, column 0 of channel 2. Only the tile
    // at the origin reads it. For F(6x6) the later tiles start at row or column 3 and overwrite
    // part of that tile, so a 3x3 corner of NaN remains in each output channel.
    const Case c{1, 1, 4, 3, 9, 9, 1};
    EXPECT_TRUE(matchesReference(f, c, 77, true, true)) << f.name;
  }
}

// Outputs below one tile, no output channels and no block: nothing written, sizes 0.
TEST(WinogradNchw, RefusedShapesLeaveTheOutputUntouched) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    int family;
    int64_t l3;
    int32_t H, W, pad, oc;
  };
  // The last row has 512 * 4 - 1 bytes of L3, one short of a single channel, so the block is 0
  // although the shape itself is fine.
  const Row rows[] = {{0, 0x800000, 3, 9, 0, 4},  {0, 0x800000, 9, 3, 0, 4},
                      {0, 0x800000, 1, 1, 1, 4},  {0, 0x800000, 9, 9, 0, 0},
                      {1, 0x800000, 7, 12, 0, 4}, {1, 0x800000, 12, 7, 0, 4},
                      {1, 0x800000, 5, 5, 1, 4},  {1, 512 * 4 - 1, 12, 12, 0, 4}};
  for (const Row &r : rows) {
    const Family &f = kFamilies[r.family];
    ForcedCacheSizes forced(0, 0, r.l3);
    const int32_t N = 1, G = 1, IC = 2;
    EXPECT_EQ(f.workspace(&N, &r.H, &r.W, &IC, &r.pad, &r.pad, &r.oc), 0) << f.name;
    std::vector<float> in(size_t(IC) * r.H * r.W, 1.0f), filter(1 << 16, 1.0f), bias(8, 1.0f),
        ws(1 << 16, 0.0f);
    // Smaller than the output several of these shapes would have, so a kernel that ran anyway
    // would hit the canaries as well as the fill.
    GuardedBuffer<float> out(64);
    for (size_t i = 0; i < out.size(); ++i) out[i] = -3.0f;
    f.execute(in.data(), &N, &G, &IC, &r.oc, &r.H, &r.W, &r.pad, &r.pad, filter.data(),
              bias.data(), ws.data(), out.data());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], -3.0f) << f.name;
    EXPECT_TRUE(out.canariesIntact());
  }
}

// The operator library's blocked F(2x2) forward (one image, one group, its 4 MiB block rule:
// the same block as half of an 8 MiB L3) runs the same passes and transforms: equal bits, which
// is what sharing its passes needs. Its F(6x6) transforms use the matrix rows, not the factored
// forms here, so only F(2x2) is compared.
TEST(WinogradNchw, OperatorLibraryBlockedF2x3GivesTheSameBits) {
  if (!hasFma() || !yew_x86_set_isa_flags(YEW_X86_ISA_FMA | YEW_X86_ISA_AVX | YEW_X86_ISA_SSE))
    GTEST_SKIP() << "no FMA on this processor";
  const yew_x86::winograd::Variant *v = yew_x86::winograd::variantFor(6, 3, yew_x86::Level::kFma);
  ASSERT_NE(v, nullptr);
  ForcedCacheSizes forced(0, 0, 0x800000);
  const Case cases[] = {{1, 1, 3, 5, 7, 9, 1}, {1, 1, 70, 20, 12, 12, 0}, {1, 1, 40, 33, 9, 8, 2},
                        {1, 1, 300, 16, 6, 6, 1}};
  for (const Case &c : cases) {
    // The weights and inputs come from run(), and the library packs the raw weights itself, so its
    // filter transform is compared too.
    const Outcome r = run(kFamilies[0], c, 11, false);
    std::vector<float> packed(size_t(v->packed_size(c.ic, c.oc) / 4)),
        scratch(size_t(v->pack_scratch_floats) + 1);
    std::vector<float> ws(size_t(v->workspace_size(c.H, c.W, c.ic, c.pad, c.pad, c.oc) / 4) + 16);
    std::vector<float> out(r.out.size(), -7.0f);
    v->pack_filter(r.w.data(), c.ic, c.oc, scratch.data(), packed.data());
    v->forward(r.in.data(), c.H, c.W, c.ic, c.pad, c.pad, packed.data(), c.oc, r.bias.data(),
               ws.data(), out.data());
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_TRUE(sameValue(out[i], r.out[i])) << describe(c) << " at " << i;
  }
}

// Within 1e-5 (F(2x2)) and 1e-3 (F(6x6)) of the terms' size of torch's conv2d in float64.
TEST(WinogradNchw, AgreesWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Case cases[] = {{1, 1, 16, 16, 14, 14, 1}, {2, 2, 40, 20, 7, 9, 1}, {1, 1, 70, 9, 9, 8, 0},
                        {1, 2, 3, 33, 8, 13, 2}};
  for (const Family &f : kFamilies) {
    std::vector<Outcome> runs;
    std::vector<TorchConv> convs;
    unsigned seed = 900;
    // All runs finish before the next loop takes addresses into the vector. Merging the two loops
    // would let push_back move the outcomes and leave earlier pointers dangling.
    for (const Case &c : cases) runs.push_back(run(f, c, seed += 7, false));
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case &c = cases[i];
      convs.push_back({c.N, c.group, c.ic, c.oc, c.H, c.W, 3, 3, 1, 1, c.pad, c.pad, &runs[i].in,
                       &runs[i].w, &runs[i].bias});
    }
    const std::vector<yew_x86_test::Values> out = torchConv2d(convs);
    // A fatal assertion inside torchConv2d only leaves that function, so the test has to stop here
    // itself.
    if (HasFatalFailure()) return;
    ASSERT_EQ(out.size(), 2u);
    const double tol = f.m == 2 ? 1e-5 : 1e-3;
    // Torch's results are one flat array over the cases, so at keeps counting across runs, and the
    // runs must be read in the order the convolutions were added.
    size_t at = 0;
    for (size_t s = 0; s < runs.size(); ++s)
      for (float v : runs[s].out) {
        ASSERT_LT(at, out[0].size());
        // out[1] scales the tolerance per element, with a floor of 1 so that small results are not
        // held to a vanishing bound.
        ASSERT_NEAR(v, out[0][at], tol * std::max(1.0, out[1][at]))
            << f.name << " " << describe(cases[s]) << " at " << at;
        ++at;
      }
    EXPECT_EQ(at, out[0].size());
  }
}

}  // namespace
}  // namespace winograd_nchw_test
