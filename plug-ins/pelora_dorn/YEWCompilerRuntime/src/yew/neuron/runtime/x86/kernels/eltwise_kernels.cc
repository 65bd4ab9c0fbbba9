/*
 * Computes the weighted sum, maximum or product of any number of same-sized float inputs, with op_
 * choosing which. Loading sizes the address array, and for a sum the coefficient copy, by the
 * input count of that moment. Each run then refills the addresses, checks the tensors against
 * output 0's stored count and calls the entry for the highest level the mask admits. Loading must
 * therefore come before execute, and the input count must not grow in between.
 */
#include "yew/neuron/runtime/x86/kernels/eltwise_kernels.h"

#include "yew/common/aligned_memory.h"
#include "yew/neuron/runtime/x86/generated/elementwise.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

EltwiseKernel::~EltwiseKernel() {
  yew::common::alignedFree(coefficients);
  yew::common::alignedFree(inputData);
}

int32_t EltwiseKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  const uint32_t count = inputs.count();
  // At least one slot, so that a kernel without inputs still has its arrays.
  const uint64_t slots = count ? count : 1;
  PrivateDataReader reader(data, size);
  // Only a sum has coefficients at the head of its record; for the other two the reader has not
  // moved and the base gets the whole record.
  if (op_ == Op::kSum) {
    if (count > reader.remaining() / sizeof(float)) return -4;
    yew::common::alignedFree(coefficients);
    coefficients = static_cast<float *>(yew::common::alignedAlloc(4 * slots, 64));
    if (!coefficients) return -1;
    reader.readArray(coefficients, count);
  }
  yew::common::alignedFree(inputData);
  inputData = static_cast<const float **>(yew::common::alignedAlloc(8 * slots, 64));
  if (!inputData) return -1;
  // Set only once the array exists; after a failed allocation inputData is null, which execute
  // refuses whatever the capacity says.
  capacity_ = count;
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

int32_t EltwiseKernel::execute() {
  if (outputs.count() < 1) return -4;
  const uint32_t count = inputs.count();
  // Inputs added since loading would run past the end of both arrays.
  if (count > capacity_ || !inputData || (op_ == Op::kSum && !coefficients)) return -4;
  // Every count fits int32: loaded shapes are held to the kernels' limits.
  const int64_t elements = paddedElementCount(outputs[0]->shape);
  if (elements > INT32_MAX) return -11;
  float *out = tensorFloats(outputs[0], elements);
  if (!out) return -11;
  for (uint32_t i = 0; i < count; ++i) {
    inputData[i] = tensorFloats(inputs[i], elements);
    if (!inputData[i]) return -11;
  }
  const int32_t n = static_cast<int32_t>(count), e = static_cast<int32_t>(elements);
  switch (op_) {
    case Op::kSum:
      // The sum has a third, fused multiply-add entry, tried first; maximum and product start at
      // the AVX one.
      if (checkIsa(0x100))
        eltwise_add_fp32_fma(out, inputData, coefficients, &n, &e);
      else if (checkIsa(0x40))
        eltwise_add_fp32_avx(out, inputData, coefficients, &n, &e);
      else if (checkIsa(1))
        eltwise_add_fp32_sse(out, inputData, coefficients, &n, &e);
      else
        return -10;
      return 0;
    case Op::kMax:
      if (checkIsa(0x40))
        eltwise_max_fp32_avx(out, inputData, &n, &e);
      else if (checkIsa(1))
        eltwise_max_fp32_sse(out, inputData, &n, &e);
      else
        return -10;
      return 0;
    case Op::kProd:
      if (checkIsa(0x40))
        eltwise_prod_fp32_avx(out, inputData, &n, &e);
      else if (checkIsa(1))
        eltwise_prod_fp32_sse(out, inputData, &n, &e);
      else
        return -10;
      return 0;
  }
  return -10;
}

}  // namespace yew::neuron::runtime::x86
