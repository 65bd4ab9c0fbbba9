// What the generated-kernel tests share: the processor's levels and the operator library's
// test helpers.
#ifndef YEW_RUNTIME_TESTS_GENERATED_TEST_SUPPORT_H
#define YEW_RUNTIME_TESTS_GENERATED_TEST_SUPPORT_H

#include "x86_test_support.h"
#include "yew/common/cpu_info.h"
#include "yew/generated/gemm.h"

namespace yew_gen_test {

namespace gen = yew::generated;
using yew_x86_test::GuardedBuffer;
using yew_x86_test::randomFloats;
using yew_x86_test::sameValue;

inline bool hasAvx() { return (yew::common::getCpuInfo()->flags & 0x40) != 0; }
inline bool hasFma() { return (yew::common::getCpuInfo()->flags & 0x100) != 0; }

}  // namespace yew_gen_test

#endif
