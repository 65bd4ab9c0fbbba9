// The x86 kernel registry: the type names of kernel_registry.inc bound to the creation function, size and alignment of
// their class; lookups by exact, case-sensitive name.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_KERNEL_REGISTRY_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_KERNEL_REGISTRY_H

#include <stdint.h>

#include "yew/neuron/runtime/kernel.h"

namespace yew::neuron::runtime::x86 {

constexpr uint64_t kKernelRegistrySize = 0
#define YEW_KERNEL_ROW(name, cls) +1
#include "yew/neuron/runtime/x86/kernels/kernel_registry.inc"
#undef YEW_KERNEL_ROW
    ;
extern const KernelRegistryEntry kKernelRegistry[kKernelRegistrySize];

// The row of a type name, or null.
const KernelRegistryEntry *findKernel(const char *typeName);
// 0 with the class's size and alignment, or -2 for a name without row.
int32_t kernelObjectSize(const char *typeName, uint64_t *size, uint32_t *alignment);
// Builds the class of typeName in the caller's memory (room bytes); null for a name without
// row, null memory or too little room.
yew::neuron::runtime::Kernel *createKernelIn(const char *typeName, void *memory, uint64_t room);

}  // namespace yew::neuron::runtime::x86

#endif
