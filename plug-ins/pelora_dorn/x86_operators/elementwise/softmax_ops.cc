// Softmax (channel and instance modes, fast and accurate), the mean reduction along one dim,
// GetSum and the MovingAvg shape functions.
#include <math.h>
#include <string.h>

#include "op_common.h"
#include "lane_sums.h"

using namespace yew_x86::ops;
using yew_x86::Vec4;

namespace {

// Used only by the check function. Forward and backward compute in kF32 and kF64 alone and return
// kBadType for the other types.
bool softmaxType(int t) { return t == kU8 || t == kF16 || t == kF32 || t == kF64; }

bool sameTypeAndDims(const yew_x86_desc *a, const yew_x86_desc *b) {
  return a->data_type == b->data_type && sameDims(a, b);
}

// Flattens a tensor so that element (n, c, p) sits at n * C * P + c * P + p. Neighbours along the
// normalised extent are therefore P apart, not adjacent.
struct Layout {
  size_t P, C, N;  // positions per sample, normalised extent, samples
};

// Dims 0 and 1 fold into P, dim 2 is C, and dims 3 to 5 fold into N. Dims {4, 3, 8, 2} give P =
// 12, C = 8, N = 2.
Layout layoutOf(const yew_x86_desc *d) {
  size_t N = 1;
  for (int i = 3; i < d->ndims && i < 6; ++i) N *= dim(d, i);
  return {dim(d, 0) * dim(d, 1), dim(d, 2), N};
}

template <class T>
T expOf(T v) {
  return std::exp(v);
}

// Normalises over C separately for each sample and position. The workspace s is touched only when
// stable is set and is indexed like x, so it needs as many elements. The total is finished before
// the first store to y, and each source value is read before its slot is written, so y may be x.
template <class T>
void channelSoftmax(const Layout &l, bool stable, T alpha, const T *x, T beta, T *s, T *y) {
  for (size_t n = 0; n < l.N; ++n)
    for (size_t p = 0; p < l.P; ++p) {
      const size_t base = n * l.C * l.P + p;
      const T *src = x;
      // Subtracting the maximum leaves the quotient unchanged but keeps exp in range: {1000, 1001}
      // would overflow, while the shifted {-1, 0} gives about 0.27 and 0.73.
      if (stable) {
        T m = x[base];
        for (size_t c = 1; c < l.C; ++c)
          if (!(m >= x[base + c * l.P])) m = x[base + c * l.P];
        for (size_t c = 0; c < l.C; ++c) s[base + c * l.P] = x[base + c * l.P] - m;
        src = s;
      }
      T total = 0;
      for (size_t c = 0; c < l.C; ++c) total = total + expOf(src[base + c * l.P]);
      for (size_t c = 0; c < l.C; ++c) {
        const size_t k = base + c * l.P;
        const T v = alpha * expOf(src[k]) / total;
        y[k] = beta != T(0) ? v + beta * y[k] : v;
      }
    }
}

// One row per sample. The exponentials are staged in the workspace, never over the input.
template <class T>
void instanceSoftmax(const Layout &l, bool stable, T alpha, const T *x, T beta, T *ws, T *y) {
  const size_t inner = l.C * l.P;
  if (stable) {
    // The branch must be resolved at compile time, since the float and double kernels take
    // different pointer types and the unused call would not compile.
    if constexpr (sizeof(T) == 4)
      yew_x86_row_sub_max(nullptr, l.N, inner, inner, x, ws);
    else
      yew_x86_row_sub_max_f64(nullptr, l.N, inner, inner, x, ws);
  } else {
    // The copy is needed because the float yew_x86_softmax writes the exponentials over its input.
    // Here ws and x must not overlap.
    memcpy(ws, x, l.N * inner * sizeof(T));
  }
  if constexpr (sizeof(T) == 4)
    yew_x86_softmax(nullptr, l.N, inner, inner, alpha, ws, beta, y);
  else
    yew_x86_softmax_f64(nullptr, l.N, inner, inner, alpha, ws, beta, y);
}

template <class T>
int softmaxForward(int algorithm, int mode, const void *alpha, const Layout &l, const void *in,
                   const void *beta, void *out, void *ws) {
  // alpha and beta are read as the element type, so for a kF64 tensor they must point at doubles.
  const T a = *static_cast<const T *>(alpha), b = *static_cast<const T *>(beta);
  const T *x = static_cast<const T *>(in);
  T *y = static_cast<T *>(out), *w = static_cast<T *>(ws);
  if (mode == 1)
    channelSoftmax<T>(l, algorithm == 1, a, x, b, w, y);
  else
    instanceSoftmax<T>(l, algorithm == 1, a, x, b, w, y);
  return kOk;
}

// Each gradient is alpha * y[k] * (dy[k] - d), where d is the dot product of y and dy over the
// normalised group. For y = {0.25, 0.75} and dy = {1, 0}, d is 0.25 and the results are 0.1875 and
// -0.1875, which cancel as a softmax gradient should.
template <class T>
int softmaxBackward(int mode, const void *alpha, const Layout &l, const void *yv,
                    const void *dyv, const void *beta, void *dxv) {
  const T a = *static_cast<const T *>(alpha), b = *static_cast<const T *>(beta);
  const T *y = static_cast<const T *>(yv), *dy = static_cast<const T *>(dyv);
  T *dx = static_cast<T *>(dxv);
  // Reads y[k] and dy[k] before writing dx[k]. As d is complete before the first store of a group,
  // dx may be the same buffer as dy.
  auto store = [&](size_t k, T d) {
    const T v = a * y[k] * (dy[k] - d);
    dx[k] = b != T(0) ? v + b * dx[k] : v;
  };
  if (mode == 1) {
    for (size_t n = 0; n < l.N; ++n)
      for (size_t p = 0; p < l.P; ++p) {
        const size_t base = n * l.C * l.P + p;
        T d = 0;
        for (size_t c = 0; c < l.C; ++c) d = d + y[base + c * l.P] * dy[base + c * l.P];
        for (size_t c = 0; c < l.C; ++c) store(base + c * l.P, d);
      }
    return kOk;
  }
  const size_t inner = l.C * l.P;
  for (size_t n = 0; n < l.N; ++n) {
    T d = 0;
    // Instance mode treats all C * P contiguous values of a sample as one group, matching the
    // forward rows.
    for (size_t k = n * inner; k < (n + 1) * inner; ++k) d = d + y[k] * dy[k];
    for (size_t k = n * inner; k < (n + 1) * inner; ++k) store(k, d);
  }
  return kOk;
}

// Mean of L contiguous values: one four-lane accumulator, lanes added (0 + 2) + (1 + 3), then
// the rest one by one, then divided by L.
float meanContiguous(const float *x, size_t L) {
  Vec4 acc = Vec4::zero();
  size_t i = 0;
  // For L = 9 the lanes hold x0 + x4, x1 + x5, x2 + x6 and x3 + x7, and the tail loop adds x8.
  // Below four values the accumulator stays zero and the tail does all the work.
  for (; i + 4 <= L; i += 4) acc = acc + Vec4::load(x + i);
  float s = acc.hsum();
  for (; i < L; ++i) s = s + x[i];
  return s / static_cast<float>(L);
}

// Means over L rows inner apart: positions in groups of four scaled by the single-precision
// 1 / L, the remaining positions summed singly and divided by L.
void meanStrided(const float *x, size_t L, size_t inner, float *out) {
  const float inv = 1.0f / static_cast<float>(L);
  size_t k = 0;
  // Each group of four positions walks down all L rows before moving on. With inner = 5, positions
  // 0 to 3 go through the vector path and position 4 through the tail, whose division may round
  // differently in the last bit.
  for (; k + 4 <= inner; k += 4) {
    Vec4 acc = Vec4::zero();
    for (size_t l = 0; l < L; ++l) acc = acc + Vec4::load(x + l * inner + k);
    _mm_storeu_ps(out + k, (acc * Vec4{_mm_set1_ps(inv)}).v);
  }
  for (; k < inner; ++k) {
    float s = 0;
    for (size_t l = 0; l < L; ++l) s = s + x[l * inner + k];
    out[k] = s / static_cast<float>(L);
  }
}

}  // namespace

extern "C" {

/* Softmax */

int yew_x86_softmax_check(int algorithm, int mode, const yew_x86_desc *in,
                          const yew_x86_desc *out) {
  if (!allGiven(in, out)) return kBadArgument;
  if (algorithm < 0 || algorithm > 1 || mode < 0 || mode > 1) return kBadArgument;
  if (!softmaxType(in->data_type) || !sameTypeAndDims(in, out)) return kBadArgument;
  return kOk;
}

// The size ignores algorithm and mode, so it is the same even for the fast channel mode, which
// uses no workspace.
int yew_x86_softmax_workspace_size(void *ctx, int, int, const yew_x86_desc *in,
                                   const yew_x86_desc *out, size_t *bytes) {
  if (!allGiven(ctx, in, out, bytes) || !sameTypeAndDims(in, out)) return kBadArgument;
  *bytes = 2 * static_cast<size_t>(yew_x86_datatype_size(in->data_type)) * countOf(in);
  return kOk;
}

int yew_x86_softmax_forward(void *, int algorithm, int mode, const void *alpha,
                            const yew_x86_desc *in_desc, const void *in, const void *beta,
                            const yew_x86_desc *, void *out, void *workspace) {
  if (!in_desc || !alpha || !beta) return kBadArgument;
  // The check function reports these same out-of-range values as kBadArgument; here they are
  // kNotApplicable.
  if (algorithm < 0 || algorithm > 1 || mode < 0 || mode > 1) return kNotApplicable;
  const int t = in_desc->data_type;
  if (t != kF32 && t != kF64) return kBadType;
  // Only the fast channel mode can run without a workspace: the accurate algorithm stores shifted
  // values there, and instance mode stages its rows there.
  if (!workspace && (algorithm == 1 || mode == 0)) return kBadArgument;
  const Layout l = layoutOf(in_desc);
  return t == kF32
             ? softmaxForward<float>(algorithm, mode, alpha, l, in, beta, out, workspace)
             : softmaxForward<double>(algorithm, mode, alpha, l, in, beta, out, workspace);
}

// The algorithm argument is ignored because the gradient depends only on the softmax output y. The
// layout comes from y_desc alone, so dy and dx must be laid out the same way.
int yew_x86_softmax_backward(void *, int, int mode, const void *alpha, const yew_x86_desc *y_desc,
                             const void *y, const yew_x86_desc *, const void *dy, const void *,
                             const void *beta, const yew_x86_desc *, void *dx) {
  if (!y_desc || !alpha || !beta) return kBadArgument;
  if (mode < 0 || mode > 1) return kNotApplicable;
  const int t = y_desc->data_type;
  if (t != kF32 && t != kF64) return kBadType;
  const Layout l = layoutOf(y_desc);
  return t == kF32 ? softmaxBackward<float>(mode, alpha, l, y, dy, beta, dx)
                   : softmaxBackward<double>(mode, alpha, l, y, dy, beta, dx);
}

/* Reduce (mean along one W-first axis) */

int yew_x86_reduce_check(int axis, int mode, const yew_x86_desc *in, const yew_x86_desc *out) {
  if (!allGiven(in, out) || !is4d(in) || !is4d(out)) return kBadArgument;
  return axis >= 0 && axis <= 3 && mode == 0 && in->data_type == kF32 ? kOk : kBadArgument;
}

// Keeps the rank and sets the reduced dim to 1: {8, 6, 4, 2} along axis 1 becomes {8, 1, 4, 2}.
// dims may be null; otherwise it needs room for four entries.
int yew_x86_reduce_output_shape(int axis, const yew_x86_desc *in, int64_t *ndims,
                                int64_t *dims) {
  if (!in || axis < 0 || axis > 3 || !is4d(in) || in->data_type != kF32) return kBadArgument;
  put(ndims, in->ndims);
  if (dims)
    for (int i = 0; i < 4; ++i) dims[i] = i == axis ? 1 : in->dims[i];
  return kOk;
}

int yew_x86_reduce_prepare(void *ctx, int, int mode, const yew_x86_desc *in,
                           const yew_x86_desc *out) {
  if (!allGiven(ctx, in, out)) return kBadArgument;
  return mode == 0 ? kOk : kBadType;
}

// Accepts other ranks than the 4-D tensors the check demands, as long as the axis exists and is at
// most 5.
int yew_x86_reduce_forward(void *, int axis, int, const yew_x86_desc *in_desc, const void *in,
                           const yew_x86_desc *, void *out) {
  if (!in_desc) return kBadArgument;
  if (in_desc->data_type != kF32) return kBadType;
  if (axis < 0 || axis >= in_desc->ndims || axis > 5) return kBadArgument;
  // inner is the distance between neighbours along the axis, outer the number of independent
  // blocks. Dims {5, 3, 2} along axis 1 give inner = 5, L = 3, outer = 2: block 1 reads from x +
  // 15 and writes from y + 5.
  size_t inner = 1, outer = 1;
  for (int i = 0; i < axis; ++i) inner *= dim(in_desc, i);
  for (int i = axis + 1; i < in_desc->ndims && i < 6; ++i) outer *= dim(in_desc, i);
  const size_t L = dim(in_desc, axis);
  const float *x = static_cast<const float *>(in);
  float *y = static_cast<float *>(out);
  for (size_t u = 0; u < outer; ++u) {
    // With inner = 1 the values to average are adjacent, so vector lanes run along the axis;
    // otherwise they run across neighbouring positions.
    if (inner == 1)
      y[u] = meanContiguous(x + u * L, L);
    else
      meanStrided(x + u * L * inner, L, inner, y + u * inner);
  }
  return kOk;
}

/* GetSum: one clamped sum per row of a 2-D view (W the row length, H the rows) */

int yew_x86_get_sum_forward(void *, const void *alpha, const yew_x86_desc *in_desc,
                            const void *in, const void *beta, const yew_x86_desc *, void *out) {
  if (!in_desc || !alpha || !beta) return kBadArgument;
  // All dims past the first fold into rows. A zero row length would divide by zero here, so 1
  // stands in, and the calls below then pass 0 rows and leave out untouched.
  const size_t len = dim(in_desc, 0), rows = countOf(in_desc) / (len ? len : 1);
  if (in_desc->data_type == kF32) {
    yew_x86_get_sum(nullptr, len ? rows : 0, len, *static_cast<const float *>(alpha),
                    static_cast<const float *>(in), *static_cast<const float *>(beta),
                    static_cast<float *>(out));
    return kOk;
  }
  if (in_desc->data_type == kF64) {
    yew_x86_get_sum_f64(nullptr, len ? rows : 0, len, *static_cast<const double *>(alpha),
                        static_cast<const double *>(in), *static_cast<const double *>(beta),
                        static_cast<double *>(out));
    return kOk;
  }
  return kBadType;
}

int yew_x86_get_sum_prepare(void *ctx, const yew_x86_desc *in, const yew_x86_desc *out) {
  return allGiven(ctx, in, out) ? kOk : kBadArgument;
}

/* MovingAvg (shape functions only) */

int yew_x86_moving_avg_param_create(yew_x86_moving_avg_param **out) { return createRecord(out); }
int yew_x86_moving_avg_param_destroy(yew_x86_moving_avg_param *p) { return destroyRecord(p); }
// The factor is stored as given, with no range check.
int yew_x86_moving_avg_param_set(yew_x86_moving_avg_param *p, float factor) {
  if (!p) return kBadArgument;
  p->factor = factor;
  return kOk;
}
// The record only has to be present; its factor is not examined.
int yew_x86_moving_avg_check(const yew_x86_moving_avg_param *p, const yew_x86_desc *in,
                             const yew_x86_desc *out) {
  if (!allGiven(p, in, out)) return kBadArgument;
  const int t = in->data_type;
  if (t != kF16 && t != kF32 && t != kF64) return kBadArgument;
  return same4d(in, out) ? kOk : kBadArgument;
}
// The output has the input's shape. At most six dims are copied, though ndims is reported as it
// stands.
int yew_x86_moving_avg_output_shape(const yew_x86_moving_avg_param *p, const yew_x86_desc *in,
                                    int64_t *ndims, int64_t *dims) {
  if (!p || !in) return kBadArgument;
  put(ndims, in->ndims);
  if (dims)
    for (int i = 0; i < in->ndims && i < 6; ++i) dims[i] = in->dims[i];
  return kOk;
}

}  // extern "C"
