// Activation, row and combination kernels: the 256-bit bodies and every combination member bit
// for bit against ordered scalar references over tails, NaNs, beta 0 and guarded buffers, and
// the behaviours each kernel fixes (channels, clamps, untouched elements).
#include <float.h>

#include <limits>
#include <vector>

#include "eltwise_kernels.h"
#include "x86_test_support.h"

namespace elementwise_kernels_test {

using yew_x86::Level;
using yew_x86_test::GuardedBuffer;
using yew_x86_test::sameValue;

// Serves as input and as former output content. With beta 0 a kernel must not read the output, and
// since 0 x NaN is NaN, a kernel that multiplied instead of skipping would show it.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Lengths on both sides of multiples of 4, 8 and 16, so that full 8-float vectors, shorter tails
// and inputs with no full vector at all are covered.
const size_t kLengths[] = {1, 3, 4, 7, 8, 9, 12, 13, 15, 16, 17, 31, 33};

// Test data with NaN at indices 5, 16, 27 and so on, and exact zeros at 3, 10, 17. NaN wins where
// both fall together, as at 38. Fixed entries draw nothing from the generator, so one seed gives
// different numbers with and without NaNs.
std::vector<float> values(size_t n, unsigned seed, bool nans = true) {
  std::mt19937 rng(seed);
  pelora_testing::UniformFloat d(-4, 4);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = nans && i % 11 == 5 ? kNaN : i % 7 == 3 ? 0.0f : d(rng);
  return v;
}

// The comparison is false for NaN, so NaN maps to 0 and not to itself. The vector bodies must
// reproduce that.
float reluRef(float x) { return x > 0.0f ? x : 0.0f; }

TEST(Relu, UnitBlendNeverReadsTheOutputAtAnyLevel) {
  yew_x86_test::forEachLevel([&](Level) {
    for (size_t n : kLengths) {
      const std::vector<float> in = values(n, 1);
      // Sized to exactly n for each length, so a vector store that runs past the tail lands in the
      // canaries.
      GuardedBuffer<float> out(n);
      for (size_t i = 0; i < n; ++i) out[i] = kNaN;
      yew_x86_relu(n, 1.0f, in.data(), 0.0f, out.data());
      for (size_t i = 0; i < n; ++i) ASSERT_TRUE(sameValue(out[i], reluRef(in[i]))) << n << " " << i;
      EXPECT_TRUE(out.canariesIntact());
    }
  });
}

TEST(Relu, BlendIsIdenticalAtEveryLevel) {
  for (size_t n : kLengths) {
    // The former output has no NaNs, and reluRef turns those of the input into 0, so every
    // expected value here is finite.
    const std::vector<float> in = values(n, 2), old = values(n, 3, false);
    yew_x86_test::forEachLevel([&](Level) {
      GuardedBuffer<float> out(n);
      memcpy(out.data(), old.data(), n * sizeof(float));
      yew_x86_relu(n, 2.0f, in.data(), 0.5f, out.data());
      for (size_t i = 0; i < n; ++i) {
        const float want = yew_x86_test::productThenSum(0.5f, old[i], reluRef(in[i]) * 2.0f);
        ASSERT_TRUE(sameValue(out[i], want)) << n << " " << i;
      }
    });
  }
}

// The gradient passes where the reference value is above 0: 2 x 3 = 6 for 2.0, and 0 for -1, 0 and
// NaN. The double twin adds beta x 1, so 0.5 becomes 2 x 0.5 + 1 = 2.
TEST(Relu, GradientAndDoubleTwin) {
  const float ref[4] = {-1.0f, 0.0f, 2.0f, kNaN}, grad[4] = {3, 3, 3, 3};
  float out[4] = {kNaN, kNaN, kNaN, kNaN};
  yew_x86_relu_backward(4, 2.0f, ref, grad, 0.0f, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);  // zero counts as not positive
  EXPECT_EQ(out[2], 6.0f);
  EXPECT_EQ(out[3], 0.0f);
  const double in[3] = {-1.0, 0.5, 2.0};
  double o[3] = {1, 1, 1};
  yew_x86_relu_f64(3, 2.0, in, 1.0, o);
  EXPECT_EQ(o[0], 1.0);
  EXPECT_EQ(o[1], 2.0);
  EXPECT_EQ(o[2], 5.0);
}

TEST(Prelu, ChannelOfEachElement) {
  const float slopes[3] = {0.5f, 0.25f, 0.125f};
  // Negative inputs make the slope count for each element, and powers of two keep the products
  // exact, so plain equality is enough.
  std::vector<float> in(24, -8.0f), out(24);
  yew_x86_test::forEachLevel([&](Level) {
    // Shared: slope 0 everywhere (through the plain loop: alpha 2).
    yew_x86_prelu(true, 24, 4, 3, 2, 2.0f, in.data(), slopes, 0.0f, out.data());
    for (float v : out) EXPECT_EQ(v, -8.0f);
    // Per channel, dim 4: element 13 is in channel (13 / 4) % 3 = 0.
    for (float alpha : {1.0f, 2.0f}) {
      // Alpha 1 with beta 0 is the case the wide bodies take, alpha 2 goes through the plain loop.
      // At alpha 1 element 13 becomes -8 x 0.5 = -4.
      yew_x86_prelu(false, 24, 4, 3, 2, alpha, in.data(), slopes, 0.0f, out.data());
      for (size_t i = 0; i < 24; ++i) EXPECT_EQ(out[i], alpha * -8.0f * slopes[(i / 4) % 3]) << i;
    }
  });
}

TEST(Prelu, UnitBlendOnTheWideLevelsCoversImagesTimesChannelsTimesDim) {
  const float slopes[2] = {0.5f, 0.25f};
  yew_x86_test::forEachLevel([&](Level level) {
    std::vector<float> in(40, -2.0f), out(40, 7.0f);
    yew_x86_prelu(false, 40, 9, 2, 2, 1.0f, in.data(), slopes, 0.0f, out.data());
    // From AVX up the unit blend handles 2 images x 2 channels x 9 = 36 elements and ignores the
    // larger n, so the last four keep their 7. The plain loop runs to n and wraps the channel:
    // element 37 has (37 / 9) % 2 = 0.
    const size_t done = level >= Level::kAvx ? 36 : 40;
    for (size_t i = 0; i < 40; ++i) {
      if (i < done)
        EXPECT_EQ(out[i], -2.0f * slopes[(i / 9) % 2]) << i;
      else
        EXPECT_EQ(out[i], 7.0f) << i;
    }
  });
}

TEST(Prelu, WideBodyMatchesThePlainLoopOnFiniteInputs) {
  const std::vector<float> slopes = values(5, 9, false);
  for (size_t dim : {1, 7, 8, 9, 17}) {
    // Exactly dim x channels x images, so the wide body and the plain loop cover the same elements
    // and can be compared in full.
    const size_t n = dim * 5 * 2;
    const std::vector<float> in = values(n, 10, false);
    std::vector<float> first;
    yew_x86_test::forEachLevel([&](Level) {
      std::vector<float> out(n);
      yew_x86_prelu(false, n, dim, 5, 2, 1.0f, in.data(), slopes.data(), 0.0f, out.data());
      // The first level run becomes the reference for the later ones. This proves that the levels
      // agree, while the channel tests above establish the values.
      if (first.empty()) first = out;
      for (size_t i = 0; i < n; ++i) ASSERT_TRUE(sameValue(out[i], first[i])) << dim << " " << i;
    });
  }
}

TEST(Prelu, GradientAtZeroTakesTheSlope) {
  const float in[3] = {0.0f, 1.0f, -1.0f}, slopes[1] = {0.25f}, grad[3] = {4, 4, 4};
  float out[3];
  // Zero belongs to the negative side: 2 x 0.25 x 4 = 2, the same as for -1, while the positive
  // input gives 2 x 4 = 8.
  yew_x86_prelu_backward(true, 3, 3, 1, 2.0f, in, slopes, grad, 0.0f, out);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_EQ(out[1], 8.0f);
  EXPECT_EQ(out[2], 2.0f);
}

TEST(SigmoidTanh, FixedValues) {
  const float in[3] = {0.0f, -100.0f, 100.0f};
  float out[3];
  // The float kernel is expected to give exactly 0 for -100, although the true value is about
  // 3.7e-44. The double twin below must keep that tiny value.
  yew_x86_sigmoid(3, 1.0f, in, 0.0f, out);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 1.0f);
  const double d = -100.0;
  double o;
  yew_x86_sigmoid_f64(1, 1.0, &d, 0.0, &o);
  EXPECT_NEAR(o, 3.720075976020836e-44, 1e-58);
  yew_x86_tanh(3, 2.0f, in, 0.0f, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], -2.0f);
  // The backward kernels take the activation's result y, not its input. Sigmoid gives 0.5 x 0.5 x
  // 2 plus the former 1, so 1.5; tanh gives (1 - 0.25) x 2 = 1.5 and (1 - 0.0625) x 2 = 1.875.
  const float y[2] = {0.5f, 0.25f}, g[2] = {2.0f, 2.0f};
  float gs[2] = {1, 1};
  yew_x86_sigmoid_backward(2, 1.0f, y, g, 1.0f, gs);
  EXPECT_EQ(gs[0], 1.5f);
  yew_x86_tanh_backward(2, 1.0f, y, g, 0.0f, gs);
  EXPECT_EQ(gs[0], 1.5f);
  EXPECT_EQ(gs[1], 1.875f);
}

TEST(OperatorKernels, ReluSixHswishAbs) {
  // Nine elements are one 8-float vector plus a tail of one, and 5.5 sits in that tail. -0.0 is
  // there for the sign bit that abs has to clear.
  const float in[9] = {-10.0f, 10.0f, -3.0f, 3.0f, 0.0f, 2.0f, kNaN, -0.0f, 5.5f};
  float out[9];
  yew_x86_relu6_fp32(9, in, 0.1f, out);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 6.0f);
  yew_x86_relu6_fp32(9, in, 0.0f, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 6.0f);
  EXPECT_EQ(out[5], 2.0f);
  // The expected values follow x x clamp(x + 3, 0, 6) / 6: 2 gives 2 x 5 / 6, 5.5 reaches the
  // upper clamp and stays 5.5, and -3 gives 0.
  yew_x86_hswish_fp32(9, in, out);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 3.0f);
  EXPECT_EQ(out[4], 0.0f);
  EXPECT_NEAR(out[5], 2.0f * 5.0f / 6.0f, 1e-6f);
  EXPECT_NEAR(out[8], 5.5f, 1e-6f);
  // The output comes first and the length last here, unlike in the two kernels above.
  yew_x86_abs_fp32(out, in, 9);
  EXPECT_EQ(out[0], 10.0f);
  EXPECT_EQ(std::signbit(out[7]), false);
  EXPECT_TRUE(std::isnan(out[6]));
}

/* Rows */

TEST(Softmax, OneRowAtEveryLevel) {
  yew_x86_test::forEachLevel([&](Level) {
    // The input is declared inside the loop because the float softmax overwrites it with its
    // exponentials, as the checks on e and e cubed show. A shared array would feed those to the
    // next level.
    float in[3] = {1, 2, 3}, out[3];
    yew_x86_softmax(nullptr, 1, 3, 3, 1.0f, in, 0.0f, out);
    EXPECT_NEAR(out[0], 0.0900306f, 1e-6f);
    EXPECT_NEAR(out[1], 0.2447285f, 1e-6f);
    EXPECT_NEAR(out[2], 0.6652410f, 1e-6f);
    EXPECT_NEAR(in[0], 2.7182817f, 1e-6f);
    EXPECT_NEAR(in[2], 20.085537f, 2e-5f);
  });
}

TEST(Softmax, StepLeavesTheGapUntouchedButExponentiatesIt) {
  float in[6] = {0, 0, 0, 1, 1, 1}, out[6] = {9, 9, 9, 9, 9, 9};
  // Two rows of 2 values at a stride of 3, so indices 2 and 5 are gaps. The output keeps its 9
  // there, but the input gaps are exponentiated too: 0 becomes 1 and 1 becomes e. The double twin
  // leaves its input alone.
  yew_x86_softmax(nullptr, 2, 2, 3, 1.0f, in, 0.0f, out);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[2], 9.0f);
  EXPECT_EQ(out[5], 9.0f);
  EXPECT_EQ(in[2], 1.0f);
  EXPECT_NEAR(in[5], 2.7182817f, 1e-6f);
  const double din[3] = {1, 2, 3};
  double dout[3];
  yew_x86_softmax_f64(nullptr, 1, 3, 3, 1.0, din, 0.0, dout);
  EXPECT_NEAR(dout[2], 0.66524095577482, 1e-13);
  EXPECT_EQ(din[0], 1.0);
}

TEST(RowKernels, FixedExamples) {
  const float sums[4] = {0.3f, 0.5f, 0.7f, 0.6f};
  float gs[2] = {kNaN, kNaN};
  // The row of 0.3 and 0.5 gives 0, so even 0.5 itself adds nothing, while 0.7 and 0.6 give 2 x
  // 1.3 = 2.6. Beta 0 has to discard the NaNs in gs.
  yew_x86_get_sum(nullptr, 2, 2, 2.0f, sums, 0.0f, gs);
  EXPECT_EQ(gs[0], 0.0f);
  EXPECT_NEAR(gs[1], 2.6f, 1e-6f);

  const float row[3] = {kNaN, 1.0f, 0.0f};
  float sub[3];
  // NaN does not take part in the maximum, which is 1 here. The difference at the NaN position
  // itself is not checked.
  yew_x86_row_sub_max(nullptr, 1, 3, 3, row, sub);
  EXPECT_EQ(sub[1], 0.0f);
  EXPECT_EQ(sub[2], -1.0f);

  const float r34[2] = {3, 4};
  float div[2], rms;
  yew_x86_row_div_rms(1, 2, 2, 0.0f, r34, div);
  EXPECT_EQ(div[0], 3.0f / sqrtf(12.5f));
  // The mean square is (9 + 16) / 2 = 12.5. The 0.5 is added after the root, not under it.
  yew_x86_row_rms(1, 2, 2, 0.5f, r34, &rms);
  EXPECT_EQ(rms, sqrtf(12.5f) + 0.5f);

  const float m[6] = {1, 2, 3, 4, 5, 6};
  float cols[3] = {kNaN, kNaN, kNaN};
  yew_x86_col_sum(nullptr, 2, 3, 3, 2.0f, m, 0.0f, cols);
  EXPECT_EQ(cols[0], 10.0f);
  EXPECT_EQ(cols[2], 18.0f);
  float rs[2] = {1, 1};
  // Row sums 6 and 15 plus beta 2 times the former 1 give 8 and 17.
  yew_x86_row_sum(nullptr, 2, 3, 3, 1.0f, m, 2.0f, rs);
  EXPECT_EQ(rs[0], 8.0f);
  EXPECT_EQ(rs[1], 17.0f);
  float mean[6];
  yew_x86_row_sub_mean(nullptr, 2, 3, 3, m, mean);
  EXPECT_EQ(mean[0], -1.0f);
  EXPECT_EQ(mean[5], 1.0f);
  float norm[6];
  yew_x86_row_normalize(nullptr, 2, 3, 3, 1.0f, m, 0.0f, norm);
  EXPECT_EQ(norm[5], 6.0f / 15.0f);
  float q[2] = {kNaN, 6.0f};
  const float d[2] = {2.0f, 3.0f};
  yew_x86_mat_div_scaled(nullptr, 1, 2, 2, 2.0f, d, 0.0f, q);
  EXPECT_EQ(q[0], 0.0f);
  q[1] = 6.0f;
  // The matrix is divided in place by alpha times the divisor: 6 / (2 x 3) = 1. With beta 0 above,
  // the result is 0 even where the matrix held NaN.
  yew_x86_mat_div_scaled(nullptr, 1, 2, 2, 2.0f, d, 1.0f, q);
  EXPECT_EQ(q[1], 1.0f);
}

TEST(RowKernels, ReduceOuterInner) {
  // outer 2, count 2, inner 3, cstride 3: the sum over i and f of in[i x 6 + j x 3 + f].
  const float in[12] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  float out[2] = {10, 10};
  yew_x86_reduce_outer_inner(nullptr, 2, 3, 3, 2, 0.5f, in, 1.0f, out);
  EXPECT_EQ(out[0], 10.0f + 0.5f * 3 + 0.5f * 9);
  EXPECT_EQ(out[1], 10.0f + 0.5f * 6 + 0.5f * 12);
}

/* Combination members */

template <bool kFromLast>
float maxRef(const std::vector<std::vector<float>> &in, size_t i) {
  float acc = -FLT_MAX;
  for (size_t s = 0; s < in.size(); ++s) {
    const float v = in[kFromLast ? in.size() - 1 - s : s][i];
    // NaN never compares greater, so it is skipped, and an empty or all-NaN column stays at
    // -FLT_MAX. Of two values that compare equal the first visited is kept, which lets the
    // visiting order decide between 0 and -0.
    if (acc < v) acc = v;
  }
  return acc;
}

float finish(float r, float alpha, float beta, float old) {
  r = r * alpha;
  // Beta 0 must bypass the old value entirely, because multiplying by 0 would still carry a NaN or
  // infinity across.
  return beta != 0.0f ? yew_x86_test::productThenSum(beta, old, r) : r;
}

// The members are called directly and not through the level dispatch, so one whose instructions
// the processor lacks has to be skipped.
bool memberRuns(Level level) {
  for (const auto &c : yew_x86_test::supportedLevels())
    if (c.level >= level) return true;
  return false;
}

TEST(EltwiseMembers, EveryMemberAgainstTheOrderedReference) {
  const yew_x86::EltwiseOps<float> *members[] = {&yew_x86::kEltwise_scalar_f32,
                                                 &yew_x86::kEltwise_avx_f32};
  for (const auto *m : members) {
    if (!memberRuns(m->level)) continue;
    SCOPED_TRACE(m->name);
    const bool fromLast = m == &yew_x86::kEltwise_scalar_f32;
    // Count 0 checks the starting values: -FLT_MAX for max, 1 for prod and 0 for sum. Scaled by
    // 1.5, the max start overflows to -infinity, in the reference as in the member.
    for (size_t count : {0, 1, 2, 3})
      for (size_t n : {1, 7, 8, 9, 16, 17, 31, 32, 33, 41})
        for (float beta : {0.0f, 0.5f}) {
          std::vector<std::vector<float>> in;
          std::vector<const float *> ptrs;
          for (size_t j = 0; j < count; ++j) in.push_back(values(n, 20 + j));
          for (auto &v : in) ptrs.push_back(v.data());
          // One coefficient more than there are inputs keeps the array from being empty at count
          // 0.
          const std::vector<float> old = values(n, 40, false), coeff = values(count + 1, 41, false);
          GuardedBuffer<float> out(n);
          auto reset = [&] { memcpy(out.data(), old.data(), n * sizeof(float)); };
          // Needed before each operation, since with beta 0.5 the result of the previous one would
          // otherwise be blended in.
          reset();
          m->max(count, n, ptrs.data(), out.data(), 1.5f, beta);
          for (size_t i = 0; i < n; ++i) {
            const float r = fromLast ? maxRef<true>(in, i) : maxRef<false>(in, i);
            ASSERT_TRUE(sameValue(out[i], finish(r, 1.5f, beta, old[i]))) << count << " " << n;
          }
          reset();
          m->prod(count, n, ptrs.data(), out.data(), 1.0f, beta);
          for (size_t i = 0; i < n; ++i) {
            float r = 1.0f;
            for (size_t j = 0; j < count; ++j) r = r * in[j][i];
            ASSERT_TRUE(sameValue(out[i], finish(r, 1.0f, beta, old[i]))) << count << " " << n;
          }
          reset();
          m->sum(count, n, ptrs.data(), out.data(), coeff.data(), 2.0f, beta);
          for (size_t i = 0; i < n; ++i) {
            float r = 0.0f;
            // Inputs are summed from the last to the first, whereas the product runs first to
            // last. Rounding depends on the order, so a member that sums the other way could fail
            // this bit-for-bit comparison.
            for (size_t j = count; j-- > 0;) r = yew_x86_test::productThenSum(in[j][i], coeff[j], r);
            ASSERT_TRUE(sameValue(out[i], finish(r, 2.0f, beta, old[i]))) << count << " " << n;
          }
          EXPECT_TRUE(out.canariesIntact());
        }
  }
}

TEST(EltwiseEntries, FixedCases) {
  yew_x86_test::forEachLevel([&](Level) {
    const float a[2] = {1.0f, kNaN}, b[2] = {kNaN, 2.0f};
    const float *in[2] = {a, b};
    float out[2] = {kNaN, kNaN};
    yew_x86_eltwise_max(2, 2, in, out, 1.0f, 0.0f);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 2.0f);
    // No inputs and a null list are allowed. Max then gives alpha x -FLT_MAX, which overflows to
    // -infinity for alpha 2, and prod gives alpha itself.
    yew_x86_eltwise_max(0, 2, nullptr, out, 2.0f, 0.0f);
    EXPECT_EQ(out[0], 2.0f * -FLT_MAX);
    yew_x86_eltwise_prod(0, 2, nullptr, out, 3.0f, 0.0f);
    EXPECT_EQ(out[1], 3.0f);
    const float x[2] = {5, 7}, y[2] = {2, 3}, coeff[2] = {1, -1};
    const float *xy[2] = {x, y};
    yew_x86_eltwise_sum(2, 2, xy, out, coeff, 1.0f, 0.0f);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], 4.0f);
    const float inf[1] = {-std::numeric_limits<float>::infinity()};
    const float *only[1] = {inf};
    // The search starts at -FLT_MAX and -infinity is not above that, so the result is the start
    // value and not the input.
    yew_x86_eltwise_max(1, 1, only, out, 1.0f, 0.0f);
    EXPECT_EQ(out[0], -FLT_MAX);
  });
}

TEST(EltwiseEntries, NoInstructionSetBitLeavesTheOutputButDoubleTwinsCompute) {
  // The flags are state shared by the whole process, so they must be put back at the end. The
  // checks in between use EXPECT, which does not leave the test early and skip the restore.
  const unsigned saved = static_cast<unsigned>(yew_x86_get_cpu_info()->isa_flags);
  yew_x86_set_isa_flags(0);
  const float a[3] = {1, 2, 3};
  const float *in[1] = {a};
  float out[3] = {9, 9, 9};
  yew_x86_eltwise_max(1, 3, in, out, 1.0f, 0.0f);
  yew_x86_eltwise_prod(1, 3, in, out, 1.0f, 0.0f);
  EXPECT_EQ(out[0], 9.0f);
  const double da[2] = {1, -2};
  const double *din[1] = {da};
  double dout[2];
  yew_x86_eltwise_max_f64(1, 2, din, dout, 1.0, 0.0);
  EXPECT_EQ(dout[0], 1.0);
  yew_x86_eltwise_max_f64(0, 2, nullptr, dout, 1.0, 0.0);
  // The double twin starts from the float limit -FLT_MAX widened, not from the lowest double.
  EXPECT_EQ(dout[0], -3.4028234663852886e38);
  yew_x86_set_isa_flags(saved);
}

}  // namespace elementwise_kernels_test
