// Pooling operator: records, shapes, the generic FLOAT32/FLOAT64 kernels with max positions,
// the choice of the vector plane kernel, the backward pass and the fixed-output record.
#include <float.h>
#include <math.h>
#include <string.h>

#include "isa_dispatch.h"
#include "op_common.h"
#include "pool/pool_kernels.h"
#include "pool/pooled_extent.h"
#include "yew_x86_pool.h"

using namespace yew_x86::ops;
using yew_x86::pool::Geometry;
using yew_x86::pool::Partition;
using yew_x86::pool::pooledExtent;
using yew_x86::pool::Window;

// Implements 2-D max and average pooling, forward and backward, on 4-D tensors whose dims run
// width first. Setters fill a parameter record without judging all of it; the shape, check,
// forward and backward calls validate it when they use it. Forward turns the record and
// descriptors into one Geometry, then runs either a vector plane kernel or the generic loops,
// plane by plane. The caller's workspace serves as position storage for the generic maximum and as
// float scratch for the pairwise kernel. A second record type derives its windows from a wanted
// output size.
static_assert(sizeof(yew_x86_pooling_param) == 64, "pooling record");
static_assert(sizeof(yew_x86_pooling_specific_param) == 80, "fixed-output pooling record");

namespace yew_x86::pool {

// Picks by shape alone, from the most specific case to the one-output-at-a-time fallback. The
// choice can affect the last bits of an average: kAvgSingle divides by the count, while the stride
// kernels multiply by its reciprocal.
Partition choosePartition(const Geometry &g, bool max, bool have_scratch) {
  if (max) {
    if (g.kh == 2 && g.kw == 2) {
      if (g.sw == 1) return Partition::kMaxStride1;
      // The pairwise kernel writes two whole planes of intermediate maxima, so it is ruled out
      // when there is no buffer to hold them.
      return have_scratch ? Partition::kMaxPairwise2x2 : Partition::kMaxSingle;
    }
    if (g.sw == 1) return Partition::kMaxStride1;
    if (g.kh == 3 && g.kw == 3 && g.sh == 2 && g.sw == 2) return Partition::kMaxK3S2;
    return Partition::kMaxSingle;
  }
  if (g.kh == g.H && g.kw == g.W && g.ph == 0 && g.pw == 0 && g.OH == 1 && g.OW == 1)
    return Partition::kAvgGlobal;
  // Strides must be nonzero before this point, since they are divisors here. A width-3 window at
  // stride 2 has 3 % 2 = 1 and goes to the single kernel, because the stride-2 block consumes
  // columns in pairs.
  if (g.sw > 2 || g.kw % g.sw != 0 || g.kh % g.sh != 0) return Partition::kAvgSingle;
  return g.sw == 1 ? Partition::kAvgStride1 : Partition::kAvgStride2;
}

// Tests the shape a kernel needs, not its buffers: kMaxPairwise2x2 also requires scratch, which
// the caller has to ensure.
bool partitionApplies(Partition p, const Geometry &g) {
  switch (p) {
    case Partition::kMaxPairwise2x2: return g.kh == 2 && g.kw == 2;
    case Partition::kMaxStride1: return g.sw == 1;
    case Partition::kMaxK3S2: return g.kh == 3 && g.kw == 3 && g.sh == 2 && g.sw == 2;
    case Partition::kAvgGlobal:
      return g.kh == g.H && g.kw == g.W && g.ph == 0 && g.pw == 0 && g.OH == 1 && g.OW == 1;
    case Partition::kAvgStride1: return g.sw == 1 && g.kh % g.sh == 0;
    case Partition::kAvgStride2: return g.sw == 2 && g.kw % 2 == 0 && g.kh % g.sh == 0;
    case Partition::kMaxSingle:
    case Partition::kAvgSingle: return true;
  }
  return false;
}

namespace {

// The same list also declares the functions in the header and defines their bodies in the
// per-level sources, so a new row reaches all three. The name string is joined to match the
// symbol, as in name_level.
const PoolKernel kPoolKernels[] = {
#define YEW_POOL_KERNEL(name, lv, partition, max) \
  {#name "_" #lv, levelNamed(#lv), Partition::partition, max, name##_##lv},
#include "pool/pool_kernels.inc"
#undef YEW_POOL_KERNEL
};

}  // namespace

// count is written unconditionally and must not be null; the table returned is static and is not
// to be freed.
const PoolKernel *poolKernels(size_t *count) {
  *count = sizeof(kPoolKernels) / sizeof(kPoolKernels[0]);
  return kPoolKernels;
}

const PoolKernel *poolKernel(Partition p, Level level) {
  return bestFor(kPoolKernels, level, [&](const PoolKernel &k) { return k.partition == p; });
}

bool poolVector(Level level) { return bestFor(kPoolKernels, level) != nullptr; }

}  // namespace yew_x86::pool

namespace {

// Start of the generic maximum, for double data too. A window clipped to nothing keeps this value,
// which is then scaled by alpha like any other.
constexpr float kLowest = -FLT_MAX;

// A one-dimensional record is refused here even though the nd setters accept it. Nonzero strides
// matter because choosePartition divides by them.
bool validRecord(const yew_x86_pooling_param *p) {
  return p->ndims == 2 && p->kernel[0] && p->kernel[1] && p->strides[0] && p->strides[1];
}

// Planes (everything above H) of a 4-D tensor.
uint64_t planesOf(const yew_x86_pool_desc *d) { return dim(d, 2) * dim(d, 3); }

// Shared by both record types, with the rounding direction passed in because it differs between
// them. Width 5, kernel 2, stride 2 and no pad give a quotient of 1.5, so 3 outputs rounding up
// and 2 rounding down.
template <class P>
int shapeOf(const P *p, bool ceil_mode, const yew_x86_pool_desc *in, int64_t *out_ndims,
            int64_t *out_dims) {
  if (!p || !in) return kBadArgument;
  if (in->ndims != int64_t(p->ndims) + 2 || p->ndims != 2) return kBadArgument;
  // Written before the extents are computed, so it may be set even when the call then fails;
  // out_dims is written only on success.
  if (out_ndims) *out_ndims = in->ndims;
  if (!out_dims) return kOk;
  // A pad on either axis turns on the trim for both. Width 4, kernel 1, stride 2 and no width pad
  // round up to 3 outputs, but to 2 once the height is padded, since the third window would start
  // at 4.
  const bool any_pad = p->pads[0] || p->pads[1];
  const int64_t ow = pooledExtent(dim(in, 0), p->kernel[0], p->pads[0], p->strides[0],
                                  ceil_mode, any_pad);
  const int64_t oh = pooledExtent(dim(in, 1), p->kernel[1], p->pads[1], p->strides[1],
                                  ceil_mode, any_pad);
  if (ow < 1 || oh < 1) return kBadArgument;
  out_dims[0] = ow;
  out_dims[1] = oh;
  out_dims[2] = in->dims[2];
  out_dims[3] = in->dims[3];
  return kOk;
}

// Leaves out dims 0 and 1, the width and height that pooling changes. Both pointers must be
// non-null.
bool samePlanes(const yew_x86_pool_desc *in, const yew_x86_pool_desc *out) {
  return in->data_type == out->data_type && in->ndims == out->ndims &&
         in->dims[2] == out->dims[2] && in->dims[3] == out->dims[3];
}

// Index 0 is width and index 1 is height throughout the record and descriptors. The output extents
// come from the out descriptor and are not recomputed from the record, so that descriptor decides
// how many elements the kernels write.
Geometry geometryOf(const yew_x86_pooling_param *p, const yew_x86_pool_desc *in,
                    const yew_x86_pool_desc *out) {
  Geometry g;
  g.H = int64_t(dim(in, 1));
  g.W = int64_t(dim(in, 0));
  g.OH = int64_t(dim(out, 1));
  g.OW = int64_t(dim(out, 0));
  g.kh = int64_t(p->kernel[1]);
  g.kw = int64_t(p->kernel[0]);
  g.sh = int64_t(p->strides[1]);
  g.sw = int64_t(p->strides[0]);
  g.ph = int64_t(p->pads[1]);
  g.pw = int64_t(p->pads[0]);
  return g;
}

// The padded average's divisor: the window clipped to the padded input, not to the input.
int64_t paddedDivisor(const Geometry &g, int64_t oh, int64_t ow) {
  // For a 4 x 4 input, kernel 3, pad 1 and stride 2, output (0, 0) starts at -1 and ends at 2 on
  // both axes, giving 9 although only 4 cells lie inside. Output (0, 2) starts at column 3 and is
  // cut at 5, giving 3 * 2 = 6.
  const int64_t hs = oh * g.sh - g.ph, ws = ow * g.sw - g.pw;
  const int64_t he = hs + g.kh < g.H + g.ph ? hs + g.kh : g.H + g.ph;
  const int64_t we = ws + g.kw < g.W + g.pw ? ws + g.kw : g.W + g.pw;
  return (he - hs) * (we - ws);
}

// The old value is read only for a nonzero beta; otherwise a NaN in an uninitialised output would
// survive the multiplication by zero.
template <class T>
T blend(T alpha, T v, T beta, const T *old) {
  return beta != T(0) ? alpha * v + beta * *old : alpha * v;
}

// The generic kernels; positions (max mode) may be NULL.
template <class T>
void genericPlanes(int mode, const Geometry &g, uint64_t planes, T alpha, const T *in, T beta,
                   T *out, uint64_t *positions) {
  // Planes are taken as tightly packed, H * W elements apart on input and OH * OW apart on output.
  for (uint64_t pl = 0; pl < planes; ++pl) {
    const T *x = in + pl * uint64_t(g.H * g.W);
    T *y = out + pl * uint64_t(g.OH * g.OW);
    for (int64_t oh = 0; oh < g.OH; ++oh)
      for (int64_t ow = 0; ow < g.OW; ++ow) {
        const Window w = yew_x86::pool::clippedWindow(g, oh, ow);
        T *dst = y + oh * g.OW + ow;
        if (mode == YEW_X86_POOLING_MAX) {
          // The strict comparison below keeps the first of equal values and passes over NaN, which
          // never compares greater.
          T m = T(kLowest);
          uint64_t at = 0;
          for (int64_t r = w.r0; r < w.r1; ++r)
            for (int64_t c = w.c0; c < w.c1; ++c)
              if (x[r * g.W + c] > m) {
                m = x[r * g.W + c];
                at = uint64_t(r * g.W + c);
              }
          *dst = blend(alpha, m, beta, dst);
          // The slot is numbered across all planes, but the stored value is relative to its own
          // plane: row 1, column 2 of a width-4 plane is stored as 6 whichever plane it is in.
          if (positions) positions[pl * uint64_t(g.OH * g.OW) + uint64_t(oh * g.OW + ow)] = at;
          continue;
        }
        T s = T(0);
        for (int64_t r = w.r0; r < w.r1; ++r)
          for (int64_t c = w.c0; c < w.c1; ++c) s = s + x[r * g.W + c];
        const int64_t divisor = mode == YEW_X86_POOLING_AVG_PADDED
                                    ? paddedDivisor(g, oh, ow)
                                    : (w.r1 - w.r0) * (w.c1 - w.c0);
        // alpha is applied before the division, and swapping the two could change the rounding.
        const T v = (s * alpha) / T(divisor);
        *dst = beta != T(0) ? v + beta * *dst : v;
      }
  }
}

// Both records hold two entries per array: a dim count above 2 is refused.
template <class P>
int setWindows(P *p, int mode, uint64_t ndims, const uint64_t *kernel, const uint64_t *pads,
               const uint64_t *strides) {
  // Both checks come before the first write, so a refused call leaves the record as it was. The
  // mode is stored unchecked, and with ndims 1 the second entry of each array keeps its old
  // contents.
  if (!allGiven(p, kernel, pads, strides)) return kBadArgument;
  if (ndims < 1 || ndims > 2) return kBadArgument;
  p->mode = mode;
  p->ndims = ndims;
  for (uint64_t i = 0; i < ndims; ++i) {
    p->kernel[i] = kernel[i];
    p->pads[i] = pads[i];
    p->strides[i] = strides[i];
  }
  return kOk;
}

// Forward refuses descriptors it cannot read safely: its kernels index by them.
int forwardArgs(const yew_x86_pooling_param *p, const yew_x86_pool_desc *in_desc,
                const void *in, const yew_x86_pool_desc *out_desc, void *out) {
  // The null test must come first because the later ones dereference. Requiring four dims precedes
  // samePlanes, which reads dims 2 and 3.
  if (!p || !in_desc || !out_desc || !in || !out) return kBadArgument;
  if (p->mode < 0 || p->mode > 2) return kBadArgument;
  if (!validRecord(p) || !is4d(in_desc) || !is4d(out_desc) || !samePlanes(in_desc, out_desc))
    return kBadArgument;
  return kOk;
}

}  // namespace

extern "C" {

// The record starts zeroed, so its ndims of 0 makes forward and backward refuse it until a setter
// has run.
int yew_x86_pooling_param_create(yew_x86_pooling_param **out) { return createRecord(out); }

// Null is accepted and reported as success, unlike with destroyRecord.
int yew_x86_pooling_param_destroy(yew_x86_pooling_param *p) {
  free(p);
  return kOk;
}

// Arguments come height first while the record stores width first, hence the crossed indices. Zero
// kernels or strides are stored as given and refused later by validRecord.
int yew_x86_pooling_param_set(yew_x86_pooling_param *p, int mode, uint64_t kernel_h,
                              uint64_t kernel_w, uint64_t pad_h, uint64_t pad_w,
                              uint64_t stride_h, uint64_t stride_w, uint8_t ceil_mode) {
  if (!p) return kBadArgument;
  p->ndims = 2;
  p->mode = mode;
  p->kernel[0] = kernel_w;
  p->kernel[1] = kernel_h;
  p->pads[0] = pad_w;
  p->pads[1] = pad_h;
  p->strides[0] = stride_w;
  p->strides[1] = stride_h;
  p->ceil_mode = ceil_mode;
  return kOk;
}

// Drops the rounding argument and fixes it at 1, so output extents round up.
int yew_x86_pooling_param_set_no_ceil(yew_x86_pooling_param *p, int mode, uint64_t kernel_h,
                                      uint64_t kernel_w, uint64_t pad_h, uint64_t pad_w,
                                      uint64_t stride_h, uint64_t stride_w) {
  return yew_x86_pooling_param_set(p, mode, kernel_h, kernel_w, pad_h, pad_w, stride_h,
                                   stride_w, 1);
}

int yew_x86_pooling_param_set_nd(yew_x86_pooling_param *p, int mode, uint64_t ndims,
                                 const uint64_t *kernel, const uint64_t *pads,
                                 const uint64_t *strides, uint8_t ceil_mode) {
  const int st = setWindows(p, mode, ndims, kernel, pads, strides);
  // Set only on success, to keep a refused call free of side effects.
  if (st == kOk) p->ceil_mode = ceil_mode;
  return st;
}

int yew_x86_pooling_param_get(const yew_x86_pooling_param *p, int *mode, uint64_t *kernel_h,
                              uint64_t *kernel_w, uint64_t *pad_h, uint64_t *pad_w,
                              uint64_t *stride_h, uint64_t *stride_w, uint8_t *ceil_mode) {
  // The named height and width outputs make sense only for two dims; records with another count go
  // through the nd getter. Any output pointer may be null to skip that value.
  if (!p || p->ndims != 2) return kBadArgument;
  put(mode, int(p->mode));
  put(kernel_h, p->kernel[1]);
  put(kernel_w, p->kernel[0]);
  put(pad_h, p->pads[1]);
  put(pad_w, p->pads[0]);
  put(stride_h, p->strides[1]);
  put(stride_w, p->strides[0]);
  put(ceil_mode, p->ceil_mode);
  return kOk;
}

int yew_x86_pooling_param_get_no_ceil(const yew_x86_pooling_param *p, int *mode,
                                      uint64_t *kernel_h, uint64_t *kernel_w, uint64_t *pad_h,
                                      uint64_t *pad_w, uint64_t *stride_h, uint64_t *stride_w) {
  return yew_x86_pooling_param_get(p, mode, kernel_h, kernel_w, pad_h, pad_w, stride_h,
                                   stride_w, nullptr);
}

int yew_x86_pooling_param_get_nd(const yew_x86_pooling_param *p, int *mode, uint64_t *ndims,
                                 uint64_t *kernel, uint64_t *pads, uint64_t *strides,
                                 uint8_t *ceil_mode) {
  if (!p) return kBadArgument;
  // Limits the copy to the two entries the record holds, while the stored ndims is reported
  // unclamped. The caller's arrays need room for up to two values.
  const uint64_t n = p->ndims <= 2 ? p->ndims : 2;
  put(mode, int(p->mode));
  put(ndims, p->ndims);
  for (uint64_t i = 0; i < n; ++i) {
    if (kernel) kernel[i] = p->kernel[i];
    if (pads) pads[i] = p->pads[i];
    if (strides) strides[i] = p->strides[i];
  }
  put(ceil_mode, p->ceil_mode);
  return kOk;
}

// Copies field by field instead of the whole struct: ndims is capped at 2, and entries of dst
// beyond that count keep their old values.
int yew_x86_pooling_param_copy(const yew_x86_pooling_param *src, yew_x86_pooling_param *dst) {
  if (!src || !dst) return kBadArgument;
  const uint64_t n = src->ndims <= 2 ? src->ndims : 2;
  dst->mode = src->mode;
  dst->ndims = n;
  for (uint64_t i = 0; i < n; ++i) {
    dst->kernel[i] = src->kernel[i];
    dst->pads[i] = src->pads[i];
    dst->strides[i] = src->strides[i];
  }
  dst->ceil_mode = src->ceil_mode;
  return kOk;
}

int yew_x86_pooling_output_shape(const yew_x86_pooling_param *p, const yew_x86_pool_desc *in,
                                 int64_t *out_ndims, int64_t *out_dims) {
  // Needed ahead of shapeOf's own null test, because ceil_mode is read while building the call.
  if (!p) return kBadArgument;
  return shapeOf(p, p->ceil_mode != 0, in, out_ndims, out_dims);
}

int yew_x86_pooling_check(const yew_x86_pooling_param *p, const yew_x86_pool_desc *in,
                          const yew_x86_pool_desc *out) {
  if (!allGiven(p, in, out)) return kBadArgument;
  if (!samePlanes(in, out)) return kBadArgument;
  if (p->mode < 0 || p->mode > 2 || !validRecord(p)) return kBadArgument;
  // The same fit rule as in pooledExtent: a window may not exceed the input plus both pads. The
  // output's width and height are not compared with the shape this record would give.
  for (int i = 0; i < 2; ++i)
    if (p->kernel[i] > dim(in, i) + 2 * p->pads[i]) return kBadArgument;
  return kOk;
}

int yew_x86_pooling_workspace_size(const void *ctx, const yew_x86_pooling_param *p,
                                   const yew_x86_pool_desc *in, const yew_x86_pool_desc *out,
                                   uint64_t *bytes) {
  if (!allGiven(ctx, p, in, out, bytes)) return kBadArgument;
  if (p->mode != YEW_X86_POOLING_MAX) {
    *bytes = 0;
    return kOk;
  }
  // One 64-bit position per output element, over all planes.
  uint64_t n = 8 * countOf(out);
  const bool vector = yew_x86::pool::poolVector(yew_x86::activeLevel());
  // Must match the case in which choosePartition picks the pairwise kernel, or that kernel would
  // overrun the buffer. Two float planes take 8 bytes per input cell, reused for every plane: one
  // 32 x 32 plane pooled to 16 x 16 needs 2048 bytes for positions but 8192 for scratch, and the
  // larger wins.
  if (in->data_type == kF32 && vector && p->kernel[0] == 2 && p->kernel[1] == 2 &&
      p->strides[0] != 1) {
    const uint64_t planes = 8 * dim(in, 0) * dim(in, 1);
    if (planes > n) n = planes;
  }
  *bytes = n;
  return kOk;
}

int yew_x86_pooling_forward(const void *ctx, const yew_x86_pooling_param *p, const void *alpha,
                            const yew_x86_pool_desc *in_desc, const void *in, const void *beta,
                            const yew_x86_pool_desc *out_desc, void *out, void *workspace) {
  // alpha and beta point to values of the tensor's own type, float or double, and are read only
  // once the type is known.
  if (!alpha || !beta) return kBadArgument;
  const int st = forwardArgs(p, in_desc, in, out_desc, out);
  if (st != kOk) return st;
  const Geometry g = geometryOf(p, in_desc, out_desc);
  const uint64_t planes = planesOf(in_desc);
  uint64_t *positions = static_cast<uint64_t *>(workspace);
  if (in_desc->data_type == kF32) {
    const float a = *static_cast<const float *>(alpha), b = *static_cast<const float *>(beta);
    const yew_x86::Level level = yew_x86::activeLevel();
    // Vector kernels store the bare result and count just the cells inside the input, so scaling,
    // blending with the old output and the padded divisor all need the generic loops.
    if (a == 1.0f && b == 0.0f && p->mode != YEW_X86_POOLING_AVG_PADDED &&
        yew_x86::pool::poolVector(level)) {
      const bool max = p->mode == YEW_X86_POOLING_MAX;
      const yew_x86::pool::PoolKernel *k =
          yew_x86::pool::poolKernel(yew_x86::pool::choosePartition(g, max, workspace), level);
      // No member for this partition at this level is not an error; control falls through to the
      // generic kernels.
      if (k) {
        const float *x = static_cast<const float *>(in);
        float *y = static_cast<float *>(out);
        for (uint64_t pl = 0; pl < planes; ++pl)
          k->plane(g, x + pl * uint64_t(g.H * g.W), y + pl * uint64_t(g.OH * g.OW),
                   static_cast<float *>(workspace));
        return kOk;
      }
    }
    genericPlanes<float>(p->mode, g, planes, a, static_cast<const float *>(in), b,
                         static_cast<float *>(out), positions);
    return kOk;
  }
  if (in_desc->data_type == kF64) {
    genericPlanes<double>(p->mode, g, planes, *static_cast<const double *>(alpha),
                          static_cast<const double *>(in), *static_cast<const double *>(beta),
                          static_cast<double *>(out), positions);
    return kOk;
  }
  // Reached only after the arguments passed, so this status means an unsupported element type.
  return kNotApplicable;
}

}  // extern "C"

namespace {

// The padded average spreads each gradient by the forward's own divisor (a fixed kernel area
// would give the wrong gradient where a window reaches past the padded input).
template <class T>
void backwardPlanes(const yew_x86_pooling_param *p, const Geometry &g, uint64_t planes, T alpha,
                    const T *dy, const uint64_t *positions, T beta, T *dx) {
  const uint64_t plane_in = uint64_t(g.H * g.W), plane_out = uint64_t(g.OH * g.OW);
  for (uint64_t pl = 0; pl < planes; ++pl) {
    T *gx = dx + pl * plane_in;
    const T *gy = dy + pl * plane_out;
    // The whole plane is scaled or cleared before anything is added, because overlapping windows
    // contribute to the same cell.
    for (uint64_t i = 0; i < plane_in; ++i) gx[i] = beta != T(0) ? beta * gx[i] : T(0);
    for (int64_t oh = 0; oh < g.OH; ++oh)
      for (int64_t ow = 0; ow < g.OW; ++ow) {
        const T v = alpha * gy[oh * g.OW + ow];
        if (p->mode == YEW_X86_POOLING_MAX) {
          // Without positions a maximum passes no gradient back, and dx ends up merely scaled by
          // beta.
          if (!positions) continue;
          // Only the low 32 bits count as the index, so a stored 0x100000005 is read as 5.
          const uint64_t at = positions[pl * plane_out + uint64_t(oh * g.OW + ow)] & 0xffffffffu;
          if (at < plane_in) gx[at] += v;  // a position outside the plane is not followed
          continue;
        }
        const Window w = yew_x86::pool::clippedWindow(g, oh, ow);
        const int64_t n = p->mode == YEW_X86_POOLING_AVG_PADDED ? paddedDivisor(g, oh, ow)
                                                                : (w.r1 - w.r0) * (w.c1 - w.c0);
        // In padded mode the corner window with divisor 9 and 4 cells inside gives each cell 1 for
        // v = 9; the other 5 belong to padding and are dropped. With the clipped count each cell
        // would get 2.25.
        const T share = v / T(n);
        for (int64_t r = w.r0; r < w.r1; ++r)
          for (int64_t c = w.c0; c < w.c1; ++c) gx[r * g.W + c] += share;
      }
  }
}

}  // namespace

extern "C" {

int yew_x86_pooling_backward(const void *ctx, const yew_x86_pooling_param *p, const void *alpha,
                             const yew_x86_pool_desc *out_desc, const void *out,
                             const yew_x86_pool_desc *dout_desc, const void *dout,
                             const yew_x86_pool_desc *in_desc, const void *in,
                             const uint64_t *max_positions, const void *beta,
                             const yew_x86_pool_desc *din_desc, void *din) {
  // ctx, out_desc, out, in_desc, in and max_positions are left out of this test and may be null.
  if (!allGiven(p, alpha, beta, dout_desc, din_desc, dout, din)) return kBadArgument;
  if (p->mode < 0 || p->mode > 2 || !validRecord(p)) return kBadArgument;
  if (!is4d(dout_desc) || !is4d(din_desc) || !samePlanes(din_desc, dout_desc))
    return kBadArgument;
  // out_desc supplies just the element type; the geometry comes from the two gradient descriptors.
  const int type = (out_desc ? out_desc : dout_desc)->data_type;
  const Geometry g = geometryOf(p, din_desc, dout_desc);
  const uint64_t planes = planesOf(din_desc);
  if (type == kF32) {
    backwardPlanes<float>(p, g, planes, *static_cast<const float *>(alpha),
                          static_cast<const float *>(dout), max_positions,
                          *static_cast<const float *>(beta), static_cast<float *>(din));
    return kOk;
  }
  if (type == kF64) {
    backwardPlanes<double>(p, g, planes, *static_cast<const double *>(alpha),
                           static_cast<const double *>(dout), max_positions,
                           *static_cast<const double *>(beta), static_cast<double *>(din));
    return kOk;
  }
  return kNotApplicable;
}

int yew_x86_pooling_specific_param_create(yew_x86_pooling_specific_param **out) {
  return createRecord(out);
}

int yew_x86_pooling_specific_param_destroy(yew_x86_pooling_specific_param *p) {
  free(p);
  return kOk;
}

// Derives windows that tile the input: the kernel is the size divided by the wanted count, rounded
// up, the stride equals it, and half the excess, rounded up, becomes padding. Size 10 into 4 gives
// kernel 3, covers 12 and pads 1; shapeOf then computes 9 / 3 + 1 = 4 again.
int yew_x86_pooling_specific_param_set(yew_x86_pooling_specific_param *p, const int64_t *in_dims,
                                       int mode, uint64_t out_w, uint64_t out_h) {
  if (!p || !in_dims) return kBadArgument;
  // Sizes below 1 are refused before the unsigned casts, and zero counts before the division.
  if (out_w == 0 || out_h == 0 || in_dims[0] < 1 || in_dims[1] < 1) return kBadArgument;
  const uint64_t req[2] = {out_w, out_h};
  // Work happens on a copy, so fields not derived here carry over and *p is replaced in one
  // assignment.
  yew_x86_pooling_specific_param r = *p;
  for (int i = 0; i < 2; ++i) {
    const uint64_t n = uint64_t(in_dims[i]), s = req[i];
    const uint64_t k = (n + s - 1) / s;
    r.kernel[i] = k;
    r.strides[i] = k;
    r.pads[i] = s * k >= n ? (s * k - n + 1) / 2 : 0;
  }
  r.ndims = 2;
  r.mode = mode;
  r.out_w = out_w;
  r.out_h = out_h;
  *p = r;
  return kOk;
}

// The wanted size is stored beside explicit windows without checking that they produce it.
int yew_x86_pooling_specific_param_set_nd(yew_x86_pooling_specific_param *p, int mode,
                                          uint64_t ndims, const uint64_t *kernel,
                                          const uint64_t *pads, const uint64_t *strides,
                                          uint64_t out_w, uint64_t out_h) {
  const int st = setWindows(p, mode, ndims, kernel, pads, strides);
  if (st != kOk) return st;
  p->out_w = out_w;
  p->out_h = out_h;
  return kOk;
}

int yew_x86_pooling_specific_output_shape(const yew_x86_pooling_specific_param *p,
                                          const yew_x86_pool_desc *in, int64_t *out_ndims,
                                          int64_t *out_dims) {
  // Rounds up unconditionally and works from the windows alone; out_w and out_h are not consulted.
  return shapeOf(p, true, in, out_ndims, out_dims);
}

int yew_x86_pooling_specific_check(const yew_x86_pooling_specific_param *p,
                                   const yew_x86_pool_desc *in, const yew_x86_pool_desc *out) {
  if (!allGiven(p, in, out)) return kBadArgument;
  if (!samePlanes(in, out)) return kBadArgument;
  // Stricter than the plain check: mode 2 is refused and the wanted size must be nonzero.
  if (p->mode < 0 || p->mode > 1 || p->ndims != 2 || !p->out_w || !p->out_h)
    return kBadArgument;
  // A pad as large as the kernel would allow a window lying wholly in padding. Derived records can
  // fail this: size 5 into 4 gives kernel 2 and pad 2.
  for (int i = 0; i < 2; ++i)
    if (!p->kernel[i] || !p->strides[i] || p->pads[i] >= p->kernel[i]) return kBadArgument;
  return kOk;
}

}  // extern "C"
