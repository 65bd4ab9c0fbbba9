// The x86 kernel classes the registry creates. Classes with their own source include it here;
// the rest are declared from stub_kernels.inc.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_KERNEL_CLASSES_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_KERNEL_CLASSES_H

#include "yew/neuron/runtime/x86/kernels/binary_kernels.h"
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"
#include "yew/neuron/runtime/x86/kernels/eltwise_kernels.h"
#include "yew/neuron/runtime/x86/kernels/exp_kernels.h"
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"
#include "yew/neuron/runtime/x86/kernels/prelu_kernels.h"
#include "yew/neuron/runtime/x86/kernels/pooling_kernels.h"
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"
#include "yew/neuron/runtime/x86/kernels/product_kernels.h"
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"
#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"
#include "yew/neuron/runtime/x86/x86_kernel.h"

namespace yew::neuron::runtime::x86 {

#define YEW_STUB_KERNEL(cls) YEW_EXECUTE_KERNEL(cls, Kernel)
#include "yew/neuron/runtime/x86/kernels/stub_kernels.inc"
#undef YEW_STUB_KERNEL

}  // namespace yew::neuron::runtime::x86

#endif
