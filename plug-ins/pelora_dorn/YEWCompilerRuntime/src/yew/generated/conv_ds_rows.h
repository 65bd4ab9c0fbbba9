// The operator library's depthwise tile rows (conv/depthwise/dw_tiles.inc) as constants, so
// that the runtime's copies take their register blocks, lanes and policy from the one table.
#ifndef YEW_GENERATED_CONV_DS_ROWS_H
#define YEW_GENERATED_CONV_DS_ROWS_H

namespace yew::generated::ds {

struct LibraryTile {
  const char *level;
  int k, s, rb, cb, lanes;
  bool fused;
};
struct LibraryLevel {
  const char *level;
  int lanes;
};

#define YNCR_DS_POLICY_Fused true
#define YNCR_DS_POLICY_ProductThenSum false
constexpr LibraryTile kLibraryTiles[] = {
#define YEW_DW_LEVEL(level, lanes)
#define YEW_DW_TILE(name, level, k, s, rb, cb, lanes, policy) \
  {#level, k, s, rb, cb, lanes, YNCR_DS_POLICY_##policy},
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL
};
constexpr LibraryLevel kLibraryLevels[] = {
#define YEW_DW_LEVEL(level, lanes) {#level, lanes},
#define YEW_DW_TILE(...)
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL
};
#undef YNCR_DS_POLICY_Fused
#undef YNCR_DS_POLICY_ProductThenSum

constexpr bool sameName(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The library's 3x3 tile of this copy (a library level) and stride.
constexpr const LibraryTile &tileOf(const char *copy, int s) {
  for (const LibraryTile &t : kLibraryTiles)
    if (sameName(t.level, copy) && t.k == 3 && t.s == s) return t;
  throw "no 3x3 tile of this level and stride in dw_tiles.inc";
}
constexpr int lanesOf(const char *copy) {
  for (const LibraryLevel &l : kLibraryLevels)
    if (sameName(l.level, copy)) return l.lanes;
  return 0;
}

}  // namespace yew::generated::ds

#endif
