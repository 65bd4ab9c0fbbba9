// The members of the 8-lane exponential and logarithm family, as the dispatcher and the tests
// see them (plain x86-64; the bodies are in math_kernels.h).
#ifndef PELORA_DORN_X86_OPERATORS_MATH_OPS_H
#define PELORA_DORN_X86_OPERATORS_MATH_OPS_H

#include <stddef.h>

#include "isa_dispatch.h"

namespace yew_x86 {

// One member: the array exponential and logarithm at one level (size_t counts; the C entries
// with int counts wrap these).
struct MathOps {
  const char *name;
  Level level;
  void (*exp)(size_t n, const float *in, float *out);
  void (*log)(size_t n, const float *in, float *out);
};

#define YEW_MATH_SET(name, level, policy) extern const MathOps kMath_##name;
#include "math_kernels.inc"
#undef YEW_MATH_SET

// Every member in table order.
const MathOps *const *mathSets(size_t *count);
// The member dispatch takes at `level`, or nullptr (the scalar formula then).
const MathOps *mathFor(Level level);

}  // namespace yew_x86

#endif
