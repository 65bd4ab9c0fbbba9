/*
 * Turns CPUID words into one process-wide flag and cache record, filled under a once flag.
 */
#include "yew_common/cpu_info.h"

#include <mutex>

namespace yew::common {
namespace {

CpuInfo g_info{};
std::once_flag g_once;

}  // namespace

uint32_t cpuFlagsFrom(const CpuIds &ids) {
  const bool avx = ids.leaf1_ecx & (1u << 28);
  const bool fma = ids.leaf1_ecx & (1u << 12);
  const bool avx2 = ids.max_leaf >= 7 && (ids.leaf7_ebx & (1u << 5));
  uint32_t flags = 0;
  // kCpuSse needs the AVX checks too, because its instructions are VEX-encoded.
  if (avx && osSavesYmm(ids)) {
    flags |= kCpuSse | kCpuAvx;
    if (fma && avx2) flags |= kCpuFma;
  }
  return flags;
}

const CpuInfo *getCpuInfo() {
  std::call_once(g_once, [] {
    const CpuIds ids = readCpuIds();
    g_info.flags = cpuFlagsFrom(ids);
    g_info.l1d_bytes = cacheSizeOfSubleaf(ids.max_leaf, 0, nullptr);
    g_info.l2_bytes = cacheSizeOfSubleaf(ids.max_leaf, 2, nullptr);
    g_info.l3_bytes = cacheSizeOfSubleaf(ids.max_leaf, 3, nullptr);
  });
  return &g_info;
}

uint32_t setCpuFlagsForTesting(uint32_t flags) {
  // Fills the record first; otherwise the first later getCpuInfo would overwrite the forced word.
  getCpuInfo();
  const uint32_t old = g_info.flags;
  g_info.flags = flags;
  return old;
}

}  // namespace yew::common
