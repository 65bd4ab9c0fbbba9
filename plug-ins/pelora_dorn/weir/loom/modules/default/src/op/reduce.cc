#include "reduce.h"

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
    for (uint64_t i = 1; i < e; ++i)
      for (uint64_t j = 0; j < s; ++j) acc[j] = f(acc[j], x[i * s + j]);
    for (uint64_t j = 0; j < s; ++j) acc[j] = finish(acc[j]);
  }
}

void reduce_one_axis(reduce_kind kind, const float *in, uint64_t blocks, uint64_t e, uint64_t s,
                     float *out) {
  const float fe = float(e);
  auto same = [](float v) { return v; };
  auto add = [](float a, float x) { return a + x; };
  switch (kind) {
    case REDUCE_MIN:
      return reduce_axis(in, blocks, e, s, false, out,
                         [](float a, float x) { return std::fmin(a, x); }, same);
    case REDUCE_MAX:
      return reduce_axis(in, blocks, e, s, false, out,
                         [](float a, float x) { return std::fmax(a, x); }, same);
    case REDUCE_PROD:
      return reduce_axis(in, blocks, e, s, false, out, [](float a, float x) { return a * x; },
                         same);
    case REDUCE_SUM: return reduce_axis(in, blocks, e, s, false, out, add, same);
    case REDUCE_MEAN:
      return reduce_axis(in, blocks, e, s, false, out, add, [fe](float v) { return v / fe; });
    case REDUCE_L2:
      return reduce_axis(in, blocks, e, s, true, out,
                         [](float a, float x) {
                           const float sq = x * x;
                           return a + sq;
                         },
                         [](float v) { return root(v); });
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
