// The table of the single-input element-wise entries in one call form, for the kernel classes'
// choice and for the tests.
#include "yew/neuron/runtime/x86/generated/unary.h"

#include "simd/best_row.h"

namespace yew::neuron::runtime::x86 {
namespace {

// The kernel list is expanded twice: here into one adapter per row, then into the table, which
// takes each adapter's address and so must come second. The adapters give entries with different
// argument orders one pointer type.
#define UNARY_KERNEL(op, entry, set, lanes, flag, form)                                   \
  void call_##entry(const float *src, float *dst, const int64_t *extents, const float *params) { \
    (void)params;                                                                          \
    YNCR_UNARY_CALL_##form(entry);                                                         \
  }
#include "yew/neuron/runtime/x86/generated/unary_kernels.inc"
#undef UNARY_KERNEL

}  // namespace

const UnaryKernelRow kUnaryKernelRows[] = {
#define UNARY_KERNEL(op, entry, set, lanes, flag, form) \
  {UnaryOp::op, #entry, #set, lanes, flag, &call_##entry},
#include "yew/neuron/runtime/x86/generated/unary_kernels.inc"
#undef UNARY_KERNEL
};
const int kUnaryKernelRowCount = sizeof(kUnaryKernelRows) / sizeof(kUnaryKernelRows[0]);

const UnaryKernelRow *bestUnaryRow(UnaryOp op, uint64_t isaMask) {
  return yew::simd::bestRow(
      kUnaryKernelRows,
      [&](const UnaryKernelRow &row) {
        // Flag 0 passes under every mask, even an empty one; any other flag needs just one bit in
        // common with the mask.
        return row.op == op && (row.flag == 0 || (row.flag & isaMask) != 0);
      },
      [](const UnaryKernelRow &row) { return row.flag; }, [](const UnaryKernelRow &) { return true; });
}

}  // namespace yew::neuron::runtime::x86

// The comparison is strict, so equal values, +0 against -0, or a NaN on either side give b. The
// result points into the caller's storage.
extern "C" const float *relu_fp32_max_ref(const float *a, const float *b) { return *a > *b ? a : b; }
