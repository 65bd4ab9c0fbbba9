#include "reduce.h"

#include <xmmintrin.h>
#include <emmintrin.h>

#include <cfloat>
#include <cmath>
#include <cstring>

const char *reduce_axes_fault(const int32_t *axes, uint64_t len, int32_t rank, bool *marked) {
  for (int32_t k = 0; k < LOOM_MAX_DIMS; ++k) marked[k] = false;
  for (uint64_t i = 0; i < len; ++i) {
    const int32_t a = axes[i] < 0 ? axes[i] + rank : axes[i];
    if (a < 0 || a >= rank) return "((0 <= axis) && (axis < rank))";
    if (marked[a]) return "(!marked[axis])";
    marked[a] = true;
  }
  return nullptr;
}

namespace {

// The value a reduction starts from, which is also its result over no element.
float reduce_start(reduce_kind kind) {
  switch (kind) {
    case REDUCE_MIN: return FLT_MAX;
    case REDUCE_MAX: return -FLT_MAX;
    case REDUCE_PROD: return 1.0f;
    default: return 0.0f;
  }
}

inline float root(float v) { return float(std::sqrt(double(v))); }

// std::fmax and std::fmin as the math library answers them, without its call: a NaN gives
// the other operand (the second when both are), and between equal values (+0 and -0) the
// second one wins. Each with its four-lane form: SSE's max and min give the second operand on
// NaN and on equal values, which leaves only a NaN second beside a number first to mend.
struct library_fmax {
  float operator()(float a, float x) const {
    return std::isnan(a) ? x : std::isnan(x) ? a : (a > x ? a : x);
  }
  __m128 operator()(__m128 a, __m128 x) const { return mend(a, x, _mm_max_ps(a, x)); }
  static __m128 mend(__m128 a, __m128 x, __m128 r) {
    const __m128 keep_a = _mm_andnot_ps(_mm_cmpunord_ps(a, a), _mm_cmpunord_ps(x, x));
    return _mm_or_ps(_mm_and_ps(keep_a, a), _mm_andnot_ps(keep_a, r));
  }
};
struct library_fmin {
  float operator()(float a, float x) const {
    return std::isnan(a) ? x : std::isnan(x) ? a : (a < x ? a : x);
  }
  __m128 operator()(__m128 a, __m128 x) const {
    return library_fmax::mend(a, x, _mm_min_ps(a, x));
  }
};
struct fold_add {
  float operator()(float a, float x) const { return a + x; }
  __m128 operator()(__m128 a, __m128 x) const { return _mm_add_ps(a, x); }
};
struct fold_mul {
  float operator()(float a, float x) const { return a * x; }
  __m128 operator()(__m128 a, __m128 x) const { return _mm_mul_ps(a, x); }
};
struct fold_squares {
  float operator()(float a, float x) const {
    const float sq = x * x;
    return a + sq;
  }
  __m128 operator()(__m128 a, __m128 x) const { return _mm_add_ps(a, _mm_mul_ps(x, x)); }
};

// Every element in memory order into one value.
float reduce_all(reduce_kind kind, const float *x, uint64_t n) {
  float v = reduce_start(kind);
  switch (kind) {
    case REDUCE_MIN: for (uint64_t i = 0; i < n; ++i) v = std::fmin(v, x[i]); return v;
    case REDUCE_MAX: for (uint64_t i = 0; i < n; ++i) v = std::fmax(v, x[i]); return v;
    case REDUCE_PROD: for (uint64_t i = 0; i < n; ++i) v = v * x[i]; return v;
    case REDUCE_SUM: for (uint64_t i = 0; i < n; ++i) v = v + x[i]; return v;
    case REDUCE_MEAN: for (uint64_t i = 0; i < n; ++i) v = v + x[i]; return v / float(n);
    case REDUCE_L2:
      for (uint64_t i = 0; i < n; ++i) {
        const float sq = x[i] * x[i];
        v = v + sq;
      }
      return root(v);
  }
  return v;
}

// acc[j] = fold(acc[j], x[j]) for j < s; squares: x enters as x * x.
void fold(reduce_kind kind, float *acc, const float *x, uint64_t s, bool squares) {
  switch (kind) {
    case REDUCE_MIN: for (uint64_t j = 0; j < s; ++j) acc[j] = std::fmin(acc[j], x[j]); return;
    case REDUCE_MAX: for (uint64_t j = 0; j < s; ++j) acc[j] = std::fmax(acc[j], x[j]); return;
    case REDUCE_PROD: for (uint64_t j = 0; j < s; ++j) acc[j] = acc[j] * x[j]; return;
    default:
      if (squares) {
        for (uint64_t j = 0; j < s; ++j) {
          const float sq = x[j] * x[j];
          acc[j] = acc[j] + sq;
        }
      } else {
        for (uint64_t j = 0; j < s; ++j) acc[j] = acc[j] + x[j];
      }
  }
}

// One marked axis of extent e over blocks of e slices of s values: every result folds the e
// values of its slice position, read in place. The same operations in the same order as the
// passes below (the first slice, then fold by fold, the mean's division and the root last).
// With s = 1 rows go eight at a time to overlap their chains.
template <typename Fold, typename Finish>
void reduce_axis(const float *in, uint64_t blocks, uint64_t e, uint64_t s, bool squares,
                 float *out, Fold f, Finish finish) {
  constexpr uint64_t kRows = 8;
  uint64_t b = 0;
  if (s == 1 && e >= 4) {
    // Four rows at a time, four columns turned into four lanes of one row each.
    for (; b + 4 <= blocks; b += 4) {
      const float *x = in + b * e;
      __m128 acc = _mm_setzero_ps();
      uint64_t i = 0;
      for (; i + 4 <= e; i += 4) {
        __m128 c[4];
        four_columns(x + i, e, c);
        if (i == 0)
          acc = squares ? _mm_mul_ps(c[0], c[0]) : c[0];
        else
          acc = f(acc, c[0]);
        acc = f(f(f(acc, c[1]), c[2]), c[3]);
      }
      if (i == e) {
        _mm_storeu_ps(out + b, finish(acc));
        continue;
      }
      float lanes[4];
      _mm_storeu_ps(lanes, acc);
      for (uint64_t q = 0; q < 4; ++q) {
        for (uint64_t k = i; k < e; ++k) lanes[q] = f(lanes[q], x[q * e + k]);
        out[b + q] = finish(lanes[q]);
      }
    }
  }
  if (s == 1) {
    for (; b + kRows <= blocks; b += kRows) {
      const float *x = in + b * e;
      float acc[kRows];
      for (uint64_t q = 0; q < kRows; ++q) acc[q] = squares ? x[q * e] * x[q * e] : x[q * e];
      for (uint64_t i = 1; i < e; ++i)
        for (uint64_t q = 0; q < kRows; ++q) acc[q] = f(acc[q], x[q * e + i]);
      for (uint64_t q = 0; q < kRows; ++q) out[b + q] = finish(acc[q]);
    }
  }
  for (; b < blocks; ++b) {
    const float *x = in + b * e * s;
    float *acc = out + b * s;
    for (uint64_t j = 0; j < s; ++j) acc[j] = squares ? x[j] * x[j] : x[j];
    for (uint64_t i = 1; i < e; ++i) {
      const float *row = x + i * s;
      uint64_t j = 0;
      for (; j + 4 <= s; j += 4)
        _mm_storeu_ps(acc + j, f(_mm_loadu_ps(acc + j), _mm_loadu_ps(row + j)));
      for (; j < s; ++j) acc[j] = f(acc[j], row[j]);
    }
    for (uint64_t j = 0; j < s; ++j) acc[j] = finish(acc[j]);
  }
}

// The last step of a result, on one float or on four lanes alike.
struct finish_same {
  float operator()(float v) const { return v; }
  __m128 operator()(__m128 v) const { return v; }
};
struct finish_mean {
  float e;
  float operator()(float v) const { return v / e; }
  __m128 operator()(__m128 v) const { return _mm_div_ps(v, _mm_set1_ps(e)); }
};
struct finish_root {
  float operator()(float v) const { return root(v); }
  __m128 operator()(__m128 v) const {
    const __m128d lo = _mm_sqrt_pd(_mm_cvtps_pd(v)), hi = _mm_sqrt_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
  }
};

void reduce_one_axis(reduce_kind kind, const float *in, uint64_t blocks, uint64_t e, uint64_t s,
                     float *out) {
  const finish_same same;
  switch (kind) {
    case REDUCE_MIN: return reduce_axis(in, blocks, e, s, false, out, library_fmin(), same);
    case REDUCE_MAX: return reduce_axis(in, blocks, e, s, false, out, library_fmax(), same);
    case REDUCE_PROD: return reduce_axis(in, blocks, e, s, false, out, fold_mul(), same);
    case REDUCE_SUM: return reduce_axis(in, blocks, e, s, false, out, fold_add(), same);
    case REDUCE_MEAN:
      return reduce_axis(in, blocks, e, s, false, out, fold_add(), finish_mean{float(e)});
    case REDUCE_L2:
      return reduce_axis(in, blocks, e, s, true, out, fold_squares(), finish_root());
  }
}

}  // namespace

void reduce_passes(reduce_kind kind, const float *in, const shape_t &shape, uint64_t n,
                   const bool *marked, bool any_marked, float *buffer, float *out, uint64_t m) {
  // Over no element every result is the start value (a mean divides it by 0).
  if (n == 0) {
    const float v = reduce_start(kind);
    for (uint64_t i = 0; i < m; ++i) out[i] = kind == REDUCE_MEAN ? v / 0.0f : v;
    return;
  }
  if (!any_marked) {
    out[0] = reduce_all(kind, in, n);
    return;
  }
  std::memcpy(buffer, in, n * sizeof(float));
  // Extents of the data in the buffer: a reduced axis keeps extent 1.
  uint32_t extent[LOOM_MAX_DIMS];
  for (int32_t k = 0; k < shape.dim_size; ++k) extent[k] = shape.dim[k];
  bool first = true;
  for (int32_t k = 0; k < shape.dim_size; ++k) {
    if (!marked[k]) continue;
    uint64_t blocks = 1, s = 1;
    for (int32_t i = 0; i < k; ++i) blocks *= extent[i];
    for (int32_t i = k + 1; i < shape.dim_size; ++i) s *= extent[i];
    const uint64_t e = extent[k];
    const bool squares = kind == REDUCE_L2 && first;
    for (uint64_t b = 0; b < blocks; ++b) {
      // The row lands at or before the block's first slice, which it has consumed by then.
      float *acc = buffer + b * s;
      const float *slices = buffer + b * e * s;
      for (uint64_t j = 0; j < s; ++j) {
        const float x = slices[j];
        acc[j] = squares ? x * x : x;
      }
      for (uint64_t i = 1; i < e; ++i) fold(kind, acc, slices + i * s, s, squares);
      if (kind == REDUCE_MEAN)
        for (uint64_t j = 0; j < s; ++j) acc[j] = acc[j] / float(e);
    }
    extent[k] = 1;
    first = false;
  }
  for (uint64_t i = 0; i < m; ++i) out[i] = kind == REDUCE_L2 ? root(buffer[i]) : buffer[i];
}

void reduce_run(reduce_kind kind, const float *in, const shape_t &shape, uint64_t n,
                const bool *marked, bool any_marked, float *buffer, float *out, uint64_t m) {
  if (n > 0 && any_marked) {
    // One marked axis: no working copy.
    int32_t only = -1, count = 0;
    for (int32_t k = 0; k < shape.dim_size; ++k)
      if (marked[k]) only = k, ++count;
    if (count == 1 && n / shape.dim[only] == m) {
      uint64_t s = 1;
      for (int32_t k = only + 1; k < shape.dim_size; ++k) s *= shape.dim[k];
      const uint64_t e = shape.dim[only];
      reduce_one_axis(kind, in, n / (e * s), e, s, out);
      return;
    }
  }
  reduce_passes(kind, in, shape, n, marked, any_marked, buffer, out, m);
}
