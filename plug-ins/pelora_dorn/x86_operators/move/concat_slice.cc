// Concatenation, slice, the reshape rule and the centred crop: contiguous runs moved by one
// byte copy or one blend call each.
#include <string.h>

#include <vector>

#include "op_common.h"
#include "yew_x86_pool.h"

using namespace yew_x86::ops;

// Concatenation in both directions and slice reduce to one walk that pairs each run of a part with
// its place in the whole tensor, while a callback decides which side is read. Dimension 0 is the
// innermost, so everything below the axis forms one contiguous run. The walk does no bounds
// checks, so the entry points must first pass their descriptors through the fit test.
// Concatenation and crop resolve type and scalars once into a mover, and slice copies raw bytes.
// The shape functions compute extents only and touch no tensor data.
static_assert(sizeof(yew_x86_crop_param) == 24, "crop record");

namespace {

constexpr int kI32 = 31, kU32 = 71;

// Wider than what the mover computes: kU8 and kF16 pass the checks, but moverFor refuses them, so
// running them gives kNotApplicable.
bool concatType(int t) {
  return t == kI32 || t == kU8 || t == kU32 || t == kF16 || t == kF32 || t == kF64;
}

// The run copier of one element type and scaling pair, or nullptr when the type is not computed
// (integers only copy).
struct Mover {
  int type;
  size_t size;
  // True for alpha 1 and beta 0. The destination is then never read, so it may be uninitialised.
  bool copy;
  // Held as double for both float types; a float widens exactly, so the cast back in run loses
  // nothing.
  double alpha, beta;
  // n counts elements, not bytes. The last branch can assume kF64, because moverFor lets no other
  // type get there with copy unset.
  void run(uint64_t n, const uint8_t *src, uint8_t *dst) const {
    if (copy) {
      memcpy(dst, src, n * size);
    } else if (type == kF32) {
      yew_x86_vec_axpby(n, float(alpha), reinterpret_cast<const float *>(src), float(beta),
                        reinterpret_cast<float *>(dst));
    } else {
      yew_x86_vec_axpby_f64(n, alpha, reinterpret_cast<const double *>(src), beta,
                            reinterpret_cast<double *>(dst));
    }
  }
};

// alpha and beta point to scalars of the type (32-bit values when narrow is set).
bool moverFor(int type, const void *alpha, const void *beta, bool narrow, Mover *m) {
  // A null scalar ends as kNotApplicable in the concatenation entries, since they map every false
  // from here to that code.
  if (!alpha || !beta) return false;
  m->type = type;
  m->size = size_t(yew_x86_datatype_size(type));
  // Both integer types read their scalars as 32-bit integers, so a caller passing the float 1.0 is
  // refused: its bits are not the integer 1.
  if (type == kI32 || type == kU32) {
    const int32_t a = *static_cast<const int32_t *>(alpha), b = *static_cast<const int32_t *>(beta);
    m->copy = true;
    return a == 1 && b == 0;
  }
  // With narrow set, a kF64 tensor still takes float scalars, because the per-output arrays are
  // stepped in 4-byte entries. Reading a double there would run into the neighbouring entry.
  if (type == kF32 || (type == kF64 && narrow)) {
    m->alpha = *static_cast<const float *>(alpha);
    m->beta = *static_cast<const float *>(beta);
  } else if (type == kF64) {
    m->alpha = *static_cast<const double *>(alpha);
    m->beta = *static_cast<const double *>(beta);
  } else {
    return false;
  }
  // Decides once per call between a plain copy and a blend, so run does not compare scalars for
  // each piece.
  m->copy = m->alpha == 1.0 && m->beta == 0.0;
  return true;
}

// Elements in one step along the axis. Dims {4, 3, 2, 5} with axis 2 give 4 x 3 = 12.
uint64_t innerOf(const yew_x86_pool_desc *d, uint64_t axis) {
  uint64_t n = 1;
  for (uint64_t i = 0; i < axis; ++i) n *= dim(d, int(i));
  return n;
}

// How often the axis repeats. Dims {4, 3, 2, 5} with axis 1 and four dimensions give 2 x 5 = 10.
uint64_t outerOf(const yew_x86_pool_desc *d, uint64_t axis, uint64_t ndims) {
  uint64_t n = 1;
  for (uint64_t i = axis + 1; i < ndims; ++i) n *= dim(d, int(i));
  return n;
}

// The pieces (inputs of a concatenation, outputs of its backward, tops of a slice) fit the whole
// tensor along `axis`: same type, same extents elsewhere, extents summing to at most the whole.
bool partsFit(uint64_t axis, uint64_t count, const yew_x86_pool_desc *const *parts,
              const yew_x86_pool_desc *whole, bool same_type) {
  if (!parts || !whole) return false;
  uint64_t sum = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const yew_x86_pool_desc *d = parts[i];
    // Slice passes same_type as false; it moves bytes, so the equal element size tested next is
    // enough for it.
    if (!d || d->ndims != whole->ndims || (same_type && d->data_type != whole->data_type))
      return false;
    if (yew_x86_datatype_size(d->data_type) != yew_x86_datatype_size(whole->data_type))
      return false;
    // Compares all six entries, also those at or above ndims, so unused entries must agree as
    // well.
    for (int k = 0; k < 6; ++k)
      if (uint64_t(k) != axis && d->dims[k] != whole->dims[k]) return false;
    sum += dim(d, int(axis));
  }
  // A sum below the whole is accepted: the tail along the axis is then left unwritten by a
  // concatenation and unread by a slice.
  return sum <= dim(whole, int(axis));
}

// One walk of a concatenation in either direction: part i's runs of inner x m elements against
// the whole's runs at (u x E + o) x inner.
template <class Run>
void walk(uint64_t axis, uint64_t ndims, uint64_t count, const yew_x86_pool_desc *const *parts,
          const yew_x86_pool_desc *whole, size_t esize, Run run) {
  // Runs get a length in elements but offsets in bytes. For whole dims {4, 3, 2, 5}, axis 2,
  // 4-byte elements and two parts of extent 1, inner is 12 and outer 5. Part 1 at u = 3 then sits
  // at 3 x 12 x 1 x 4 = 144 in its own buffer and at (3 x 2 + 1) x 12 x 4 = 336 in the whole.
  const uint64_t inner = innerOf(whole, axis), outer = outerOf(whole, axis, ndims);
  const uint64_t E = dim(whole, int(axis));
  uint64_t o = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t m = dim(parts[i], int(axis));
    for (uint64_t u = 0; u < outer; ++u)
      run(i, inner * m, u * inner * m * esize, (u * E + o) * inner * esize);
    // Parts lie along the axis in list order, so each starts where the one before it ended.
    o += m;
  }
}

// An empty list passes here; the output shape and forward entries reject a count of 0 themselves.
int concatInputsValid(uint64_t axis, uint64_t count, const yew_x86_pool_desc *const *inputs) {
  if (!inputs) return kBadArgument;
  for (uint64_t i = 0; i < count; ++i)
    if (!inputs[i] || !is4d(inputs[i]) || !concatType(inputs[i]->data_type)) return kBadArgument;
  return kOk;
}

// Serves both backward entries. per_output selects whether the scalars come from the arrays, one
// pair per output, or from the single alpha and beta.
int backwardImpl(uint64_t axis, uint64_t count, const yew_x86_pool_desc *in_desc, const void *in,
                 const yew_x86_pool_desc *const *out_descs, void *const *out_data,
                 const void *alphas, const void *betas, bool per_output, const void *alpha,
                 const void *beta) {
  if (!in_desc || !in || !out_descs || !out_data || axis > 3 || count == 0) return kBadArgument;
  if (!is4d(in_desc) || !partsFit(axis, count, out_descs, in_desc, true)) return kBadArgument;
  const int type = in_desc->data_type;
  // All movers are resolved before the first write, so a refused scalar or type leaves every
  // output untouched.
  std::vector<Mover> movers(count);
  for (uint64_t i = 0; i < count; ++i) {
    // Entries are 4 bytes apart whatever the tensor type; output 2 takes its scalars from byte 8.
    const void *a = per_output ? static_cast<const uint8_t *>(alphas) + 4 * i : alpha;
    const void *b = per_output ? static_cast<const uint8_t *>(betas) + 4 * i : beta;
    if (per_output && (!alphas || !betas)) return kBadArgument;
    if (!moverFor(type, a, b, per_output, &movers[i])) return kNotApplicable;
  }
  const uint8_t *src = static_cast<const uint8_t *>(in);
  // The first mover's size stands for all of them, because partsFit has forced every output to the
  // input's type.
  walk(axis, 4, count, out_descs, in_desc, movers[0].size,
       [&](uint64_t i, uint64_t n, uint64_t part_at, uint64_t whole_at) {
         // A null output is skipped, yet its extent still counts in the walk, so the outputs after
         // it read from the right place.
         if (out_data[i]) movers[i].run(n, src + whole_at, static_cast<uint8_t *>(out_data[i]) + part_at);
       });
  return kOk;
}

}  // namespace

extern "C" {

/* Concatenation */

int yew_x86_concat_check(uint64_t axis, uint64_t count, const yew_x86_pool_desc *const *inputs,
                         const yew_x86_pool_desc *out) {
  if (!out || axis > 3) return kBadArgument;
  if (!is4d(out)) return 9;
  // Looks at each tensor's rank and type on its own. Whether the extents agree with the output is
  // tested in the forward call.
  return concatInputsValid(axis, count, inputs);
}

int yew_x86_concat_output_shape(uint64_t axis, uint64_t count,
                                const yew_x86_pool_desc *const *inputs, int64_t *out_ndims,
                                int64_t *out_dims) {
  if (!out_ndims || !out_dims || axis > 3 || count == 0) return kBadArgument;
  if (concatInputsValid(axis, count, inputs) != kOk) return kBadArgument;
  // Built locally so that a mismatch found at a later dimension returns 9 without having written
  // part of out_dims.
  int64_t dims[4];
  for (int k = 0; k < 4; ++k) {
    dims[k] = 0;
    for (uint64_t i = 0; i < count; ++i) {
      // Extents add up along the axis and must equal those of input 0 elsewhere: extents 3 and 5
      // on the axis give 8.
      if (uint64_t(k) == axis)
        dims[k] += inputs[i]->dims[k];
      else if (inputs[i]->dims[k] != inputs[0]->dims[k])
        return 9;
    }
    if (uint64_t(k) != axis) dims[k] = inputs[0]->dims[k];
  }
  *out_ndims = inputs[0]->ndims;
  for (int k = 0; k < 4; ++k) out_dims[k] = dims[k];
  return kOk;
}

int yew_x86_concat_forward(const void *ctx, uint64_t axis, const void *alpha, uint64_t count,
                           const yew_x86_pool_desc *const *in_descs, const void *const *in_data,
                           const void *beta, const yew_x86_pool_desc *out_desc, void *out) {
  if (!in_descs || !in_data || !out_desc || !out || axis > 3 || count == 0) return kBadArgument;
  if (!is4d(out_desc) || concatInputsValid(axis, count, in_descs) != kOk) return kBadArgument;
  for (uint64_t i = 0; i < count; ++i)
    if (!in_data[i]) return kBadArgument;
  // Every run lands inside the output only when the inputs share its type and extents.
  if (!partsFit(axis, count, in_descs, out_desc, true)) return kBadArgument;
  Mover m;
  // One mover serves every input, since all of them have just been shown to share the output's
  // type.
  if (!moverFor(in_descs[0]->data_type, alpha, beta, false, &m)) return kNotApplicable;
  uint8_t *dst = static_cast<uint8_t *>(out);
  // The inputs are the parts here, so part_at is a source offset and whole_at a destination
  // offset.
  walk(axis, 4, count, in_descs, out_desc, m.size,
       [&](uint64_t i, uint64_t n, uint64_t part_at, uint64_t whole_at) {
         m.run(n, static_cast<const uint8_t *>(in_data[i]) + part_at, dst + whole_at);
       });
  return kOk;
}

int yew_x86_concat_backward(const void *ctx, uint64_t axis, const void *alpha, uint64_t count,
                            const yew_x86_pool_desc *in_desc, const void *in, const void *beta,
                            const yew_x86_pool_desc *const *out_descs, void *const *out_data) {
  return backwardImpl(axis, count, in_desc, in, out_descs, out_data, nullptr, nullptr, false,
                      alpha, beta);
}

// alphas and betas hold count 32-bit values each, floats even for a kF64 tensor.
int yew_x86_concat_backward_scaled(const void *ctx, uint64_t axis, const void *alphas,
                                   uint64_t count, const yew_x86_pool_desc *in_desc,
                                   const void *in, const void *betas,
                                   const yew_x86_pool_desc *const *out_descs,
                                   void *const *out_data) {
  return backwardImpl(axis, count, in_desc, in, out_descs, out_data, alphas, betas, true,
                      nullptr, nullptr);
}

/* Slice */

int yew_x86_slice_output_shape(int64_t axis, uint64_t tops, uint64_t npoints,
                               const uint64_t *points, const yew_x86_pool_desc *in,
                               int64_t *out_ndims, int64_t *out_dims) {
  if (!in || !out_dims || in->ndims < 1 || in->ndims > 6) return kBadArgument;
  // The caller's axis counts from the outermost dimension, while dims start at the innermost: axis
  // 1 of a rank 4 tensor is dims[2].
  const int64_t k = in->ndims - 1 - axis;
  if (axis < 0 || k < 0) return kBadArgument;
  const uint64_t L = dim(in, int(k));
  if (npoints > 0) {
    // n cut points make n + 1 tops. out_ndims is required only in this branch, the one that writes
    // it.
    if (!points || tops != npoints + 1 || !out_ndims) return kBadArgument;
    // Decreasing or out-of-range points would wrap the unsigned extents below.
    for (uint64_t i = 0; i < npoints; ++i)
      if (points[i] >= L || (i > 0 && points[i] <= points[i - 1])) return kBadArgument;
    // Top t spans from the previous cut to its own, with 0 and L as the outer bounds. L = 10 with
    // points 3 and 7 gives extents 3, 4 and 3; a first point of 0 gives an empty first top.
    for (uint64_t t = 0; t < tops; ++t) {
      for (int j = 0; j < 4; ++j) out_dims[4 * t + j] = in->dims[j];
      const uint64_t lo = t == 0 ? 0 : points[t - 1];
      const uint64_t hi = t < npoints ? points[t] : L;
      out_dims[4 * t + k] = int64_t(hi - lo);
    }
    *out_ndims = in->ndims;
    return kOk;
  }
  if (tops == 0) return kBadArgument;
  // Without points the axis is split evenly: L = 10 gives extents of 2 for 5 tops, and 9 is
  // returned for 3 tops.
  if (L % tops != 0) return 9;
  for (uint64_t t = 0; t < tops; ++t) {
    for (int j = 0; j < 4; ++j) out_dims[4 * t + j] = in->dims[j];
    out_dims[4 * t + k] = int64_t(L / tops);
  }
  return kOk;
}

int yew_x86_slice_forward(const void *ctx, int64_t axis, uint64_t tops,
                          const yew_x86_pool_desc *in_desc, const void *in,
                          const yew_x86_pool_desc *const *out_descs, void *const *out_data) {
  if (!in_desc || !in || !out_descs || !out_data || tops == 0) return kBadArgument;
  if (in_desc->ndims < 1 || in_desc->ndims > 6) return kBadArgument;
  const int64_t k = in_desc->ndims - 1 - axis;
  if (axis < 0 || k < 0) return kBadArgument;
  // Unlike the concatenation backward, a slice requires every output buffer.
  for (uint64_t t = 0; t < tops; ++t)
    if (!out_data[t]) return kBadArgument;
  // The tops' runs are read from the input: together they must lie inside it.
  if (!partsFit(uint64_t(k), tops, out_descs, in_desc, false)) return kBadArgument;
  const size_t esize = size_t(yew_x86_datatype_size(in_desc->data_type));
  const uint8_t *src = static_cast<const uint8_t *>(in);
  // Passes the real rank, so the outer count covers all dimensions above the axis, up to six.
  walk(uint64_t(k), uint64_t(in_desc->ndims), tops, out_descs, in_desc, esize,
       [&](uint64_t t, uint64_t n, uint64_t part_at, uint64_t whole_at) {
         memcpy(static_cast<uint8_t *>(out_data[t]) + part_at, src + whole_at, n * esize);
       });
  return kOk;
}

/* Reshape rule */

int yew_x86_reshape_output_shape(int64_t axis, int64_t num_axes, int64_t req_ndims,
                                 const int32_t *req_dims, const yew_x86_pool_desc *in,
                                 int64_t *out_ndims, int64_t *out_dims) {
  if (!in || !out_ndims || !out_dims || (req_ndims > 0 && !req_dims) || req_ndims < 0)
    return kBadArgument;
  const int64_t nd = in->ndims;
  if (nd < 1 || nd > 6) return kBadArgument;
  int64_t extent[6];  // outer first
  for (int64_t i = 0; i < nd; ++i) extent[i] = in->dims[nd - 1 - i];
  if (axis < 0) axis += nd;
  // The requested entries replace the input's extents in [axis, end). num_axes of -1 replaces
  // everything from axis inward, and axis equal to nd appends after the innermost one.
  const int64_t end = num_axes == -1 ? nd : axis + num_axes;
  if (axis < 0 || axis > nd || end < axis || end > nd) return kBadArgument;
  int64_t inferred = -1, product = 1;
  for (int64_t j = 0; j < req_ndims; ++j) {
    const int32_t v = req_dims[j];
    // At most one entry may be -1, since the element count can settle only one unknown.
    if (v == -1) {
      if (inferred >= 0) return kBadArgument;
      inferred = j;
    } else if (v == 0) {
      // A 0 keeps the input's extent at the same outer-first position, so that position has to
      // exist.
      if (axis + j >= nd) return kBadArgument;  // nothing to copy there
    } else if (v < 1) {
      return kBadArgument;
    } else {
      product *= v;
    }
  }
  // The new list holds at most six entries.
  const int64_t length = axis + req_ndims + (nd - end);
  if (length > 6) return kBadArgument;
  int64_t list[6] = {1, 1, 1, 1, 1, 1};
  int64_t at = 0;
  for (int64_t i = 0; i < axis; ++i) list[at++] = extent[i];
  for (int64_t j = 0; j < req_ndims; ++j) list[at++] = req_dims[j];
  for (int64_t i = end; i < nd; ++i) list[at++] = extent[i];
  // Zeros are resolved once the list is laid out, and before the inferred entry, which is computed
  // from the kept extents too.
  for (int64_t j = 0; j < req_ndims; ++j)
    if (req_dims[j] == 0) list[axis + j] = extent[axis + j];
  if (inferred >= 0) {
    for (int64_t i = 0; i < axis; ++i) product *= extent[i];
    for (int64_t i = end; i < nd; ++i) product *= extent[i];
    for (int64_t j = 0; j < req_ndims; ++j)
      if (req_dims[j] == 0) product *= extent[axis + j];
    // A zero extent among the known ones would make the division below divide by zero. Outer-first
    // extents {2, 3, 4, 5} with axis 1 and request {0, -1} give product 2 x 3 = 6 and an inferred
    // 120 / 6 = 20.
    if (product <= 0) return kBadArgument;
    list[axis + inferred] = in->count / product;
  }
  *out_ndims = nd;
  // Back to innermost first. The list {2, 3, 20} padded with 1 becomes {1, 20, 3, 2}, which keeps
  // the input's rank of 4.
  for (int64_t j = 0; j < nd; ++j) out_dims[j] = list[nd - 1 - j];
  return kOk;
}

/* Crop */

int yew_x86_crop_param_create(yew_x86_crop_param **out) { return createRecord(out); }

int yew_x86_crop_param_destroy(yew_x86_crop_param *p) { return destroyRecord(p); }

int yew_x86_crop_param_set(yew_x86_crop_param *p, int type, uint64_t crop_w, uint64_t crop_h) {
  if (!p) return kBadArgument;
  // Type 1 is refused before any field changes, so the record keeps its former settings. Other
  // values are stored, but crop_check and cropRows accept only 0.
  if (type == 1) return kNotApplicable;
  p->type = type;
  p->crop_w = crop_w;
  p->crop_h = crop_h;
  return kOk;
}

int yew_x86_crop_param_get(const yew_x86_crop_param *p, int *type, uint64_t *crop_w,
                           uint64_t *crop_h) {
  if (!allGiven(p, type, crop_w, crop_h)) return kBadArgument;
  *type = p->type;
  *crop_w = p->crop_w;
  *crop_h = p->crop_h;
  return kOk;
}

int yew_x86_crop_param_copy(const yew_x86_crop_param *src, yew_x86_crop_param *dst) {
  return copyRecord(src, dst);
}

int yew_x86_crop_check(const yew_x86_crop_param *p, const yew_x86_pool_desc *in,
                       const yew_x86_pool_desc *out) {
  if (!allGiven(p, in, out) || p->type != 0) return kBadArgument;
  if (in->ndims < 2) return 9;
  const int t = in->data_type;
  // kF16 passes this check, while cropRows computes only kF32 and kF64.
  if (t != kF16 && t != kF32 && t != kF64) return kBadArgument;
  if (p->crop_h > dim(in, 1) || p->crop_w > dim(in, 0)) return kBadArgument;
  return kOk;
}

int yew_x86_crop_output_shape(const yew_x86_crop_param *p, const yew_x86_pool_desc *in,
                              int64_t *out_ndims, int64_t *out_dims) {
  if (!allGiven(p, in, out_ndims, out_dims)) return kBadArgument;
  if (p->type == 1) return kNotApplicable;
  // An equal size is allowed and crops nothing.
  if (p->crop_h > dim(in, 1) || p->crop_w > dim(in, 0)) return kBadArgument;
  *out_ndims = in->ndims;
  out_dims[0] = int64_t(p->crop_w);
  out_dims[1] = int64_t(p->crop_h);
  // Only width and height change; the two outer extents carry over.
  out_dims[2] = in->dims[2];
  out_dims[3] = in->dims[3];
  return kOk;
}

int yew_x86_crop_prepare(const void *ctx, const yew_x86_crop_param *p,
                         const yew_x86_pool_desc *in, const yew_x86_pool_desc *out) {
  return allGiven(ctx, p, in, out) ? kOk : kBadArgument;
}

}  // extern "C"

namespace {

// Rounds down, so an odd margin leaves the extra element after the window: 7 cropped to 4 starts
// at 1, with 2 left over behind. crop must not exceed full, or the unsigned difference wraps.
uint64_t centred(uint64_t full, uint64_t crop) { return (full - crop) / 2; }

// Rows of the cropped tensor against the centred window of the full one, either direction.
int cropRows(const yew_x86_crop_param *p, const void *alpha, const yew_x86_pool_desc *full_desc,
             const yew_x86_pool_desc *crop_desc, const void *beta, const void *src, void *dst,
             bool to_crop) {
  if (!allGiven(p, alpha, beta, full_desc, crop_desc, src, dst)) return kBadArgument;
  if (p->type != 0) return kNotApplicable;
  // The window's size comes from the cropped descriptor; the record contributes only its type
  // here.
  const uint64_t FW = dim(full_desc, 0), FH = dim(full_desc, 1);
  const uint64_t CW = dim(crop_desc, 0), CH = dim(crop_desc, 1);
  const uint64_t planes = dim(crop_desc, 2) * dim(crop_desc, 3);
  // The window must lie inside the full tensor, plane for plane.
  if (CW > FW || CH > FH || planes > dim(full_desc, 2) * dim(full_desc, 3) ||
      full_desc->data_type != crop_desc->data_type)
    return kBadArgument;
  Mover m;
  const int t = crop_desc->data_type;
  // The type is tested first because moverFor would also accept integers with scalars 1 and 0.
  if ((t != kF32 && t != kF64) || !moverFor(t, alpha, beta, false, &m)) return kNotApplicable;
  const uint64_t oh = centred(FH, CH), ow = centred(FW, CW);
  for (uint64_t pl = 0; pl < planes; ++pl)
    for (uint64_t r = 0; r < CH; ++r) {
      // Window rows are not adjacent in the full tensor, hence one run per row. Cropping 7 x 5 to
      // 4 x 3 with 4-byte elements gives ow = 1 and oh = 1; plane 1, row 2 is at ((5 + 1 + 2) x 7
      // + 1) x 4 = 228 in the full tensor and at (3 + 2) x 4 x 4 = 80 in the cropped one.
      const uint64_t full_at = ((pl * FH + oh + r) * FW + ow) * m.size;
      const uint64_t crop_at = (pl * CH + r) * CW * m.size;
      if (to_crop)
        m.run(CW, static_cast<const uint8_t *>(src) + full_at,
              static_cast<uint8_t *>(dst) + crop_at);
      else
        m.run(CW, static_cast<const uint8_t *>(src) + crop_at,
              static_cast<uint8_t *>(dst) + full_at);
    }
  return kOk;
}

}  // namespace

extern "C" {

int yew_x86_crop_forward(const void *ctx, const yew_x86_crop_param *p, const void *alpha,
                         const yew_x86_pool_desc *in_desc, const void *in, const void *beta,
                         const yew_x86_pool_desc *out_desc, void *out) {
  return cropRows(p, alpha, in_desc, out_desc, beta, in, out, true);
}

int yew_x86_crop_backward(const void *ctx, const yew_x86_crop_param *p, const void *alpha,
                          const yew_x86_pool_desc *cropped_desc, const void *cropped,
                          const void *beta, const yew_x86_pool_desc *full_desc, void *full) {
  // The descriptors keep the order full, then cropped, while the data pointers swap roles.
  // Elements of the full tensor outside the window are not written.
  return cropRows(p, alpha, full_desc, cropped_desc, beta, cropped, full, false);
}

}  // extern "C"
