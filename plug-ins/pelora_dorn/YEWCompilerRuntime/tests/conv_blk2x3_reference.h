// The ordered two-path reference of the 2x3-block n16chw convolution, on plain nchw data: a
// tile of 2 rows x 3 pixels whose (s + kh) x (2s + kw) input window lies inside the input
// continues one fused multiply-add chain (bias, then block, tap row, tap column, channel
// ascending) across input-channel blocks of 64; a border tile sums each block from zero (block
// 0 from the bias, outside pixels read as 0) and merges them as its epilogues do: block 0
// stored, later blocks added to it, the last one with the post-operation, its sum and the
// second input first. Output channels run to the next multiple of 16 (zero weights and bias
// past oc), as the family writes them.
#ifndef YEW_RUNTIME_TESTS_CONV_BLK2X3_REFERENCE_H
#define YEW_RUNTIME_TESTS_CONV_BLK2X3_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <vector>

namespace blk2x3_reference {

struct Geometry {
  int kh, kw, s, N, ic, oc, H, W, ph, pw;
  int Ho() const { return (H + 2 * ph - kh) / s + 1; }
  int Wo() const { return (W + 2 * pw - kw) / s + 1; }
  int oc16() const { return (oc + 15) / 16 * 16; }
};

inline float relu(float v) { return v > 0.0f ? v : 0.0f; }

// The sums before the post-operation, nchw over oc16() channels.
struct Partial {
  std::vector<float> first;               // the interior chain, or a border tile's block 0
  std::vector<std::vector<float>> later;  // a border tile's blocks 1 ..
  std::vector<bool> interior;
};

// in: N x ic x H x W; w: oc x ic x kh x kw; bias: oc.
inline Partial twoPath(const Geometry &g, const float *in, const float *w, const float *bias) {
  const int Ho = g.Ho(), Wo = g.Wo(), C = g.oc16(), icb = std::min(g.ic, 64);
  const int blocks = (g.ic + icb - 1) / icb;
  const size_t count = size_t(g.N) * C * Ho * Wo;
  Partial p{std::vector<float>(count), std::vector<std::vector<float>>(blocks - 1),
            std::vector<bool>(count)};
  for (auto &b : p.later) b.resize(count);
  for (int n = 0; n < g.N; ++n)
    for (int o = 0; o < C; ++o)
      for (int y = 0; y < Ho; ++y)
        for (int x = 0; x < Wo; ++x) {
          const int iy = y / 2 * 2 * g.s - g.ph, ix = x / 3 * 3 * g.s - g.pw;
          const bool interior =
              iy >= 0 && iy + g.s + g.kh <= g.H && ix >= 0 && ix + 2 * g.s + g.kw <= g.W;
          const size_t at = ((size_t(n) * C + o) * Ho + y) * Wo + x;
          p.interior[at] = interior;
          float v = o < g.oc ? bias[o] : 0.0f;
          for (int b = 0; b < blocks; ++b) {
            if (!interior && b > 0) v = 0.0f;
            for (int ky = 0; ky < g.kh; ++ky)
              for (int kx = 0; kx < g.kw; ++kx)
                for (int c = b * icb; c < std::min(g.ic, (b + 1) * icb); ++c) {
                  const int yy = y * g.s - g.ph + ky, xx = x * g.s - g.pw + kx;
                  const bool inside = yy >= 0 && yy < g.H && xx >= 0 && xx < g.W;
                  const float xv = inside ? in[((size_t(n) * g.ic + c) * g.H + yy) * g.W + xx] : 0.0f;
                  const float wv =
                      o < g.oc ? w[((size_t(o) * g.ic + c) * g.kh + ky) * g.kw + kx] : 0.0f;
                  v = std::fma(xv, wv, v);
                }
            if (!interior) (b == 0 ? p.first[at] : p.later[b - 1][at]) = v;
          }
          if (interior) p.first[at] = v;
        }
  return p;
}

// post: 0 none, 1 ReLU, 2 add second (nchw over oc16() channels), 3 add then ReLU.
inline std::vector<float> finish(const Partial &p, int post, const float *second) {
  const bool add = post == 2 || post == 3, relu_ = post == 1 || post == 3;
  std::vector<float> out(p.first.size());
  for (size_t j = 0; j < out.size(); ++j) {
    const float a = add ? second[j] : 0.0f;
    float v;
    if (p.interior[j] || p.later.empty()) {
      v = add ? p.first[j] + a : p.first[j];
    } else {
      float d = p.first[j];
      for (size_t b = 0; b + 1 < p.later.size(); ++b) d = p.later[b][j] + d;
      v = p.later.back()[j];
      if (add) v = v + a;
      v = v + d;
    }
    out[j] = relu_ ? relu(v) : v;
  }
  return out;
}

}  // namespace blk2x3_reference

#endif
