// Element-wise and scale operators: Eltwise (maximum, weighted sum, product) with its gradients,
// Scale (per-channel factor and bias), Scales (one factor and shift for every element) and the
// two-way split.
#include <emmintrin.h>
#include <string.h>

#include <vector>

#include "op_common.h"

using namespace yew_x86::ops;

namespace {

// The C entries turn type-erased pointers into float or double work and mostly answer with a
// status code. Forward Eltwise calls pick an operator by mode, then an element type by descriptor,
// and end in an array kernel; the two backward entries share one driver and one gradient loop.
// Scale runs its own SSE loop, while Scales and Split2 hand their arrays to vector helpers.
// Factors such as alpha and beta arrive as untyped pointers and are read only once the element
// type is known. Nothing is kept between calls, so the max gradient depends on a mask the caller
// passes in.
enum Mode { kMax = 0, kSum = 1, kProd = 2 };

// Reads one factor of type T. The pointer is dereferenced unchecked, so callers test it for null
// first, and it must really point at a T: a double tensor needs a double alpha, not a float one.
template <class T>
T scalarAt(const void *p) {
  return *static_cast<const T *>(p);
}

// The typed dispatch every Eltwise entry shares: FLOAT16 2, FLOAT32 and FLOAT64 computed,
// any other type 1.
template <class F32, class F64>
int byType(int type, F32 f32, F64 f64) {
  if (type == kF16) return kBadType;
  // The comma runs the callable, drops whatever it returns and yields kOk, so a kernel cannot
  // report failure through this path.
  if (type == kF32) return f32(), kOk;
  if (type == kF64) return f64(), kOk;
  return kNotApplicable;
}

// Writes the gradient of each input k from the output gradient dy. Here count is the number of
// inputs and n the number of elements. The coefficients stay float for both element types and are
// widened at use.
template <class T>
void eltwiseGrad(int mode, size_t count, size_t n, const float *coeff, const T *alphas,
                 bool per_input, const T *const *in, const T *dy, const T *betas,
                 const int32_t *mask, T *const *dx) {
  for (size_t k = 0; k < count; ++k) {
    T *g = dx[k];
    // A null entry means the gradient of that input is not wanted; the other inputs are still
    // computed.
    if (!g) continue;
    // With per_input false only entry 0 of each array is read, so a pointer to a single scalar is
    // enough. With it true both arrays need one entry per input.
    const T alpha = alphas[per_input ? k : 0], beta = betas[per_input ? k : 0];
    for (size_t i = 0; i < n; ++i) {
      T v;
      if (mode == kMax) {
        // mask[i] is the index of the input that receives the gradient at element i; the others
        // get 0. With mask[i] = 2, only k = 2 takes alpha * dy[i]. An index outside the inputs
        // gives all of them 0.
        v = mask[i] == static_cast<int32_t>(k) ? alpha * dy[i] : T(0);
      } else if (mode == kSum) {
        v = alpha * static_cast<T>(coeff[k]) * dy[i];
      } else {
        // The product of the other inputs is rebuilt for each element instead of dividing the full
        // product by in[k][i], which would break down at a zero input. For values 2, 3, 4 and k =
        // 1 it is 2 * 4 = 8. The work grows with the square of the number of inputs, and a single
        // input leaves the factor at 1.
        T others = T(1);
        for (size_t j = 0; j < count; ++j)
          if (j != k) others = others * in[j][i];
        v = alpha * dy[i] * others;
      }
      // At beta 0 the old gradient is not read, so dx may be uninitialised and a NaN left there
      // does not spread.
      g[i] = beta != T(0) ? v + beta * g[i] : v;
    }
  }
}

// Shared driver of both backward entries: validates what the mode needs, then runs the gradient
// loop in the descriptor's type.
int eltwiseBackward(int mode, uint64_t count, const float *coeff, const void *alphas,
                    bool per_input, const yew_x86_desc *desc, const void *const *in,
                    const void *dy, const void *betas, const int32_t *mask, void *const *dx) {
  if (mode < kMax || mode > kProd) return kBadType;
  // With no inputs dx may be null, but the descriptor, the factors and dy are still required.
  if (!desc || !alphas || !betas || !dy || (count && !dx)) return kBadArgument;
  // Each mode demands only what its branch of the gradient loop reads: max the mask, sum the
  // coefficients, prod the inputs. The others may be null.
  if ((mode == kMax && !mask) || (mode == kSum && count && !coeff) ||
      (mode == kProd && count && !in))
    return kBadArgument;
  const size_t n = countOf(desc);
  // This one descriptor decides how dy, the inputs, the gradients and both factor arrays are read,
  // so all of them must share its type.
  return byType(
      desc->data_type,
      [&] {
        eltwiseGrad<float>(mode, count, n, coeff, static_cast<const float *>(alphas), per_input,
                           reinterpret_cast<const float *const *>(in),
                           static_cast<const float *>(dy), static_cast<const float *>(betas),
                           mask, reinterpret_cast<float *const *>(dx));
      },
      [&] {
        eltwiseGrad<double>(mode, count, n, coeff, static_cast<const double *>(alphas),
                            per_input, reinterpret_cast<const double *const *>(in),
                            static_cast<const double *>(dy), static_cast<const double *>(betas),
                            mask, reinterpret_cast<double *const *>(dx));
      });
}

// Writes the same scaled input to two outputs. The input is read again after o1 has been written,
// so o1 must not overlap it.
template <class T>
int split2Forward(size_t n, const void *alpha, const void *in, const void *beta, void *o1,
                  void *o2) {
  const T a = scalarAt<T>(alpha), b = scalarAt<T>(beta);
  // With alpha 1 and beta 0 both outputs are plain copies, so the arithmetic is skipped and the
  // bits are kept. memcpy requires that neither output overlaps the input.
  if (a == T(1) && b == T(0)) {
    memcpy(o1, in, n * sizeof(T));
    memcpy(o2, in, n * sizeof(T));
    return kOk;
  }
  const T *x = static_cast<const T *>(in);
  // T is float or double here, so its size picks the helper; if constexpr keeps the call with the
  // wrong pointer type from being compiled.
  if constexpr (sizeof(T) == 4) {
    yew_x86_vec_axpby(n, a, x, b, static_cast<T *>(o1));
    yew_x86_vec_axpby(n, a, x, b, static_cast<T *>(o2));
  } else {
    yew_x86_vec_axpby_f64(n, a, x, b, static_cast<T *>(o1));
    yew_x86_vec_axpby_f64(n, a, x, b, static_cast<T *>(o2));
  }
  return kOk;
}

}  // namespace

extern "C" {

// In the dispatch entries n counts the inputs and count the elements, the reverse of the backward
// driver's naming. Only alpha and beta are checked for null here; they are read inside the
// callables, once their type is settled.
int yew_x86_eltwise_max_dispatch(int type, uint64_t n, uint64_t count, const void *alpha,
                                 const void *const *in, const void *beta, void *out) {
  if (!alpha || !beta) return kBadArgument;
  return byType(
      type,
      [&] {
        yew_x86_eltwise_max(n, count, reinterpret_cast<const float *const *>(in),
                            static_cast<float *>(out), scalarAt<float>(alpha),
                            scalarAt<float>(beta));
      },
      [&] {
        yew_x86_eltwise_max_f64(n, count, reinterpret_cast<const double *const *>(in),
                                static_cast<double *>(out), scalarAt<double>(alpha),
                                scalarAt<double>(beta));
      });
}

int yew_x86_eltwise_prod_dispatch(int type, uint64_t n, uint64_t count, const void *alpha,
                                  const void *const *in, const void *beta, void *out) {
  if (!alpha || !beta) return kBadArgument;
  return byType(
      type,
      [&] {
        yew_x86_eltwise_prod(n, count, reinterpret_cast<const float *const *>(in),
                             static_cast<float *>(out), scalarAt<float>(alpha),
                             scalarAt<float>(beta));
      },
      [&] {
        yew_x86_eltwise_prod_f64(n, count, reinterpret_cast<const double *const *>(in),
                                 static_cast<double *>(out), scalarAt<double>(alpha),
                                 scalarAt<double>(beta));
      });
}

// coeff holds n values of the element type.
int yew_x86_eltwise_sum_dispatch(int type, uint64_t n, uint64_t count, const void *coeff,
                                 const void *alpha, const void *const *in, const void *beta,
                                 void *out) {
  if (!alpha || !beta) return kBadArgument;
  return byType(
      type,
      [&] {
        yew_x86_eltwise_sum(n, count, reinterpret_cast<const float *const *>(in),
                            static_cast<float *>(out), static_cast<const float *>(coeff),
                            scalarAt<float>(alpha), scalarAt<float>(beta));
      },
      [&] {
        yew_x86_eltwise_sum_f64(n, count, reinterpret_cast<const double *const *>(in),
                                static_cast<double *>(out), static_cast<const double *>(coeff),
                                scalarAt<double>(alpha), scalarAt<double>(beta));
      });
}

// Takes the element count and type from input 0 alone, so the other inputs and out must match it;
// yew_x86_eltwise_check tests exactly that.
int yew_x86_eltwise_forward(void *, int mode, uint64_t n, const float *coeff,
                            const void *alpha, const yew_x86_desc *in0_desc,
                            const void *const *in, const void *beta, const yew_x86_desc *,
                            void *out) {
  if (mode < kMax || mode > kProd) return kBadType;
  if (!in0_desc) return kBadArgument;
  const int type = in0_desc->data_type;
  const uint64_t count = countOf(in0_desc);
  if (mode == kMax) return yew_x86_eltwise_max_dispatch(type, n, count, alpha, in, beta, out);
  if (mode == kProd) return yew_x86_eltwise_prod_dispatch(type, n, count, alpha, in, beta, out);
  // Only the sum gets this far. Null coefficients are accepted when there are no inputs to weight.
  if (n && !coeff) return kBadArgument;
  if (type == kF64) {
    // The dispatch reads coefficients in the element type, so the float ones are widened into a
    // copy that lives until the call returns. Widening adds no precision: 0.1f becomes about
    // 0.100000001, not the double 0.1.
    const std::vector<double> wide(coeff, coeff + n);
    return yew_x86_eltwise_sum_dispatch(type, n, count, wide.data(), alpha, in, beta, out);
  }
  return yew_x86_eltwise_sum_dispatch(type, n, count, coeff, alpha, in, beta, out);
}

// Accepts a set of descriptors only if there is at least one input and all of them, with the
// output, agree in type and element count. An unknown mode is kBadArgument here, whereas the
// forward and backward entries answer kBadType.
int yew_x86_eltwise_check(int mode, uint64_t n, const yew_x86_desc *const *in_descs,
                          const yew_x86_desc *out_desc) {
  if (mode < kMax || mode > kProd || !out_desc || !in_descs || n == 0) return kBadArgument;
  const yew_x86_desc *first = in_descs[0];
  if (!first) return kBadArgument;
  for (uint64_t k = 0; k < n; ++k) {
    const yew_x86_desc *d = in_descs[k];
    // Every input is read over input 0's element count.
    if (!d || d->data_type != first->data_type || d->count != first->count) return kBadArgument;
  }
  if (out_desc->data_type != first->data_type || out_desc->count != first->count)
    return kBadArgument;
  return kOk;
}

// Only max asks for space: 4 bytes per element of input 0, the size of one int32_t mask entry. Ten
// elements give 40 bytes, whatever the element type.
int yew_x86_eltwise_workspace_size(void *ctx, int mode, uint64_t, const yew_x86_desc *in0,
                                   const yew_x86_desc *out, size_t *size) {
  if (!allGiven(ctx, in0, out, size)) return kBadArgument;
  *size = mode == kMax ? 4 * countOf(in0) : 0;
  return kOk;
}

int yew_x86_eltwise_backward(void *, int mode, uint64_t n, const float *coeff,
                             const void *alpha, const yew_x86_desc *desc, const void *const *in,
                             const yew_x86_desc *, const void *dy, const void *beta,
                             const int32_t *mask, const yew_x86_desc *, void *const *dx) {
  // False applies the single alpha and beta to every input.
  return eltwiseBackward(mode, n, coeff, alpha, false, desc, in, dy, beta, mask, dx);
}

int yew_x86_eltwise_backward_multi(void *, int mode, uint64_t n, const float *coeff,
                                   const void *alphas, const yew_x86_desc *desc,
                                   const void *const *in, const yew_x86_desc *, const void *dy,
                                   const void *betas, const int32_t *mask, const yew_x86_desc *,
                                   void *const *dx) {
  // True gives input k its own alphas[k] and betas[k].
  return eltwiseBackward(mode, n, coeff, alphas, true, desc, in, dy, betas, mask, dx);
}

// Treats the data as outer x scale_count x inner and applies scale[j], and bias[j] if present, to
// each run of inner elements. Nothing is written when a needed pointer is null. Each element is
// loaded before its own result is stored, so out may be the same array as in.
void yew_x86_scale_fp32(size_t outer, size_t scale_count, size_t inner, bool has_bias,
                        const float *in, const float *scale, const float *bias, float *out) {
  if (!in || !scale || !out || (has_bias && !bias)) return;
  for (size_t i = 0; i < outer; ++i)
    for (size_t j = 0; j < scale_count; ++j) {
      // Start of run (i, j). With scale_count 3 and inner 4, i = 1 and j = 2 give (3 + 2) * 4 =
      // 20.
      const size_t base = (i * scale_count + j) * inner;
      const float *x = in + base;
      float *y = out + base;
      // bias is indexed only when it is in use, since it may be null otherwise.
      const __m128 s = _mm_set1_ps(scale[j]), b = _mm_set1_ps(has_bias ? bias[j] : 0.0f);
      auto lane = [&](size_t k) {
        __m128 v = _mm_mul_ps(_mm_loadu_ps(x + k), s);
        // The add is skipped rather than done with 0, because -0.0 + 0.0 would turn a negative
        // zero positive.
        if (has_bias) v = _mm_add_ps(v, b);
        _mm_storeu_ps(y + k, v);
      };
      size_t k = 0;
      // Blocks of 16, then 8, then single elements: inner 29 runs as 16 + 8 + 5, so at most 7
      // elements take the scalar path. The loads and stores are unaligned, so runs may start
      // anywhere.
      for (; k + 16 <= inner; k += 16) {
        lane(k);
        lane(k + 4);
        lane(k + 8);
        lane(k + 12);
      }
      for (; k + 8 <= inner; k += 8) {
        lane(k);
        lane(k + 4);
      }
      for (; k < inner; ++k) y[k] = has_bias ? x[k] * scale[j] + bias[j] : x[k] * scale[j];
    }
}

int yew_x86_scale_forward(void *, uint64_t outer, uint64_t scale_count, uint64_t inner,
                          uint8_t has_bias, const yew_x86_desc *in_desc, const void *in,
                          const void *scale, const void *bias, void *out) {
  if (!in_desc || in_desc->data_type != kF32) return kBadArgument;
  // The geometry may not reach past the input tensor.
  uint64_t total;
  // Each product is checked for 64-bit wrap before it is compared, as a wrapped total could look
  // small enough. For 2 x 3 x 4 the total is 24: a tensor of 24 elements passes and one of 23 is
  // refused. A larger tensor is accepted and its remaining elements are left out. The lengths of
  // scale, bias and out are up to the caller.
  if (__builtin_mul_overflow(outer, scale_count, &total) ||
      __builtin_mul_overflow(total, inner, &total) || total > countOf(in_desc))
    return kBadArgument;
  yew_x86_scale_fp32(outer, scale_count, inner, has_bias != 0, static_cast<const float *>(in),
                     static_cast<const float *>(scale), static_cast<const float *>(bias),
                     static_cast<float *>(out));
  return kOk;
}

void yew_x86_scales_fp32(size_t n, const float *in, float alpha, float beta, float *out) {
  yew_x86_vec_scale_shift(n, alpha, in, beta, out);
}

void yew_x86_scales_fp64(size_t n, const double *in, double alpha, double beta, double *out) {
  yew_x86_vec_scale_shift_f64(n, alpha, in, beta, out);
}

// The input descriptor fixes both the length and the type of alpha and beta. Any type but FLOAT32
// and FLOAT64 gives kNotApplicable, FLOAT16 included, unlike the Eltwise dispatch.
int yew_x86_scales_forward(void *, const void *alpha, const yew_x86_desc *in_desc,
                           const void *in, const void *beta, const yew_x86_desc *, void *out) {
  if (!in_desc || !alpha || !beta) return kBadArgument;
  const size_t n = countOf(in_desc);
  if (in_desc->data_type == kF32) {
    yew_x86_scales_fp32(n, static_cast<const float *>(in), scalarAt<float>(alpha),
                        scalarAt<float>(beta), static_cast<float *>(out));
    return kOk;
  }
  if (in_desc->data_type == kF64) {
    yew_x86_scales_fp64(n, static_cast<const double *>(in), scalarAt<double>(alpha),
                        scalarAt<double>(beta), static_cast<double *>(out));
    return kOk;
  }
  return kNotApplicable;
}

int yew_x86_scales_workspace_size(void *ctx, const yew_x86_desc *in, const yew_x86_desc *out,
                                  size_t *size) {
  // The counts must agree because the forward entry takes its length from the input alone and
  // writes that many elements to out.
  if (!allGiven(ctx, in, out, size) || in->count != out->count) return kBadArgument;
  *size = 0;
  return kOk;
}

int yew_x86_split2_check_args(void *ctx, const void *a, const void *b, const void *c) {
  return allGiven(ctx, a, b, c) ? kOk : kBadArgument;
}

// Unlike Scales, an unsupported type is answered with kBadType.
int yew_x86_split2_forward(void *, const void *alpha, const yew_x86_desc *in_desc,
                           const void *in, const void *beta, void *out1, void *out2) {
  if (!in_desc || !alpha || !beta) return kBadArgument;
  const size_t n = countOf(in_desc);
  if (in_desc->data_type == kF32) return split2Forward<float>(n, alpha, in, beta, out1, out2);
  if (in_desc->data_type == kF64) return split2Forward<double>(n, alpha, in, beta, out1, out2);
  return kBadType;
}

// Reverse of the split: both output gradients go into the one input gradient, scaled by alpha and
// beta. Length and type come from the dx descriptor, so dy1 and dy2 must hold as many elements of
// that same type.
int yew_x86_split2_backward(void *, const void *alpha, const void *dy1, const void *dy2,
                            const void *beta, const yew_x86_desc *dx_desc, void *dx) {
  if (!dx_desc || !alpha || !beta) return kBadArgument;
  const size_t n = countOf(dx_desc);
  if (dx_desc->data_type == kF32) {
    yew_x86_vec_add2_scaled(n, scalarAt<float>(alpha), static_cast<const float *>(dy1),
                            static_cast<const float *>(dy2), scalarAt<float>(beta),
                            static_cast<float *>(dx));
    return kOk;
  }
  if (dx_desc->data_type == kF64) {
    yew_x86_vec_add2_scaled_f64(n, scalarAt<double>(alpha), static_cast<const double *>(dy1),
                                static_cast<const double *>(dy2), scalarAt<double>(beta),
                                static_cast<double *>(dx));
    return kOk;
  }
  return kBadType;
}

}  // extern "C"
