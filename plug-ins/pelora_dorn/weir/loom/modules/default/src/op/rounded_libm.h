// float(std::erf(double(x))) and float(std::exp(double(x))) over arrays, the default module's
// arithmetic, with the same bits. On processors with AVX2 and FMA a polynomial gives the double
// value to well within 1e-14, four at a time, and its rounding to float is kept only where
// every double within 2^-40 of it rounds the same way; the math library's result lies far
// inside that distance, so it rounds alike. The rare x near a rounding boundary, NaN and
// values out of the polynomials' range ask the library itself, as does every x elsewhere.
#pragma once

#include <cstdint>

// y[i] = float(std::erf(double(x[i]))) for i < n; y may be x.
void rounded_erf_array(const float *x, float *y, uint64_t n);
// y[i] = float(std::exp(double(x[i]))) for i < n; y may be x.
void rounded_exp_array(const float *x, float *y, uint64_t n);

// The library's own loops, and the polynomial members (which need AVX2 and FMA).
void library_erf_array(const float *x, float *y, uint64_t n);
void library_exp_array(const float *x, float *y, uint64_t n);
void polynomial_erf_array(const float *x, float *y, uint64_t n);
void polynomial_exp_array(const float *x, float *y, uint64_t n);
// Whether this processor runs the polynomial members.
bool rounded_libm_vectorised();
