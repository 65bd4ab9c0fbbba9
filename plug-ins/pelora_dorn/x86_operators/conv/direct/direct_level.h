// The 3x3 and 5x5 direct kernels at strides 1 and 2, all block widths, at one level: the
// template of the family's generated per-level sources, which include the level header first.
#include "conv/direct/direct_kernel.h"
#include "conv/direct/direct_table.h"

namespace yew_x86::conv {
using LevelMulAdd = MulAddFor<yew::simd::level::Madd>::type;
}  // namespace yew_x86::conv

#define YEW_DIRECT_KERNEL_AT(K, S, WB, RB, CB, ISA) \
  YEW_DIRECT_DEFINE_KERNEL(K, S, WB, RB, CB, LevelMulAdd, ISA)
#define YEW_DIRECT_LEVEL(name, level) PELORA_AT_##name(YEW_DIRECT_ALL(YEW_DIRECT_KERNEL_AT, name))
#include "conv/direct/direct_levels.inc"
#undef YEW_DIRECT_LEVEL
#undef YEW_DIRECT_KERNEL_AT
