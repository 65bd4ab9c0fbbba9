/*
 * Reads the processor's identification registers once, turns them into feature flags and cache
 * sizes, and shares the result process-wide. Reading is kept apart from interpreting, so flags can
 * also be derived from a hand-made CpuIds. The shared record is filled on first use, and only the
 * testing hook changes it afterwards.
 */
#include "yew_common/cpu_info.h"

#include <cpuid.h>

#include <mutex>

namespace yew::common {
namespace {

CpuIds readCpuIds() {
  CpuIds ids{};
  unsigned a, b, c, d;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return ids;
  ids.max_leaf = a;
  if (ids.max_leaf >= 1 && __get_cpuid(1, &a, &b, &c, &d)) ids.leaf1_ecx = c;
  if (ids.max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    ids.leaf7_ebx = b;
  }
  // xgetbv faults unless the OS has enabled it, which this bit reports.
  if (ids.leaf1_ecx & (1u << 27)) {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    ids.xcr0 = (static_cast<uint64_t>(hi) << 32) | lo;
  }
  return ids;
}

// Deterministic cache parameters, leaf 4: ways x partitions x line size x sets.
uint64_t cacheBytes(uint32_t max_leaf, unsigned sub) {
  if (max_leaf < 4) return 0;
  unsigned a, b, c, d;
  __cpuid_count(4, sub, a, b, c, d);
  if ((a & 0x1f) == 0) return 0;
  // The fields are stored minus one: 8 ways, 1 partition, 64-byte lines and 64 sets give 32768
  // bytes.
  return static_cast<uint64_t>((b >> 22) + 1) * (((b >> 12) & 0x3ff) + 1) * ((b & 0xfff) + 1) *
         (static_cast<uint64_t>(c) + 1);
}

CpuInfo g_info{};
std::once_flag g_once;

}  // namespace

uint32_t cpuFlagsFrom(const CpuIds &ids) {
  const bool osxsave = ids.leaf1_ecx & (1u << 27);
  const bool avx = ids.leaf1_ecx & (1u << 28);
  const bool fma = ids.leaf1_ecx & (1u << 12);
  const bool avx2 = ids.max_leaf >= 7 && (ids.leaf7_ebx & (1u << 5));
  // The OS must save the SSE and AVX register state across switches.
  const bool ymm_saved = osxsave && (ids.xcr0 & 0x6) == 0x6;
  uint32_t flags = 0;
  if (avx && ymm_saved) {
    flags |= kCpuSse | kCpuAvx;
    if (fma && avx2) flags |= kCpuFma;
  }
  return flags;
}

const CpuInfo *getCpuInfo() {
  std::call_once(g_once, [] {
    const CpuIds ids = readCpuIds();
    g_info.flags = cpuFlagsFrom(ids);
    g_info.l1d_bytes = cacheBytes(ids.max_leaf, 0);
    g_info.l2_bytes = cacheBytes(ids.max_leaf, 2);
    g_info.l3_bytes = cacheBytes(ids.max_leaf, 3);
  });
  return &g_info;
}

uint32_t setCpuFlagsForTesting(uint32_t flags) {
  // Forces the one-time fill first; otherwise a later first use would overwrite the test's flags.
  getCpuInfo();
  const uint32_t old = g_info.flags;
  g_info.flags = flags;
  return old;
}

}  // namespace yew::common
