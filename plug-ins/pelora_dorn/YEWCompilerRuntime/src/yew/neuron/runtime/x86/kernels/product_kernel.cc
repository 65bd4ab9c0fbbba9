// What the product-based classes share: the level order, and the reach of the workspace checked
// in 64 bits before data goes to an entry (tensors are checked by kernel_tensors.h).
#include "yew/common/logger.h"
#include "yew/neuron/runtime/x86/kernels/product_kernels.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {

// Picks the matrix-product level and checks sizes and pointers before the product classes pass
// them to entries. countOf multiplies extents in 64 bits and reports failure as -1, which
// workspaceOf turns into null, so the two chain without a test between. Constants come from the
// owner runtime and are null until owner is set.
uint64_t ProductKernel::gemmLevel() const {
  for (uint64_t level : {uint64_t{isa::isa4096}, uint64_t{isa::avx_fma}, uint64_t{isa::sse}})
    if (checkIsa(level)) return level;
  return 0;
}

void *ProductKernel::workspaceOf(int64_t bytes) const {
  Buffer *buffer = static_cast<Buffer *>(workspaceBuffer);
  if (bytes < 0 || !buffer || !buffer->data || buffer->size < static_cast<uint64_t>(bytes))
    return nullptr;
  return buffer->data;
}

bool ProductKernel::extents(const TensorShape &shape, int count, int32_t *out) {
  for (int i = 0; i < count; ++i) {
    if (shape.dims[i] < 0 || shape.dims[i] > INT32_MAX) return false;
    out[i] = static_cast<int32_t>(shape.dims[i]);
  }
  return true;
}

const float *ProductKernel::constant(uint32_t index, uint64_t *count, bool shared,
                                     uint64_t need) {
  *count = 0;
  if (!owner) return nullptr;
  // With need 0 no size is tested; constantRefused tells a refused size apart from an index that
  // names no constant.
  if (need && !owner->constantFits(index, need)) {
    constantRefused = true;
    return nullptr;
  }
  const ConstantData d = owner->getConstantData32Shared(index, shared);
  if (!d.data) return nullptr;
  *count = d.count;
  return static_cast<const float *>(d.data);
}

int64_t ProductKernel::countOf(std::initializer_list<int64_t> factors) {
  int64_t product = 1;
  for (int64_t f : factors) {
    // Dividing first keeps the multiplication from overflowing, and a factor of 0 skips the
    // division.
    if (f < 0 || (f != 0 && product > INT64_MAX / f)) return -1;
    product *= f;
  }
  return product;
}

int64_t ProductKernel::count32(std::initializer_list<int64_t> factors) {
  const int64_t product = countOf(factors);
  // A -1 from countOf passes through; 65536 x 32768 is 2147483648, one past INT32_MAX, and gives
  // -1 too.
  return product <= INT32_MAX ? product : -1;
}

void ProductKernel::logUnsupportedIsa() const {
  YEW_LOG(4, owner ? owner->sink : nullptr) << "unsupported ISA";
}

}  // namespace yew::neuron::runtime::x86
