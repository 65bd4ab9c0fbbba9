// The ordered reference of the 1x7 blocked convolution on n16chw tensors, every output float
// of this convolution's blocks (padding lanes included, from zero weights and bias): interior
// tiles (the window of all 7 pixels inside the input) continue one chain across input-channel
// blocks from the bias; edge tiles sum each block on its own (the first from the bias, the
// later ones from +0) and merge it: (block sum + second input) + running output, then ReLU.
// The unpadded 1x1 stride-1 plane is one row. Other floats keep the fill value.
#ifndef YEW_RUNTIME_X86_GENERATED_TESTS_CONV_BLK1X7_REFERENCE_H
#define YEW_RUNTIME_X86_GENERATED_TESTS_CONV_BLK1X7_REFERENCE_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace yew_blk1x7_ref {

struct Shape {
  int K, S, N, IC, H, W, OC, ph, pw, code;
  int sliceBlocksBefore = 0, sliceBlocksAfter = 0;  // channel-offset mode when either is set
};
inline std::string describe(const Shape &s) {
  return "k" + std::to_string(s.K) + "s" + std::to_string(s.S) + " N" + std::to_string(s.N) +
         " IC" + std::to_string(s.IC) + " " + std::to_string(s.H) + "x" + std::to_string(s.W) +
         " OC" + std::to_string(s.OC) + " pad " + std::to_string(s.ph) + "," + std::to_string(s.pw) +
         " code " + std::to_string(s.code) + " slice " + std::to_string(s.sliceBlocksBefore) + "+" +
         std::to_string(s.sliceBlocksAfter);
}

struct Data {
  std::vector<float> in, w, bias, second;  // in n16chw (NaN padding lanes), w OC x IC x K x K
};

inline int outH(const Shape &s, int64_t h) { return int((h + 2 * s.ph - s.K) / s.S + 1); }

// The ordered reference of every output float, padding lanes included (zero weights and bias).
inline std::vector<float> reference(const Shape &s, const Data &d, int64_t outImage, int64_t offset,
                             size_t total, float fill) {
  const bool fold = s.K == 1 && s.S == 1 && s.ph == 0 && s.pw == 0;
  const int64_t h = fold ? 1 : s.H, w = fold ? int64_t{s.H} * s.W : s.W;
  const int64_t OH = outH(s, h), OW = (w + 2 * s.pw - s.K) / s.S + 1, P = 6 * s.S + s.K;
  const int64_t OC16 = (int64_t{s.OC} + 15) / 16 * 16, ICB = (s.IC + 15) / 16;
  const int icblk = std::min(s.IC, s.K == 1 ? 256 : 64);
  std::vector<float> out(total, fill);
  const bool add = s.code >= 2, rl = s.code == 1 || s.code == 3;
  for (int64_t n = 0; n < s.N; ++n)
    for (int64_t oc = 0; oc < OC16; ++oc)
      for (int64_t y = 0; y < OH; ++y)
        for (int64_t x = 0; x < OW; ++x) {
          const int64_t col = x / 7 * 7, ih0 = s.S * y - s.ph, iw0 = s.S * col - s.pw;
          const bool interior = ih0 >= 0 && ih0 + s.K <= h && iw0 >= 0 && iw0 + P <= w;
          const int64_t at = offset + n * outImage + (oc / 16) * OH * OW * 16 + (y * OW + x) * 16 + oc % 16;
          // The second input is stepped by the output's image stride, as the drivers step it.
          const float sec = add ? d.second[at - offset] : 0.0f;
          const float b = oc < s.OC ? d.bias[oc] : 0.0f;
          float run = b, merged = 0.0f;
          for (int ic0 = 0; ic0 < s.IC; ic0 += icblk) {
            const int len = std::min(icblk, s.IC - ic0);
            float t = interior ? run : (ic0 == 0 ? b : 0.0f);
            for (int r = 0; r < s.K; ++r)
              for (int c = 0; c < s.K; ++c) {
                const int64_t yy = s.S * y - s.ph + r, xx = s.S * x - s.pw + c;
                // Padding taps add +-0 to a sum that is never -0: leaving them out keeps the bits.
                if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
                for (int i = ic0; i < ic0 + len; ++i) {
                  const float wv = oc < s.OC ? d.w[((size_t(oc) * s.IC + i) * s.K + r) * s.K + c] : 0.0f;
                  t = std::fma(d.in[((n * ICB + i / 16) * h * w + yy * w + xx) * 16 + i % 16], wv, t);
                }
              }
            const bool last = ic0 + len >= s.IC;
            if (interior) {
              run = t;
            } else if (ic0 == 0) {
              merged = t;
              if (last && add) merged = merged + sec;
            } else {
              merged = last && add ? (t + sec) + merged : t + merged;
            }
          }
          float v = interior ? (add ? run + sec : run) : merged;
          out[at] = rl ? (v > 0.0f ? v : 0.0f) : v;
        }
  return out;
}

}  // namespace yew_blk1x7_ref

#endif
