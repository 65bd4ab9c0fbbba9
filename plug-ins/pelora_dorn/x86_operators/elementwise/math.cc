// Exponential, logarithm and power: the scalar approximations that finish the 8-lane bodies,
// the dispatching array exponential and the power with its -0.75 path. Plain x86-64.
#include <math.h>
#include <string.h>

#include "math_ops.h"
#include "yew_x86.h"
#include "yew_x86_elementwise.h"

namespace yew_x86 {
namespace {

#define YEW_MATH_SET(name, level, policy) &kMath_##name,
const MathOps *const kMathSets[] = {
#include "math_kernels.inc"
};
#undef YEW_MATH_SET

// 2^n for integral n in [-127, 127], built in the exponent field as the vector bodies do.
float pow2n(int n) {
  const uint32_t b = static_cast<uint32_t>(n + 127) << 23;
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

}  // namespace

const MathOps *mathFor(Level level) { return bestFor(kMathSets, level); }

const MathOps *const *mathSets(size_t *count) {
  *count = sizeof(kMathSets) / sizeof(kMathSets[0]);
  return kMathSets;
}

}  // namespace yew_x86

extern "C" {

float yew_x86_expf_approx(float x) {
  if (isnan(x)) return x;
  if (x > 88.3762626647949f) x = 88.3762626647949f;
  if (x < -88.3762626647949f) x = -88.3762626647949f;
  const float prod = x * 1.44269504f;
  const double fx = static_cast<double>(prod) + 0.5;
  double nd = floor(fx);
  if (nd > fx) nd -= 1.0;
  const float n = static_cast<float>(nd);
  float r = x - n * 0.693359375f;
  r = r - n * -2.12194440e-4f;
  const double rd = r;
  double p = 0.000198756915;
  p = p * rd + 0.0013981999507;
  p = p * rd + 0.0083334519073;
  p = p * rd + 0.041665795894;
  p = p * rd + 0.16666665459;
  p = p * rd + 0.50000001201;
  const float r2 = r * r;
  const double y = p * static_cast<double>(r2) + rd + 1.0;
  return static_cast<float>(y) * yew_x86::pow2n(static_cast<int>(nd));
}

float yew_x86_logf_approx(float x) {
  if (x <= 0.0f) return -88.3762626647949f;  // a NaN passes on and comes out NaN
  if (isinf(x)) return x;
  int e;
  const double m = frexp(static_cast<double>(x), &e);
  float z;
  if (m < 0.7071067811865476) {
    e -= 1;
    z = static_cast<float>(2.0 * m - 1.0);
  } else {
    z = static_cast<float>(m - 1.0);
  }
  const float z2 = z * z;
  const double zd = z;
  double p = 7.0376836292e-2;
  p = p * zd + -1.1514610310e-1;
  p = p * zd + 1.1676998740e-1;
  p = p * zd + -1.2420140846e-1;
  p = p * zd + 1.4249322787e-1;
  p = p * zd + -1.6668057665e-1;
  p = p * zd + 2.0000714765e-1;
  p = p * zd + -2.4999993993e-1;
  p = p * zd + 3.3333331174e-1;
  double y = p * zd * static_cast<double>(z2);
  if (e != 0) y -= e * 0.00021219444;
  y -= 0.5 * static_cast<double>(z2);
  float r = static_cast<float>(y) + z;
  if (e != 0) r = static_cast<float>(static_cast<double>(r) + e * 0.693359375);
  return r;
}

float yew_x86_frexpf(float x, int *exponent) {
  int e = 0;
  const float m = static_cast<float>(frexp(static_cast<double>(x), &e));
  if (exponent) *exponent = e;
  return m;
}

void yew_x86_vec_exp(size_t n, const float *in, float *out) {
  if (!n || !in || !out) return;
  // The whole size_t count: the int entries would wrap from 2^31 elements.
  if (const yew_x86::MathOps *m = yew_x86::mathFor(yew_x86::activeLevel())) {
    m->exp(n, in, out);
    return;
  }
  for (size_t i = 0; i < n; ++i) out[i] = expf(in[i]);
}

void yew_x86_vec_exp_f64(size_t n, const double *in, double *out) {
  if (!in || !out) return;
  for (size_t i = 0; i < n; ++i) out[i] = exp(in[i]);
}

void yew_x86_vec_pow(size_t n, const float *in, float exponent, float *out) {
  if (!in || !out) return;
  const float off = static_cast<float>(static_cast<double>(exponent) + 0.75);
  if (fabsf(off) < 1e-30f) {
    for (size_t i = 0; i < n; ++i) {
      const float x = in[i];
      if (fabsf(x) < 1e-30f) {
        out[i] = 1.0f;
        continue;
      }
      const float r = 1.0f / x;
      const float t = r * r * r;
      // Below about 1.4e-13 or above 7e12 the cube leaves the float range and the chain would
      // answer inf or 0; the general power keeps those right.
      out[i] = isfinite(t) && t != 0.0f ? 1.0f / sqrtf(1.0f / sqrtf(t)) : powf(x, exponent);
    }
    return;
  }
  for (size_t i = 0; i < n; ++i) out[i] = powf(in[i], exponent);
}

void yew_x86_vec_pow_f64(size_t n, const double *in, double exponent, double *out) {
  if (!in || !out) return;
  for (size_t i = 0; i < n; ++i) out[i] = pow(in[i], exponent);
}

}  // extern "C"
