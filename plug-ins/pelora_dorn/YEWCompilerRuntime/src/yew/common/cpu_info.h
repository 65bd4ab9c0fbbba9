// The process-wide record of the processor's instruction-set levels and cache sizes, filled once
// by running one probe per level under the operator library's fault guard, and the single ISA
// level derived from it.
#ifndef YEW_COMMON_CPU_INFO_H
#define YEW_COMMON_CPU_INFO_H

#include <stddef.h>
#include <stdint.h>

namespace yew::common {

// The flag of each level in the record and in a kernel's ISA mask, named as the level list
// names the set its entries are built for: isa::sse (a VEX-encoded 128-bit instruction runs),
// isa::avx (256-bit single-precision multiply and add run), isa::avx_fma (a 256-bit fused
// multiply-add runs) and isa::isa4096 (no probe sets it).
namespace isa {
#define PELORA_ISA_LEVEL(...)
#define PELORA_ISA_SET(...)
#define PELORA_ISA_WORD(name, word) constexpr uint32_t name = word;
#include "simd/isa_levels.inc"
#undef PELORA_ISA_WORD
#undef PELORA_ISA_SET
#undef PELORA_ISA_LEVEL
}  // namespace isa

struct CpuInfo {
  uint32_t flags;
  int64_t l1dCacheSize;  // bytes; 0 when not reported
  int64_t l2CacheSize;
  int64_t l3CacheSize;

  // Probes the levels and reads the cache sizes; getCpuInfo runs it once.
  void init();
};

// The record, filled on the first call (concurrent first callers wait); never null.
const CpuInfo *getCpuInfo();
// Tests only: the record's cache sizes replaced while in scope, restored after, so that the
// families that size their blocks from L2 or L3 can be run at other sizes on one machine.
class ForcedCacheSizes {
 public:
  ForcedCacheSizes(int64_t l1d, int64_t l2, int64_t l3)
      : info_(const_cast<CpuInfo *>(getCpuInfo())), saved_(*info_) {
    info_->l1dCacheSize = l1d;
    info_->l2CacheSize = l2;
    info_->l3CacheSize = l3;
  }
  // Only L2 replaced.
  explicit ForcedCacheSizes(int64_t l2)
      : ForcedCacheSizes(getCpuInfo()->l1dCacheSize, l2, getCpuInfo()->l3CacheSize) {}
  ~ForcedCacheSizes() {
    info_->l1dCacheSize = saved_.l1dCacheSize;
    info_->l2CacheSize = saved_.l2CacheSize;
    info_->l3CacheSize = saved_.l3CacheSize;
  }
  ForcedCacheSizes(const ForcedCacheSizes &) = delete;
  ForcedCacheSizes &operator=(const ForcedCacheSizes &) = delete;

 private:
  CpuInfo *info_;
  CpuInfo saved_;
};

// 4096 with flag 0x1000, else 256 with 0x100, else 1 (an AVX-only processor gives 1).
int32_t getIsaLevel();

// Overwrites info->flags from the identification leaves (0x1 SSE ... 0x80 AVX2, 0x100 FMA)
// instead of probing, and fills the three cache sizes.
void readCpuidFeatures(CpuInfo *info);
// One leaf-4 sub-leaf: ways x partitions x line size x sets as a 32-bit signed product widened
// to 64 bits; 0 for cache type 0. *inclusive (may be null) gets EDX bit 1, 0 for type 0.
int64_t cacheSizeFromCpuid(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx,
                           uint8_t *inclusive = nullptr);
// Runs the identification instruction; null outputs are skipped.
void cpuidQuery(uint32_t leaf, uint32_t subleaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx,
                uint32_t *edx);

// 0 when the probe returned, -1 when it raised a fault (such as an illegal instruction).
int runProbe(float (*probe)());

struct CpuProbe {
  uint32_t flag;
  float (*run)();
};
// The level probes in the order init runs them: FMA, AVX, VEX 128-bit.
extern const CpuProbe kCpuProbes[3];
// ORs the flag of every probe that completes; each runs whatever the others gave.
uint32_t probeLevelFlags(const CpuProbe *probes, size_t count);

float probeFma();     // one 256-bit vfmadd
float probeAvx();     // one 256-bit vmulps, one vaddps
float probeVex128();  // vxorps of a 128-bit register

}  // namespace yew::common

#endif
