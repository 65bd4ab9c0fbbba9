// Chain-CRF energies of input 0 [d0, d1, K], masked by input 1 when there is one.
#include "yew/neuron/runtime/x86/generated/matmul.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"
#include "yew/neuron/runtime/x86/kernels/product_kernels.h"

namespace yew::neuron::runtime::x86 {
namespace {

int32_t dimOf(const KernelImp &k, int i) {
  if (k.inputs.count() < 1) return 0;
  const int64_t v = k.inputs[0]->shape.dims[i];
  return v >= 0 && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
}

// Emission weights and bias, pairwise weights and bias, transitions for L tags over K features.
void constantNeeds(int64_t L, int64_t K, uint64_t need[5]) {
  need[0] = static_cast<uint64_t>(L * K);
  need[1] = static_cast<uint64_t>(L);
  need[2] = static_cast<uint64_t>(L * L * K);
  need[3] = need[4] = static_cast<uint64_t>(L * L);
}

}  // namespace

int32_t chain_crf_kernel::loadPrivateData(const uint8_t *block, uint32_t size) {
  PrivateDataReader reader(block, size);
  if (!reader.readAll(&numTags, &pairwise) || !reader.readArray(indices, 5)) return -4;
  // By the stored input, when its sizes are in range (reshape holds the constants to them).
  uint64_t need[5] = {};
  int32_t d[3];
  if (numTags >= 1 && inputs.count() > 0 && extents(inputs[0]->shape, 3, d) &&
      count32({numTags, numTags, d[2]}) >= 0)
    constantNeeds(numTags, d[2], need);
  for (int i = 0; i < 5; ++i) {
    const bool used = i < 2 || (pairwise ? i < 4 : i == 4);
    if (used) data[i] = constant(static_cast<uint32_t>(indices[i]), &counts[i], false, need[i]);
  }
  if (constantRefused) return -4;
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

bool chain_crf_kernel::sizes(int32_t d[3]) const {
  if (inputs.count() < 1 || numTags < 1 || !extents(inputs[0]->shape, 3, d)) return false;
  const int64_t L = numTags, K = d[2];
  // The products span P x K, P x L and P x L x L floats in int32 offsets.
  if (count32({d[0], d[1], K}) < 0 || count32({d[0], d[1], L, L}) < 0 || count32({L, L, K}) < 0)
    return false;
  uint64_t need[5];
  constantNeeds(L, K, need);
  for (int i = 0; i < 5; ++i) {
    const bool used = i < 2 || (pairwise ? i < 4 : i == 4);
    if (used && (!data[i] || counts[i] != need[i])) return false;
  }
  return true;
}

int32_t chain_crf_kernel::reshape() {
  int32_t d[3];
  if (outputs.count() < 1 || !sizes(d)) return -11;
  setShape4d(outputs[0]->shape, d[0], d[1], numTags, numTags);
  return 0;
}

uint64_t chain_crf_kernel::getWorkspaceSize() {
  if (inputs.count() == 0) return 0;  // without its tensors it runs nothing
  const int32_t d0 = dimOf(*this, 0), d1 = dimOf(*this, 1);
  const uint64_t level = gemmLevel();
  if (level == 0) return 0;
  return static_cast<uint64_t>(atLevel(level, chain_crf_fp32_workspace_bytes_isa4096,
                                       chain_crf_fp32_workspace_bytes_fma,
                                       chain_crf_fp32_workspace_bytes_sse)(&d0, &d1, &numTags));
}

int32_t chain_crf_kernel::execute() {
  const uint64_t level = gemmLevel();
  if (level == 0) return -10;
  int32_t d[3];
  if (outputs.count() < 1 || !sizes(d)) return -11;
  const int64_t P = countOf({d[0], d[1]});
  const float *X = tensorFloats(inputs[0], countOf({P, d[2]}));
  const float *mask = inputs.count() > 1 ? tensorFloats(inputs[1], P) : nullptr;
  float *E = tensorFloats(outputs[0], countOf({P, numTags, numTags}));
  void *ws = workspaceOf(static_cast<int64_t>(getWorkspaceSize()));
  if (!X || !E || !ws || (inputs.count() > 1 && !mask)) return -11;
  atLevel(level, chain_crf_fp32_isa4096, chain_crf_fp32_fma, chain_crf_fp32_sse)(
      X, mask, data[0], data[1], data[2], data[3], data[4], &d[0], &d[1], &d[2], &numTags,
      &pairwise, static_cast<float *>(ws), E);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
