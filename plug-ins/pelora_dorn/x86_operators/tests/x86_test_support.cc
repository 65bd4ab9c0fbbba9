#include "x86_test_support.h"


namespace yew_x86_test {

std::vector<LevelCase> supportedLevels() {
  const yew::simd::CpuFacts &cpu = yew_x86::cpuFacts();
  (void)cpu;
  // Every level of the list that a record flag forces and this processor runs, best first.
  std::vector<LevelCase> levels;
#define PELORA_ISA_LEVEL(name, flags, lanes, madd, Enum, force, admitted, runs) \
  if ((force) != 0 && (runs)) levels.insert(levels.begin(), {yew_x86::Level::Enum, force});
#define PELORA_ISA_SET(name, flags, lanes, madd, runs)
#include "simd/isa_levels.inc"
#undef PELORA_ISA_SET
#undef PELORA_ISA_LEVEL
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
