// What the kernel tests of both test trees (the x86 operator library's and the compiled-graph
// runtime's) share: buffers that catch stray reads and writes, value comparison that treats all
// NaNs alike, the one-rounding multiply-add reference and seeded floats.
#ifndef PELORA_COMMON_TESTING_GUARDED_BUFFER_H
#define PELORA_COMMON_TESTING_GUARDED_BUFFER_H

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

namespace pelora_testing {

// n float32 values in [lo, hi), from a seed (guarded_buffer.cc).
std::vector<float> randomFloats(size_t n, unsigned seed, float lo = -1.0f, float hi = 1.0f);

// In place of std::uniform_real_distribution<float>(lo, hi) and
// std::uniform_int_distribution<int>(lo, hi) on a std::mt19937: the same values from the same
// engine draws, computed out of line and optimised (guarded_buffer.cc), where the tests' own
// unoptimised code spent a tenth of its time in the library's long double logarithms (floats)
// and in its unoptimised copy of the distribution's template (integers).
template <class T>
class Uniform {
 public:
  Uniform(T lo, T hi) : lo_(lo), hi_(hi) {}
  T operator()(std::mt19937 &gen) const;

 private:
  T lo_, hi_;
};
template <>
float Uniform<float>::operator()(std::mt19937 &gen) const;
template <>
int Uniform<int>::operator()(std::mt19937 &gen) const;
using UniformFloat = Uniform<float>;
using UniformInt = Uniform<int>;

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

// The ordered scalar reference of one fused multiply-add: a * b + c rounded once.
template <class T>
T fmaOrder(T a, T b, T c) {
  return std::fma(a, b, c);
}

}  // namespace pelora_testing

#endif
