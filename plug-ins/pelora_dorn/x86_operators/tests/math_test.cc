// The 8-lane exponential and logarithm: every member bit for bit against an ordered scalar model
// of its multiply-add order, accuracy against the double functions over 10^7 samples, the
// scalar remainders, the dispatching entry and the power's -0.75 path.
#include <float.h>
#include <stdio.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "math_ops.h"
#include "x86_test_support.h"

namespace math_test {

using yew_x86::Level;
using yew_x86::MathOps;
using yew_x86_test::sameValue;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Copying the bytes is the defined way to reinterpret a float; a pointer cast would break the
// aliasing rules.
float fromBits(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}
uint32_t bitsOf(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

// One lane of the 8-lane bodies: a multiply-add rounded once (FMA) or twice (AVX).
template <bool kFused>
float mad(float a, float b, float c) {
  return kFused ? yew_x86_test::fmaOrder(a, b, c) : yew_x86_test::productThenSum(a, b, c);
}
template <bool kFused>
float nmad(float a, float b, float c) {
  // The volatile product is rounded to float before the subtraction. Without it the compiler could
  // contract both steps into one fused operation, and the AVX model would round once instead of
  // twice.
  return kFused ? std::fma(-a, b, c) : c - [&] { volatile float p = a * b; return p; }();
}

// Writes e^x as 2^n times e^r with a small r. For x = 1, fx is about 1.943, so n = 1 and r is
// about 0.30685; the polynomial gives about 1.35914, and doubling it gives 2.71828.
template <bool kFused>
float expModel(float x) {
  // NaN has to leave first: both clamps compare false for it, and converting it to int further
  // down is undefined.
  if (std::isnan(x)) return x;
  // The bounds hold n within -127 to 127, so the exponent field built at the end stays within 0 to
  // 254 and cannot reach the pattern of infinity.
  x = x > 88.3762626647949f ? 88.3762626647949f : x;
  x = x < -88.3762626647949f ? -88.3762626647949f : x;
  const float fx = mad<kFused>(x, 1.44269504f, 0.5f);
  float n = std::floor(fx);
  if (n > fx) n -= 1.0f;
  // ln 2 is taken off in two parts. The large part, 0.693359375 = 355/512, has so few bits that n
  // times it is exact, and the small part then restores the precision.
  float r = nmad<kFused>(n, 0.693359375f, x);
  r = nmad<kFused>(n, -2.12194440e-4f, r);
  // Horner steps from the highest coefficient down. Another order would be equal in algebra but
  // round differently, and the tests compare bits.
  float p = 1.9875691500e-4f;
  for (float c : {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 0.5f})
    p = mad<kFused>(p, r, c);
  const float r2 = r * r;
  const float y = mad<kFused>(p, r2, r) + 1.0f;
  // Adding the bias 127 and shifting by 23 places n in the exponent field. At n = -127 the field
  // is 0, the factor is 0.0 and the result flushes to 0.
  return y * fromBits(static_cast<uint32_t>(static_cast<int>(n) + 127) << 23);
}

// Splits x into m x 2^e, takes the logarithm of m by a polynomial in z and adds e x ln 2 in two
// parts. For x = 1 the split is 0.5 x 2^1, the small branch turns that into e = 0 and z = 0, and
// the result is exactly 0.
template <bool kFused>
float logModel(float x) {
  // Written as a negated comparison so that NaN falls in here together with zeros and negative
  // values.
  if (!(x > 0.0f)) return fromBits(0xFFFFFFFFu);
  if (x == kInf) return kInf;
  // Subnormals are raised to FLT_MIN, because the split by exponent field holds only for normal
  // numbers.
  if (x < FLT_MIN) x = FLT_MIN;
  const uint32_t b = bitsOf(x);
  // The extra 1 belongs to a mantissa placed in [0.5, 1). For 12 the field is 130, so e = 4 and m
  // = 0.75, and 0.75 x 16 = 12.
  float e = static_cast<float>(static_cast<int>(b >> 23) - 127) + 1.0f;
  const float m = fromBits((b & 0x807FFFFFu) | 0x3F000000u);
  const bool small = m < 0.707106781186547524f;
  e = e - (small ? 1.0f : 0.0f);
  // The small branch gives 2m - 1 and the other m - 1, which keeps z between about -0.293 and
  // 0.414, around 0 where the polynomial fits.
  const float z = (m - 1.0f) + (small ? m : 0.0f);
  float p = 7.0376836292e-2f;
  for (float c : {-1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f, 1.4249322787e-1f,
                  -1.6668057665e-1f, 2.0000714765e-1f, -2.4999993993e-1f, 3.3333331174e-1f})
    p = mad<kFused>(p, z, c);
  const float z2 = z * z;
  float y = (p * z) * z2;
  // The small part of e x ln 2 joins while the sum is still small, and the large part comes last,
  // so that little of the low bits is lost.
  y = mad<kFused>(e, -2.12194440e-4f, y);
  y = nmad<kFused>(0.5f, z2, y);
  const float res = y + z;
  volatile float tail = e * 0.693359375f;
  return res + tail;
}

bool admitted(Level level) {
  for (const auto &c : yew_x86_test::supportedLevels())
    if (c.level == level) return true;
  return false;
}

// Keeps the members whose level is among the supported ones. On a machine that admits none the
// list is empty and the loops over it run no member.
std::vector<const MathOps *> runnableMembers() {
  size_t count;
  const MathOps *const *sets = yew_x86::mathSets(&count);
  std::vector<const MathOps *> out;
  for (size_t i = 0; i < count; ++i)
    if (admitted(sets[i]->level)) out.push_back(sets[i]);
  return out;
}

// Uniform samples of [lo, hi] plus the special values, a multiple of 8 long.
std::vector<float> samples(size_t n, float lo, float hi, unsigned seed) {
  std::mt19937 rng(seed);
  pelora_testing::UniformFloat d(lo, hi);
  // These are 24 values, and the bit-exact test refills its log inputs from index 24 on, so the
  // two numbers have to change together.
  std::vector<float> v = {0.0f,     -0.0f,  1.0f,     -1.0f,  kNaN,    -kNaN,   kInf,
                          -kInf,    FLT_MIN, -FLT_MIN, FLT_MAX, -FLT_MAX, 1e-45f, 88.3762626647949f,
                          -88.3762626647949f, 88.4f, -88.4f, 100.0f, -100.0f, 0.5f, 2.0f,
                          0.70710677f, 0.70710683f, 1e-20f};
  while (v.size() < n) v.push_back(d(rng));
  while (v.size() % 8) v.push_back(d(rng));
  return v;
}

// The error unit is the gap from |ref|, rounded to float, up to the next float: about 1.19e-7 at
// 1. At ref 0 it is the smallest subnormal, so a result there must be all but exactly 0.
double ulpAt(double ref) {
  const float f = std::fabs(static_cast<float>(ref));
  return static_cast<double>(std::nextafter(f, kInf)) - f;
}

TEST(MathMembers, BitExactAgainstOrderedModels) {
  const std::vector<float> in = samples(1 << 20, -90.0f, 90.0f, 1);
  std::vector<float> logIn = in;
  std::mt19937 rng(2);
  // Random bits with the sign cleared reach subnormals, infinity and NaN as well as normal
  // numbers. The special values in front stay and supply the negative inputs.
  for (size_t i = 24; i < logIn.size(); ++i) logIn[i] = fromBits(rng() & 0x7FFFFFFFu);
  std::vector<float> out(in.size());
  for (const MathOps *m : runnableMembers()) {
    SCOPED_TRACE(m->name);
    const bool fused = m->level == Level::kFma;
    m->exp(in.size(), in.data(), out.data());
    for (size_t i = 0; i < in.size(); ++i) {
      const float want = fused ? expModel<true>(in[i]) : expModel<false>(in[i]);
      ASSERT_TRUE(sameValue(out[i], want)) << "exp(" << in[i] << ") = " << out[i] << " vs " << want;
    }
    m->log(logIn.size(), logIn.data(), out.data());
    for (size_t i = 0; i < logIn.size(); ++i) {
      const float want = fused ? logModel<true>(logIn[i]) : logModel<false>(logIn[i]);
      ASSERT_TRUE(sameValue(out[i], want)) << "log(" << logIn[i] << ") = " << out[i] << " vs " << want;
    }
  }
}

// Uniform samples of [-range, range] on which both lane models and the scalar approximation
// round apart, so an element sent down the wrong path shows.
std::vector<float> splitVisible(size_t count, float range, unsigned seed) {
  std::mt19937 rng(seed);
  pelora_testing::UniformFloat d(-range, range);
  std::vector<float> in;
  while (in.size() < count) {
    const float x = d(rng);
    // An input must differ from the scalar result under both models, so that one array serves AVX
    // and FMA members alike.
    if (expModel<true>(x) != yew_x86_expf_approx(x) && expModel<false>(x) != yew_x86_expf_approx(x))
      in.push_back(x);
  }
  return in;
}

// Lengths around whole registers and the scalar tail, each into a separate array and in place:
// element i < 8 x (n div 8) from the lane model, the rest from the scalar approximation, with
// nothing written past n.
TEST(MathMembers, ExpStepsAndTailOverLengths) {
  // 72 is the longest length below, 71, plus one, because each output starts as a copy of n + 1
  // inputs.
  const std::vector<float> in = splitVisible(72, 80.0f, 7);
  for (const MathOps *m : runnableMembers()) {
    const bool fused = m->level == Level::kFma;
    for (size_t n : {1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40, 47, 71}) {
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(testing::Message() << m->name << " n " << n << (inPlace ? " in place" : ""));
        std::vector<float> out(in.begin(), in.begin() + n + 1);
        if (!inPlace) std::fill(out.begin(), out.end(), 7.0f);
        // Set in both modes, since the in-place copy would otherwise hold an input value here. It
        // is the guard against a write at index n.
        out[n] = 7.0f;
        m->exp(n, inPlace ? out.data() : in.data(), out.data());
        for (size_t i = 0; i < n; ++i) {
          // Integer division drops the tail: n = 23 gives 16 lane elements and 7 scalar ones, and
          // n = 7 gives no lane element at all.
          const float want = i < n / 8 * 8 ? (fused ? expModel<true>(in[i]) : expModel<false>(in[i]))
                                           : yew_x86_expf_approx(in[i]);
          ASSERT_TRUE(sameValue(out[i], want)) << i << ": exp(" << in[i] << ") = " << out[i];
        }
        EXPECT_EQ(out[n], 7.0f);
      }
    }
  }
}

TEST(MathMembers, InvalidLogLanesAreAllOnes) {
  const float in[8] = {1.0f, 0.0f, -1.0f, 2.718281828f, -0.0f, kNaN, -kInf, kInf};
  for (const MathOps *m : runnableMembers()) {
    SCOPED_TRACE(m->name);
    float out[8];
    m->log(8, in, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[3], 1.0f, 1e-6f);
    // The bit patterns are compared because a NaN is unequal even to itself. Both zeros, -1, NaN
    // and minus infinity share the one pattern.
    for (int i : {1, 2, 4, 5, 6}) EXPECT_EQ(bitsOf(out[i]), 0xFFFFFFFFu) << i;
    EXPECT_EQ(out[7], kInf);
  }
}

TEST(MathAccuracy, ExpWithinOneAndAHalfUlpOverTenMillionSamples) {
  const size_t n = 10000000;
  std::mt19937 rng(3);
  pelora_testing::UniformFloat d(-88.4f, 88.4f);
  std::vector<float> in(n), out(n);
  for (float &x : in) x = d(rng);
  yew_x86_test::forEachLevel([&](Level level) {
    yew_x86_vec_exp(n, in.data(), out.data());
    double worst = 0;
    for (size_t i = 0; i < n; ++i) {
      const float x = in[i];
      // Past the clamp the true exponential is no fair reference, so these samples are held to the
      // value at the bound. The SSE level is left out, as it answers like expf, without the clamp.
      if (std::fabs(x) > 88.3762626647949f) {
        // Clamped: the value at the bound.
        const float bound = x > 0 ? 88.3762626647949f : -88.3762626647949f;
        if (level != Level::kSse) {
          ASSERT_EQ(out[i], yew_x86_expf_approx(bound)) << x;
        }
        continue;
      }
      const double ref = std::exp(static_cast<double>(x));
      // Below the normal range an ulp is far too fine a unit for a result that flushes to 0, so
      // the absolute error is bounded instead.
      if (ref < FLT_MIN) {
        // 2^n for n = -127 is built as 0, so the tail below the normal range flushes.
        ASSERT_LE(std::fabs(out[i] - ref), FLT_MIN) << x;
        continue;
      }
      worst = std::max(worst, std::fabs(out[i] - ref) / ulpAt(ref));
    }
    printf("exp at %s: max %.3f ulp against double exp over %zu samples\n",
           yew_x86::levelName(level), worst, n);
    EXPECT_LE(worst, 1.5);
  });
}

TEST(MathAccuracy, LogWithinOneUlpOverTenMillionSamples) {
  const size_t n = 10000000;
  std::mt19937 rng(4);
  // Drawing bit patterns from FLT_MIN to FLT_MAX gives each exponent the same share. A uniform
  // draw of values would land almost wholly in the largest few.
  std::uniform_int_distribution<uint32_t> d(0x00800000u, 0x7F7FFFFFu);
  std::vector<float> in(n), out(n);
  for (float &x : in) x = fromBits(d(rng));
  for (const MathOps *m : runnableMembers()) {
    m->log(n, in.data(), out.data());
    double worst = 0;
    for (size_t i = 0; i < n; ++i) {
      const double ref = std::log(static_cast<double>(in[i]));
      worst = std::max(worst, std::fabs(out[i] - ref) / ulpAt(ref));
    }
    printf("log at %s: max %.3f ulp against double log over %zu normal floats\n", m->name, worst,
           n);
    EXPECT_LE(worst, 1.0) << m->name;
  }
}

TEST(MathScalar, RemaindersAndSpecialValues) {
  // The scalar logarithm answers zero and negative input with the negative clamp bound, where the
  // 8-lane bodies give NaN.
  EXPECT_EQ(yew_x86_logf_approx(0.0f), -88.3762626647949f);
  EXPECT_EQ(yew_x86_logf_approx(-1.0f), -88.3762626647949f);
  EXPECT_TRUE(std::isnan(yew_x86_logf_approx(kNaN)));
  EXPECT_EQ(yew_x86_logf_approx(kInf), kInf);
  EXPECT_EQ(yew_x86_logf_approx(1.0f), 0.0f);
  EXPECT_NEAR(yew_x86_logf_approx(2.718281828f), 1.0f, 1e-6f);
  EXPECT_TRUE(std::isnan(yew_x86_expf_approx(kNaN)));
  EXPECT_EQ(yew_x86_expf_approx(100.0f), yew_x86_expf_approx(88.3762626647949f));
  EXPECT_EQ(yew_x86_expf_approx(0.0f), 1.0f);
  const double top = std::exp(static_cast<double>(88.3762626647949f));
  EXPECT_LE(std::fabs(yew_x86_expf_approx(88.3762626647949f) - top) / ulpAt(top), 2.0);
  int e = 0;
  // The fraction lies in [0.5, 1) in magnitude and keeps the sign: 12 = 0.75 x 2^4 and -0.3 = -0.6
  // x 2^-1.
  EXPECT_EQ(yew_x86_frexpf(12.0f, &e), 0.75f);
  EXPECT_EQ(e, 4);
  EXPECT_EQ(yew_x86_frexpf(-0.3f, &e), -0.6f);
  EXPECT_EQ(e, -1);
}

TEST(MathScalar, RemainderAccuracyOverTheRange) {
  std::mt19937 rng(5);
  // The range stays inside the clamp and above ln FLT_MIN, about -87.34, so neither clamped nor
  // flushed results enter the ulp figures.
  pelora_testing::UniformFloat d(-87.0f, 88.3f);
  std::uniform_int_distribution<uint32_t> b(0x00800000u, 0x7F7FFFFFu);
  double worstExp = 0, worstLog = 0;
  for (int i = 0; i < 1000000; ++i) {
    const float x = d(rng);
    const double re = std::exp(static_cast<double>(x));
    worstExp = std::max(worstExp, std::fabs(yew_x86_expf_approx(x) - re) / ulpAt(re));
    const float y = fromBits(b(rng));
    const double rl = std::log(static_cast<double>(y));
    worstLog = std::max(worstLog, std::fabs(yew_x86_logf_approx(y) - rl) / ulpAt(rl));
  }
  printf("scalar remainders: exp %.3f ulp, log %.3f ulp\n", worstExp, worstLog);
  EXPECT_LE(worstExp, 2.0);
  EXPECT_LE(worstLog, 2.0);
}

// Thirteen inputs, each one where the vector lane and the scalar remainder round apart.
TEST(MathDispatch, ThirteenSplitsEightVectorFiveScalar) {
  const std::vector<float> in = splitVisible(13, 20.0f, 6);
  yew_x86_test::forEachLevel([&](Level level) {
    float out[13];
    yew_x86_vec_exp(13, in.data(), out);
    for (int i = 0; i < 13; ++i) {
      float want;
      // At the SSE level all thirteen go through expf. At the other levels the first eight take
      // the lane body and the last five the scalar approximation.
      if (level == Level::kSse)
        want = expf(in[i]);
      else if (i < 8)
        want = level == Level::kFma ? expModel<true>(in[i]) : expModel<false>(in[i]);
      else
        want = yew_x86_expf_approx(in[i]);
      EXPECT_TRUE(sameValue(out[i], want)) << i;
    }
  });
}

TEST(MathDispatch, ExpInPlaceAndAtTheEdges) {
  yew_x86_test::forEachLevel([&](Level level) {
    // Nine elements put the last one in the scalar remainder, so the two zeros check both paths
    // for an exact 1.
    std::vector<float> v = {100.0f, -100.0f, 0.0f, 1.0f, 2.0f, 3.0f, -1.0f, 0.5f, 0.0f};
    yew_x86_vec_exp(v.size(), v.data(), v.data());
    // The first two expectations rest on the clamp. Plain expf has none and gives infinity for
    // 100.
    if (level != Level::kSse) {
      EXPECT_EQ(v[0], expModel<false>(88.3762626647949f));
      EXPECT_EQ(v[1], 0.0f);  // e^-88.37626 is below the normal range and flushes
      EXPECT_EQ(v[2], 1.0f);
      EXPECT_EQ(v[8], 1.0f);
    }
    EXPECT_NEAR(v[4], 7.389056f, 1e-5f);
  });
}

TEST(MathDispatch, IntEntriesRefuseNegativeCounts) {
  for (const MathOps *m : runnableMembers()) {
    float in[8] = {1, 1, 1, 1, 1, 1, 1, 1}, out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    auto entry = m->level == Level::kFma ? yew_x86_exp_fma : yew_x86_exp_avx;
    // Read as an unsigned size, -8 would be enormous. The valid call after it shows that the entry
    // does write when the count allows it.
    entry(-8, in, out);
    EXPECT_EQ(out[0], 7.0f) << m->name;
    entry(8, in, out);
    EXPECT_NEAR(out[0], 2.7182817f, 1e-6f) << m->name;
  }
}

TEST(MathLogSplit, VectorLanesAndRemainderDifferBelowZero) {
  // The first four values come back at positions 8 to 11, so each is seen once in a lane and once
  // in the remainder of four.
  const float in[12] = {1.0f, 0.0f, -1.0f, 2.718281828f, 1.0f, 1.0f, 1.0f, 1.0f,
                        1.0f, 0.0f, -1.0f, 2.718281828f};
  for (const MathOps *m : runnableMembers()) {
    float out[12];
    auto entry = m->level == Level::kFma ? yew_x86_log_fma : yew_x86_log_avx;
    entry(12, in, out);
    EXPECT_TRUE(std::isnan(out[1]) && std::isnan(out[2])) << m->name;
    EXPECT_EQ(out[9], -88.3762626647949f);
    EXPECT_EQ(out[10], -88.3762626647949f);
    EXPECT_EQ(out[8], 0.0f);
    EXPECT_NEAR(out[11], 1.0f, 1e-6f);
  }
}

TEST(MathPower, ThreeQuarterPathTable) {
  struct Row {
    float x, exponent, want;
    bool general;
  };
  // For 16 the cube of 1/16 is 2^-12 and its fourth root 2^-3 = 0.125. Magnitudes as small as
  // 1e-31 answer 1, not the true power. The -0.7500001 row keeps the special path from being taken
  // for exponents that are merely near.
  const Row rows[] = {
      {16.0f, -0.75f, 0.125f, false},
      {0.0f, -0.75f, 1.0f, false},
      {1e-31f, -0.75f, 1.0f, false},
      {-1e-31f, -0.75f, 1.0f, false},
      {1.0f, -0.75f, 1.0f, false},
      // The cube of 1/x leaves the float range: the general power answers.
      {1e-20f, -0.75f, powf(1e-20f, -0.75f), false},
      {1e20f, -0.75f, powf(1e20f, -0.75f), false},
      {16.0f, -0.7500001f, powf(16.0f, -0.7500001f), true},
      {2.0f, 3.0f, 8.0f, true},
  };
  for (const Row &r : rows) {
    float out = -1;
    yew_x86_vec_pow(1, &r.x, r.exponent, &out);
    EXPECT_EQ(out, r.want) << r.x << "^" << r.exponent;
    // Leaves the rows for 16 and 1. The rows that answer 1 near zero do not hold the true power,
    // and those at 1e-20 and 1e20 are already compared with powf.
    if (!r.general && r.x > 1e-13f && r.x < 1e12f) {
      EXPECT_NEAR(out, std::pow(static_cast<double>(r.x), -0.75), 2e-7 * r.want) << r.x;
    }
  }
  const float neg = -16.0f;
  float out;
  yew_x86_vec_pow(1, &neg, -0.75f, &out);
  EXPECT_TRUE(std::isnan(out));
  // The double entry has its own check, with a base and exponent whose result is the correctly
  // rounded square root.
  double d = 0;
  const double two = 2.0;
  yew_x86_vec_pow_f64(1, &two, 0.5, &d);
  EXPECT_EQ(d, std::sqrt(2.0));
}

}  // namespace math_test
