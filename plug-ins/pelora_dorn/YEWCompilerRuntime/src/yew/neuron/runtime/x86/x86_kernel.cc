/*
 * Supplies what a kernel class inherits when it overrides nothing: outputs shaped like input 0, no
 * work, no workspace, and an ISA mask that checkIsa reads later.
 */
#include "yew/neuron/runtime/x86/x86_kernel.h"

#include "yew/neuron/runtime/model_file.h"

namespace yew::neuron::runtime::x86 {

Kernel::~Kernel() = default;

int32_t Kernel::reshape() {
  if (inputs.count() == 0) return 0;
  const TensorShape &in = inputs[0]->shape;
  const int64_t n = in.dims[0], c = in.dims[1], h = in.dims[2], w = in.dims[3];
  for (int32_t i = 0; i < getOutputCount(); ++i) setTensorShape4d(getOutput(i), n, c, h, w);
  return 0;
}

int32_t Kernel::execute() { return 0; }
uint64_t Kernel::getWorkspaceSize() { return 0; }
uint64_t Kernel::getConstantSize(const uint8_t *, uint32_t) { return 0; }

int32_t Kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  if (size < 8) return -4;
  const uint64_t cpu = yew::common::getCpuInfo()->flags;
  // This test comes before the mask is stored, so -10 leaves isaMask as it was. A stored mask of
  // 0110 on a processor with 0011 becomes 0010.
  if (untestedEntryLevel != 0 && (cpu & untestedEntryLevel) == 0) return -10;
  isaMask = model::readU64(data) & cpu;
  return 0;
}

int32_t Kernel::reservedHook() { return 0; }

}  // namespace yew::neuron::runtime::x86
