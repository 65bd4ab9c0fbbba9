// float(std::erf(double(x))) and float(std::exp(double(x))) over arrays, the default module's
// arithmetic, with the same bits. On processors with AVX2 and FMA a polynomial gives the double
// value to within 2^-43 of it, four at a time, and its rounding to float is kept only where
// every double within 2^-40 of it rounds the same way; the math library's result lies far
// inside that distance, so it rounds alike. The rare x near a rounding boundary, NaN and
// values out of the polynomials' range ask the library itself, as does every x elsewhere.
#pragma once

#include <cstdint>

#include "isa_dispatch.h"

// y[i] = float(std::erf(double(x[i]))) for i < n; y may be x.
void rounded_erf_array(const float *x, float *y, uint64_t n);
// y[i] = float(std::exp(double(x[i]))) for i < n; y may be x.
void rounded_exp_array(const float *x, float *y, uint64_t n);

typedef void (*rounded_array_fn)(const float *x, float *y, uint64_t n);

// A polynomial member of rounded_libm_levels.inc.
typedef struct rounded_libm_set_t {
  const char *name;
  yew_x86::Level level;  // of the level list; the row is compiled for its set
  rounded_array_fn erf, exp;
} rounded_libm_set_t;

#define ROUNDED_LIBM_LEVEL(name, level) extern const rounded_libm_set_t rounded_libm_##name;
#include "rounded_libm_levels.inc"
#undef ROUNDED_LIBM_LEVEL

// The library's own loops.
void library_erf_array(const float *x, float *y, uint64_t n);
void library_exp_array(const float *x, float *y, uint64_t n);
// The best polynomial member at or below `level`, NULL when none is (the library serves).
const rounded_libm_set_t *rounded_libm_for(yew_x86::Level level);
// The best polynomial member at the operator library's active level (read once), or NULL.
const rounded_libm_set_t *rounded_libm_vectorised();
