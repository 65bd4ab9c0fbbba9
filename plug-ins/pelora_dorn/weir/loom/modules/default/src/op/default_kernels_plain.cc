// The plain member of default_kernels.inc, and the choice among the members.
#include "default_kernels_body.h"
#include "yew_x86.h"

namespace {

// Instantiates the shared kernel body with one float per vector, and picks the set to run:
// default_kernels turns the CPU flags into a level and scans the list from default_kernel_sets for
// the highest member not above it.
struct plain_lanes {
  using V = float;
  static constexpr uint64_t W = 1;
  static V load(const float *p) { return *p; }
  static void store(float *p, V v) { *p = v; }
  static V set1(float x) { return x; }
  static V zero() { return 0.0f; }
  static V add(V x, V y) { return x + y; }
  static V sub(V x, V y) { return x - y; }
  static V mul(V x, V y) { return x * y; }
  static V div(V x, V y) { return x / y; }
};

}  // namespace

const default_kernel_set_t default_kernels_plain =
    default_kernels_body::kernel_set<plain_lanes>("plain", DEFAULT_KERNELS_PLAIN);

const default_kernel_set_t *const *default_kernel_sets(uint32_t *count) {
#define DEFAULT_KERNEL_SET(name, level) &default_kernels_##name,
  static const default_kernel_set_t *const sets[] = {
#include "default_kernels.inc"
  };
#undef DEFAULT_KERNEL_SET
  *count = sizeof(sets) / sizeof(sets[0]);
  return sets;
}

const default_kernel_set_t &default_kernels() {
  const unsigned flags = static_cast<unsigned>(yew_x86_get_cpu_info()->isa_flags);
  // Either flag selects the AVX level, as the AVX kernels use no fused operations.
  const int level =
      flags & (YEW_X86_ISA_AVX | YEW_X86_ISA_FMA) ? DEFAULT_KERNELS_AVX : DEFAULT_KERNELS_PLAIN;
  uint32_t count;
  const default_kernel_set_t *const *sets = default_kernel_sets(&count);
  // The first member is the fallback and is taken without a level test, so it must run on every
  // CPU.
  const default_kernel_set_t *best = sets[0];
  for (uint32_t i = 0; i < count; ++i)
    if (sets[i]->level <= level && sets[i]->level > best->level) best = sets[i];
  return *best;
}
