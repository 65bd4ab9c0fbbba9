// Defines the members of default_kernels.inc of one level over that level's lane traits: the
// template of the family's generated per-level sources, which include the level header
// (simd/level_<set>.h) first. The AVX members use no fused multiply-add, so they also serve the
// FMA level.
#include "op/default_kernels_body.h"

#define DEFAULT_KERNEL_SET(name, rank)                                                  \
  PELORA_AT_##name(const default_kernel_set_t default_kernels_##name =                  \
                       default_kernels_body::kernel_set<yew::simd::level::Lanes<float>>( \
                           #name, yew_x86::Level::rank);)
#include "op/default_kernels.inc"
#undef DEFAULT_KERNEL_SET
