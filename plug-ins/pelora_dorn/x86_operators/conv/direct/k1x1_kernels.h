// The 1x1 FMA micro-kernel family and the blocking it shares with the packing: one table
// (k1x1_kernels.inc) read by the driver and the tests.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_DIRECT_K1X1_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_CONV_DIRECT_K1X1_KERNELS_H

#include <stdint.h>

namespace yew_x86::conv {

// out: channel o at pixel t (rows P apart); in: first channel of the block at pixel t (source in
// only); quad: packed weights of channels o.. for the block; ws: staged tile (row i at w x i);
// bias: at channel o (phase bias only, NULL reads as 0); mask: 8 lanes (tile 8m only).
using K1x1Fn = void (*)(float *out, const float *in, const float *quad, float *ws,
                        const float *bias, int64_t P, int wb, const int32_t *mask);

enum K1x1Tile { kTile24 = 0, kTile16 = 1, kTile8 = 2, kTile8m = 3 };

struct K1x1Row {
  const char *name;
  bool add;      // phase add (else bias)
  bool from_in;  // source in (else ws)
  K1x1Tile tile;
  int channels;
  K1x1Fn fn;
};

// One per row of k1x1_kernels.inc.
constexpr int kK1x1Count = 0
#define YEW_K1X1(phase, source, tile, channels) +1
#include "conv/direct/k1x1_kernels.inc"
#undef YEW_K1X1
    ;
extern const K1x1Row kK1x1Rows[kK1x1Count];

// Position of a member in the table, which lists phase bias before add, then source in before
// ws, then the tiles in enum order, then 1 to 4 channels.
inline int k1x1Index(bool add, bool from_in, K1x1Tile tile, int channels) {
  return ((add ? 2 : 0) + (from_in ? 0 : 1)) * 16 + static_cast<int>(tile) * 4 + channels - 1;
}

// Input-channel block: all of Cin while Cout4 x Cin <= 275251.2, else at most 256.
inline int64_t k1x1BlockIn(int64_t Cin, int64_t Cout4) {
  return Cout4 * Cin * 5 <= 1376256 ? Cin : (Cin < 256 ? Cin : 256);
}

// Output-channel block: one block's packed weights take at most 256 KiB before rounding to 4.
inline int64_t k1x1BlockOut(int64_t Cin, int64_t Cout4, int64_t Bc) {
  if (Cout4 * Cin * 5 <= 1376256) return Cout4;
  int64_t b = 65536 / Bc;
  if (b > Cout4) b = Cout4;
  return (b + 3) / 4 * 4;
}

inline int64_t roundUp4(int64_t v) { return (v + 3) / 4 * 4; }

}  // namespace yew_x86::conv

#endif
