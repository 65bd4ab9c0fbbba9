// The references declared in intensity_reference.h.
#include "intensity_reference.h"

#include <math.h>

#include <algorithm>

namespace yew_cv_ref {

float ref_luma_mean(const Image<uint8_t> &im) {
  float s = 0;
  for (int r = 0; r < im.h; ++r) {
    for (int x = 0; x < im.w; ++x) {
      s = static_cast<float>(
          ((0.587 * im.at(r, x, 1) + 0.299 * im.at(r, x, 0)) + 0.114 * im.at(r, x, 2)) + s);
    }
  }
  return s / static_cast<float>(im.w * im.h);
}

// One step of the running sum, byte 0 weighted 0.299.
float luma_step(float s, const uint8_t *p) {
  return static_cast<float>(((0.587 * p[1] + 0.299 * p[0]) + 0.114 * p[2]) + s);
}

// Pixels whose term over the float grid 2^(e-23) of the binade at k = 23 - e is exactly half-way
// between two steps: 299 b0 + 587 b1 + 114 b2 = 1000 x the term, so T 2^k / 1000 is an odd
// multiple of 1/2. Only k <= 2 has any.
std::vector<std::array<uint8_t, 3>> tie_pixels(int k) {
  std::vector<std::array<uint8_t, 3>> out;
  if (k > 2) return out;
  // T = odd multiple of 500 x 2^-k: the residue class of 1000 x 2^-k (k <= 0), or of 500 and
  // 250 at k = 1 and 2.
  const int64_t m = k <= 0 ? 1000LL << -k : 1000 >> k, r = m / 2;
  for (int b0 = 0; b0 < 256 && out.size() < 24; b0 += 7) {
    for (int b1 = 0; b1 < 256 && out.size() < 24; ++b1) {
      for (int64_t t = r; t <= 255000; t += m) {
        const int64_t rest = t - 299 * b0 - 587 * b1;
        if (rest >= 0 && rest % 114 == 0 && rest / 114 < 256) {
          out.push_back({static_cast<uint8_t>(b0), static_cast<uint8_t>(b1),
                         static_cast<uint8_t>(rest / 114)});
        }
      }
    }
  }
  return out;
}

// A picture built step by step along its own running sum: in every binade the sum passes, one
// pixel in tie_every is a tie there, one in white_every (if any) is white, to climb fast, and
// the rest random in lo..hi. With flat > 1 the ties come as flat stretches of that many pixels
// from a multiple of flat in the row (where the kernel's blocks and chunks start), between
// random pixels. Padding holds the canary.
Image<uint8_t> tie_picture(int w, int h, int pad, uint32_t tie_every, uint32_t white_every, int lo,
                           int hi, std::mt19937 *rng, int flat) {
  std::vector<std::vector<std::array<uint8_t, 3>>> ties;  // by 2 - k
  for (int k = 2; k >= -9; --k) ties.push_back(tie_pixels(k));
  Image<uint8_t> im;
  im.h = h, im.w = w, im.cn = 3, im.stride = 3 * w + pad;
  im.data.assign(static_cast<size_t>(h) * im.stride, pelora::testing::kCanary);
  float s = 0.0f;
  for (int r = 0; r < h; ++r) {
    int tie_left = 0;  // pixels of the current flat stretch still to come
    for (int x = 0; x < w; ++x) {
      uint8_t *p = &im.at(r, x);
      if (tie_left > 0) {
        std::copy(p - 3, p, p);
        --tie_left;
        s = luma_step(s, p);
        continue;
      }
      const uint32_t u = (*rng)(), v = (*rng)();
      const int at = s >= 256.0f ? ilogbf(s) - 21 : -1;  // 2 - k
      if (at >= 0 && at < static_cast<int>(ties.size()) && !ties[at].empty() &&
          u % tie_every == 0 && x % flat == 0) {
        const auto &t = ties[at][v % ties[at].size()];
        std::copy(t.begin(), t.end(), p);
        tie_left = flat - 1;
      } else if (white_every && u / 65536 % white_every == 0) {
        p[0] = p[1] = p[2] = 255;
      } else {
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<uint8_t>(lo + (v >> (8 * c)) % 256 % (hi - lo + 1));
      }
      s = luma_step(s, p);
    }
  }
  return im;
}

// Every colour once: 4096 x 4096 pixels (the fourth byte varies too), made once per process.
const Image<uint8_t> &colour_cube(int cn) {
  static Image<uint8_t> cubes[2];
  Image<uint8_t> &im = cubes[cn == 4];
  if (im.data.empty()) {
    im.w = 4096, im.h = 4096, im.cn = cn, im.stride = 4096 * cn;
    im.data.resize(static_cast<size_t>(im.h) * im.stride);
    for (uint32_t i = 0; i < (1u << 24); ++i) {
      uint8_t *p = im.ptr() + static_cast<size_t>(i) * cn;
      p[0] = i & 255, p[1] = (i >> 8) & 255, p[2] = i >> 16;
      if (cn == 4) p[3] = static_cast<uint8_t>(i * 7);
    }
  }
  return im;
}

// HSV to colour as written: single-precision scaling, sector rows, +0.5 and truncation.
void ref_hsv_to_bgr(int H, int S, int V, int range, uint8_t out[3]) {
  const float s = S * 0.003921569f, v = V * 0.003921569f;
  float c[3];
  if (s == 0.0f) {
    c[0] = c[1] = c[2] = v;
  } else {
    float h = range == 180 ? static_cast<float>(2 * H) * 0.016666668f : H * (6.0f / 256.0f);
    while (h < 0) h += 6;
    while (h >= 6) h -= 6;
    int sector = static_cast<int>(floorf(h));
    float f = h - sector;
    if (sector < 0 || sector > 5) sector = 0, f = 0;
    const float tab[4] = {v, v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))};
    static const int rows[6][3] = {{1, 3, 0}, {1, 0, 2}, {3, 0, 1},
                                   {0, 2, 1}, {0, 1, 3}, {2, 1, 0}};
    for (int k2 = 0; k2 < 3; ++k2) c[k2] = tab[rows[sector][k2]];
  }
  for (int k2 = 0; k2 < 3; ++k2) out[k2] = static_cast<uint8_t>(double{c[k2] * 255.0f} + 0.5);
}

// ref_hsv_to_bgr over a whole continuous picture of HSV triples, into cn channels (blue first
// unless blue is 2; alpha 255).
std::vector<uint8_t> ref_colour_from_hsv(const Image<uint8_t> &hsv, int cn, int blue, int range) {
  const size_t n = static_cast<size_t>(hsv.w) * hsv.h;
  std::vector<uint8_t> want(cn * n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t *p = hsv.ptr() + 3 * i;
    uint8_t bgr[3];
    ref_hsv_to_bgr(p[0], p[1], p[2], range, bgr);
    for (int c = 0; c < 3; ++c) want[cn * i + (blue == 0 ? c : 2 - c)] = bgr[c];
    if (cn == 4) want[cn * i + 3] = 255;
  }
  return want;
}

}  // namespace yew_cv_ref
