// The single-input element-wise entries (unary_kernels.inc): absolute value, square root, ReLU
// at two levels, ReLU6 with a negative slope, hard sigmoid, hard swish, sigmoid, power and the
// logarithm on both layouts.
//
// Flat entries take the element count by address as a signed 64-bit value and compute
// floor(count / lanes) * lanes elements by vectors, the rest one at a time; a count of 0 or
// less writes nothing. Each element is read before its own destination element is written, so
// source and destination may be the same array. No entry checks or reports anything.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_UNARY_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_UNARY_H

#include <stdint.h>

// The argument forms of the table's rows: the entry's own signature, and its call from the
// uniform row form (src, dst, extents, params) the tests and dispatch use. extents is the count,
// or n, c, h, w; params are the entry's float parameters in argument order.
#define YNCR_UNARY_SIGNATURE_scd(entry) void entry(const float *src, const int64_t *count, float *dst)
#define YNCR_UNARY_CALL_scd(entry) entry(src, extents, dst)
#define YNCR_UNARY_SIGNATURE_dsc(entry) void entry(float *dst, const float *src, const int64_t *count)
#define YNCR_UNARY_CALL_dsc(entry) entry(dst, src, extents)
#define YNCR_UNARY_SIGNATURE_sdc_slope(entry) \
  void entry(const float *src, float *dst, const int64_t *count, const float *negative_slope)
#define YNCR_UNARY_CALL_sdc_slope(entry) entry(src, dst, extents, params)
#define YNCR_UNARY_SIGNATURE_dsc_power(entry)                                                 \
  void entry(float *dst, const float *src, const int64_t *count, const float *power,           \
             const float *scale, const float *shift, const float *out_scale,                   \
             const float *out_shift)
#define YNCR_UNARY_CALL_dsc_power(entry) \
  entry(dst, src, extents, params, params + 1, params + 2, params + 3, params + 4)
#define YNCR_UNARY_SIGNATURE_dsc_log(entry)                                                   \
  void entry(float *dst, const float *src, const int64_t *count, const float *base,            \
             const float *scale, const float *shift)
#define YNCR_UNARY_CALL_dsc_log(entry) entry(dst, src, extents, params, params + 1, params + 2)
#define YNCR_UNARY_SIGNATURE_dnchw_log(entry)                                                 \
  void entry(float *dst, const float *src, const int64_t *n, const int64_t *c,                 \
             const int64_t *h, const int64_t *w, const float *base, const float *scale,        \
             const float *shift)
#define YNCR_UNARY_CALL_dnchw_log(entry)                                                      \
  entry(dst, src, extents, extents + 1, extents + 2, extents + 3, params, params + 1,          \
        params + 2)

extern "C" {

#define UNARY_KERNEL(op, entry, set, lanes, flag, form) YNCR_UNARY_SIGNATURE_##form(entry);
#include "yew/neuron/runtime/x86/generated/unary_kernels.inc"
#undef UNARY_KERNEL

// The address of a when a > b, else the address of b.
const float *relu_fp32_max_ref(const float *a, const float *b);
}

namespace yew::neuron::runtime::x86 {

// The operators of the table's first column.
enum class UnaryOp { abs, sqrt, relu, relu6, hsigmoid, hswish, sigmoid, power, log_nchw, log_n16chw };

using UnaryRowFn = void (*)(const float *src, float *dst, const int64_t *extents,
                            const float *params);

struct UnaryKernelRow {
  UnaryOp op;
  const char *entry;
  const char *set;
  int lanes;
  uint64_t flag;  // the ISA mask bit that admits the row; 0: always
  UnaryRowFn call;
};

extern const UnaryKernelRow kUnaryKernelRows[];
extern const int kUnaryKernelRowCount;

// The admitted row of op with the highest flag (an always-row admits every mask); null when the
// mask admits none.
const UnaryKernelRow *bestUnaryRow(UnaryOp op, uint64_t isaMask);

}  // namespace yew::neuron::runtime::x86

#endif
