// Defines the math members that the including file enables with YEW_MATH_ONLY_<name>(...) ->
// __VA_ARGS__ (one level per file, compiled for that level alone), and their C entries, whose
// int counts (negative: nothing) wrap the size_t bodies.
#include "math_kernels.h"

#define YEW_MATH_SET(name, level, policy)                                          \
  YEW_MATH_ONLY_##name(                                                            \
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
