// The ordered references declared in pooling_reference.h.
#include "reference/pooling_reference.h"

#include <cmath>

namespace yew_ref {

// Computes each pooled value on its own, so these loops alone fix the order of comparisons and
// additions. Every entry hands eachOutput a function that yields one output. Most max entries go
// through windowMax, which clips with window and reads through at; the means use windowMean, which
// clips for itself because its divisor may count padding. Entries limited to certain shapes return
// prior for the others.
bool window(const Pool &p, int64_t oh, int64_t ow, int64_t *r0, int64_t *r1, int64_t *c0,
            int64_t *c1) {
  const int64_t hs = oh * p.sh - p.ph, ws = ow * p.sw - p.pw;
  *r0 = std::max<int64_t>(hs, 0);
  *r1 = std::min(hs + p.kh, p.H);
  *c0 = std::max<int64_t>(ws, 0);
  *c1 = std::min(ws + p.kw, p.W);
  return *r0 < *r1 && *c0 < *c1;
}

float at(const std::vector<float> &in, const Pool &p, int64_t lanes, int64_t q, int64_t r,
         int64_t x, int64_t l) {
  return in[static_cast<size_t>(((q * p.H + r) * p.W + x) * lanes + l)];
}

std::vector<float> maxNormal(const std::vector<float> &in, const Pool &p) {
  return eachOutput(p, p.n * p.c, 1, [&](int64_t q, int64_t oh, int64_t ow, int64_t) {
    return windowMax(in, p, 1, q, oh, ow, 0, takeGreater, 0.0f);
  });
}

std::vector<float> maxSlide(const std::vector<float> &in, const Pool &p,
                            const std::vector<float> &prior) {
  if (p.sh != 1 || p.sw != 1) return prior;
  const int64_t u = p.pw;
  const int64_t X = std::min(std::max<int64_t>(0, p.W + p.pw - 2 * p.kw + 1), p.OW);
  // With W = 16, kw = 3, pw = 1 and OW = 16, X is 12 and e4 is 1 + 4 * (11 / 4) = 9, so columns 1
  // to 8 are vector lanes. When X is not above u, e4 is at most u and every column is scalar.
  const int64_t e4 = u + 4 * ((X - u) / 4);  // 8-wide blocks end inside [u, e4) too
  return eachOutput(p, p.n * p.c, 1, [&](int64_t q, int64_t oh, int64_t ow, int64_t) {
    const bool vector = ow >= u && ow < e4;
    // The two rules differ on NaN: takeGreater skips it, while laneMax takes it and then replaces
    // it with the next cell, forgetting the earlier maximum.
    return vector ? windowMax(in, p, 1, q, oh, ow, 0, laneMax, kLowest)
                  : windowMax(in, p, 1, q, oh, ow, 0, takeGreater, kLowest);
  });
}

std::vector<float> maxDs(const std::vector<float> &in, const Pool &p,
                         const std::vector<float> &prior) {
  if (p.kh != 3 || p.kw != 3 || p.sh != p.sw || (p.sh != 1 && p.sh != 2)) return prior;
  return eachOutput(p, p.n * p.c, 1, [&](int64_t q, int64_t oh, int64_t ow, int64_t) {
    // Starting below kLowest matters when all nine cells are inside and -infinity: the result
    // stays -infinity, where windowMax would give -FLT_MAX.
    float m = -INFINITY;
    for (int64_t r = oh * p.sh - p.ph; r < oh * p.sh - p.ph + 3; ++r)
      for (int64_t x = ow * p.sw - p.pw; x < ow * p.sw - p.pw + 3; ++x) {
        const bool inside = r >= 0 && r < p.H && x >= 0 && x < p.W;
        m = std::max(m, inside ? at(in, p, 1, q, r, x, 0) : kLowest);
      }
    return m;
  });
}

float windowMean(const std::vector<float> &in, const Pool &p, int64_t lanes, int64_t q, int64_t oh,
                 int64_t ow, int64_t l, bool include) {
  const int64_t hs = oh * p.sh - p.ph, ws = ow * p.sw - p.pw;
  const int64_t he0 = std::min(hs + p.kh, p.H + p.ph), we0 = std::min(ws + p.kw, p.W + p.pw);
  const int64_t r0 = std::max<int64_t>(hs, 0), r1 = std::min(he0, p.H);
  const int64_t c0 = std::max<int64_t>(ws, 0), c1 = std::min(we0, p.W);
  // For a 3x3 window with padding 1 at the top left corner of a larger plane, include divides by 3
  // * 3 = 9 and exclude by 2 * 2 = 4, though both sum the same four cells.
  const int64_t divisor = include ? (he0 - hs) * (we0 - ws) : (r1 - r0) * (c1 - c0);
  if (divisor <= 0) return 0.0f;
  float sum = 0.0f;
  for (int64_t r = r0; r < r1; ++r)
    for (int64_t x = c0; x < c1; ++x) sum += at(in, p, lanes, q, r, x, l);
  return sum / static_cast<float>(divisor);
}

std::vector<float> meanNchw(const std::vector<float> &in, const Pool &p, bool include) {
  return eachOutput(p, p.n * p.c, 1, [&](int64_t q, int64_t oh, int64_t ow, int64_t) {
    return windowMean(in, p, 1, q, oh, ow, 0, include);
  });
}

std::vector<float> maxN16chw(const std::vector<float> &in, const Pool &p) {
  // With c = 20 each image has two blocks, so 32 lanes are pooled and 12 of them are padding.
  return eachOutput(p, blocksOf(p), 16, [&](int64_t q, int64_t oh, int64_t ow, int64_t l) {
    return windowMax(in, p, 16, q, oh, ow, l, laneMax, 0.0f);
  });
}

std::vector<float> meanN16chw(const std::vector<float> &in, const Pool &p, bool include) {
  return eachOutput(p, blocksOf(p), 16, [&](int64_t q, int64_t oh, int64_t ow, int64_t l) {
    return windowMean(in, p, 16, q, oh, ow, l, include);
  });
}

bool blk2x4Computes(const Pool &p) {
  const int64_t k = p.kh;
  return p.kw == k && p.sw == p.sh && (p.sh == 1 || p.sh == 2) &&
         (k == 2 || k == 3 || k == 5 || k == 7 || k == 9 || k == 11);
}

std::vector<float> maxBlk2x4(const std::vector<float> &in, const Pool &p,
                             const std::vector<float> &prior) {
  return blk2x4Computes(p) ? maxN16chw(in, p) : prior;
}

}  // namespace yew_ref
