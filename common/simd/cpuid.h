// Processor identification shared by the kernel libraries: the raw registers they decide from and
// the deterministic cache parameters of leaf 4.
#ifndef PELORA_COMMON_SIMD_CPUID_H
#define PELORA_COMMON_SIMD_CPUID_H

#include <stdint.h>

namespace yew::common {

// What processor identification reports, as the flag words are derived from it.
struct CpuIds {
  uint32_t max_leaf;
  uint32_t leaf1_ecx;
  uint32_t leaf7_ebx;
  uint64_t xcr0;  // extended control register 0; meaningful only with OSXSAVE
  uint32_t leaf1_edx = 0;  // last, so that shorter initialisers stay valid
};

// Reads this processor once per call (no caching).
CpuIds readCpuIds();

// True when the OS saves the SSE and AVX register state across switches (VEX code may run).
bool osSavesYmm(const CpuIds &ids);

// One leaf-4 subleaf: ways x partitions x line size x sets, in 64 bits; 0 for cache type 0.
// *inclusive (may be NULL) receives EDX bit 1, 0 for type 0.
uint64_t cacheSizeFromRegs(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx,
                           uint8_t *inclusive);

// The same for subleaf `sub` of this processor; 0 when leaf 4 is beyond max_leaf.
uint64_t cacheSizeOfSubleaf(uint32_t max_leaf, unsigned sub, uint8_t *inclusive);

}  // namespace yew::common

#endif
