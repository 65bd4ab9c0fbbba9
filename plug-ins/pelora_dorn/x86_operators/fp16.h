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
// F16C instructions, four elements per step; only for processors that report F16C.
extern const Fp16Body kFp16F16c;

}  // namespace yew_x86

#endif
