// Plain ordered references of the normalisation family, one value at a time, written from the
// rules alone: which sums go in which lanes and in what order, where eps enters, which steps
// divide and which multiply, and what the n16chw padding lanes take.
// Defined in norm_reference.cc, which compiles optimised (references.cmake) however its callers
// compile.
#pragma once

#include <float.h>
#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

namespace yew_ref {

// Index of (b, ch, p) in nchw or n16chw of C channels and S pixels.
int64_t at(bool blocked, int64_t C, int64_t S, int64_t b, int64_t ch, int64_t p);
inline int64_t paddedChannels(bool blocked, int64_t C) { return blocked ? (C + 15) / 16 * 16 : C; }
// A per-channel value; 0 for the padding lanes.
float lane(const std::vector<float> &a, int64_t ch);

// batch_norm: (x - mean) x (1 / sqrt(var + eps)); every stored lane.
std::vector<float> batchNorm(bool blocked, int64_t N, int64_t C, int64_t S,
                             const std::vector<float> &x, float eps, const std::vector<float> &mean,
                             const std::vector<float> &var);

// bn with given statistics: (x - mean) x (scale / sqrt(var + eps)) + bias.
std::vector<float> bnGlobal(bool blocked, int64_t N, int64_t C, int64_t S,
                            const std::vector<float> &x, float eps, const std::vector<float> &mean,
                            const std::vector<float> &var, const std::vector<float> &scale,
                            const std::vector<float> &bias);

// bn's batch statistics (mean then biased variance, C of each, or Cp for n16chw): nchw sums a
// channel's planes image by image in 4 lanes plus a tail, ((((V0 + T) + V1) + V2) + V3);
// n16chw keeps one sum per lane, pixel by pixel.
std::vector<float> bnStatistics(bool blocked, int64_t N, int64_t C, int64_t H, int64_t W,
                                const std::vector<float> &x);

// scale: x x s (+ b); nchw as outer x channels x inner runs, n16chw by channel with 0 padding.
std::vector<float> scaleNchw(int64_t outer, int64_t channels, int64_t inner,
                             const std::vector<float> &x, const std::vector<float> &s,
                             const std::vector<float> *bias);
std::vector<float> scaleBlocked(int64_t N, int64_t C, int64_t S, const std::vector<float> &x,
                                const std::vector<float> &s, const std::vector<float> *bias);

// The sum of M terms in L lanes and a tail: ((V0 + V1) + ... + V(L-1)) + T; L = 1 is the
// plain in-order sum.
template <class Term>
float lanesThenTail(int64_t M, int L, Term term) {
  if (L == 1) {
    float s = 0.0f;
    for (int64_t i = 0; i < M; ++i) s = s + term(i);
    return s;
  }
  std::vector<float> v(L, 0.0f);
  float t = 0.0f;
  for (int64_t i = 0; i < M; ++i) {
    if (i < M / L * L)
      v[i % L] = v[i % L] + term(i);
    else
      t = t + term(i);
  }
  float s = v[0];
  for (int l = 1; l < L; ++l) s = s + v[l];
  return s + t;
}

// Group normalisation with the sums of lane width L (1, 4 or 8), affine; channels past the
// last whole group keep `y`'s values.
void groupNorm(int L, int64_t N, int64_t C, int64_t S, int64_t group, const std::vector<float> &x,
               float eps, const std::vector<float> &gamma, const std::vector<float> &beta,
               std::vector<float> &y);

// Instance normalisation of one plane: chunks of 8 each divided by the count, the output in
// double precision.
void instancePlane(int64_t S, const float *x, bool affine, float gamma, float beta, float eps,
                   float *y);

// Layer normalisation: k = 1 / (sqrt(var) + eps), sums in 4 lanes and a tail.
std::vector<float> layerNorm(int64_t outer, int64_t inner, const std::vector<float> &x, float eps,
                             const std::vector<float> *gamma, const std::vector<float> *beta);

// LRN across channels: the energy of channel 0 summed over its window, later channels by the
// running update, then x / sqrt(sqrt(t^3)) with t formed in groups of 4 (float 0.0001) and one
// at a time after them (double 0.0001).
std::vector<float> lrn(int64_t N, int64_t C, int64_t S, const std::vector<float> &x, int P,
                       float alpha, float k);

// Softmax along `length` values of stride `inner`.
std::vector<float> softmax(int64_t outer, int64_t length, int64_t inner,
                           const std::vector<float> &x);

// Mean (variance false) or unbiased variance of every (i, j) over `length` values.
std::vector<float> reduce(bool variance, int64_t outer, int64_t length, int64_t inner,
                          const std::vector<float> &x);

// Top k of a line by the standard library's heap partial sort under a values-only comparison:
// the k indices in selection order.
std::vector<int> topIndices(const std::vector<float> &line, int k, bool largest);

}  // namespace yew_ref
