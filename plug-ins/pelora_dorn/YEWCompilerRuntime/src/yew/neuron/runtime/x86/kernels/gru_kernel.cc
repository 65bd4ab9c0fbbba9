// GRU over input 0 [T, B, h, w] (I = h x w features a step), one or two directions.
#include "yew/neuron/runtime/x86/generated/matmul.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"
#include "yew/neuron/runtime/x86/kernels/product_kernels.h"

namespace yew::neuron::runtime::x86 {

namespace {

// Each direction's W, R, Wb and Rb: exactly their shapes for H outputs and I features.
void weightNeeds(int64_t H, int64_t I, uint64_t need[4]) {
  // Three blocks per weight. H = 4 and I = 6 need 72, 48, 12 and 12 floats. The products are
  // unchecked, so callers bound them with count32 first.
  need[0] = static_cast<uint64_t>(3 * H * I);
  need[1] = static_cast<uint64_t>(3 * H * H);
  need[2] = need[3] = static_cast<uint64_t>(3 * H);
}

}  // namespace

int32_t gru_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  // All eight indices are read even for one direction, which keeps the reader in step with the
  // record.
  if (!reader.readAll(&numOutput, &bidirectional) || !reader.readArray(indices, 8)) return -4;
  // By the stored input, when its sizes are in range (reshape holds the weights to them).
  uint64_t need[4] = {};
  int32_t d[4];
  // If a size is out of range, need stays all zero and the weights are requested without a known
  // count; sizes() compares the counts later.
  if (numOutput >= 1 && inputs.count() > 0 && extents(inputs[0]->shape, 4, d) &&
      count32({3, numOutput, d[2], d[3]}) >= 0 && count32({3, numOutput, numOutput}) >= 0)
    weightNeeds(numOutput, int64_t{d[2]} * d[3], need);
  // Weights 0 to 3 belong to the first direction and 4 to 7 to the second, so i % 4 picks the
  // need: weight 5 is the second R and uses need[1].
  for (int i = 0; i < (bidirectional ? 8 : 4); ++i)
    weights[i] = constant(static_cast<uint32_t>(indices[i]), &counts[i], false, need[i % 4]);
  // Tested once after the loop. A weight that is null without this flag being set is still caught
  // by sizes().
  if (constantRefused) return -4;
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

bool gru_kernel::sizes(int32_t *T, int32_t *B, int32_t *I) const {
  if (inputs.count() < 1 || numOutput < 1) return false;
  int32_t d[4];
  if (!extents(inputs[0]->shape, 4, d)) return false;
  const int64_t i = count32({d[2], d[3]});
  if (i < 0) return false;
  *T = d[0], *B = d[1], *I = static_cast<int32_t>(i);
  const int64_t H = numOutput;
  // Every operand of the step's products addressed in int32 offsets.
  if (count32({3, H, i}) < 0 || count32({3, H, H}) < 0 || count32({*B, 3, H}) < 0 ||
      count32({*B, i}) < 0)
    return false;
  uint64_t need[4];
  weightNeeds(H, i, need);
  // The counts must match exactly; a longer constant is refused as well as a shorter one.
  for (int w = 0; w < (bidirectional ? 8 : 4); ++w)
    if (!weights[w] || counts[w] != need[w % 4]) return false;
  return true;
}

int32_t gru_kernel::reshape() {
  int32_t T, B, I;
  if (outputs.count() < 1 || !sizes(&T, &B, &I)) return -11;
  const int64_t D = bidirectional ? 2 : 1;
  // T = 10, B = 2, H = 64 in two directions gives [10, 2, 2, 64] here and [2, 2, 64] for the final
  // state.
  setShape4d(outputs[0]->shape, T, B, D, numOutput);
  if (outputs.count() > 1) {
    TensorShape &h = outputs[1]->shape;
    setShape4d(h, D, B, numOutput, 1);
    // setShape4d filled four axes; the trailing 1 is dropped to leave a rank 3 shape.
    h.dimCount = 3;
  }
  return 0;
}

uint64_t gru_kernel::getWorkspaceSize() {
  if (inputs.count() == 0) return 0;  // without its tensors it runs nothing
  const int32_t B = inputs.count() > 0 && inputs[0]->shape.dims[1] >= 0 &&
                            inputs[0]->shape.dims[1] <= INT32_MAX
                        ? static_cast<int32_t>(inputs[0]->shape.dims[1])
                        : 0;
  // The sizing function is told whether a final state output exists, so the number of outputs must
  // be settled before the workspace is sized.
  const int32_t hasFinal = outputs.count() > 1 ? 1 : 0;
  const uint64_t level = gemmLevel();
  if (level == 0) {
    logUnsupportedIsa();
    return 0;
  }
  // This picks by the same gemmLevel() as execute, so the size comes from the sizing function of
  // the variant that will run.
  return static_cast<uint64_t>(atLevel(level, gru_fp32_workspace_bytes_isa4096,
                                       gru_fp32_workspace_bytes_fma,
                                       gru_fp32_workspace_bytes_sse)(&B, &numOutput, &hasFinal));
}

int32_t gru_kernel::execute() {
  const uint64_t level = gemmLevel();
  if (level == 0) {
    logUnsupportedIsa();
    return -10;
  }
  int32_t T, B, I;
  if (outputs.count() < 1 || !sizes(&T, &B, &I)) return -11;
  int32_t D = bidirectional ? 2 : 1;
  // The floats of the initial and of the final state alike: D = 2, B = 2, H = 64 gives 256.
  const int64_t state = countOf({D, B, numOutput});
  const float *X = tensorFloats(inputs[0], countOf({T, B, I}));
  float *Y = tensorFloats(outputs[0], countOf({T, B, D, numOutput}));
  // Without a second input h0 is null and the entry is told so by that null; an input that is
  // present but too short also gives null, which the check below refuses.
  const float *h0 = inputs.count() > 1 ? tensorFloats(inputs[1], state) : nullptr;
  float *Yh = outputs.count() > 1 ? tensorFloats(outputs[1], state) : nullptr;
  void *ws = workspaceOf(static_cast<int64_t>(getWorkspaceSize()));
  if (!X || !Y || !ws || (inputs.count() > 1 && !h0) || (outputs.count() > 1 && !Yh)) return -11;
  atLevel(level, gru_fp32_isa4096, gru_fp32_fma, gru_fp32_sse)(
      &T, &B, &I, &numOutput, &D, X, h0, weights[0], weights[1], weights[2], weights[3], weights[4],
      weights[5], weights[6], weights[7], static_cast<float *>(ws), Y, Yh);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
