// The seeded values of guarded_buffer.h.
#include "testing/guarded_buffer.h"

#include <limits>

namespace pelora_testing {

// The values std::uniform_real_distribution<float>(lo, hi) draws from this engine (one 32-bit
// draw per value, divided by 2^32 in float, then scaled), without the two long double
// logarithms the library's canonical step takes per value: they were half a large test's time.
// The foundation test checks the two agree.
template <>
float Uniform<float>::operator()(std::mt19937 &gen) const {
  static_assert(std::mt19937::min() == 0 && std::mt19937::max() == 0xffffffffu,
                "one engine draw is 32 bits");
  float u = static_cast<float>(gen()) / 4294967296.0f;
  if (u >= 1.0f) u = std::nextafter(1.0f, 0.0f);
  return u * (hi_ - lo_) + lo_;
}

namespace {

// The engine under a type of this file's own, so that the distribution's code is this file's
// optimised copy, never the one a caller's unoptimised object holds of the same template.
struct Draws {
  using result_type = std::mt19937::result_type;
  static constexpr result_type min() { return std::mt19937::min(); }
  static constexpr result_type max() { return std::mt19937::max(); }
  result_type operator()() { return (*gen)(); }
  std::mt19937 *gen;
};

}  // namespace

template <>
int Uniform<int>::operator()(std::mt19937 &gen) const {
  Draws draws{&gen};
  return std::uniform_int_distribution<int>(lo_, hi_)(draws);
}

std::vector<float> randomFloats(size_t n, unsigned seed, float lo, float hi) {
  std::mt19937 gen(seed);
  const UniformFloat draw(lo, hi);
  std::vector<float> v(n);
  for (float &x : v) x = draw(gen);
  return v;
}

}  // namespace pelora_testing
