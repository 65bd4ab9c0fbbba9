// Permute, exchange, tile shapes and the sequence reverse.
#include <math.h>
#include <string.h>

#include "op_common.h"
#include "yew_x86_pool.h"

using namespace yew_x86::ops;

// Rearranges tensor elements without changing their number. Permute in both directions walks the
// permuted tensor in memory order and computes the matching offset in the plain one, gathering
// when forward and scattering when backward. Exchange moves the innermost dimension to the
// outermost place by one matrix transpose. Tile has only its record, check and shape rule here.
// Sequence reverse follows an indicator tensor to find each stream's sequences and blends their
// steps in mirrored order. The run entries validate the descriptors they index by before moving
// data.
static_assert(sizeof(yew_x86_tile_param) == 16, "tile record");

namespace {

// kF16 passes the checks, but permuteRun and exchangeMove have no path for it and return
// kNotApplicable.
bool movable(int t) { return t == kF16 || t == kF32 || t == kF64; }

// Accepts only a true permutation of 0 to count - 1: {2, 0, 1} passes for rank 3, {0, 0, 1} does
// not. A repeated entry would send several elements to the same place.
bool orderValid(uint64_t count, const uint64_t *order, int64_t ndims) {
  if (!order || int64_t(count) != ndims || ndims < 1 || ndims > 6) return false;
  bool seen[6] = {};
  for (uint64_t j = 0; j < count; ++j) {
    // The range test must come first, as it keeps the index into seen within its six entries.
    if (order[j] >= count || seen[order[j]]) return false;
    seen[order[j]] = true;
  }
  return true;
}

int permuteCheck(uint64_t count, const uint64_t *order, const yew_x86_pool_desc *in,
                 const yew_x86_pool_desc *out) {
  if (!allGiven(order, in, out)) return kBadArgument;
  if (!movable(in->data_type) || out->data_type != in->data_type) return kBadArgument;
  if (in->ndims != out->ndims || in->count != out->count) return kBadArgument;
  if (!orderValid(count, order, in->ndims)) return kBadArgument;
  // Output dimension j takes its extent from input dimension order[j]: input {4, 3, 2} with order
  // {2, 0, 1} needs output {2, 4, 3}.
  for (uint64_t j = 0; j < count; ++j)
    if (out->dims[j] != in->dims[order[j]]) return kBadArgument;
  return kOk;
}

// Element i of `walked` (decomposed by its strides) pairs with the other tensor's element at
// the offset its strides give through the order; gather (forward) or scatter (backward).
template <class T>
void pairElement(T alpha, T beta, const T *src, T *dst, uint64_t i, uint64_t offset,
                 bool gather) {
  // The walked tensor is the destination when gathering and the source when scattering, so i and
  // offset swap sides. With beta 0 the old destination value is not read, so stale contents or NaN
  // there cannot leak into the result.
  T *d = gather ? dst + i : dst + offset;
  const T v = alpha * (gather ? src[offset] : src[i]);
  *d = beta != T(0) ? v + beta * *d : v;
}

// Dense strides (each the product of the dims below) decompose i like nested counters.
bool dense(const yew_x86_pool_desc *d) {
  // Dims {2, 4, 3} are dense with strides {1, 2, 8}, and with no others.
  int64_t want = 1;
  for (int64_t j = 0; j < d->ndims; ++j) {
    if (d->strides[j] != want) return false;
    want *= d->dims[j];
  }
  return true;
}

// src and dst are indexed in elements. Every stride of both tensors must be positive, which
// permuteRun checks beforehand.
template <class T>
void permuteWalk(const uint64_t *order, const yew_x86_pool_desc *walked,
                 const yew_x86_pool_desc *other, T alpha, T beta, const T *src, T *dst,
                 bool gather) {
  const int64_t nd = walked->ndims;
  const uint64_t n = countOf(walked);
  // The counter loop below tests its counters only after handling a row, so an empty tensor has to
  // leave here.
  if (n == 0) return;
  if (!dense(walked)) {
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t r = i, offset = 0;
      // Goes from the outermost stride inward, each division giving one coordinate and the
      // remainder passing down. With strides {1, 2, 10}, i = 13 gives coordinate 1 with 3 left,
      // then 1 with 1 left, then 1.
      for (int64_t j = nd - 1; j >= 0; --j) {
        const uint64_t s = uint64_t(walked->strides[j]);
        offset += (r / s) * uint64_t(other->strides[order[j]]);
        r %= s;
      }
      pairElement(alpha, beta, src, dst, i, offset, gather);
    }
    return;
  }
  // The same offsets by counters: one step per element instead of a division per dim.
  uint64_t idx[6] = {}, step[6], ext[6];
  // step[j] is how far the other tensor moves when walked coordinate j grows by one. Plain dims
  // {4, 3, 2} have strides {1, 4, 12}, so order {2, 0, 1} gives steps {12, 1, 4} with extents {2,
  // 4, 3}.
  for (int64_t j = 0; j < nd; ++j) {
    step[j] = uint64_t(other->strides[order[j]]);
    ext[j] = dim(walked, int(j));
  }
  // i runs through the walked tensor without gaps; base is the other tensor's offset for the
  // current outer coordinates, with the innermost at 0.
  uint64_t i = 0, base = 0;
  for (;;) {
    for (uint64_t w = 0; w < ext[0]; ++w, ++i)
      pairElement(alpha, beta, src, dst, i, base + w * step[0], gather);
    // Carries like an odometer: raise the next coordinate and go outward only if it has reached
    // its extent.
    int64_t j = 1;
    for (; j < nd; ++j) {
      ++idx[j];
      base += step[j];
      if (idx[j] < ext[j]) break;
      // idx[j] equals the extent here, so this takes back all of the dimension's steps, including
      // the one just added. With extent 4 and step 1, base has grown by 4 and drops by 4 before
      // the next dimension adds its own step.
      base -= idx[j] * step[j];
      idx[j] = 0;
    }
    // The outermost coordinate has wrapped, so all is done. A rank 1 tensor arrives here straight
    // after its single row.
    if (j >= nd) return;
  }
}

// A zero stride would divide by zero in the stride walk, and a negative one would turn into a huge
// unsigned offset.
bool positiveStrides(const yew_x86_pool_desc *d) {
  for (int64_t j = 0; j < d->ndims; ++j)
    if (d->strides[j] < 1) return false;
  return true;
}

int permuteRun(uint64_t count, const uint64_t *order, const void *alpha,
               const yew_x86_pool_desc *walked, const void *src, const void *beta,
               const yew_x86_pool_desc *other, void *dst, bool gather) {
  if (!allGiven(alpha, beta, src, dst)) return kBadArgument;
  // Both directions walk the permuted tensor; `other` is the unpermuted one.
  const yew_x86_pool_desc *in = other, *out = walked;
  // Also rejects null descriptors, so it has to run before the stride tests, which read them.
  if (permuteCheck(count, order, in, out) != kOk) return kBadArgument;
  if (!positiveStrides(walked) || !positiveStrides(other)) return kBadArgument;
  // alpha and beta are read in the tensor's own type, so a kF64 tensor needs double scalars.
  if (in->data_type == kF32) {
    permuteWalk(order, walked, other, *static_cast<const float *>(alpha),
                *static_cast<const float *>(beta), static_cast<const float *>(src),
                static_cast<float *>(dst), gather);
    return kOk;
  }
  if (in->data_type == kF64) {
    permuteWalk(order, walked, other, *static_cast<const double *>(alpha),
                *static_cast<const double *>(beta), static_cast<const double *>(src),
                static_cast<double *>(dst), gather);
    return kOk;
  }
  return kNotApplicable;
}

// Rows (everything above W) of a tensor read as a matrix of W columns.
uint64_t rowsOf(const yew_x86_pool_desc *d) { return dim(d, 0) ? countOf(d) / dim(d, 0) : 0; }

// Reads a dense rows x cols matrix and writes it as cols x rows; the leading dimensions passed are
// therefore cols for the input and rows for the output.
int exchangeMove(const yew_x86_pool_desc *d, uint64_t rows, uint64_t cols, const void *in,
                 void *out) {
  if (d->data_type == kF32) {
    yew_x86_transpose_b32(nullptr, int64_t(rows), int64_t(cols), int64_t(cols), in,
                          int64_t(rows), out);
    return kOk;
  }
  if (d->data_type == kF64) {
    yew_x86_transpose_b64(nullptr, int64_t(rows), int64_t(cols), int64_t(cols), in,
                          int64_t(rows), out);
    return kOk;
  }
  return kNotApplicable;
}

}  // namespace

extern "C" {

/* Permute */

int yew_x86_permute_check(uint64_t count, const uint64_t *order, const yew_x86_pool_desc *in,
                          const yew_x86_pool_desc *out) {
  return permuteCheck(count, order, in, out);
}

int yew_x86_permute_output_shape(uint64_t count, const uint64_t *order,
                                 const yew_x86_pool_desc *in, int64_t *out_ndims,
                                 int64_t *out_dims) {
  if (!allGiven(order, in, out_ndims, out_dims)) return kBadArgument;
  // out_dims receives count entries, at most six, innermost first.
  if (int64_t(count) != in->ndims || count > 6) return kBadArgument;
  for (uint64_t j = 0; j < count; ++j)
    if (order[j] >= count) return kBadArgument;
  for (uint64_t j = 0; j < count; ++j) out_dims[j] = in->dims[order[j]];
  *out_ndims = in->ndims;
  return kOk;
}

int yew_x86_permute_workspace_size(const void *ctx, uint64_t count, const uint64_t *order,
                                   const yew_x86_pool_desc *in, const yew_x86_pool_desc *out,
                                   uint64_t *bytes) {
  if (!allGiven(ctx, order, in, out, bytes)) return kBadArgument;
  *bytes = 16 * uint64_t(in->ndims > 0 ? in->ndims : 0);
  return kOk;
}

int yew_x86_permute_forward(const void *ctx, uint64_t count, const uint64_t *order,
                            const void *alpha, const yew_x86_pool_desc *in_desc, const void *in,
                            const void *beta, const yew_x86_pool_desc *out_desc, void *out,
                            void *workspace) {
  if (!in_desc || !out_desc) return kBadArgument;
  // The output is the walked tensor, so writes go through it in order while reads jump around the
  // input.
  return permuteRun(count, order, alpha, out_desc, in, beta, in_desc, out, true);
}

int yew_x86_permute_backward(const void *ctx, uint64_t count, const uint64_t *order,
                             const void *alpha, const yew_x86_pool_desc *permuted_desc,
                             const void *permuted, const void *beta,
                             const yew_x86_pool_desc *plain_desc, void *plain, void *workspace) {
  if (!permuted_desc || !plain_desc) return kBadArgument;
  // Takes the same order as the forward call, not its inverse: the permuted tensor is again the
  // one walked, now as the source, and its elements are scattered into the plain one.
  return permuteRun(count, order, alpha, permuted_desc, permuted, beta, plain_desc, plain, false);
}

/* Exchange */

int yew_x86_exchange_check(const yew_x86_pool_desc *in, const yew_x86_pool_desc *out) {
  if (!allGiven(in, out)) return kBadArgument;
  if (!movable(in->data_type) || out->data_type != in->data_type) return kBadArgument;
  // The dims rotate by one place: input {5, 4, 3, 2} requires output {4, 3, 2, 5}.
  if (out->dims[0] != in->dims[1] || out->dims[1] != in->dims[2] ||
      out->dims[2] != in->dims[3] || out->dims[3] != in->dims[0])
    return kBadArgument;
  return kOk;
}

int yew_x86_exchange_output_shape(const yew_x86_pool_desc *in, int64_t *out_ndims,
                                  int64_t *out_dims) {
  if (!allGiven(in, out_ndims, out_dims)) return kBadArgument;
  out_dims[0] = in->dims[1];
  out_dims[1] = in->dims[2];
  out_dims[2] = in->dims[3];
  out_dims[3] = in->dims[0];
  *out_ndims = in->ndims;
  return kOk;
}

int yew_x86_exchange_prepare(const void *ctx, const yew_x86_pool_desc *in,
                             const yew_x86_pool_desc *out) {
  return allGiven(ctx, in, out) ? kOk : kBadArgument;
}

int yew_x86_exchange_forward(const void *ctx, const yew_x86_pool_desc *in_desc, const void *in,
                             const yew_x86_pool_desc *out_desc, void *out) {
  if (!allGiven(in_desc, in, out_desc, out)) return kBadArgument;
  // The transpose writes every input element: the output must hold as many.
  if (out_desc->count != in_desc->count ||
      yew_x86_datatype_size(out_desc->data_type) != yew_x86_datatype_size(in_desc->data_type))
    return kBadArgument;
  // Input dims {5, 4, 3, 2} are read as 24 rows of 5 columns and written as 5 rows of 24, which
  // makes the former innermost dimension the outermost.
  return exchangeMove(in_desc, rowsOf(in_desc), dim(in_desc, 0), in, out);
}

int yew_x86_exchange_backward(const void *ctx, const void *, const void *exchanged,
                              const yew_x86_pool_desc *before_desc, void *out) {
  if (!allGiven(exchanged, before_desc, out)) return kBadArgument;
  // Undoes the forward move with the shape from before it: the exchanged data is W rows of R
  // columns, for the same dims 5 rows of 24, and goes back to 24 rows of 5. The unnamed pointer is
  // ignored.
  const uint64_t W = dim(before_desc, 0), R = rowsOf(before_desc);
  return exchangeMove(before_desc, W, R, exchanged, out);
}

// The input is b rows of a columns, the output a rows of b columns.
void yew_x86_exchange_matrix_fp32(uint64_t a, uint64_t b, const float *in, float *out) {
  yew_x86_transpose_b32(nullptr, int64_t(b), int64_t(a), int64_t(a), in, int64_t(b), out);
}

void yew_x86_exchange_matrix_fp64(uint64_t a, uint64_t b, const double *in, double *out) {
  yew_x86_transpose_b64(nullptr, int64_t(b), int64_t(a), int64_t(a), in, int64_t(b), out);
}

/* Tile */

int yew_x86_tile_param_create(yew_x86_tile_param **out) {
  const int st = createRecord(out);
  // A new record starts with axis 2 and 2 tiles. The defaults are written only on success, since
  // out may not point to a record otherwise.
  if (st == kOk) **out = yew_x86_tile_param{2, 2};
  return st;
}

int yew_x86_tile_param_destroy(yew_x86_tile_param *p) { return destroyRecord(p); }

// Stores the values as given; yew_x86_tile_check is where an axis above 3 or a tile count of 0 is
// refused.
int yew_x86_tile_param_set(yew_x86_tile_param *p, uint64_t axis, uint64_t tiles) {
  if (!p) return kBadArgument;
  p->axis = axis;
  p->tiles = tiles;
  return kOk;
}

int yew_x86_tile_check(const yew_x86_tile_param *p, const yew_x86_pool_desc *in,
                       const yew_x86_pool_desc *out) {
  if (!allGiven(p, in, out)) return kBadArgument;
  const int t = in->data_type;
  if (t != kU8 && !movable(t)) return kBadArgument;
  if (p->axis > 3 || p->tiles == 0 || out->data_type != t) return kBadArgument;
  if (!is4d(in) || !is4d(out)) return kBadArgument;
  for (uint64_t k = 0; k < 4; ++k) {
    // Only the tiled axis grows: extent 3 with 2 tiles must become 6, and the other extents must
    // match the input.
    const uint64_t want = k == p->axis ? dim(in, int(k)) * p->tiles : dim(in, int(k));
    if (dim(out, int(k)) != want) return kBadArgument;
  }
  return kOk;
}

int yew_x86_tile_output_shape(const yew_x86_tile_param *p, const yew_x86_pool_desc *in,
                              int64_t *out_ndims, int64_t *out_dims) {
  if (!p || !in || p->axis > 3) return kBadArgument;
  put(out_ndims, in->ndims);
  // out_dims is optional here; when it is null no extents are written.
  if (out_dims)
    for (uint64_t k = 0; k < 4; ++k)
      out_dims[k] = k == p->axis ? in->dims[k] * int64_t(p->tiles) : in->dims[k];
  return kOk;
}

/* Sequence reverse */

int yew_x86_reverse_check(const yew_x86_pool_desc *indicator, const yew_x86_pool_desc *data,
                          const yew_x86_pool_desc *out) {
  if (!allGiven(indicator, data, out)) return kBadArgument;
  if (!is4d(indicator) || !is4d(data) || !is4d(out)) return 9;
  // Indicator and data may differ in type at this stage, but the forward call requires one type
  // for all three tensors.
  const int ti = indicator->data_type, td = data->data_type;
  if ((ti != kF32 && ti != kF64) || (td != kF32 && td != kF64)) return kBadArgument;
  // dims[2] counts the streams and dims[3] the steps, and both tensors must agree on them.
  if (data->dims[2] != indicator->dims[2] || data->dims[3] != indicator->dims[3])
    return kBadArgument;
  if (!sameDims(out, data)) return kBadArgument;
  return kOk;
}

int yew_x86_reverse_prepare(const void *ctx, const yew_x86_pool_desc *indicator,
                            const yew_x86_pool_desc *data, const yew_x86_pool_desc *out) {
  return allGiven(ctx, indicator, data, out) ? kOk : kBadArgument;
}

}  // extern "C"

namespace {

// Step t of stream s has its indicator at t x S + s, and its F values start at F times that index
// in x and y. Streams are handled one after the other and may hold different numbers of sequences.
template <class T>
int reverseStreams(T alpha, const T *ind, const T *x, T beta, T *y, uint64_t T_steps,
                   uint64_t S, uint64_t F) {
  for (uint64_t s = 0; s < S; ++s) {
    uint64_t t = 0;
    while (t < T_steps) {
      const T v = ind[t * S + s];
      // A 0 where a sequence would start ends the stream; its remaining steps in y are left as
      // they were.
      if (v == T(0)) break;
      // e ends one past the run of ones after the opening value. Indicators -3, 1, 1, -2, 1, 0
      // give sequences [0, 3) and [3, 5), then stop at the 0. A length that does not match returns
      // 255, with the sequences before it already written.
      uint64_t e = t + 1;
      while (e < T_steps && ind[e * S + s] == T(1)) ++e;
      // Only -L opening a run of exactly L steps is a sequence (NaN and positives are not).
      if (!(v < T(0)) || double(e - t) != trunc(-double(v))) return 255;
      for (uint64_t k = 0; k < e - t; ++k) {
        // Mirrors within the sequence: for steps 0 to 2, outputs 0, 1 and 2 take inputs 2, 1 and
        // 0.
        const T *src = x + ((e - 1 - k) * S + s) * F;
        T *dst = y + ((t + k) * S + s) * F;
        // The choice has to be made at compile time, because each call accepts pointers of only
        // one element type.
        if constexpr (sizeof(T) == 4)
          yew_x86_vec_axpby(F, alpha, src, beta, dst);
        else
          yew_x86_vec_axpby_f64(F, alpha, src, beta, dst);
      }
      t = e;
    }
  }
  return kOk;
}

}  // namespace

extern "C" {

int yew_x86_reverse_forward(const void *ctx, const void *alpha,
                            const yew_x86_pool_desc *indicator_desc, const void *indicator,
                            const yew_x86_pool_desc *data_desc, const void *data,
                            const void *beta, const yew_x86_pool_desc *out_desc, void *out) {
  if (!allGiven(alpha, indicator_desc, indicator, data_desc, data, beta, out_desc, out))
    return kBadArgument;
  // The walk indexes data and output by the indicator's shape.
  const int st = yew_x86_reverse_check(indicator_desc, data_desc, out_desc);
  // The check's separate code for a wrong rank is folded into kBadArgument here.
  if (st == 9) return kBadArgument;
  const int td = data_desc->data_type;
  // Tested before the general status, so an uncomputed data type is reported as kNotApplicable
  // although the check has failed for it too.
  if (td != kF32 && td != kF64) return kNotApplicable;
  if (st != kOk || indicator_desc->data_type != td || out_desc->data_type != td)
    return kBadArgument;
  const uint64_t steps = dim(indicator_desc, 3), S = dim(indicator_desc, 2);
  // The two inner dimensions together form the block of values that moves as one unit for each
  // step and stream.
  const uint64_t F = dim(data_desc, 0) * dim(data_desc, 1);
  if (td == kF32)
    return reverseStreams(*static_cast<const float *>(alpha),
                          static_cast<const float *>(indicator), static_cast<const float *>(data),
                          *static_cast<const float *>(beta), static_cast<float *>(out), steps, S,
                          F);
  return reverseStreams(*static_cast<const double *>(alpha), static_cast<const double *>(indicator),
                        static_cast<const double *>(data), *static_cast<const double *>(beta),
                        static_cast<double *>(out), steps, S, F);
}

}  // extern "C"
