// One row per Winograd variant, in the uniform signatures that dispatch and tests use.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_WINOGRAD_WINOGRAD_TABLE_H
#define PELORA_DORN_X86_OPERATORS_CONV_WINOGRAD_WINOGRAD_TABLE_H

#include <stdint.h>

#include "isa_dispatch.h"

namespace yew_x86::winograd {

struct Variant {
  const char *name;  // "f6x3_fma"
  Level level;
  int algorithm;  // 6, 7 or 8
  int kernel;     // 3 or 5
  int (*check)(int H, int W, int Cin, int kh, int kw, int sh, int sw, int ph, int pw, int Cout);
  // Negative: the algorithm does not apply to the layer.
  int64_t (*workspace_size)(int H, int W, int Cin, int ph, int pw, int Cout);
  int64_t (*packed_size)(int Cin, int Cout);
  void (*pack_filter)(const float *weights, int Cin, int Cout, float *scratch, float *packed);
  void (*forward)(const float *input, int H, int W, int Cin, int ph, int pw, const float *packed,
                  int Cout, const float *bias, void *workspace, float *output);
  int pack_scratch_floats;  // what pack_filter may use of its scratch
};

// One per row of winograd_variants.inc.
constexpr unsigned kVariantCount = 0
#define WINOGRAD_VARIANT(...) +1
#include "conv/winograd/winograd_variants.inc"
#undef WINOGRAD_VARIANT
    ;
extern const Variant kVariants[kVariantCount];

// The variant of (algorithm, kernel) at the best level `level` admits, or nullptr. A layer keeps
// the variant chosen when its filter was packed.
const Variant *variantFor(int algorithm, int kernel, Level level);

}  // namespace yew_x86::winograd

#endif
