// Defines the math members of one level and their C entries, whose int counts (negative:
// nothing) wrap the size_t bodies: the template of the family's generated per-level sources,
// which include the level header (simd/level_<set>.h) first.
#include "math_kernels.h"

#define YEW_MATH_SET(name, level, policy)                                          \
  PELORA_AT_##name(                                                            \
      namespace yew_x86 {                                                          \
        const MathOps kMath_##name = {#name, Level::level,                         \
                                      math::MathBodies<policy>::exp,               \
                                      math::MathBodies<policy>::log};              \
      } extern "C" void yew_x86_exp_##name(int n, const float *in, float *out) {   \
        if (n > 0 && in && out) yew_x86::kMath_##name.exp(size_t(n), in, out);     \
      } extern "C" void yew_x86_log_##name(int n, const float *in, float *out) {   \
        if (n > 0 && in && out) yew_x86::kMath_##name.log(size_t(n), in, out);     \
      })
#include "math_kernels.inc"
#undef YEW_MATH_SET
