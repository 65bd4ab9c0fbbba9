// What the single-input element-wise classes share: the tensors' reach checked at reshape and
// before every call, and the choice of a row of unary_kernels.inc by the ISA mask.
#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"

#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"

namespace yew::neuron::runtime::x86 {

int32_t UnaryKernel::reshape() {
  const int32_t code = Kernel::reshape();
  return code != 0 ? code : checkTensors();
}

// The flat entries read and write input 0's padded element count of floats, whatever the
// shapes of the two tensors say.
int32_t UnaryKernel::checkTensors() {
  if (inputs.count() == 0 || outputs.count() == 0) return -11;
  const int64_t count = paddedElementCount(inputs[0]->shape);
  if (count <= 0) return 0;
  const uint64_t need = static_cast<uint64_t>(count);
  if (shapeFloats(inputs[0]->shape) < need || shapeFloats(outputs[0]->shape) < need)
    return -11;
  return 0;
}

int32_t UnaryKernel::runEntry(UnaryOp op, const float *params, const int64_t *extents) {
  const UnaryKernelRow *row = bestUnaryRow(op, isaMask);
  if (!row) return -10;
  const int32_t code = checkTensors();
  if (code != 0) return code;
  const int64_t count = paddedElementCount(inputs[0]->shape);
  const float *in = static_cast<const float *>(tensorData(inputs[0]));
  float *out = static_cast<float *>(tensorData(outputs[0]));
  if (count > 0 && (!in || !out)) return -11;
  row->call(in, out, extents ? extents : &count, params);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
