/*
 * Finds which vector instruction levels work by running a sample of each under a fault guard, and
 * takes the data cache sizes from CPUID leaf 4. getCpuInfo fills one shared record behind a once
 * flag, and getIsaLevel reduces that record's flags to a single number. readCpuidFeatures is a
 * separate route that fills a caller's record from the processor's feature bits without running
 * any probe.
 */
#include "yew/common/cpu_info.h"

#include <cpuid.h>

#include <mutex>

#include "simd/cpuid.h"
#include "yew_x86.h"

namespace yew::common {
namespace {

CpuInfo g_cpuInfo{};
std::once_flag g_cpuInfoOnce;

}  // namespace

const CpuProbe kCpuProbes[3] = {
    {isa::avx_fma, probeFma}, {isa::avx, probeAvx}, {isa::sse, probeVex128}};

int runProbe(float (*probe)()) { return yew_x86_try_instruction(probe); }

uint32_t probeLevelFlags(const CpuProbe *probes, size_t count) {
  uint32_t flags = 0;
  for (size_t i = 0; i < count; ++i)
    if (runProbe(probes[i].run) == 0) flags |= probes[i].flag;
  return flags;
}

void cpuidQuery(uint32_t leaf, uint32_t subleaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx,
                uint32_t *edx) {
  unsigned a, b, c, d;
  __cpuid_count(leaf, subleaf, a, b, c, d);
  if (eax) *eax = a;
  if (ebx) *ebx = b;
  if (ecx) *ecx = c;
  if (edx) *edx = d;
}

int64_t cacheSizeFromCpuid(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx,
                           uint8_t *inclusive) {
  // The low 32 bits of the wide product are the 32-bit product; kept signed as stored.
  const uint64_t wide = cacheSizeFromRegs(eax, ebx, ecx, edx, inclusive);
  // A product of 0x80000000 comes back as -2147483648, while 12 ways x 1 partition x 64 bytes x 64
  // sets gives 49152 unchanged.
  return static_cast<int32_t>(static_cast<uint32_t>(wide));
}

namespace {

void readCacheSizes(CpuInfo *info) {
  int64_t *const sizes[3] = {&info->l1dCacheSize, &info->l2CacheSize, &info->l3CacheSize};
  // Sub-leaf 1 is skipped because on Intel processors it usually describes the L1 instruction
  // cache.
  const uint32_t subleaves[3] = {0, 2, 3};
  // Asked for a leaf above its maximum, CPUID may return another leaf's data, so the sizes stay 0
  // then.
  const bool hasLeaf4 = readCpuIds().max_leaf >= 4;
  for (int i = 0; i < 3; ++i) {
    *sizes[i] = 0;
    if (!hasLeaf4) continue;
    uint32_t a, b, c, d;
    cpuidQuery(4, subleaves[i], &a, &b, &c, &d);
    *sizes[i] = cacheSizeFromCpuid(a, b, c, d);
  }
}

}  // namespace

void CpuInfo::init() {
  flags = probeLevelFlags(kCpuProbes, 3);
  readCacheSizes(this);
}

const CpuInfo *getCpuInfo() {
  std::call_once(g_cpuInfoOnce, [] { g_cpuInfo.init(); });
  return &g_cpuInfo;
}

int32_t getIsaLevel() {
  const uint32_t flags = getCpuInfo()->flags;
  if (flags & isa::isa4096) return 4096;
  if (flags & isa::avx_fma) return 256;
  return 1;
}

void readCpuidFeatures(CpuInfo *info) {
  const CpuIds ids = readCpuIds();
  struct Bit {
    uint32_t word, bit, flag;
  };
  // word 0: leaf 1 EDX, 1: leaf 1 ECX, 2: leaf 7 EBX
  static const Bit kBits[] = {{0, 25, 0x1}, {0, 26, 0x2},  {1, 0, 0x4},   {1, 9, 0x8},
                              {1, 19, 0x10}, {1, 20, 0x20}, {1, 28, 0x40}, {2, 5, 0x80},
                              {1, 12, 0x100}};
  const uint32_t words[3] = {ids.leaf1_edx, ids.leaf1_ecx, ids.leaf7_ebx};
  uint32_t flags = 0;
  // For {1, 12, 0x100}, a leaf 1 ECX of 0x1000 has bit 12 set, so 0x100 is added.
  for (const Bit &b : kBits)
    if (words[b.word] & (1u << b.bit)) flags |= b.flag;
  info->flags = flags;
  readCacheSizes(info);
}

}  // namespace yew::common
