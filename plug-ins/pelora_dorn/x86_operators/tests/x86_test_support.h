// Shared test support of the x86 operator library: every instruction-set level in turn, buffers
// that catch stray reads and writes, and value comparison that treats all NaNs alike.
#ifndef PELORA_DORN_X86_OPERATORS_TESTS_X86_TEST_SUPPORT_H
#define PELORA_DORN_X86_OPERATORS_TESTS_X86_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "isa_dispatch.h"
#include "yew_x86.h"

namespace yew_x86_test {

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

// n float32 values in [lo, hi), from a seed.
inline std::vector<float> randomFloats(size_t n, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  std::vector<float> v(n);
  for (float &x : v) x = u(gen);
  return v;
}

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

// n elements that end right at an inaccessible page (a read or write one past the end faults)
// after 64 bytes of canaries (a write before the start is reported by canariesIntact).
template <class T>
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t n) : n_(n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = n * sizeof(T) + kCanary;
    data_pages_ = (bytes + page - 1) / page;
    total_ = (data_pages_ + 1) * page;
    base_ = static_cast<uint8_t *>(
        mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) throw std::bad_alloc();
    mprotect(base_ + data_pages_ * page, page, PROT_NONE);
    data_ = reinterpret_cast<T *>(base_ + data_pages_ * page - n * sizeof(T));
    memset(reinterpret_cast<uint8_t *>(data_) - kCanary, kCanaryByte, kCanary);
  }
  ~GuardedBuffer() { munmap(base_, total_); }
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;

  T *data() { return data_; }
  const T *data() const { return data_; }
  size_t size() const { return n_; }
  T &operator[](size_t i) { return data_[i]; }
  bool canariesIntact() const {
    const uint8_t *c = reinterpret_cast<const uint8_t *>(data_) - kCanary;
    for (size_t i = 0; i < kCanary; ++i)
      if (c[i] != kCanaryByte) return false;
    return true;
  }

 private:
  static constexpr size_t kCanary = 64;
  static constexpr uint8_t kCanaryByte = 0xA5;
  size_t n_, data_pages_, total_;
  uint8_t *base_;
  T *data_;
};

// Equal bit patterns, or both NaN (NaN payloads may differ between operand orders).
template <class T>
bool sameValue(T a, T b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return memcmp(&a, &b, sizeof(T)) == 0;
}

// Ordered scalar references of one multiply-add: one rounding (FMA order) or two (AVX order).
template <class T>
T fmaOrder(T a, T b, T c) {
  return std::fma(a, b, c);
}
template <class T>
T productThenSum(T a, T b, T c) {
  volatile T p = a * b;  // keeps the product rounded whatever the compiler would contract
  return p + c;
}

}  // namespace yew_x86_test

#endif
