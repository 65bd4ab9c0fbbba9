// Fully connected on the class's own weights: the stored entry used in place while loading,
// packed into 64 x 16 blocks for the level above FMA, else copied as it is.
#include <string.h>

#include "yew/common/aligned_memory.h"
#include "yew/neuron/runtime/x86/generated/matmul.h"
#include "yew/neuron/runtime/x86/kernels/product_kernels.h"

namespace yew::neuron::runtime::x86 {

fc_original_filter_kernel::~fc_original_filter_kernel() { yew::common::alignedFree(ownWeights); }

int32_t fc_original_filter_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  uint32_t used;
  if (!readBlock(data, size, &used)) return -4;
  const int32_t code = Kernel::loadPrivateData(data + used, size - used);
  if (code != 0) return code;
  uint64_t weightNeed, biasNeed;
  needs(&weightNeed, &biasNeed);
  const float *stored =
      constant(static_cast<uint32_t>(filterIndex), &weightCount, true, weightNeed);
  bias = constant(static_cast<uint32_t>(biasIndex), &biasCount, false, biasNeed);
  if (constantRefused) return -4;
  weights = nullptr;
  if (!stored) return 0;  // reshape refuses the missing weights
  yew::common::alignedFree(ownWeights);
  ownWeights = nullptr;
  if (gemmLevel() == isa::isa4096) {
    int32_t M = 0, K = 0;
    if (!rowsAndDepth(&M, &K) || numOutput < 1 ||
        weightCount != static_cast<uint64_t>(numOutput) * static_cast<uint64_t>(K))
      return 0;  // reshape refuses weights that do not fit the input
    const int64_t bytes = fc_original_filter_packed_filter_bytes_isa4096(&numOutput, &K);
    ownWeights = static_cast<float *>(yew::common::alignedAlloc(static_cast<uint64_t>(bytes), 64));
    if (!ownWeights) return -1;
    fc_original_filter_pack_filter_isa4096(stored, &numOutput, &K, ownWeights);
  } else {
    ownWeights = static_cast<float *>(
        yew::common::alignedAlloc(weightCount ? weightCount * sizeof(float) : 64, 64));
    if (!ownWeights) return -1;
    if (weightCount) memcpy(ownWeights, stored, weightCount * sizeof(float));
  }
  weights = ownWeights;
  return 0;
}

}  // namespace yew::neuron::runtime::x86
