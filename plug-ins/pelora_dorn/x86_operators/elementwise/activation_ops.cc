// Activation operators: ReLU (plain, leaky, per channel), ReLU6, Sigmoid, TanH, HSwish, Abs,
// Log, Exp and Power, and the shape functions of Clip. Element by element over the whole
// tensor; the output may be the input.
#include "op_common.h"

using namespace yew_x86::ops;

// Pins the record sizes, so a field added to one of these records stops the build here instead of
// silently changing the layout callers see.
static_assert(sizeof(yew_x86_log_param_t) == 12, "Log record");
static_assert(sizeof(yew_x86_exp_param_t) == 8, "Exp record");
static_assert(sizeof(yew_x86_power_param_t) == 12, "Power record");

namespace {

// Reads the descriptor without a null test, so callers must reject a null one first.
bool isF32(const yew_x86_desc *d) { return d->data_type == kF32; }

// Images (everything above C) of a tensor read as (W, H, C, N).
size_t imagesOf(const yew_x86_desc *d) {
  // Starts at 1, so a tensor with three dims or fewer counts as one image. Dims 3 to 5 multiply
  // together: extents 4 and 2 there give 8 images.
  size_t n = 1;
  for (int i = 3; i < d->ndims && i < 6; ++i) n *= dim(d, i);
  return n;
}

// Compares the first four entries whatever ndims says, so it is meaningful only after both tensors
// have passed is4d.
bool fourDimsEqual(const yew_x86_desc *a, const yew_x86_desc *b) {
  for (int i = 0; i < 4; ++i)
    if (a->dims[i] != b->dims[i]) return false;
  return true;
}

// alpha and beta are untyped pointers that must point to values of the tensor's own type T; the
// record's power, scale and shift convert to T in the call.
template <class T>
int powerForward(const yew_x86_power_param_t *p, const void *alpha, size_t n, const void *in,
                 const void *beta, void *out) {
  if (!alpha || !beta) return kBadArgument;
  const T a = *static_cast<const T *>(alpha), b = *static_cast<const T *>(beta);
  // Only the branch matching T is instantiated, so float data goes to the fp32 kernel and double
  // data to the fp64 one.
  if constexpr (sizeof(T) == 4)
    yew_x86_power_fp32(n, p->power, p->scale, p->shift, a, static_cast<const float *>(in), b,
                       static_cast<float *>(out));
  else
    yew_x86_power_fp64(n, p->power, p->scale, p->shift, a, static_cast<const double *>(in), b,
                       static_cast<double *>(out));
  return kOk;
}

// Uses the forward output to avoid a second pow: the derivative of base^power is power * scale * y
// / base. With power 2, scale 3, shift 1 and x = 2, base is 7 and y is 49, so the factor is 6 * 49
// / 7 = 42. y must be the forward result with alpha 1 and beta 0.
template <class T>
int powerBackward(const yew_x86_power_param_t *p, const void *alpha, size_t n, const void *xv,
                  const void *yv, const void *dyv, const void *beta, void *dxv) {
  // x and y are left out of this check because the constant-derivative case below does not read
  // them.
  if (!alpha || !beta || !dyv || !dxv) return kBadArgument;
  const T a = *static_cast<const T *>(alpha), b = *static_cast<const T *>(beta);
  const T power = p->power, scale = p->scale, shift = p->shift;
  const T *dy = static_cast<const T *>(dyv);
  T *dx = static_cast<T *>(dxv);
  const T h = a * power * scale;
  // The derivative is the same for every element here: 0 when power or scale is 0, and a * scale
  // when power is 1. Taking this path early avoids dividing by the base, which could be 0. With
  // power 1, scale 2 and alpha 1, a dy of 3 gives 6.
  if (power * scale == T(0) || power == T(1)) {
    // With beta exactly 0 the old dx is not read, so the buffer may be uninitialised.
    for (size_t i = 0; i < n; ++i) dx[i] = b != T(0) ? h * dy[i] + b * dx[i] : h * dy[i];
    return kOk;
  }
  // From here on each element needs both its input and its output, so a null one is refused before
  // anything is written.
  if (!xv || !yv) return kBadArgument;
  const T *x = static_cast<const T *>(xv);
  const T *y = static_cast<const T *>(yv);
  for (size_t i = 0; i < n; ++i) {
    const T g = h * y[i] / (scale * x[i] + shift) * dy[i];
    dx[i] = b != T(0) ? g + b * dx[i] : g;  // a NaN beta counts as not 0
  }
  return kOk;
}

}  // namespace

extern "C" {

// Mode 0 is plain ReLU, mode 1 uses one slope for the whole tensor and mode 2 one slope per
// channel. The input descriptor alone sets the element count; the context and the output
// descriptor are ignored. A bad mode is reported before a bad type.
int yew_x86_relu_forward(void *, int mode, const yew_x86_desc *in_desc, const void *in,
                         const yew_x86_desc *slope_desc, const void *slope,
                         const yew_x86_desc *, void *out) {
  if (!in_desc) return kBadArgument;
  if (mode < 0 || mode > 2) return kBadArgument;
  if (!isF32(in_desc)) return kBadType;
  const size_t n = countOf(in_desc);
  const float *x = static_cast<const float *>(in);
  float *y = static_cast<float *>(out);
  if (mode == 0) {
    yew_x86_relu(n, 1.0f, x, 0.0f, y);
    return kOk;
  }
  // Dim 2 is the channel axis. Without a slope descriptor the length test is skipped, so the
  // caller must then guarantee enough slopes: one in mode 1, one per channel in mode 2.
  const size_t channels = dim(in_desc, 2);
  // A slope tensor shorter than the slopes the mode reads is refused, not read past its end.
  if (!slope || (slope_desc && countOf(slope_desc) < (mode == 1 ? 1 : channels)))
    return kBadArgument;
  const float *s = static_cast<const float *>(slope);
  if (mode == 1) {
    // Passing dim = n with one channel and one image makes the tensor a single run, so both the
    // wide body and the plain loop read only slopes[0].
    yew_x86_prelu(true, n, n, 1, 1, 1.0f, x, s, 0.0f, y);
    return kOk;
  }
  // One channel's run is width times height. For dims (8, 4, 3, 2) that is 32, with 3 channels and
  // 2 images, and 32 * 3 * 2 = 192 matches the element count, as yew_x86_prelu needs.
  const size_t plane = dim(in_desc, 0) * dim(in_desc, 1);
  yew_x86_prelu(false, n, plane, channels, imagesOf(in_desc), 1.0f, x, s, 0.0f, y);
  return kOk;
}

// Checks types and the input and output shapes, but not the slope's length, which the forward call
// tests. It accepts four types, while yew_x86_relu_forward itself runs only kF32.
int yew_x86_prelu_check(const yew_x86_desc *in, const yew_x86_desc *slope,
                        const yew_x86_desc *out) {
  if (!allGiven(in, slope, out)) return kBadArgument;
  // Rank and shape mismatches return the bare code 9. They are tested before the types, so a pair
  // wrong in both ways reports 9.
  if (!is4d(in) || !is4d(out) || !sameDims(in, out)) return 9;
  const int t = in->data_type;
  if (t != kU8 && t != kF16 && t != kF32 && t != kF64) return kBadArgument;
  if (slope->data_type != t || out->data_type != t) return kBadArgument;
  return kOk;
}

// Tests only that the arguments are present; types and shapes belong to yew_x86_prelu_check.
int yew_x86_prelu_check_args(void *ctx, const yew_x86_desc *in, const yew_x86_desc *slope,
                             const yew_x86_desc *out) {
  return allGiven(ctx, in, slope, out) ? kOk : kBadArgument;
}

int yew_x86_relu6_forward(void *, const yew_x86_desc *in_desc, const void *in,
                          const yew_x86_desc *, const void *slope, const yew_x86_desc *,
                          void *out) {
  if (!in_desc) return kBadArgument;
  if (!isF32(in_desc)) return kBadType;
  // The slope is optional: a null pointer means 0, which selects the kernel's plain clamp to 0..6.
  // Otherwise only the first float is read.
  const float s = slope ? *static_cast<const float *>(slope) : 0.0f;
  yew_x86_relu6_fp32(countOf(in_desc), static_cast<const float *>(in), s,
                     static_cast<float *>(out));
  return kOk;
}

int yew_x86_sigmoid_forward(void *, const yew_x86_desc *in_desc, const void *in,
                            const yew_x86_desc *, void *out) {
  if (!in_desc) return kBadArgument;
  // A type other than kF32 is answered with kNotApplicable here, where the ReLU entries answer
  // kBadType, so callers must not expect one code across operators.
  if (!isF32(in_desc)) return kNotApplicable;
  yew_x86_sigmoid(countOf(in_desc), 1.0f, static_cast<const float *>(in), 0.0f,
                  static_cast<float *>(out));
  return kOk;
}

int yew_x86_sigmoid_check_args(void *ctx, const yew_x86_desc *in, const yew_x86_desc *out) {
  return allGiven(ctx, in, out) ? kOk : kBadArgument;
}

int yew_x86_tanh_forward(void *, const yew_x86_desc *in_desc, const void *in,
                         const yew_x86_desc *, void *out) {
  if (!in_desc) return kBadArgument;
  if (!isF32(in_desc)) return kNotApplicable;
  yew_x86_tanh(countOf(in_desc), 1.0f, static_cast<const float *>(in), 0.0f,
               static_cast<float *>(out));
  return kOk;
}

int yew_x86_tanh_check_args(void *ctx, const yew_x86_desc *in, const yew_x86_desc *out) {
  return allGiven(ctx, in, out) ? kOk : kBadArgument;
}

int yew_x86_hswish_forward(void *, const yew_x86_desc *in_desc, const void *in,
                           const yew_x86_desc *, void *out) {
  if (!in_desc || !isF32(in_desc)) return kBadArgument;
  // The count is the product of the first four dims rather than countOf, and a wrong type shares
  // kBadArgument with a null descriptor.
  const size_t n = dim(in_desc, 0) * dim(in_desc, 1) * dim(in_desc, 2) * dim(in_desc, 3);
  yew_x86_hswish_fp32(n, static_cast<const float *>(in), static_cast<float *>(out));
  return kOk;
}

int yew_x86_hswish_check_args(void *ctx, const yew_x86_desc *desc, const void *data) {
  // The type is read only after allGiven has passed, so a null descriptor is never dereferenced.
  return allGiven(ctx, desc, data) && isF32(desc) ? kOk : kBadArgument;
}

int yew_x86_abs_forward(void *, const yew_x86_desc *in_desc, const void *in,
                        const yew_x86_desc *, void *out) {
  if (!in_desc) return kBadArgument;
  if (!isF32(in_desc)) return kNotApplicable;
  // The abs and log kernels take the output first, unlike the other kernels called here.
  yew_x86_abs_fp32(static_cast<float *>(out), static_cast<const float *>(in), countOf(in_desc));
  return kOk;
}

int yew_x86_abs_check(const yew_x86_desc *in, const yew_x86_desc *out) {
  return allGiven(in, out) && sameShape(in, out) ? kOk : kBadArgument;
}

int yew_x86_abs_check_args(void *ctx, const yew_x86_desc *in, const yew_x86_desc *out) {
  return allGiven(ctx, in, out) ? kOk : kBadArgument;
}

/* Log */

int yew_x86_log_param_create(yew_x86_log_param_t **out) { return createRecord(out); }
int yew_x86_log_param_destroy(yew_x86_log_param_t *p) { return destroyRecord(p); }
int yew_x86_log_param_copy(const yew_x86_log_param_t *src, yew_x86_log_param_t *dst) {
  return copyRecord(src, dst);
}
// The braces fill the record by position, so base, scale, shift must stay in the order of its
// fields.
int yew_x86_log_param_set(yew_x86_log_param_t *p, float base, float scale, float shift) {
  if (!p) return kBadArgument;
  *p = {base, scale, shift};
  return kOk;
}
int yew_x86_log_param_get(const yew_x86_log_param_t *p, float *base, float *scale,
                          float *shift) {
  if (!p) return kBadArgument;
  put(base, p->base);
  put(scale, p->scale);
  put(shift, p->shift);
  return kOk;
}
int yew_x86_log_check(const yew_x86_log_param_t *p, const yew_x86_desc *in,
                      const yew_x86_desc *out) {
  return allGiven(p, in, out) && sameShape(in, out) ? kOk : kBadArgument;
}
int yew_x86_log_check_args(void *ctx, const yew_x86_log_param_t *p, const yew_x86_desc *in,
                           const yew_x86_desc *out) {
  return allGiven(ctx, p, in, out) ? kOk : kBadArgument;
}
// Requires the output descriptor, which the other forward entries ignore, because the count is the
// smaller of the two tensors' counts.
int yew_x86_log_forward(void *, const yew_x86_log_param_t *p, const yew_x86_desc *in_desc,
                        const void *in, const yew_x86_desc *out_desc, void *out) {
  if (!p || !in_desc || !out_desc) return kBadArgument;
  if (!isF32(in_desc)) return kBadType;
  // The output's count, but never past the input's end.
  const size_t n = countOf(out_desc) < countOf(in_desc) ? countOf(out_desc) : countOf(in_desc);
  yew_x86_log_fp32(static_cast<float *>(out), static_cast<const float *>(in), n, p->base,
                   p->scale, p->shift);
  return kOk;
}

/* Exp */

int yew_x86_exp_param_create(yew_x86_exp_param_t **out) { return createRecord(out); }
int yew_x86_exp_param_destroy(yew_x86_exp_param_t *p) { return destroyRecord(p); }
// The record holds scale before shift, the same order as these parameters.
int yew_x86_exp_param_set(yew_x86_exp_param_t *p, float scale, float shift) {
  if (!p) return kBadArgument;
  *p = {scale, shift};
  return kOk;
}
int yew_x86_exp_param_get(const yew_x86_exp_param_t *p, float *scale, float *shift) {
  if (!p) return kBadArgument;
  put(scale, p->scale);
  put(shift, p->shift);
  return kOk;
}
// Looks only at the input's type. A null descriptor is a bad argument, while a type other than
// kF32 just means that this operator does not apply.
int yew_x86_exp_check_type(void *, const yew_x86_exp_param_t *, const yew_x86_desc *in,
                           const yew_x86_desc *) {
  if (!in) return kBadArgument;
  return isF32(in) ? kOk : kNotApplicable;
}
int yew_x86_exp_forward(void *, const yew_x86_exp_param_t *p, const yew_x86_desc *in_desc,
                        const void *in, const yew_x86_desc *, void *out) {
  if (!p || !in_desc) return kBadArgument;
  if (!isF32(in_desc)) return kNotApplicable;
  // The kernel takes shift before scale, the reverse of the record. Both are floats, so swapping
  // them would compile without complaint.
  yew_x86_exp_fp32(static_cast<const float *>(in), static_cast<float *>(out), countOf(in_desc),
                   p->shift, p->scale);
  return kOk;
}

/* Power */

int yew_x86_power_param_create(yew_x86_power_param_t **out) { return createRecord(out); }
int yew_x86_power_param_destroy(yew_x86_power_param_t *p) { return destroyRecord(p); }
int yew_x86_power_param_copy(const yew_x86_power_param_t *src, yew_x86_power_param_t *dst) {
  return copyRecord(src, dst);
}
int yew_x86_power_param_set(yew_x86_power_param_t *p, float power, float scale, float shift) {
  if (!p) return kBadArgument;
  *p = {power, scale, shift};
  return kOk;
}
int yew_x86_power_param_get(const yew_x86_power_param_t *p, float *power, float *scale,
                            float *shift) {
  if (!p) return kBadArgument;
  put(power, p->power);
  put(scale, p->scale);
  put(shift, p->shift);
  return kOk;
}
int yew_x86_power_check(const yew_x86_power_param_t *p, const yew_x86_desc *in,
                        const yew_x86_desc *out) {
  return allGiven(p, in, out) && sameShape(in, out) ? kOk : kBadArgument;
}
int yew_x86_power_check_args(void *ctx, const yew_x86_power_param_t *p, const yew_x86_desc *in,
                             const yew_x86_desc *out) {
  return allGiven(ctx, p, in, out) ? kOk : kBadArgument;
}
// The tensor's type also decides how alpha and beta are read: a kF64 tensor needs both to point to
// doubles, a kF32 tensor to floats.
int yew_x86_power_forward(void *, const yew_x86_power_param_t *p, const void *alpha,
                          const yew_x86_desc *in_desc, const void *in, const void *beta,
                          const yew_x86_desc *, void *out) {
  if (!p || !in_desc) return kBadArgument;
  const size_t n = countOf(in_desc);
  if (in_desc->data_type == kF32) return powerForward<float>(p, alpha, n, in, beta, out);
  if (in_desc->data_type == kF64) return powerForward<double>(p, alpha, n, in, beta, out);
  return kNotApplicable;
}
// One descriptor serves x, y, dy and dx, so all four must share its count and type. x and y may be
// null when power or scale is 0 or power is 1.
int yew_x86_power_backward(void *, const yew_x86_power_param_t *p, const void *alpha,
                           const yew_x86_desc *desc, const void *x, const void *y,
                           const void *dy, const void *beta, void *dx) {
  if (!p || !desc) return kBadArgument;
  const size_t n = countOf(desc);
  if (desc->data_type == kF32) return powerBackward<float>(p, alpha, n, x, y, dy, beta, dx);
  if (desc->data_type == kF64) return powerBackward<double>(p, alpha, n, x, y, dy, beta, dx);
  return kNotApplicable;
}

/* Clip (shape functions only) */

int yew_x86_clip_output_shape(const yew_x86_desc *in, int64_t *ndims, int64_t *dims) {
  // The output shape is the input shape unchanged.
  if (!in) return kBadArgument;
  put(ndims, in->ndims);
  // Copies four entries whatever ndims is, so a given dims array needs room for four. A null dims
  // skips the copy.
  if (dims)
    for (int i = 0; i < 4; ++i) dims[i] = in->dims[i];
  return kOk;
}

int yew_x86_clip_check(const yew_x86_desc *in, const yew_x86_desc *out) {
  if (!allGiven(in, out)) return kBadArgument;
  const int t = in->data_type;
  // Only the three floating types pass, and the output must have the input's type.
  if ((t != kF16 && t != kF32 && t != kF64) || out->data_type != t) return kBadArgument;
  // The rank tests come first because fourDimsEqual reads four entries without looking at ndims.
  return is4d(in) && is4d(out) && fourDimsEqual(in, out) ? kOk : kBadArgument;
}

}  // extern "C"
