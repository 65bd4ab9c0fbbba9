// Normalisation operators: BN (scale and shift after stored or batch statistics), BatchNorm
// (stored statistics with a scale factor, or batch statistics; output blend), LRN (across
// channels or within a channel) and Normalize (L2 norm of each image).
#include <math.h>
#include <string.h>

#include "op_common.h"
#include "lane_sums.h"

using namespace yew_x86::ops;
using yew_x86::Vec4;

// Runs four normalisation operators over arrays with W innermost and N outermost, plus the
// gradients of BatchNorm and LRN. A caller fills a parameter record, checks the descriptors, asks
// for the workspace size where the operator has one, and then calls forward or backward. Those
// entries test arguments and data type and, Normalize apart, reduce the descriptor to a Geometry
// and pass it to the kernels in the unnamed namespace; BatchNorm and LRN pick a float or double
// instance there. Scratch comes from the caller and nothing is kept here between calls, so the one
// running value, BatchNorm's factor, is updated in the caller's memory.
static_assert(sizeof(yew_x86_bn_param_t) == 16, "BN record");
// Eps and the fraction take four bytes each and the flag one, which alignment rounds up to 12. A
// changed field that alters the size stops the build here.
static_assert(sizeof(yew_x86_batch_norm_param_t) == 12, "BatchNorm record");
static_assert(sizeof(yew_x86_lrn_param_t) == 24, "LRN record");
static_assert(sizeof(yew_x86_normalize_param_t) == 8, "Normalize record");

namespace {

// Extents of a tensor in elements. plane is W x H and count is the whole tensor, so channel c of
// image n starts at (n x C + c) x plane: with C = 3 and plane = 4, channel 2 of image 1 starts at
// element 20.
struct Geometry {
  size_t W, H, C, N, plane, count;
};

// plane and count start at 0 in the braces and are filled in afterwards, since they are products
// of the four extents.
Geometry geometryOf(const yew_x86_desc *d) {
  Geometry g{dim(d, 0), dim(d, 1), dim(d, 2), dim(d, 3), 0, 0};
  g.plane = g.W * g.H;
  g.count = g.plane * g.C * g.N;
  return g;
}

// Reads a scalar passed by untyped pointer. T must be the tensor's element type: the alpha and
// beta of a double tensor have to point at doubles, not floats.
template <class T>
T valueAt(const void *p) {
  return *static_cast<const T *>(p);
}

// Writes alpha x r + beta x y. With beta equal to 0 the old y is not read at all, so an
// uninitialised y or a NaN in it cannot reach the result.
template <class T>
void blend(size_t n, T alpha, const T *r, T beta, T *y) {
  for (size_t i = 0; i < n; ++i) y[i] = beta != T(0) ? alpha * r[i] + beta * y[i] : alpha * r[i];
}

/* BN */

void bnStored(const Geometry &g, float eps, const float *x, const float *scale,
              const float *shift, const float *stats, float *f, float *y) {
  // stats holds runs of C values, the means first and the variances straight after; this method
  // reads those two runs.
  const float *mean = stats, *var = stats + g.C;
  // One factor for each channel is worked out before the images are walked, which keeps the root
  // and the division out of the inner loop. f takes C floats of the workspace.
  for (size_t c = 0; c < g.C; ++c) f[c] = scale[c] / sqrtf(var[c] + eps);
  // Each element is read before the same index is written, so x and y may be the same buffer.
  for (size_t n = 0; n < g.N; ++n)
    for (size_t c = 0; c < g.C; ++c) {
      const size_t base = (n * g.C + c) * g.plane;
      for (size_t i = 0; i < g.plane; ++i)
        y[base + i] = (x[base + i] - mean[c]) * f[c] + shift[c];
    }
}

// Normalises by the statistics of the batch itself in three passes over the channels: means, then
// squared deviations, then scale and shift. y carries the centred values from the second pass to
// the third, so the passes cannot be reordered.
void bnBatch(const Geometry &g, float eps, const float *x, const float *scale,
             const float *shift, float *ws, float *y) {
  // The workspace holds 2 x C floats: C means, then C sums of squares.
  float *mean = ws, *var = ws + g.C;
  // The statistics of a channel run over all its images, hence N x plane elements: 2 images of 4
  // elements give t = 1/8.
  const float t = 1.0f / static_cast<float>(g.N * g.plane);
  const auto identity = [](Vec4 v) { return v; };
  const auto square = [](Vec4 v) { return v * v; };
  for (size_t c = 0; c < g.C; ++c) {
    float s = 0;
    for (size_t n = 0; n < g.N; ++n) s = s + yew_x86::sum16(x + (n * g.C + c) * g.plane, g.plane, identity);
    mean[c] = t * s;
  }
  // Centres each plane into y, then sums the squares of what was just stored. The means are final
  // by now, so writing y over x does no harm.
  for (size_t c = 0; c < g.C; ++c) {
    float s = 0;
    for (size_t n = 0; n < g.N; ++n) {
      const size_t base = (n * g.C + c) * g.plane;
      for (size_t i = 0; i < g.plane; ++i) y[base + i] = x[base + i] - mean[c];
      s = s + yew_x86::sum16(y + base, g.plane, square);
    }
    // This is still the plain sum of squares; the division by the element count comes with the
    // factor t in the next pass.
    var[c] = s;
  }
  // y already holds x - mean here, so the mean must not be taken off again. For a channel holding
  // 1 and 3 the mean is 2, the sum of squares 2 and t = 1/2, so the variance is 1; with scale 1,
  // shift 0 and eps 0 the output is -1 and 1.
  for (size_t c = 0; c < g.C; ++c) {
    const float f = scale[c] / sqrtf(t * var[c] + eps);
    for (size_t n = 0; n < g.N; ++n) {
      const size_t base = (n * g.C + c) * g.plane;
      for (size_t i = 0; i < g.plane; ++i) y[base + i] = y[base + i] * f + shift[c];
    }
  }
}

/* BatchNorm */

template <class T>
void batchNormGlobal(const Geometry &g, T eps, T alpha, const T *x, const T *mean,
                     const T *var, T factor, T beta, T *ws, T *y) {
  // The workspace holds C means followed by C square roots, both ready for use in the element
  // loop.
  T *m = ws, *s = ws + g.C;
  // The stored mean and variance are accumulated sums and factor is their weight, so both are
  // divided by it: a stored mean of 6 with a factor of 3 stands for 2.
  if (factor != T(0)) {
    const T inv = T(1) / factor;
    for (size_t c = 0; c < g.C; ++c) {
      m[c] = mean[c] * inv;
      s[c] = std::sqrt(var[c] * inv + eps);
    }
  } else {
    // No statistics accumulated yet: every element is divided by sqrt(eps) alone.
    for (size_t c = 0; c < g.C; ++c) {
      // The element loop tests factor again and skips the subtraction in this case, so this zero
      // just leaves the workspace defined.
      m[c] = T(0);
      s[c] = std::sqrt(eps);
    }
  }
  for (size_t n = 0; n < g.N; ++n)
    for (size_t c = 0; c < g.C; ++c) {
      const size_t base = (n * g.C + c) * g.plane;
      for (size_t i = 0; i < g.plane; ++i) {
        // The quotient is formed in r before y is written, which lets x and y share a buffer; the
        // old y is read when beta is not 0.
        const T r = factor != T(0) ? (x[base + i] - m[c]) / s[c] : x[base + i] / s[c];
        y[base + i] = beta != T(0) ? alpha * r + beta * y[base + i] : alpha * r;
      }
    }
}

// Normalises by the mean and deviation of the current batch, gathered over all images of a
// channel. The statistics live in ws alone, while factor is changed in the caller's memory: it
// becomes factor x fraction + 1, so with a fraction of 0.5 a factor of 2 stays at 2.
template <class T>
void batchNormBatch(const Geometry &g, T eps, T fraction, T alpha, const T *x, T *factor,
                    T beta, T *ws, T *y) {
  T *mean = ws, *var = ws + g.C;
  // M is the number of elements behind each channel's statistics. The C entry turns away an empty
  // batch, so M is at least 1 here.
  const size_t M = g.N * g.plane;
  const T correction = static_cast<T>(M) / static_cast<T>(M - 1) + fraction;
  // Both statistics of a channel come from x before any y is written. The mean has to be complete
  // before the second sweep, which squares the distances from it.
  for (size_t c = 0; c < g.C; ++c) {
    T s = 0;
    for (size_t n = 0; n < g.N; ++n)
      for (size_t i = 0; i < g.plane; ++i) s = s + x[(n * g.C + c) * g.plane + i];
    mean[c] = s / static_cast<T>(M);
    T q = 0;
    for (size_t n = 0; n < g.N; ++n)
      for (size_t i = 0; i < g.plane; ++i) {
        const T d = x[(n * g.C + c) * g.plane + i] - mean[c];
        q = q + d * d;
      }
    var[c] = std::sqrt(correction * (q / static_cast<T>(M)) + eps);
  }
  // var holds square roots by now, so the centred value is divided by it directly.
  for (size_t n = 0; n < g.N; ++n)
    for (size_t c = 0; c < g.C; ++c) {
      const size_t base = (n * g.C + c) * g.plane;
      for (size_t i = 0; i < g.plane; ++i) {
        const T r = (x[base + i] - mean[c]) / var[c];
        y[base + i] = beta != T(0) ? alpha * r + beta * y[base + i] : alpha * r;
      }
    }
  *factor = *factor * fraction + T(1);
}

// Gives the untyped pointers their element type and picks the source of the statistics. factor is
// read in the global case and written in the batch case, which is why it arrives as a non-const
// pointer. The float eps and fraction are widened when T is double.
template <class T>
int batchNormForward(const yew_x86_batch_norm_param_t *p, const void *alpha, const Geometry &g,
                     const void *in, const void *mean, const void *var, void *factor,
                     const void *beta, void *out, void *ws) {
  const T a = valueAt<T>(alpha), b = valueAt<T>(beta);
  const T *x = static_cast<const T *>(in);
  T *y = static_cast<T *>(out), *w = static_cast<T *>(ws);
  if (p->use_global_stats)
    batchNormGlobal<T>(g, p->eps, a, x, static_cast<const T *>(mean),
                       static_cast<const T *>(var), *static_cast<const T *>(factor), b, w, y);
  else
    batchNormBatch<T>(g, p->eps, p->moving_average_fraction, a, x, static_cast<T *>(factor), b,
                      w, y);
  return kOk;
}

// Gradient of the normalisation with respect to its input, with the denominators supplied element
// by element in denomv. With global statistics they are constants and dx is dy / den; otherwise
// the mean and the deviation also depend on x, and two correction terms are taken off dy first.
template <class T>
int batchNormBackward(const yew_x86_batch_norm_param_t *p, const void *alpha, const Geometry &g,
                      const void *yv, const void *dyv, const void *denomv, const void *beta,
                      void *dxv, void *ws) {
  const T a = valueAt<T>(alpha), b = valueAt<T>(beta);
  const T *y = static_cast<const T *>(yv), *dy = static_cast<const T *>(dyv),
          *den = static_cast<const T *>(denomv);
  T *dx = static_cast<T *>(dxv);
  // Applies the output blend to one element. The captured b decides whether the old dx is read, so
  // with b equal to 0 dx may start uninitialised.
  auto store = [&](size_t i, T v) { dx[i] = b != T(0) ? a * v + b * dx[i] : a * v; };
  // No sums over the channel are needed here, so neither y nor the workspace is touched. A zero
  // denominator gives a gradient of 0 in place of an infinity or NaN.
  if (p->use_global_stats) {
    for (size_t i = 0; i < g.count; ++i) store(i, den[i] != T(0) ? dy[i] / den[i] : T(0));
    return kOk;
  }
  // Scratch is 2 x C elements: the channel means of dy, then those of dy x y.
  T *mdy = static_cast<T *>(ws), *mdyy = mdy + g.C;
  const T inv = T(1) / static_cast<T>(g.N * g.plane);
  // Both means are finished for every channel before the first store, so dx may be the same buffer
  // as dy.
  for (size_t c = 0; c < g.C; ++c) {
    T s = 0, q = 0;
    for (size_t n = 0; n < g.N; ++n)
      for (size_t i = 0; i < g.plane; ++i) {
        const size_t k = (n * g.C + c) * g.plane + i;
        s = s + dy[k];
        q = q + dy[k] * y[k];
      }
    mdy[c] = s * inv;
    mdyy[c] = q * inv;
  }
  for (size_t n = 0; n < g.N; ++n)
    for (size_t c = 0; c < g.C; ++c)
      for (size_t i = 0; i < g.plane; ++i) {
        const size_t k = (n * g.C + c) * g.plane + i;
        // mdy is the share that flows back through the mean, y x mdyy the share through the
        // deviation. For dy = {1, 3} and y = {-1, 1} the means are 2 and 1, so v is 1 - 2 + 1 = 0
        // and 3 - 2 - 1 = 0.
        const T v = (dy[k] - mdy[c] - y[k] * mdyy[c]);
        store(k, den[k] != T(0) ? v / den[k] : T(0));
      }
  return kOk;
}

/* LRN */

template <class T>
struct Vec;
// Gives the float vector routines the same names as the double ones below, so that the LRN
// templates can be written once for both types.
template <>
struct Vec<float> {
  static void pow(size_t n, const float *x, float e, float *y) { yew_x86_vec_pow(n, x, e, y); }
  static void mul(size_t n, const float *a, const float *b, float *y) {
    yew_x86_vec_mul(n, a, b, y);
  }
  static void axpby(size_t n, float a, const float *x, float b, float *y) {
    yew_x86_vec_axpby(n, a, x, b, y);
  }
  static void axpy(size_t n, float a, const float *x, float *y) { yew_x86_vec_axpy(n, a, x, y); }
  static void sqr(size_t n, const float *x, float *y) { yew_x86_vec_sqr(n, x, y); }
  static void copy(size_t n, const float *x, float *y) { yew_x86_vec_copy(n, x, y); }
  static void set(size_t n, float v, float *y) { yew_x86_vec_set(n, v, y); }
  // Passes an output factor of 1 and an old-value factor of 0, which leaves the caller with the
  // bare power; LRN does its own blend as a later step.
  static void power(size_t n, float p, float s, float sh, const float *x, float *y) {
    yew_x86_power_fp32(n, p, s, sh, 1.0f, x, 0.0f, y);
  }
};
// Must offer the same member names and argument order as the float version, since the templates
// call both through Vec<T>.
template <>
struct Vec<double> {
  static void pow(size_t n, const double *x, double e, double *y) {
    yew_x86_vec_pow_f64(n, x, e, y);
  }
  static void mul(size_t n, const double *a, const double *b, double *y) {
    yew_x86_vec_mul_f64(n, a, b, y);
  }
  static void axpby(size_t n, double a, const double *x, double b, double *y) {
    yew_x86_vec_axpby_f64(n, a, x, b, y);
  }
  static void axpy(size_t n, double a, const double *x, double *y) {
    yew_x86_vec_axpy_f64(n, a, x, y);
  }
  static void sqr(size_t n, const double *x, double *y) { yew_x86_vec_sqr_f64(n, x, y); }
  static void copy(size_t n, const double *x, double *y) { yew_x86_vec_copy_f64(n, x, y); }
  static void set(size_t n, double v, double *y) { yew_x86_vec_set_f64(n, v, y); }
  static void power(size_t n, double p, double s, double sh, const double *x, double *y) {
    yew_x86_power_fp64(n, p, s, sh, 1.0, x, 0.0, y);
  }
};

// LRN across channels. The squares of one image go into a stack of planes with zero planes at both
// ends, and a running window sum over that stack gives scale; y is then x x scale^-beta, blended.
// scale takes g.count elements, ws2 the padded stack and g.count more.
template <class T>
void lrnAcross(const yew_x86_lrn_param_t *p, const Geometry &g, T out_alpha, const T *x,
               T out_beta, T *y, T *scale, T *ws2) {
  using Vx = Vec<T>;
  const size_t L = p->local_size, hw = g.plane;
  // There are pre zero planes before the data and L / 2 after it, so no window needs a bounds
  // test. With L = 5 and C = 3 the stack has 7 planes and the data sits in planes 2 to 4; the
  // window of channel c is planes c to c + L - 1.
  const size_t planes = L + g.C - 1, pre = (L - 1) / 2;
  T *padded = ws2, *temp = ws2 + planes * hw;
  // alpha is divided by the window length even where the window hangs over the first or last
  // channel.
  const T a = static_cast<T>(p->alpha) / static_cast<T>(L);
  // Every scale value starts at k, but the sums below build on that for channel 0 alone; later
  // channels are copied from the one before, which carries k along.
  Vx::set(g.count, static_cast<T>(p->k), scale);
  // Cleared once for all images: each image overwrites just the C data planes, so the zero planes
  // at the ends stay zero.
  Vx::set(planes * hw, T(0), padded);
  for (size_t n = 0; n < g.N; ++n) {
    const T *xi = x + n * g.C * hw;
    T *si = scale + n * g.C * hw;
    Vx::sqr(g.C * hw, xi, padded + pre * hw);
    // The full window is summed for channel 0 only, which gives the sliding loop its start.
    for (size_t c = 0; c < L; ++c) Vx::axpy(hw, a, padded + c * hw, si);
    // Slides the window by one channel: take the previous sum, add the plane that enters and
    // subtract the one that leaves. The cost does not depend on L, but the channels have to be
    // done in rising order. With L = 5, channel 1 adds plane 5 and drops plane 0.
    for (size_t c = 1; c < g.C; ++c) {
      T *sc = si + c * hw;
      Vx::copy(hw, sc - hw, sc);
      Vx::axpy(hw, a, padded + (c + L - 1) * hw, sc);
      Vx::axpy(hw, -a, padded + (c - 1) * hw, sc);
    }
  }
  if constexpr (sizeof(T) == 4) {
    // A shortcut for float with exponent 0.75 and no blend: the power is formed with two square
    // roots instead of a pow call. For t = 16, t x t x t is 4096, the roots are 64 and 8, and
    // 16^0.75 is 8. Here 0.0001 is added to scale first, so results differ slightly from the
    // general path.
    if (p->beta == 0.75f && out_alpha == 1.0f && out_beta == 0.0f) {
      for (size_t i = 0; i < g.count; ++i) {
        const float t = scale[i] + 0.0001f;
        y[i] = x[i] / sqrtf(sqrtf(t * t * t));
      }
      return;
    }
  }
  // The product is built in temp and y is touched by the last step alone, so the old output is
  // still intact when the blend reads it.
  Vx::pow(g.count, scale, -static_cast<T>(p->beta), temp);
  Vx::mul(g.count, temp, x, temp);
  Vx::axpby(g.count, out_alpha, temp, out_beta, y);
}

// Average over a local_size square window that counts the zero padding: rows h - (L-1)/2 to
// h + L/2 (so an even window keeps the plane's size), divided by L x L.
template <class T>
void windowMean(const Geometry &g, size_t L, const T *src, T *dst) {
  // For L = 4 this is one row before and two after, for L = 3 one on each side. The offsets are
  // signed because h - pre goes below zero at the border.
  const ptrdiff_t pre = static_cast<ptrdiff_t>((L - 1) / 2), post = static_cast<ptrdiff_t>(L / 2);
  const T inv = T(1) / static_cast<T>(L * L);
  const ptrdiff_t H = static_cast<ptrdiff_t>(g.H), W = static_cast<ptrdiff_t>(g.W);
  // Each channel of each image is averaged by itself. src and dst must not overlap, because later
  // windows read elements of src whose positions in dst are already written.
  for (size_t pl = 0; pl < g.N * g.C; ++pl) {
    const T *s = src + pl * g.plane;
    T *d = dst + pl * g.plane;
    for (ptrdiff_t h = 0; h < H; ++h)
      for (ptrdiff_t w = 0; w < W; ++w) {
        T acc = 0;
        for (ptrdiff_t yy = h - pre; yy <= h + post; ++yy) {
          // Rows outside the plane add nothing while the divisor stays L x L: for L = 3 and a
          // large plane of ones a corner gives 4/9, not 1.
          if (yy < 0 || yy >= H) continue;
          for (ptrdiff_t xx = w - pre; xx <= w + post; ++xx)
            if (xx >= 0 && xx < W) acc = acc + s[yy * W + xx];
        }
        d[h * W + w] = acc * inv;
      }
  }
}

// LRN within a channel, as a chain of whole-array steps: square x, average over the window, raise
// 1 + alpha x mean to -beta, multiply by x and blend. The record's k plays no part; the constant
// is 1.
template <class T>
void lrnWithin(const yew_x86_lrn_param_t *p, const Geometry &g, T out_alpha, const T *x,
               T out_beta, T *y, T *ws1) {
  using Vx = Vec<T>;
  // Four runs of g.count elements, one for each step's result, so y is not written before the
  // final blend.
  T *b0 = ws1, *b1 = ws1 + g.count, *b2 = ws1 + 2 * g.count, *b3 = ws1 + 3 * g.count;
  Vx::power(g.count, T(2), T(1), T(0), x, b0);
  windowMean(g, p->local_size, b0, b1);
  Vx::power(g.count, -static_cast<T>(p->beta), static_cast<T>(p->alpha), T(1), b1, b2);
  Vx::mul(g.count, x, b2, b3);
  Vx::axpby(g.count, out_alpha, b3, out_beta, y);
}

// Types the pointers and chooses by region: 0 is across channels, anything else within a channel,
// the entry having let through just 0 and 1. ws2 may be null for the within case, which does not
// use it.
template <class T>
int lrnForward(const yew_x86_lrn_param_t *p, const void *alpha, const Geometry &g,
               const void *in, const void *beta, void *out, void *ws1, void *ws2) {
  const T a = valueAt<T>(alpha), b = valueAt<T>(beta);
  if (p->region == 0)
    lrnAcross<T>(p, g, a, static_cast<const T *>(in), b, static_cast<T *>(out),
                 static_cast<T *>(ws1), static_cast<T *>(ws2));
  else
    lrnWithin<T>(p, g, a, static_cast<const T *>(in), b, static_cast<T *>(out),
                 static_cast<T *>(ws1));
  return kOk;
}

// Window of a channel (across) or of a row and column (within): from c - pre to c + post.
struct Window {
  // Signed, so that c - pre can fall below zero and be tested against the border.
  ptrdiff_t pre, post;
};

// pre + post + 1 equals L: L = 5 gives 2 and 2, L = 4 gives 1 and 2. An L of 0 would wrap in L -
// 1, so the callers have to exclude it first.
Window windowOf(size_t L) {
  return {static_cast<ptrdiff_t>((L - 1) / 2), static_cast<ptrdiff_t>(L / 2)};
}

// out[c] = sum of v[c'] for c' from c - lo to c + hi inside [0, n), elements `stride` apart.
template <class T>
T windowSum(const T *v, ptrdiff_t c, ptrdiff_t lo, ptrdiff_t hi, ptrdiff_t n, size_t stride) {
  T s = 0;
  // Positions outside [0, n) are skipped, which equals zero padding. The test comes before the
  // cast, so a negative k is never turned into an index.
  for (ptrdiff_t k = c - lo; k <= c + hi; ++k)
    if (k >= 0 && k < n) s = s + v[static_cast<size_t>(k) * stride];
  return s;
}

// Across channels: scale = k + a x (window sum of x^2), a = alpha / L; y = x x scale^-beta, so
// dx = dy x scale^-beta - 2 a beta x x (sum over the channels whose window holds c of
// dy x y / scale).
template <class T>
void lrnAcrossBackward(const yew_x86_lrn_param_t *p, const Geometry &g, const T *x, const T *y,
                       const T *dy, T *ws, T *g_out) {
  // scale and ratio need g.count elements each. y has to be the unblended forward result, because
  // ratio relies on y being x x scale^-beta.
  const Window w = windowOf(p->local_size);
  const T a = static_cast<T>(p->alpha) / static_cast<T>(p->local_size), beta = p->beta;
  const ptrdiff_t C = static_cast<ptrdiff_t>(g.C);
  T *scale = ws, *ratio = ws + g.count;
  for (size_t n = 0; n < g.N; ++n)
    for (size_t i = 0; i < g.plane; ++i) {
      const size_t base = n * g.C * g.plane + i;
      // ratio is completed for all channels at this position before the next loop starts, since
      // the sum for channel c also reads channels above c.
      for (ptrdiff_t c = 0; c < C; ++c) {
        const size_t k = base + static_cast<size_t>(c) * g.plane;
        T sq = 0;
        for (ptrdiff_t j = c - w.pre; j <= c + w.post; ++j)
          if (j >= 0 && j < C) sq = sq + x[base + j * g.plane] * x[base + j * g.plane];
        scale[k] = static_cast<T>(p->k) + a * sq;
        ratio[k] = dy[k] * y[k] / scale[k];
      }
      for (ptrdiff_t c = 0; c < C; ++c) {
        const size_t k = base + static_cast<size_t>(c) * g.plane;
        // The two reaches are swapped on purpose: this sums over the channels whose windows
        // contain c, not over the window of c. With L = 4 a window runs from one before to two
        // after, so channel 5 lies in the windows of channels 3 to 6.
        const T back = windowSum(ratio + base, c, w.post, w.pre, C, g.plane);
        g_out[k] = dy[k] * std::pow(scale[k], -beta) - T(2) * a * beta * x[k] * back;
      }
    }
}

// Within a channel: s = 1 + alpha x mean (window of L x L counting the padding) of x^2;
// y = x s^-beta, so dx = dy s^-beta + 2 x (transposed window mean of dy x x x (-beta) alpha
// s^(-beta-1)).
template <class T>
void lrnWithinBackward(const yew_x86_lrn_param_t *p, const Geometry &g, const T *x, const T *dy,
                       T *ws, T *g_out) {
  const size_t L = p->local_size;
  const T alpha = p->alpha, beta = p->beta;
  // Both arrays change meaning on the way: t holds the squares of x and later the inner
  // derivative, s the window mean and later the base of the power.
  T *s = ws, *t = ws + g.count;
  for (size_t i = 0; i < g.count; ++i) t[i] = x[i] * x[i];
  windowMean(g, L, t, s);
  // Must follow windowMean, which still needs the squares in t. After this loop t holds dy x x
  // times the derivative of s^-beta with respect to the mean.
  for (size_t i = 0; i < g.count; ++i) {
    s[i] = T(1) + alpha * s[i];
    t[i] = dy[i] * x[i] * -beta * alpha * std::pow(s[i], -beta - T(1));
  }
  // The same window as the forward pass; it is used with its reaches swapped below, so that each
  // input collects from every output whose window covered it.
  const Window w = windowOf(L);
  const T inv = T(1) / static_cast<T>(L * L);
  const ptrdiff_t H = static_cast<ptrdiff_t>(g.H), W = static_cast<ptrdiff_t>(g.W);
  for (size_t pl = 0; pl < g.N * g.C; ++pl) {
    const size_t base = pl * g.plane;
    for (ptrdiff_t h = 0; h < H; ++h)
      for (ptrdiff_t c = 0; c < W; ++c) {
        T back = 0;
        // Rows are swapped here and columns in windowSum, both to h - post and h + pre style
        // bounds. For even L the swap matters: unswapped bounds would collect from the wrong
        // neighbours.
        for (ptrdiff_t yy = h - w.post; yy <= h + w.pre; ++yy)
          if (yy >= 0 && yy < H) back = back + windowSum(t + base + yy * W, c, w.post, w.pre, W, 1);
        const size_t k = base + static_cast<size_t>(h * W + c);
        // The first term is the direct path through x, the second the path through the window
        // mean; the 2 x x comes from the derivative of the square.
        g_out[k] = dy[k] * std::pow(s[k], -beta) + T(2) * x[k] * back * inv;
      }
  }
}

// Runs the gradient for the chosen region into scratch, then blends it into dx. The workspace must
// hold 3 x g.count elements: two runs for the kernel and one for the gradient.
template <class T>
int lrnBackward(const yew_x86_lrn_param_t *p, const void *alpha, const Geometry &g,
                const void *xv, const void *yv, const void *dyv, const void *beta, void *dxv,
                void *wsv) {
  const T a = valueAt<T>(alpha), b = valueAt<T>(beta);
  const T *x = static_cast<const T *>(xv), *y = static_cast<const T *>(yv),
          *dy = static_cast<const T *>(dyv);
  T *ws = static_cast<T *>(wsv), *dx = static_cast<T *>(dxv);
  // Formed apart from dx, which the blend may still read.
  T *grad = ws + 2 * g.count;
  if (p->region == 0)
    lrnAcrossBackward<T>(p, g, x, y, dy, ws, grad);
  else
    lrnWithinBackward<T>(p, g, x, dy, ws, grad);
  // dx is written in this last step alone, after all reads of x, y and dy are over.
  blend(g.count, a, grad, b, dx);
  return kOk;
}

}  // namespace

extern "C" {

/* BN */

int yew_x86_bn_param_create(yew_x86_bn_param_t **out) { return createRecord(out); }
int yew_x86_bn_param_destroy(yew_x86_bn_param_t *p) { return destroyRecord(p); }
int yew_x86_bn_param_copy(const yew_x86_bn_param_t *src, yew_x86_bn_param_t *dst) {
  return copyRecord(src, dst);
}
int yew_x86_bn_param_set(yew_x86_bn_param_t *p, float eps, float decay, uint8_t moving_average,
                         uint8_t use_stored_stats) {
  if (!p) return kBadArgument;
  p->eps = eps;
  p->decay = decay;
  p->moving_average = moving_average;
  p->use_stored_stats = use_stored_stats;
  return kOk;
}
int yew_x86_bn_param_get(const yew_x86_bn_param_t *p, float *eps, float *decay,
                         uint8_t *moving_average, uint8_t *use_stored_stats) {
  if (!p) return kBadArgument;
  put(eps, p->eps);
  put(decay, p->decay);
  put(moving_average, p->moving_average);
  put(use_stored_stats, p->use_stored_stats);
  return kOk;
}
// Scale and shift must have the input's type and one value for each channel; dims[2] is the
// channel count. The element type itself is not restricted here: forward answers kNotApplicable
// for anything but kF32.
int yew_x86_bn_check(const yew_x86_bn_param_t *p, const yew_x86_desc *in,
                     const yew_x86_desc *scale, const yew_x86_desc *shift,
                     const yew_x86_desc *out) {
  if (!allGiven(p, in, scale, shift, out)) return kBadArgument;
  const int t = in->data_type;
  if (scale->data_type != t || shift->data_type != t || !same4d(in, out)) return kBadArgument;
  const int64_t C = in->dims[2];
  return scale->count == C && shift->count == C ? kOk : kBadArgument;
}
// Adds the statistics to the plain check: 3 x C values are asked for, so an input with 8 channels
// needs 24. The plain check's status is returned first if it fails.
int yew_x86_bn_check_stats(const yew_x86_bn_param_t *p, const yew_x86_desc *in,
                           const yew_x86_desc *scale, const yew_x86_desc *shift,
                           const yew_x86_desc *stats, const yew_x86_desc *out) {
  const int s = yew_x86_bn_check(p, in, scale, shift, out);
  if (s != kOk) return s;
  if (!stats) return kBadArgument;
  return stats->count == 3 * in->dims[2] ? kOk : kBadArgument;
}
int yew_x86_bn_workspace_size(void *ctx, const yew_x86_bn_param_t *p, const yew_x86_desc *in,
                              const yew_x86_desc *scale, const yew_x86_desc *shift,
                              const yew_x86_desc *out, size_t *size1, size_t *size2) {
  if (!allGiven(ctx, p, in, scale, shift, out, size1, size2)) return kBadArgument;
  // Room for two runs of C elements, which the batch path fills with means and sums of squares;
  // the stored path uses one run. Both reported sizes are the same.
  const size_t bytes = static_cast<size_t>(yew_x86_datatype_size(in->data_type)) * dim(in, 2) * 2;
  *size1 = *size2 = bytes;
  return kOk;
}
int yew_x86_bn_forward(void *, const yew_x86_bn_param_t *p, const yew_x86_desc *in_desc,
                       const void *in, const yew_x86_desc *, const void *scale,
                       const yew_x86_desc *, const void *shift, const yew_x86_desc *,
                       void *out, const void *stats, void *workspace) {
  if (!p || !in_desc) return kBadArgument;
  // The type is tested before the workspace, so an unsupported type gives kNotApplicable even when
  // no workspace was passed.
  if (in_desc->data_type != kF32) return kNotApplicable;
  if (!workspace) return kBadArgument;
  const Geometry g = geometryOf(in_desc);
  const float *x = static_cast<const float *>(in);
  // Either flag selects the stored statistics, and they are demanded only then. The batch path
  // ignores stats, which may be null there.
  if (p->use_stored_stats || p->moving_average) {
    if (!stats) return kBadArgument;
    bnStored(g, p->eps, x, static_cast<const float *>(scale), static_cast<const float *>(shift),
             static_cast<const float *>(stats), static_cast<float *>(workspace),
             static_cast<float *>(out));
  } else {
    bnBatch(g, p->eps, x, static_cast<const float *>(scale), static_cast<const float *>(shift),
            static_cast<float *>(workspace), static_cast<float *>(out));
  }
  return kOk;
}

/* BatchNorm */

int yew_x86_batch_norm_param_create(yew_x86_batch_norm_param_t **out) {
  return createRecord(out);
}
int yew_x86_batch_norm_param_destroy(yew_x86_batch_norm_param_t *p) { return destroyRecord(p); }
int yew_x86_batch_norm_param_copy(const yew_x86_batch_norm_param_t *src,
                                  yew_x86_batch_norm_param_t *dst) {
  return copyRecord(src, dst);
}
int yew_x86_batch_norm_param_set(yew_x86_batch_norm_param_t *p, float eps,
                                 float moving_average_fraction, uint8_t use_global_stats) {
  if (!p) return kBadArgument;
  p->eps = eps;
  p->moving_average_fraction = moving_average_fraction;
  p->use_global_stats = use_global_stats;
  return kOk;
}
int yew_x86_batch_norm_param_get(const yew_x86_batch_norm_param_t *p, float *eps,
                                 float *moving_average_fraction, uint8_t *use_global_stats) {
  if (!p) return kBadArgument;
  put(eps, p->eps);
  put(moving_average_fraction, p->moving_average_fraction);
  put(use_global_stats, p->use_global_stats);
  return kOk;
}
int yew_x86_batch_norm_check(const yew_x86_batch_norm_param_t *p, const yew_x86_desc *in,
                             const yew_x86_desc *mean, const yew_x86_desc *var,
                             const yew_x86_desc *factor, const yew_x86_desc *out) {
  if (!allGiven(p, in, mean, var, factor, out)) return kBadArgument;
  const int t = in->data_type;
  // kF16 passes this check, but forward answers kNotApplicable for it, so a good result here does
  // not promise a kernel.
  if (t != kF16 && t != kF32 && t != kF64) return kBadArgument;
  if (mean->data_type != t || var->data_type != t || factor->data_type != t) return kBadArgument;
  if (!same4d(in, out)) return kBadArgument;
  const int64_t C = in->dims[2];
  if (mean->ndims != 1 || var->ndims != 1 || mean->count != C || var->count != C)
    return kBadArgument;
  // factor is a one-dimensional tensor of a single element, in the same type as the input.
  return factor->ndims == 1 && factor->count == 1 ? kOk : kBadArgument;
}
int yew_x86_batch_norm_workspace_size(void *ctx, const yew_x86_batch_norm_param_t *p,
                                      const yew_x86_desc *in, const yew_x86_desc *mean,
                                      const yew_x86_desc *var, const yew_x86_desc *factor,
                                      const yew_x86_desc *out, size_t *size) {
  if (!allGiven(ctx, p, in, mean, var, factor, out, size)) return kBadArgument;
  // The size reported is ((3 x plane + 1) x N + 2) x C elements: plane 4, N 1 and C 3 give 45. The
  // kernels in this file use the first 2 x C of them.
  const Geometry g = geometryOf(in);
  *size = static_cast<size_t>(yew_x86_datatype_size(in->data_type)) *
          ((g.plane * 3 + 1) * g.N + 2) * g.C;
  return kOk;
}
int yew_x86_batch_norm_forward(void *, const yew_x86_batch_norm_param_t *p, const void *alpha,
                               const yew_x86_desc *in_desc, const void *in,
                               const yew_x86_desc *, const void *mean, const yew_x86_desc *,
                               const void *var, const yew_x86_desc *, void *factor,
                               const void *beta, const yew_x86_desc *, void *out,
                               void *workspace) {
  if (!p || !in_desc || !alpha || !beta) return kBadArgument;
  const int t = in_desc->data_type;
  if (t != kF32 && t != kF64) return kNotApplicable;
  // factor is needed in both modes, to be read with global statistics and updated without them.
  // mean and var matter with global statistics alone.
  if (!workspace || !factor || (p->use_global_stats && (!mean || !var))) return kBadArgument;
  const Geometry g = geometryOf(in_desc);
  // With no elements M would be 0: the mean would divide by zero and M - 1 would wrap around.
  if (!p->use_global_stats && g.N * g.plane < 1) return kBadArgument;
  return t == kF32
             ? batchNormForward<float>(p, alpha, g, in, mean, var, factor, beta, out, workspace)
             : batchNormForward<double>(p, alpha, g, in, mean, var, factor, beta, out,
                                        workspace);
}
int yew_x86_batch_norm_backward(void *, const yew_x86_batch_norm_param_t *p, const void *alpha,
                                const yew_x86_desc *desc, const void *y, const void *dy,
                                const void *denom, const void *beta, void *dx,
                                void *workspace) {
  if (!p || !desc || !alpha || !beta || !dy || !denom || !dx) return kBadArgument;
  const int t = desc->data_type;
  if (t != kF32 && t != kF64) return kNotApplicable;
  // y and the scratch serve the correction terms for the batch's own statistics, so a caller with
  // global statistics may leave both null.
  if (!p->use_global_stats && (!y || !workspace)) return kBadArgument;
  const Geometry g = geometryOf(desc);
  return t == kF32
             ? batchNormBackward<float>(p, alpha, g, y, dy, denom, beta, dx, workspace)
             : batchNormBackward<double>(p, alpha, g, y, dy, denom, beta, dx, workspace);
}

/* LRN */

int yew_x86_lrn_param_create(yew_x86_lrn_param_t **out) { return createRecord(out); }
int yew_x86_lrn_param_destroy(yew_x86_lrn_param_t *p) { return destroyRecord(p); }
int yew_x86_lrn_param_copy(const yew_x86_lrn_param_t *src, yew_x86_lrn_param_t *dst) {
  return copyRecord(src, dst);
}
int yew_x86_lrn_param_set(yew_x86_lrn_param_t *p, int32_t region, uint64_t local_size,
                          float alpha, float beta, float k) {
  // The braces below follow the field order of the record, with local_size first, and not the
  // order of the arguments. Values are not tested here; the check and the compute entries do that.
  if (!p) return kBadArgument;
  *p = {local_size, alpha, beta, k, region};
  return kOk;
}
int yew_x86_lrn_param_get(const yew_x86_lrn_param_t *p, int32_t *region, uint64_t *local_size,
                          float *alpha, float *beta, float *k) {
  if (!p) return kBadArgument;
  put(region, p->region);
  put(local_size, p->local_size);
  put(alpha, p->alpha);
  put(beta, p->beta);
  put(k, p->k);
  return kOk;
}
// Accepts region 0 (across channels) and 1 (within a channel) with a window of at least 1, and
// needs input and output to agree in shape.
int yew_x86_lrn_check(const yew_x86_lrn_param_t *p, const yew_x86_desc *in,
                      const yew_x86_desc *out) {
  if (!allGiven(p, in, out)) return kBadArgument;
  // A window of 0 has no centre: its padding offset would wrap.
  if ((p->region != 0 && p->region != 1) || p->local_size == 0) return kBadArgument;
  return same4d(in, out) ? kOk : kBadArgument;
}
int yew_x86_lrn_workspace_size(void *ctx, const yew_x86_lrn_param_t *p, const yew_x86_desc *in,
                               const yew_x86_desc *, size_t *size1, size_t *size2) {
  if (!allGiven(ctx, p, in, size1, size2)) return kBadArgument;
  const Geometry g = geometryOf(in);
  const size_t es = static_cast<size_t>(yew_x86_datatype_size(in->data_type));
  // Across channels, size1 covers scale and size2 the padded planes plus one full array. In
  // elements, L = 5, C = 3, N = 1 and plane = 4 give 12 and 7 x 4 + 12 = 40. Within a channel the
  // second buffer is not needed.
  if (p->region == 0) {
    *size1 = es * g.count;
    *size2 = es * ((p->local_size + g.C - 1) * g.plane + g.count);
  } else {
    *size1 = es * g.count * 7;
    *size2 = 0;
  }
  return kOk;
}
int yew_x86_lrn_forward(void *, const yew_x86_lrn_param_t *p, const void *alpha,
                        const yew_x86_desc *in_desc, const void *in, const void *beta,
                        const yew_x86_desc *, void *out, void *workspace1, void *workspace2) {
  if (!p || !in_desc || !alpha || !beta) return kBadArgument;
  if (p->region != 0 && p->region != 1) return kNotApplicable;
  const int t = in_desc->data_type;
  // The status for an unsupported type depends on the region: kBadType across channels,
  // kNotApplicable within a channel.
  if (t != kF32 && t != kF64) return p->region == 0 ? kBadType : kNotApplicable;
  if (p->local_size == 0 || !workspace1 || (p->region == 0 && !workspace2)) return kBadArgument;
  const Geometry g = geometryOf(in_desc);
  return t == kF32 ? lrnForward<float>(p, alpha, g, in, beta, out, workspace1, workspace2)
                   : lrnForward<double>(p, alpha, g, in, beta, out, workspace1, workspace2);
}

int yew_x86_lrn_backward(void *, const yew_x86_lrn_param_t *p, const void *alpha,
                         const yew_x86_desc *desc, const void *x, const void *y, const void *dy,
                         const void *beta, void *dx, void *workspace) {
  if (!p || !desc || !alpha || !beta) return kBadArgument;
  if (p->region != 0 && p->region != 1) return kNotApplicable;
  const int t = desc->data_type;
  if (t != kF32 && t != kF64) return kBadType;
  // y enters the across-channel formula only, so it may be null for region 1.
  if (p->local_size == 0 || !x || !dy || !dx || !workspace || (p->region == 0 && !y))
    return kBadArgument;
  const Geometry g = geometryOf(desc);
  return t == kF32 ? lrnBackward<float>(p, alpha, g, x, y, dy, beta, dx, workspace)
                   : lrnBackward<double>(p, alpha, g, x, y, dy, beta, dx, workspace);
}

/* Normalize */

int yew_x86_normalize_param_create(yew_x86_normalize_param_t **out) {
  const int s = createRecord(out);
  // Defaults are written only after a successful creation, when *out points at a record.
  if (s == kOk) **out = {1.0f, 2};
  return s;
}
int yew_x86_normalize_param_destroy(yew_x86_normalize_param_t *p) { return destroyRecord(p); }
int yew_x86_normalize_param_set(yew_x86_normalize_param_t *p, float coefficient, int32_t mode) {
  if (!p) return kBadArgument;
  *p = {coefficient, mode};
  return kOk;
}
int yew_x86_normalize_param_get(const yew_x86_normalize_param_t *p, float *coefficient,
                                int32_t *mode) {
  // Both results are wanted here, since they are stored straight through their pointers below.
  if (!allGiven(p, coefficient, mode)) return kBadArgument;
  *coefficient = p->coefficient;
  *mode = p->mode;
  return kOk;
}
int yew_x86_normalize_output_shape(const yew_x86_normalize_param_t *p, const yew_x86_desc *in,
                                   int64_t *ndims, int64_t *dims) {
  if (!p || !in) return kBadArgument;
  // The normalisation keeps the input's shape. dims, if given, must have room for four values,
  // which are written whatever ndims says.
  put(ndims, in->ndims);
  if (dims)
    for (int i = 0; i < 4; ++i) dims[i] = in->dims[i];
  return kOk;
}
int yew_x86_normalize_check_args(void *ctx, const yew_x86_normalize_param_t *p,
                                 const yew_x86_desc *in, const yew_x86_desc *out) {
  return allGiven(ctx, p, in, out) ? kOk : kBadArgument;
}
int yew_x86_normalize_forward(void *, const yew_x86_normalize_param_t *p,
                              const yew_x86_desc *in_desc, const void *in, const yew_x86_desc *,
                              void *out) {
  if (!p || !in_desc) return kBadArgument;
  if (in_desc->data_type != kF32) return kBadType;
  const size_t N = dim(in_desc, 3), count = countOf(in_desc);
  // Returns before the division by N just below; an empty batch counts as success.
  if (N == 0) return kOk;
  const size_t per = count / N;
  const float *x = static_cast<const float *>(in);
  float *y = static_cast<float *>(out);
  // Each image is scaled by its own norm over all channels. The sum is complete before the first
  // write, so x and y may be the same buffer.
  for (size_t n = 0; n < N; ++n) {
    float s = 0;
    for (size_t i = 0; i < per; ++i) s = s + x[n * per + i] * x[n * per + i];
    // The small term keeps the divisor above zero: an image of zeros gets a norm of about 1e-6 and
    // stays zero. For an image {3, 4} with coefficient 1 the norm is 5 and the output 0.6 and 0.8.
    const float norm = sqrtf(static_cast<float>(static_cast<double>(s) + 1e-12));
    const float f = p->coefficient / norm;
    for (size_t i = 0; i < per; ++i) y[n * per + i] = x[n * per + i] * f;
  }
  return kOk;
}

}  // extern "C"
