// The filter layouts, output blocking, padded bias and tile lists the n16chw general direct
// families share. Their own layout (1x6, 1x7 and 2x3 tiles), which differs only in the
// input-channel limit: per group, blocks of B = min(ic, limit) input channels (the last one
// holds the rest densely); in each block the output channels in steps of 16, then the taps,
// then the block's channels, 16 outputs a line, zeros past the last output. And the lane-block
// layouts of L outputs a line (the nchw input families and the level-0x1000 sizes). Included
// only by units built for AVX with FMA.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_N16CHW_BLOCKED_FILTER_H
#define YEW_RUNTIME_X86_GENERATED_CONV_N16CHW_BLOCKED_FILTER_H

#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace yew::generated::n16chw_blocked {

// nb ceil(oc / 16) kh kw B 16 as the 32-bit product it is formed as (wrapping, not trapping:
// the kernel classes refuse a convolution whose product leaves int32).
inline int32_t groupFloats(int64_t ic, int64_t oc, int64_t kh, int64_t kw, int64_t limit) {
  const int64_t B = std::min(ic, limit);
  if (B <= 0) return 0;
  uint32_t v = static_cast<uint32_t>((ic + B - 1) / B);
  for (int64_t f : {(oc + 15) / 16, kh, kw, B, int64_t{16}}) v *= static_cast<uint32_t>(f);
  return static_cast<int32_t>(v);
}

// Every group's blocks and 64 bytes past them.
inline int64_t filterBytes(int64_t group, int64_t ic, int64_t oc, int64_t kh, int64_t kw,
                           int64_t limit) {
  return 4 * group * groupFloats(ic, oc, kh, kw, limit) + 64;
}

// weights (group, oc, ic, kh, kw) into the layout; every byte of filterBytes is written.
inline void packFilter(const float *weights, int64_t G, int64_t OC, int64_t IC, int64_t KH,
                       int64_t KW, int64_t limit, float *packed) {
  const int64_t bytes = filterBytes(G, IC, OC, KH, KW, limit);
  if (bytes > 0) memset(packed, 0, static_cast<size_t>(bytes));
  const int64_t B = std::min(IC, limit), T = KH * KW;
  if (B <= 0) return;
  const int64_t nb = (IC + B - 1) / B, full = IC / B * B, C16 = (OC + 15) / 16 * 16;
  for (int64_t g = 0; g < G; ++g)
    for (int64_t c = 0; c < IC; ++c) {
      const int64_t n = c < full ? B : IC - full;
      float *block = packed + (g * nb + c / B) * B * C16 * T;
      for (int64_t o = 0; o < OC; ++o)
        for (int64_t t = 0; t < T; ++t)
          block[(o / 16) * 16 * n * T + (t * n + c % B) * 16 + o % 16] =
              weights[((g * OC + o) * IC + c) * T + t];
    }
}

// Output channels per pass: as many as the L2 holds filters of one input block of perChannel
// bytes each, in steps of 16 and at least 16. Past 60 % of the channels but not all, half the
// cache, rounded up, balances the passes.
inline int64_t ocBlock(int64_t OC, int64_t perChannel, uint64_t l2) {
  // No input channel (a driver asked with ic 0 before it returns) is no divisor.
  if (perChannel <= 0) return 16;
  const auto fit = [&](uint64_t cache) {
    const uint64_t q = cache / static_cast<uint64_t>(perChannel);
    return std::max<int64_t>(
        16, q < static_cast<uint64_t>(std::max<int64_t>(OC, 0)) ? static_cast<int64_t>(q) : OC);
  };
  int64_t n = fit(l2) / 16 * 16;
  if (static_cast<double>(n) > static_cast<double>(OC) * 0.6 && n != OC)
    n = (fit(l2 / 2) + 15) / 16 * 16;
  return n;
}

// One group (oc, ic, taps) in blocks of L output lanes: per block each tap, per tap each input
// channel, one line of L outputs (zeros past oc).
template <int L>
void packLaneBlocks(const float *weights, int64_t OC, int64_t IC, int64_t T, float *packed) {
  if (OC <= 0 || IC <= 0 || T <= 0) return;
  for (int64_t b = 0; L * b < OC; ++b)
    for (int64_t t = 0; t < T; ++t)
      for (int64_t c = 0; c < IC; ++c) {
        float *line = packed + ((b * T + t) * IC + c) * L;
        for (int64_t l = 0; l < L; ++l) {
          const int64_t o = L * b + l;
          line[l] = o < OC ? weights[(o * IC + c) * T + t] : 0.0f;
        }
      }
}

// The level-0x1000 layout of one group: blocks of L output lanes, in each the input channels in
// steps of 16 (zeros past ic), each step tap-major, one line of L outputs per channel.
template <int L>
void packLaneBlocksBy16(const float *weights, int64_t OC, int64_t IC, int64_t T, float *packed) {
  if (OC <= 0 || IC <= 0 || T <= 0) return;
  const int64_t steps = (IC + 15) / 16;
  float *line = packed;
  for (int64_t b = 0; L * b < OC; ++b)
    for (int64_t s = 0; s < steps; ++s)
      for (int64_t t = 0; t < T; ++t)
        for (int64_t j = 0; j < 16; ++j, line += L) {
          const int64_t c = 16 * s + j;
          for (int64_t l = 0; l < L; ++l) {
            const int64_t o = L * b + l;
            line[l] = o < OC && c < IC ? weights[(o * IC + c) * T + t] : 0.0f;
          }
        }
}

// Its size: ceil16(ic) x ceil(oc / L) L x taps floats.
inline int64_t laneBlocksBy16Bytes(int64_t OC, int64_t IC, int64_t T, int64_t L) {
  return (IC + 15) / 16 * 16 * ((OC + L - 1) / L * L) * T * 4;
}

}  // namespace yew::generated::n16chw_blocked

namespace yew::generated {

inline int64_t ceil16(int64_t x) { return (x + 15) / 16 * 16; }

// The bias in whole 16-channel steps (oc > 0): bias itself when oc is a multiple of 16, else
// its copy in room (ceil16(oc) floats) with zeros past oc.
inline const float *paddedBias(const float *bias, int64_t oc, float *room) {
  if (oc % 16 == 0) return bias;
  memcpy(room, bias, static_cast<size_t>(oc) * sizeof(float));
  memset(room + oc, 0, static_cast<size_t>(ceil16(oc) - oc) * sizeof(float));
  return room;
}

// The origins (row, column) of the R x C tiles of an OH x OW output, row by row, at 2 t and
// 2 t + 1; returns their count.
inline int64_t listTiles(int32_t *tiles, int64_t OH, int64_t OW, int R, int C) {
  int64_t t = 0;
  for (int64_t r = 0; r < OH; r += R)
    for (int64_t c = 0; c < OW; c += C, ++t) {
      tiles[2 * t] = static_cast<int32_t>(r);
      tiles[2 * t + 1] = static_cast<int32_t>(c);
    }
  return t;
}

}  // namespace yew::generated

// Defines, inside yew::generated, a family's prefix_ic_block, prefix_packed_filter_group_bytes,
// prefix_packed_filter_bytes and prefix_pack_filter on the layout above with the input-channel
// limit limit(kh, kw).
#define YNCR_N16CHW_BLOCKED_PACKING(prefix, limit)                                             \
  int64_t prefix##_ic_block(const int32_t *ic, const int32_t *kh, const int32_t *kw) {         \
    return std::min<int64_t>(*ic, limit(*kh, *kw));                                            \
  }                                                                                            \
  int64_t prefix##_packed_filter_group_bytes(const int32_t *ic, const int32_t *oc,             \
                                             const int32_t *kh, const int32_t *kw) {           \
    return 4 * int64_t{n16chw_blocked::groupFloats(*ic, *oc, *kh, *kw, limit(*kh, *kw))};     \
  }                                                                                            \
  int64_t prefix##_packed_filter_bytes(const int32_t *group, const int32_t *ic,                \
                                       const int32_t *oc, const int32_t *kh,                   \
                                       const int32_t *kw) {                                    \
    return n16chw_blocked::filterBytes(*group, *ic, *oc, *kh, *kw, limit(*kh, *kw));          \
  }                                                                                            \
  void prefix##_pack_filter(const float *weights, const int32_t *group, const int32_t *oc,     \
                            const int32_t *ic, const int32_t *kh, const int32_t *kw,           \
                            float *packed) {                                                   \
    n16chw_blocked::packFilter(weights, *group, *oc, *ic, *kh, *kw, limit(*kh, *kw), packed); \
  }

// Defines, inside yew::generated, a family's prefix_pack_filter_isa4096 and
// prefix_packed_filter_bytes_isa4096 on the level-0x1000 layout of L output lanes.
#define YNCR_N16CHW_LANE_PACKING_ISA4096(prefix, L)                                             \
  void prefix##_pack_filter_isa4096(const float *weights, const int32_t *oc, const int32_t *ic, \
                                    const int32_t *kh, const int32_t *kw, float *packed) {      \
    n16chw_blocked::packLaneBlocksBy16<L>(weights, *oc, *ic, int64_t{*kh} * *kw, packed);       \
  }                                                                                             \
  int64_t prefix##_packed_filter_bytes_isa4096(const int32_t *oc, const int32_t *ic,            \
                                               const int32_t *kh, const int32_t *kw) {          \
    return n16chw_blocked::laneBlocksBy16Bytes(*oc, *ic, int64_t{*kh} * *kw, L);                \
  }

#endif
