// Plain ordered references of the generated pooling entries, one per path, written from the
// rules alone: where each running maximum starts, which comparison takes a value (a scalar
// maximum takes only greater values, a vector lane keeps only a greater value), the order of
// every sum and each divisor.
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
inline bool window(const Pool &p, int64_t oh, int64_t ow, int64_t *r0, int64_t *r1, int64_t *c0,
                   int64_t *c1) {
  const int64_t hs = oh * p.sh - p.ph, ws = ow * p.sw - p.pw;
  *r0 = std::max<int64_t>(hs, 0);
  *r1 = std::min(hs + p.kh, p.H);
  *c0 = std::max<int64_t>(ws, 0);
  *c1 = std::min(ws + p.kw, p.W);
  return *r0 < *r1 && *c0 < *c1;
}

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

inline float at(const std::vector<float> &in, const Pool &p, int64_t lanes, int64_t q, int64_t r,
                int64_t x, int64_t l) {
  return in[static_cast<size_t>(((q * p.H + r) * p.W + x) * lanes + l)];
}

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
inline std::vector<float> maxNormal(const std::vector<float> &in, const Pool &p) {
  return eachOutput(p, p.n * p.c, 1, [&](int64_t q, int64_t oh, int64_t ow, int64_t) {
    return windowMax(in, p, 1, q, oh, ow, 0, takeGreater, 0.0f);
  });
}

// nchw sliding window (stride 1; `prior` comes back otherwise): columns [u, e4) are vector
// lanes whatever the width, the rest scalar; an empty window -FLT_MAX.
inline std::vector<float> maxSlide(const std::vector<float> &in, const Pool &p,
                                   const std::vector<float> &prior) {
  if (p.sh != 1 || p.sw != 1) return prior;
  const int64_t u = p.pw;
  const int64_t X = std::min(std::max<int64_t>(0, p.W + p.pw - 2 * p.kw + 1), p.OW);
  const int64_t e4 = u + 4 * ((X - u) / 4);  // 8-wide blocks end inside [u, e4) too
  return eachOutput(p, p.n * p.c, 1, [&](int64_t q, int64_t oh, int64_t ow, int64_t) {
    const bool vector = ow >= u && ow < e4;
    return vector ? windowMax(in, p, 1, q, oh, ow, 0, laneMax, kLowest)
                  : windowMax(in, p, 1, q, oh, ow, 0, takeGreater, kLowest);
  });
}

// nchw 3x3 packed groups (3x3, strides both 1 or both 2; `prior` otherwise): the maximum over
// the window's nine positions, those outside the plane -FLT_MAX (inputs without NaNs).
inline std::vector<float> maxDs(const std::vector<float> &in, const Pool &p,
                                const std::vector<float> &prior) {
  if (p.kh != 3 || p.kw != 3 || p.sh != p.sw || (p.sh != 1 && p.sh != 2)) return prior;
  return eachOutput(p, p.n * p.c, 1, [&](int64_t q, int64_t oh, int64_t ow, int64_t) {
    float m = -INFINITY;
    for (int64_t r = oh * p.sh - p.ph; r < oh * p.sh - p.ph + 3; ++r)
      for (int64_t x = ow * p.sw - p.pw; x < ow * p.sw - p.pw + 3; ++x) {
        const bool inside = r >= 0 && r < p.H && x >= 0 && x < p.W;
        m = std::max(m, inside ? at(in, p, 1, q, r, x, 0) : kLowest);
      }
    return m;
  });
}

// Means: one addition per cell in row order from 0.0, one division; 0.0 for a divisor not
// above 0. Exclude counts the clipped cells, include the window clipped to the padded input's
// far edges.
inline float windowMean(const std::vector<float> &in, const Pool &p, int64_t lanes, int64_t q,
                        int64_t oh, int64_t ow, int64_t l, bool include) {
  const int64_t hs = oh * p.sh - p.ph, ws = ow * p.sw - p.pw;
  const int64_t he0 = std::min(hs + p.kh, p.H + p.ph), we0 = std::min(ws + p.kw, p.W + p.pw);
  const int64_t r0 = std::max<int64_t>(hs, 0), r1 = std::min(he0, p.H);
  const int64_t c0 = std::max<int64_t>(ws, 0), c1 = std::min(we0, p.W);
  const int64_t divisor = include ? (he0 - hs) * (we0 - ws) : (r1 - r0) * (c1 - c0);
  if (divisor <= 0) return 0.0f;
  float sum = 0.0f;
  for (int64_t r = r0; r < r1; ++r)
    for (int64_t x = c0; x < c1; ++x) sum += at(in, p, lanes, q, r, x, l);
  return sum / static_cast<float>(divisor);
}

inline std::vector<float> meanNchw(const std::vector<float> &in, const Pool &p, bool include) {
  return eachOutput(p, p.n * p.c, 1, [&](int64_t q, int64_t oh, int64_t ow, int64_t) {
    return windowMean(in, p, 1, q, oh, ow, 0, include);
  });
}

// n16chw: blocks of 16 lanes, the padding lanes of the last block included.
inline int64_t blocksOf(const Pool &p) { return p.n * ((p.c + 15) / 16); }

inline std::vector<float> maxN16chw(const std::vector<float> &in, const Pool &p) {
  return eachOutput(p, blocksOf(p), 16, [&](int64_t q, int64_t oh, int64_t ow, int64_t l) {
    return windowMax(in, p, 16, q, oh, ow, l, laneMax, 0.0f);
  });
}

inline std::vector<float> meanN16chw(const std::vector<float> &in, const Pool &p, bool include) {
  return eachOutput(p, blocksOf(p), 16, [&](int64_t q, int64_t oh, int64_t ow, int64_t l) {
    return windowMean(in, p, 16, q, oh, ow, l, include);
  });
}

// The blocked max: square windows 2, 3, 5, 7, 9, 11 with strides both 1 or both 2 (`prior`
// otherwise); every output as the n16chw max.
inline bool blk2x4Computes(const Pool &p) {
  const int64_t k = p.kh;
  return p.kw == k && p.sw == p.sh && (p.sh == 1 || p.sh == 2) &&
         (k == 2 || k == 3 || k == 5 || k == 7 || k == 9 || k == 11);
}

inline std::vector<float> maxBlk2x4(const std::vector<float> &in, const Pool &p,
                                    const std::vector<float> &prior) {
  return blk2x4Computes(p) ? maxN16chw(in, p) : prior;
}

}  // namespace yew_ref
