// The CPU flag record of the kernels: which vector levels this processor and its OS can run.
#ifndef YEW_CV_YEW_COMMON_CPU_INFO_H
#define YEW_CV_YEW_COMMON_CPU_INFO_H

#include <stdint.h>

#include "simd/cpuid.h"

namespace yew::common {

enum CpuFlag : uint32_t {
  kCpuSse = 0x1,    // VEX-encoded 128-bit instructions
  kCpuAvx = 0x40,   // 256-bit AVX arithmetic
  kCpuFma = 0x100,  // 256-bit fused multiply-add together with AVX2 integer instructions
};

struct CpuInfo {
  uint32_t flags;
  uint64_t l1d_bytes;
  uint64_t l2_bytes;
  uint64_t l3_bytes;
};

// The process-wide record, filled once on first use.
const CpuInfo *getCpuInfo();

// The flag word for the given identification. 0x100 needs AVX2 besides FMA: the 256-bit
// kernels use AVX2 integer instructions, which FMA-only processors lack.
uint32_t cpuFlagsFrom(const CpuIds &ids);

// Tests only: replaces the flag word (all variants can then be run on one machine) and
// returns the previous one. Not exported from the library.
uint32_t setCpuFlagsForTesting(uint32_t flags);

// Tests only: the flag word replaced while in scope, restored after.
class ForcedCpuFlags {
 public:
  explicit ForcedCpuFlags(uint32_t flags) : old_(setCpuFlagsForTesting(flags)) {}
  ~ForcedCpuFlags() { setCpuFlagsForTesting(old_); }
  ForcedCpuFlags(const ForcedCpuFlags &) = delete;
  ForcedCpuFlags &operator=(const ForcedCpuFlags &) = delete;

 private:
  uint32_t old_;
};

}  // namespace yew::common

#endif
