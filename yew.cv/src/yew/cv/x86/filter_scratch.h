// Scratch blocks of the filter kernels: aligned, freed on scope exit, and failing on demand in
// tests so the callers' handling of a failed allocation can be exercised.
#ifndef YEW_CV_X86_FILTER_SCRATCH_H
#define YEW_CV_X86_FILTER_SCRATCH_H

#include <stddef.h>
#include <stdint.h>
#include <emmintrin.h>

namespace yew::cv::x86::impl {

void *scratchAlloc(size_t bytes);
void scratchFree(void *p);

// Internal linkage: the per-variant files compile their own copies for their own level.
namespace {

template <typename T>
class Scratch {
 public:
  explicit Scratch(size_t count) : p_(static_cast<T *>(scratchAlloc(count * sizeof(T)))) {}
  ~Scratch() { scratchFree(p_); }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  explicit operator bool() const { return p_ != nullptr; }
  T *get() const { return p_; }
  T &operator[](size_t i) const { return p_[i]; }

 private:
  T *p_;
};

// Nearest with ties to even (the default rounding mode), saturated to 0..255.
inline uint8_t roundSaturateU8(float v) {
  const int32_t i = _mm_cvtss_si32(_mm_set_ss(v));
  return static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

}  // namespace
}  // namespace yew::cv::x86::impl

#endif
