// Small caffe networks for the yew net operator's tests, built and serialised here, with plain
// references for their outputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yew_net_test {

// input "data" (n, c, h, w) -> InnerProduct "fc" (m outputs, seeded weights and bias) ->
// Softmax "prob" over the m outputs.
struct ClassifierNet {
  int64_t n, c, h, w, m;
  std::vector<float> weights, bias;

  ClassifierNet(int64_t n, int64_t c, int64_t h, int64_t w, int64_t m);
  std::string serialised() const;
  // prob for a batch of x (any batch: n is the description's only).
  std::vector<float> reference(const std::vector<float> &x) const;
};

// input "data" (n, c, h, w) -> Softmax "prob" over c.
std::string softmaxNet(int64_t n, int64_t c, int64_t h, int64_t w);
std::vector<float> softmaxReference(const std::vector<float> &x, int64_t n, int64_t c,
                                    int64_t inner);

std::vector<float> seededValues(size_t count, unsigned seed);

}  // namespace yew_net_test
