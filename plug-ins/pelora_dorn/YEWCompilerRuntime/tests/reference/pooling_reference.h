// Plain ordered references of the generated pooling entries, one per path, written from the
// rules alone: where each running maximum starts, which comparison takes a value (a scalar
// maximum takes only greater values, a vector lane keeps only a greater value), the order of
// every sum and each divisor.
// Defined in pooling_reference.cc, which compiles optimised (references.cmake) however its
// callers compile.
#pragma once

#include <float.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

namespace yew_ref {

struct Pool {
  int64_t n, c, H, W, OH, OW, kh, kw, sh, sw, ph, pw;
};

constexpr float kLowest = -FLT_MAX;

inline float takeGreater(float m, float x) { return x > m ? x : m; }  // scalar paths
inline float laneMax(float m, float x) { return m > x ? m : x; }      // vector lanes

// The clipped window of an output; false when empty.
bool window(const Pool &p, int64_t oh, int64_t ow, int64_t *r0, int64_t *r1, int64_t *c0,
            int64_t *c1);

// value(plane, oh, ow) for every output of every plane of `planes` planes of `lanes` floats
// per pixel (1 for nchw; 16 for n16chw, where lane is the channel within the block).
template <class Value>
std::vector<float> eachOutput(const Pool &p, int64_t planes, int64_t lanes, Value value) {
  std::vector<float> out(static_cast<size_t>(planes * p.OH * p.OW * lanes));
  for (int64_t q = 0; q < planes; ++q)
    for (int64_t oh = 0; oh < p.OH; ++oh)
      for (int64_t ow = 0; ow < p.OW; ++ow)
        for (int64_t l = 0; l < lanes; ++l)
          out[static_cast<size_t>(((q * p.OH + oh) * p.OW + ow) * lanes + l)] = value(q, oh, ow, l);
  return out;
}

float at(const std::vector<float> &in, const Pool &p, int64_t lanes, int64_t q, int64_t r,
         int64_t x, int64_t l);

// The window's maximum by one rule from -FLT_MAX; `empty` where the window holds nothing.
template <class Rule>
float windowMax(const std::vector<float> &in, const Pool &p, int64_t lanes, int64_t q, int64_t oh,
                int64_t ow, int64_t l, Rule rule, float empty) {
  int64_t r0, r1, c0, c1;
  if (!window(p, oh, ow, &r0, &r1, &c0, &c1)) return empty;
  float m = kLowest;
  for (int64_t r = r0; r < r1; ++r)
    for (int64_t x = c0; x < c1; ++x) m = rule(m, at(in, p, lanes, q, r, x, l));
  return m;
}

// nchw general max: NaNs skipped, an empty window 0.0.
std::vector<float> maxNormal(const std::vector<float> &in, const Pool &p);

// nchw sliding window (stride 1; `prior` comes back otherwise): columns [u, e4) are vector
// lanes whatever the width, the rest scalar; an empty window -FLT_MAX.
std::vector<float> maxSlide(const std::vector<float> &in, const Pool &p,
                            const std::vector<float> &prior);

// nchw 3x3 packed groups (3x3, strides both 1 or both 2; `prior` otherwise): the maximum over
// the window's nine positions, those outside the plane -FLT_MAX (inputs without NaNs).
std::vector<float> maxDs(const std::vector<float> &in, const Pool &p,
                         const std::vector<float> &prior);

// Means: one addition per cell in row order from 0.0, one division; 0.0 for a divisor not
// above 0. Exclude counts the clipped cells, include the window clipped to the padded input's
// far edges.
float windowMean(const std::vector<float> &in, const Pool &p, int64_t lanes, int64_t q, int64_t oh,
                 int64_t ow, int64_t l, bool include);

std::vector<float> meanNchw(const std::vector<float> &in, const Pool &p, bool include);

// n16chw: blocks of 16 lanes, the padding lanes of the last block included.
inline int64_t blocksOf(const Pool &p) { return p.n * ((p.c + 15) / 16); }

std::vector<float> maxN16chw(const std::vector<float> &in, const Pool &p);

std::vector<float> meanN16chw(const std::vector<float> &in, const Pool &p, bool include);

// The blocked max: square windows 2, 3, 5, 7, 9, 11 with strides both 1 or both 2 (`prior`
// otherwise); every output as the n16chw max.
bool blk2x4Computes(const Pool &p);

std::vector<float> maxBlk2x4(const std::vector<float> &in, const Pool &p,
                             const std::vector<float> &prior);

}  // namespace yew_ref
