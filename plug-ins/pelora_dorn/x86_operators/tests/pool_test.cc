// Pooling against torch (max_pool2d with indices, avg_pool2d with both divisor rules, their
// gradients) over one table of shapes at every instruction-set level; the vector plane kernels
// against the generic path through their shared table; the output-size rule and the statuses.
#include <float.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "pool/pool_kernels.h"
#include "pool_test_support.h"
#include "x86_test_support.h"

namespace yew_x86_pool_test {
namespace {

using yew_x86_test::GuardedBuffer;

// Filled by position, so the field order matters: each height comes before its width, and the
// strides come before the pads. In mode 0 the output is the maximum, in mode 1 the average over
// the whole kernel area, and in mode 2 the average over the covered inputs only.
struct Case {
  int N, C, H, W, kh, kw, sh, sw, ph, pw, ceil, mode;
};

// The order of this list is part of the test: a case's index seeds its input and locates its
// arrays in the reference. The list is built twice, by poolReference and by the test, and must
// come out identical both times.
std::vector<Case> poolCases() {
  std::vector<Case> out;
  const int sizes[][2] = {{1, 1}, {5, 5}, {7, 7}, {13, 17}};
  for (auto &hw : sizes)
    for (int k : {1, 2, 3, 7})
      for (int s : {1, 2, 3})
        for (int p : {0, 1, 2})
          for (int ceil : {0, 1})
            for (int mode : {0, 1, 2}) {
              // torch's own limits: pad at most half the kernel, the window inside the padding.
              if (2 * p > k || k > hw[0] + 2 * p || k > hw[1] + 2 * p) continue;
              // The filter lets through kernels larger than the plane when padding makes up the
              // difference. On 5 x 5, kernel 7 with pad 1 stays because 7 <= 5 + 2, while pad 0 is
              // dropped.
              out.push_back({1, 2, hw[0], hw[1], k, k, s, s, p, p, ceil, mode});
            }
  for (int mode : {0, 1, 2}) {
    out.push_back({1, 1, 112, 112, 2, 2, 2, 2, 0, 0, 0, mode});
    out.push_back({1, 1, 112, 112, 3, 3, 2, 2, 1, 1, 1, mode});
    out.push_back({1, 1, 112, 112, 3, 3, 1, 1, 1, 1, 0, mode});
    out.push_back({1, 1, 112, 112, 7, 7, 3, 3, 2, 2, 1, mode});
    out.push_back({2, 3, 7, 7, 7, 7, 1, 1, 0, 0, 0, mode});      // global
    out.push_back({1, 2, 13, 17, 13, 17, 1, 1, 0, 0, 1, mode});  // global, not square
    out.push_back({2, 3, 13, 17, 3, 2, 2, 1, 1, 1, 1, mode});    // rectangular window
    // The two pads differ, so exchanging the height and width pads changes the result. Pad 2 is
    // the limit for a kernel of 4.
    out.push_back({1, 2, 13, 17, 4, 4, 2, 2, 1, 2, 0, mode});
  }
  return out;
}

// The cast comes first so that the whole product is computed in size_t rather than int.
size_t inCount(const Case &c) { return size_t(c.N) * c.C * c.H * c.W; }

// The seed depends on the index alone, so the reference and the test can each regenerate the same
// input without sharing it. Both must pass the case's index in poolCases.
std::vector<float> inputOf(const Case &c, size_t index) {
  return randomFloats(inCount(c), unsigned(1000 + index), -4.0f, 4.0f);
}

// Five arrays per case (see pool_reference.py), computed once per program.
const std::vector<Values> &poolReference() {
  // A function-local static is initialised on the first call only, so the Python run happens once
  // and later callers get the same arrays.
  static const std::vector<Values> ref = [] {
    Values table, data;
    const std::vector<Case> all = poolCases();
    for (size_t i = 0; i < all.size(); ++i) {
      const Case &c = all[i];
      // Twelve numbers per case, in the field order of Case. The inputs follow one another in data
      // with no separators, so a case's input can be found only from the sizes of the cases before
      // it.
      for (int v : {c.N, c.C, c.H, c.W, c.kh, c.kw, c.sh, c.sw, c.ph, c.pw, c.ceil, c.mode})
        table.push_back(v);
      for (float x : inputOf(c, i)) data.push_back(x);
    }
    return yew_x86_test::pythonReference(script(YEW_X86_POOL_REFERENCE), {table, data});
  }();
  return ref;
}

// The caller owns the returned record and must destroy it. The setter takes the pads before the
// strides, the reverse of Case. EXPECT is used because ASSERT cannot appear in a function that
// returns a value.
yew_x86_pooling_param *recordOf(const Case &c) {
  yew_x86_pooling_param *p = nullptr;
  EXPECT_EQ(yew_x86_pooling_param_create(&p), 0);
  EXPECT_EQ(yew_x86_pooling_param_set(p, c.mode, uint64_t(c.kh), uint64_t(c.kw), uint64_t(c.ph),
                                      uint64_t(c.pw), uint64_t(c.sh), uint64_t(c.sw),
                                      uint8_t(c.ceil)),
            0);
  return p;
}

// Windows wholly in the padding divide 0 by 0 in both paths.
bool closeEnough(double got, double want, double rel) {
  // NaN compares false with everything, so a matching pair has to be accepted before the tolerance
  // test. A NaN on one side only falls through and fails there.
  if (std::isnan(got) && std::isnan(want)) return true;
  // The tolerance is relative above magnitude 1 and absolute below it. With rel 1e-6, a wanted 4
  // allows 4e-6 and a wanted 0.01 allows 1e-6.
  return std::fabs(got - want) <= rel * std::max(1.0, std::fabs(want));
}

// Our outputs (OH x OW planes) against torch's (TH x TW, at most ours: without padding the
// last-window rule is not applied, so an extra row or column may start past the input).
template <class T>
void compareOutputs(const Case &c, const T *got, int64_t OH, int64_t OW, const Values &want,
                    int64_t TH, int64_t TW, double rel, const char *what) {
  // Batch and channel are folded into one plane index, since each plane is pooled by itself.
  const size_t planes = size_t(c.N) * c.C;
  for (size_t pl = 0; pl < planes; ++pl)
    for (int64_t h = 0; h < OH; ++h)
      for (int64_t w = 0; w < OW; ++w) {
        // The two arrays have different row lengths when an extra column exists, so each is
        // indexed with its own sizes. With OW 3 and TW 2, the start of row 1 in plane 0 is element
        // 3 here and element 2 in torch's array.
        const double g = double(got[(pl * OH + h) * OW + w]);
        if (h >= TH || w >= TW) {
          // A maximum over no inputs must stay at the lowest float, and the fp64 run is held to
          // that same float limit. For averages the extra cells are not compared.
          if (c.mode == 0) {
            ASSERT_EQ(g, -FLT_MAX) << what << " empty window at " << h << "," << w;
          }
          continue;
        }
        const double e = want[(pl * TH + h) * TW + w];
        // A maximum is a copy of one input, so it must match exactly. An average depends on the
        // order of summation and gets a tolerance.
        if (c.mode == 0)
          ASSERT_EQ(g, e) << what << " plane " << pl << " at " << h << "," << w;
        else
          ASSERT_TRUE(closeEnough(g, e, rel)) << what << " plane " << pl << " at " << h << "," << w
                                        << ": " << g << " vs " << e;
      }
}

// Each case runs in fp32 at every level, then once in fp64. The fp64 run also records the
// positions that the backward call takes, so forward has to come first.
TEST(PoolingReference, EveryShapeAndLevelAgainstTorch) {
  const std::vector<Values> &ref = poolReference();
  const std::vector<Case> all = poolCases();
  // The loop reads entries 5 * i to 5 * i + 4, so a short reference must stop the test here.
  ASSERT_EQ(ref.size(), all.size() * 5);
  const yew_x86_test::ScopedIsaFlags restore;
  yew_x86_context ctx{1};
  for (size_t i = 0; i < all.size(); ++i) {
    const Case &c = all[i];
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << c.H << "x" << c.W << " k" << c.kh
                                      << "x" << c.kw << " s" << c.sh << "," << c.sw << " p"
                                      << c.ph << "," << c.pw << " ceil " << c.ceil << " mode "
                                      << c.mode);
    // The five arrays are, in order, torch's output dimensions, outputs, maximum positions, the
    // gradient fed to the output and the resulting input gradient.
    const Values &tdims = ref[5 * i], &tout = ref[5 * i + 1], &tidx = ref[5 * i + 2];
    const Values &tgrad_out = ref[5 * i + 3], &tgrad_in = ref[5 * i + 4];
    // torch lists dimensions as N, C, H, W, while the descriptors and od start with the width.
    // Height is therefore tdims[2] on one side and od[1] on the other.
    const int64_t TH = int64_t(tdims[2]), TW = int64_t(tdims[3]);
    yew_x86_pooling_param *p = recordOf(c);
    const yew_x86_tensor_desc in32 = desc4(101, c.W, c.H, c.C, c.N);
    int64_t nd = 0, od[4] = {};
    ASSERT_EQ(yew_x86_pooling_output_shape(p, &in32, &nd, od), 0);
    ASSERT_EQ(nd, 4);
    const int64_t OW = od[0], OH = od[1];
    // One extra row is tolerated only when both pads are zero and rounding is up. In every other
    // case the heights must agree.
    ASSERT_TRUE(OH == TH || (c.ph == 0 && c.pw == 0 && c.ceil && OH == TH + 1));
    ASSERT_TRUE(OW == TW || (c.ph == 0 && c.pw == 0 && c.ceil && OW == TW + 1));
    const bool same_shape = OH == TH && OW == TW;
    const yew_x86_tensor_desc out32 = desc4(101, OW, OH, c.C, c.N);
    ASSERT_EQ(yew_x86_pooling_check(p, &in32, &out32), 0);
    const std::vector<float> x = inputOf(c, i);
    const size_t n_out = size_t(out32.count);

    yew_x86_test::forEachLevel([&](yew_x86::Level level) {
      uint64_t ws_bytes = 0;
      ASSERT_EQ(yew_x86_pooling_workspace_size(&ctx, p, &in32, &out32, &ws_bytes), 0);
      // The extra element keeps the vector non-empty when no workspace is requested. The all-ones
      // fill cannot equal a real position, so an entry left unwritten fails the position check.
      std::vector<uint64_t> ws(ws_bytes / 8 + 1, ~0ull);
      GuardedBuffer<float> y(n_out);
      const float one = 1.0f, zero = 0.0f;
      ASSERT_EQ(yew_x86_pooling_forward(&ctx, p, &one, &in32, x.data(), &zero, &out32, y.data(),
                                        ws.data()),
                0);
      EXPECT_TRUE(y.canariesIntact());
      compareOutputs(c, y.data(), OH, OW, tout, TH, TW, 1e-6, "fp32");
      // Positions come from the generic path: below AVX, or whenever the vector path is off.
      if (c.mode == 0 && same_shape && level < yew_x86::Level::kAvx) {
        // Below AVX the workspace of a max pooling holds one 64-bit position per output, counted
        // within its own plane as torch counts it.
        for (size_t k = 0; k < n_out; ++k) ASSERT_EQ(double(ws[k]), tidx[k]) << "position " << k;
      }
    });

    // Widening float to double is exact, so this run has the same input as the fp32 one and can
    // use the same reference.
    const std::vector<double> x64(x.begin(), x.end());
    const yew_x86_tensor_desc in64 = desc4(111, c.W, c.H, c.C, c.N);
    const yew_x86_tensor_desc out64 = desc4(111, OW, OH, c.C, c.N);
    std::vector<double> y64(n_out);
    std::vector<uint64_t> pos(n_out, ~0ull);
    const double one = 1.0, zero = 0.0;
    ASSERT_EQ(yew_x86_pooling_forward(&ctx, p, &one, &in64, x64.data(), &zero, &out64,
                                      y64.data(), pos.data()),
              0);
    compareOutputs(c, y64.data(), OH, OW, tout, TH, TW, 1e-12, "fp64");
    // torch's output gradient has torch's shape, so it can be fed to backward only when both
    // shapes agree.
    if (same_shape) {
      if (c.mode == 0) {
        for (size_t k = 0; k < n_out; ++k) ASSERT_EQ(double(pos[k]), tidx[k]) << "position " << k;
      }
      // The fill of 7 shows whether beta 0 really overwrites. An input that no window covers, such
      // as column 1 with kernel 1 and stride 3, must come back as 0.
      std::vector<double> din(inCount(c), 7.0);
      ASSERT_EQ(yew_x86_pooling_backward(&ctx, p, &one, &out64, y64.data(), &out64,
                                         tgrad_out.data(), &in64, x64.data(), pos.data(), &zero,
                                         &in64, din.data()),
                0);
      for (size_t k = 0; k < din.size(); ++k)
        ASSERT_TRUE(closeEnough(din[k], tgrad_in[k], 1e-12)) << "gradient " << k;
    }
    yew_x86_pooling_param_destroy(p);
  }
}

// The generic float path, forced by a level below AVX.
std::vector<float> genericResult(const yew_x86::pool::Geometry &g, int mode,
                                 const std::vector<float> &x) {
  // The flags stay at SSE after the return, so the caller must hold a ScopedIsaFlags. The kernels
  // under test are unaffected by this choice of path because they are called directly through
  // their table.
  yew_x86_set_isa_flags(YEW_X86_ISA_SSE);
  yew_x86_pooling_param *p = nullptr;
  yew_x86_pooling_param_create(&p);
  yew_x86_pooling_param_set(p, mode, uint64_t(g.kh), uint64_t(g.kw), uint64_t(g.ph),
                            uint64_t(g.pw), uint64_t(g.sh), uint64_t(g.sw), 1);
  const yew_x86_tensor_desc in = desc4(101, g.W, g.H, 1, 1), out = desc4(101, g.OW, g.OH, 1, 1);
  std::vector<float> y(size_t(g.OH * g.OW));
  // One position per output is enough here, because the generic path needs no scratch planes.
  std::vector<uint64_t> ws(y.size());
  const float one = 1.0f, zero = 0.0f;
  // Forward accepts a null context, unlike the workspace query, which refuses one with 7.
  EXPECT_EQ(yew_x86_pooling_forward(nullptr, p, &one, &in, x.data(), &zero, &out, y.data(),
                                    ws.data()),
            0);
  yew_x86_pooling_param_destroy(p);
  return y;
}

// Each table member is called directly on one plane and compared with genericResult for the same
// geometry. A member is tried only on shapes its partition accepts, and the run counts prove that
// none was skipped throughout.
TEST(PoolingKernels, EveryMemberEqualsTheGenericPath) {
  // This relies on supportedLevels listing the highest level first.
  if (yew_x86_test::supportedLevels().front().level < yew_x86::Level::kAvx)
    GTEST_SKIP() << "the vector members need AVX";
  const yew_x86_test::ScopedIsaFlags restore;
  size_t n = 0;
  const yew_x86::pool::PoolKernel *members = yew_x86::pool::poolKernels(&n);
  // With an empty table the loops below would check nothing and the test would pass.
  ASSERT_GT(n, 0u);
  // Widths around the 4- and 8-lane blocks and the seven-column steps of the pairwise pass.
  const int widths[] = {1, 2, 3, 8, 9, 10, 11, 16, 17, 23, 24, 25, 31, 33, 40, 57};
  const int heights[] = {1, 2, 3, 8};
  // Each row gives the two window sides, then the two strides.
  const int windows[][4] = {{2, 2, 1, 1}, {2, 2, 2, 2}, {2, 2, 3, 2}, {3, 3, 1, 1}, {3, 3, 2, 2},
                            {4, 4, 2, 2}, {5, 3, 1, 1}, {3, 2, 2, 2}, {2, 4, 1, 2}, {6, 6, 3, 3}};
  std::vector<size_t> runs(n);
  auto compare = [&](const yew_x86::pool::Geometry &s) {
    const std::vector<float> x = randomFloats(size_t(s.H * s.W), unsigned(s.W * 131 + s.H), -4.0f, 4.0f);
    // An empty vector means not computed yet. This works because a valid geometry has at least one
    // output, and it spares the generic run when no member of that kind applies.
    std::vector<float> want[2];  // generic max, generic average; made when a member needs it
    for (size_t m = 0; m < n; ++m) {
      const yew_x86::pool::PoolKernel &k = members[m];
      if (!yew_x86::pool::partitionApplies(k.partition, s)) continue;
      SCOPED_TRACE(::testing::Message() << k.name << " " << s.H << "x" << s.W << " k" << s.kh
                                        << "x" << s.kw << " s" << s.sh << "," << s.sw << " p"
                                        << s.ph);
      std::vector<float> &w = want[k.max ? 0 : 1];
      // Average members are held to mode 2, whose divisor leaves out the padding.
      if (w.empty()) w = genericResult(s, k.max ? 0 : 2, x);
      GuardedBuffer<float> y(w.size());
      // The scratch is two planes of the input's size, the same amount the workspace query reports
      // for a 2 x 2 max pooling at AVX.
      GuardedBuffer<float> scratch(size_t(2 * s.H * s.W));
      k.plane(s, x.data(), y.data(), scratch.data());
      ++runs[m];
      ASSERT_TRUE(y.canariesIntact());
      for (size_t i = 0; i < w.size(); ++i) {
        if (k.max)
          ASSERT_EQ(y[i], w[i]) << "output " << i;
        else
          ASSERT_TRUE(closeEnough(y[i], w[i], 1e-6)) << "output " << i << ": " << y[i] << " vs " << w[i];
      }
    }
  };
  for (int W : widths)
    for (int H : heights) {
      compare({H, W, 1, 1, H, W, 1, 1, 0, 0});  // the whole plane (the global member)
      for (auto &win : windows)
        for (int pad : {0, 1, 2}) {
          // The output sizes start at zero and are filled in from the shape function below.
          // compare must not see the geometry before that, because genericResult sizes its buffers
          // from them.
          yew_x86::pool::Geometry g{H, W, 0, 0, win[0], win[1], win[2], win[3], pad, pad};
          // The shape function refuses a window larger than the padded plane, which would fail the
          // ASSERT below, so such combinations are left out.
          if (g.kh > H + 2 * pad || g.kw > W + 2 * pad) continue;
          // The record stores width before height, whereas the setter takes height first. It lives
          // on the stack and needs no destroy.
          yew_x86_pooling_param p{2, {uint64_t(g.kw), uint64_t(g.kh)},
                                  {uint64_t(pad), uint64_t(pad)},
                                  {uint64_t(g.sw), uint64_t(g.sh)}, 0, 1};
          const yew_x86_tensor_desc in = desc4(101, W, H, 1, 1);
          int64_t nd, od[4];
          ASSERT_EQ(yew_x86_pooling_output_shape(&p, &in, &nd, od), 0);
          g.OW = od[0];
          g.OH = od[1];
          compare(g);
        }
    }
  // A failure here means the widths, heights and windows above no longer reach some member. A new
  // member needs a shape in those tables that its partition accepts.
  for (size_t m = 0; m < n; ++m) EXPECT_GT(runs[m], 0u) << members[m].name << " never ran";
}

TEST(PoolingShape, LastWindowRule) {
  struct Row {
    int64_t W, k, s, pad;
    uint8_t ceil;
    int64_t want;
  };
  // Row one: (7 - 2) / 2 rounds up to 3, plus 1 gives 4. Row three: (4 + 4 - 3) / 3 rounds up to
  // 2, giving 3 windows, but the third starts at 6, which is not before 4 + 2, so 2 remain. Row
  // five also has a third window starting at 6, past the input of 5, and keeps it because the pad
  // is 0. A want of -1 stands for a refusal.
  const Row rows[] = {
      {7, 2, 2, 0, 1, 4},   // rounded up
      {7, 2, 2, 0, 0, 3},   // rounded down
      {4, 3, 3, 2, 1, 2},   // the third window would start in the right padding
      {4, 3, 3, 2, 0, 2},
      {5, 1, 3, 0, 1, 3},   // no padding: the rule is skipped
      {5, 5, 1, 0, 1, 1},   // exact fit
      {5, 6, 1, 0, 1, -1},  // one past: window larger than the input
      {3, 5, 1, 1, 1, 1},   // exact fit of the padded input
      {3, 6, 1, 1, 1, -1},  // one past the padded input
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << "W " << r.W << " k " << r.k << " s " << r.s << " pad "
                                      << r.pad << " ceil " << int(r.ceil));
    yew_x86_pooling_param p{};
    yew_x86_pooling_param_set(&p, 0, 1, uint64_t(r.k), 0, uint64_t(r.pad), 1, uint64_t(r.s),
                              r.ceil);
    const yew_x86_tensor_desc in = desc4(101, r.W, 1, 1, 1);
    // No row wants -5, so a size the function fails to write is noticed.
    int64_t nd = 0, od[4] = {-5, -5, -5, -5};
    const int st = yew_x86_pooling_output_shape(&p, &in, &nd, od);
    if (r.want < 0) {
      EXPECT_EQ(st, 7);
      continue;
    }
    ASSERT_EQ(st, 0);
    EXPECT_EQ(od[0], r.want);
  }
}

TEST(PoolingForward, FixedValues) {
  const yew_x86_test::ScopedIsaFlags restore;
  yew_x86_context ctx{1};
  // 4 x 4, 2 x 2 windows at stride 2: the largest of output (0, 0) sits at row 1, column 1, and
  // output (0, 1) holds two equal maxima (the first in row order is reported).
  const float x[16] = {1, 2, 9, 3, 0, 8, 9, 1, 4, 4, 4, 4, 4, 4, 4, 4};
  yew_x86_pooling_param p{};
  yew_x86_pooling_param_set(&p, 0, 2, 2, 0, 0, 2, 2, 1);
  const yew_x86_tensor_desc in = desc4(101, 4, 4, 1, 1), out = desc4(101, 2, 2, 1, 1);
  yew_x86_test::forEachLevel([&](yew_x86::Level level) {
    float y[4];
    uint64_t bytes = 0;
    ASSERT_EQ(yew_x86_pooling_workspace_size(&ctx, &p, &in, &out, &bytes), 0);
    // Below AVX the query gives 4 outputs * 8 bytes, so pos has four entries. From AVX on the
    // buffer is scratch and its contents are not positions, hence the level test below.
    std::vector<uint64_t> ws(bytes / 8, 0);  // the 2 x 2 kernel's scratch planes at AVX
    uint64_t *pos = ws.data();
    const float one = 1.0f, zero = 0.0f;
    ASSERT_EQ(yew_x86_pooling_forward(&ctx, &p, &one, &in, x, &zero, &out, y, pos), 0);
    EXPECT_EQ(y[0], 8.0f);
    EXPECT_EQ(y[1], 9.0f);
    if (level < yew_x86::Level::kAvx) {
      // Positions count row by row through the 4 x 4 plane: row 1, column 1 is 1 * 4 + 1 = 5. The
      // two nines sit at 2 and 6 and the lower wins, as does 8 among the four equal values of the
      // third window.
      EXPECT_EQ(pos[0], 5u);
      EXPECT_EQ(pos[1], 2u);
      EXPECT_EQ(pos[2], 8u);
    }
  });
  // Average with pad 1 over a 3 x 3 plane of ones: the padded divisor gives 4/9 at a corner.
  const float ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const yew_x86_tensor_desc in3 = desc4(101, 3, 3, 1, 1), out3 = desc4(101, 3, 3, 1, 1);
  for (int mode : {1, 2}) {
    yew_x86_pooling_param_set(&p, mode, 3, 3, 1, 1, 1, 1, 1);
    yew_x86_test::forEachLevel([&](yew_x86::Level) {
      float y[9];
      const float one = 1.0f, zero = 0.0f;
      // Averages have no positions and need no workspace, so a null pointer is accepted here.
      ASSERT_EQ(yew_x86_pooling_forward(&ctx, &p, &one, &in3, ones, &zero, &out3, y, nullptr), 0);
      EXPECT_FLOAT_EQ(y[0], mode == 1 ? 4.0f / 9.0f : 1.0f);
      // At the middle of an edge the window covers 6 ones. Mode 1 still divides by 9, while mode 2
      // divides by 6.
      EXPECT_FLOAT_EQ(y[1], mode == 1 ? 6.0f / 9.0f : 1.0f);
      EXPECT_FLOAT_EQ(y[4], 1.0f);
    });
  }
  // beta 0 never reads the old output (NaN there stays out); beta 0.5 blends it in.
  yew_x86_pooling_param_set(&p, 0, 2, 2, 0, 0, 2, 2, 1);
  for (float beta : {0.0f, 0.5f}) {
    float y[4];
    // NaN times 0 is still NaN, so an implementation that multiplied the old output by beta 0
    // would be caught.
    for (float &v : y) v = beta == 0.0f ? NAN : 2.0f;
    uint64_t pos[4];
    const float alpha = 2.0f;
    ASSERT_EQ(yew_x86_pooling_forward(&ctx, &p, &alpha, &in, x, &beta, &out, y, pos), 0);
    // The result is alpha * maximum + beta * old: 2 * 8 = 16 for beta 0, and 16 + 0.5 * 2 = 17 for
    // beta 0.5.
    EXPECT_EQ(y[0], 16.0f + (beta == 0.0f ? 0.0f : 1.0f));
  }
}

// The caller gives input and output sizes, and the window is derived from them. For 7 to 3 it is
// kernel 3, stride 3 and pad 1: windows start at -1, 2 and 5 and exactly fill the padded width of
// 9.
TEST(PoolingSpecific, DerivedWindow) {
  yew_x86_pooling_specific_param *p = nullptr;
  ASSERT_EQ(yew_x86_pooling_specific_param_create(&p), 0);
  const int64_t dims[4] = {7, 7, 3, 1};
  ASSERT_EQ(yew_x86_pooling_specific_param_set(p, dims, 0, 3, 3), 0);
  EXPECT_EQ(p->kernel[0], 3u);
  EXPECT_EQ(p->strides[1], 3u);
  EXPECT_EQ(p->pads[0], 1u);
  const yew_x86_tensor_desc in = desc4(101, 7, 7, 3, 1), out = desc4(101, 3, 3, 3, 1);
  int64_t nd, od[4];
  ASSERT_EQ(yew_x86_pooling_specific_output_shape(p, &in, &nd, od), 0);
  EXPECT_EQ(od[0], 3);
  EXPECT_EQ(od[1], 3);
  EXPECT_EQ(yew_x86_pooling_specific_check(p, &in, &out), 0);
  EXPECT_EQ(yew_x86_pooling_specific_param_set(p, dims, 0, 0, 3), 7);  // divides by the size
  p->pads[0] = 3;
  EXPECT_EQ(yew_x86_pooling_specific_check(p, &in, &out), 7);  // pad not below the kernel
  // The pad is put back first, so that the next refusal is due to the mode. Mode 2 is valid for
  // general pooling but not for this variant.
  p->pads[0] = 1;
  p->mode = 2;
  EXPECT_EQ(yew_x86_pooling_specific_check(p, &in, &out), 7);
  yew_x86_pooling_specific_param_destroy(p);
}

// Status 7 marks invalid arguments, and 1 marks a valid description that forward does not compute.
// Each bad record is a copy of the good one with a single field changed, so each refusal has one
// cause.
TEST(PoolingStatus, Refusals) {
  const yew_x86_test::ScopedIsaFlags restore;
  yew_x86_context ctx{1};
  yew_x86_pooling_param good{};
  yew_x86_pooling_param_set(&good, 0, 2, 2, 0, 0, 2, 2, 1);
  const yew_x86_tensor_desc in = desc4(101, 8, 8, 1, 1), out = desc4(101, 4, 4, 1, 1);
  const yew_x86_tensor_desc in16 = desc4(91, 8, 8, 1, 1), out16 = desc4(91, 4, 4, 1, 1);
  const yew_x86_tensor_desc in3d = descN(101, {8, 8, 1});
  const yew_x86_tensor_desc other_c = desc4(101, 4, 4, 2, 1);
  yew_x86_pooling_param mode3 = good, kernel0 = good, stride0 = good, big = good;
  mode3.mode = 3;
  kernel0.kernel[1] = 0;
  stride0.strides[0] = 0;
  // One more than the input width of 8, with no padding to make up for it.
  big.kernel[0] = 9;
  yew_x86_pooling_param *made = nullptr;
  EXPECT_EQ(yew_x86_pooling_param_create(nullptr), 7);
  EXPECT_EQ(yew_x86_pooling_param_destroy(nullptr), 0);
  EXPECT_EQ(yew_x86_pooling_param_set(nullptr, 0, 1, 1, 0, 0, 1, 1, 1), 7);
  EXPECT_EQ(yew_x86_pooling_param_create(&made), 0);
  const uint64_t three[3] = {1, 1, 1};
  EXPECT_EQ(yew_x86_pooling_param_set_nd(made, 0, 3, three, three, three, 1), 7);
  // Written straight into the record, since the setter has just refused three dimensions.
  made->ndims = 3;
  EXPECT_EQ(yew_x86_pooling_param_get(made, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
            7);
  yew_x86_pooling_param_destroy(made);
  int64_t nd, od[4];
  EXPECT_EQ(yew_x86_pooling_output_shape(&good, &in3d, &nd, od), 7);
  EXPECT_EQ(yew_x86_pooling_output_shape(&big, &in, &nd, od), 7);
  EXPECT_EQ(yew_x86_pooling_check(&good, &in, &out), 0);
  EXPECT_EQ(yew_x86_pooling_check(&good, &in16, &out16), 0);  // checked, not computed
  EXPECT_EQ(yew_x86_pooling_check(&good, &in, &other_c), 7);
  // Input and output must have the same element type, even though each type passes when paired
  // with itself.
  EXPECT_EQ(yew_x86_pooling_check(&good, &in, &out16), 7);
  EXPECT_EQ(yew_x86_pooling_check(&mode3, &in, &out), 7);
  EXPECT_EQ(yew_x86_pooling_check(&kernel0, &in, &out), 7);
  EXPECT_EQ(yew_x86_pooling_check(&stride0, &in, &out), 7);
  EXPECT_EQ(yew_x86_pooling_check(&big, &in, &out), 7);
  EXPECT_EQ(yew_x86_pooling_check(nullptr, &in, &out), 7);

  // Pooling ones can only give 1, so a -1 that survives proves the output was not touched.
  std::vector<float> x(64, 1.0f), y(16, -1.0f);
  // 64 entries are 512 bytes, the largest workspace the query below reports for this shape.
  std::vector<uint64_t> ws(64);
  const float one = 1.0f, zero = 0.0f;
  EXPECT_EQ(yew_x86_pooling_forward(&ctx, &mode3, &one, &in, x.data(), &zero, &out, y.data(),
                                    ws.data()),
            7);
  EXPECT_EQ(y[0], -1.0f);  // nothing written
  EXPECT_EQ(yew_x86_pooling_forward(&ctx, &stride0, &one, &in, x.data(), &zero, &out, y.data(),
                                    ws.data()),
            7);
  EXPECT_EQ(yew_x86_pooling_forward(&ctx, &good, &one, &in16, x.data(), &zero, &out16, y.data(),
                                    ws.data()),
            1);
  EXPECT_EQ(yew_x86_pooling_forward(&ctx, &good, &one, &in, x.data(), &zero, &other_c, y.data(),
                                    ws.data()),
            7);
  EXPECT_EQ(yew_x86_pooling_forward(&ctx, nullptr, &one, &in, x.data(), &zero, &out, y.data(),
                                    ws.data()),
            7);

  uint64_t bytes = 0;
  EXPECT_EQ(yew_x86_pooling_workspace_size(nullptr, &good, &in, &out, &bytes), 7);
  EXPECT_EQ(yew_x86_pooling_workspace_size(&ctx, &good, &in, nullptr, &bytes), 7);
  // The size depends on the level in force, so a caller has to ask at the same level at which
  // forward will run.
  yew_x86_test::forEachLevel([&](yew_x86::Level level) {
    ASSERT_EQ(yew_x86_pooling_workspace_size(&ctx, &good, &in, &out, &bytes), 0);
    // At AVX and above: two scratch planes of 8 * 8 floats, 2 * 64 * 4 = 512 bytes. Below it: one
    // 8-byte position for each of the 16 outputs, 128 bytes.
    EXPECT_EQ(bytes, level >= yew_x86::Level::kAvx ? 512u : 128u);
  });
  yew_x86_pooling_param avg = good;
  avg.mode = 2;
  ASSERT_EQ(yew_x86_pooling_workspace_size(&ctx, &avg, &in, &out, &bytes), 0);
  EXPECT_EQ(bytes, 0u);
}

}  // namespace
}  // namespace yew_x86_pool_test
