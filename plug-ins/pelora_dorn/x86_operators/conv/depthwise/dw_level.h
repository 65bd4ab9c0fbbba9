// The depthwise family at one level: the template of the family's generated per-level sources,
// which include the level header (simd/level_<set>.h) first. Defines the level's pad and unpack
// and its tile kernels (each also as a C entry).
#include "conv/depthwise/dw_tile.h"

namespace yew_x86::conv {
using DwLanes = yew::simd::level::Lanes<float>;
}  // namespace yew_x86::conv

// The assertion ties the lane count in the list, which sets the driver's block size and the filter
// packing, to the width the templates step by; if they differed, the tile would read taps at the
// wrong offsets. The two pads differ only in the margin flag.
#define YEW_DW_LEVEL(level, lanes)                                                        \
  PELORA_AT_##level(                                                                      \
      static_assert(yew_x86::conv::DwLanes::W == lanes, "lanes of the level");            \
      void yew_x86::conv::dwPad_##level(YEW_DW_PAD_ARGS) {                                \
        dwPad<DwLanes, true>(input, inH, inW, left, right, top, bottom, n, destination);  \
      } void yew_x86::conv::dwPadPixels_##level(YEW_DW_PAD_ARGS) {                        \
        dwPad<DwLanes, false>(input, inH, inW, left, right, top, bottom, n, destination); \
      } void yew_x86::conv::dwUnpack_##level(YEW_DW_UNPACK_ARGS) {                        \
        dwUnpack<DwLanes>(staging, outH, outW, Cc, n, output);                            \
      })
// Filter size, stride and register block are template constants, which lets the tile's loops
// unroll fully. R and Cc must be multiples of rb and cb, since the tile stores whole register
// blocks. The 3 x 3 C entry has no extent parameters and computes them: stride 2 with R = 4 passes
// Hp = 3 + 2 * 3 = 9. The 5 and 7 entries pass on the caller's Hp and Wp.
#define YEW_DW_TILE(name, level, k, s, rb, cb, lanes, policy)                                \
  PELORA_AT_##level(                                                                         \
      static_assert(yew_x86::conv::DwLanes::W == lanes, "lanes of the level");               \
      void yew_x86::conv::dwTile_##name##_##level(YEW_DW_TILE_ARGS) {                        \
        dw_tile<k, s, rb, cb, DwLanes, yew_x86::policy>(padded, R, Cc, Hp, Wp, filters,      \
                                                        bias, staging);                      \
      } extern "C" void yew_x86_dwconv_##name##_tile_##level(YEW_DW_ENTRY_ARGS_##k) {        \
        yew_x86::conv::dwTile_##name##_##level(padded, R, Cc, YEW_DW_ENTRY_HP_##k(s),        \
                                               YEW_DW_ENTRY_WP_##k(s), filters, bias,        \
                                               staging);                                     \
      })
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL
