// The processor facts the level list's tests read (common/simd/isa_levels.inc, column `runs`
// and `admitted`), filled from the raw identification registers by each library that decides.
#ifndef PELORA_COMMON_SIMD_ISA_LEVELS_H
#define PELORA_COMMON_SIMD_ISA_LEVELS_H

#include <stdint.h>

namespace yew::simd {

struct CpuFacts {
  bool ymm;  // the OS saves the 256-bit register state
  bool sse41, avx, fma, avx2, f16c;  // the processor's own bits, whatever the OS saves
};

// From leaf 1 ECX and leaf 7 EBX (Ids: max_leaf, leaf1_ecx, leaf7_ebx) and whether the OS
// saves the 256-bit state.
template <class Ids>
CpuFacts cpuFactsOf(const Ids &ids, bool ymm) {
  const auto bit = [](uint32_t word, int b) { return ((word >> b) & 1u) != 0; };
  CpuFacts c{};
  c.ymm = ymm;
  c.sse41 = bit(ids.leaf1_ecx, 19);
  c.avx = bit(ids.leaf1_ecx, 28);
  c.fma = bit(ids.leaf1_ecx, 12);
  c.f16c = bit(ids.leaf1_ecx, 29);
  c.avx2 = ids.max_leaf >= 7 && bit(ids.leaf7_ebx, 5);
  return c;
}

}  // namespace yew::simd

#endif
