// Depthwise convolution, plain parts: the tile table, the drivers (pad, tile, unpack per
// channel block), the filter packing and the packed and workspace sizes.
#include <string.h>

#include "conv/depthwise/dw_kernels.h"
#include "yew_x86_conv_pointwise.h"

namespace yew_x86::conv {

// Each policy name in dw_tiles.inc is pasted onto YEW_DW_POLICY_ to fill the fused column, so a
// new policy needs its own define here or the table does not compile.
#define YEW_DW_POLICY_Fused true
#define YEW_DW_POLICY_ProductThenSum false
// Tile rows from dw_tiles.inc become table rows, while the empty YEW_DW_LEVEL drops the level rows
// of the same list. The row order is the list's order, which decides which row the lookup below
// finds first.
const DwTileRow kDwTileRows[kDwTileCount] = {
#define YEW_DW_LEVEL(level, lanes)
#define YEW_DW_TILE(name, level, k, s, rb, cb, lanes, policy)                                \
  {#name "_tile_" #level, levelNamed(#level), k, s, rb, cb, lanes, YEW_DW_POLICY_##policy,     \
   dwTile_##name##_##level},
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL
};

// The same list read the other way round: here the tile rows expand to nothing and each level row
// supplies its lane count, both pads and the unpack.
const DwLevelRow kDwLevelRows[kDwLevelCount] = {
#define YEW_DW_LEVEL(level, lanes) \
  {levelNamed(#level), lanes, dwPad_##level, dwPadPixels_##level, dwUnpack_##level},
#define YEW_DW_TILE(...)
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL
};

// An exact match on all three keys. There is no fallback to another level or stride, so callers
// must handle nullptr.
const DwTileRow *dwTileFor(Level level, int k, int stride) {
  for (const DwTileRow &r : kDwTileRows)
    if (r.level == level && r.k == k && r.stride == stride) return &r;
  return nullptr;
}

const DwLevelRow *dwLevelFor(Level level) {
  for (const DwLevelRow &r : kDwLevelRows)
    if (r.level == level) return &r;
  return nullptr;
}

// The stride is left out on purpose: packed filters have the same layout for every stride, so
// packing asks only whether the filter size exists at the level.
bool dwServes(Level level, int k) {
  for (const DwTileRow &r : kDwTileRows)
    if (r.level == level && r.k == k) return true;
  return false;
}

namespace {

// True when the product fits; on overflow out still receives the wrapped value, so it must not be
// used.
bool mul(int64_t a, int64_t b, int64_t *out) { return !__builtin_mul_overflow(a, b, out); }

// For v >= 0 and m > 0: 13 with m = 6 gives 18 / 6 * 6 = 18, and 12 stays 12.
int64_t roundUp(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

}  // namespace

// Worked example with k = 3, stride 2, rb = 4, inH = 10, padH = 1: outH = (12 - 3) / 2 + 1 = 5, R
// = 8, Hp = 3 + 2 * 7 = 17. Some fields of g may already be written when the result is false.
bool dwGeometry(const DwTileRow &row, int64_t inH, int64_t inW, int64_t padH, int64_t padW,
                DwGeometry *g) {
  if (inH <= 0 || inW <= 0 || padH < 0 || padW < 0) return false;
  const int64_t k = row.k, s = row.stride;
  // Must come before the divisions: with a padded height one short of k and stride 2, -1 / 2
  // truncates to 0 and would report one output row.
  if (inH + 2 * padH < k || inW + 2 * padW < k) return false;
  g->outH = (inH + 2 * padH - k) / s + 1;
  g->outW = (inW + 2 * padW - k) / s + 1;
  // The tile writes whole rb x cb register blocks, so the staging extents are rounded up, and the
  // padded extents below cover the input those extra pixels read.
  g->R = roundUp(g->outH, row.rb);
  g->Cc = roundUp(g->outW, row.cb);
  g->Hp = k + s * (g->R - 1);
  g->Wp = k + s * (g->Cc - 1);
  int64_t in = 0, out = 0, sum = 0;
  if (!mul(g->Hp, g->Wp, &in) || !mul(g->R, g->Cc, &out) || __builtin_add_overflow(in, out, &sum) ||
      !mul(sum, int64_t{row.lanes} * 4, &g->bytes))
    return false;
  // The kernels take the extents as ints.
  return g->Hp <= INT32_MAX && g->Wp <= INT32_MAX;
}

// The workspace holds one padded block followed by one staging block, and both are reused for
// every group of B channels. Invalid arguments or a missing row return without writing output.
void dwRun(Level level, int k, int s, const float *input, int inH, int inW, int padH, int padW,
           const float *filters, const float *bias, int Nc, float *ws, float *output) {
  const DwTileRow *row = dwTileFor(level, k, s);
  const DwLevelRow *lv = dwLevelFor(level);
  DwGeometry g;
  if (!row || !lv || !input || !filters || !ws || !output || Nc <= 0 ||
      !dwGeometry(*row, inH, inW, padH, padW, &g))
    return;
  const int B = row->lanes;
  const DwUnpackFn unpack = lv->unpack;
  // Either margin can be negative when the stride never reaches the last input pixels: inH = 10,
  // padH = 0, k = 3, stride 2 and R = 4 give Hp = 9 and bottom = -1, and the pad then skips the
  // last row.
  const int bottom = static_cast<int>(g.Hp - padH - inH), right = static_cast<int>(g.Wp - padW - inW);
  // The offset is a whole number of B-float pixels, so staging is aligned to the lane width
  // whenever ws is.
  float *staging = ws + g.Hp * g.Wp * B;
  const int64_t inPlane = int64_t{inH} * inW, outPlane = g.outH * g.outW;
  for (int64_t c0 = 0; c0 < Nc; c0 += B) {
    // The last block may be partial: Nc = 10 with B = 8 runs blocks of 8 and 2. The pad zeroes the
    // unused lanes and the unpack writes only n planes.
    const int n = static_cast<int>(Nc - c0 < B ? Nc - c0 : B);
    // A copy, so that no bias value past Nc is read; a missing bias reads as zeros.
    alignas(32) float bv[8] = {};
    // The tile loads a full vector of B floats from bv, so its eight elements also bound the lane
    // count.
    for (int j = 0; j < n && bias; ++j) bv[j] = bias[c0 + j];
    // The tile writes only the staging block: the first block's zero margins serve them all.
    (c0 == 0 ? lv->pad : lv->padPixels)(input + c0 * inPlane, inH, inW, padW, right, padH, bottom,
                                        n, ws);
    // c0 is a multiple of B, so c0 * k * k is exactly where pack placed this block's taps.
    row->fn(ws, static_cast<int>(g.R), static_cast<int>(g.Cc), static_cast<int>(g.Hp),
            static_cast<int>(g.Wp), filters + c0 * k * k, bv, staging);
    // Cc is the row pitch of staging; the rounded-up rows and columns beyond outH x outW are
    // dropped here.
    unpack(staging, static_cast<int>(g.outH), static_cast<int>(g.outW), static_cast<int>(g.Cc), n,
           output + c0 * outPlane);
  }
}

namespace {

// Output is grouped by L channels, then tap, then lane. With L = 4 and a 3 x 3 filter, tap 2 of
// channel 5 moves from source[47] to packed[1 * 36 + 2 * 4 + 1] = packed[45].
void pack(int L, const float *source, int kh, int kw, int Ch, float *packed, bool serves) {
  if (!source || !packed || Ch <= 0 || kh != kw || !serves) return;
  const int64_t taps = int64_t{kh} * kw;
  for (int64_t q = 0; q * L < Ch; ++q)
    for (int64_t t = 0; t < taps; ++t)
      for (int64_t l = 0; l < L; ++l) {
        const int64_t c = q * L + l;
        // Lanes past Ch in the last block are zeroed, since the tile loads whole vectors of taps.
        packed[q * taps * L + t * L + l] = c < Ch ? source[c * taps + t] : 0.0f;
      }
}

// Size in bytes, with Ch rounded up to whole blocks as pack writes them: 10 channels, L = 8, 3 x 3
// give 16 * 9 * 4 = 576.
int64_t packedSize(int L, int kh, int kw, int Ch, bool serves) {
  if (Ch <= 0 || kh != kw || !serves) return 0;
  return (int64_t{Ch} + L - 1) / L * L * kh * kw * 4;
}

// Uses the same lookup and geometry as dwRun, so the reported size matches the layout it uses.
// Either result pointer may be null; an unserved shape reports flag 0 and 0 bytes.
void workspace(Level level, int H, int W, int kh, int kw, int sh, int sw, int ph, int pw,
               int32_t *flag, int64_t *bytes) {
  const DwTileRow *row = kh == kw && sh == sw ? dwTileFor(level, kh, sh) : nullptr;
  DwGeometry g;
  const bool ok = row && dwGeometry(*row, H, W, ph, pw, &g);
  if (flag) *flag = ok ? 1 : 0;
  if (bytes) *bytes = ok ? g.bytes : 0;
}

}  // namespace
}  // namespace yew_x86::conv

using yew_x86::Level;
using yew_x86::conv::dwRun;

extern "C" {

// A driver per tile row; per level the filter packing and the packed and workspace sizes; the
// 8- and 4-lane transposes of the avx and sse levels.
#define YEW_DW_LEVEL(level, lanes)                                                             \
  void yew_x86_conv_depthwise_pack_filter_##level(const float *source, int kernel_h,           \
                                                  int kernel_w, int Ch, float *packed) {       \
    const Level lv = yew_x86::levelNamed(#level);                                           \
    yew_x86::conv::pack(lanes, source, kernel_h, kernel_w, Ch, packed,                         \
                        yew_x86::conv::dwServes(lv, kernel_h));                                \
  }                                                                                            \
  int64_t yew_x86_conv_depthwise_packed_size_##level(int kernel_h, int kernel_w, int Ch) {     \
    const Level lv = yew_x86::levelNamed(#level);                                           \
    return yew_x86::conv::packedSize(lanes, kernel_h, kernel_w, Ch,                            \
                                     yew_x86::conv::dwServes(lv, kernel_h));                   \
  }                                                                                            \
  void yew_x86_conv_depthwise_workspace_size_##level(int H, int W, int kernel_h, int kernel_w, \
                                                     int stride_h, int stride_w, int pad_h,    \
                                                     int pad_w, int, int32_t *flag,            \
                                                     int64_t *bytes) {                         \
    yew_x86::conv::workspace(yew_x86::levelNamed(#level), H, W, kernel_h, kernel_w,         \
                             stride_h, stride_w, pad_h, pad_w, flag, bytes);                   \
  }
// The row's level, filter size and stride are fixed in each generated driver, so it looks up its
// own row whatever level is active.
#define YEW_DW_TILE(name, level, k, s, rb, cb, lanes, policy)                                  \
  void yew_x86_dwconv_##name##_##level(const float *input, int inH, int inW, int padH,         \
                                       int padW, const float *filters, const float *bias,      \
                                       int Nc, float *workspace, float *output) {              \
    dwRun(yew_x86::levelNamed(#level), k, s, input, inH, inW, padH, padW, filters, bias, Nc, \
          workspace, output);                                                                  \
  }
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL

// Takes the filter size at run time, but only square 5 and 7 with equal strides; other shapes
// return with output untouched, as does a stride that has no FMA row.
void yew_x86_dwconv_general_fma(const float *input, int inH, int inW, int padH, int padW,
                                int kernel_h, int kernel_w, int stride_h, int stride_w,
                                const float *filters, const float *bias, int Nc,
                                float *workspace, float *output) {
  if (kernel_h != kernel_w || stride_h != stride_w || (kernel_h != 5 && kernel_h != 7)) return;
  dwRun(Level::kFma, kernel_h, stride_h, input, inH, inW, padH, padW, filters, bias, Nc,
        workspace, output);
}

// Writes margins as well as pixels. The destination must be aligned to the lane width, because the
// pad uses aligned stores.
void yew_x86_dwconv_pad8(const float *input, int inH, int inW, int left, int right, int top,
                         int bottom, int n, float *destination) {
  yew_x86::conv::dwPad_avx(input, inH, inW, left, right, top, bottom, n, destination);
}
void yew_x86_dwconv_pad4_sse(const float *input, int inH, int inW, int left, int right,
                             int top, int bottom, int n, float *destination) {
  yew_x86::conv::dwPad_sse(input, inH, inW, left, right, top, bottom, n, destination);
}
// Cc is the staging pitch in pixels and may exceed outW. An n above the lane count writes nothing.
void yew_x86_dwconv_unpack8(const float *staging, int outH, int outW, int Cc, int n,
                            float *output) {
  yew_x86::conv::dwUnpack_avx(staging, outH, outW, Cc, n, output);
}
void yew_x86_dwconv_unpack4_sse(const float *staging, int outH, int outW, int Cc, int n,
                                float *output) {
  yew_x86::conv::dwUnpack_sse(staging, outH, outW, Cc, n, output);
}

// Answers for the level active at the call. Ch does not affect the size because dwRun reuses one
// block for all channels.
void yew_x86_conv_depthwise_workspace_size(int H, int W, int kernel_h, int kernel_w,
                                           int stride_h, int stride_w, int pad_h, int pad_w,
                                           int Ch, int32_t *flag, int64_t *bytes) {
  yew_x86::conv::workspace(yew_x86::activeLevel(), H, W, kernel_h, kernel_w, stride_h, stride_w,
                           pad_h, pad_w, flag, bytes);
  (void)Ch;
}

}  // extern "C"
