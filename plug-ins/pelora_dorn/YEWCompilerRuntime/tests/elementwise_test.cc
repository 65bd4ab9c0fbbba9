// The flat element-wise family: every row of elementwise_kernels.inc against an ordered
// reference of its own vector and single-element forms (bit for bit), the stated edge values,
// the polynomial exponential against a scalar model of its steps and against glibc, and GELU
// against torch.
#include "yew/neuron/runtime/x86/generated/elementwise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "float_bits.h"
#include "generated_test_support.h"
#include "python_reference.h"

namespace elementwise_test {

using yew_gen_test::GuardedBuffer;
using yew_gen_test::hasAvx;
using yew_gen_test::hasFma;
using yew_gen_test::sameValue;
using yew_runtime_test::floatOf;

using SumFn = void(*) YNCR_ELEMENTWISE_ARGS_eltwise_add;
using MaxFn = void(*) YNCR_ELEMENTWISE_ARGS_eltwise_max;
using SharedFn = void(*) YNCR_ELEMENTWISE_ARGS_prelu_channel_shared;
using PerChannelFn = void(*) YNCR_ELEMENTWISE_ARGS_prelu_per_channel_nchw;
using ExpFn = void(*) YNCR_ELEMENTWISE_ARGS_exp;
using UnaryFn = void(*) YNCR_ELEMENTWISE_ARGS_tanh;

// One generated entry with its operation and instruction set as text. The pointer is stored
// untyped because signatures differ by operation.
struct Row {
  std::string name, operation, set;
  void *fn;
  // Elements per vector: a count of 17 gives four blocks and one single for sse, two blocks and
  // one single for the other sets.
  int lanes() const { return set == "sse" ? 4 : 8; }
  // sse rows run without a check; "avx" asks for AVX, and any other set name asks for FMA.
  bool runs() const { return set == "sse" || (set == "avx" ? hasAvx() : hasFma()); }
  // Nothing checks F against the entry, so the caller must pick the alias that belongs to the
  // row's operation; a wrong one would call through a mismatched signature.
  template <class F>
  F as() const {
    return reinterpret_cast<F>(fn);
  }
};

const std::vector<Row> &table() {
  // The include expands to one initialiser per kernel, so a row added to the .inc file joins the
  // tests by itself. Being static, the table stays put, and pointers to its rows remain valid.
  static const std::vector<Row> rows = {
#define YNCR_ELEMENTWISE(entry, operation, set) \
  {#entry, #operation, #set, reinterpret_cast<void *>(&entry)},
#include "yew/neuron/runtime/x86/generated/elementwise_kernels.inc"
#undef YNCR_ELEMENTWISE
  };
  return rows;
}

// Leaves out rows the processor cannot run, so loops over the result do less work on older
// machines instead of failing.
std::vector<const Row *> rowsOf(const std::string &operation) {
  std::vector<const Row *> out;
  for (const Row &r : table())
    if (r.operation == operation && r.runs()) out.push_back(&r);
  return out;
}

// Storing through a volatile forces the product to be rounded to float. Without it the compiler
// could merge it with a later addition into one fused step, and the reference would no longer tell
// the FMA rows from the others.
float mul(float a, float b) {
  volatile float p = a * b;
  return p;
}
// Rounds the sum on its own, for the same reason as mul.
float add(float a, float b) {
  volatile float s = a + b;
  return s;
}

// Random values with signed zeros and infinities among them.
std::vector<float> values(size_t n, unsigned seed, float lo = -3.0f, float hi = 3.0f) {
  // The generator is seeded by the caller, so a failing element can be reproduced.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  std::uniform_int_distribution<int> special(0, 11);
  std::vector<float> v(n);
  for (float &x : v) {
    const int s = special(gen);
    // Three of twelve draws are special: +0, -0 and negative infinity. Positive infinity is not
    // produced. These values fall outside [lo, hi] whatever range was asked for, and this holds
    // for slopes and coefficients too.
    x = s == 0 ? 0.0f : s == 1 ? -0.0f : s == 2 ? -std::numeric_limits<float>::infinity() : u(gen);
  }
  return v;
}

// The ordered reference of the three multi-input operations: lanes for the first count / L * L
// elements, the single-element rule for the rest.
float referenceMulti(const std::string &op, const Row &r, const std::vector<std::vector<float>> &x,
                     const std::vector<float> &coeffs, int64_t i, int64_t count) {
  // True while the element lies in a full vector: with eight lanes and count 17, 17 / 8 * 8 = 16,
  // so only element 16 follows the single-element rule.
  const bool lane = i < count / r.lanes() * r.lanes(), fused = r.set == "avx_fma";
  const size_t n = x.size();
  if (op == "eltwise_add") {
    // Two inputs have a form of their own in the lanes that starts from the first product, not
    // from zero. The sign of zero shows it: two products of -0 sum to -0 here, but to +0 in the
    // loop below.
    if (lane && n == 2) {
      const float p0 = mul(coeffs[0], x[0][i]);
      return fused ? std::fma(coeffs[1], x[1][i], p0) : add(p0, mul(coeffs[1], x[1][i]));
    }
    float a = 0.0f;
    // Inputs are added in order, starting from +0. Only lanes of the FMA set fuse; that set's
    // single elements round product and sum separately.
    for (size_t j = 0; j < n; ++j)
      a = lane && fused ? std::fma(coeffs[j], x[j][i], a) : add(a, mul(x[j][i], coeffs[j]));
    return a;
  }
  if (op == "eltwise_max") {
    // The start value is finite, so no inputs, or inputs that are all negative infinity, give
    // -FLT_MAX.
    float a = -FLT_MAX;
    // The comparisons differ only on ties, which matter for zeros of opposite sign: the strict one
    // takes the later input, the other keeps the earlier.
    for (size_t j = 0; j < n; ++j)
      a = lane ? (a > x[j][i] ? a : x[j][i]) : (a >= x[j][i] ? a : x[j][i]);
    return a;
  }
  // Lanes and single elements share this rule; with no inputs the product is 1.
  float a = 1.0f;
  for (size_t j = 0; j < n; ++j) a = mul(a, x[j][i]);
  return a;
}

std::vector<float> runMulti(const Row &r, const std::vector<std::vector<float>> &x,
                            const std::vector<float> &coeffs, int32_t count) {
  // Every input gets its own guarded buffer of exactly count floats, with no slack behind the last
  // element.
  std::vector<std::unique_ptr<GuardedBuffer<float>>> in;
  std::vector<const float *> srcs;
  for (const auto &v : x) {
    in.push_back(std::make_unique<GuardedBuffer<float>>(static_cast<size_t>(count)));
    std::copy(v.begin(), v.begin() + count, in.back()->data());
    srcs.push_back(in.back()->data());
  }
  // One float more than count, set to 99. An entry that rounded its last vector up would overwrite
  // it, even where the write stays inside the buffer.
  GuardedBuffer<float> out(static_cast<size_t>(count) + 1);
  out[static_cast<size_t>(count)] = 99.0f;
  const int32_t n = static_cast<int32_t>(x.size());
  // Only the sum takes coefficients; max and prod share one signature. The input count and the
  // length are passed by address.
  if (r.operation == "eltwise_add")
    r.as<SumFn>()(out.data(), srcs.data(), coeffs.data(), &n, &count);
  else
    r.as<MaxFn>()(out.data(), srcs.data(), &n, &count);
  EXPECT_TRUE(out.canariesIntact()) << r.name;
  EXPECT_EQ(99.0f, out[static_cast<size_t>(count)]) << r.name << " wrote past count";
  return std::vector<float>(out.data(), out.data() + count);
}

TEST(GeneratedElementwise, MultiInputRowsFollowTheirLaneAndSingleElementRules) {
  for (const char *op : {"eltwise_add", "eltwise_max", "eltwise_prod"})
    for (const Row *r : rowsOf(op))
      for (int inputs : {0, 1, 2, 3, 4})
        for (int32_t count : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33}) {
          // Each input has its own seed, so the inputs differ. One spare value keeps the vectors
          // non-empty at count 0.
          std::vector<std::vector<float>> x;
          for (int j = 0; j < inputs; ++j)
            x.push_back(values(static_cast<size_t>(count) + 1, 10 * j + count));
          // One coefficient more than there are inputs, so the array is never empty, even with no
          // inputs.
          const std::vector<float> coeffs =
              values(static_cast<size_t>(inputs) + 1, 77 + inputs, -2, 2);
          const std::vector<float> got = runMulti(*r, x, coeffs, count);
          for (int32_t i = 0; i < count; ++i)
            ASSERT_TRUE(sameValue(referenceMulti(op, *r, x, coeffs, i, count), got[i]))
                << r->name << " inputs " << inputs << " count " << count << " element " << i;
        }
}

TEST(GeneratedElementwise, MultiInputEdgeValues) {
  // One full vector and one single element, so a single run shows both tie rules.
  for (const Row *r : rowsOf("eltwise_max")) {
    // -0 then +0: the lanes take the later, the single elements keep the earlier.
    const int32_t count = r->lanes() + 1;
    const std::vector<float> got = runMulti(
        *r, {std::vector<float>(count, -0.0f), std::vector<float>(count, 0.0f)}, {}, count);
    for (int32_t i = 0; i < count; ++i)
      EXPECT_TRUE(sameValue(i < r->lanes() ? 0.0f : -0.0f, got[i])) << r->name << " " << i;
    const float inf = std::numeric_limits<float>::infinity();
    // The bit pattern is that of -FLT_MAX, the accumulator's start: negative infinity is not
    // greater, so it never replaces the start value as the larger of the two.
    for (float v : runMulti(*r, {std::vector<float>(count, -inf)}, {}, count))
      EXPECT_EQ(floatOf(0xff7fffffu), v) << r->name;
  }
  for (const Row *r : rowsOf("eltwise_add")) {
    const int32_t count = 9;
    // ((x0 + x1) + x2): 1e8 - 1e8 + 1 gives 1, any other order 0.
    for (float v : runMulti(*r,
                            {std::vector<float>(count, 1e8f), std::vector<float>(count, -1e8f),
                             std::vector<float>(count, 1.0f)},
                            {1, 1, 1}, count))
      EXPECT_EQ(1.0f, v) << r->name;
    // Two inputs take the separate lane form; 5 * 1 + 1.5 * -1 is exact, so fused and unfused rows
    // must both give 3.5.
    for (float v : runMulti(*r, {std::vector<float>(count, 5.0f), std::vector<float>(count, 1.5f)},
                            {1, -1}, count))
      EXPECT_EQ(3.5f, v) << r->name;
  }
  for (const Row *r : rowsOf("eltwise_prod")) {
    const int32_t count = 9;
    for (float v : runMulti(*r,
                            {std::vector<float>(count, 2.0f), std::vector<float>(count, 3.0f),
                             std::vector<float>(count, 0.5f)},
                            {}, count))
      EXPECT_EQ(3.0f, v) << r->name;
  }
}

TEST(GeneratedElementwise, SharedSlopePreluSplitsBlocksAndSingles) {
  for (const Row *r : rowsOf("prelu_channel_shared")) {
    for (int64_t count : {0, 1, 3, 4, 5, 8, 11, 17}) {
      const std::vector<float> x = values(static_cast<size_t>(count) + 1, 3 + count);
      const float slope = 0.25f;
      GuardedBuffer<float> out(static_cast<size_t>(count) + 1);
      out[static_cast<size_t>(count)] = 99.0f;
      r->as<SharedFn>()(x.data(), &count, &slope, out.data());
      // Elements before this index follow the vector rule, the rest the single-element one. For
      // count 11 that is 8 with either lane count.
      const int64_t blocked = count / r->lanes() * r->lanes();
      for (int64_t i = 0; i < count; ++i) {
        const float v = x[i];
        // The vector forms min(0, x) and max(0, x) keep x unless 0 is strictly smaller (larger).
        const float want = i < blocked ? add(mul(0.0f < v ? 0.0f : v, slope), 0.0f > v ? 0.0f : v)
                                       : add(mul(v < 0 ? v : 0.0f, slope), v > 0 ? v : 0.0f);
        EXPECT_TRUE(sameValue(want, out[i])) << r->name << " count " << count << " " << i;
      }
      EXPECT_EQ(99.0f, out[static_cast<size_t>(count)]);
    }
    // Three elements fill no vector, so this covers the single-element path alone: -4 * 0.25 = -1,
    // while 0 and 2 pass through.
    const float x[3] = {-4, 0, 2}, slope = 0.25f;
    float y[3];
    const int64_t three = 3;
    r->as<SharedFn>()(x, &three, &slope, y);
    EXPECT_EQ(-1.0f, y[0]);
    EXPECT_EQ(0.0f, y[1]);
    EXPECT_EQ(2.0f, y[2]);
  }
}

// Negative part times slope, plus positive part. The two rules differ for -0: strict comparisons
// replace it by +0, so a lane gives +0, while a single element keeps -0 under a positive slope.
float perChannel(float x, float s, bool lane) {
  if (lane) return add(mul(x < 0.0f ? x : 0.0f, s), x > 0.0f ? x : 0.0f);
  return add(mul(x <= 0.0f ? x : 0.0f, s), x >= 0.0f ? x : 0.0f);
}

TEST(GeneratedElementwise, PerChannelPreluOnPlainPlanes) {
  // The list is a temporary, but the row lives in the static table, so the reference outlasts it.
  // at() throws if no row can run, where an index would read past the end.
  const Row &r = *rowsOf("prelu_per_channel_nchw").at(0);
  for (int32_t plane : {1, 3, 4, 5}) {
    const int32_t n = 2, c = 3, h = 1, w = plane;
    const std::vector<float> x = values(static_cast<size_t>(n * c * plane), plane);
    const float slopes[3] = {0.1f, 0.2f, 0.3f};
    GuardedBuffer<float> out(x.size());
    r.as<PerChannelFn>()(&n, &c, &h, &w, x.data(), slopes, out.data());
    for (int32_t i = 0; i < n * c * plane; ++i) {
      // Blocks of four start afresh in every channel's plane. With plane 5, i = 13 is position 3
      // of channel 2 and a lane; i = 14 is position 4 of that channel and a single element.
      const int32_t p = i % plane, ch = i / plane % c;
      EXPECT_TRUE(sameValue(perChannel(x[i], slopes[ch], p < plane / 4 * 4), out[i]))
          << "plane " << plane << " " << i;
    }
  }
  // One pixel per channel leaves no full vector. The slopes start again at the second image, so
  // the results are -1, -2, -3 twice.
  const int32_t n = 2, c = 3, one = 1;
  const std::vector<float> x(6, -10.0f);
  const float slopes[3] = {0.1f, 0.2f, 0.3f};
  float y[6];
  r.as<PerChannelFn>()(&n, &c, &one, &one, x.data(), slopes, y);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(-(i % 3 + 1), y[i]);
}

TEST(GeneratedElementwise, PerChannelPreluOnBlocksGivesPaddingLanesSlopeZero) {
  const Row &r = *rowsOf("prelu_per_channel_nchw16").at(0);
  // The counts cover full blocks and blocks with one or four real channels. Blocks are rounded up:
  // 17 channels take (17 + 15) / 16 = 2.
  for (int32_t c : {16, 17, 20, 32, 33}) {
    const int32_t n = 2, h = 2, w = 3, blocks = (c + 15) / 16;
    const size_t floats = static_cast<size_t>(n * blocks * 16 * h * w);
    std::vector<float> x = values(floats, c);
    // Exactly c slopes are passed; the entry has to supply the zeros for the padding lanes itself.
    const std::vector<float> slopes = values(static_cast<size_t>(c), 500 + c, 0, 1);
    // Padding lanes of -5 and 5 in the first pixel of each image's last block.
    if (c % 16) {
      for (int32_t b = 0; b < n; ++b) {
        // Start of the image's last block. With 17 channels and 6 pixels, image 1 begins it at (1
        // * 2 + 1) * 6 * 16 = 288. Lanes 14 and 15 are padding for each partly filled block tested
        // here.
        const size_t at = static_cast<size_t>(((b * blocks + blocks - 1) * h * w) * 16);
        x[at + 15] = -5.0f;
        x[at + 14] = 5.0f;
      }
    }
    GuardedBuffer<float> out(floats);
    r.as<PerChannelFn>()(&n, &c, &h, &w, x.data(), slopes.data(), out.data());
    for (size_t i = 0; i < floats; ++i) {
      // Recovers lane and block from the flat index. For c = 17, i = 100 is lane 4 of pixel 6, so
      // block 1 and channel 20, which is past the last channel and has slope 0.
      const int32_t lane = static_cast<int32_t>(i % 16),
                    block = static_cast<int32_t>(i / 16 / (h * w) % blocks);
      const int32_t ch = 16 * block + lane;
      const float s = ch < c ? slopes[ch] : 0.0f;
      EXPECT_TRUE(sameValue(perChannel(x[i], s, true), out[i])) << "c " << c << " " << i;
    }
    if (c % 16) {
      const size_t at = static_cast<size_t>(((blocks - 1) * h * w) * 16);
      // A slope of zero cancels only the negative part: -5 becomes 0, but a positive 5 passes
      // through the padding lane unchanged.
      EXPECT_EQ(0.0f, out[at + 15]);
      EXPECT_EQ(5.0f, out[at + 14]);
    }
  }
}

// The vector exponential's steps in scalar form, constants from their bit patterns.
float expModel(float x) {
  // The clamp keeps n, and with it the exponent built at the end, within what a float can hold.
  // Both comparisons must be written this way round, since a NaN fails them and takes the second
  // operand.
  const float upper = floatOf(0x42b0c0a5u), lower = floatOf(0xc2b0c0a5u);
  x = x < upper ? x : upper;  // the vector minimum: a NaN lane takes the bound
  x = x > lower ? x : lower;
  // Adding one half before the floor rounds to the nearest whole n, which leaves a small remainder
  // r for the polynomial.
  const float n = std::floor(add(mul(x, floatOf(0x3fb8aa3bu)), 0.5f));
  // The multiple of n is taken off in two parts, each product and difference rounded separately.
  // Fusing these steps would change the low bits of r and break the bit-for-bit match.
  const float r = add(add(x, -mul(n, floatOf(0x3f318000u))), -mul(n, floatOf(0xb95e8083u)));
  // Horner's scheme from the highest coefficient down, one fused step each. The value is then put
  // together as q * r * r + r + 1.
  float q = std::fma(floatOf(0x39506967u), r, floatOf(0x3ab743ceu));
  q = std::fma(q, r, floatOf(0x3c088908u));
  q = std::fma(q, r, floatOf(0x3d2aa9c1u));
  q = std::fma(q, r, floatOf(0x3e2aaaaau));
  q = std::fma(q, r, floatOf(0x3f000000u));
  const float y = add(std::fma(q, mul(r, r), r), 1.0f);
  // Puts n + 127 in the exponent field to make 2^n: n = 1 gives 128 << 23 = 0x40000000, which is
  // 2.0. At n = -127 the bits are all zero, so the result is 0 and not a denormal.
  const uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(n) + 127) << 23;
  return mul(y, floatOf(bits));
}

// Takes e = exp(x) and forms (e - 1/e) / (e + 1/e). The small addend matters when e is 0: 1/e
// would be infinite and the quotient NaN, whereas now it comes out as -1.
float tanhFromExpModel(float e) {
  e = add(e, floatOf(0x2b8cbcccu));
  volatile float v = 1.0f / e;
  volatile float num = e - v, den = v + e;
  return num / den;
}

// Only the cubic term plus x is fused; all other steps round on their own. Tanh comes from the
// exponential model, so its clamp applies here as well.
float geluBlockModel(float x) {
  const float c = mul(mul(x, x), x);
  const float u = mul(std::fma(c, floatOf(0x3d372713u), x), floatOf(0x3f4c4231u));
  const float t = tanhFromExpModel(expModel(u));
  return mul(mul(add(t, 1.0f), x), 0.5f);
}

// Works in double and narrows once, at the end. The product is also grouped differently from the
// block model, as (t + 1) * (x / 2).
float geluLibraryModel(float x) {
  volatile double a = x, c = std::pow(a, 3.0);
  volatile double u = (c * 0.044715 + a) * 0.797885;
  volatile double t = std::tanh(u);
  return static_cast<float>((t + 1.0) * (a * 0.5));
}

// What an FMA-level element gives: the block model inside full blocks of eight, the library
// form after the last one; the portable entries use the library form throughout.
float expected(const Row &r, const std::vector<float> &x, int64_t i, int64_t count, float scale,
               float shift) {
  const bool block = r.set == "avx_fma" && i < count / 8 * 8;
  const float v = x[i];
  // The block fuses scale and shift into one rounding; the library form rounds the product and
  // then the sum, so the two can differ in the last bit.
  if (r.operation == "exp")
    return block ? expModel(std::fma(v, scale, shift)) : expf(add(mul(v, scale), shift));
  // Tanh has three forms: the polynomial in a block, the double-precision library call for the FMA
  // set's remainder, and a quotient of expf values elsewhere. That last form needs the clamp,
  // since at 100 it would otherwise divide infinity by infinity.
  if (r.operation == "tanh") {
    if (block) return tanhFromExpModel(expModel(v));
    if (r.set == "avx_fma") return static_cast<float>(std::tanh(static_cast<double>(v)));
    const float c = std::min(std::max(v, floatOf(0xc2b0c0a5u)), floatOf(0x42b0c0a5u));
    volatile float a = expf(c), b = expf(-c), num = a - b, den = b + a;
    return num / den;
  }
  return block ? geluBlockModel(v) : geluLibraryModel(v);
}

std::vector<float> runUnary(const Row &r, const std::vector<float> &x, int64_t count,
                            float scale = 1, float shift = 0) {
  // Both buffers hold exactly count floats, so a whole vector stored over the remainder would
  // reach the guard area.
  GuardedBuffer<float> in(static_cast<size_t>(count)), out(static_cast<size_t>(count));
  std::copy(x.begin(), x.begin() + count, in.data());
  // The exp entries take the output first, tanh and gelu the input first. Scale and shift have no
  // effect on the latter two.
  if (r.operation == "exp")
    r.as<ExpFn>()(out.data(), in.data(), &count, &scale, &shift);
  else
    r.as<UnaryFn>()(in.data(), &count, out.data());
  EXPECT_TRUE(out.canariesIntact()) << r.name;
  return std::vector<float>(out.data(), out.data() + count);
}

std::vector<const Row *> transcendentalRows() {
  std::vector<const Row *> rows;
  for (const char *op : {"exp", "tanh", "gelu"})
    for (const Row *r : rowsOf(op)) rows.push_back(r);
  return rows;
}

TEST(GeneratedElementwise, TranscendentalRowsMatchTheirBlockModelAndLibraryForm) {
  // The counts sit on both sides of one and two blocks of eight; 4099 is 512 blocks and three
  // single elements.
  for (const Row *r : transcendentalRows())
    for (int64_t count : {0, 1, 7, 8, 9, 15, 16, 17, 4099}) {
      const std::vector<float> x = values(static_cast<size_t>(count), 40 + count, -12, 12);
      for (float scale : {1.0f, 0.75f}) {
        const float shift = scale == 1.0f ? 0.0f : 0.5f;
        const std::vector<float> got = runUnary(*r, x, count, scale, shift);
        for (int64_t i = 0; i < count; ++i)
          ASSERT_TRUE(sameValue(expected(*r, x, i, count, scale, shift), got[i]))
              << r->name << " count " << count << " element " << i << " x " << x[i] << " got "
              << got[i];
        // Only exp has a scale and shift, so the second pass would repeat the same run for the
        // others.
        if (r->operation != "exp") break;
      }
    }
}

TEST(GeneratedElementwise, TranscendentalEdgeValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN(),
              inf = std::numeric_limits<float>::infinity();
  for (const Row *r : transcendentalRows()) {
    const bool fma = r->set == "avx_fma";
    // Nine elements: the first eight a block at the FMA level, the ninth the library path.
    const auto nine = [&](float v, int at) {
      // The other eight inputs are zero, and the position picks the path: index 0 lies in the
      // block, index 8 after it.
      std::vector<float> x(9, 0.0f);
      x[at] = v;
      return runUnary(*r, x, 9)[at];
    };
    if (r->operation == "exp") {
      EXPECT_EQ(1.0f, nine(0, 0));
      EXPECT_EQ(1.0f, nine(0, 8));
      // exp(-110) is below the smallest denormal float, so the library form gives 0 too. At -100
      // the paths part: the library returns a denormal near 3.8e-44, the block 0.
      EXPECT_EQ(0.0f, nine(-110, 0));
      EXPECT_EQ(0.0f, nine(-110, 8));
      EXPECT_EQ(inf, nine(100, 8));
      EXPECT_NEAR(3.8e-44, nine(-100, 8), 0.2e-44);
      EXPECT_TRUE(std::isnan(nine(nan, 8)));
      // The clamp shows here: 100 and NaN both take the upper bound, so a block gives about 2.4e38
      // where the library path gives infinity and NaN.
      if (fma) {
        EXPECT_NEAR(2.4e38f, nine(100, 0), 0.1e38f);
        EXPECT_NEAR(2.4e38f, nine(nan, 0), 0.1e38f);
        EXPECT_EQ(0.0f, nine(-100, 0));
      }
      std::vector<float> x(9, 0.0f);
      // exp(2 * 0 + 1) is e in all nine places, which shows that scale and shift reach the block
      // and the remainder alike.
      for (float v : runUnary(*r, x, 9, 2, 1)) EXPECT_NEAR(2.7182817f, v, 1e-6f) << r->name;
    } else if (r->operation == "tanh") {
      for (int at : {0, 8}) {
        EXPECT_EQ(0.0f, nine(0, at)) << r->name;
        EXPECT_EQ(1.0f, nine(100, at)) << r->name;
        EXPECT_EQ(-1.0f, nine(-100, at)) << r->name;
      }
    } else {
      for (int at : {0, 8}) {
        EXPECT_EQ(0.0f, nine(0, at)) << r->name;
        EXPECT_NEAR(0.841192f, nine(1, at), 1e-6f) << r->name;
        EXPECT_NEAR(-0.158808f, nine(-1, at), 1e-6f) << r->name;
        // At 10 the tanh rounds to 1, so 2 * 10 * 0.5 is exactly 10. At -10 it rounds to -1, and 0
        // times a negative number leaves -0, so the sign is checked as well.
        EXPECT_EQ(10.0f, nine(10, at)) << r->name;
        EXPECT_TRUE(sameValue(-0.0f, nine(-10, at))) << r->name << " " << at;
      }
    }
  }
}

// The polynomial against glibc over a million inputs of [-87, 88].
TEST(GeneratedElementwise, PolynomialExpAndTanhStayCloseToGlibc) {
  // The entries are called by name below and not through rowsOf, so the processor has to be
  // checked here first.
  if (!hasFma()) GTEST_SKIP() << "no FMA level on this processor";
  const int64_t count = 1000000;
  std::vector<float> x(static_cast<size_t>(count));
  // Steps of 0.000175 from -87 to just under 88. In that range expf is finite and not zero, which
  // the relative error below needs as it divides by it.
  for (int64_t i = 0; i < count; ++i) x[i] = -87.0f + 175.0f * static_cast<float>(i) / count;
  std::vector<float> e(x.size()), t(x.size());
  const float one = 1, zero = 0;
  exp_fp32_fma(e.data(), x.data(), &count, &one, &zero);
  tanh_fp32_fma(x.data(), &count, t.data());
  double worstExp = 0, worstTanh = 0;
  for (int64_t i = 0; i < count; ++i) {
    const double we = expf(x[i]), wt = tanhf(x[i]);
    worstExp = std::max(worstExp, std::fabs(e[i] - we) / we);
    // Relative where |tanh| is at least 1/2; absolute nearer 0, where (e - 1/e) cancels.
    worstTanh = std::max(worstTanh, std::fabs(t[i] - wt) / std::max(std::fabs(wt), 0.5));
  }
  EXPECT_LT(worstExp, 1e-6);
  EXPECT_LT(worstTanh, 1e-6);
}

TEST(GeneratedElementwise, GeluFollowsTorchTanhApproximation) {
  const std::vector<float> x = values(4096, 9, -10, 10);
  yew_x86_test::Values in(x.begin(), x.end());
  // The random values include negative infinity, for which the GELU formula multiplies infinity by
  // zero and gives NaN. Those inputs become -10.
  for (double &v : in)
    if (std::isinf(v)) v = -10;
  const std::vector<yew_x86_test::Values> want = yew_x86_test::pythonReference(
      "import torch\n"
      "x = torch.tensor(inputs[0], dtype=torch.float32)\n"
      "outputs.append(torch.nn.functional.gelu(x, approximate='tanh').double().numpy())\n",
      {in});
  ASSERT_EQ(1u, want.size());
  // Taken from the adjusted list, not from x, so the entries and torch work on the same inputs.
  const std::vector<float> xs(in.begin(), in.end());
  for (const Row *r : rowsOf("gelu")) {
    const std::vector<float> got = runUnary(*r, xs, static_cast<int64_t>(xs.size()));
    // The tolerance is absolute. Torch uses sqrt(2 / pi) at full precision where the models above
    // have 0.797885, so a bit-for-bit match is not expected.
    for (size_t i = 0; i < xs.size(); ++i)
      ASSERT_NEAR(want[0][i], got[i], 1e-5) << r->name << " x " << xs[i];
  }
}

}  // namespace elementwise_test
