// Combination of several inputs: the double twins and the single-precision entries, which take
// the 256-bit member at the AVX and FMA levels, the scalar member with the SSE bit, and compute
// nothing with no bit; the members are the family over eltwise_kernels.inc. Plain x86-64.
#include "eltwise_kernels.h"
#include "yew_x86.h"

namespace yew_x86 {
// The body of the double entries: the scalar member's formula in double.
constexpr EltwiseOps<double> kEltwise_scalar_f64 =
    makeEltwiseOps<Scalar<double>, true>("scalar_f64", Level::kSse);

namespace {

#define YEW_ELTWISE_SET(name, level, traits, from_last) &kEltwise_##name##_f32,
const EltwiseOps<float> *const kSets[] = {
#include "eltwise_kernels.inc"
};
#undef YEW_ELTWISE_SET

const EltwiseOps<float> *pickF32() { return eltwiseFor(activeLevel()); }

}  // namespace

const EltwiseOps<float> *eltwiseFor(Level level) { return bestFor(kSets, level); }

namespace {

template <class T>
bool usable(size_t count, size_t n, const T *const *in, const T *out) {
  return n && out && (in || !count);
}

}  // namespace
}  // namespace yew_x86

using yew_x86::usable;

extern "C" {

void yew_x86_eltwise_max(size_t count, size_t n, const float *const *in, float *out, float alpha,
                         float beta) {
  if (!usable(count, n, in, out)) return;
  if (const auto *k = yew_x86::pickF32()) k->max(count, n, in, out, alpha, beta);
}
void yew_x86_eltwise_prod(size_t count, size_t n, const float *const *in, float *out,
                          float alpha, float beta) {
  if (!usable(count, n, in, out)) return;
  if (const auto *k = yew_x86::pickF32()) k->prod(count, n, in, out, alpha, beta);
}
void yew_x86_eltwise_sum(size_t count, size_t n, const float *const *in, float *out,
                         const float *coeff, float alpha, float beta) {
  if (!usable(count, n, in, out) || (count && !coeff)) return;
  if (const auto *k = yew_x86::pickF32()) k->sum(count, n, in, out, coeff, alpha, beta);
}
// The 256-bit member's own entries, whatever the level.
void yew_x86_eltwise_max_avx(size_t count, size_t n, const float *const *in, float *out,
                             float alpha, float beta) {
  if (n && (in || !count) && out) yew_x86::kEltwise_avx_f32.max(count, n, in, out, alpha, beta);
}
void yew_x86_eltwise_prod_avx(size_t count, size_t n, const float *const *in, float *out,
                              float alpha, float beta) {
  if (n && (in || !count) && out) yew_x86::kEltwise_avx_f32.prod(count, n, in, out, alpha, beta);
}
void yew_x86_eltwise_sum_avx(size_t count, size_t n, const float *const *in, float *out,
                             const float *coeff, float alpha, float beta) {
  if (n && ((in && coeff) || !count) && out)
    yew_x86::kEltwise_avx_f32.sum(count, n, in, out, coeff, alpha, beta);
}
void yew_x86_eltwise_max_f64(size_t count, size_t n, const double *const *in, double *out,
                             double alpha, double beta) {
  if (usable(count, n, in, out)) yew_x86::kEltwise_scalar_f64.max(count, n, in, out, alpha, beta);
}
void yew_x86_eltwise_prod_f64(size_t count, size_t n, const double *const *in, double *out,
                              double alpha, double beta) {
  if (usable(count, n, in, out))
    yew_x86::kEltwise_scalar_f64.prod(count, n, in, out, alpha, beta);
}
void yew_x86_eltwise_sum_f64(size_t count, size_t n, const double *const *in, double *out,
                             const double *coeff, double alpha, double beta) {
  if (usable(count, n, in, out) && (coeff || !count))
    yew_x86::kEltwise_scalar_f64.sum(count, n, in, out, coeff, alpha, beta);
}

}  // extern "C"
