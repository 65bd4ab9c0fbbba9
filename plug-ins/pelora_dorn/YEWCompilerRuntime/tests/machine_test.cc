// Machine-level services: the probed CPU record (a faulting probe clears only its bit), the
// identification-leaf filler and cache sizes, half precision against numpy with F16C on and
// forced off, aligned blocks and the strided walk.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "float_bits.h"
#include "python_reference.h"
#include "x86_test_support.h"
#include "yew/common/aligned_memory.h"
#include "yew/common/cpu_info.h"
#include "yew/common/half.h"
#include "simd/cpuid.h"
#include "testing/sanitizers.h"

// Requests of impossible sizes must come back null under the address sanitizer too.
PELORA_TEST_ALLOCATIONS_MAY_FAIL()

namespace {

using namespace yew::common;

// ud2 raises an invalid-opcode fault, so the return is never reached. runProbe has to survive that
// fault and report it as -1.
float faultingProbe() {
  __asm__ volatile("ud2");
  return 0;
}

TEST(RuntimeCpuRecord, ProbedLevelsMatchWhatTheProcessorReports) {
  const CpuIds ids = readCpuIds();
  const bool ymm = osSavesYmm(ids);
  // In ecx of leaf 1, bit 28 reports AVX and bit 12 reports FMA. Neither counts unless the system
  // saves the ymm registers. The sse flag follows the AVX bit too, because its probe runs a
  // VEX-encoded instruction and would fault without AVX.
  const uint32_t expected = (ymm && (ids.leaf1_ecx & (1u << 28)) ? isa::avx | isa::sse : 0) |
                            (ymm && (ids.leaf1_ecx & (1u << 12)) ? isa::avx_fma : 0);
  const CpuInfo *info = getCpuInfo();
  // Both calls must return the same record, not a fresh copy.
  EXPECT_EQ(info, getCpuInfo());
  EXPECT_EQ(info->flags, expected) << std::hex << "flags 0x" << info->flags;
  EXPECT_EQ(getIsaLevel(), (expected & isa::avx_fma) ? 256 : 1);
  RecordProperty("flags", std::to_string(info->flags));
}

TEST(RuntimeCpuRecord, AFaultingProbeClearsOnlyItsBit) {
  const uint32_t all = probeLevelFlags(kCpuProbes, 3);
  EXPECT_EQ(all, getCpuInfo()->flags);
  for (int i = 0; i < 3; ++i) {
    // The table is copied for each round, so just one probe is replaced at a time and kCpuProbes
    // stays as it is.
    CpuProbe probes[3] = {kCpuProbes[0], kCpuProbes[1], kCpuProbes[2]};
    probes[i].run = faultingProbe;
    // With probe i faulting, the other two flags must survive, so no probe's result may depend on
    // another's. On a processor that lacks the flag anyway, the mask changes nothing.
    EXPECT_EQ(probeLevelFlags(probes, 3), all & ~kCpuProbes[i].flag) << "probe " << i;
  }
  const CpuProbe none[3] = {{isa::avx_fma, faultingProbe}, {isa::avx, faultingProbe},
                            {isa::sse, faultingProbe}};
  EXPECT_EQ(probeLevelFlags(none, 3), 0u);  // a processor or system without AVX
  EXPECT_EQ(runProbe(faultingProbe), -1);
  EXPECT_EQ(runProbe(probeVex128), (all & isa::sse) ? 0 : -1);
}

TEST(RuntimeCpuRecord, IdentificationLeavesAndCacheWords) {
  CpuInfo info{};
  readCpuidFeatures(&info);
  // The compiler's own feature test (which also asks the system for AVX state).
  __builtin_cpu_init();
  struct Feature {
    const char *name;
    bool has;
    uint32_t flag;
  };
  const Feature features[] = {
      {"sse", __builtin_cpu_supports("sse") != 0, 0x1},
      {"sse2", __builtin_cpu_supports("sse2") != 0, 0x2},
      {"sse3", __builtin_cpu_supports("sse3") != 0, 0x4},
      {"ssse3", __builtin_cpu_supports("ssse3") != 0, 0x8},
      {"sse4.1", __builtin_cpu_supports("sse4.1") != 0, 0x10},
      {"sse4.2", __builtin_cpu_supports("sse4.2") != 0, 0x20},
      {"avx", __builtin_cpu_supports("avx") != 0, 0x40},
      {"avx2", __builtin_cpu_supports("avx2") != 0, 0x80},
      {"fma", __builtin_cpu_supports("fma") != 0, 0x100}};
  for (const Feature &f : features) {
    // A feature the compiler's test reports must be set in the record. The reverse is checked only
    // for flags below 0x40, the SSE levels.
    if (f.has) {
      EXPECT_TRUE(info.flags & f.flag) << f.name;
    } else if (f.flag < 0x40) {  // the leaves alone report AVX levels the system may not save
      EXPECT_FALSE(info.flags & f.flag) << f.name;
    }
  }

  struct Words {
    uint32_t eax, ebx, ecx, edx;
    int64_t size;
    uint8_t inclusive;
  };
  // The words follow CPUID leaf 4, where each count is stored less one: ways from bit 22 of ebx,
  // partitions from bit 12, line size in its low 12 bits, and sets in ecx. The third row is 16
  // ways x 2 partitions x 64 B x 4096 sets = 8 MiB. Bit 1 of edx marks an inclusive cache, but the
  // null type gives 0 for both results although that bit is set.
  const Words rows[] = {
      {0x000, 0xffffffff, 0xffffffff, 0x2, 0, 0},                  // null cache type
      {0x121, (7u << 22) | 63u, 63, 0x0, 32 * 1024, 0},            // 8 ways x 64 B x 64 sets
      {0x143, (15u << 22) | (1u << 12) | 63u, 4095, 0x2, 16 * 2 * 64 * 4096, 1},
      {0x163, (11u << 22) | 63u, 0, 0x3, 12 * 64, 1},              // one set
  };
  for (const Words &w : rows) {
    // 9 is neither possible answer, so the check below also proves that the function writes the
    // value, even for the null cache type.
    uint8_t inclusive = 9;
    EXPECT_EQ(cacheSizeFromCpuid(w.eax, w.ebx, w.ecx, w.edx, &inclusive), w.size) << w.eax;
    EXPECT_EQ(inclusive, w.inclusive) << w.eax;
    EXPECT_EQ(cacheSizeFromCpuid(w.eax, w.ebx, w.ecx, w.edx), w.size);
  }
  uint32_t a = 0, d = 0;
  // Outputs that aren't wanted may be null. Leaf 0 returns the highest supported leaf in eax.
  cpuidQuery(0, 0, &a, nullptr, nullptr, &d);
  EXPECT_EQ(a, readCpuIds().max_leaf);
}

using yew_runtime_test::floatOf;
uint32_t bits(float f) { return yew_runtime_test::bitsOf(f); }

// Equal bit patterns; a NaN only needs to be a NaN of the same sign.
bool sameFloat(float got, float want) {
  if (std::isnan(want)) return std::isnan(got) && std::signbit(got) == std::signbit(want);
  return bits(got) == bits(want);
}

bool sameHalf(uint16_t got, uint16_t want) {
  // A half is a NaN when its five exponent bits are all ones and its fraction is not zero: 0x7c00
  // is infinity, 0x7c01 a NaN.
  const auto isNan = [](uint16_t h) { return (h & 0x7c00) == 0x7c00 && (h & 0x3ff); };
  if (isNan(want)) return isNan(got) && (got & 0x8000) == (want & 0x8000);
  return got == want;
}

struct HalfReference {
  std::vector<float> floats;
  std::vector<float> widened;    // of every half pattern
  std::vector<uint16_t> narrowed;  // of floats
};

// The reference is built on the first call and then shared, so numpy runs once. If that run fails,
// widened and narrowed stay empty, and the size checks in the test that uses them report it.
const HalfReference &halfReference() {
  static const HalfReference ref = [] {
    HalfReference r;
    // Rounding boundaries: largest half, overflow threshold, ties, subnormal limits, NaNs.
    const uint32_t edges[] = {0x477fe000, 0x477fefff, 0x477ff000, 0x3f800800, 0x3f801800,
                              0x38800000, 0x387fc000, 0x387fe000, 0x33800000, 0x33000000,
                              0x33000001, 0x80000000, 0x7f800000, 0xff800000, 0x7fc00000,
                              0xffc00000, 0x7f800001, 0xff812345};
    for (uint32_t e : edges) r.floats.push_back(floatOf(e));
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(82);
    std::uniform_int_distribution<uint32_t> any;
    std::uniform_real_distribution<float> near(-70000.0f, 70000.0f);
    // After the edge values, odd positions take arbitrary bit patterns, which bring in NaNs,
    // subnormals and huge values. Even positions take values up to 70000 either way, just beyond
    // the largest half, 65504, where rounding matters most.
    while (r.floats.size() < 1000000)
      r.floats.push_back(r.floats.size() % 2 ? floatOf(any(rng)) : near(rng));
    yew_x86_test::Values in(r.floats.begin(), r.floats.end());
    const std::vector<yew_x86_test::Values> out = yew_x86_test::pythonReference(
        "halves = np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16)\n"
        "outputs.append(halves.astype(np.float32).view(np.uint32))\n"
        "with np.errstate(over='ignore', invalid='ignore'):\n"
        "    outputs.append(inputs[0].astype(np.float32).astype(np.float16).view(np.uint16))\n",
        {in});
    if (out.size() == 2) {
      // The script returns bit patterns as integers. A double holds every 32-bit integer exactly,
      // so the cast back loses nothing.
      for (double u : out[0]) r.widened.push_back(floatOf(static_cast<uint32_t>(u)));
      for (double h : out[1]) r.narrowed.push_back(static_cast<uint16_t>(h));
    }
    return r;
  }();
  return ref;
}

// Runs the body with F16C allowed (where the processor has it) and forced off.
template <class Body>
void bothPaths(Body body) {
  // A failed ASSERT inside the body leaves only the body, so the loop goes on and the hardware
  // path is allowed again at the end for later tests.
  for (bool hardware : {true, false}) {
    SCOPED_TRACE(hardware ? "F16C allowed" : "F16C forced off");
    setHalfHardwareAllowed(hardware);
    body();
  }
  setHalfHardwareAllowed(true);
}

TEST(RuntimeHalf, EveryPatternAndAMillionFloatsMatchNumpy) {
  const HalfReference &ref = halfReference();
  ASSERT_EQ(ref.widened.size(), 65536u) << "numpy reference did not run";
  ASSERT_EQ(ref.narrowed.size(), ref.floats.size());
  std::vector<uint16_t> all(65536);
  for (uint32_t i = 0; i < 65536; ++i) all[i] = static_cast<uint16_t>(i);
  bothPaths([&] {
    std::vector<float> wide(65536);
    halfToFloat(all.data(), wide.data(), all.size());
    for (uint32_t i = 0; i < 65536; ++i)
      ASSERT_TRUE(sameFloat(wide[i], ref.widened[i]))
          << std::hex << "half 0x" << i << " gave 0x" << bits(wide[i]) << ", numpy 0x"
          << bits(ref.widened[i]);
    std::vector<uint16_t> narrow(ref.floats.size());
    floatToHalf(ref.floats.data(), narrow.data(), narrow.size());
    for (size_t i = 0; i < narrow.size(); ++i)
      ASSERT_TRUE(sameHalf(narrow[i], ref.narrowed[i]))
          << std::hex << "float 0x" << bits(ref.floats[i]) << " gave 0x" << narrow[i]
          << ", numpy 0x" << ref.narrowed[i];
  });
}

TEST(RuntimeHalf, RoundingRowsAndScalarEntries) {
  struct Row {
    float in;
    uint16_t half;
    float back;
  };
  // 65520 lies midway between 65504, the largest half, and 65536, and it rounds to infinity; the
  // float just below it still gives 65504.
  const Row rows[] = {
      {65520.0f, 0x7c00, INFINITY},
      {65519.99609375f, 0x7bff, 65504.0f},
      {1.0009765625f, 0x3c01, 1.0009765625f},
      {1.00048828125f, 0x3c00, 1.0f},          // tie, to even
      {1.00146484375f, 0x3c02, 1.001953125f},  // tie, to even upwards
      {-0.0f, 0x8000, -0.0f},
      {0x1p-24f, 0x0001, 0x1p-24f},
      {0x1p-25f, 0x0000, 0.0f},  // tie, to zero
  };
  bothPaths([&] {
    for (const Row &r : rows) {
      EXPECT_EQ(floatToHalfScalar(r.in), r.half) << r.in;
      // The bits are compared because -0.0f == 0.0f would hold and hide a lost sign.
      EXPECT_EQ(bits(halfToFloatScalar(r.half)), bits(r.back)) << std::hex << r.half;
    }
  });
}

TEST(RuntimeHalf, CountsTouchExactlyTheirElements) {
  bothPaths([] {
    // Eight floats fill one 256-bit register, so the counts cover no work, less than one register,
    // exactly one, and one with five left over.
    for (size_t n : {0, 7, 8, 13}) {
      SCOPED_TRACE("count " + std::to_string(n));
      // Inputs and outputs end at an inaccessible page, canaries before them.
      yew_x86_test::GuardedBuffer<uint16_t> h(n), back(n);
      yew_x86_test::GuardedBuffer<float> f(n);
      // 0xbc00 is -1.0 and each step of the fraction is 1/1024, so i = 1 gives 0xbc03 = -(1 +
      // 3/1024). These values are exact in both formats, which allows plain equality after the
      // round trip.
      for (size_t i = 0; i < n; ++i) h[i] = static_cast<uint16_t>(0xbc00 + 3 * i);
      halfToFloat(h.data(), f.data(), n);
      for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(f[i], -(1.0f + static_cast<float>(3 * i) / 1024.0f)) << i;
      floatToHalf(f.data(), back.data(), n);
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(back[i], h[i]) << i;
      EXPECT_TRUE(h.canariesIntact() && f.canariesIntact() && back.canariesIntact());
    }
  });
}

TEST(RuntimeAlignedMemory, AlignmentsSizesAndRefusals) {
  for (uint64_t alignment : {1, 2, 4, 8, 16, 64, 4096}) {
    // Size 0 must also give a non-null block at the requested alignment, and that block is freed
    // like the others.
    for (uint64_t size : {0, 1, 100, 65536}) {
      void *p = alignedAlloc(size, alignment);
      ASSERT_NE(p, nullptr) << size << " at " << alignment;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
      memset(p, 0x5a, size);  // the whole block is usable
      (alignment == 64 ? alignedFree2 : alignedFree)(p);
    }
  }
  // Around the size from which blocks move to huge pages: below, exact fit and one past, with an
  // alignment below the huge page and one above it.
  const uint64_t kFourMiB = uint64_t{4} << 20;
  for (uint64_t alignment : {uint64_t{64}, kFourMiB}) {
    for (uint64_t size : {kFourMiB - 1, kFourMiB, kFourMiB + 1}) {
      void *p = alignedAlloc(size, alignment);
      ASSERT_NE(p, nullptr) << size << " at " << alignment;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
      memset(p, 0x5a, size);
      alignedFree(p);
    }
  }
  // An alignment must be a power of two and not zero; anything else gets null.
  for (uint64_t alignment : {0, 3, 48, 65}) EXPECT_EQ(alignedAlloc(16, alignment), nullptr);
  EXPECT_EQ(alignedAlloc(UINT64_MAX, 64), nullptr);
  // This size is already a multiple of 64, so rounding it up would not overflow, but adding
  // another 64 bytes would wrap to 0. The request must come back null and not as a tiny block.
  EXPECT_EQ(alignedAlloc2(UINT64_MAX - 63, 64), nullptr);
  // The size need not be a multiple of the alignment.
  void *p = alignedAlloc2(8, 64);
  EXPECT_NE(p, nullptr);
  alignedFree(p);
  alignedFree(nullptr);
  alignedFree2(nullptr);
}

TEST(RuntimeAlignedMemory, StridedWalk) {
  uint8_t bytes[16];
  struct Case {
    int64_t start, stride;
    uint64_t count;
    std::vector<int64_t> offsets;
  };
  // The stride counts bytes and may be negative: from 12 with -4 the walk visits 12, 8, 4, 0. A
  // zero stride visits the same place count times, and a zero count never calls the function.
  const Case cases[] = {{0, 4, 0, {}}, {0, 4, 4, {0, 4, 8, 12}}, {12, -4, 4, {12, 8, 4, 0}},
                        {5, 0, 3, {5, 5, 5}}};
  for (const Case &c : cases) {
    std::vector<int64_t> seen;
    forEachStrided(bytes + c.start, c.stride, c.count,
                   [&](uint8_t *p) { seen.push_back(p - bytes); });
    EXPECT_EQ(seen, c.offsets) << c.start << " " << c.stride;
  }
}

}  // namespace
