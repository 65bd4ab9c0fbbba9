// The single-input element-wise entries: every row of unary_kernels.inc against its ordered
// reference (vector and per-element forms kept apart) over counts 0-67 and 1000 with NaN,
// signed zeros, infinities and denormals, copying and in place, in buffers that end at a guard
// page; the blocked logarithm's walk; the rows' own edge values; and the transcendental rows
// against numpy in double precision.
#include <gtest/gtest.h>
#include <stdint.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "python_reference.h"
#include "reference/unary_reference.h"
#include "yew/neuron/runtime/x86/generated/unary.h"

namespace {

namespace x86 = yew::neuron::runtime::x86;
using x86::UnaryOp;
using yew_gen_test::GuardedBuffer;
using yew_gen_test::hasAvx;
using yew_gen_test::sameValue;

constexpr float kInf = std::numeric_limits<float>::infinity();
// std::nanf is a library call, not a constant expression, so this is const rather than constexpr.
// kSpecials copies the value and has to stay below it.
const float kNaN = std::nanf("");

// The values every path must handle, placed at every third element and rotated with the count,
// so each lands in the vector part and in the tail.
const float kSpecials[] = {kNaN,    -0.0f,   0.0f,  kInf,   -kInf,    1e-40f,   -1e-40f,
                           FLT_MIN, -6.0f,   6.0f,  -3.0f,  3.0f,     7.5f,     100.0f,
                           -100.0f, FLT_MAX, -FLT_MAX, 1.0f, -1.0f,   0.5f};
// Twenty values, so a special comes back to the same position when the count grows by 20.
constexpr int kSpecialCount = sizeof kSpecials / sizeof *kSpecials;

// Random floats from -8 to 8 with a special at every index divisible by 3. The special's index is
// (i / 3 + count) % 20: at count 13, element 12 takes number 17, which is 1.0, and at count 16 it
// takes number 0, the NaN. A count of zero or less gives an empty vector, since the size is
// clamped before the cast to size_t.
std::vector<float> unaryInputs(int64_t count, unsigned seed) {
  std::vector<float> v =
      yew_x86_test::randomFloats(static_cast<size_t>(count > 0 ? count : 0), seed, -8.0f, 8.0f);
  for (int64_t i = 0; i < count; i += 3) v[i] = kSpecials[(i / 3 + count) % kSpecialCount];
  return v;
}

// One named parameter block. The array has five floats because the power operator uses five;
// shorter initialisers leave the rest at zero.
struct ParamSet {
  const char *what;
  float p[5];
};

// Parameters of each operator: the plain forms, the edge values the entries test, and NaN.
std::vector<ParamSet> paramSets(UnaryOp op) {
  switch (op) {
    case UnaryOp::relu6:
      return {{"slope 0", {0.0f}}, {"slope 0.1", {0.1f}}, {"slope -0.5", {-0.5f}},
              {"slope NaN", {kNaN}}, {"slope -0", {-0.0f}}};
    // p[0] is the exponent, applied to x * p[1] + p[2]; the last two are the output scale and
    // shift, neutral at 1 and 0. The root set turns negative inside for x below 1/6, so the NaN
    // results of a fractional power are compared too.
    case UnaryOp::power:
      return {{"square of x + 1", {2.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
              {"root", {0.5f, 1.5f, -0.25f, 1.0f, 0.0f}},
              {"cube with output scale and shift", {3.0f, -0.5f, 2.0f, 2.0f, -1.0f}},
              {"negative power", {-1.5f, 1.0f, 0.0f, 1.0f, 0.0f}},
              {"power 0", {0.0f, 1.0f, 0.0f, 1.0f, 0.0f}}};
    // Both layouts share one list, so the blocked walk meets the same bases as the flat one. Bases
    // of zero or less mean the natural logarithm. Base 1 has a logarithm of 0 as its divisor, and
    // base 0.5 a negative one.
    case UnaryOp::log_nchw:
    case UnaryOp::log_n16chw:
      return {{"base 0", {0.0f, 1.0f, 0.0f}},          {"base -1", {-1.0f, 2.0f, 0.5f}},
              {"base 10", {10.0f, 1.0f, 0.0f}},         {"base 1", {1.0f, 1.0f, 0.0f}},
              {"base NaN", {kNaN, 1.0f, 0.0f}},         {"base 2.5", {2.5f, 0.75f, 1.0f}},
              {"base 0.5", {0.5f, 3.0f, 8.0f}}};
    default:
      return {{"no parameters", {}}};
  }
}

// Rows of the avx set are skipped on a processor without AVX, where calling them would be an
// illegal instruction. Loops over the table have to ask this before row.call.
bool runs(const x86::UnaryKernelRow &row) { return std::string(row.set) != "avx" || hasAvx(); }

std::vector<int64_t> counts() {
  std::vector<int64_t> c;
  // Up to 67 every remainder of 4 and of 8 lanes occurs, after no vector as well as after several:
  // 67 is 8 * 8 + 3. The 1000 added afterwards is a multiple of both widths and leaves no tail.
  for (int64_t i = 0; i <= 67; ++i) c.push_back(i);
  c.push_back(1000);
  return c;
}

TEST(UnaryKernels, TheTableHoldsEveryEntryOnceAtItsLanes) {
  std::set<std::string> names;
  for (int i = 0; i < x86::kUnaryKernelRowCount; ++i) {
    const x86::UnaryKernelRow &row = x86::kUnaryKernelRows[i];
    // insert reports false in second for a name already in the set, so a duplicated row fails here
    // by name.
    EXPECT_TRUE(names.insert(row.entry).second) << row.entry;
    const std::string set = row.set;
    EXPECT_EQ(set == "avx" ? 8 : set == "sse" ? 4 : 1, row.lanes) << row.entry;
  }
  // Ten operators, with ReLU present twice. Adding a row to the table means raising this number.
  EXPECT_EQ(11u, names.size());
  // The AVX ReLU is reached by the AVX bit, the 128-bit one by bit 1; the others always.
  EXPECT_STREQ("relu_fp32_avx", x86::bestUnaryRow(UnaryOp::relu, 0x141)->entry);
  // Bit 0x40 is enough without bit 1, and it wins when both are set, as in 0x141 above. 0x101
  // lacks it and falls to the 128-bit entry.
  EXPECT_STREQ("relu_fp32_avx", x86::bestUnaryRow(UnaryOp::relu, 0x40)->entry);
  EXPECT_STREQ("relu_fp32_sse", x86::bestUnaryRow(UnaryOp::relu, 0x101)->entry);
  EXPECT_EQ(nullptr, x86::bestUnaryRow(UnaryOp::relu, 0x100));
  EXPECT_EQ(nullptr, x86::bestUnaryRow(UnaryOp::relu, 0));
  EXPECT_STREQ("hswish_fp32", x86::bestUnaryRow(UnaryOp::hswish, 0)->entry);
  const float a = 1.0f, b = 2.0f, nan = kNaN;
  // The helper returns an address, so these checks compare pointers: 2 beats 1 from either side,
  // and a NaN as first argument loses to the second.
  EXPECT_EQ(&b, relu_fp32_max_ref(&a, &b));
  EXPECT_EQ(&b, relu_fp32_max_ref(&b, &b));
  EXPECT_EQ(&b, relu_fp32_max_ref(&nan, &b));
  EXPECT_EQ(&b, relu_fp32_max_ref(&b, &a));
}

TEST(UnaryKernels, EveryFlatRowEqualsItsOrderedReference) {
  // The seed advances with every case, so each gets its own data while a rerun repeats the same
  // values.
  unsigned seed = 1;
  for (int r = 0; r < x86::kUnaryKernelRowCount; ++r) {
    const x86::UnaryKernelRow &row = x86::kUnaryKernelRows[r];
    // The blocked logarithm reads four extents through the pointer that is a single count here, so
    // it has its own test below.
    if (row.op == UnaryOp::log_n16chw || !runs(row)) continue;
    for (const ParamSet &ps : paramSets(row.op))
      for (int64_t count : counts())
        for (bool inPlace : {false, true}) {
          SCOPED_TRACE(std::string(row.entry) + " " + ps.what + " count " +
                       std::to_string(count) + (inPlace ? " in place" : ""));
          const std::vector<float> in = unaryInputs(count, seed++);
          std::vector<float> want(in.size());
          // The reference takes the row's lane count to know where the vector form ends and the
          // per-element form begins; a wrong width in the table would move that border.
          yew_ref::unaryFlat(row.entry, row.lanes, in.data(), want.data(), count, ps.p);
          const size_t n = in.size();
          GuardedBuffer<float> src(n), dst(n);
          for (size_t i = 0; i < n; ++i) {
            src[i] = in[i];
            // In place, dst holds the input and is passed as both pointers. Otherwise it starts at
            // 12345, so an element the entry skips shows up as a mismatch.
            dst[i] = inPlace ? in[i] : 12345.0f;
          }
          row.call(inPlace ? dst.data() : src.data(), dst.data(), &count, ps.p);
          for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE(sameValue(want[i], dst[i]))
                << "at " << i << " of x = " << in[i] << ": " << dst[i] << ", not " << want[i];
          EXPECT_TRUE(dst.canariesIntact());
          EXPECT_TRUE(src.canariesIntact());
          // When copying, the source must come out unchanged. sameValue is used because the inputs
          // contain NaN, which never equals itself under ==.
          for (size_t i = 0; i < n && !inPlace; ++i) ASSERT_TRUE(sameValue(in[i], src[i]));
        }
  }
}

TEST(UnaryKernels, CountsBelowOneWriteNothing) {
  for (int r = 0; r < x86::kUnaryKernelRowCount; ++r) {
    const x86::UnaryKernelRow &row = x86::kUnaryKernelRows[r];
    if (!runs(row)) continue;
    const bool blocked = row.op == UnaryOp::log_n16chw;
    // The blocked sets are n, c, h, w with one extent at zero or below in each, so every loop
    // level is tried alone. The flat counts end with INT64_MIN, which cannot be negated and would
    // wrap if a lane count were subtracted from it.
    const std::vector<std::vector<int64_t>> extents =
        blocked ? std::vector<std::vector<int64_t>>{{0, 16, 2, 2}, {1, 0, 2, 2}, {1, -3, 2, 2},
                                                    {-1, 16, 2, 2}, {1, 16, 0, 2}, {1, 16, 2, -1}}
                : std::vector<std::vector<int64_t>>{{0}, {-1}, {-4}, {-9}, {INT64_MIN}};
    for (const std::vector<int64_t> &e : extents) {
      SCOPED_TRACE(std::string(row.entry) + " extent " + std::to_string(e[0]));
      // 64 floats are what the blocked extents 1, 16, 2, 2 would cover.
      GuardedBuffer<float> src(64), dst(64);
      for (int i = 0; i < 64; ++i) {
        src[i] = static_cast<float>(i) - 20.0f;
        dst[i] = 777.0f;
      }
      // The parameters point into a temporary vector, which lives until the end of this full
      // expression and so outlasts the call.
      row.call(src.data(), dst.data(), e.data(), paramSets(row.op)[0].p);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(777.0f, dst[i]) << i;
      EXPECT_TRUE(dst.canariesIntact());
    }
  }
}

// The blocked logarithm writes the valid lanes of every pixel vector, the padding lanes of the
// last block keep what they held.
TEST(UnaryKernels, TheBlockedLogarithmWalksTheValidLanes) {
  const x86::UnaryKernelRow *row = x86::bestUnaryRow(UnaryOp::log_n16chw, 0);
  ASSERT_NE(nullptr, row);
  // The channel counts sit around the block size of 16: 1, 15, 16, 17, 20, 32, 33 and 48, giving
  // last blocks that are nearly empty, one lane short and full.
  const int64_t shapes[][4] = {{1, 1, 1, 1},  {2, 20, 3, 2}, {1, 16, 2, 3}, {1, 17, 1, 5},
                               {3, 33, 2, 2}, {1, 15, 4, 1}, {2, 32, 1, 1}, {1, 48, 2, 1}};
  unsigned seed = 500;
  for (const ParamSet &ps : paramSets(UnaryOp::log_n16chw))
    for (const auto &s : shapes) {
      SCOPED_TRACE(std::string(ps.what) + " n " + std::to_string(s[0]) + " c " +
                   std::to_string(s[1]) + " h " + std::to_string(s[2]) + " w " +
                   std::to_string(s[3]));
      // Channels round up to whole blocks: 17 becomes 32, so the shape 1, 17, 1, 5 takes 160
      // floats.
      const int64_t cp = (s[1] + 15) / 16 * 16, total = s[0] * cp * s[2] * s[3];
      const std::vector<float> in = unaryInputs(total, seed++);
      GuardedBuffer<float> src(total), dst(total);
      for (int64_t i = 0; i < total; ++i) {
        src[i] = in[i];
        dst[i] = -4321.0f;
      }
      row->call(src.data(), dst.data(), s, ps.p);
      for (int64_t i = 0; i < total; ++i) {
        // Recovers the channel from the flat index. For 2, 20, 3, 2 there are 6 pixels per block
        // and 2 blocks per image: index 99 is block 1, lane 3, channel 19 and valid, while index
        // 100 is lane 4, channel 20 and padding. The modulo starts the blocks again for the second
        // image.
        const int64_t lane = i % 16, block = (i / 16 / (s[2] * s[3])) % (cp / 16);
        const bool valid = block * 16 + lane < s[1];
        const float want = valid ? yew_ref::unaryElement(row->entry, false, in[i], ps.p) : -4321.0f;
        ASSERT_TRUE(sameValue(want, dst[i])) << "at " << i << (valid ? "" : " (padding)");
      }
      EXPECT_TRUE(dst.canariesIntact());
    }
}

// An unknown name records a failure and still returns row 0, so the caller has a valid reference
// and the test runs on.
const x86::UnaryKernelRow &rowOf(const char *entry) {
  for (int i = 0; i < x86::kUnaryKernelRowCount; ++i)
    if (std::string(x86::kUnaryKernelRows[i].entry) == entry) return x86::kUnaryKernelRows[i];
  ADD_FAILURE() << entry;
  return x86::kUnaryKernelRows[0];
}

// Runs a flat entry once, copying from in to a new vector. It does not check the processor, so a
// caller naming an AVX entry must ask hasAvx first.
std::vector<float> call(const char *entry, std::vector<float> in, std::vector<float> p = {}) {
  // Padding to five zeros lets callers pass just the parameters that matter without an entry
  // reading past the end.
  p.resize(5);
  std::vector<float> out(in.size(), 999.0f);
  const int64_t count = static_cast<int64_t>(in.size());
  rowOf(entry).call(in.data(), out.data(), &count, p.data());
  return out;
}

// Under == the two zeros are equal; their bit patterns differ, so sign checks go through here: +0
// is 0 and -0 is 0x80000000.
std::vector<uint32_t> bitsOf(const std::vector<float> &v) {
  std::vector<uint32_t> b(v.size());
  memcpy(b.data(), v.data(), 4 * v.size());
  return b;
}

TEST(UnaryKernels, TheEdgeValuesOfEachEntry) {
  const std::vector<float> relu6In = {-1.0f, 0.0f, 3.0f, 6.0f, 7.0f};
  EXPECT_EQ(std::vector<float>({0, 0, 3, 6, 6}), call("relu6_fp32", relu6In, {0.0f}));
  EXPECT_EQ(std::vector<float>({-0.1f, 0, 3, 6, 6}), call("relu6_fp32", relu6In, {0.1f}));
  // The clamp of x + 3 to the range 0 to 6, divided by 6: -3 gives 0, 0 gives 3 / 6 and 3 gives 6
  // / 6.
  EXPECT_EQ(std::vector<float>({0.0f, 0.5f, 1.0f}), call("hsigmoid_fp32", {-3.0f, 0.0f, 3.0f}));
  EXPECT_EQ(std::vector<float>({0.0f, 2.0f / 3.0f, 4.0f}), call("hswish_fp32", {-4.0f, 1.0f, 4.0f}));
  EXPECT_EQ(std::vector<float>({9.0f}), call("power_fp32", {2.0f}, {2.0f, 1.0f, 1.0f, 1.0f, 0.0f}));
  // -3 + 1 is -2, and a negative base with the exponent 0.5 has no real result.
  EXPECT_TRUE(std::isnan(call("power_fp32", {-3.0f}, {0.5f, 1.0f, 1.0f, 1.0f, 0.0f})[0]));
  EXPECT_EQ(std::vector<float>({0.5f}), call("sigmoid_fp32", {0.0f}));
  // The true value is about 1e-87, far below the smallest float, so exactly 0 is expected.
  EXPECT_EQ(std::vector<float>({0.0f}), call("sigmoid_fp32", {-200.0f}));
  // The tolerance is about one float step at 2.0.
  EXPECT_NEAR(2.0f, call("log_fp32_nchw", {100.0f}, {10.0f, 1.0f, 0.0f})[0], 2.4e-7f);
  for (float base : {0.0f, -1.0f})
    EXPECT_EQ(logf(5.0f), call("log_fp32_nchw", {5.0f}, {base, 1.0f, 0.0f})[0]);
  // Square roots of negative numbers are NaN on both paths.
  for (float v : call("sqrt_fp32", {-1.0f, 4.0f, -0.0f, -2.0f, -5.0f}))
    EXPECT_TRUE(std::isnan(v) || v == 2.0f || (v == 0.0f && std::signbit(v)));
  // -0 gives +0 through abs in both paths.
  for (uint32_t b : bitsOf(call("abs_fp32", {-0.0f, -0.0f, -0.0f, -0.0f, -0.0f}))) EXPECT_EQ(0u, b);
}

// Thirteen elements: 0-7 in the vector, 8-12 one by one. A NaN gives 0 in the vector and stays
// in the AVX tail; the 128-bit ReLU's tail gives 0.
TEST(UnaryKernels, TheReluTailsKeepOrDropNaN) {
  std::vector<float> in(13, 2.0f);
  in[3] = in[12] = kNaN;
  // One negative zero falls in the vector and one in the tail; both must come out as +0, which
  // only the bit comparison can tell.
  in[1] = in[10] = -0.0f;
  in[5] = -7.0f;
  if (hasAvx()) {
    const std::vector<float> avx = call("relu_fp32_avx", in);
    EXPECT_EQ(0.0f, avx[3]);
    EXPECT_TRUE(std::isnan(avx[12]));
    EXPECT_EQ(0u, bitsOf(avx)[1]);
    EXPECT_EQ(0u, bitsOf(avx)[10]);
    EXPECT_EQ(0.0f, avx[5]);
    EXPECT_EQ(2.0f, avx[11]);
    // In place: the result replaces the input.
    std::vector<float> same = in;
    const int64_t n = 13;
    // Called directly, the entry takes the count between the two buffers and no parameters, unlike
    // the table's call.
    relu_fp32_avx(same.data(), &n, same.data());
    for (int i = 0; i < 13; ++i) EXPECT_TRUE(sameValue(avx[i], same[i])) << i;
  }
  const std::vector<float> sse = call("relu_fp32_sse", in);
  EXPECT_EQ(0.0f, sse[3]);
  EXPECT_EQ(0.0f, sse[12]);
  EXPECT_EQ(0u, bitsOf(sse)[10]);
}

// hswish's vector form is (c / 6) * x and its tail (c * x) / 6: with count 5, four of one and
// one of the other, which differ in the last bit for some x.
TEST(UnaryKernels, HardSwishKeepsItsTwoOrders) {
  // Zero doubles as the mark for nothing found. It cannot be a real hit, because both orders give
  // 0 for it.
  float x = 0.0f;
  for (float v : yew_x86_test::randomFloats(10000, 7, -3.0f, 3.0f)) {
    const float c = std::min(std::max(v + 3.0f, 0.0f), 6.0f);
    const float a = (c / 6.0f) * v, b = (c * v) / 6.0f;
    if (a != b) {
      x = v;
      break;
    }
  }
  ASSERT_NE(0.0f, x) << "no input where the orders differ";
  const float c = std::min(std::max(x + 3.0f, 0.0f), 6.0f);
  const std::vector<float> out = call("hswish_fp32", std::vector<float>(5, x));
  for (int i = 0; i < 4; ++i) EXPECT_EQ((c / 6.0f) * x, out[i]) << i;
  EXPECT_EQ((c * x) / 6.0f, out[4]);
  // Guards the test itself: if both forms gave one value, the checks above would not tell them
  // apart.
  EXPECT_NE(out[0], out[4]);
}

// The transcendental rows and the square root against numpy's float64 formulas.
TEST(UnaryKernels, TranscendentalRowsFollowNumpy) {
  struct Case {
    const char *entry;
    float lo, hi;
    std::vector<float> p;
    std::string formula;  // of x (float64) and p
  };
  // The ranges keep every result finite and real. The 2.5 power sees at least 0.25 inside, only
  // the integer exponent gets negative bases, and the logarithms' arguments stay at 3 or more
  // where they are shifted or start from 3. The case with base 0 has no divisor in its formula.
  const std::vector<Case> cases = {
      {"sigmoid_fp32", -20.0f, 20.0f, {}, "1.0 / (1.0 + np.exp(-x))"},
      {"sqrt_fp32", 0.0f, 1000.0f, {}, "np.sqrt(x)"},
      {"power_fp32", 0.0f, 4.0f, {2.5f, 1.5f, 0.25f, 1.0f, 0.0f}, "np.power(x * p[1] + p[2], p[0])"},
      {"power_fp32", -3.0f, 3.0f, {3.0f, 1.0f, -0.5f, 1.0f, 0.0f}, "np.power(x * p[1] + p[2], p[0])"},
      {"log_fp32_nchw", 2.0f, 100.0f, {10.0f, 1.5f, 0.25f}, "np.log(x * p[1] + p[2]) / np.log(p[0])"},
      {"log_fp32_nchw", 2.0f, 100.0f, {0.0f, 2.0f, 1.0f}, "np.log(x * p[1] + p[2])"},
      {"log_fp32_nchw", 3.0f, 50.0f, {2.5f, 1.0f, 0.0f}, "np.log(x * p[1] + p[2]) / np.log(p[0])"},
  };
  unsigned seed = 900;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.entry) + ": " + c.formula);
    // 1003 leaves a tail of three after vectors of 4 or 8 lanes, so the per-element form is
    // measured as well.
    std::vector<float> in = yew_x86_test::randomFloats(1003, seed++, c.lo, c.hi);
    const std::vector<float> got = call(c.entry, in, c.p);
    // Widening the floats is exact, so numpy works on the very inputs and parameters the entry
    // received.
    yew_x86_test::Values x(in.begin(), in.end()), p(c.p.begin(), c.p.end());
    const std::vector<yew_x86_test::Values> ref = yew_x86_test::pythonReference(
        "import numpy as np\nx = inputs[0]\np = inputs[1]\noutputs.append(" + c.formula + ")\n",
        {x, p});
    ASSERT_EQ(1u, ref.size());
    ASSERT_EQ(in.size(), ref[0].size());
    for (size_t i = 0; i < in.size(); ++i) {
      const double want = ref[0][i];
      // The relative part is about eight float epsilons. The absolute part takes over near zero,
      // as for sigmoid at -20, whose value of about 2e-9 is smaller than 1e-7.
      ASSERT_LE(std::fabs(got[i] - want), 1e-6 * std::fabs(want) + 1e-7)
          << "x = " << in[i] << ": " << got[i] << ", numpy " << want;
    }
  }
}

}  // namespace
