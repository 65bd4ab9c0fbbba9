// The CPU flag word: what each identification gives, and the variant each word selects.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "yew/cv/x86/geometry.h"
#include "yew_common/aligned_alloc.h"
#include "yew_common/cpu_info.h"

namespace {

using yew::common::CpuIds;
using yew::common::cpuFlagsFrom;

// Bits of the CPUID words: the first three belong to ECX of leaf 1, kAvx2 to EBX of leaf 7.
constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28, kFma = 1u << 12, kAvx2 = 1u << 5;

TEST(CpuInfo, FlagWordFollowsProcessorAndOs) {
  struct Case {
    const char *what;
    // In order: highest leaf, leaf 1 ECX, leaf 7 EBX and the OS-enabled state mask, where 6 covers
    // XMM and YMM and 2 covers XMM alone.
    CpuIds ids;
    uint32_t flags;
  } const cases[] = {
      {"AVX, FMA and AVX2 with OS support", {7, kOsxsave | kAvx | kFma, kAvx2, 6}, 0x141},
      {"FMA without AVX2 keeps the 256-bit level off", {7, kOsxsave | kAvx | kFma, 0, 6}, 0x41},
      {"AVX2 without FMA", {7, kOsxsave | kAvx, kAvx2, 6}, 0x41},
      {"leaf 7 beyond the highest leaf", {6, kOsxsave | kAvx | kFma, kAvx2, 6}, 0x41},
      {"OS saves no YMM state", {7, kOsxsave | kAvx | kFma, kAvx2, 2}, 0},
      {"no OSXSAVE", {7, kAvx | kFma, kAvx2, 6}, 0},
      {"no AVX", {7, kOsxsave | kFma, kAvx2, 6}, 0},
  };
  // 0x100 joins 0x41 only when FMA and a readable AVX2 bit are both present. Without OS support
  // for AVX the whole word is 0.
  for (const Case &c : cases) EXPECT_EQ(cpuFlagsFrom(c.ids), c.flags) << c.what;
}

TEST(CpuInfo, RecordIsFilledOnceForConcurrentFirstCalls) {
  std::vector<const yew::common::CpuInfo *> seen(8);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so each writes its own element through
  // a stable reference; the joins come before the reads.
  for (auto &s : seen) threads.emplace_back([&s] { s = yew::common::getCpuInfo(); });
  for (auto &t : threads) t.join();
  for (auto *s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(CpuInfo, SetterForcesEachVariant) {
  const uint32_t real = yew::common::getCpuInfo()->flags;
  struct {
    uint32_t flags;
    const char *variant;
  } const cases[] = {{0, "sse"}, {0x41, "avx"}, {0x141, "fma"}};
  for (const auto &c : cases) {
    yew::common::setCpuFlagsForTesting(c.flags);
    EXPECT_STREQ(yew::cv::x86::geometryVariant().name, c.variant) << c.flags;
  }
  // The setter returns the word it replaces, here 0x141 from the last case, and this call puts the
  // real flags back for later tests.
  EXPECT_EQ(yew::common::setCpuFlagsForTesting(real), 0x141u);
}

TEST(CpuInfo, AlignedBlocks) {
  void *p = yew::common::alignedAlloc(1000, 128);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
  yew::common::alignedFree(p);
  // An alignment that is not a power of two is refused with null.
  EXPECT_EQ(yew::common::alignedAlloc(16, 48), nullptr);
}

}  // namespace
