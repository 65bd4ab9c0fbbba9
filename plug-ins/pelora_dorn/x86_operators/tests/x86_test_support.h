// Shared test support of the x86 operator library: every instruction-set level in turn; the
// guarded buffers and value comparisons come from testing/guarded_buffer.h.
#ifndef PELORA_DORN_X86_OPERATORS_TESTS_X86_TEST_SUPPORT_H
#define PELORA_DORN_X86_OPERATORS_TESTS_X86_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "isa_dispatch.h"
#include "testing/guarded_buffer.h"
#include "yew_x86.h"

namespace yew_x86_test {

using pelora_testing::fmaOrder;
using pelora_testing::GuardedBuffer;
using pelora_testing::randomFloats;
using pelora_testing::sameValue;

// Puts the CPU record's instruction-set flags back when the scope ends: the tests of one program
// may share a process, and a forced level must not leak into the next test.
class ScopedIsaFlags {
 public:
  ScopedIsaFlags() : flags_(static_cast<unsigned>(yew_x86_get_cpu_info()->isa_flags)) {}
  ~ScopedIsaFlags() { yew_x86_set_isa_flags(flags_); }
  ScopedIsaFlags(const ScopedIsaFlags &) = delete;
  ScopedIsaFlags &operator=(const ScopedIsaFlags &) = delete;

 private:
  unsigned flags_;
};

// Element type codes of the descriptors.
constexpr int kF32 = 101, kF64 = 111;

struct LevelCase {
  yew_x86::Level level;
  unsigned flags;
};

// The levels this processor can run, best first (each forced in turn with the flag setter).
std::vector<LevelCase> supportedLevels();

// Runs body once per supported level with yew_x86_set_isa_flags forcing that level; the flags
// are put back afterwards.
void forEachLevel(const std::function<void(yew_x86::Level)> &body);

// The AVX order of one multiply-add: product and sum rounded apart (fmaOrder rounds once).
template <class T>
T productThenSum(T a, T b, T c) {
  volatile T p = a * b;  // keeps the product rounded whatever the compiler would contract
  return p + c;
}

}  // namespace yew_x86_test

#endif
