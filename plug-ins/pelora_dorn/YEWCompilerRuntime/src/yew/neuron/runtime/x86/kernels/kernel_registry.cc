/*
 * Builds the table that binds kernel type names to their creation functions and object sizes, and
 * answers lookups on it. Its rows and the header's row count expand the same kernel_registry.inc,
 * so they stay in step. A caller gets size and alignment from kernelObjectSize, provides the
 * memory, then calls createKernelIn.
 */
#include "yew/neuron/runtime/x86/kernels/kernel_registry.h"

#include "yew/neuron/runtime/x86/kernels/kernel_classes.h"

namespace yew::neuron::runtime::x86 {

const KernelRegistryEntry kKernelRegistry[kKernelRegistrySize] = {
#define YEW_KERNEL_ROW(name, cls) \
  {"YEW3.x86.fp32." name, &cls::create, sizeof(cls), alignof(cls)},
#include "yew/neuron/runtime/x86/kernels/kernel_registry.inc"
#undef YEW_KERNEL_ROW
};

const KernelRegistryEntry *findKernel(const char *typeName) {
  return findKernelRegistryEntry(kKernelRegistry, kKernelRegistrySize, typeName);
}

int32_t kernelObjectSize(const char *typeName, uint64_t *size, uint32_t *alignment) {
  const KernelRegistryEntry *row = findKernel(typeName);
  if (!row) return -2;
  *size = row->objectSize;
  *alignment = row->alignment;
  return 0;
}

yew::neuron::runtime::Kernel *createKernelIn(const char *typeName, void *memory, uint64_t room) {
  const KernelRegistryEntry *row = findKernel(typeName);
  // Only the room is compared here; the caller must supply memory aligned as kernelObjectSize
  // reported.
  if (!row || room < row->objectSize) return nullptr;
  return row->create(memory, row->objectSize);
}

}  // namespace yew::neuron::runtime::x86
