// Half-precision conversion: every half value and a million random floats against numpy, the
// F16C and scalar bodies against each other, and tails that write nothing past n.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "fp16.h"
#include "x86_test_support.h"
#include "testing/read_file.h"

namespace {

using yew_x86::Fp16Body;

// The element count is rounded down, so trailing bytes that don't fill a T are dropped. The size
// checks in the tests then catch a short file.
template <class T>
std::vector<T> readFile(const std::string &path) {
  const std::string bytes = pelora_testing::readFile(path);
  std::vector<T> out(bytes.size() / sizeof(T));
  memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// Comparing bit patterns tells -0 from 0 and lets NaNs be compared, which == on floats can't do.
uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// half_to_float is indexed by the half's own bit pattern, and float_to_half runs parallel to
// floats. Both stay empty when the Python run fails, so a test must check their size before
// indexing.
struct Reference {
  std::vector<float> floats;          // inputs: random bit patterns and chosen boundaries
  std::vector<float> half_to_float;   // numpy's value of every half
  std::vector<uint16_t> float_to_half;
};

// The lambda runs once, on the first call, and the tests then share its result. The fixed seed
// gives the same inputs on each run.
const Reference &reference() {
  static Reference ref = [] {
    Reference r;
    std::mt19937 rng(47);
    std::uniform_int_distribution<uint32_t> any;
    // Most random bit patterns lie outside the range of a half, so this second source fills that
    // range and goes a little past 65504 to reach overflow.
    std::uniform_real_distribution<float> near(-70000.0f, 70000.0f);
    // Boundaries of rounding: the largest half, the overflow threshold, the subnormal limits.
    const uint32_t edges[] = {0x477fe000, 0x477fefff, 0x477ff000, 0x38800000, 0x387fffff,
                              0x33000000, 0x33000001, 0x337fffff, 0x80000000, 0x7f800000,
                              0x7fc00000, 0x7f800001, 0xff812345, 0x3f801000, 0x3f803000};
    // Worked cases: 0x477fefff still rounds to 65504, while 0x477ff000 is 65520, a tie that goes
    // to infinity. 0x33000000 is 2^-25, a tie that goes to zero, and the next float up gives the
    // smallest subnormal. 0x3f801000 ties down to 0x3c00, 0x3f803000 ties up to 0x3c02.
    for (uint32_t e : edges) {
      float f;
      memcpy(&f, &e, 4);
      r.floats.push_back(f);
    }
    while (r.floats.size() < 1000000) {
      const uint32_t u = any(rng);
      float f;
      memcpy(&f, &u, 4);
      // Odd positions take the raw bit pattern, even ones the value in range.
      r.floats.push_back(r.floats.size() % 2 ? f : near(rng));
    }
    char dir[] = "/tmp/yew_fp16_XXXXXX";
    // Returning early leaves the numpy arrays empty, which the tests report as a reference that
    // did not run.
    if (!mkdtemp(dir)) return r;
    const std::string in = std::string(dir) + "/in", f32 = std::string(dir) + "/f32",
                      f16 = std::string(dir) + "/f16";
    FILE *fp = fopen(in.c_str(), "wb");
    fwrite(r.floats.data(), sizeof(float), r.floats.size(), fp);
    fclose(fp);
    const std::string cmd = std::string(YEW_X86_TEST_PYTHON) + " " + YEW_X86_FP16_REFERENCE +
                            " " + in + " " + f32 + " " + f16;
    // Results are read only after a zero exit status, so partial output of a failed script is not
    // used.
    if (system(cmd.c_str()) == 0) {
      r.half_to_float = readFile<float>(f32);
      r.float_to_half = readFile<uint16_t>(f16);
    }
    // The files go first because rmdir removes only an empty directory.
    unlink(in.c_str());
    unlink(f32.c_str());
    unlink(f16.c_str());
    rmdir(dir);
    return r;
  }();
  return ref;
}

std::vector<const Fp16Body *> bodies() {
  std::vector<const Fp16Body *> b{&yew_x86::kFp16Scalar};
  // The F16C body would fault on a processor without those instructions, so it joins the list only
  // after the check.
  if (yew_x86::cpuHasF16c()) b.push_back(&yew_x86::kFp16F16c);
  return b;
}

// numpy keeps a NaN's payload as it is; the conversion instructions quiet it. Every other value
// must match numpy bit for bit.
void expectHalfNaNOrEqual(uint16_t got, uint16_t want, float from, const char *body) {
  // An infinity has the same full exponent but a zero mantissa, so it takes the exact comparison.
  const bool want_nan = (want & 0x7c00) == 0x7c00 && (want & 0x3ff);
  if (want_nan) {
    // The mask keeps sign, exponent and the quiet bit and drops the rest of the payload. For a
    // wanted 0xfc09, a result of 0xfe09 masks to 0xfe00 and passes.
    EXPECT_EQ(got & 0xfe00, (want & 0x8000) | 0x7e00) << body << " " << std::hex << bits(from);
  } else {
    EXPECT_EQ(got, want) << body << " " << std::hex << bits(from);
  }
}

TEST(Fp16, EveryHalfValueMatchesNumpy) {
  const Reference &ref = reference();
  ASSERT_EQ(ref.half_to_float.size(), 65536u) << "numpy reference did not run";
  std::vector<uint16_t> all(65536);
  for (uint32_t i = 0; i < 65536; ++i) all[i] = static_cast<uint16_t>(i);
  for (const Fp16Body *b : bodies()) {
    std::vector<float> out(65536);
    b->to_fp32(all.data(), out.data(), all.size());
    int mismatches = 0;
    // Stops after ten mismatches, so a broken body doesn't print thousands of lines.
    for (uint32_t i = 0; i < 65536 && mismatches < 10; ++i) {
      const float want = ref.half_to_float[i];
      // Setting the quiet bit on both sides ignores only that bit: 0x7f802000 and 0x7fc02000
      // agree, but a different payload or sign still fails.
      const bool ok = std::isnan(want) ? (std::isnan(out[i]) &&
                                          (bits(out[i]) | 0x400000u) == (bits(want) | 0x400000u))
                                       : bits(out[i]) == bits(want);
      if (!ok) {
        ++mismatches;
        ADD_FAILURE() << b->name << " half 0x" << std::hex << i << " gave 0x" << bits(out[i])
                      << ", numpy 0x" << bits(want);
      }
    }
    // Round trip: every non-NaN half comes back unchanged.
    std::vector<uint16_t> back(65536);
    // Each half is exactly representable as a float, so no rounding is involved on the way back.
    b->to_fp16(out.data(), back.data(), out.size());
    for (uint32_t i = 0; i < 65536; ++i)
      if (!std::isnan(out[i])) {
        ASSERT_EQ(back[i], i) << b->name;
      }
  }
}

TEST(Fp16, RandomFloatsRoundToNearestEvenAsNumpy) {
  const Reference &ref = reference();
  ASSERT_EQ(ref.float_to_half.size(), ref.floats.size()) << "numpy reference did not run";
  for (const Fp16Body *b : bodies()) {
    std::vector<uint16_t> out(ref.floats.size());
    b->to_fp16(ref.floats.data(), out.data(), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
      expectHalfNaNOrEqual(out[i], ref.float_to_half[i], ref.floats[i], b->name);
      // EXPECT doesn't stop the loop, so this return limits the report to the first bad value out
      // of a million.
      if (HasFailure()) return;
    }
  }
}

TEST(Fp16, ScalarBodyMatchesTheInstructionsBitForBit) {
  if (!yew_x86::cpuHasF16c()) GTEST_SKIP() << "no F16C on this processor";
  const Reference &ref = reference();
  std::vector<uint16_t> a(ref.floats.size()), b(ref.floats.size());
  yew_x86::kFp16Scalar.to_fp16(ref.floats.data(), a.data(), a.size());
  yew_x86::kFp16F16c.to_fp16(ref.floats.data(), b.data(), b.size());
  // Stricter than the numpy comparison: NaN payloads must agree between the two bodies as well.
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << std::hex << bits(ref.floats[i]);
  std::vector<uint16_t> all(65536);
  for (uint32_t i = 0; i < 65536; ++i) all[i] = static_cast<uint16_t>(i);
  std::vector<float> fa(65536), fb(65536);
  yew_x86::kFp16Scalar.to_fp32(all.data(), fa.data(), all.size());
  yew_x86::kFp16F16c.to_fp32(all.data(), fb.data(), all.size());
  for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(bits(fa[i]), bits(fb[i])) << std::hex << i;
}

TEST(Fp16, ShortArraysWriteExactlyN) {
  // The counts sit on and around 4 and 8, the group sizes of the F16C instructions, so full
  // groups, tails and the empty array are all covered.
  const size_t counts[] = {0, 1, 3, 4, 5, 7, 8, 9};
  for (const Fp16Body *b : bodies()) {
    for (size_t n : counts) {
      SCOPED_TRACE(std::string(b->name) + " n=" + std::to_string(n));
      yew_x86_test::GuardedBuffer<uint16_t> h(n);
      yew_x86_test::GuardedBuffer<float> f(n);
      for (size_t i = 0; i < n; ++i) h[i] = static_cast<uint16_t>(0x3c00 + i);  // 1, 1.00098...
      b->to_fp32(h.data(), f.data(), n);
      // Halves from 1 to 2 are 1/1024 apart, so 0x3c00 + 8 is 1.0078125, exact in float.
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(f[i], 1.0f + static_cast<float>(i) / 1024.0f);
      yew_x86_test::GuardedBuffer<uint16_t> back(n);
      b->to_fp16(f.data(), back.data(), n);
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(back[i], h[i]);
      // h is only read by the conversion, so its canaries also show that the source side was left
      // alone.
      EXPECT_TRUE(h.canariesIntact() && f.canariesIntact() && back.canariesIntact());
    }
  }
  // The entry points take the same path, and ignore NULL.
  yew_x86_test::GuardedBuffer<float> f(7);
  // Seven values never fill a group of eight. They include infinity, the smallest subnormal,
  // negative zero and the largest half.
  const uint16_t h[7] = {0x3c00, 0xc000, 0x7c00, 0x0001, 0x8000, 0x3555, 0x7bff};
  yew_x86_fp16_to_fp32(h, f.data(), 7);
  EXPECT_EQ(f[1], -2.0f);
  EXPECT_EQ(f[3], 0x1p-24f);
  EXPECT_EQ(f[6], 65504.0f);
  yew_x86_fp16_to_fp32(nullptr, f.data(), 7);
  yew_x86_fp32_to_fp16(f.data(), nullptr, 7);
  EXPECT_TRUE(f.canariesIntact());
}

}  // namespace
