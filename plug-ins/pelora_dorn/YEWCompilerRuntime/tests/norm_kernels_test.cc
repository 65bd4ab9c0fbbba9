// The normalisation family: every row of norm_kernels.inc bit for bit against the ordered
// reference of its scheme over a table of shapes with the tails, in guarded buffers; the edge
// cases of each operation; arg-max / arg-min's tie order; and torch / numpy in float64.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "reference/norm_reference.h"
#include "yew/neuron/runtime/x86/generated/norm.h"

namespace norm_kernels_test {

namespace nm = yew::neuron::runtime::x86::norm;
using yew_gen_test::GuardedBuffer;
using yew_gen_test::hasAvx;
using yew_gen_test::randomFloats;
using yew_gen_test::sameValue;

// Counts on both sides of the 16-channel block: 1, 3 and 15 part-fill one block, 16 fills it, and
// 17, 20 and 33 spill into another, so the last block has padding lanes everywhere except at 16.
const int64_t kChannels[] = {1, 3, 15, 16, 17, 20, 33};
// Pixel counts just below, at and just above 4, 8, 16 and 32, so loops that step by 4 or 8 lanes
// run with no tail, a short tail and a nearly full one.
const int64_t kPixels[] = {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33};

// The rows of an operation the processor can run.
std::vector<const nm::NormRow *> rowsOf(const char *operation) {
  // Selects by the text of the operation name and drops 8-lane rows when the processor has no AVX,
  // since calling one there would be an illegal instruction. The pointers refer to the static
  // table, so they stay valid after the vector is gone.
  std::vector<const nm::NormRow *> rows;
  for (int i = 0; i < nm::kNormRowCount; ++i)
    if (std::string(nm::kNormRows[i].operation) == operation &&
        (nm::kNormRows[i].lanes != 8 || hasAvx()))
      rows.push_back(&nm::kNormRows[i]);
  // Callers loop over the result, so a misspelled or missing operation would otherwise run no
  // kernel and still pass.
  EXPECT_FALSE(rows.empty()) << operation;
  return rows;
}

// A guarded copy of values (a read past the end faults).
struct Guarded {
  GuardedBuffer<float> buf;
  // The buffer is exactly as long as the values, with no slack for a kernel that loads a whole
  // vector at the tail. The copy is skipped for an empty vector, whose data() may be null.
  explicit Guarded(const std::vector<float> &v) : buf(v.size()) {
    if (!v.empty()) memcpy(buf.data(), v.data(), v.size() * 4);
  }
  // The fill lies outside the range of the results expected here, so an element the kernel never
  // writes shows up as a mismatch. The group normalisation tests also rely on the exact value -77
  // for channels that must stay untouched.
  explicit Guarded(size_t n, float fill = -77.0f) : buf(n) {
    for (size_t i = 0; i < n; ++i) buf[i] = fill;
  }
  float *data() { return buf.data(); }
};

// Bit-equal results, and canaries intact.
void expectSame(const std::vector<float> &want, Guarded &got, const std::string &what) {
  // The length compared is that of want, so got must hold at least as many elements. Reporting
  // stops after five mismatches to keep a wholly wrong result readable.
  EXPECT_TRUE(got.buf.canariesIntact()) << what;
  int bad = 0;
  for (size_t i = 0; i < want.size() && bad < 5; ++i)
    if (!sameValue(want[i], got.buf[i])) {
      ++bad;
      ADD_FAILURE() << what << " at " << i << ": " << want[i] << " vs " << got.buf[i];
    }
}

// S is the number of pixels in one plane; the tests pass it as a height of 1 and a width of S, or
// directly where a kernel takes a single spatial count.
struct Shape {
  bool blocked;
  int64_t N, C, S;
  std::string name() const {
    return std::string(blocked ? "n16chw" : "nchw") + " N " + std::to_string(N) + " C " +
           std::to_string(C) + " S " + std::to_string(S);
  }
  // Floats in memory, padding lanes included: blocked with N 2, C 17, S 3 takes 2 * 32 * 3 = 192,
  // while plain nchw takes 2 * 17 * 3 = 102.
  size_t stored() const { return size_t(N * yew_ref::paddedChannels(blocked, C) * S); }
};

// Every table shape in both layouts.
template <class Body>
void eachShape(Body body) {
  // The seed grows by one per shape, so each shape gets its own data and a failure repeats with
  // the same values. Adding a channel or pixel count shifts the seeds of the shapes after it.
  unsigned seed = 1;
  for (bool blocked : {false, true})
    for (int64_t N : {1, 2})
      for (int64_t C : kChannels)
        for (int64_t S : kPixels) body(Shape{blocked, N, C, S}, seed++);
}

TEST(NormRows, BatchNormMatchesItsReferenceOnEveryShape) {
  for (const char *op : {"batch_norm_nchw", "batch_norm_nchw16"}) {
    const bool blocked = std::string(op) == "batch_norm_nchw16";
    for (const nm::NormRow *row : rowsOf(op))
      eachShape([&](const Shape &s, unsigned seed) {
        // eachShape visits both layouts, but a row handles just one, so the other half of the
        // table is skipped.
        if (s.blocked != blocked) return;
        // Padding lanes of the input hold zeros, as a reorder leaves them.
        std::vector<float> x = randomFloats(s.stored(), seed, -3, 3);
        // Recovers the channel from the flat index: i % 16 is the lane, i / (16 * S) the block
        // counted over all images, and the remainder by blocks per image restarts at each image.
        // With C 20 and S 3, i = 60 is lane 12 of block 1, channel 28, which is padding and
        // becomes 0; i = 105 is lane 9 of block 2, which is block 0 of the second image, so
        // channel 9 is kept.
        for (size_t i = 0; i < x.size(); ++i)
          if (blocked && int64_t(i % 16) + int64_t(i / (16 * s.S)) % ((s.C + 15) / 16) * 16 >= s.C) x[i] = 0;
        // The statistics hold C values, not the padded count, so for a part-filled last block a
        // kernel may not load 16 of them from the guarded copies.
        const std::vector<float> mean = randomFloats(size_t(s.C), seed + 100, -1, 1);
        std::vector<float> var = randomFloats(size_t(s.C), seed + 200, 0, 2);
        const float eps = 1e-3f;
        const std::vector<float> want = yew_ref::batchNorm(blocked, s.N, s.C, s.S, x, eps, mean, var);
        Guarded in(x), out(x.size()), m(mean), v(var);
        const int32_t n = int32_t(s.N), c = int32_t(s.C), h = 1, w = int32_t(s.S);
        // The table stores rows of differing signatures, so the entry is cast to the function type
        // built from the argument macro of this operation. The macro must belong to the operation
        // named in op.
        nm::entryOf<void(*) YNCR_NORM_ARGS_batch_norm>(*row)(&n, &c, &h, &w, in.data(), &eps,
                                                            m.data(), v.data(), out.data());
        expectSame(want, out, std::string(row->entry) + " " + s.name());
        if (blocked && s.C == 20) {  // zero padding lanes stay zero: (0 - 0) / sqrt(eps)
          // With C 20 the second block carries channels 16 to 19, so channel 25 is its lane 9, a
          // padding lane, read here at pixel 0 of each image.
          for (int64_t b = 0; b < s.N; ++b)
            EXPECT_EQ(0.0f, out.buf[size_t(yew_ref::at(true, 20, s.S, b, 25, 0))]);
        }
      });
  }
}

TEST(NormRows, BnByStoredAndBatchStatisticsMatchTheirReferences) {
  eachShape([&](const Shape &s, unsigned seed) {
    // Unlike the batch normalisation test above, the padding lanes keep random values; kernel and
    // reference receive the same ones.
    const std::vector<float> x = randomFloats(s.stored(), seed, -3, 3);
    const std::vector<float> mean = randomFloats(size_t(s.C), seed + 1, -1, 1);
    const std::vector<float> var = randomFloats(size_t(s.C), seed + 2, 0, 2);
    const std::vector<float> scale = randomFloats(size_t(s.C), seed + 3, -2, 2);
    const std::vector<float> bias = randomFloats(size_t(s.C), seed + 4, -2, 2);
    const float eps = 1e-5f;
    const int32_t n = int32_t(s.N), c = int32_t(s.C), h = 1, w = int32_t(s.S);
    Guarded in(x), m(mean), v(var), sc(scale), bi(bias);
    {
      Guarded out(x.size());
      (s.blocked ? bn_fp32_n16chw_global_stats : bn_fp32_nchw_global_stats)(
          &n, &c, &h, &w, in.data(), &eps, m.data(), v.data(), sc.data(), bi.data(), out.data());
      expectSame(yew_ref::bnGlobal(s.blocked, s.N, s.C, s.S, x, eps, mean, var, scale, bias), out,
                 "global " + s.name());
    }
    // Batch statistics: the workspace holds exactly what the size function says.
    const int64_t bytes = (s.blocked ? bn_fp32_n16chw_workspace_bytes : bn_fp32_nchw_workspace_bytes)(&c);
    // Two float arrays of the padded channel count, means and variances, make 2 * 4 = 8 bytes per
    // channel: blocked C 17 needs 8 * 32 = 256. A failed ASSERT leaves the lambda only, so the
    // remaining shapes still run.
    ASSERT_EQ(8 * yew_ref::paddedChannels(s.blocked, s.C), bytes);
    Guarded ws(size_t(bytes / 4)), out(x.size());
    (s.blocked ? bn_fp32_n16chw_batch_stats : bn_fp32_nchw_batch_stats)(
        &n, &c, &h, &w, in.data(), &eps, sc.data(), bi.data(), ws.data(), out.data());
    const std::vector<float> stats = yew_ref::bnStatistics(s.blocked, s.N, s.C, 1, s.S, x);
    // The workspace is checked as an output: after the call it must hold the means followed by the
    // variances.
    expectSame(stats, ws, "statistics " + s.name());
    // The variances start after the padded count, not after C: for blocked C 20 the means used are
    // 0 to 19 and the variances 32 to 51. Slicing at C would pick up padding lanes as variances.
    const int64_t Cp = yew_ref::paddedChannels(s.blocked, s.C);
    const std::vector<float> bm(stats.begin(), stats.begin() + s.C);
    const std::vector<float> bv(stats.begin() + Cp, stats.begin() + Cp + s.C);
    // Feeding the batch's own statistics to the stored-statistics reference must give the same
    // bits, so the two modes differ just in where mean and variance come from.
    expectSame(yew_ref::bnGlobal(s.blocked, s.N, s.C, s.S, x, eps, bm, bv, scale, bias), out,
               "batch " + s.name());
  });
}

// With one value per channel the mean is the value itself and the variance 0, so x - mean is
// exactly 0 and only the bias remains: for the first channel (3 - 3) / sqrt(eps) * 2 + 0.25 =
// 0.25. eps keeps the divisor above zero.
TEST(NormRows, BnOfASingleValuePerChannelGivesTheBias) {
  const std::vector<float> x = {3.0f, -2.0f, 7.5f}, scale = {2, 3, 4}, bias = {0.25f, -1, 9};
  const int32_t n = 1, c = 3, one = 1;
  const float eps = 1e-3f;
  std::vector<float> ws(6), y(3);
  bn_fp32_nchw_batch_stats(&n, &c, &one, &one, x.data(), &eps, scale.data(), bias.data(), ws.data(),
                           y.data());
  for (int i = 0; i < 3; ++i) {
    // The variances follow the three means in the workspace, so they sit at 3, 4 and 5.
    EXPECT_EQ(0.0f, ws[3 + i]);
    EXPECT_EQ(bias[i], y[i]);
  }
}

TEST(NormRows, ScaleRunsAndBlocksMatchTheirReferences) {
  eachShape([&](const Shape &s, unsigned seed) {
    const std::vector<float> x = randomFloats(s.stored(), seed, -3, 3);
    const std::vector<float> scale = randomFloats(size_t(s.C), seed + 1, -2, 2);
    const std::vector<float> bias = randomFloats(size_t(s.C), seed + 2, -2, 2);
    Guarded in(x), sc(scale), bi(bias);
    for (bool withBias : {false, true}) {
      Guarded out(x.size());
      // The reference takes a null bias in the same cases as the kernel, so the path without a
      // bias is compared with a result that adds none.
      const std::vector<float> *b = withBias ? &bias : nullptr;
      const int32_t n = int32_t(s.N), c = int32_t(s.C), S = int32_t(s.S);
      if (s.blocked) {
        scale_fp32_nchw16(in.data(), sc.data(), withBias ? bi.data() : nullptr, &n, &c, &S, out.data());
        expectSame(yew_ref::scaleBlocked(s.N, s.C, s.S, x, scale, b), out, "nchw16 " + s.name());
      } else {
        scale_fp32_nchw(in.data(), sc.data(), withBias ? bi.data() : nullptr, &n, &c, &S, out.data());
        expectSame(yew_ref::scaleNchw(s.N, s.C, s.S, x, scale, b), out, "nchw " + s.name());
      }
    }
  });
  // One image, one value per channel: a vector scaled element by element, exactly x * s.
  const std::vector<float> x = {1.5f, -2, 3}, s = {2, 0.5f, -1};
  std::vector<float> y(3);
  const int32_t one = 1, three = 3;
  // N 1, C 3 and S 1 give each value its own scale: 1.5 * 2, -2 * 0.5 and 3 * -1. These are exact
  // in float, so plain equality holds.
  scale_fp32_nchw(x.data(), s.data(), nullptr, &one, &three, &one, y.data());
  EXPECT_EQ((std::vector<float>{3, -1, -3}), y);
}

TEST(NormRows, ScalesIsOneProductAndOneSumPerValue) {
  // 37 is 4 * 8 + 5 and 9 * 4 + 1, so a tail remains after whole vectors of either 8 or 4 lanes.
  const std::vector<float> x = randomFloats(37, 9, -5, 5);
  for (float scale : {1.0f, -0.75f}) {
    const float bias = scale == 1.0f ? 0.0f : 2.5f;
    Guarded in(x), out(x.size());
    const int64_t count = 37;
    scales_fp32(in.data(), out.data(), &count, &scale, &bias);
    std::vector<float> want(x.size());
    // The product is rounded before the sum. A fused multiply-add on one side alone could change
    // the last bit and break the bitwise comparison.
    for (size_t i = 0; i < x.size(); ++i) want[i] = x[i] * scale + bias;
    // Scale 1 with bias 0 is the identity, so that round is compared with the input itself instead
    // of a computed result.
    expectSame(scale == 1.0f ? x : want, out, "scales");
  }
}

// Group normalisation: each row against the reference of its own lane width.
TEST(NormRows, GroupNormEachSchemeMatchesItsOwnReference) {
  // group is the number of groups, not the channels in each one.
  struct Case {
    int64_t N, C, S, group;
  };
  // In the first case 6 channels in 4 groups make 6 / 4 = 1 channel per group, so channels 4 and 5
  // belong to no group. The other counts divide evenly, and the pixel counts 13, 7, 33 and 9 leave
  // tails.
  const Case cases[] = {{1, 6, 4, 4}, {2, 8, 13, 8}, {1, 4, 13, 4}, {2, 12, 7, 3}, {1, 16, 33, 4},
                        {2, 33, 9, 11}, {1, 3, 1, 1}, {1, 20, 16, 5}};
  for (const nm::NormRow *row : rowsOf("group_norm"))
    for (const Case &k : cases) {
      const std::vector<float> x = randomFloats(size_t(k.N * k.C * k.S), unsigned(k.C * 7 + k.S), -2, 5);
      const std::vector<float> gamma = randomFloats(size_t(k.C), 3, -2, 2);
      const std::vector<float> beta = randomFloats(size_t(k.C), 4, -2, 2);
      // Starts with the same -77 that fills the guarded output, so channels outside every group
      // match only if the kernel leaves them unwritten too.
      std::vector<float> want(x.size(), -77.0f);
      // The lane width decides the order in which the sums are added up and so how they round;
      // results of a 4-lane and an 8-lane row need not agree bit for bit.
      yew_ref::groupNorm(row->lanes, k.N, k.C, k.S, k.group, x, 1e-5f, gamma, beta, want);
      Guarded in(x), out(x.size()), g(gamma), b(beta);
      nm::entryOf<void(*) YNCR_NORM_ARGS_group_norm>(*row)(in.data(), int32_t(k.N), int32_t(k.C), 1,
                                                          int32_t(k.S), true, 1e-5f, int32_t(k.group),
                                                          g.data(), b.data(), out.data());
      expectSame(want, out, std::string(row->entry) + " C " + std::to_string(k.C) + " S " +
                                std::to_string(k.S));
    }
}

TEST(NormRows, InstanceNormMatchesItsChunkedReference) {
  for (int64_t S : {1, 4, 7, 8, 9, 15, 16, 17, 33})
    for (int affine : {0, 1}) {
      const int64_t N = 2, C = 3;
      const std::vector<float> x = randomFloats(size_t(N * C * S), unsigned(S + 50 * affine), -3, 4);
      const std::vector<float> gamma = {0.5f, -1.5f, 2}, beta = {1, 0.25f, -3};
      std::vector<float> want(x.size());
      // Each plane is normalised on its own. Planes run through the channels of one image and then
      // the next, so p % C finds the channel: with C 3, plane 4 is channel 1 of the second image.
      for (int64_t p = 0; p < N * C; ++p)
        yew_ref::instancePlane(S, x.data() + p * S, affine != 0, affine ? gamma[p % C] : 1.0f,
                               affine ? beta[p % C] : 0.0f, 1e-5f, want.data() + p * S);
      Guarded in(x), out(x.size());
      // The sizes go in as height, width, channels, batch, the reverse grouping of the n, c, h, w
      // order used by the batch normalisation kernels. gamma and beta are passed even when affine
      // is 0, where the reference uses 1 and 0, so the kernel must ignore them.
      instance_norm_fp32(in.data(), out.data(), 1, int32_t(S), int32_t(C), int32_t(N), gamma.data(),
                         beta.data(), 1e-5f, affine);
      expectSame(want, out, "S " + std::to_string(S) + " affine " + std::to_string(affine));
      // In place gives the same values.
      std::vector<float> same = x;
      instance_norm_fp32(same.data(), same.data(), 1, int32_t(S), int32_t(C), int32_t(N),
                         gamma.data(), beta.data(), 1e-5f, affine);
      for (size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(sameValue(want[i], same[i])) << i;
    }
}

TEST(NormRows, LayerNormAddsEpsToTheStandardDeviation) {
  // The row 1, 3 has mean 2 and standard deviation 1, so with eps 0.5 the results are -1 / 1.5 and
  // 1 / 1.5. With eps under the root they would be about 0.816 in size.
  const std::vector<float> row = {1, 3};
  std::vector<float> y(2);
  const int64_t one = 1, two = 2;
  layernorm_fp32_nchw_sse(row.data(), nullptr, nullptr, y.data(), &one, &two, false, 0.5f);
  EXPECT_FLOAT_EQ(-0.6666667f, y[0]);
  EXPECT_FLOAT_EQ(0.6666667f, y[1]);
  for (int64_t inner : {1, 3, 4, 5, 8, 17, 33})
    for (bool affine : {false, true}) {
      const int64_t outer = 3;
      const std::vector<float> x = randomFloats(size_t(outer * inner), unsigned(inner), -2, 6);
      // There is one gamma and one beta per position within a row, shared by the three rows.
      // Without affine both pointers are null.
      const std::vector<float> gamma = randomFloats(size_t(inner), 5, -2, 2);
      const std::vector<float> beta = randomFloats(size_t(inner), 6, -2, 2);
      Guarded in(x), out(x.size()), g(gamma), b(beta);
      layernorm_fp32_nchw_sse(in.data(), affine ? g.data() : nullptr, affine ? b.data() : nullptr,
                              out.data(), &outer, &inner, affine, 0.01f);
      expectSame(yew_ref::layerNorm(outer, inner, x, 0.01f, affine ? &gamma : nullptr,
                                    affine ? &beta : nullptr),
                 out, "inner " + std::to_string(inner));
    }
}

TEST(NormRows, LrnMatchesItsRunningEnergyReference) {
  struct Case {
    int64_t N, C, S;
    int P;
  };
  // The windows include 1, the even size 4, and sizes wider than the channel count, such as 5 over
  // a single channel, where the window hangs over both ends.
  const Case cases[] = {{1, 3, 4, 1}, {1, 3, 4, 4}, {1, 3, 5, 5}, {2, 8, 7, 5}, {2, 17, 9, 3},
                        {1, 16, 33, 4}, {1, 1, 3, 5}, {2, 20, 1, 7}};
  for (const Case &k : cases) {
    const std::vector<float> x = randomFloats(size_t(k.N * k.C * k.S), unsigned(k.C + k.S), -3, 3);
    const int32_t n = int32_t(k.N), c = int32_t(k.C), h = 1, w = int32_t(k.S), P = k.P;
    const int64_t bytes = lrn_fp32_workspace_bytes(&n, &c, &h, &w, &P);
    // The size is exact: N 1, C 3, S 4 with P 4 needs (4 + 3 - 1) * 4 + 2 * 12 = 48 floats, 192
    // bytes. Guards sit directly behind it, so the formula and the kernel have to change together.
    ASSERT_EQ(4 * ((k.P + k.C - 1) * k.S + 2 * k.N * k.C * k.S), bytes);
    // The workspace starts with 123 instead of zeros, so the result may not depend on what it held
    // before.
    Guarded in(x), ws(size_t(bytes / 4), 123.0f), out(x.size());
    lrn_fp32(n, c, int32_t(k.S), in.data(), P, 1e-2f, 0.75f, 2.0f, ws.data(), out.data());
    const std::string what = "P " + std::to_string(k.P) + " C " + std::to_string(k.C);
    expectSame(yew_ref::lrn(k.N, k.C, k.S, x, k.P, 1e-2f, 2.0f), out, what);
    EXPECT_TRUE(ws.buf.canariesIntact()) << what;
    // beta is not read.
    Guarded other(x.size());
    lrn_fp32(n, c, int32_t(k.S), in.data(), P, 1e-2f, 0.5f, 2.0f, ws.data(), other.data());
    for (size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(sameValue(out.buf[i], other.buf[i]));
  }
  // k = 0 on zeros: the 0.0001 keeps the divisor positive.
  std::vector<float> zeros(12, 0.0f), y(12, 5.0f), ws(64);
  // The workspace needs (5 + 3 - 1) * 4 + 2 * 12 = 52 floats, so 64 is enough. y starts at 5,
  // which means the zeros checked below were really written.
  lrn_fp32(1, 3, 4, zeros.data(), 5, 1.0f, 0.75f, 0.0f, ws.data(), y.data());
  for (float v : y) EXPECT_EQ(0.0f, v);
}

TEST(NormRows, SoftmaxMeanVarianceAndSumsMatchTheirReferences) {
  {
    // exp(1000) overflows float, so the plain formula would give inf / inf. The result 0.5
    // requires the maximum to be subtracted before the exponential.
    const std::vector<float> x = {1000, 1000};
    std::vector<float> y(2);
    const int32_t one = 1, two = 2;
    softmax_fp32(x.data(), &one, &two, &one, y.data());
    EXPECT_EQ(0.5f, y[0]);
    EXPECT_EQ(0.5f, y[1]);
    softmax_fp32(x.data(), &two, &one, &one, y.data());  // length 1
    EXPECT_EQ(1.0f, y[0]);
    EXPECT_EQ(1.0f, y[1]);
  }
  struct Dims {
    int64_t outer, length, inner;
  };
  // The inner sizes 20 and 60 run many lines side by side, while inner 1 makes each line
  // contiguous. The last entry has length 1, so its variances are 0 / 0; the comparison therefore
  // goes through sameValue, as a NaN never equals itself under ==.
  for (const Dims &d : {Dims{2, 3, 20}, Dims{1, 17, 1}, Dims{6, 5, 1}, Dims{1, 2, 60}, Dims{3, 1, 4}}) {
    const std::vector<float> x = randomFloats(size_t(d.outer * d.length * d.inner), unsigned(d.length), -8, 8);
    const std::string what = std::to_string(d.outer) + "x" + std::to_string(d.length) + "x" + std::to_string(d.inner);
    Guarded in(x), out(x.size());
    const int32_t o = int32_t(d.outer), l = int32_t(d.length), i = int32_t(d.inner);
    softmax_fp32(in.data(), &o, &l, &i, out.data());
    expectSame(yew_ref::softmax(d.outer, d.length, d.inner, x), out, "softmax " + what);
    for (bool variance : {false, true}) {
      Guarded r(size_t(d.outer * d.inner));
      (variance ? variance_fp32 : mean_fp32)(d.outer, d.length, d.inner, in.data(), r.data());
      expectSame(yew_ref::reduce(variance, d.outer, d.length, d.inner, x), r,
                 (variance ? "variance " : "mean ") + what);
    }
  }
  // The mean is 10 / 4 = 2.5 and the squared deviations add up to 2.25 + 0.25 + 0.25 + 2.25 = 5.
  // The variance divides by length - 1, giving 5 / 3.
  const std::vector<float> v = {1, 2, 3, 4};
  float m = 0, var = 0, single = 0;
  mean_fp32(1, 4, 1, v.data(), &m);
  variance_fp32(1, 4, 1, v.data(), &var);
  variance_fp32(1, 1, 1, v.data(), &single);
  EXPECT_EQ(2.5f, m);
  EXPECT_FLOAT_EQ(5.0f / 3.0f, var);
  EXPECT_TRUE(std::isnan(single));  // no dimension reduced: 0 / 0
  std::vector<float> sums(2, 9.0f);
  // Two rows of no columns: the empty sums are written as 0 over the 9s rather than leaving the
  // output alone.
  get_sum_fp32(v.data(), sums.data(), 2, 0);
  EXPECT_EQ((std::vector<float>{0, 0}), sums);
  // Read as two rows of two, the values give 1 + 2 = 3 and 3 + 4 = 7.
  get_sum_fp32(v.data(), sums.data(), 2, 2);
  EXPECT_EQ((std::vector<float>{3, 7}), sums);
}

// The nchw-only operations over the same table: group normalisation (one group, a middle count
// and one group per channel; a C that the count does not divide leaves its last channels),
// instance and layer normalisation, LRN at windows 1, 4 and 5, softmax, mean and variance
// along the channels.
TEST(NormRows, NchwOperationsMatchTheirReferencesOnEveryShape) {
  const std::vector<const nm::NormRow *> groupRows = rowsOf("group_norm");
  eachShape([&](const Shape &s, unsigned seed) {
    if (s.blocked) return;
    const std::string what = s.name();
    const std::vector<float> x = randomFloats(s.stored(), seed, -2, 6);
    const std::vector<float> gamma = randomFloats(size_t(s.C), seed + 1, -2, 2);
    const std::vector<float> beta = randomFloats(size_t(s.C), seed + 2, -2, 2);
    Guarded in(x), g(gamma), b(beta);
    const int32_t n = int32_t(s.N), c = int32_t(s.C), w = int32_t(s.S);
    // The lower bound of 1 matters for C 1 and 3, where C / 4 is 0. For C 33 the middle count is 8
    // groups of 4 channels, which leaves channel 32 outside; its -77 must survive in both want and
    // out.
    for (int64_t group : {int64_t(1), std::max<int64_t>(1, s.C / 4), s.C})
      for (const nm::NormRow *row : groupRows) {
        std::vector<float> want(x.size(), -77.0f);
        yew_ref::groupNorm(row->lanes, s.N, s.C, s.S, group, x, 1e-5f, gamma, beta, want);
        Guarded out(x.size());
        nm::entryOf<void(*) YNCR_NORM_ARGS_group_norm>(*row)(in.data(), n, c, 1, w, true, 1e-5f,
                                                            int32_t(group), g.data(), b.data(), out.data());
        expectSame(want, out, std::string(row->entry) + " group " + std::to_string(group) + " " + what);
      }
    {
      std::vector<float> want(x.size());
      for (int64_t p = 0; p < s.N * s.C; ++p)
        yew_ref::instancePlane(s.S, x.data() + p * s.S, true, gamma[size_t(p % s.C)],
                               beta[size_t(p % s.C)], 1e-5f, want.data() + p * s.S);
      Guarded out(x.size());
      instance_norm_fp32(in.data(), out.data(), 1, w, c, n, g.data(), b.data(), 1e-5f, 1);
      expectSame(want, out, "instance " + what);
    }
    {
      Guarded out(x.size());
      // Each channel plane counts as one row here, so normalisation runs over the S pixels of a
      // plane.
      const int64_t outer = s.N * s.C, inner = s.S;
      layernorm_fp32_nchw_sse(in.data(), nullptr, nullptr, out.data(), &outer, &inner, false, 1e-3f);
      expectSame(yew_ref::layerNorm(outer, inner, x, 1e-3f, nullptr, nullptr), out, "layer " + what);
    }
    for (int32_t P : {1, 4, 5}) {
      const int32_t one = 1;
      // The workspace size depends on P, so it is asked for again for each window; the fill of 55
      // again stands for leftover contents.
      Guarded ws(size_t(lrn_fp32_workspace_bytes(&n, &c, &one, &w, &P) / 4), 55.0f), out(x.size());
      lrn_fp32(n, c, w, in.data(), P, 0.25f, 0.75f, 1.0f, ws.data(), out.data());
      expectSame(yew_ref::lrn(s.N, s.C, s.S, x, P, 0.25f, 1.0f), out, "lrn " + std::to_string(P) + " " + what);
    }
    {
      Guarded out(x.size());
      // Outer N, length C and inner S put the softmax along the channels, with one independent
      // line for each pixel of each image.
      softmax_fp32(in.data(), &n, &c, &w, out.data());
      expectSame(yew_ref::softmax(s.N, s.C, s.S, x), out, "softmax " + what);
      for (bool variance : {false, true}) {
        // Reducing the channels leaves one value per pixel and image, N * S in all. For C 1 the
        // variance results are NaN on both sides.
        Guarded r(size_t(s.N * s.S));
        (variance ? variance_fp32 : mean_fp32)(s.N, s.C, s.S, in.data(), r.data());
        expectSame(yew_ref::reduce(variance, s.N, s.C, s.S, x), r, (variance ? "variance " : "mean ") + what);
      }
    }
  });
}

// ---- arg-max and arg-min

std::vector<float> argRun(bool max, const std::vector<float> &x, std::vector<int64_t> dims, int axis,
                          int64_t k, bool values) {
  // The output has the shape of the input with the chosen axis cut to k, so its count must be
  // worked out from this copy, while the kernel receives the original dims.
  std::vector<int64_t> od = dims;
  od[size_t(axis)] = k;
  const size_t outCount = size_t(od[0] * od[1] * od[2] * od[3]);
  // Room for one line along the axis, one value and index pair per position.
  GuardedBuffer<value_index_pair_t> ws(static_cast<size_t>(dims[size_t(axis)]));
  Guarded in(x), out(outCount);
  (max ? argmax_fp32 : argmin_fp32)(in.data(), dims.data(), values, k, true, axis, ws.data(), out.data());
  EXPECT_TRUE(out.buf.canariesIntact());
  // Copies the result out, as the guarded buffer is released on return. Indices come back as
  // floats too, in the same buffer type as values.
  return std::vector<float>(out.data(), out.data() + outCount);
}

TEST(ArgRows, LinesOfTheCasesGiveTheirIndicesAndValues) {
  // The maximum 7 stands at 1 and 2, and the smaller index is returned; the next line does the
  // same for the minimum 0.
  EXPECT_EQ((std::vector<float>{1}), argRun(true, {3, 7, 7, 1}, {1, 1, 1, 4}, 3, 1, false));
  EXPECT_EQ((std::vector<float>{1}), argRun(false, {2, 0, 0}, {1, 1, 1, 3}, 3, 1, false));
  // The largest two are 5 at index 1 and 3 at index 2; the next line asks for the values of the
  // same selection.
  EXPECT_EQ((std::vector<float>{1, 2}), argRun(true, {1, 5, 3}, {1, 1, 1, 3}, 3, 2, false));
  EXPECT_EQ((std::vector<float>{5, 3}), argRun(true, {1, 5, 3}, {1, 1, 1, 3}, 3, 2, true));
  EXPECT_EQ((std::vector<float>{3, 1, 0}), argRun(false, {4, 2, 9, 1}, {1, 1, 1, 4}, 3, 3, false));
  // axis 1 of (1, 3, 1, 2): position i writes (k, i).
  EXPECT_EQ((std::vector<float>{2, 0, 1, 2}), argRun(true, {1, 6, 2, 4, 9, 5}, {1, 3, 1, 2}, 1, 2, false));
  // top_k 0 writes nothing.
  const std::vector<float> line = {1, 2, 3};
  const int64_t dims[4] = {1, 1, 1, 3};
  value_index_pair_t ws[3];
  // With k 0 the output is empty, so a single float with a known value is enough to show that
  // nothing is stored.
  float untouched = 42.0f;
  argmax_fp32(line.data(), dims, false, 0, true, 3, ws, &untouched);
  EXPECT_EQ(42.0f, untouched);
  // Index 7 becomes 7.0.
  EXPECT_EQ((std::vector<float>{7}), argRun(true, {0, 0, 0, 0, 0, 0, 0, 9}, {1, 8, 1, 1}, 1, 1, false));
}

TEST(ArgRows, TiesFollowTheHeapPartialSort) {
  // The order among equal values is the heap procedure's, not the index order.
  EXPECT_EQ((std::vector<float>{3, 1, 2}), argRun(true, {1, 5, 5, 5, 5}, {1, 1, 1, 5}, 3, 3, false));
  // Even with k equal to the length, where every index is returned, equal values do not come out
  // in index order. Changing the sorting procedure can therefore change results that are still
  // valid top-k answers.
  EXPECT_EQ((std::vector<float>{1, 3, 0, 2}), argRun(false, {5, 5, 5, 5}, {1, 1, 1, 4}, 3, 4, false));
  EXPECT_EQ((std::vector<float>{0, 1, 2}), argRun(true, {5, 5, 5, 1}, {1, 1, 1, 4}, 3, 3, false));
  for (int axis = 0; axis < 4; ++axis)
    for (bool max : {false, true}) {
      // Four different sizes, so mixing up two axes or strides selects the wrong elements instead
      // of passing by symmetry.
      const std::vector<int64_t> dims = {3, 9, 5, 7};
      std::vector<float> x = randomFloats(size_t(3 * 9 * 5 * 7), unsigned(axis * 2 + max), 0, 4);
      for (float &v : x) v = std::floor(v);  // four values: many ties
      const int64_t dim = dims[size_t(axis)];
      for (int64_t k : {int64_t(1), dim / 2, dim}) {
        const std::vector<float> got = argRun(max, x, dims, axis, k, false);
        // Distance between neighbours along the axis, the product of the sizes after it: 5 * 7 =
        // 35 for axis 1 and 1 for axis 3.
        int64_t stride = 1;
        for (int i = axis + 1; i < 4; ++i) stride *= dims[size_t(i)];
        const int64_t num = int64_t(x.size()) / dim;
        for (int64_t i = 0; i < num; ++i) {
          std::vector<float> line;
          for (int64_t j = 0; j < dim; ++j) line.push_back(x[size_t((i / stride * dim + j) * stride + i % stride)]);
          const std::vector<int> want = yew_ref::topIndices(line, int(k), max);
          for (int64_t r = 0; r < k; ++r)
            ASSERT_EQ(float(want[size_t(r)]), got[size_t((i / stride * k + r) * stride + i % stride)])
                << "axis " << axis << " k " << k << " position " << i;
        }
      }
    }
}

TEST(ArgRows, TopKAgreesWithTorchOnDistinctValues) {
  const std::vector<int64_t> dims = {2, 6, 3, 4};
  std::vector<float> x(144);
  // 37 and 144 share no factor, so i * 37 % 144 takes each value from 0 to 143 once and there are
  // no ties, whose order could differ from torch's. Halves from -20 to 51.5 are exact in float,
  // which allows exact comparison.
  for (size_t i = 0; i < x.size(); ++i) x[i] = float((i * 37) % 144) * 0.5f - 20.0f;
  const std::vector<yew_x86_test::Values> want = yew_x86_test::pythonReference(
      "import torch\n"
      "x = torch.tensor(inputs[0], dtype=torch.float64).reshape(2, 6, 3, 4)\n"
      "for largest in (True, False):\n"
      "    v, i = torch.topk(x, 3, dim=1, largest=largest, sorted=True)\n"
      "    outputs.append(i.flatten().double().numpy())\n"
      "    outputs.append(v.flatten().numpy())\n",
      {yew_x86_test::Values(x.begin(), x.end())});
  ASSERT_EQ(4u, want.size());
  // The script appends indices and then values, first for the largest and then for the smallest,
  // so m 0 reads outputs 0 and 1 and m 1 reads outputs 2 and 3.
  for (int m = 0; m < 2; ++m) {
    const std::vector<float> idx = argRun(m == 0, x, dims, 1, 3, false);
    const std::vector<float> val = argRun(m == 0, x, dims, 1, 3, true);
    for (size_t i = 0; i < idx.size(); ++i) {
      EXPECT_EQ(want[size_t(2 * m)][i], idx[i]) << i;
      EXPECT_EQ(want[size_t(2 * m + 1)][i], val[i]) << i;
    }
  }
}

// ---- torch and numpy in float64

TEST(NormTorch, FormulasAgreeWithTorchInDoublePrecision) {
  const int64_t N = 2, C = 5, H = 3, W = 7, S = H * W;
  const std::vector<float> x = randomFloats(size_t(N * C * S), 77, -3, 4);
  const std::vector<float> mean = randomFloats(size_t(C), 78, -1, 1);
  // The variances stay at or above 0.5, away from zero, where the division would magnify float
  // rounding beyond the tolerance used below.
  const std::vector<float> var = randomFloats(size_t(C), 79, 0.5f, 2);
  const std::vector<float> scale = randomFloats(size_t(C), 80, 0.5f, 2);
  const std::vector<float> bias = randomFloats(size_t(C), 81, -1, 1);
  const std::vector<float> rows = randomFloats(size_t(4 * 35), 82, -1, 1);
  // The script rounds its eps through np.float32 so that both sides use the same number; the
  // double 0.001 differs slightly from this float.
  const float eps = 1e-3f;
  auto vals = [](const std::vector<float> &v) { return yew_x86_test::Values(v.begin(), v.end()); };
  // LRN: torch divides by (k + alpha / size x sum)^beta with the same window (size P, pre
  // (P - 1) / 2 before, the rest after), so alpha and k map directly; beta is 0.75 here and
  // the 0.0001 joins k.
  const std::vector<yew_x86_test::Values> want = yew_x86_test::pythonReference(
      "import numpy as np, torch\n"
      "import torch.nn.functional as F\n"
      "d = torch.float64\n"
      "x = torch.tensor(inputs[0], dtype=d).reshape(2, 5, 3, 7)\n"
      "m, v, s, b = [torch.tensor(inputs[i], dtype=d) for i in (1, 2, 3, 4)]\n"
      "eps = float(np.float32(1e-3))\n"
      "outputs.append(F.batch_norm(x, m, v, None, None, False, 0.0, eps).flatten().numpy())\n"
      "outputs.append(F.batch_norm(x, m, v, s, b, False, 0.0, eps).flatten().numpy())\n"
      "outputs.append(F.batch_norm(x, None, None, s, b, True, 0.0, eps).flatten().numpy())\n"
      "outputs.append(F.group_norm(x.reshape(2, 5, 21)[:, :4].reshape(2, 4, 3, 7), 2, s[:4], b[:4], eps).flatten().numpy())\n"
      "outputs.append(F.instance_norm(x, None, None, s, b, eps=eps).flatten().numpy())\n"
      "outputs.append(torch.softmax(x, 1).flatten().numpy())\n"
      "outputs.append(x.mean(dim=(2, 3)).flatten().numpy())\n"
      "outputs.append(x.var(dim=(2, 3), unbiased=True).flatten().numpy())\n"
      "outputs.append(F.local_response_norm(x, 3, alpha=0.3, beta=0.75, k=1.5 + 0.0001).flatten().numpy())\n"
      "outputs.append((x * s.reshape(1, 5, 1, 1) + b.reshape(1, 5, 1, 1)).flatten().numpy())\n"
      "r = np.array(inputs[5], dtype=np.float64).reshape(4, 35)\n"
      "mu = r.mean(axis=1, keepdims=True); sd = np.sqrt(((r - mu) ** 2).mean(axis=1, keepdims=True))\n"
      "outputs.append(((r - mu) / (sd + 0.01)).flatten())\n"
      "outputs.append(F.layer_norm(torch.tensor(r), (35,), eps=0.01).flatten().numpy())\n",
      {vals(x), vals(mean), vals(var), vals(scale), vals(bias), vals(rows)});
  // Eleven outputs pair with the entries of got in order. The twelfth, torch's own layer_norm, has
  // no kernel counterpart and serves the last check.
  ASSERT_EQ(12u, want.size());
  const int32_t n = int32_t(N), c = int32_t(C), h = int32_t(H), w = int32_t(W);
  // Each result starts at the size of x; those with another size are resized before their call.
  // The order must follow the outputs of the script.
  std::vector<std::vector<float>> got(11, std::vector<float>(x.size()));
  batch_norm_fp32_nchw_sse(&n, &c, &h, &w, x.data(), &eps, mean.data(), var.data(), got[0].data());
  bn_fp32_nchw_global_stats(&n, &c, &h, &w, x.data(), &eps, mean.data(), var.data(), scale.data(),
                            bias.data(), got[1].data());
  std::vector<float> ws(2 * C);
  bn_fp32_nchw_batch_stats(&n, &c, &h, &w, x.data(), &eps, scale.data(), bias.data(), ws.data(),
                           got[2].data());
  // Group norm over the first four channels of each image, two groups.
  std::vector<float> x4;
  // Torch requires the channel count to be divisible by the groups, and 5 is not divisible by 2.
  // Taking 4 * 21 values from each image gives 168, matching the [:, :4] slice in the script.
  for (int64_t b = 0; b < N; ++b) x4.insert(x4.end(), x.begin() + b * C * S, x.begin() + (b * C + 4) * S);
  got[3].resize(x4.size());
  group_norm_fp32_nchw_sse(x4.data(), n, 4, h, w, true, eps, 2, scale.data(), bias.data(), got[3].data());
  instance_norm_fp32(x.data(), got[4].data(), h, w, c, n, scale.data(), bias.data(), eps, 1);
  const int32_t outer = n, inner = h * w, one = 1;
  softmax_fp32(x.data(), &outer, &c, &inner, got[5].data());
  got[6].resize(size_t(N * C));
  got[7].resize(size_t(N * C));
  // Treating each of the N * C planes as a line of S values with inner 1 reduces over height and
  // width together, as dim=(2, 3) does.
  mean_fp32(N * C, S, 1, x.data(), got[6].data());
  variance_fp32(N * C, S, 1, x.data(), got[7].data());
  const int32_t size3 = 3;
  std::vector<float> lws(size_t(lrn_fp32_workspace_bytes(&n, &c, &h, &w, &size3) / 4));
  lrn_fp32(n, c, h * w, x.data(), 3, 0.3f, 0.75f, 1.5f, lws.data(), got[8].data());
  const int32_t spatial = h * w;
  scale_fp32_nchw(x.data(), scale.data(), bias.data(), &n, &c, &spatial, got[9].data());
  got[10].resize(rows.size());
  const int64_t ro = 4, ri = 35;
  layernorm_fp32_nchw_sse(rows.data(), nullptr, nullptr, got[10].data(), &ro, &ri, false, 0.01f);
  const char *names[] = {"batch_norm", "bn global", "bn batch", "group_norm", "instance_norm",
                         "softmax", "mean", "var", "lrn", "scale", "layer norm"};
  (void)one;
  for (size_t k = 0; k < got.size(); ++k) {
    ASSERT_EQ(want[k].size(), got[k].size()) << names[k];
    for (size_t i = 0; i < got[k].size(); ++i)
      EXPECT_NEAR(want[k][i], got[k][i], 1e-5 * std::max(1.0, std::fabs(want[k][i]))) << names[k] << " " << i;
  }
  // torch's layer_norm puts eps under the root: at eps 0.01 a row differs visibly.
  double gap = 0;
  // Outputs 10 and 11 are the same rows with eps added to the deviation and under the root. For a
  // deviation of 0.58, a value 1 away from the mean gives 1 / 0.59 = 1.695 against 1 /
  // sqrt(0.3464) = 1.699, a gap of about 0.004, well above the limit.
  for (size_t i = 0; i < want[10].size(); ++i) gap = std::max(gap, std::fabs(want[10][i] - want[11][i]));
  EXPECT_GT(gap, 1e-3);
}

}  // namespace norm_kernels_test
