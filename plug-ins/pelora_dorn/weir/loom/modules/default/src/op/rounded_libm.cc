#include "rounded_libm.h"

#include <cmath>

#include "yew_x86.h"

void library_erf_array(const float *x, float *y, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) y[i] = float(std::erf(double(x[i])));
}

void library_exp_array(const float *x, float *y, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) y[i] = float(std::exp(double(x[i])));
}

bool rounded_libm_vectorised() {
  const unsigned flags = static_cast<unsigned>(yew_x86_get_cpu_info()->isa_flags);
  // As in the operator library, its FMA level stands for AVX2 with FMA.
  return (flags & YEW_X86_ISA_FMA) != 0;
}

void rounded_erf_array(const float *x, float *y, uint64_t n) {
  static const bool vectorised = rounded_libm_vectorised();
  (vectorised ? polynomial_erf_array : library_erf_array)(x, y, n);
}

void rounded_exp_array(const float *x, float *y, uint64_t n) {
  static const bool vectorised = rounded_libm_vectorised();
  (vectorised ? polynomial_exp_array : library_exp_array)(x, y, n);
}
