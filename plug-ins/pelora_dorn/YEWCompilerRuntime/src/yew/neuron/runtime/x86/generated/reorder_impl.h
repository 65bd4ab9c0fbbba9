// The reorder template: images, 16-channel blocks, groups of 8 pixels and halves of 8 channels;
// a full 8x8 tile moves through Tile (a transpose), every other tile element by element, and the
// padding lanes of the last block are zeroed. Included by one source per instance; everything
// here has internal linkage so that instances built for different instruction sets stay apart.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_REORDER_IMPL_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_REORDER_IMPL_H

#include <stdint.h>

namespace yew::neuron::runtime::x86 {
namespace {

// C from the two factors; false when both differ from 1.
inline bool reorderChannels(const int32_t *c_outer, const int32_t *c_inner, int32_t *c) {
  if (*c_outer == 1) {
    *c = *c_inner;
    return true;
  }
  if (*c_inner == 1) {
    *c = *c_outer;
    return true;
  }
  return false;
}

// Calls tile(nchwStart, blockedStart, pixels, channels, channelsInBlock, pixelStart) for every
// tile of image b, block c0 and pixel group p0, in the nest order; offsets in 64 bits.
template <class Visit>
inline void forEachTile(int32_t n, int32_t C, int32_t S, Visit &&visit) {
  const int64_t Cp = (static_cast<int64_t>(C) + 15) / 16 * 16;
  for (int64_t b = 0; b < n; ++b)
    for (int32_t c0 = 0; c0 < C; c0 += 16) {
      const int32_t cb = C - c0 < 16 ? C - c0 : 16;
      for (int32_t p0 = 0; p0 < S; p0 += 8) {
        const int32_t pn = S - p0 < 8 ? S - p0 : 8;
        const int64_t blocked = (b * Cp + c0) * S + 16 * static_cast<int64_t>(p0);
        for (int32_t h0 = 0; h0 < cb; h0 += 8) {
          const int32_t hn = cb - h0 < 8 ? cb - h0 : 8;
          const int64_t plain = (b * C + c0 + h0) * static_cast<int64_t>(S) + p0;
          visit(plain, blocked + h0, pn, hn, cb, false);
        }
        if (cb < 16) visit(0, blocked, pn, 0, cb, true);
      }
    }
}

template <class Tile>
void reorderToBlocked(const float *src, float *dst, const int32_t *n, const int32_t *c_outer,
                      const int32_t *c_inner, const int32_t *spatial) {
  int32_t C;
  if (!reorderChannels(c_outer, c_inner, &C)) return;
  const int32_t S = *spatial;
  forEachTile(*n, C, S, [&](int64_t plain, int64_t blocked, int32_t pn, int32_t hn, int32_t cb,
                            bool padding) {
    float *d = dst + blocked;
    if (padding) {
      for (int32_t i = 0; i < pn; ++i)
        for (int32_t k = cb; k < 16; ++k) d[16 * i + k] = 0.0f;
      return;
    }
    const float *s = src + plain;
    if (pn == 8 && hn == 8) {
      Tile::toBlocked(s, S, d);
      return;
    }
    for (int32_t i = 0; i < pn; ++i)
      for (int32_t k = 0; k < hn; ++k) d[16 * i + k] = s[static_cast<int64_t>(k) * S + i];
  });
}

template <class Tile>
void reorderToPlain(const float *src, float *dst, const int32_t *n, const int32_t *c_outer,
                    const int32_t *c_inner, const int32_t *spatial) {
  int32_t C;
  if (!reorderChannels(c_outer, c_inner, &C)) return;
  const int32_t S = *spatial;
  forEachTile(*n, C, S, [&](int64_t plain, int64_t blocked, int32_t pn, int32_t hn, int32_t,
                            bool padding) {
    if (padding) return;  // padding lanes are never read
    const float *s = src + blocked;
    float *d = dst + plain;
    if (pn == 8 && hn == 8) {
      Tile::toPlain(s, d, S);
      return;
    }
    for (int32_t i = 0; i < pn; ++i)
      for (int32_t k = 0; k < hn; ++k) d[static_cast<int64_t>(k) * S + i] = s[16 * i + k];
  });
}

// A tile moved element by element: the same result as the transposing tiles.
struct ScalarTile {
  // 8 channel rows (stride S) -> 8 pixel vectors (stride 16).
  static void toBlocked(const float *s, int32_t S, float *d) {
    for (int32_t i = 0; i < 8; ++i)
      for (int32_t k = 0; k < 8; ++k) d[16 * i + k] = s[static_cast<int64_t>(k) * S + i];
  }
  static void toPlain(const float *s, float *d, int32_t S) {
    for (int32_t i = 0; i < 8; ++i)
      for (int32_t k = 0; k < 8; ++k) d[static_cast<int64_t>(k) * S + i] = s[16 * i + k];
  }
};

}  // namespace

// The pair of reorders of one tile: reorderNchwToN16chw<name> and reorderN16chwToNchw<name>.
#define YEW_REORDER_INSTANCES(Tile, name)                           \
  void reorderNchwToN16chw##name(YEW_REORDER_ARGS) {                \
    reorderToBlocked<Tile>(src, dst, n, c_outer, c_inner, spatial); \
  }                                                                 \
  void reorderN16chwToNchw##name(YEW_REORDER_ARGS) {                \
    reorderToPlain<Tile>(src, dst, n, c_outer, c_inner, spatial);   \
  }

}  // namespace yew::neuron::runtime::x86

#endif
