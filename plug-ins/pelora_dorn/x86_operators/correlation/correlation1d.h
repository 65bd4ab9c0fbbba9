// The Correlation1D forward with its path choice exposed, so that the tests can run the general
// path on cases the GEMM path would take.
#ifndef PELORA_DORN_X86_OPERATORS_CORRELATION_CORRELATION1D_H
#define PELORA_DORN_X86_OPERATORS_CORRELATION_CORRELATION1D_H

#include "yew_x86_matrix.h"

namespace yew_x86::correlation {

enum class Path { kAny, kGeneral };

// yew_x86_correlation1d_forward with the GEMM path allowed (kAny) or not.
int correlation1dForward(const yew_x86_context *ctx, const yew_x86_tensor_desc *x, const float *a,
                         const float *b, const yew_x86_correlation1d_param *p, void *workspace,
                         const yew_x86_tensor_desc *y, float *out, Path path);

// True when the record and input take the GEMM path.
bool correlation1dTakesGemm(const yew_x86_correlation1d_param *p);

}  // namespace yew_x86::correlation

#endif
