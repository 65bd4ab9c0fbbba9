// The element-wise vector family: every member of the table and the dispatching entry points at
// every level, bit for bit against the plain formula, over tails, NaNs, beta 0 and canaries.
#include <limits>
#include <vector>

#include "vec_kernels.h"
#include "x86_test_support.h"

namespace {

using yew_x86::VecOps;
using yew_x86_test::GuardedBuffer;
using yew_x86_test::sameValue;

template <class T>
struct Inputs {
  std::vector<T> a, b, c;
};

// Values in [-4, 4] with NaNs, infinities, zeros of both signs and values near the threshold.
template <class T>
Inputs<T> makeInputs(size_t n, unsigned seed) {
  // One engine feeds all three arrays in turn, so the order of the fill calls is part of what a
  // seed produces.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<T> d(-4, 4);
  // The phase shifts the special values so that they meet ordinary ones in the other arrays: the
  // first NaN is at index 5 in a, 2 in b and 14 in c. Earlier branches win when several match, and
  // only the last one draws from the engine.
  auto fill = [&](std::vector<T> &v, size_t phase) {
    v.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const size_t k = i + phase;
      v[i] = k % 17 == 5   ? std::numeric_limits<T>::quiet_NaN()
             : k % 11 == 3 ? T(0)
             : k % 13 == 7 ? -std::numeric_limits<T>::infinity()
             : k % 19 == 2 ? T(-0.0)
             : k % 9 == 4  ? T(0.1)
                           : d(rng);
    }
  };
  Inputs<T> in;
  fill(in.a, 0);
  fill(in.b, 3);
  fill(in.c, 8);
  return in;
}

// One kernel: how to call it on a member (or the entry-point table) and its formula at one i.
template <class T>
struct Case {
  const char *name;
  bool beta_zero;  // the output starts as NaN and must not be read
  // Plain function pointers, so one row can drive any table of the same type. Both x and out are
  // passed because scaled_swap updates two arrays; the other rows ignore x, and the caller checks
  // that it stays unchanged.
  void (*run)(const VecOps<T> &, size_t n, const T *a, const T *b, T *x, T *out);
  // Reference for element i: x and out hold the old values and receive the new ones.
  void (*ref)(const T *a, const T *b, T &x, T &out);
};

// The threshold is the same 0.1 that makeInputs plants, converted to T in both places, so some
// inputs equal it exactly and test that the comparison is strict.
constexpr double kAlpha = 0.75, kBeta = -1.5, kValue = 3.25, kThreshold = 0.1, kScale = 1.25;

template <class T>
std::vector<Case<T>> cases() {
  const T al = T(kAlpha), be = T(kBeta), va = T(kValue), th = T(kThreshold), sc = T(kScale);
  (void)al, (void)be, (void)va, (void)th, (void)sc;
  using O = const VecOps<T> &;
  using P = const T *;
// The lambdas must not capture anything, or they would not convert to function pointers. They
// therefore convert the namespace constants to T where they use them.
#define V(x) static_cast<T>(x)
  // Each row pairs the kernel call with its scalar formula. The order of operations in a formula
  // matters, because results are compared bit for bit and a different grouping rounds differently.
  // In div a divisor of either signed zero gives 0, while a NaN divisor fails the equality test
  // and flows through the division.
  return {
      {"add", false, [](O o, size_t n, P a, P b, T *, T *out) { o.add(n, a, b, out); },
       [](P a, P b, T &, T &out) { out = *a + *b; }},
      {"sub", false, [](O o, size_t n, P a, P b, T *, T *out) { o.sub(n, a, b, out); },
       [](P a, P b, T &, T &out) { out = *a - *b; }},
      {"mul", false, [](O o, size_t n, P a, P b, T *, T *out) { o.mul(n, a, b, out); },
       [](P a, P b, T &, T &out) { out = *a * *b; }},
      {"div", false, [](O o, size_t n, P a, P b, T *, T *out) { o.div(n, a, b, out); },
       [](P a, P b, T &, T &out) { out = *b == T(0) ? T(0) : *a / *b; }},
      {"add_scalar", false,
       [](O o, size_t n, P a, P, T *, T *out) { o.add_scalar(n, a, V(kValue), out); },
       [](P a, P, T &, T &out) { out = V(kValue) + *a; }},
      {"scale", false, [](O o, size_t n, P a, P, T *, T *out) { o.scale(n, a, V(kValue), out); },
       [](P a, P, T &, T &out) { out = V(kValue) * *a; }},
      {"scale_shift", false,
       [](O o, size_t n, P a, P, T *, T *out) { o.scale_shift(n, V(kScale), a, V(kValue), out); },
       [](P a, P, T &, T &out) { out = yew_x86_test::productThenSum(V(kScale), *a, V(kValue)); }},
      {"axpy", false, [](O o, size_t n, P a, P, T *, T *out) { o.axpy(n, V(kAlpha), a, out); },
       [](P a, P, T &, T &out) { out = yew_x86_test::productThenSum(V(kAlpha), *a, out); }},
      {"axpby", false,
       [](O o, size_t n, P a, P, T *, T *out) { o.axpby(n, V(kAlpha), a, V(kBeta), out); },
       [](P a, P, T &, T &out) {
         // The old output is scaled and rounded first, then goes in as the addend. Beta 0 has its
         // own row, since 0 * NaN would be NaN.
         out = yew_x86_test::productThenSum(V(kAlpha), *a, V(kBeta) * out);
       }},
      {"axpby beta 0", true,
       [](O o, size_t n, P a, P, T *, T *out) { o.axpby(n, V(kAlpha), a, T(0), out); },
       [](P a, P, T &, T &out) { out = V(kAlpha) * *a; }},
      {"mul_add", false, [](O o, size_t n, P a, P b, T *, T *out) { o.mul_add(n, a, b, out); },
       [](P a, P b, T &, T &out) { out = yew_x86_test::productThenSum(*a, *b, out); }},
      {"mul_sub", false, [](O o, size_t n, P a, P b, T *, T *out) { o.mul_sub(n, a, b, out); },
       [](P a, P b, T &, T &out) {
         // The volatile variable forces the product to be rounded to T before the subtraction.
         // Without it the compiler could fuse the two steps into one rounding and the last bit
         // could differ.
         volatile T p = *a * *b;
         out = out - p;
       }},
      {"add2_scaled", false,
       [](O o, size_t n, P a, P b, T *, T *out) { o.add2_scaled(n, V(kAlpha), a, b, V(kBeta), out); },
       [](P a, P b, T &, T &out) {
         // The inputs are added before alpha is applied; scaling a and b separately would round
         // differently.
         out = yew_x86_test::productThenSum(V(kAlpha), *a + *b, V(kBeta) * out);
       }},
      {"add2_scaled beta 0", true,
       [](O o, size_t n, P a, P b, T *, T *out) { o.add2_scaled(n, V(kAlpha), a, b, T(0), out); },
       [](P a, P b, T &, T &out) { out = V(kAlpha) * (*a + *b); }},
      {"threshold_grad", false,
       [](O o, size_t n, P a, P b, T *, T *out) {
         o.threshold_grad(n, a, V(kAlpha), b, V(kThreshold), V(kScale), V(kBeta), out);
       },
       [](P a, P b, T &, T &out) {
         // Strictly greater: an input equal to the threshold closes the mask, and so does a NaN
         // input, because comparisons with NaN are false.
         const T mask = *a > V(kThreshold) ? T(1) : T(0);
         // The mask is a factor, not a branch, so a NaN or infinite b still gives NaN when the
         // mask is 0.
         out = yew_x86_test::productThenSum(mask, V(kAlpha) * *b * V(kScale), V(kBeta) * out);
       }},
      {"threshold_grad beta 0", true,
       [](O o, size_t n, P a, P b, T *, T *out) {
         o.threshold_grad(n, a, V(kAlpha), b, V(kThreshold), V(kScale), T(0), out);
       },
       [](P a, P b, T &, T &out) {
         // The old output does not appear at all here. Multiplying its NaN start value by a zero
         // beta would spoil the result.
         out = (*a > V(kThreshold) ? T(1) : T(0)) * (V(kAlpha) * *b * V(kScale));
       }},
      {"sqr", false, [](O o, size_t n, P a, P, T *, T *out) { o.sqr(n, a, out); },
       [](P a, P, T &, T &out) { out = *a * *a; }},
      {"set", true, [](O o, size_t n, P, P, T *, T *out) { o.set(n, V(kValue), out); },
       [](P, P, T &, T &out) { out = V(kValue); }},
      {"scaled_swap", false,
       [](O o, size_t n, P, P, T *x, T *out) { o.scaled_swap(n, V(kAlpha), x, V(kBeta), out); },
       [](P, P, T &x, T &out) {
         // The old x is saved because the next line overwrites it and out still needs it. From x =
         // 1 and out = 2 the pair becomes x = -3 and out = 0.75.
         const T old_x = x;
         x = V(kBeta) * out;
         out = V(kAlpha) * old_x;
       }},
  };
#undef V
}

// Declared without a general body, since the entry points are separate functions for float and
// double and each type needs its own list.
template <class T>
VecOps<T> entryPoints();
template <>
VecOps<float> entryPoints<float>() {
  // The initialisers are positional and must follow the member order of VecOps. Several neighbours
  // share a signature, so swapping add and sub would still compile and show up only as wrong
  // values. checkMember uses just the name and the functions, so the level and width given here do
  // not affect it.
  return {"entry points", yew_x86::Level::kFma, 0, yew_x86_vec_add, yew_x86_vec_sub,
          yew_x86_vec_mul, yew_x86_vec_div, yew_x86_vec_add_scalar, yew_x86_vec_scale,
          yew_x86_vec_scale_shift, yew_x86_vec_axpy, yew_x86_vec_axpby, yew_x86_vec_mul_add,
          yew_x86_vec_mul_sub, yew_x86_vec_add2_scaled, yew_x86_vec_threshold_grad,
          yew_x86_vec_sqr, yew_x86_vec_set, yew_x86_vec_scaled_swap};
}
template <>
VecOps<double> entryPoints<double>() {
  // The same order as the float list, with the f64 functions.
  return {"entry points", yew_x86::Level::kFma, 0, yew_x86_vec_add_f64, yew_x86_vec_sub_f64,
          yew_x86_vec_mul_f64, yew_x86_vec_div_f64, yew_x86_vec_add_scalar_f64,
          yew_x86_vec_scale_f64, yew_x86_vec_scale_shift_f64, yew_x86_vec_axpy_f64,
          yew_x86_vec_axpby_f64, yew_x86_vec_mul_add_f64, yew_x86_vec_mul_sub_f64,
          yew_x86_vec_add2_scaled_f64, yew_x86_vec_threshold_grad_f64, yew_x86_vec_sqr_f64,
          yew_x86_vec_set_f64, yew_x86_vec_scaled_swap_f64};
}

std::vector<size_t> counts() {
  std::vector<size_t> n;
  // Consecutive counts from 0 give every tail length, both with no full vector and after some. For
  // 8 lanes, 67 is eight full vectors and a tail of 3.
  for (size_t i = 0; i <= 67; ++i) n.push_back(i);
  n.push_back(1000);
  return n;
}

// Runs every case of one member over every count; inputs live in guarded buffers, so reading or
// writing past n faults and writing before 0 breaks a canary.
template <class T>
void checkMember(const VecOps<T> &ops) {
  SCOPED_TRACE(ops.name);
  for (const Case<T> &c : cases<T>()) {
    for (size_t n : counts()) {
      // The seed follows from the count alone, so a failing count gets the same inputs on every
      // run.
      const Inputs<T> in = makeInputs<T>(n, static_cast<unsigned>(n) + 7);
      // The kernel works on these copies while the vectors in "in" stay pristine, to feed the
      // formula and to show whether an input was written.
      GuardedBuffer<T> a(n), b(n), x(n), out(n);
      std::vector<T> want_x(n), want_out(n);
      for (size_t i = 0; i < n; ++i) {
        a[i] = in.a[i];
        b[i] = in.b[i];
        x[i] = want_x[i] = in.c[i];
        // The output starts as c reversed, so x and out hold different data and a kernel that
        // mixes them up is noticed. With beta 0 it starts as NaN, which would spread into the
        // result if it were read.
        out[i] = want_out[i] = c.beta_zero ? std::numeric_limits<T>::quiet_NaN() : in.c[n - 1 - i];
        // The formula runs on its own copies and updates them in place, so the expected values do
        // not depend on what the kernel does.
        c.ref(&in.a[i], &in.b[i], want_x[i], want_out[i]);
      }
      c.run(ops, n, a.data(), b.data(), x.data(), out.data());
      // Three mismatches are enough to show a pattern; the loop then ends and skips the input
      // checks for the remaining elements.
      int bad = 0;
      for (size_t i = 0; i < n && bad < 3; ++i) {
        if (!sameValue(out[i], want_out[i]) || !sameValue(x[i], want_x[i])) {
          ++bad;
          ADD_FAILURE() << c.name << " n=" << n << " i=" << i << ": " << out[i] << " want "
                        << want_out[i] << " (a " << in.a[i] << ", b " << in.b[i] << ")";
        }
        if (!sameValue(a[i], in.a[i]) || !sameValue(b[i], in.b[i]))
          ADD_FAILURE() << c.name << " wrote an input at " << i;
      }
      // Checked for count 0 as well, where the loops above do nothing and a stray write would
      // otherwise go unseen.
      EXPECT_TRUE(a.canariesIntact() && b.canariesIntact() && x.canariesIntact() &&
                  out.canariesIntact())
          << c.name << " n=" << n;
      // HasFailure covers the whole running test, not just this call. After one failure, a later
      // call in the same test therefore returns after its first case at count 0.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(VecKernels, TableListsEveryLevelWithItsWidth) {
  size_t n32 = 0, n64 = 0;
  const VecOps<float> *const *f = yew_x86::vecSetsF32(&n32);
  const VecOps<double> *const *d = yew_x86::vecSetsF64(&n64);
  // Both lists are walked with one index below, so unequal lengths must end the test here.
  ASSERT_EQ(n32, n64);
  ASSERT_GE(n32, 3u);
  // Width counts elements, so the comparison is in bytes: 8 floats and 4 doubles both make 32.
  // Scalar members are exempt, as one float and one double differ in size.
  for (size_t i = 0; i < n32; ++i) {
    EXPECT_EQ(f[i]->level, d[i]->level);
    if (f[i]->level != yew_x86::Level::kScalar) {  // vector members fill the same register
      EXPECT_EQ(f[i]->width * sizeof(float), d[i]->width * sizeof(double)) << f[i]->name;
    }
  }
}

TEST(VecKernels, EveryFloatMemberMatchesTheFormula) {
  size_t count = 0;
  const VecOps<float> *const *sets = yew_x86::vecSetsF32(&count);
  // The members are called directly, without dispatch, so the loop itself must skip those above
  // the front level; running them could hit instructions the processor lacks.
  const auto levels = yew_x86_test::supportedLevels();
  for (size_t i = 0; i < count; ++i)
    if (sets[i]->level <= levels.front().level) checkMember(*sets[i]);
}

TEST(VecKernels, EveryDoubleMemberMatchesTheFormula) {
  size_t count = 0;
  const VecOps<double> *const *sets = yew_x86::vecSetsF64(&count);
  const auto levels = yew_x86_test::supportedLevels();
  for (size_t i = 0; i < count; ++i)
    if (sets[i]->level <= levels.front().level) checkMember(*sets[i]);
}

// The table of entry points is the same at each level. What changes is the level in force while
// they are called, so the lists are checked again inside the callback.
TEST(VecKernels, EntryPointsMatchTheFormulaAtEveryLevel) {
  yew_x86_test::forEachLevel([](yew_x86::Level) {
    checkMember(entryPoints<float>());
    checkMember(entryPoints<double>());
  });
  yew_x86_set_isa_flags(0);  // no flag: these kernels still compute (scalar member)
  checkMember(entryPoints<float>());
}

TEST(VecKernels, PartlyOverlappingOutputKeepsElementOrder) {
  yew_x86_test::forEachLevel([](yew_x86::Level) {
    const size_t n = 37;
    // One element longer than the count, so that the output shifted by one still ends inside the
    // buffer.
    std::vector<float> buf(n + 1), b(n, 1.0f), want(n + 1);
    for (size_t i = 0; i <= n; ++i) buf[i] = want[i] = static_cast<float>(i);
    for (size_t i = 0; i < n; ++i) want[i + 1] = want[i] + b[i];  // reads what it just wrote
    yew_x86_vec_add(n, buf.data(), b.data(), buf.data() + 1);
    EXPECT_EQ(buf, want);
    // The same array as input and output is no overlap: the vector body may run.
    std::vector<double> y(n, 2.0), x(n, 3.0);
    // Each y becomes 0.5 * 3 + 2 = 3.5 and then 3.5 * 3.5 = 12.25. Both are exact in binary, so
    // plain equality is enough.
    yew_x86_vec_axpy_f64(n, 0.5, x.data(), y.data());
    yew_x86_vec_mul_f64(n, y.data(), y.data(), y.data());
    for (double v : y) EXPECT_EQ(v, 12.25);
  });
}

TEST(VecKernels, EdgeCasesOfTheFormulas) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  yew_x86_test::forEachLevel([nan](yew_x86::Level) {
    // The pairs cover a zero divisor, which gives 0 and not infinity, an ordinary quotient, and a
    // NaN divisor, which is not equal to zero and so reaches the division.
    const float a[] = {5, 4, 1}, b[] = {0, 2, nan};
    float out[3];
    yew_x86_vec_div(3, a, b, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_TRUE(std::isnan(out[2]));
    float x = 1, y = 10;
    // Both results come from the old values: x = 3 * 10 and y = 2 * 1.
    yew_x86_vec_scaled_swap(1, 2.0f, &x, 3.0f, &y);
    EXPECT_EQ(x, 30.0f);
    EXPECT_EQ(y, 2.0f);
    // The mask multiplies: an infinite gradient under a closed mask stays NaN.
    const float in[] = {0.0f}, grad[] = {std::numeric_limits<float>::infinity()};
    float g = 0;
    yew_x86_vec_threshold_grad(1, in, 1.0f, grad, 0.5f, 1.0f, 0.0f, &g);
    EXPECT_TRUE(std::isnan(g));
  });
  // The tolerance lies above 1e-31 but below 2^-23, the step from 1 to the next float, so even
  // neighbouring floats at 1 count as different.
  EXPECT_TRUE(yew_x86_nearly_equal(0.0f, 1e-31f));
  EXPECT_FALSE(yew_x86_nearly_equal(1.0f, 1.0f + 0x1p-23f));
}

TEST(VecKernels, ReductionsKeepIndexOrder) {
  // Index order matters: 1e8 + 1 + 1 + ... loses every 1 in float; a lane-split sum would not.
  std::vector<float> v(1001, 1.0f);
  // Floats near 1e8 are 8 apart, so adding 1 rounds back to the same value each time. Summing the
  // ones separately first would raise the total.
  v[0] = 1e8f;
  EXPECT_EQ(yew_x86_vec_sum(v.size(), v.data()), 1e8f);
  const float sq[] = {1, 2, 3};
  EXPECT_EQ(yew_x86_vec_sumsq(3, sq), 14.0f);
  EXPECT_EQ(yew_x86_vec_sum(0, sq), 0.0f);
  const double dq[] = {0.5, 0.25};
  EXPECT_EQ(yew_x86_vec_sumsq_f64(2, dq), 0.3125);
  EXPECT_EQ(yew_x86_vec_sum_f64(2, dq), 0.75);
}

TEST(VecKernels, MaximumStartsAtTheFirstElement) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float neg[] = {-3, -1}, two_nan[] = {2, nan}, nan_two[] = {nan, 2};
  // An all-negative array answers its own maximum, not the smallest positive float.
  EXPECT_EQ(yew_x86_vec_max(2, neg), -1.0f);
  // The position of the NaN matters. As the later element it replaces the 2, but as the first
  // element it is replaced by the 2, so swapping the comparison operands in a kernel would change
  // these results.
  EXPECT_TRUE(std::isnan(yew_x86_vec_max(2, two_nan)));
  EXPECT_EQ(yew_x86_vec_max(2, nan_two), 2.0f);
  // With count 0 the result is a fixed value and the array's contents play no part. The double
  // version returns the same value widened from float, not one from the range of double.
  EXPECT_EQ(yew_x86_vec_max(0, neg), 1.1754944e-38f);
  const double dneg[] = {-7.5, -2.5};
  EXPECT_EQ(yew_x86_vec_max_f64(2, dneg), -2.5);
  EXPECT_EQ(yew_x86_vec_max_f64(0, dneg), 1.1754943508222875e-38);

  float lo = 0, hi = 0;
  // Both outputs are written even for an empty array, and lo ends up above hi.
  yew_x86_vec_minmax(0, neg, &lo, &hi);
  EXPECT_EQ(lo, 3.4028235e38f);
  EXPECT_EQ(hi, 1.1754944e-38f);
  yew_x86_vec_minmax(2, neg, &lo, &hi);
  EXPECT_EQ(lo, -3.0f);
  EXPECT_EQ(hi, -1.0f);
  const float mixed[] = {4, -2, 9, 0};
  yew_x86_vec_minmax(4, mixed, &lo, &hi);
  EXPECT_EQ(lo, -2.0f);
  EXPECT_EQ(hi, 9.0f);
  double dlo = 0, dhi = 0;
  yew_x86_vec_minmax_f64(0, dneg, &dlo, &dhi);
  EXPECT_EQ(dlo, 3.4028234663852886e38);
}

TEST(VecKernels, CopySetAndMemset) {
  GuardedBuffer<float> dst(13);
  std::vector<float> src(13);
  for (size_t i = 0; i < 13; ++i) src[i] = static_cast<float>(i) * 0.5f;
  yew_x86_vec_copy(13, src.data(), dst.data());
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(dst[i], src[i]);
  GuardedBuffer<uint8_t> bytes(5);
  yew_x86_memset(5, 0x3c, bytes.data());
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(bytes[i], 0x3c);
  // The value 0 differs from the 0x3c already stored, so a write despite the zero count would
  // show.
  yew_x86_memset(0, 0, bytes.data());
  EXPECT_EQ(bytes[0], 0x3c);
  EXPECT_TRUE(dst.canariesIntact() && bytes.canariesIntact());
}

// Two-matrix combinations: A and B read in their stored orientation, gaps in C untouched.
template <class T>
void checkGeam() {
  // The row stride exceeds the column count, leaving two elements per row of C that the kernels
  // must not touch.
  const size_t rows = 2, cols = 3, ld = 5;
  auto geam = [](int form, size_t r, size_t c, T al, size_t lda, const T *A, T be, size_t ldb,
                 const T *B, size_t ldc, T *C) {
    if constexpr (sizeof(T) == 4) {
      // The order must match how form is decoded below: the upper bit transposes A and the lower
      // bit B, so form 2 is tn.
      decltype(&yew_x86_geam_nn) f[] = {yew_x86_geam_nn, yew_x86_geam_nt, yew_x86_geam_tn,
                                        yew_x86_geam_tt};
      f[form](nullptr, r, c, al, lda, A, be, ldb, B, ldc, C);
    } else {
      decltype(&yew_x86_geam_nn_f64) f[] = {yew_x86_geam_nn_f64, yew_x86_geam_nt_f64,
                                            yew_x86_geam_tn_f64, yew_x86_geam_tt_f64};
      f[form](nullptr, r, c, al, lda, A, be, ldb, B, ldc, C);
    }
  };
  // Fifteen elements hold three rows of 5, which the transposed reads need: they use column j as
  // the row index, up to j = 2.
  T A[15], B[15];
  for (int i = 0; i < 15; ++i) {
    // Every element of A and B is distinct, so reading from a wrong position changes the result.
    A[i] = static_cast<T>(i + 1);
    B[i] = static_cast<T>(100 + i);
  }
  for (int form = 0; form < 4; ++form) {
    const bool ta = form >= 2, tb = form % 2 == 1;
    for (T beta : {T(2), T(0)}) {
      std::vector<T> C(rows * ld, T(-7));
      // Beta scales B, while C is output only. The NaNs in its first row would show up if a kernel
      // read the old contents.
      if (beta == T(0))
        for (size_t j = 0; j < cols; ++j) C[j] = std::numeric_limits<T>::quiet_NaN();
      geam(form, rows, cols, T(0.5), ld, A, beta, ld, B, ld, C.data());
      for (size_t i = 0; i < rows; ++i) {
        for (size_t j = 0; j < cols; ++j) {
          // For i = 1 and j = 2 the plain form reads A[7] = 8 and the transposed one A[11] = 12.
          // With both operands plain and beta 2, the expected value is 0.5 * 8 + 2 * 107 = 218.
          const T a = ta ? A[j * ld + i] : A[i * ld + j];
          const T b = tb ? B[j * ld + i] : B[i * ld + j];
          EXPECT_EQ(C[i * ld + j], beta == T(0) ? T(0.5) * a : T(0.5) * a + beta * b)
              << form << " " << i << "," << j;
        }
        for (size_t j = cols; j < ld; ++j) EXPECT_EQ(C[i * ld + j], T(-7)) << "gap " << form;
      }
    }
  }
}

TEST(VecKernels, GeamFormsReadTheirOperandsAsStored) {
  checkGeam<float>();
  checkGeam<double>();
}

}  // namespace
