// The reorder entries: the AVX instance where the processor has AVX, else the scalar instance of
// the same template; and the two byte sizes.
#include "yew/neuron/runtime/x86/generated/reorder.h"

#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/reorder_impl.h"

namespace yew::neuron::runtime::x86 {

YEW_REORDER_INSTANCES(ScalarTile, Scalar)

}  // namespace yew::neuron::runtime::x86

namespace x86 = yew::neuron::runtime::x86;

namespace {

// An int32 widened to 64 bits; products of these wrap rather than overflow.
uint64_t wide(int32_t v) { return static_cast<uint64_t>(int64_t{v}); }

bool hasAvx() { return (yew::common::getCpuInfo()->flags & yew::common::isa::avx) != 0; }

}  // namespace

extern "C" {

void reorder_nchw_to_n16chw_fp32(YEW_REORDER_ARGS) {
  (hasAvx() ? x86::reorderNchwToN16chwAvx : x86::reorderNchwToN16chwScalar)(
      src, dst, n, c_outer, c_inner, spatial);
}

void reorder_n16chw_to_nchw_fp32(YEW_REORDER_ARGS) {
  (hasAvx() ? x86::reorderN16chwToNchwAvx : x86::reorderN16chwToNchwScalar)(
      src, dst, n, c_outer, c_inner, spatial);
}

uint64_t nchw_tensor_bytes(const int32_t *n, const int32_t *c, const int32_t *h,
                           const int32_t *w) {
  return wide(*n) * wide(*c) * wide(*h) * wide(*w) * 4;
}

uint64_t n16chw_tensor_bytes(const int32_t *n, const int32_t *c_outer, const int32_t *c_inner,
                             const int32_t *spatial) {
  int32_t C;
  if (!x86::reorderChannels(c_outer, c_inner, &C)) return 0;
  return wide(*n) * static_cast<uint64_t>((int64_t{C} + 15) / 16) * wide(*spatial) * 64;
}
}
