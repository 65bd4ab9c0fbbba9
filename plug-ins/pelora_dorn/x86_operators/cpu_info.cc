// The process-wide CPU record: environment overrides or guarded probes, once per process.
#include <cpuid.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "isa_dispatch.h"
#include "simd/cpuid.h"
#include "yew_x86.h"

namespace {

yew_x86_cpu_info_t g_info{};
std::once_flag g_once;
std::atomic<bool> g_ready{false};  // set once the record is filled

int32_t fullCpuidMap() {
  const yew::common::CpuIds ids = yew::common::readCpuIds();
  int32_t f = 0;
  if (ids.leaf1_edx & (1u << 25)) f |= YEW_X86_ISA_SSE;
  if (ids.leaf1_edx & (1u << 26)) f |= YEW_X86_ISA_SSE2;
  if (ids.leaf1_ecx & (1u << 0)) f |= YEW_X86_ISA_SSE3;
  if (ids.leaf1_ecx & (1u << 9)) f |= YEW_X86_ISA_SSSE3;
  if (ids.leaf1_ecx & (1u << 19)) f |= YEW_X86_ISA_SSE41;
  if (ids.leaf1_ecx & (1u << 20)) f |= YEW_X86_ISA_SSE42;
  if (ids.leaf1_ecx & (1u << 28)) f |= YEW_X86_ISA_AVX;
  if (ids.max_leaf >= 7 && (ids.leaf7_ebx & (1u << 5))) f |= YEW_X86_ISA_AVX2;
  if (ids.leaf1_ecx & (1u << 12)) f |= YEW_X86_ISA_FMA;
  return f;
}

int32_t probeFlags() {
  int32_t f = 0;
  if (yew_x86_try_instruction(yew_x86_probe_fma) == 0) f |= YEW_X86_ISA_FMA;
  if (yew_x86_try_instruction(yew_x86_probe_avx) == 0) f |= YEW_X86_ISA_AVX;
  if (yew_x86_try_instruction(yew_x86_probe_sse) == 0) f |= YEW_X86_ISA_SSE;
  return f;
}

// Marks the record as filled without running the initialiser (a no-op when it already ran).
void markInitialised() { std::call_once(g_once, [] {}); }

thread_local sigjmp_buf *t_probe_jump = nullptr;
std::mutex g_probe_mutex;  // one handler installation at a time

void onProbeFault(int) {
  if (t_probe_jump) siglongjmp(*t_probe_jump, 1);
  // A fault outside a probe: fall back to the default action.
  signal(SIGILL, SIG_DFL);
  raise(SIGILL);
}

}  // namespace

extern "C" {

void yew_x86_cpu_info_init(void);  // internal; run by the getter only

void yew_x86_cpu_info_init(void) {
  const bool sse = getenv("YEW_SSE") != nullptr;
  const bool avx = getenv("YEW_AVX") != nullptr;
  const bool fma = getenv("YEW_FMA") != nullptr;
  if (sse || avx || fma) {
    // A forced flag is trusted even where the processor lacks the set: a local setting.
    if (sse) g_info.isa_flags |= YEW_X86_ISA_SSE;
    if (avx) g_info.isa_flags |= YEW_X86_ISA_AVX;
    if (fma) g_info.isa_flags |= YEW_X86_ISA_FMA;
  } else {
    g_info.cpu_index = 0;
    g_info.isa_flags |= probeFlags();
  }
  yew_x86_cache_sizes(0, &g_info);
}

yew_x86_cpu_info_t *yew_x86_get_cpu_info(void) {
  // Every operator run asks: after the first call one load, not the once machinery's calls.
  if (!g_ready.load(std::memory_order_acquire)) {
    std::call_once(g_once, yew_x86_cpu_info_init);
    g_ready.store(true, std::memory_order_release);
  }
  return &g_info;
}

bool yew_x86_cpu_info_from_cpuid(void) {
  markInitialised();
  g_info.cpu_index = 0;
  g_info.isa_flags = fullCpuidMap();
  return true;
}

bool yew_x86_set_isa_flags(unsigned flags) {
  markInitialised();
  const unsigned keep = static_cast<unsigned>(g_info.isa_flags) & ~0x141u;
  g_info.isa_flags = static_cast<int32_t>(keep | (flags & 0x141u));
  return true;
}

bool yew_x86_cpu_info_query(int cpu_index, yew_x86_cpu_info_t *out) {
  if (cpu_index < 0 || !out) return false;
  out->cpu_index = cpu_index;
  out->isa_flags = fullCpuidMap();
  return true;
}

bool yew_x86_cpu_info_probe(int cpu_index, yew_x86_cpu_info_t *out) {
  if (cpu_index < 0 || !out) return false;
  out->cpu_index = cpu_index;
  out->isa_flags |= probeFlags();
  return true;
}

void yew_x86_cache_sizes(int cpu_index, yew_x86_cpu_info_t *out) {
  if (cpu_index < 0 || !out) return;
  const uint32_t max_leaf = yew::common::readCpuIds().max_leaf;
  uint8_t inclusive = 0;
  out->l1_size = static_cast<int64_t>(yew::common::cacheSizeOfSubleaf(max_leaf, 0, nullptr));
  out->l2_size = static_cast<int64_t>(yew::common::cacheSizeOfSubleaf(max_leaf, 2, nullptr));
  out->l3_size = static_cast<int64_t>(yew::common::cacheSizeOfSubleaf(max_leaf, 3, &inclusive));
  out->l3_inclusive = inclusive;
}

void yew_x86_cpuid(int leaf, int subleaf, int *eax, int *ebx, int *ecx, int *edx) {
  unsigned a, b, c, d;
  __cpuid_count(static_cast<unsigned>(leaf), static_cast<unsigned>(subleaf), a, b, c, d);
  if (eax) *eax = static_cast<int>(a);
  if (ebx) *ebx = static_cast<int>(b);
  if (ecx) *ecx = static_cast<int>(c);
  if (edx) *edx = static_cast<int>(d);
}

void yew_x86_cache_size_from_regs(const int *eax, const int *ebx, const int *ecx, const int *edx,
                                  int64_t *size, uint8_t *inclusive) {
  if (!eax || !ebx || !ecx || !edx || !size) return;
  // 64-bit product: the 32-bit one would overflow (undefined) for caches of 2 GiB and more.
  *size = static_cast<int64_t>(yew::common::cacheSizeFromRegs(
      static_cast<uint32_t>(*eax), static_cast<uint32_t>(*ebx), static_cast<uint32_t>(*ecx),
      static_cast<uint32_t>(*edx), inclusive));
}

int yew_x86_try_instruction(float (*routine)(void)) {
  if (!routine) return -1;
  std::lock_guard<std::mutex> lock(g_probe_mutex);
  struct sigaction action {}, previous {};
  action.sa_handler = onProbeFault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NODEFER;
  if (sigaction(SIGILL, &action, &previous) != 0) return -1;
  sigjmp_buf jump;
  int result = 0;
  if (sigsetjmp(jump, 1) == 0) {
    t_probe_jump = &jump;
    volatile float sink = routine();
    (void)sink;
  } else {
    result = -1;
  }
  t_probe_jump = nullptr;
  sigaction(SIGILL, &previous, nullptr);
  return result;
}

// The probes are written in assembly so that this file stays plain x86-64: each runs exactly one
// instruction of its set, and only under the fault guard.
float yew_x86_probe_fma(void) {
  alignas(32) static const float a[8] = {0, 1, 0, 3, 0, 5, 0, 7};
  alignas(32) static const float b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  alignas(32) static const float c[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  alignas(32) float r[8];
  __asm__ volatile(
      "vmovups (%1), %%ymm0\n\t"
      "vmovups (%2), %%ymm1\n\t"
      "vfmadd231ps (%3), %%ymm1, %%ymm0\n\t"
      "vmovups %%ymm0, (%0)\n\t"
      "vzeroupper\n\t"
      :
      : "r"(r), "r"(a), "r"(b), "r"(c)
      : "xmm0", "xmm1", "memory");
  return r[3];
}

float yew_x86_probe_avx(void) {
  static const float k = 18.0f;
  float r;
  __asm__ volatile("vmovss %1, %%xmm0\n\tvmovss %%xmm0, %0" : "=m"(r) : "m"(k) : "xmm0");
  return r;
}

float yew_x86_probe_sse(void) {
  static const float k = 15.0f;
  float r;
  __asm__ volatile("movss %1, %%xmm0\n\tmovss %%xmm0, %0" : "=m"(r) : "m"(k) : "xmm0");
  return r;
}

}  // extern "C"

namespace yew_x86 {

const yew::simd::CpuFacts &cpuFacts() {
  static const yew::simd::CpuFacts facts = [] {
    const yew::common::CpuIds ids = yew::common::readCpuIds();
    return yew::simd::cpuFactsOf(ids, yew::common::osSavesYmm(ids));
  }();
  return facts;
}

bool cpuHasAvx2() { return cpuFacts().avx2; }

bool cpuHasF16c() { return cpuFacts().f16c && cpuFacts().ymm; }

bool setRuns(const char *set) {
  const yew::simd::CpuFacts &cpu = cpuFacts();
  (void)cpu;
#define PELORA_ISA_ROW(name, runs) \
  if (sameLevelName(set, #name)) return runs;
#define PELORA_ISA_LEVEL(name, flags, lanes, madd, Enum, force, admitted, runs) \
  PELORA_ISA_ROW(name, runs)
#define PELORA_ISA_SET(name, flags, lanes, madd, runs) PELORA_ISA_ROW(name, runs)
#include "simd/isa_levels.inc"
#undef PELORA_ISA_SET
#undef PELORA_ISA_LEVEL
#undef PELORA_ISA_ROW
  return false;
}

Level activeLevel() {
  const unsigned f = static_cast<unsigned>(yew_x86_get_cpu_info()->isa_flags);
  const yew::simd::CpuFacts &cpu = cpuFacts();
  (void)cpu;
  // Rows run lowest first: the last one admitted is the best.
  Level best = Level::kNone;
#define PELORA_ISA_LEVEL(name, flags, lanes, madd, Enum, force, admitted, runs) \
  if (admitted) best = Level::Enum;
#define PELORA_ISA_SET(name, flags, lanes, madd, runs)
#include "simd/isa_levels.inc"
#undef PELORA_ISA_SET
#undef PELORA_ISA_LEVEL
  return best;
}

}  // namespace yew_x86
