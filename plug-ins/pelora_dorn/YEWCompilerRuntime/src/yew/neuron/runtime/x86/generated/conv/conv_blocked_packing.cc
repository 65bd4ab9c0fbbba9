// The blocked families without a computing body: their packers and sizes run at load and for
// the workspace query; the execute entries are empty (the classes refuse such models instead of
// calling them). Counts are widened before every product, so no size or offset wraps.
#include "yew/neuron/runtime/x86/generated/conv/conv_blocked_packing.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "yew/common/cpu_info.h"

namespace yew::generated {
namespace {

// Rearranges filter weights into interleaved blocks, padding partial blocks with zeros, and
// computes the matching byte counts, workspace sizes and cache-dependent block widths. A caller
// asks for the byte count, allocates it and then packs; size and packer each derive the layout
// from the dimensions, so both calls must get the same ones. Two families share one matrix packer
// and differ in the output rows per block, while the third also splits the input channels by a
// width taken from the L2 size.
int64_t ceilTo(int64_t x, int64_t m) { return (x + m - 1) / m * m; }
int64_t ceilDiv(int64_t x, int64_t m) { return (x + m - 1) / m; }
// The block widths below depend on this value, so a filter packed in L2-sized blocks fits only a
// machine whose L2 size leads to the same width.
uint64_t l2Bytes() { return static_cast<uint64_t>(yew::common::getCpuInfo()->l2CacheSize); }

// Blocks of kOut rows by 16 columns of a rows x cols matrix, row block a and column block b at
// a x ceil(cols / 16) + b, element k x kOut + o; every element of every block is written.
template <int kOut>
void packRowsBy16(const float *source, int rows, int cols, float *destination) {
  // An empty matrix leaves destination untouched, matching the size of 0 that rowsBy16Bytes
  // reports.
  if (rows <= 0 || cols <= 0) return;
  const int64_t inBlocks = ceilDiv(cols, 16);
  for (int64_t a = 0; a * kOut < rows; ++a)
    for (int64_t b = 0; b < inBlocks; ++b) {
      // For 50 x 20 with kOut = 48 there are 2 x 2 blocks of 768 floats; row 49, column 17 falls
      // in block 3 at element 1 x 48 + 1, which is float 2353.
      float *block = destination + (a * inBlocks + b) * kOut * 16;
      for (int64_t k = 0; k < 16; ++k)
        for (int64_t o = 0; o < kOut; ++o) {
          const int64_t row = a * kOut + o, col = b * 16 + k;
          // The bounds test comes before the read, so padding positions never touch source.
          block[k * kOut + o] = row < rows && col < cols ? source[row * cols + col] : 0.0f;
        }
    }
}

// Must cover every block packRowsBy16 writes: 50 x 20 with kOut = 48 gives 96 x 32 x 4 = 12288
// bytes, the size of its four blocks.
template <int kOut>
int64_t rowsBy16Bytes(int rows, int cols) {
  if (rows <= 0 || cols <= 0) return 0;
  return ceilTo(rows, kOut) * ceilTo(cols, 16) * 4;
}

int64_t icBlock(int oc, int ic, int kh, int kw) {
  if (oc < 0 || ic <= 0 || kh <= 0 || kw <= 0) return 0;
  // In 64 bits: a 32-bit product of a large filter would wrap and pick the small-filter block.
  const int64_t filter = int64_t{oc} * kw * kh * ic * 4;
  const int64_t whole = ceilTo(ic, 16);
  // The comparison is strict, so a filter of exactly the L2 size is already split. With an L2 of 1
  // MiB, 64 x 64 channels at 3x3 take 147456 bytes and keep a width of 64; 512 x 512 take 9437184
  // and get 128.
  if (static_cast<uint64_t>(filter) < l2Bytes()) return whole;
  // The cap never widens the block: a large filter with 100 input channels still gets 112. The
  // result is a multiple of 16 either way.
  return std::min<int64_t>(whole, kh == 1 && kw == 1 ? 256 : 128);
}

int64_t groupFilterBytes(int ic, int oc, int kh, int kw) {
  const int64_t icb = icBlock(oc, ic, kh, kw);
  if (icb <= 0 || oc < 0) return 0;
  // Counts the last input block at full width. For ic = 300, icb = 128, oc = 40 and 3x3 that is 3
  // x 2 x 9 x 128 x 32 x 4 = 884736 bytes.
  return ceilDiv(ic, icb) * ceilDiv(oc, 32) * kh * kw * icb * 32 * 4;
}

}  // namespace

void conv_n16chw_direct_f1s1_blk1x9_execute_isa4096(const float *, float *, const float *,
                                                    const float *, const int *, const int *,
                                                    const int *, const int *, const int *,
                                                    const int *, void *, const void *) {}

void conv_n16chw_direct_f1s1_blk1x9_pack_filter(const float *source, const int *oc_per_group,
                                                const int *ic_per_group, float *destination) {
  packRowsBy16<48>(source, *oc_per_group, *ic_per_group, destination);
}

int64_t conv_n16chw_direct_f1s1_blk1x9_packed_filter_bytes(const int *oc_per_group,
                                                           const int *ic_per_group) {
  return rowsBy16Bytes<48>(*oc_per_group, *ic_per_group);
}

int64_t conv_n16chw_direct_f1s1_blk1x9_workspace_bytes(const int *oc_per_group) {
  // One float per output channel, with the channels rounded up to a multiple of 16.
  return *oc_per_group > 0 ? ceilTo(*oc_per_group, 16) * 4 : 0;
}

bool conv_n16chw_direct_f1s1_blk1x9_query() { return false; }

void fc_n16chw_execute_isa4096(const float *, float *, const float *, const float *, const int *,
                               const int *, const int *, void *, const void *) {}

void fc_n16chw_original_filter_pack_filter(const float *source, const int *num_output,
                                           const int *K, float *destination) {
  packRowsBy16<64>(source, *num_output, *K, destination);
}

int64_t fc_n16chw_original_filter_packed_filter_bytes(const int *num_output, const int *K) {
  return rowsBy16Bytes<64>(*num_output, *K);
}

bool fc_n16chw_supported(const int *a1, const int *, const int *, const int *a4, const int *a5,
                         const int *a6, const int *a7, const int *a8, const int *a9,
                         const int *a10, const int *a11) {
  return *a1 == 1 && *a4 == 1 && *a5 == 1 && *a6 == 1 && *a7 == 1 && *a8 == 1 && *a9 == 1 &&
         *a10 == 0 && *a11 == 0;
}

// Single precision throughout, as the blocking was tuned.
int64_t fc_n16chw_channel_block(const int *a, const int *b, const int *c) {
  // Follows *a up to 4; larger values change nothing.
  const int t = std::min(*a, 4);
  const float L = static_cast<float>(l2Bytes());
  float x = L * 0.7f;
  x = x * 0.25f;
  x = x - static_cast<float>(64 * t);
  x = x - static_cast<float>(ceilTo(*b, 16));
  // With an L2 of 256 KiB, *a = 4 and *b = 512, x is about 45107 / 1088 = 41.46, so d becomes 16 x
  // 41 = 656.
  x = x / static_cast<float>(16 * t + 1024);
  float d = 16.0f * std::trunc(x);
  // Also catches a quotient that went negative because the subtractions exceeded the cache share.
  if (d <= 64.0f) d = 64.0f;
  d = std::min(d, 1024.0f);
  // The rounded channel count has the last word, so the result can drop below 64: *c = 20 gives
  // 32.
  return std::min(static_cast<int64_t>(d), ceilTo(*c, 16));
}

float fc_n16chw_cache_share() { return 0.7f; }

// m is a divisor and must not be zero; a multiple of m comes back unchanged.
uint64_t fc_n16chw_round_up_by_value(uint64_t x, uint64_t m) { return m * ((x + m - 1) / m); }
uint64_t fc_n16chw_round_up(const uint64_t *x, const int *m) {
  return fc_n16chw_round_up_by_value(*x, static_cast<uint64_t>(static_cast<int64_t>(*m)));
}
uint64_t fc_n16chw_round_up_u64(const uint64_t *x, const uint64_t *m) {
  return fc_n16chw_round_up_by_value(*x, *m);
}

void conv_nchw16_general_direct_blk1x14_execute_isa4096(
    const float *, const int *, const int *, const int *, const int *, const int *, const int *,
    const int *, const int *, const int *, const int *, const int *, const int *, const float *,
    const float *, void *, float *, const void *) {}

YNCR_BLK1X14_BLOCK(conv_nchw16_general_direct_blk1x14_ic_block) {
  return icBlock(*oc_per_group, *ic_per_group, *kernel_h, *kernel_w);
}

int64_t conv_nchw16_general_direct_blk1x14_group_filter_bytes(const int *ic_per_group,
                                                              const int *oc_per_group,
                                                              const int *kernel_h,
                                                              const int *kernel_w) {
  return groupFilterBytes(*ic_per_group, *oc_per_group, *kernel_h, *kernel_w);
}

int64_t conv_nchw16_general_direct_blk1x14_packed_filter_bytes(const int *group,
                                                               const int *ic_per_group,
                                                               const int *oc_per_group,
                                                               const int *kernel_h,
                                                               const int *kernel_w) {
  if (*group < 0) return 0;
  // The extra 64 bytes follow the last group and are present even for zero groups; the packer
  // clears them too.
  return *group * groupFilterBytes(*ic_per_group, *oc_per_group, *kernel_h, *kernel_w) + 64;
}

void conv_nchw16_general_direct_blk1x14_pack_filter(const float *source, const int *group,
                                                    const int *oc_per_group,
                                                    const int *ic_per_group,
                                                    const int *kernel_h, const int *kernel_w,
                                                    float *destination) {
  const int oc = *oc_per_group, ic = *ic_per_group, kh = *kernel_h, kw = *kernel_w;
  const int64_t icb = icBlock(oc, ic, kh, kw);
  if (icb <= 0 || *group < 0) return;
  const int64_t bytes =
      conv_nchw16_general_direct_blk1x14_packed_filter_bytes(group, ic_per_group, oc_per_group,
                                                             kernel_h, kernel_w);
  // The loops below write real weights only. The unused lanes of a partial 32-channel block, the
  // space after a narrow last input block and the 64-byte tail get their zeros here.
  memset(destination, 0, static_cast<size_t>(bytes));
  const int64_t T = int64_t{kh} * kw, OCr = ceilTo(oc, 32), ICr = ceilDiv(ic, icb) * icb;
  for (int64_t g = 0; g < *group; ++g) {
    float *groupBase = destination + g * ICr * OCr * T;
    const float *groupSource = source + g * oc * ic * T;
    for (int64_t i0 = 0; i0 < ic; i0 += icb) {
      // Full blocks are icb wide; the last holds the remainder densely.
      const int64_t W = std::min<int64_t>(icb, ic - i0);
      // Every earlier input block is icb wide, so i0 alone gives the start, even for the narrower
      // last block.
      float *inBlock = groupBase + i0 * OCr * T;
      for (int64_t o = 0; o < oc; ++o) {
        // Steps by W, not icb: for ic = 300 and icb = 128 the last block has W = 44, and its
        // 32-channel blocks follow each other at 44 x 32 x T floats.
        float *outBlock = inBlock + (o / 32) * 32 * W * T;
        for (int64_t t = 0; t < T; ++t)
          for (int64_t i = 0; i < W; ++i)
            outBlock[(t * W + i) * 32 + o % 32] = groupSource[(o * ic + i0 + i) * T + t];
      }
    }
  }
}

YNCR_BLK1X14_BLOCK(conv_nchw16_general_direct_blk1x14_oc_block) {
  const int oc = *oc_per_group;
  const int64_t icb = icBlock(oc, *ic_per_group, *kernel_h, *kernel_w);
  // Bytes that one output channel takes within one input block; zero when icBlock rejected the
  // dimensions, which would otherwise divide by zero in fit.
  const uint64_t perChannel = static_cast<uint64_t>(int64_t{*kernel_h} * *kernel_w * icb * 4);
  if (perChannel == 0) return 0;
  auto fit = [&](uint64_t l2) {
    const uint64_t n = l2 / perChannel;
    // The floor of 32 is applied after the cap at oc, so fewer than 32 channels still yield one
    // full block.
    return std::max<int64_t>(static_cast<int64_t>(std::min<uint64_t>(n, oc < 0 ? 0 : oc)), 32);
  };
  const int64_t r = fit(l2Bytes()) / 32 * 32;
  // A block above 60% of oc would leave a small remainder, so the width is refitted to half the
  // L2. With 1 MiB, 3x3, icb = 128 and oc = 256, r is 224; half the cache fits 113 channels,
  // rounded up to 128, which splits oc evenly. Rounding up can pass oc: 40 channels give 64.
  if (r > 0.6 * oc && r != oc) return ceilTo(fit(l2Bytes() / 2), 32);
  return r;
}

int64_t conv_nchw16_general_direct_blk1x14_workspace_bytes(
    const int *, const int *oc_per_group, const int *ic_per_group, const int *kernel_h,
    const int *kernel_w, const int *in_h, const int *in_w, const int *stride_h,
    const int *stride_w, const int *pad_h, const int *pad_w) {
  if (*stride_h <= 0 || *stride_w <= 0) return 0;
  const int64_t out_h = (*in_h + 2 * int64_t{*pad_h} - *kernel_h) / *stride_h + 1;
  const int64_t out_w = (*in_w + 2 * int64_t{*pad_w} - *kernel_w) / *stride_w + 1;
  // 13 x stride_w + kernel_w is the input width under 14 neighbouring outputs, 29 for stride 2 and
  // kernel 3. The output term counts 14-wide tiles per row, a partial one as whole: out_w = 30
  // needs 3.
  return 4 * ((13 * int64_t{*stride_w} + *kernel_w) * ceilTo(*ic_per_group, 16) * *kernel_w +
              ceilTo(*oc_per_group, 32) + 2 * (ceilDiv(out_w, 14) * out_h + 248));
}

int64_t conv_nchw16_general_direct_blk1x14_workspace_bytes_alt(const int *a, const int *,
                                                               const int *c, const int *,
                                                               const int *, const int *,
                                                               const int *g) {
  // Has the same leading term as the function above, but a fixed 1856 bytes in place of the
  // output-dependent part: *a = 20, *c = 3 and *g = 1 give 6144 + 1856 = 8000.
  return 4 * (13 * int64_t{*g} + *c) * ceilTo(*a, 16) * *c + 1856;
}

bool conv_nchw16_general_direct_blk1x14_query() { return false; }

bool conv_n16chw_general_direct_blk1x6_supported(const int *a1, const int *, const int *a3,
                                                 const int *a4, const int *, const int *,
                                                 const int *a7, const int *a8) {
  // Height comes first, and each orientation is listed on its own; a pair such as 1x5 is not
  // accepted.
  static const int kShapes[][2] = {{1, 1}, {3, 3}, {1, 3}, {3, 1}, {5, 5},
                                   {7, 7}, {1, 7}, {7, 1}, {9, 9}, {11, 11}};
  bool shape = false;
  for (const auto &s : kShapes) shape |= *a3 == s[0] && *a4 == s[1];
  const bool strides = (*a7 == 1 && *a8 == 1) || (*a7 == 2 && *a8 == 2);
  return *a1 == 1 && shape && strides;
}

}  // namespace yew::generated
