/*
 * Computes erf and exp over float arrays, passing each call to the vector set picked for the
 * active level, or to plain library loops when there is none.
 */
#include "rounded_libm.h"

#include <cmath>

namespace {

#define ROUNDED_LIBM_LEVEL(name, level) &rounded_libm_##name,
const rounded_libm_set_t *const kSets[] = {
#include "rounded_libm_levels.inc"
};
#undef ROUNDED_LIBM_LEVEL

}  // namespace

void library_erf_array(const float *x, float *y, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) y[i] = float(std::erf(double(x[i])));
}

void library_exp_array(const float *x, float *y, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) y[i] = float(std::exp(double(x[i])));
}

const rounded_libm_set_t *rounded_libm_for(yew_x86::Level level) {
  return yew_x86::bestFor(kSets, level);
}

const rounded_libm_set_t *rounded_libm_vectorised() {
  // The static is initialised once, even under concurrent first calls, so a later change of level
  // does not alter the choice.
  static const rounded_libm_set_t *const best = rounded_libm_for(yew_x86::activeLevel());
  return best;
}

void rounded_erf_array(const float *x, float *y, uint64_t n) {
  const rounded_libm_set_t *best = rounded_libm_vectorised();
  (best ? best->erf : library_erf_array)(x, y, n);
}

void rounded_exp_array(const float *x, float *y, uint64_t n) {
  const rounded_libm_set_t *best = rounded_libm_vectorised();
  (best ? best->exp : library_exp_array)(x, y, n);
}
