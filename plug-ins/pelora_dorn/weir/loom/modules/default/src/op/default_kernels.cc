// The choice among the members of default_kernels.inc, by the operator library's one rule.
#include "default_kernels.h"

namespace {

#define DEFAULT_KERNEL_SET(name, level) &default_kernels_##name,
const default_kernel_set_t *const kSets[] = {
#include "default_kernels.inc"
};
#undef DEFAULT_KERNEL_SET

}  // namespace

const default_kernel_set_t *const *default_kernel_sets(uint32_t *count) {
  *count = sizeof(kSets) / sizeof(kSets[0]);
  return kSets;
}

const default_kernel_set_t &default_kernels_for(yew_x86::Level level) {
  const default_kernel_set_t *best = yew_x86::bestFor(kSets, level);
  return best ? *best : default_kernels_scalar;
}

const default_kernel_set_t &default_kernels() { return default_kernels_for(yew_x86::activeLevel()); }
