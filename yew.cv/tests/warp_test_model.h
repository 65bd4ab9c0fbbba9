// Shared by the warp kernel tests: a forced CPU flag word, pixel noise, and the plain model of
// what both warp paths share (visit order, border rules, neighbours); each test supplies the
// arithmetic of its path (source positions, conversions, blend).
#ifndef AUX_TESTS_WARP_TEST_MODEL_H
#define AUX_TESTS_WARP_TEST_MODEL_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "yew_common/cpu_info.h"

// Table rows of one element type: WARP_TEST_IF_U8_##T(row) keeps the row for uint8_t only,
// WARP_TEST_IF_F32_##T(row) for float only.
#define WARP_TEST_IF_U8_uint8_t(...) __VA_ARGS__
#define WARP_TEST_IF_U8_float(...)
#define WARP_TEST_IF_F32_uint8_t(...)
#define WARP_TEST_IF_F32_float(...) __VA_ARGS__

namespace warp_test {

using ForcedFlags = yew::common::ForcedCpuFlags;

template <typename T>
std::vector<T> noise(size_t n, std::mt19937 *rng) {
  std::vector<T> v(n);
  for (auto &x : v) {
    x = sizeof(T) == 1 ? static_cast<T>((*rng)() & 255) : static_cast<T>((*rng)() % 1000) / 4;
  }
  return v;
}

// A path's arithmetic: Position(x, y, &sx, &sy); Nearest(v) and Floor(v) give int32 positions
// (INT32_MIN when not a number or out of range); Blend(w[4], p[4]) gives the element from the
// four weights (top left, top right, bottom left, bottom right) and neighbour values.
template <typename T, class Position, class Nearest, class Floor, class Blend>
std::vector<T> modelWarp(const std::vector<T> &src, int sh, int sw, int ss, int cn, int dh,
                         int dw, int ds, bool nearest, int border, T bv, std::vector<T> out,
                         Position position, Nearest round_nearest, Floor round_floor,
                         Blend blend) {
  auto in = [&](int64_t c, int64_t r) { return c >= 0 && c < sw && r >= 0 && r < sh; };
  auto cl = [](int64_t v, int n) { return std::max<int64_t>(std::min<int64_t>(v, n - 1), 0); };
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      float sx, sy;
      position(x, y, &sx, &sy);
      T *o = &out[static_cast<size_t>(y) * ds + static_cast<size_t>(x) * cn];
      if (nearest) {
        int64_t c = round_nearest(sx), r = round_nearest(sy);
        if (border == 1) {
          c = cl(c, sw), r = cl(r, sh);
        } else if (!in(c, r)) {
          if (border == 0) {
            for (int i = 0; i < cn; ++i) o[i] = bv;
          }
          continue;
        }
        memcpy(o, &src[r * ss + c * cn], sizeof(T) * cn);
        continue;
      }
      const int32_t ix = round_floor(sx), iy = round_floor(sy);
      const float ax = sx - static_cast<float>(ix), ay = sy - static_cast<float>(iy);
      const float bx = 1 - ax, by = 1 - ay;
      const float w[4] = {bx * by, ax * by, bx * ay, ax * ay};
      int64_t cs[4] = {ix, int64_t{ix} + 1, ix, int64_t{ix} + 1};
      int64_t rs[4] = {iy, iy, int64_t{iy} + 1, int64_t{iy} + 1};
      bool all = true;
      for (int i = 0; i < 4; ++i) {
        if (border == 1) cs[i] = cl(cs[i], sw), rs[i] = cl(rs[i], sh);
        all = all && in(cs[i], rs[i]);
      }
      if (border == 5 && !all) continue;
      for (int c = 0; c < cn; ++c) {
        T p[4];
        for (int i = 0; i < 4; ++i) p[i] = in(cs[i], rs[i]) ? src[rs[i] * ss + cs[i] * cn + c] : bv;
        o[c] = blend(w, p);
      }
    }
  }
  return out;
}

}  // namespace warp_test

#endif
