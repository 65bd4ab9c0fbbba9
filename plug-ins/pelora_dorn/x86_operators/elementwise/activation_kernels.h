// The ReLU family's choice of member, for its callers and the test that compares every family's
// dispatch with its table.
#ifndef PELORA_DORN_X86_OPERATORS_ACTIVATION_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_ACTIVATION_KERNELS_H

#include <cstddef>

#include "isa_dispatch.h"

namespace yew_x86 {

using ReluFn = void (*)(size_t n, float alpha, const float *in, float beta, float *out);

// The single-precision ReLU body of the best row at or below the level (the plain loop below
// every row of activation_levels.inc).
ReluFn reluFor(Level level);

}  // namespace yew_x86

#endif
