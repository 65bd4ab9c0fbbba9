/*
 * Collects raw CPUID and XCR0 values into a CpuIds that osSavesYmm tests without touching the
 * processor again; cache sizes are decoded separately, from registers passed in or read from leaf
 * 4.
 */
#include "simd/cpuid.h"

#include <cpuid.h>

namespace yew::common {

CpuIds readCpuIds() {
  CpuIds ids{};
  unsigned a, b, c, d;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return ids;
  ids.max_leaf = a;
  if (ids.max_leaf >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
    ids.leaf1_ecx = c;
    ids.leaf1_edx = d;
  }
  // __cpuid_count does not check the leaf range as __get_cpuid does, so max_leaf must.
  if (ids.max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    ids.leaf7_ebx = b;
  }
  // xgetbv faults unless OSXSAVE (bit 27) is set; otherwise xcr0 stays 0.
  if (ids.leaf1_ecx & (1u << 27)) {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    ids.xcr0 = (static_cast<uint64_t>(hi) << 32) | lo;
  }
  return ids;
}

bool osSavesYmm(const CpuIds &ids) {
  return (ids.leaf1_ecx & (1u << 27)) && (ids.xcr0 & 0x6) == 0x6;
}

uint64_t cacheSizeFromRegs(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx,
                           uint8_t *inclusive) {
  if ((eax & 0x1f) == 0) {
    if (inclusive) *inclusive = 0;
    return 0;
  }
  if (inclusive) *inclusive = (edx >> 1) & 1;
  // Each field is stored minus one: ebx 0x01C0003F with ecx 63 gives 8 * 1 * 64 * 64 = 32768
  // bytes.
  return static_cast<uint64_t>((ebx >> 22) + 1) * (((ebx >> 12) & 0x3ff) + 1) *
         ((ebx & 0xfff) + 1) * (static_cast<uint64_t>(ecx) + 1);
}

uint64_t cacheSizeOfSubleaf(uint32_t max_leaf, unsigned sub, uint8_t *inclusive) {
  if (max_leaf < 4) {
    if (inclusive) *inclusive = 0;
    return 0;
  }
  unsigned a, b, c, d;
  __cpuid_count(4, sub, a, b, c, d);
  return cacheSizeFromRegs(a, b, c, d, inclusive);
}

}  // namespace yew::common
