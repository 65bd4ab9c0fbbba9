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

extern "C" {
#define YEW_DW_TILE(name, level, k, s, rb, cb, lanes, policy) \
  void yew_x86_dwconv_##name##_tile_##level(YEW_DW_ENTRY_ARGS_##k);
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
}

namespace yew_x86::conv {
#define YEW_DW_TILE(name, level, k, s, rb, cb, lanes, policy) \
  void dwTile_##name##_##level(YEW_DW_TILE_ARGS);
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
}  // namespace yew_x86::conv

namespace yew_x86::conv {

using DwTileFn = void (*)(YEW_DW_TILE_ARGS);

struct DwTileRow {
  const char *name;
  Level level;
  int k, stride, rb, cb, lanes;
  bool fused;
  DwTileFn fn;
};

extern const DwTileRow kDwTileRows[10];

// The row of exactly this level, filter and stride, or nullptr.
const DwTileRow *dwTileFor(Level level, int k, int stride);

struct DwGeometry {
  int64_t outH, outW, R, Cc, Hp, Wp;
  int64_t bytes;  // (Hp Wp + R Cc) x lanes x 4
};

// False when the shape yields no output or a size that does not fit in 64 bits.
bool dwGeometry(const DwTileRow &row, int64_t inH, int64_t inW, int64_t padH, int64_t padW,
                DwGeometry *g);

}  // namespace yew_x86::conv

#endif
