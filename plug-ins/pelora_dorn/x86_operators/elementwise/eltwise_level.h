// Defines the members of the combination of several inputs at one level: the template of the
// family's generated per-level sources, which include the level header (simd/level_<set>.h)
// first.
#include "eltwise_kernels.h"

namespace yew_x86 {
#define YEW_ELTWISE_SET(name, level, traits, from_last)                                     \
  PELORA_AT_##name(constexpr EltwiseOps<float> kEltwise_##name##_f32 =                      \
                       makeEltwiseOps<traits<float>, from_last>(#name, Level::level);)
#include "eltwise_kernels.inc"
#undef YEW_ELTWISE_SET
}  // namespace yew_x86
