#include "x86_test_support.h"

#include "yew_common/cpuid.h"

namespace yew_x86_test {

std::vector<LevelCase> supportedLevels() {
  const yew::common::CpuIds ids = yew::common::readCpuIds();
  const bool ymm = yew::common::osSavesYmm(ids);
  const bool avx = ymm && (ids.leaf1_ecx & (1u << 28));
  const bool fma = avx && (ids.leaf1_ecx & (1u << 12)) && ids.max_leaf >= 7 &&
                   (ids.leaf7_ebx & (1u << 5));
  std::vector<LevelCase> levels;
  if (fma) levels.push_back({yew_x86::Level::kFma, YEW_X86_ISA_FMA});
  if (avx) levels.push_back({yew_x86::Level::kAvx, YEW_X86_ISA_AVX});
  levels.push_back({yew_x86::Level::kSse, YEW_X86_ISA_SSE});
  return levels;
}

void forEachLevel(const std::function<void(yew_x86::Level)> &body) {
  const ScopedIsaFlags keep;
  for (const LevelCase &c : supportedLevels()) {
    yew_x86_set_isa_flags(c.flags);
    SCOPED_TRACE(std::string("level ") + yew_x86::levelName(c.level));
    ASSERT_EQ(yew_x86::activeLevel(), c.level);
    body(c.level);
  }
}

}  // namespace yew_x86_test
