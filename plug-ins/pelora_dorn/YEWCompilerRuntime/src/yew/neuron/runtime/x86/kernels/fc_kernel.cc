// Fully connected: out[m][j] = sum over k of in[m][k] W[j][k] + bias[j], the weights as stored.
#include <string.h>

#include <algorithm>

#include "yew/neuron/runtime/x86/generated/matmul.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"
#include "yew/neuron/runtime/x86/kernels/product_kernels.h"

namespace yew::neuron::runtime::x86 {

// Reports the bytes consumed through used, so that a caller can look up its constants before or
// after passing the remainder to the base.
bool fc_kernel::readBlock(const uint8_t *data, uint32_t size, uint32_t *used) {
  PrivateDataReader reader(data, size);
  int32_t aux;
  if (!reader.readAll(&aux, &axis, &numOutput, &filterIndex, &biasIndex)) return false;
  // Only the value 1 sets the flag; other nonzero values leave it false.
  auxFlag = aux == 1;
  *used = size - reader.remaining();
  return true;
}

int32_t fc_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  uint32_t used;
  if (!readBlock(data, size, &used)) return -4;
  uint64_t weightNeed, biasNeed;
  // The needs come from the fields just read and the input's shape, so readBlock has to run first.
  needs(&weightNeed, &biasNeed);
  weights = constant(static_cast<uint32_t>(filterIndex), &weightCount, false, weightNeed);
  bias = constant(static_cast<uint32_t>(biasIndex), &biasCount, false, biasNeed);
  if (constantRefused) return -4;
  return Kernel::loadPrivateData(data + used, size - used);
}

void fc_kernel::needs(uint64_t *weights, uint64_t *bias) const {
  int32_t M, K;
  // The weight need is 0 until the input shape and axis give a depth; the bias need depends on
  // numOutput alone.
  const bool known = numOutput >= 1 && rowsAndDepth(&M, &K);
  *weights = known ? static_cast<uint64_t>(numOutput) * static_cast<uint64_t>(K) : 0;
  *bias = numOutput >= 1 ? static_cast<uint64_t>(numOutput) : 0;
}

// M is the first extent and K the product of the extents from axis on: 8 x 512 x 7 x 7 with axis 1
// gives M = 8 and K = 512 * 7 * 7 = 25088.
bool fc_kernel::rowsAndDepth(int32_t *M, int32_t *K) const {
  if (inputs.count() < 1 || axis < 1 || axis > 3) return false;
  int32_t d[4];
  if (!extents(inputs[0]->shape, 4, d)) return false;
  int64_t k = 1;
  for (int i = axis; i < 4; ++i) k *= d[i];
  if (k > INT32_MAX) return false;
  *M = d[0];
  *K = static_cast<int32_t>(k);
  return true;
}

int32_t fc_kernel::reshape() {
  if (inputs.count() < 1 || outputs.count() < 1) return -11;
  const int32_t dimCount = inputs[0]->shape.dimCount;
  if ((dimCount != 4 && dimCount != 5) || axis < 1 || axis > 3 || numOutput < 1) return -11;
  int32_t M, K;
  if (!rowsAndDepth(&M, &K)) return -11;
  // A wrong axis or a model whose weights belong to another input shows here.
  if (weightCount != static_cast<uint64_t>(numOutput) * static_cast<uint64_t>(K)) return -11;
  if (bias && biasCount != static_cast<uint64_t>(numOutput)) return -11;
  // The outputs land on the chosen axis and the other extents stay 1: M = 8 and numOutput = 1000
  // give 8 x 1000 x 1 x 1 for axis 1, and 8 x 1 x 1 x 1000 for axis 3.
  int64_t dims[5] = {M, 1, 1, 1, 1};
  dims[axis] = numOutput;
  TensorShape &out = outputs[0]->shape;
  setShape4d(out, dims[0], dims[1], dims[2], dims[3]);
  // A five-dimensional input gets a five-dimensional output, with a last extent of 1.
  if (dimCount == 5) {
    out.dims[4] = 1;
    out.dimCount = 5;
  }
  return 0;
}

uint64_t fc_kernel::getWorkspaceSize() {
  if (inputs.count() == 0) return 0;  // without its tensors it runs nothing
  // Must follow the same level as execute, since each entry has its own need; only the isa4096 one
  // depends on M and numOutput.
  switch (gemmLevel()) {
    case isa::isa4096: {
      int32_t M = 0, K = 0;
      rowsAndDepth(&M, &K);
      return static_cast<uint64_t>(fc_fp32_workspace_bytes_isa4096(&M, &numOutput)) + 64;
    }
    case isa::avx_fma:
      return static_cast<uint64_t>(fc_fp32_workspace_bytes_fma()) + 64;
    case 1:
      return static_cast<uint64_t>(fc_fp32_workspace_bytes_sse()) + 64;
    default:
      return 0;
  }
}

int32_t fc_kernel::execute() {
  const uint64_t level = gemmLevel();
  if (level == 0) return -10;
  int32_t M, K;
  if (outputs.count() < 1 || !rowsAndDepth(&M, &K) || numOutput < 1) return -11;
  if (!weights || weightCount != static_cast<uint64_t>(numOutput) * static_cast<uint64_t>(K))
    return -11;
  // A bias of the wrong length is left out here, while reshape refuses it.
  const float *b = bias && biasCount == static_cast<uint64_t>(numOutput) ? bias : nullptr;
  uint64_t outBytes = 0;
  if (!paddedByteSize(outputs[0]->shape, &outBytes)) return -11;
  const int64_t outFloats = count32({M, numOutput});
  if (outFloats < 0 || count32({M, K}) < 0) return -11;
  // The buffer must hold both the M x numOutput results and the padded size, rounded up to whole
  // floats: 130 bytes count as 33.
  float *out = tensorFloats(outputs[0], std::max<int64_t>(outFloats, (outBytes + 3) / 4));
  const float *in = tensorFloats(inputs[0], countOf({M, K}));
  void *ws = workspaceOf(static_cast<int64_t>(getWorkspaceSize()));
  if (!out || !in || !ws) return -11;
  // Clears the full padded size, which may exceed the results, and has to come before the product
  // is written.
  memset(out, 0, outBytes);
  if (level == isa::isa4096)
    fc_fp32_isa4096(in, out, weights, b, &M, &K, &numOutput, ws, nullptr);
  else if (level == isa::avx_fma)
    fc_fp32_fma(in, out, ws, weights, b, &M, &K, &numOutput);
  else
    fc_fp32_sse(in, out, ws, weights, b, &M, &K, &numOutput);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
