// The 2x3-block n16chw direct convolution at one set (conv_n16chw_general_direct_blk2x3_kernels.inc
// names avx_fma only, so the entries, epilogues, packers and sizes below are compiled once, for AVX
// with FMA, with the tables): one tile-kernel body per (table, post-operation), its four slot names
// as thin wrappers, one selector and one driver template over (KH, KW, S), and the table rows.
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv/n16chw_blocked_filter.h"
#include "yew/neuron/runtime/x86/generated/conv/n16chw_pixel.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3/conv_n16chw_general_direct_blk2x3_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3/conv_n16chw_general_direct_blk2x3_tile.h"

namespace yew::generated {
namespace blk2x3 {
namespace {

// Convolves tensors stored in blocks of sixteen channels, producing two output rows by three
// pixels per kernel call. The entry finds a table row by kernel shape and stride and calls its
// driver, which walks input-channel blocks, output-channel passes, images and tiles. Partial sums
// stay in the output between input-channel blocks, so the bias enters with the first block and the
// post-operation waits for the last. The driver divides one caller-supplied workspace itself, so
// its layout and the size functions must change together. The isa4096 functions at the end provide
// packing and sizes, while their execute does nothing.
#define YNCR_BLK2X3_POST_none kBlk2x3None
#define YNCR_BLK2X3_POST_relu kBlk2x3Relu
#define YNCR_BLK2X3_POST_add kBlk2x3Add
#define YNCR_BLK2X3_POST_addrelu kBlk2x3AddRelu

// The sixteen members of a table in slot order.
template <int KH, int KW, int S>
struct Slots {
  // Indexed by the sum selectTile forms, so the order of YNCR_BLK2X3_SLOTS and the offsets 4 and 8
  // used there must stay in step.
  static const Blk2x3TileFn fns[16];
};

// Slot base by post-operation code: none 3, relu 0, add 1, addrelu 2.
constexpr int kSlotBase[4] = {3, 0, 1, 2};

template <int KH, int KW, int S>
void selectTile(YNCR_BLK2X3_SELECT_ARGS) {
  // An unknown code would index past kSlotBase, so the call returns with dst untouched.
  if (post_op < 0 || post_op > 3) return;
  // Add 4 for a partial last input group and 8 for the last output group. With post_op 2, ic 20
  // and oc_more 0 the slot is 1 + 4 + 8 = 13, the add, oc8, icr member.
  const int slot = kSlotBase[post_op] + (ic % 16 != 0 ? 4 : 0) + (oc_more ? 0 : 8);
  Slots<KH, KW, S>::fns[slot](dst, src, filter, bias, ic, src_row_stride, src_blk_stride,
                              dst_row_stride, accumulate, addend);
}

// Interior tiles run through the selector on the tensors and continue their chain in the
// output from block to block; border tiles sum each block from zero on a zero-filled panel
// into a scratch tile and merge it through the block's epilogue.
template <int KH, int KW, int S>
void driver(YNCR_BLK2X3_DRIVER_ARGS) {
  if (ic < 1 || oc < 1) return;
  // A null fusion record means no post-operation and densely packed output images.
  const uint32_t flags = fusion ? fusion->flags : 0;
  const int32_t post = static_cast<int32_t>(flags & 3);
  // The extra-input table is dereferenced only when bit 1 asks for the addition, so it may be
  // unset otherwise.
  const float *second = (flags & 2) ? fusion->extra[0] : nullptr;
  // Widened to 64 bits before the padding is added. H = 5, ph = 1, KH = 3 and S = 2 give (5 + 2 -
  // 3) / 2 + 1 = 3 rows.
  const int64_t Ho = (int64_t{H} + 2 * ph - KH) / S + 1, Wo = (int64_t{W} + 2 * pw - KW) / S + 1;
  const int64_t C16o = ceil16(oc), HW = int64_t{H} * W, HoWo = Ho * Wo;
  const int64_t outImage = (flags & 0x20) ? int64_t{fusion->dst_image_stride} : C16o * HoWo;
  const int64_t inImage = ceil16(ic) * HW;
  // The workspace holds, in order, the tile list (two int32 per tile, hence 8 * T bytes), C16o
  // floats for the bias and the border panel.
  int32_t *tiles = static_cast<int32_t *>(workspace);
  const int64_t T = listTiles(tiles, Ho, Wo, 2, 3);
  const int32_t kh = KH, kw = KW;
  const int64_t ocb = conv_n16chw_general_direct_blk2x3_oc_block(&oc, &ic, &kh, &kw);
  const int64_t icb = conv_n16chw_general_direct_blk2x3_ic_block(&ic, &kh, &kw);
  float *biasCopy = reinterpret_cast<float *>(static_cast<char *>(workspace) + 8 * T);
  // Kernels load sixteen bias floats per output group, even when oc ends inside the group, so they
  // must read from the padded form.
  const float *b = paddedBias(bias, oc, biasCopy);
  float *panel = reinterpret_cast<float *>(static_cast<char *>(workspace) + 8 * T + 4 * C16o);
  alignas(32) float zeros[16];
  memset(zeros, 0, sizeof(zeros));
  alignas(32) float scratch[96];
  // Two output rows S apart need S + KH input rows, and three pixels need 2 * S + KW columns. A
  // 3x3 filter at stride 1 reads 4 rows by 5 columns.
  constexpr int64_t kPanelRows = S + KH, kPanelCols = 2 * S + KW;
  // The kernels take strides in bytes: one pixel is sixteen floats, so 64 bytes.
  const uint64_t inRow = static_cast<uint64_t>(W) * 64, inBlock = static_cast<uint64_t>(HW) * 64,
                 outRow = static_cast<uint64_t>(Wo) * 64;
  // A scratch row is three pixels of sixteen floats, 192 bytes; the two rows fill the 96 floats of
  // scratch.
  const uint64_t panelRow = kPanelCols * 64, panelBlock = kPanelRows * kPanelCols * 64,
                 scratchRow = 192;
  for (int64_t ic0 = 0; ic0 < ic; ic0 += icb) {
    const int32_t icn = static_cast<int32_t>(std::min<int64_t>(icb, ic - ic0));
    // From the second block on, dst already holds the sum of the earlier ones, so the kernel
    // starts from it and leaves the bias unread.
    const uint8_t accumulate = ic0 != 0;
    const bool last = ic0 + icn >= ic;
    const Blk2x3EpilogueFn merge =
        conv_n16chw_general_direct_blk2x3_select_epilogue(last, accumulate, post);
    // Applying ReLU before the last block would clip a partial sum that later channels could still
    // raise or lower, and an early addend would be counted again.
    const int32_t type = last ? post : kBlk2x3None;
    const int64_t groups = (icn + 15) / 16;
    // Border tiles use the none kernels, slot 3 or 7, because their post-operation happens in the
    // merge, after the stored sum has been added.
    const int noneSlot = 3 + (icn % 16 != 0 ? 4 : 0);
    for (int64_t oc0 = 0; oc0 < oc; oc0 += ocb) {
      const int64_t ocEnd = std::min<int64_t>(oc, oc0 + ocb);
      for (int64_t n = 0; n < N; ++n) {
        // ic0 is a multiple of 16 here, since more than one block occurs only when ic exceeds 64.
        // Skipping ic0 / 16 planes of HW * 16 floats is therefore ic0 * HW.
        const float *in = input + n * inImage + ic0 * HW;
        float *out = output + n * outImage;
        const float *sec = second ? second + n * outImage : nullptr;
        for (int64_t t = 0; t < T; ++t) {
          const int64_t r = tiles[2 * t], c = tiles[2 * t + 1];
          const int64_t iy = r * S - ph, ix = c * S - pw;
          // The whole input window must lie inside the image. This also guarantees that all 2x3
          // output pixels exist, so the kernel's full-tile store stays within the output plane.
          const bool interior = iy >= 0 && iy + kPanelRows <= H && ix >= 0 && ix + kPanelCols <= W;
          if (interior) {
            const float *src = in + (iy * W + ix) * 16;
            for (int64_t oc1 = oc0; oc1 < ocEnd; oc1 += 16) {
              const int64_t at = (oc1 / 16) * HoWo * 16 + (r * Wo + c) * 16;
              // Earlier input blocks take C16o * ic0 weights per tap, and earlier output groups in
              // this block oc1 * icn. For a 3x3 filter with C16o = 32, ic0 = 64, oc1 = 16 and icn
              // = 20 the offset is (2048 + 320) * 9 = 21312 floats.
              selectTile<KH, KW, S>(out + at, src, filter + (C16o * ic0 + oc1 * icn) * KH * KW,
                                b + oc1, icn, &inRow, &inBlock, &outRow, accumulate,
                                oc - oc1 > 16, type, sec ? sec + at : nullptr);
            }
            continue;
          }
          // Filled once per tile and input block, then reused by each output group of the pass, as
          // the input window does not depend on oc1.
          fillPanel16(panel, 16 * kPanelCols, 16 * kPanelCols * kPanelRows, in, HW * 16, H, W, iy,
                      ix, kPanelRows, kPanelCols, groups);
          // A border tile may overhang the output. With Ho = 5 the tile at r = 4 has one real row,
          // and merging the second would write outside the plane.
          const int64_t rows = std::min<int64_t>(2, Ho - r), cols = std::min<int64_t>(3, Wo - c);
          for (int64_t oc1 = oc0; oc1 < ocEnd; oc1 += 16) {
            // Each call starts a fresh sum with accumulate 0, so the bias goes in with the first
            // block only. Later blocks start from zeros, because the merge adds what is already
            // stored.
            Slots<KH, KW, S>::fns[noneSlot + (oc - oc1 > 16 ? 0 : 8)](
                scratch, panel, filter + (C16o * ic0 + oc1 * icn) * KH * KW,
                ic0 == 0 ? b + oc1 : zeros, icn, &panelRow, &panelBlock, &scratchRow, 0,
                nullptr);
            const int64_t at = (oc1 / 16) * HoWo * 16 + (r * Wo + c) * 16;
            // Scratch rows are 48 floats apart whatever cols is; only the cols * 16 floats that
            // exist in the output are merged.
            for (int64_t i = 0; i < rows; ++i)
              merge(out + at + i * Wo * 16, scratch + i * 48,
                    sec ? sec + at + i * Wo * 16 : nullptr, cols * 16);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace blk2x3

// Each row: its four bodies behind sixteen names, its slot list, selector and driver.
#define YNCR_BLK2X3_DEFINE_MEMBER(KH, KW, S, post, oc, icc)                                  \
  void YNCR_BLK2X3_MEMBER(KH, KW, S, post, oc, icc)(YNCR_BLK2X3_TILE_ARGS) {                 \
    blk2x3::tile<KH, KW, S, YNCR_BLK2X3_POST_##post>(dst, src, filter, bias, ic,              \
                                                     src_row_stride, src_blk_stride,          \
                                                     dst_row_stride, accumulate, addend);     \
  }
// The comma belongs to the macro so that the sixteen expansions form an initializer list.
#define YNCR_BLK2X3_SLOT_FN(KH, KW, S, post, oc, icc) YNCR_BLK2X3_MEMBER(KH, KW, S, post, oc, icc),
// The specialized fns array comes before the selector and driver that instantiate its users, since
// an explicit specialization must precede any use that would instantiate it implicitly.
#define YNCR_BLK2X3(set, KH, KW, S)                                                          \
  PELORA_AT_##set(                                                                           \
      YNCR_BLK2X3_SLOTS(YNCR_BLK2X3_DEFINE_MEMBER, KH, KW, S) template <>                    \
      const Blk2x3TileFn blk2x3::Slots<KH, KW, S>::fns[16] = {                               \
          YNCR_BLK2X3_SLOTS(YNCR_BLK2X3_SLOT_FN, KH, KW, S)};                                \
      void YNCR_BLK2X3_SELECT(KH, KW, S)(YNCR_BLK2X3_SELECT_ARGS) {                          \
        blk2x3::selectTile<KH, KW, S>(dst, src, filter, bias, ic, src_row_stride, src_blk_stride, \
                                  dst_row_stride, accumulate, oc_more, post_op, addend);     \
      } void YNCR_BLK2X3_DRIVER(KH, KW, S)(YNCR_BLK2X3_DRIVER_ARGS) {                        \
        blk2x3::driver<KH, KW, S>(input, N, ic, H, W, oc, ph, pw, filter, bias, workspace,    \
                                  output, fusion);                                           \
      })
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3/conv_n16chw_general_direct_blk2x3_kernels.inc"
#undef YNCR_BLK2X3

// Expands over the same slot list as the function pointers, so slot_names[i] always names
// slots[i].
#define YNCR_BLK2X3_SLOT_NAME(KH, KW, S, post, oc, icc) \
  YNCR_STR(YNCR_BLK2X3_MEMBER(KH, KW, S, post, oc, icc)),
// The kernel list is included a second time, now producing one initializer per row; fields must
// follow the member order of Blk2x3Table.
const Blk2x3Table kBlk2x3Tables[] = {
#define YNCR_BLK2X3(set, KH, KW, S)                                                         \
  PELORA_AT_##set({YNCR_STR(YNCR_BLK2X3_TABLE(KH, KW, S)), KH, KW, S,                       \
                   {YNCR_BLK2X3_SLOTS(YNCR_BLK2X3_SLOT_FN, KH, KW, S)},                     \
                   {YNCR_BLK2X3_SLOTS(YNCR_BLK2X3_SLOT_NAME, KH, KW, S)},                   \
                   YNCR_BLK2X3_SELECT(KH, KW, S), YNCR_STR(YNCR_BLK2X3_SELECT(KH, KW, S)),  \
                   YNCR_BLK2X3_DRIVER(KH, KW, S), YNCR_STR(YNCR_BLK2X3_DRIVER(KH, KW, S))}, )
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3/conv_n16chw_general_direct_blk2x3_kernels.inc"
#undef YNCR_BLK2X3
};
#undef YNCR_BLK2X3_SLOT_NAME
#undef YNCR_BLK2X3_SLOT_FN
#undef YNCR_BLK2X3_DEFINE_MEMBER
const int kBlk2x3TableCount = static_cast<int>(sizeof(kBlk2x3Tables) / sizeof(kBlk2x3Tables[0]));
// Adding or removing a row in the kernel list stops the build until this count is changed as well.
static_assert(kBlk2x3TableCount == 20, "the tests expect 20 rows");

// Linear search over static rows, so the returned pointer stays valid for the whole run and is not
// to be freed.
const Blk2x3Table *conv_n16chw_general_direct_blk2x3_table(int32_t kh, int32_t kw, int32_t s) {
  for (const Blk2x3Table &t : kBlk2x3Tables)
    if (t.kh == kh && t.kw == kw && t.s == s) return &t;
  return nullptr;
}

/* Epilogues */

#define YNCR_BLK2X3_EPILOGUES(X) \
  X(store, false, none, kBlk2x3None) X(store, false, relu, kBlk2x3Relu)                     \
  X(store, false, add, kBlk2x3Add) X(store, false, addrelu, kBlk2x3AddRelu)                 \
  X(accumulate, true, none, kBlk2x3None) X(accumulate, true, relu, kBlk2x3Relu)             \
  X(accumulate, true, add, kBlk2x3Add) X(accumulate, true, addrelu, kBlk2x3AddRelu)
#define YNCR_BLK2X3_EPILOGUE(kind, acc, post, code)                                   \
  void conv_n16chw_general_direct_blk2x3_##kind##_##post(YNCR_BLK2X3_EPILOGUE_ARGS) { \
    blk2x3::epilogue<acc, code>(dst, tile, addend, count);                            \
  }
// The functions and the kForms array below expand from one list, which keeps names and indices
// aligned.
YNCR_BLK2X3_EPILOGUES(YNCR_BLK2X3_EPILOGUE)
#undef YNCR_BLK2X3_EPILOGUE

Blk2x3EpilogueFn conv_n16chw_general_direct_blk2x3_select_epilogue(bool last, bool accumulate,
                                                                   int32_t post_op) {
  // The four store forms, then the four accumulate forms, each in post-op code order.
#define YNCR_BLK2X3_EPILOGUE_FN(kind, acc, post, code) \
  conv_n16chw_general_direct_blk2x3_##kind##_##post,
  static const Blk2x3EpilogueFn kForms[8] = {YNCR_BLK2X3_EPILOGUES(YNCR_BLK2X3_EPILOGUE_FN)};
#undef YNCR_BLK2X3_EPILOGUE_FN
  // Before the last block the code is forced to 0, giving a plain store or accumulate. For the
  // last of several blocks with code 3 the index is 4 + 3 = 7, accumulate_addrelu.
  const int k = last && post_op >= 0 && post_op <= 3 ? post_op : 0;
  return kForms[(accumulate ? 4 : 0) + k];
}

/* Entry */

YNCR_BLK2X3_EXECUTE(conv_n16chw_general_direct_blk2x3_execute) {
  (void)group;
  // Only equal strides of 1 or 2 are served; other strides, like a shape without a table row,
  // return with the output unwritten.
  if (*sh != *sw || (*sh != 1 && *sh != 2)) return;
  const Blk2x3Table *t = conv_n16chw_general_direct_blk2x3_table(*kh, *kw, *sh);
  if (!t) return;
  t->driver(input, *N, *ic, *H, *W, *oc, *ph, *pw, filter, bias, workspace, output, fusion);
}

/* Packing, blocks and sizes */

namespace {

// Rounds a non-negative count up to a multiple of 64: 100 becomes 128, and 64 stays 64.
int64_t roundUp64(int64_t x) { return (x + 63) / 64 * 64; }

// 64 input channels a block for every filter.
constexpr int64_t kIcLimit = 64;
int64_t icLimit(int64_t, int64_t) { return kIcLimit; }

}  // namespace

// The packed order must match the filter offset computed in the driver. Changing kIcLimit changes
// that order, so filters packed under the old limit can no longer be used.
YNCR_N16CHW_BLOCKED_PACKING(conv_n16chw_general_direct_blk2x3, icLimit)

int64_t conv_n16chw_general_direct_blk2x3_oc_block(const int32_t *oc, const int32_t *ic,
                                                   const int32_t *kh, const int32_t *kw) {
  const uint64_t l2 = static_cast<uint64_t>(yew::common::getCpuInfo()->l2CacheSize);
  // Passes the filter bytes per output channel within one input block: 3x3 with ic = 128 gives 9 *
  // 64 * 4 = 2304. The driver steps by sixteen inside a pass, so the result must be a multiple of
  // 16. It affects loop order only, not where weights are found.
  return n16chw_blocked::ocBlock(*oc, int64_t{*kh} * *kw * std::min<int64_t>(*ic, kIcLimit) * 4,
                                 l2);
}

int64_t conv_n16chw_general_direct_blk2x3_input_panel_bytes(
    const int32_t *ic, const int32_t *kh, const int32_t *kw, const int32_t *in_h,
    const int32_t *in_w, const int32_t *sh, const int32_t *sw, const int32_t *ph,
    const int32_t *pw) {
  (void)in_h, (void)in_w, (void)ph, (void)pw;
  // Sized for all of ic rather than one block. With ic = 20, a 3x3 filter and stride 1 this is 4 *
  // 32 * 4 * 5 + 64 = 2624 bytes.
  return 4 * ceil16(*ic) * (int64_t{*kh} + *sh) * (int64_t{*kw} + 2 * int64_t{*sw}) + 64;
}

// Must cover the layout the driver carves out. For ic = oc = 20, an 8x8 input, a 3x3 filter,
// stride 1 and padding 1 there are 12 tiles, so 4 * (640 + 24 + 16 + 32) = 2848 bytes.
int64_t conv_n16chw_general_direct_blk2x3_workspace_bytes(
    const int32_t *group, const int32_t *oc, const int32_t *ic, const int32_t *kh,
    const int32_t *kw, const int32_t *in_h, const int32_t *in_w, const int32_t *sh,
    const int32_t *sw, const int32_t *ph, const int32_t *pw) {
  (void)group;
  const int64_t out_w = (2 * int64_t{*pw} + *in_w - *kw) / *sw + 1;
  const int64_t out_h = (2 * int64_t{*ph} + *in_h - *kh) / *sh + 1;
  // Partial tiles count as whole ones, matching steps of three columns and two rows.
  const int64_t tiles = ((out_w + 2) / 3) * ((out_h + 1) / 2);
  return 4 * (ceil16(*ic) * (int64_t{*kh} + *sh) * (int64_t{*kw} + 2 * int64_t{*sw}) +
              2 * tiles + 16 + ceil16(*oc));
}

/* Level 0x1000 */

void conv_n16chw_general_direct_blk2x3_execute_isa4096(
    const float *, float *, const float *, const float *, const int32_t *, const int32_t *,
    const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *,
    const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, void *,
    const void *) {}

// Reports this level as unavailable, in keeping with the empty execute above.
bool conv_n16chw_general_direct_blk2x3_supported_isa4096() { return false; }

YNCR_N16CHW_LANE_PACKING_ISA4096(conv_n16chw_general_direct_blk2x3, 64)

float conv_n16chw_general_direct_blk2x3_cache_share_isa4096(const int32_t *Ho, const int32_t *Wo,
                                                            const int32_t *ic) {
  // All three conditions are needed for the smaller share: 14x14 with ic = 512 gives 0.5, while
  // 14x14 with ic = 256 or 28x28 gives 0.8.
  return *Ho == *Wo && *Ho <= 14 && *ic >= 512 ? 0.5f : 0.8f;
}

int64_t conv_n16chw_general_direct_blk2x3_ic_block_isa4096(
    const int32_t *kh, const int32_t *kw, const int32_t *sh, const int32_t *sw,
    const int32_t *ph, const int32_t *pw, const int32_t *H, const int32_t *W, const int32_t *oc,
    const int32_t *ic) {
  const int32_t Ho = static_cast<int32_t>((int64_t{*H} + 2 * int64_t{*ph} - *kh) / *sh + 1);
  const int32_t Wo = static_cast<int32_t>((int64_t{*W} + 2 * int64_t{*pw} - *kw) / *sw + 1);
  const float share = conv_n16chw_general_direct_blk2x3_cache_share_isa4096(&Ho, &Wo, ic);
  const float l2 = static_cast<float>(yew::common::getCpuInfo()->l2CacheSize);
  // Single precision, each step rounded, in this order.
  const float budget = ((l2 * share) * 0.25f - static_cast<float>(128 * int64_t{Wo})) -
                       static_cast<float>(ceil16(*oc));
  const float per16 = static_cast<float>((int64_t{*kh} + *sh) * 16 * *W) +
                      static_cast<float>(int64_t{*kh} * 1024 * *kw);
  // Truncating before the multiplication keeps B a multiple of 16. An L2 of 1048576 bytes, a 56x56
  // input and output, a 3x3 filter, stride 1 and ic = oc = 256 give about 202291 / 12800, so 15 *
  // 16 = 240.
  int64_t B = static_cast<int64_t>(budget / per16) * 16;
  // A small cache or wide image can make the budget tiny or negative; the floor keeps the block
  // size positive.
  if (B <= 32) B = 32;
  // The cap by ceil16(ic) comes last and may go below the floor: ic = 10 yields 16.
  return std::min(std::min<int64_t>(B, 256), ceil16(*ic));
}

int64_t conv_n16chw_general_direct_blk2x3_workspace_bytes_isa4096(
    const int32_t *N, const int32_t *group, const int32_t *kh, const int32_t *kw,
    const int32_t *sh, const int32_t *sw, const int32_t *ph, const int32_t *pw,
    const int32_t *H, const int32_t *W, const int32_t *oc, const int32_t *ic) {
  (void)N, (void)group;
  // Uses the same block size function as callers do, so the panel term follows the L2 size of the
  // running CPU and the byte count can differ between machines.
  const int64_t B =
      conv_n16chw_general_direct_blk2x3_ic_block_isa4096(kh, kw, sh, sw, ph, pw, H, W, oc, ic);
  return roundUp64(ceil16(*oc) * 4) +
         roundUp64(B * (int64_t{*kh} + *sh) * (int64_t{*kw} + 2 * int64_t{*sw}) * 4);
}

}  // namespace yew::generated
