// Half-precision array conversion bodies (the public entry points pick one).
#ifndef PELORA_DORN_X86_OPERATORS_FP16_H
#define PELORA_DORN_X86_OPERATORS_FP16_H

#include <stddef.h>
#include <stdint.h>

namespace yew_x86 {

struct Fp16Body {
  const char *name;
  void (*to_fp32)(const uint16_t *src, float *dst, size_t n);
  void (*to_fp16)(const float *src, uint16_t *dst, size_t n);
};

// Scalar conversion that rounds as the conversion instructions do (nearest even; NaNs quieted,
// payload truncated).
extern const Fp16Body kFp16Scalar;
// The bodies of fp16_levels.inc, each only for processors that run its set.
#define YEW_FP16_BODY(set, body) extern const Fp16Body body;
#include "fp16_levels.inc"
#undef YEW_FP16_BODY

// The body the entries run where runs(set) says which sets of fp16_levels.inc the processor
// runs (the entries ask setRuns): the last such row, else the scalar body.
const Fp16Body &fp16BodyWhere(bool (*runs)(const char *set));

}  // namespace yew_x86

#endif
