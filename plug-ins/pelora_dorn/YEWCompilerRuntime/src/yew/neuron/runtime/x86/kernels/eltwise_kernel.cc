// What the eltwise classes share: the input address array and its filling before every call.
#include "yew/common/aligned_memory.h"
#include "yew/neuron/runtime/x86/kernels/eltwise_kernels.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"

namespace yew::neuron::runtime::x86 {

EltwiseKernel::~EltwiseKernel() { yew::common::alignedFree(inputData); }

int32_t EltwiseKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  const uint32_t count = inputs.count();
  yew::common::alignedFree(inputData);
  // At least one slot, so that a kernel without inputs still has its array.
  inputData = static_cast<const float **>(yew::common::alignedAlloc(8 * (count ? count : 1), 64));
  capacity_ = inputData ? count : 0;
  if (!inputData) return -1;
  return Kernel::loadPrivateData(data, size);
}

int32_t EltwiseKernel::gatherInputs(int32_t *inputCount, int32_t *elements, float **out) {
  if (outputs.count() < 1) return -4;
  const uint32_t count = inputs.count();
  if (count > capacity_ || !inputData) return -4;
  // Loaded shapes are held to the kernels' limits, so the count fits int32.
  const int64_t e = paddedElementCount(outputs[0]->shape);
  if (e > INT32_MAX) return -11;
  *out = tensorFloats(outputs[0], e);
  if (!*out) return -11;
  for (uint32_t i = 0; i < count; ++i) {
    inputData[i] = tensorFloats(inputs[i], e);
    if (!inputData[i]) return -11;
  }
  *inputCount = static_cast<int32_t>(count);
  *elements = static_cast<int32_t>(e);
  return 0;
}

int32_t EltwiseKernel::runUnweighted(UnweightedEntry avx, UnweightedEntry sse) {
  int32_t n, e;
  float *out;
  if (const int32_t code = gatherInputs(&n, &e, &out)) return code;
  if (checkIsa(isa::avx))
    avx(out, inputData, &n, &e);
  else if (checkIsa(1))
    sse(out, inputData, &n, &e);
  else
    return -10;
  return 0;
}

}  // namespace yew::neuron::runtime::x86
