// The 1x7 blocked convolution at one set (conv_n16chw_general_direct_blk1x7_kernels.inc names
// avx_fma only, so the whole family, entries, packers and sizes included, is compiled once, for AVX
// with FMA): one micro-kernel template over (K, S, post-op), one driver template over (K, S), and
// the named slots, selectors, drivers and row records as instances. 256-bit AVX with FMA only; the
// sums only by fused multiply-adds in the order of the contract.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv/n16chw_blocked_filter.h"
#include "yew/neuron/runtime/x86/generated/conv/n16chw_pixel.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x7/conv_n16chw_general_direct_blk1x7_table.h"

namespace yew::generated {
namespace {

// The values are the positions inside each group of four table entries, so they must match the
// slot numbers in YNCR_B7_QUAD. They differ from the post-op codes, where none is 0 and relu, add
// and addrelu are 1 to 3; entry_index converts between the two.
enum Blk1x7Slot { kSlotRelu = 0, kSlotAdd = 1, kSlotAddRelu = 2, kSlotNone = 3 };

// These map the lowercase post tokens, which are also pasted into function names, to the enum
// through YNCR_B7_SLOT_##post.
#define YNCR_B7_SLOT_relu kSlotRelu
#define YNCR_B7_SLOT_add kSlotAdd
#define YNCR_B7_SLOT_addrelu kSlotAddRelu
#define YNCR_B7_SLOT_none kSlotNone

// One multiply-add step: the filter row at f meets the value of one channel at each of the 7
// pixels (x + 16 S p). Fourteen accumulators, the low weights and the broadcast value fill the
// 16 registers, so each multiply-add of the high half takes its weights as a memory operand.
// Seen as one value, the seven loads would be merged into a register and an accumulator
// spilled: an empty asm makes the pointer opaque before each load (volatile, or gcc merges the
// seven). It touches a general register only, so the loads stay intrinsics that the address
// checks see. With the high half first, gcc keeps the accumulators in their registers.
template <int S>
__attribute__((always_inline)) inline void step(__m256 (&acc)[14], const float *f,
                                                const float *x) {
  const __m256 w0 = _mm256_loadu_ps(f);
  const float *high = f + 8;
#pragma GCC unroll 7
  for (int p = 0; p < 7; ++p) {
    // Neighbouring output pixels read input pixels S apart at 16 floats each: with S = 2, pixel 3
    // takes its value 96 floats past x.
    const __m256 v = _mm256_broadcast_ss(x + 16 * S * p);
    asm volatile("" : "+r"(high));
    // Accumulator 2p + 1 holds channels 8 to 15 of pixel p and 2p holds channels 0 to 7, the order
    // in which the tile lies in memory.
    acc[2 * p + 1] = _mm256_fmadd_ps(v, _mm256_loadu_ps(high), acc[2 * p + 1]);
    acc[2 * p] = _mm256_fmadd_ps(v, w0, acc[2 * p]);
  }
}

// SLOT is a compile-time constant, so the post-op tests at the end cost nothing at run time. The
// oc16/oc8 and ic16/icr names can share one instance because the channel remainder is worked out
// from in_channels here and all 16 output lanes are computed in every case.
template <int K, int S, int SLOT>
__attribute__((noinline)) void body(YNCR_B7_MK_ARGS) {
  __m256 acc[14];
  if (accumulate) {
#pragma GCC unroll 14
    for (int v = 0; v < 14; ++v) acc[v] = _mm256_loadu_ps(out_tile + 8 * v);
  } else {
    // All 16 bias lanes are read even when fewer output channels are real, so the caller must
    // supply a padded block. With accumulate set, the bias is not read at all.
    const __m256 lo = _mm256_loadu_ps(bias), hi = _mm256_loadu_ps(bias + 8);
#pragma GCC unroll 7
    for (int p = 0; p < 7; ++p) {
      acc[2 * p] = lo;
      acc[2 * p + 1] = hi;
    }
  }
  // For 40 input channels, full is 2 and rest is 8.
  const int32_t full = in_channels / 16, rest = in_channels - 16 * full;
  // The row stride is read only when there is a second tap row, and the block stride only when at
  // least one full 16-channel block exists; otherwise the pointers are not dereferenced.
  const uint64_t R = K > 1 ? *in_row_stride : 0;
  const uint64_t B = full > 0 ? *in_block_stride & ~uint64_t{3} : 0;
  const float *f = packed_filter;
  const char *const panel = reinterpret_cast<const char *>(in_panel);
  for (int r = 0; r < K; ++r)
    for (int c = 0; c < K; ++c) {
      // The row offset has its low bits cleared after the multiplication, whereas B was cleared
      // once before being added repeatedly. Taps in a row are adjacent pixels of 64 bytes; the
      // convolution stride moves only the seven output pixels, inside step.
      const char *at = panel + ((uint64_t(r) * R) & ~uint64_t{3}) + 64 * c;
      // Leaving this loop, at points to the partial block, which the remainder loop depends on.
      // The filter pointer f is not rewound for any tap, so the packed order must match this loop
      // nest exactly.
      for (int32_t b = 0; b < full; ++b, at += B) {
        const float *x = reinterpret_cast<const float *>(at);
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j, f += 16) {
          // 1024 bytes is 16 filter rows of 64 bytes, one full channel block ahead. Running past
          // the end of the filter is harmless, since a prefetch does not fault.
          _mm_prefetch(reinterpret_cast<const char *>(f) + 1024, _MM_HINT_T0);
          step<S>(acc, f, x + j);
        }
      }
      const float *x = reinterpret_cast<const float *>(at);
      // A partial block uses just rest filter rows per tap, and the next tap's rows follow
      // directly.
      for (int32_t j = 0; j < rest; ++j, f += 16) step<S>(acc, f, x + j);
    }
  const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 14
  for (int v = 0; v < 14; ++v) {
    __m256 a = acc[v];
    if (SLOT == kSlotAdd || SLOT == kSlotAddRelu) a = _mm256_add_ps(a, _mm256_loadu_ps(second_tile + 8 * v));
    // max returns its second operand for NaN and for -0 against +0: ReLU gives +0 for both.
    if (SLOT == kSlotRelu || SLOT == kSlotAddRelu) a = _mm256_max_ps(a, zero);
    // The full 112 floats are written whatever the tile's real width, so a tile with fewer than
    // seven valid pixels must go to a scratch buffer first.
    _mm256_storeu_ps(out_tile + 8 * v, a);
  }
}

}  // namespace

// The 192 slots: four names per body.
#define YNCR_B7_DEFINE_ENTRY(K, S, post, slot, oc, ic, index)        \
  void YNCR_B7_ENTRY_NAME(K, S, post, oc, ic)(YNCR_B7_MK_ARGS) {      \
    body<K, S, YNCR_B7_SLOT_##post>(YNCR_B7_MK_PASS);                 \
  }
// The .inc expands whatever YNCR_BLK1X7 means at that moment, so each use defines it, includes the
// list and undefines it again. Here each row yields sixteen function definitions.
#define YNCR_BLK1X7(set, K, S, P) PELORA_AT_##set(YNCR_B7_SLOTS(YNCR_B7_DEFINE_ENTRY, K, S))
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x7/conv_n16chw_general_direct_blk1x7_kernels.inc"
#undef YNCR_BLK1X7
#undef YNCR_B7_DEFINE_ENTRY

// The two key flags come from the third character of the stringized token: "oc8" has '8' there and
// "oc16" has '1', while "icr" has 'r' and "ic16" has '1'. Renaming those tokens would silently
// change the flags.
constexpr Blk1x7Entry kBlk1x7Entries[] = {
#define YNCR_B7_ENTRY_ROW(K, S, post, slot, oc, ic, index)                                  \
  {K, S, slot, index, YNCR_STR(oc)[2] == '8', YNCR_STR(ic)[2] == 'r',                       \
   YNCR_B7_ENTRY_NAME(K, S, post, oc, ic), YNCR_STR(YNCR_B7_ENTRY_NAME(K, S, post, oc, ic))},
#define YNCR_BLK1X7(set, K, S, P) PELORA_AT_##set(YNCR_B7_SLOTS(YNCR_B7_ENTRY_ROW, K, S))
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x7/conv_n16chw_general_direct_blk1x7_kernels.inc"
#undef YNCR_BLK1X7
#undef YNCR_B7_ENTRY_ROW
};
const int kBlk1x7EntryCount = static_cast<int>(sizeof(kBlk1x7Entries) / sizeof(kBlk1x7Entries[0]));
// Twelve (K, S) rows of sixteen slots each; adding a row to the .inc changes this count and the
// driver count below.
static_assert(kBlk1x7EntryCount == 192, "the tests expect 192 rows");

/* Selection and epilogues */

int conv_n16chw_general_direct_blk1x7_entry_index(int32_t post_op, uint8_t more_than_7_oc_left,
                                                  int32_t in_channels) {
  // Example: post-op 3 with 40 input channels and the flag clear gives slot 2, plus 4 for the
  // remainder, plus 8, so entry 14. Post-op 0 with 32 channels and the flag set gives entry 3.
  if (post_op < 0 || post_op > 3) return -1;
  const int slot = post_op == 0 ? kSlotNone : post_op - 1;
  return slot + (in_channels % 16 != 0 ? 4 : 0) + (more_than_7_oc_left ? 0 : 8);
}

// The helpers: (tile + second) first, then the old destination, then ReLU, in whole vectors.
#define YNCR_B7_EPILOGUE(form, ACC, post)                                                     \
  void conv_n16chw_general_direct_blk1x7_##form##_##post(float *dst, const float *tile,       \
                                                         const float *second, int64_t count) { \
    constexpr int slot = YNCR_B7_SLOT_##post;                                                 \
    mergeTile<slot == kSlotAdd || slot == kSlotAddRelu, ACC,                                  \
              slot == kSlotRelu || slot == kSlotAddRelu>(dst, tile, second, count);           \
  }
// The four helpers of one form in post-op code order (none, relu, add, addrelu).
#define YNCR_B7_FORM(X, form, ACC) \
  X(form, ACC, none) X(form, ACC, relu) X(form, ACC, add) X(form, ACC, addrelu)
// The macro takes another macro as X, so one list both defines the helpers here and fills the
// lookup table below, keeping names and order in step.
YNCR_B7_FORM(YNCR_B7_EPILOGUE, store, false)
YNCR_B7_FORM(YNCR_B7_EPILOGUE, accumulate, true)
#undef YNCR_B7_EPILOGUE

conv_n16chw_general_direct_blk1x7_epilogue_fn conv_n16chw_general_direct_blk1x7_select_epilogue(
    uint8_t last_block, uint8_t accumulate, int32_t post_op) {
#define YNCR_B7_EPILOGUE_FN(form, ACC, post) conv_n16chw_general_direct_blk1x7_##form##_##post,
  // Columns follow the post-op codes, not the enum slots, so the code indexes the row directly.
  static const conv_n16chw_general_direct_blk1x7_epilogue_fn kForms[2][4] = {
      {YNCR_B7_FORM(YNCR_B7_EPILOGUE_FN, store, false)},
      {YNCR_B7_FORM(YNCR_B7_EPILOGUE_FN, accumulate, true)}};
#undef YNCR_B7_EPILOGUE_FN
#undef YNCR_B7_FORM
  // Before the last input-channel block the destination holds partial sums only; adding the second
  // input or clamping then would give a wrong result, so the post-op is dropped.
  const int code = last_block && post_op >= 0 && post_op <= 3 ? post_op : 0;
  return kForms[accumulate ? 1 : 0][code];
}

__m256 conv_n16chw_general_direct_blk1x7_add_vec8(const __m256 &a, const __m256 &b) {
  return _mm256_add_ps(a, b);
}

/* Block sizes and sizes of the FMA level */

namespace {

// Both limits are multiples of 16, so each block after the first starts on a 16-channel boundary,
// as the driver's ic0 / 16 requires.
int64_t icLimit(int32_t kh, int32_t kw) { return kh == 1 && kw == 1 ? 256 : 64; }
uint64_t l2Bytes() { return static_cast<uint64_t>(yew::common::getCpuInfo()->l2CacheSize); }

}  // namespace

YNCR_N16CHW_BLOCKED_PACKING(conv_n16chw_general_direct_blk1x7, icLimit)

int64_t conv_n16chw_general_direct_blk1x7_oc_block(const int32_t *OC, const int32_t *IC,
                                                   const int32_t *kernel_h,
                                                   const int32_t *kernel_w) {
  const int64_t m = conv_n16chw_general_direct_blk1x7_ic_block(IC, kernel_h, kernel_w);
  // The second argument is the filter bytes per output channel of one input block: a 3x3 kernel
  // with IC = 128 has m = 64, hence 4 * 9 * 64 = 2304 bytes. The result only steers the driver's
  // loop; its filter offsets do not depend on it.
  return n16chw_blocked::ocBlock(*OC, 4 * int64_t{*kernel_h} * *kernel_w * m, l2Bytes());
}

int64_t conv_n16chw_general_direct_blk1x7_workspace_bytes(
    const int32_t *, const int32_t *OC, const int32_t *IC, const int32_t *kernel_h,
    const int32_t *kernel_w, const int32_t *H, const int32_t *W, const int32_t *stride_h,
    const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w) {
  const int64_t OW = (*W + 2 * int64_t{*pad_w} - *kernel_w) / *stride_w + 1;
  const int64_t OH = (*H + 2 * int64_t{*pad_h} - *kernel_h) / *stride_h + 1;
  // This counts tiles without folding 1x1 images into one row. The driver's folded count is never
  // larger: a 10x10 plane needs 20 tiles here and 15 when folded, so the size covers both.
  const int64_t T = (OW + 6) / 7 * OH;
  const int64_t kw = *kernel_w;
  // The terms must cover the driver's layout: bias copy, spare floats, two int32 per tile and the
  // panel, all 4 bytes per element. For 3x3 stride 1, pad 1, OC = 32, IC = 64 on 30x30, that is 32
  // + 16 + 300 + 1728 = 2076 elements, or 8304 bytes.
  return 4 * (ceil16(*OC) + 16 + 2 * T + kw * (kw + 6 * int64_t{*stride_w}) * ceil16(*IC));
}

int64_t conv_n16chw_general_direct_blk1x7_input_panel_bytes(
    const int32_t *IC, const int32_t *, const int32_t *kernel_w, const int32_t *,
    const int32_t *, const int32_t *, const int32_t *stride_w, const int32_t *, const int32_t *) {
  const int64_t kw = *kernel_w;
  // Seven outputs span kw + 6 * stride input pixels, 15 for a width of 3 at stride 2. kw also
  // stands for the number of rows, since kernels are square.
  return 4 * (kw + 6 * int64_t{*stride_w}) * ceil16(*IC) * kw + 64;
}

/* Drivers and the execute entry */

namespace {

constexpr int kPostNone = 0;

// Input-channel blocks form the outermost loop, so the output carries partial sums from pass to
// pass. Inside it come output-channel blocks, images, tiles and 16-channel output blocks. Interior
// tiles are computed straight on input and output; border tiles go through a padded panel and a
// scratch tile, and the epilogue merges the result.
template <int K, int S>
void driver(YNCR_B7_DRIVER_ARGS, const conv_n16chw_general_direct_blk1x7_micro_kernel_fn *table,
            conv_n16chw_general_direct_blk1x7_select_fn select) {
  constexpr int P = 6 * S + K;
  if (IC <= 0) return;
  const int32_t flags = record ? record->flags : 0;
  // Flag bits become post-op codes: bit 0 alone gives 1 (relu), bit 1 alone 2 (add), both 3
  // (addrelu).
  const int32_t post = (flags & 1) ? ((flags & 2) ? 3 : 1) : ((flags & 2) ? 2 : 0);
  // extra_inputs is read only when bit 1 is set, and a null record gives flags 0.
  const float *second = (flags & 2) ? record->extra_inputs[0] : nullptr;
  int64_t h = H, w = W;
  // 1x1 stride 1 unpadded: the plane is one row, so tiles run on across image rows.
  if (K == 1 && S == 1 && ph == 0 && pw == 0) {
    w = h * w;
    h = 1;
  }
  const int64_t OH = (h + 2 * int64_t{ph} - K) / S + 1, OW = (w + 2 * int64_t{pw} - K) / S + 1;
  if (N <= 0 || OC <= 0 || OH <= 0 || OW <= 0) return;
  const int64_t T = OH * ((OW + 6) / 7), OCB = (int64_t{OC} + 15) / 16;
  const int64_t ICB = (int64_t{IC} + 15) / 16;
  // With bit 5 the output is a channel slice of a larger tensor, so consecutive images lie further
  // apart than this slice's own size.
  const int64_t outImage = (flags & 0x20) ? int64_t{record->out_image_stride} : OCB * OH * OW * 16;
  const int32_t k = K;
  const int64_t ocblk = conv_n16chw_general_direct_blk1x7_oc_block(&OC, &IC, &k, &k);
  // The workspace holds T pairs of int32 (row, column), then the bias of OCB * 16 floats, then the
  // panel. The tile list depends only on the output shape and is built once for all passes.
  int32_t *tiles = static_cast<int32_t *>(workspace);
  listTiles(tiles, OH, OW, 1, 7);
  float *biasCopy = reinterpret_cast<float *>(tiles + 2 * T);
  // Kernels load 16 bias floats per output block, so the last block of an OC that is not a
  // multiple of 16 needs padding.
  const float *biasOf = paddedBias(bias, OC, biasCopy);
  float *panel = biasCopy + OCB * 16;
  // One tile is 7 * 16 = 112 floats. The zeros replace the bias in border tiles of later passes.
  alignas(32) float scratch[112];
  alignas(32) float zeros[16] = {};
  const int64_t icblk = conv_n16chw_general_direct_blk1x7_ic_block(&IC, &k, &k);
  const int64_t inBlock = h * w * 16, inImage = ICB * inBlock;
  const uint64_t inRow = static_cast<uint64_t>(w) * 64, inBlockBytes = static_cast<uint64_t>(inBlock) * 4;
  // Strides are in bytes, like inRow and inBlockBytes: for 3x3 at stride 1, P = 9 gives a panel
  // row of 576 bytes and a panel block of 1728.
  const uint64_t panelRow = P * 64, panelBlock = uint64_t{K} * P * 64;
  const int64_t OC16 = OCB * 16;
  // Passes must run in ascending order: the first starts from the bias, later ones add to the
  // output and the last applies the post-op. A 3x3 kernel with IC = 100 runs with 64 and then 36
  // channels; if IC fits one block, first and last are both true.
  for (int64_t ic0 = 0; ic0 < IC; ic0 += icblk) {
    const int32_t len = static_cast<int32_t>(std::min<int64_t>(icblk, IC - ic0));
    const bool first = ic0 == 0, last = ic0 + len >= IC;
    const conv_n16chw_general_direct_blk1x7_epilogue_fn epi =
        conv_n16chw_general_direct_blk1x7_select_epilogue(last, !first, post);
    const int32_t callPost = last ? post : kPostNone;
    const int64_t lenBlocks = (len + 15) / 16;
    for (int64_t oc0 = 0; oc0 < OC; oc0 += ocblk) {
      const int64_t ocEnd = std::min<int64_t>(oc0 + ocblk, OC);
      for (int64_t n = 0; n < N; ++n) {
        const float *image = input + n * inImage + (ic0 / 16) * inBlock;
        for (int64_t j = 0; j < T; ++j) {
          const int64_t row = tiles[2 * j], col = tiles[2 * j + 1];
          // Input coordinates of the tile's top-left tap; negative values lie in the padding.
          const int64_t ih0 = S * row - ph, iw0 = S * col - pw;
          // Real output pixels in this tile: with OW = 30 the tile at column 28 has 2.
          const int64_t px = std::min<int64_t>(OW - col, 7);
          // All P columns must lie inside the image because the kernel reads them for seven pixels
          // regardless of px. Passing this test also implies px is 7, so writing the whole tile
          // directly to the output cannot run past the row.
          const bool interior = ih0 >= 0 && ih0 + K <= h && iw0 >= 0 && iw0 + P <= w;
          // The panel is filled once per tile and reused by all output blocks of the loop below,
          // as it depends only on the input.
          if (!interior)
            fillPanel16(panel, 16 * P, 16 * P * K, image, inBlock, h, w, ih0, iw0, K, P, lenBlocks);
          for (int64_t oc = oc0; oc < ocEnd; oc += 16) {
            // The second input shares this offset, so it must have the output's layout and image
            // stride.
            const int64_t at = n * outImage + (oc / 16) * OH * OW * 16 + row * OW * 16 + col * 16;
            // Earlier input blocks occupy OC16 * ic0 * K * K floats, and each earlier output
            // channel of this block len * K * K. For K = 3, OC = 32, ic0 = 64, len = 36 and oc =
            // 16 this is (2048 + 576) * 9 = 23616.
            const float *filt = packed_filter + (OC16 * ic0 + oc * len) * K * K;
            const float *sec = second ? second + at : nullptr;
            const uint8_t more = OC - oc >= 8;
            if (interior) {
              select(output + at, image + (ih0 * w + iw0) * 16, filt, biasOf + oc, len, &inRow,
                     &inBlockBytes, !first, more, callPost, sec);
            } else {
              // The kernel runs without a post-op because the partial sums already in the output
              // are not in scratch yet; the epilogue applies it after merging. Code 0 is in range,
              // so the index cannot be -1.
              const int e = conv_n16chw_general_direct_blk1x7_entry_index(kPostNone, more, len);
              // The bias may enter the sum only once, so later passes start from zeros. Accumulate
              // is 0 because scratch still holds the previous tile.
              table[e](scratch, panel, filt, first ? biasOf + oc : zeros, len, &panelRow,
                       &panelBlock, 0, nullptr);
              // The count is a multiple of 16, so the epilogue's whole-vector rounding adds
              // nothing and pixels beyond px stay untouched: px = 2 writes 32 floats.
              epi(output + at, scratch, sec, px * 16);
            }
          }
        }
      }
    }
  }
}

}  // namespace

#define YNCR_B7_TABLE_SLOT(K, S, post, slot, oc, ic, index) YNCR_B7_ENTRY_NAME(K, S, post, oc, ic),
// Each row gets a table in entry-index order, a selector that indexes it and a driver that
// receives both: the selector for interior tiles, the raw table for border tiles.
#define YNCR_BLK1X7(set, K, S, P)                                                             \
  PELORA_AT_##set(                                                                            \
      namespace {                                                                             \
        constexpr conv_n16chw_general_direct_blk1x7_micro_kernel_fn kTable_##K##_##S[16] = {  \
            YNCR_B7_SLOTS(YNCR_B7_TABLE_SLOT, K, S)};                                         \
      }                                                                                       \
      void YNCR_B7_SELECT_NAME(K, S)(YNCR_B7_SELECT_ARGS) {                                   \
        const int e = conv_n16chw_general_direct_blk1x7_entry_index(post_op,                  \
                                                                    more_than_7_oc_left,      \
                                                                    in_channels);             \
        if (e >= 0)                                                                           \
          kTable_##K##_##S[e](out_tile, in_panel, packed_filter, bias, in_channels,           \
                              in_row_stride, in_block_stride, accumulate, second_tile);       \
      }                                                                                       \
      void YNCR_B7_DRIVER_NAME(K, S)(YNCR_B7_DRIVER_ARGS) {                                   \
        driver<K, S>(input, N, IC, H, W, OC, ph, pw, packed_filter, bias, workspace, output,  \
                     record, kTable_##K##_##S, YNCR_B7_SELECT_NAME(K, S));                    \
      })
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x7/conv_n16chw_general_direct_blk1x7_kernels.inc"
#undef YNCR_BLK1X7

const Blk1x7Driver kBlk1x7Drivers[] = {
#define YNCR_BLK1X7(set, K, S, P)                                                              \
  PELORA_AT_##set({K, S, P, YNCR_B7_DRIVER_NAME(K, S), YNCR_B7_SELECT_NAME(K, S),              \
                   {YNCR_B7_SLOTS(YNCR_B7_TABLE_SLOT, K, S)},                                  \
                   YNCR_STR(YNCR_B7_DRIVER_NAME(K, S)), YNCR_STR(YNCR_B7_SELECT_NAME(K, S))}, )
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x7/conv_n16chw_general_direct_blk1x7_kernels.inc"
#undef YNCR_BLK1X7
};
#undef YNCR_B7_TABLE_SLOT
const int kBlk1x7DriverCount = static_cast<int>(sizeof(kBlk1x7Drivers) / sizeof(kBlk1x7Drivers[0]));
static_assert(kBlk1x7DriverCount == 12, "the tests expect 12 rows");

void conv_n16chw_general_direct_blk1x7_execute(
    const float *input, const int32_t *N, const int32_t *IC, const int32_t *,
    const int32_t *H, const int32_t *W, const int32_t *OC, const int32_t *kernel_h,
    const int32_t *kernel_w, const int32_t *stride_h, const int32_t *stride_w,
    const int32_t *pad_h, const int32_t *pad_w, const float *packed_filter, const float *bias,
    void *workspace, float *output, const Blk1x7FusionRecord *record) {
  if (*kernel_h != *kernel_w || *stride_h != *stride_w) return;
  // Paddings are not part of the match and may differ between height and width; a pair without a
  // row falls through and the output stays as it was.
  for (const Blk1x7Driver &d : kBlk1x7Drivers)
    if (d.K == *kernel_h && d.S == *stride_h) {
      d.driver(input, *N, *IC, *H, *W, *OC, *pad_h, *pad_w, packed_filter, bias, workspace,
               output, record);
      return;
    }
}

/* The level above FMA */

namespace {

// (Hf, Wf): one row of H x W pixels for an unpadded 1x1 stride-1 kernel.
void foldedShape(int32_t kh, int32_t kw, int32_t sh, int32_t sw, int32_t ph, int32_t pw,
                 int32_t H, int32_t W, int64_t *Hf, int64_t *Wf) {
  // The condition matches the driver's folding. H * W is formed in unsigned 32-bit arithmetic,
  // where overflow wraps instead of being undefined, and is then read back as signed.
  const bool fold = kh == 1 && kw == 1 && sh == 1 && sw == 1 && ph == 0 && pw == 0;
  *Hf = fold ? 1 : H;
  *Wf = fold ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(H) * static_cast<uint32_t>(W)))
             : W;
}

}  // namespace

void conv_n16chw_general_direct_blk1x7_execute_isa4096(
    const float *, float *, const float *, const float *, const int32_t *, const int32_t *,
    const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *,
    const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, void *,
    const Blk1x7FusionRecord *) {}

YNCR_N16CHW_LANE_PACKING_ISA4096(conv_n16chw_general_direct_blk1x7, 48)

float conv_n16chw_general_direct_blk1x7_cache_share_isa4096(const int32_t *OH, const int32_t *OW,
                                                            const int32_t *IC) {
  // A 14x14 output with 512 input channels gets 0.35; a 28x28 output gets 0.65.
  const float x = *OH == *OW && *OH <= 14 && *IC >= 512 ? 0.35f : 0.65f;
  return 0.75f <= x ? 0.75f : x;
}

int64_t conv_n16chw_general_direct_blk1x7_ic_block_isa4096(
    const int32_t *kernel_h, const int32_t *kernel_w, const int32_t *stride_h,
    const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w, const int32_t *H,
    const int32_t *W, const int32_t *OC, const int32_t *IC) {
  const int32_t kh = *kernel_h, kw = *kernel_w;
  int64_t Hf, Wf;
  foldedShape(kh, kw, *stride_h, *stride_w, *pad_h, *pad_w, *H, *W, &Hf, &Wf);
  const int64_t OH = (Hf + 2 * int64_t{*pad_h} - kh) / *stride_h + 1;
  const int64_t OW = (Wf + 2 * int64_t{*pad_w} - kw) / *stride_w + 1;
  const int32_t oh32 = static_cast<int32_t>(OH), ow32 = static_cast<int32_t>(OW);
  const float share = conv_n16chw_general_direct_blk1x7_cache_share_isa4096(&oh32, &ow32, IC);
  // Each step rounds to single precision (-ffp-contract=off keeps them apart).
  float t = static_cast<float>(l2Bytes()) * share;
  // From bytes to floats; the next two steps set aside one output row of 48 channels and the bias.
  t = t * 0.25f;
  t = t - static_cast<float>(OW * 48);
  t = t - static_cast<float>(ceil16(*OC));
  // Floats needed per 16 input channels: the filter block of 48 * 16 = 768 per tap, plus kh input
  // rows.
  const float d = static_cast<float>(int64_t{kh} * 768 * kw + int64_t{kh} * 16 * Wf);
  const float F = t / d;
  // F counts 16-channel blocks and is truncated. With a 1 MiB L2, a 3x3 kernel, pad 1, width 56
  // and OC = 64, t is about 167642 and d is 9600, so F is 17.46 and b is 272. A negative t ends at
  // the lower bound of 32.
  int64_t b = 16 * static_cast<int64_t>(F);
  if (b <= 32) b = 32;
  b = std::min<int64_t>(b, 512);
  // This last cap may go below 32: IC = 10 gives 16.
  return std::min<int64_t>(b, ceil16(*IC));
}

int64_t conv_n16chw_general_direct_blk1x7_workspace_bytes_isa4096(
    const int32_t *N, const int32_t *, const int32_t *kernel_h, const int32_t *kernel_w,
    const int32_t *stride_h, const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w,
    const int32_t *H, const int32_t *W, const int32_t *OC, const int32_t *IC) {
  const int32_t kh = *kernel_h, kw = *kernel_w, ph = *pad_h, pw = *pad_w;
  int64_t Hf, Wf;
  foldedShape(kh, kw, *stride_h, *stride_w, ph, pw, *H, *W, &Hf, &Wf);
  const int64_t B = conv_n16chw_general_direct_blk1x7_ic_block_isa4096(
      kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w, H, W, OC, IC);
  const int64_t P = kw + 6 * int64_t{*stride_w};
  const int64_t base = 4 * ceil16(*OC);
  // Narrow padded images, less than three tile spans wide, get room for all N padded images at B
  // channels; otherwise one panel is enough. With P = 9 and pad 1, a width of 24 gives 26 / 9 = 2
  // and takes this branch, while 25 gives 3 and does not.
  if ((kh > 1 || kw > 1) && (ph > 0 || pw > 0) && (Wf + 2 * int64_t{pw}) / P <= 2)
    return base + 4 * int64_t{*N} * (Hf + 2 * int64_t{ph}) * (Wf + 2 * int64_t{pw}) * B;
  return base + (4 * B * P * kh + 63) / 64 * 64;
}

bool conv_n16chw_general_direct_blk1x7_supported_isa4096() { return false; }

}  // namespace yew::generated
