// Activation kernels: ReLU and PReLU (256-bit bodies at the AVX and FMA levels, plain loops
// otherwise), sigmoid and tanh, their gradients and double twins, and the four-lane kernels of
// the activation operators. Plain x86-64.
#include <emmintrin.h>
#include <math.h>

#include "activation_kernels.h"
#include "isa_dispatch.h"
#include "yew_x86.h"

namespace {

// out = v (+ beta x out unless beta is exactly 0, when out is not read).
template <class T>
inline void blendStore(T v, T beta, T *out) {
  *out = beta != T(0) ? v + beta * *out : v;
}

// The test is a comparison, so a NaN input fails it and counts as 0. There are no pointer checks
// here; the exported entries make them before calling.
template <class T>
void reluPlain(size_t n, T alpha, const T *in, T beta, T *out) {
  for (size_t i = 0; i < n; ++i) blendStore(alpha * (in[i] > T(0) ? in[i] : T(0)), beta, out + i);
}

// The gradient passes only where ref is strictly positive: 0 and NaN in ref both block it. With
// alpha 0.5 and beta 0, ref 2 and grad 4 give 2, while ref -1 gives 0. A blocked element still
// gets its beta x out term.
template <class T>
void reluBackward(size_t n, T alpha, const T *ref, const T *grad, T beta, T *out) {
  if (!n || !ref || !grad || !out) return;
  for (size_t i = 0; i < n; ++i)
    blendStore(ref[i] > T(0) ? alpha * grad[i] : T(0), beta, out + i);
}

// Maps a flat index to its slope: i / dim numbers the run, and % channels wraps it at the next
// image. With dim 4 and 3 channels, i = 17 is run 4, so channel 1. Dividing by channels when
// shared turns any channel into 0, here 1 / 3 = 0. Both dim and channels must be nonzero, or the
// division traps.
inline size_t channelOf(size_t i, size_t dim, size_t channels, bool shared) {
  return ((i / dim) % channels) / (shared ? channels : 1);
}

// Splits x into its positive and negative parts and scales only the negative one. For x = -2,
// slope 0.25 and alpha 2 the result is 2 * (0 - 0.5) = -1. A NaN input fails both comparisons and
// gives 0 with a finite slope, whereas the vector loop of the wide body gives NaN.
template <class T>
void preluPlain(bool shared, size_t n, size_t dim, size_t channels, T alpha, const T *in,
                const T *slopes, T beta, T *out) {
  for (size_t i = 0; i < n; ++i) {
    const T x = in[i];
    const T s = slopes[channelOf(i, dim, channels, shared)];
    blendStore(alpha * ((x > T(0) ? x : T(0)) + (x < T(0) ? x : T(0)) * s), beta, out + i);
  }
}

// Needs the forward input, not its output, because the sign of x picks the derivative. The checks
// on dim and channels protect the divisions in channelOf.
template <class T>
void preluBackward(bool shared, size_t n, size_t dim, size_t channels, T alpha, const T *in,
                   const T *slopes, const T *grad, T beta, T *out) {
  if (!n || !dim || !channels || !in || !slopes || !grad || !out) return;
  for (size_t i = 0; i < n; ++i) {
    const T x = in[i];
    const T s = slopes[channelOf(i, dim, channels, shared)];
    // Exactly one term is active for an ordinary x: the slope at x <= 0, zero included, and 1
    // above. With slope 0.25, x = 0 gives 0.25 and x = 3 gives 1.
    const T d = (x <= T(0) ? T(1) : T(0)) * s + (x > T(0) ? T(1) : T(0));
    blendStore(d * grad[i] * alpha, beta, out + i);
  }
}

// For a very negative input the exponential overflows to infinity and the quotient settles at 0
// for a finite alpha, so no clamping is needed. An input of 0 gives alpha / 2.
template <class T>
void sigmoid(size_t n, T alpha, const T *in, T beta, T *out) {
  if (!n || !in || !out) return;
  for (size_t i = 0; i < n; ++i) blendStore(alpha / (std::exp(-in[i]) + T(1)), beta, out + i);
}

// Takes y, the output of the forward pass, because the derivative is y * (1 - y); y = 0.5 gives
// 0.25. This holds only for a y computed with alpha 1 and beta 0.
template <class T>
void sigmoidBackward(size_t n, T alpha, const T *y, const T *grad, T beta, T *out) {
  if (!n || !y || !grad || !out) return;
  for (size_t i = 0; i < n; ++i)
    blendStore(grad[i] * alpha * y[i] * (T(1) - y[i]), beta, out + i);
}

template <class T>
void tanhFwd(size_t n, T alpha, const T *in, T beta, T *out) {
  if (!n || !in || !out) return;
  for (size_t i = 0; i < n; ++i) blendStore(std::tanh(in[i]) * alpha, beta, out + i);
}

// Like the sigmoid gradient, works from the unscaled forward output: the derivative of tanh is 1 -
// y * y, so y = 0.5 gives 0.75.
template <class T>
void tanhBackward(size_t n, T alpha, const T *y, const T *grad, T beta, T *out) {
  if (!n || !y || !grad || !out) return;
  for (size_t i = 0; i < n; ++i)
    blendStore((T(1) - y[i] * y[i]) * (grad[i] * alpha), beta, out + i);
}

// The single-precision ReLU and PReLU members: the plain loops below every level, the rows of
// activation_levels.inc (bodies in activation_level.h) at their levels and above. PReLU's wide body serves only the
// unscaled, unblended form.
void reluPlainF32(size_t n, float alpha, const float *in, float beta, float *out) {
  reluPlain(n, alpha, in, beta, out);
}
// One level's pair of bodies, so a single lookup chooses both. The field order must match the
// braces in kReluRows and in YEW_RELU_LEVEL.
struct ReluRow {
  yew_x86::Level level;
  void (*relu)(size_t n, float alpha, const float *in, float beta, float *out);
  void (*prelu)(bool channel_shared, size_t dim, size_t channels, size_t images,
                const float *in, const float *slopes, float *out);  // nullptr: the plain loop
};
// The kNone row makes sure that a level with no vector body still finds a member; reluRow and
// reluFor dereference the result without a null test and depend on it.
const ReluRow kReluRows[] = {
    {yew_x86::Level::kNone, reluPlainF32, nullptr},
#define YEW_RELU_LEVEL(name, level) \
  {yew_x86::Level::level, yew_x86_relu_##name, yew_x86_prelu_##name},
#include "activation_levels.inc"
#undef YEW_RELU_LEVEL
};
const ReluRow &reluRow() { return *yew_x86::bestFor(kReluRows, yew_x86::activeLevel()); }

// The power is taken in double for both types and then narrowed to T, while the base is formed in
// T first. With power 2, scale 3 and shift 1, an input of 2 gives base 7 and result 49.
template <class T>
void powerPlain(size_t n, T power, T scale, T shift, T alpha, const T *in, T beta, T *out) {
  for (size_t i = 0; i < n; ++i) {
    const T base = scale * in[i] + shift;
    const T p = static_cast<T>(std::pow(static_cast<double>(base), static_cast<double>(power)));
    blendStore(alpha * p, beta, out + i);
  }
}

}  // namespace

namespace yew_x86 {
// Chooses by the level given, not the active one, so each member can be reached on request. The
// plain member has no pointer checks of its own, so its caller must pass valid buffers when n is
// not 0.
ReluFn reluFor(Level level) { return bestFor(kReluRows, level)->relu; }
}  // namespace yew_x86

extern "C" {

// The checks sit before the dispatch because the plain row makes none.
void yew_x86_relu(size_t n, float alpha, const float *in, float beta, float *out) {
  if (!n || !in || !out) return;
  reluRow().relu(n, alpha, in, beta, out);
}

void yew_x86_relu_f64(size_t n, double alpha, const double *in, double beta, double *out) {
  if (n && in && out) reluPlain(n, alpha, in, beta, out);
}

void yew_x86_relu_backward(size_t n, float alpha, const float *ref, const float *grad,
                           float beta, float *out) {
  reluBackward(n, alpha, ref, grad, beta, out);
}

void yew_x86_relu_backward_f64(size_t n, double alpha, const double *ref, const double *grad,
                               double beta, double *out) {
  reluBackward(n, alpha, ref, grad, beta, out);
}

// The size arrives twice: the wide body walks images * channels * dim elements and ignores n,
// while the plain loop walks n. Callers must keep n equal to that product, or the range written
// would change with the level and with alpha and beta.
void yew_x86_prelu(bool channel_shared, size_t n, size_t dim, size_t channels, size_t images,
                   float alpha, const float *in, const float *slopes, float beta, float *out) {
  if (!in || !slopes || !out) return;
  const ReluRow &row = reluRow();
  // The wide body has no alpha or beta parameter, so values close enough to 1 and 0 are treated as
  // exactly those, and out is then not read.
  if (row.prelu && yew_x86_nearly_equal(alpha, 1.0f) && yew_x86_nearly_equal(beta, 0.0f)) {
    row.prelu(channel_shared, dim, channels, images, in, slopes, out);
    return;
  }
  // Zero dim or channels must be caught here because channelOf divides by both; in the wide body
  // they only make the loops empty.
  if (n && dim && channels)
    preluPlain(channel_shared, n, dim, channels, alpha, in, slopes, beta, out);
}

// The images count is unnamed because n alone bounds the plain loop and channelOf wraps the
// channel at each new image.
void yew_x86_prelu_f64(bool channel_shared, size_t n, size_t dim, size_t channels, size_t,
                       double alpha, const double *in, const double *slopes, double beta,
                       double *out) {
  if (n && dim && channels && in && slopes && out)
    preluPlain(channel_shared, n, dim, channels, alpha, in, slopes, beta, out);
}

void yew_x86_prelu_backward(bool channel_shared, size_t n, size_t dim, size_t channels,
                            float alpha, const float *in, const float *slopes, const float *grad,
                            float beta, float *out) {
  preluBackward(channel_shared, n, dim, channels, alpha, in, slopes, grad, beta, out);
}

void yew_x86_prelu_backward_f64(bool channel_shared, size_t n, size_t dim, size_t channels,
                                double alpha, const double *in, const double *slopes,
                                const double *grad, double beta, double *out) {
  preluBackward(channel_shared, n, dim, channels, alpha, in, slopes, grad, beta, out);
}

void yew_x86_sigmoid(size_t n, float alpha, const float *in, float beta, float *out) {
  sigmoid(n, alpha, in, beta, out);
}
void yew_x86_sigmoid_f64(size_t n, double alpha, const double *in, double beta, double *out) {
  sigmoid(n, alpha, in, beta, out);
}
void yew_x86_sigmoid_backward(size_t n, float alpha, const float *y, const float *grad,
                              float beta, float *out) {
  sigmoidBackward(n, alpha, y, grad, beta, out);
}
void yew_x86_sigmoid_backward_f64(size_t n, double alpha, const double *y, const double *grad,
                                  double beta, double *out) {
  sigmoidBackward(n, alpha, y, grad, beta, out);
}
void yew_x86_tanh(size_t n, float alpha, const float *in, float beta, float *out) {
  tanhFwd(n, alpha, in, beta, out);
}
void yew_x86_tanh_f64(size_t n, double alpha, const double *in, double beta, double *out) {
  tanhFwd(n, alpha, in, beta, out);
}
void yew_x86_tanh_backward(size_t n, float alpha, const float *y, const float *grad, float beta,
                           float *out) {
  tanhBackward(n, alpha, y, grad, beta, out);
}
void yew_x86_tanh_backward_f64(size_t n, double alpha, const double *y, const double *grad,
                               double beta, double *out) {
  tanhBackward(n, alpha, y, grad, beta, out);
}

// Slope 0 clamps to 0..6; any other slope also lets the negative part through, scaled. With slope
// 0.1, -2 gives -0.2 and 8 gives 6.
void yew_x86_relu6_fp32(size_t n, const float *in, float slope, float *out) {
  if (!n || !in || !out) return;
  const bool leaky = slope != 0.0f;  // a NaN slope counts as not 0
  const __m128 zero = _mm_setzero_ps(), six = _mm_set1_ps(6.0f), s4 = _mm_set1_ps(slope);
  size_t i = 0;
  // Written as i + 4 <= n because n - 4 would wrap around for an unsigned n below 4.
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(in + i);
    __m128 y;
    if (leaky)
      y = _mm_add_ps(_mm_mul_ps(_mm_min_ps(x, zero), s4), _mm_min_ps(_mm_max_ps(x, zero), six));
    else
      y = _mm_max_ps(_mm_min_ps(x, six), zero);
    _mm_storeu_ps(out + i, y);
  }
  for (; i < n; ++i) {
    const float x = in[i];
    // The same operand order as the lanes: minps/maxps answer the second operand on NaN.
    const float mn = x < 0.0f ? x : 0.0f, mx = x > 0.0f ? x : 0.0f;
    if (leaky) {
      out[i] = mn * slope + (mx < 6.0f ? mx : 6.0f);
    } else {
      // A NaN fails this test and becomes 6, which the next line keeps. The leaky branch instead
      // gives 0 for NaN when the slope is finite.
      const float c = x < 6.0f ? x : 6.0f;
      out[i] = c > 0.0f ? c : 0.0f;
    }
  }
}

// Computes x * clamp(x + 3, 0, 6) / 6: an input of 1 gives 4 / 6, anything up to -3 gives 0 and
// anything from 3 up gives about x itself. The lanes multiply by a rounded sixth and the tail
// divides by 6, so the last bits may depend on an element's position.
void yew_x86_hswish_fp32(size_t n, const float *in, float *out) {
  if (!n || !in || !out) return;
  const __m128 zero = _mm_setzero_ps(), three = _mm_set1_ps(3.0f), six = _mm_set1_ps(6.0f),
               sixth = _mm_set1_ps(0.16666667f);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(in + i);
    const __m128 c = _mm_min_ps(_mm_max_ps(_mm_add_ps(x, three), zero), six);
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_mul_ps(c, sixth), x));
  }
  for (; i < n; ++i) {
    const float t = in[i] + 3.0f;
    const float c = t > 0.0f ? (t < 6.0f ? t : 6.0f) : 0.0f;  // NaN: 0, as maxps gives
    // The clamped factor is 0 for a NaN, but multiplying by the input makes the result NaN again.
    out[i] = c / 6.0f * in[i];
  }
}

void yew_x86_abs_fp32(float *out, const float *in, size_t n) {
  if (!n || !in || !out) return;
  // Clears only the sign bit of each lane, so -0 becomes +0 and a NaN stays a NaN.
  const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_and_ps(_mm_loadu_ps(in + i), mask));
  for (; i < n; ++i) out[i] = fabsf(in[i]);
}

void yew_x86_log_fp32(float *out, const float *in, size_t n, float base, float scale,
                      float shift) {
  if (!n || !in || !out) return;
  // Changes the base by ln(v) / ln(base), with the division done once. For base 10, m is about
  // 0.4343, so a value of 100 gives 4.605 * 0.4343 = 2. A base that is zero, negative or NaN
  // selects the natural logarithm.
  const float m = base > 0.0f ? 1.0f / logf(base) : 1.0f;
  // Element by element in index order, so a partly overlapping output is still read first.
  for (size_t i = 0; i < n; ++i) out[i] = logf(scale * in[i] + shift) * m;
}

void yew_x86_exp_fp32(const float *in, float *out, size_t n, float shift, float scale) {
  if (!n || !in || !out) return;
  // out doubles as the intermediate buffer: the scaled and shifted values land there and the next
  // call exponentiates them in place, so the order of the two calls is fixed.
  yew_x86_vec_scale_shift(n, scale, in, shift, out);
  yew_x86_vec_exp(n, out, out);
}

void yew_x86_power_fp32(size_t n, float power, float scale, float shift, float alpha,
                        const float *in, float beta, float *out) {
  if (n && in && out) powerPlain(n, power, scale, shift, alpha, in, beta, out);
}

void yew_x86_power_fp64(size_t n, double power, double scale, double shift, double alpha,
                        const double *in, double beta, double *out) {
  if (n && in && out) powerPlain(n, power, scale, shift, alpha, in, beta, out);
}

}  // extern "C"
