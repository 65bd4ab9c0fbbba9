// Uniform floats in [-1, 1) from a fixed seed, the inputs of the vector kernel benchmarks.
#ifndef BENCH_RANDOM_FLOATS_H
#define BENCH_RANDOM_FLOATS_H

#include <random>
#include <vector>

inline std::vector<float> randomFloats(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> v(n);
  for (float &x : v) x = d(rng);
  return v;
}

#endif
