// The 5x5 direct kernels at strides 1 and 2, multiply then add, all block widths.
#include "conv/direct/direct_kernel.h"
#include "conv/direct/direct_table.h"

#define YEW_DIRECT_KERNEL_AVX(K, S, WB, RB, CB, ISA) \
  YEW_DIRECT_DEFINE_KERNEL(K, S, WB, RB, CB, SeparateMulAdd, ISA)
YEW_DIRECT_K5(YEW_DIRECT_KERNEL_AVX, avx)
