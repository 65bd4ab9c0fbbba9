// The depthwise tile-kernel family (dw_tiles.inc) and the geometry its drivers derive from a
// row; read by the drivers and the tests.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_DEPTHWISE_DW_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_CONV_DEPTHWISE_DW_KERNELS_H

#include <stdint.h>

#include "isa_dispatch.h"

// (padded block, R, Cc, Hp, Wp, packed filters of the block, bias of the block, staging block):
// the padded and staging blocks are aligned to the lane width.
#define YEW_DW_TILE_ARGS                                                                    \
  const float *padded, int R, int Cc, int Hp, int Wp, const float *filters, const float *bias, \
      float *staging

// The exported tile kernels: the 3 x 3 ones take (padded, R, Cc, filters, bias, staging) and
// derive Hp and Wp; the larger filters take the extents.
#define YEW_DW_ENTRY_ARGS_3 \
  const float *padded, int R, int Cc, const float *filters, const float *bias, float *staging
#define YEW_DW_ENTRY_ARGS_5 YEW_DW_TILE_ARGS
#define YEW_DW_ENTRY_ARGS_7 YEW_DW_TILE_ARGS
#define YEW_DW_ENTRY_HP_3(s) 3 + (s) * (R - 1)
#define YEW_DW_ENTRY_WP_3(s) 3 + (s) * (Cc - 1)
#define YEW_DW_ENTRY_HP_5(s) Hp
#define YEW_DW_ENTRY_WP_5(s) Wp
#define YEW_DW_ENTRY_HP_7(s) Hp
#define YEW_DW_ENTRY_WP_7(s) Wp

// (channel-major input, inH, inW, left, right, top, bottom, channels n <= lanes, pixels) and
// (staging block, outH, outW, Cc, n, channel-major output): see yew_x86_dwconv_pad8.
#define YEW_DW_PAD_ARGS                                                                      \
  const float *input, int inH, int inW, int left, int right, int top, int bottom, int n,     \
      float *destination
#define YEW_DW_UNPACK_ARGS \
  const float *staging, int outH, int outW, int Cc, int n, float *output

extern "C" {
#define YEW_DW_LEVEL(level, lanes)
#define YEW_DW_TILE(name, level, k, s, rb, cb, lanes, policy) \
  void yew_x86_dwconv_##name##_tile_##level(YEW_DW_ENTRY_ARGS_##k);
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL
}

namespace yew_x86::conv {
#define YEW_DW_LEVEL(level, lanes)           \
  void dwPad_##level(YEW_DW_PAD_ARGS);       \
  void dwPadPixels_##level(YEW_DW_PAD_ARGS); \
  void dwUnpack_##level(YEW_DW_UNPACK_ARGS);
#define YEW_DW_TILE(name, level, k, s, rb, cb, lanes, policy) \
  void dwTile_##name##_##level(YEW_DW_TILE_ARGS);
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL
}  // namespace yew_x86::conv

namespace yew_x86::conv {

using DwTileFn = void (*)(YEW_DW_TILE_ARGS);
using DwPadFn = void (*)(YEW_DW_PAD_ARGS);
using DwUnpackFn = void (*)(YEW_DW_UNPACK_ARGS);

// One level of the family: its lane width and the transposes into and out of its pixels
// (padPixels: the pad without its margins, which it leaves as they are).
struct DwLevelRow {
  Level level;
  int lanes;
  DwPadFn pad, padPixels;
  DwUnpackFn unpack;
};

// One per YEW_DW_LEVEL and YEW_DW_TILE row of dw_tiles.inc.
constexpr unsigned kDwLevelCount = 0
#define YEW_DW_LEVEL(...) +1
#define YEW_DW_TILE(...)
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL
    ;
constexpr unsigned kDwTileCount = 0
#define YEW_DW_LEVEL(...)
#define YEW_DW_TILE(...) +1
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL
    ;
extern const DwLevelRow kDwLevelRows[kDwLevelCount];

// The row of exactly this level, or nullptr.
const DwLevelRow *dwLevelFor(Level level);
// Whether some tile row of exactly this level has a k x k filter.
bool dwServes(Level level, int k);

struct DwTileRow {
  const char *name;
  Level level;
  int k, stride, rb, cb, lanes;
  bool fused;
  DwTileFn fn;
};

extern const DwTileRow kDwTileRows[kDwTileCount];

// The row of exactly this level, filter and stride, or nullptr.
const DwTileRow *dwTileFor(Level level, int k, int stride);

struct DwGeometry {
  int64_t outH, outW, R, Cc, Hp, Wp;
  int64_t bytes;  // (Hp Wp + R Cc) x lanes x 4
};

// One driver run: the tile row of (level, k, s) over Nc channel planes, nothing without a row.
void dwRun(Level level, int k, int s, const float *input, int inH, int inW, int padH, int padW,
           const float *filters, const float *bias, int Nc, float *ws, float *output);

// False when the shape yields no output or a size that does not fit in 64 bits.
bool dwGeometry(const DwTileRow &row, int64_t inH, int64_t inW, int64_t padH, int64_t padW,
                DwGeometry *g);

}  // namespace yew_x86::conv

#endif
