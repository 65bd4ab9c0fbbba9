// The general direct convolution's entries, sizes and packers: base code (the drivers they
// call are the family's avx_fma instances), so loading a model never runs a wider instruction.
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct.h"

#include <string.h>

#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct_table.h"

namespace yew::generated {
namespace {

// Turns an entry call into a driver call by a linear search of the driver table, where relu,
// kernel size and stride form the key. There is no fallback: a shape without a row returns with
// dst untouched and no error reported, so callers must pick supported shapes beforehand.
void execute(int relu, YNCR_GD_EXECUTE_ARGS) {
  const int32_t s = *stride_h;
  // Rows hold one K and one S for both axes, so unequal strides or a non-square kernel can't be
  // expressed as a key and leave early.
  if ((s != 1 && s != 2) || *stride_w != s) return;
  const int32_t k = *kernel_h;
  if (*kernel_w != k) return;
  for (int i = 0; i < kConvGeneralDirectDriverCount; ++i) {
    const ConvGeneralDirectDriverRow &row = kConvGeneralDirectDrivers[i];
    if (row.relu == relu && row.K == k && row.S == s) {
      // The driver takes its arguments in another order than the entry: batch, channels and group
      // come right after src, while workspace and dst come last.
      row.driver(src, batch, channels, group, src_h, src_w, num_output, pad_h, pad_w,
                 packed_filter, bias, workspace, dst);
      return;
    }
  }
}

// Blocks of L output channels per group, one L-lane tap after another, lanes past num_output 0.
template <int L>
void packBlocks(const float *weights, int64_t group, int64_t num_output, int64_t taps,
                float *packed) {
  const int64_t blocks = (num_output + L - 1) / L;
  // Must precede the memset, whose size is cast to unsigned: a negative product would become a
  // huge length.
  if (group <= 0 || blocks <= 0 || taps <= 0) return;
  // The copy below writes real lanes only, so this clearing is what makes the padding lanes zero.
  memset(packed, 0, sizeof(float) * uint64_t(group * blocks * L * taps));
  for (int64_t g = 0; g < group; ++g)
    for (int64_t b = 0; b < blocks; ++b) {
      // Padding restarts in each group: the destination advances by whole blocks per group, the
      // source by num_output filters.
      float *block = packed + (g * blocks + b) * L * taps;
      // With L = 16 and num_output = 20, block 0 fills 16 lanes and block 1 fills 4, leaving lanes
      // 4 to 15 zero.
      const int64_t lanes = num_output - b * L < L ? num_output - b * L : L;
      for (int64_t j = 0; j < lanes; ++j) {
        const float *w = weights + (g * num_output + b * L + j) * taps;
        // Transposes: a filter's taps are contiguous in weights but land L floats apart in the
        // block.
        for (int64_t t = 0; t < taps; ++t) block[t * L + j] = w[t];
      }
    }
}

// Expects v >= 0 and m > 0; with m = 32, 20 gives 32, 33 gives 64 and 0 stays 0.
int64_t roundUp(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

}  // namespace

void conv_general_direct_execute(YNCR_GD_EXECUTE_ARGS) {
  execute(0, src, dst, workspace, packed_filter, bias, batch, group, channels, num_output, src_h,
          src_w, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w);
}

void conv_general_direct_relu_execute(YNCR_GD_EXECUTE_ARGS) {
  execute(1, src, dst, workspace, packed_filter, bias, batch, group, channels, num_output, src_h,
          src_w, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w);
}

int64_t conv_general_direct_workspace_bytes(const int32_t *channels, const int32_t *kernel_h,
                                            const int32_t *kernel_w, const int32_t *src_h,
                                            const int32_t *src_w, const int32_t *stride_h,
                                            const int32_t *stride_w, const int32_t *pad_h,
                                            const int32_t *pad_w) {
  // Keeps the divisions below from dividing by zero.
  if (*stride_h < 1 || *stride_w < 1) return 0;
  const int64_t dst_w = (2 * int64_t{*pad_w} - *kernel_w + *src_w) / *stride_w + 1;
  const int64_t dst_h = (2 * int64_t{*pad_h} - *kernel_h + *src_h) / *stride_h + 1;
  // Tiles are six pixels wide and one row high, and a short last tile counts as a whole one: a 14
  // x 14 output needs 3 * 14 = 42.
  const int64_t tiles = (dst_w + 5) / 6 * dst_h;
  const int64_t panel = int64_t{*channels} * *kernel_h * (int64_t{*kernel_w} + 5 * int64_t{*stride_w});
  // Eight bytes per tile plus sixteen per panel element. For those 42 tiles, 4 channels, a 3x3
  // kernel and stride 1, panel is 4 * 3 * 8 = 96 and the result 2000.
  return 8 * (tiles + 2 * (panel + 8));
}

YNCR_GD_PACKED_FILTER_BYTES(conv_general_direct_packed_filter_bytes) {
  // Must round as packBlocks<16> does, since that clears every padded lane. The 64-bit first
  // factor also keeps the whole product in 64 bits.
  const int64_t r16 = (int64_t{*num_output} + 15) / 16 * 16;
  return 4 * r16 * *group * *channels * *kernel_h * *kernel_w;
}

YNCR_GD_PACK_FILTER(conv_general_direct_pack_filter) {
  packBlocks<16>(weights, *group, *num_output, int64_t{*channels} * *kernel_h * *kernel_w, packed);
}

YNCR_GD_PACK_FILTER(conv_general_direct_pack_filter_isa4096) {
  // Not interchangeable with the 16-lane packing even when the sizes agree: 20 outputs take 32
  // lanes either way, but here they form one block instead of two.
  packBlocks<32>(weights, *group, *num_output, int64_t{*channels} * *kernel_h * *kernel_w, packed);
}

YNCR_GD_PACKED_FILTER_BYTES(conv_general_direct_packed_filter_bytes_isa4096) {
  return 4 * roundUp(*num_output, 32) * *group * *channels * *kernel_h * *kernel_w;
}

int64_t conv_general_direct_workspace_bytes_isa4096(
    const int32_t *group, const int32_t *num_output, const int32_t *channels,
    const int32_t *kernel_h, const int32_t *kernel_w, const int32_t *src_h, const int32_t *src_w,
    const int32_t *stride_h, const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w) {
  if (*stride_h < 1 || *stride_w < 1) return 0;
  const int64_t oh = (2 * int64_t{*pad_h} + *src_h - *kernel_h) / *stride_h + 1;
  const int64_t ow = (2 * int64_t{*pad_w} + *src_w - *kernel_w) / *stride_w + 1;
  // Input span of a tile 3 rows high and 4 pixels wide: the first position covers the kernel, each
  // further one adds a stride.
  const int64_t window =
      (int64_t{*kernel_h} + 2 * *stride_h) * (int64_t{*kernel_w} + 3 * *stride_w) * *channels;
  // Counted in 4-byte units, two per tile. A 14 x 14 output has 4 * 5 = 20 tiles; with 20 outputs,
  // one group and a window of 120 the sum is 32 + 120 + 40 + 16 = 208, or 832 bytes.
  return 4 * (roundUp(*num_output, 32) * *group + window + 2 * ((ow + 3) / 4) * ((oh + 2) / 3) + 16);
}

int64_t conv_general_direct_panel_bytes_isa4096(const int32_t *, const int32_t *c,
                                                const int32_t *, const int32_t *k,
                                                const int32_t *, const int32_t *,
                                                const int32_t *s1, const int32_t *s2) {
  // The same 3 x 4 window in bytes plus 64, with k serving as both height and width, so it holds
  // for square kernels only.
  return (int64_t{*k} + 2 * int64_t{*s1}) * (int64_t{*k} + 3 * int64_t{*s2}) * *c * 4 + 64;
}

bool conv_general_direct_return_false_isa4096() { return false; }

void conv_general_direct_execute_isa4096(YNCR_GD_EXECUTE_ISA4096_ARGS) {
  (void)src, (void)batch, (void)channels, (void)group, (void)src_h, (void)src_w, (void)num_output;
  (void)kernel_h, (void)kernel_w, (void)stride_h, (void)stride_w, (void)pad_h, (void)pad_w;
  (void)packed_filter, (void)bias, (void)workspace, (void)dst;
}

void conv_general_direct_relu_execute_isa4096(YNCR_GD_EXECUTE_ISA4096_ARGS) {
  conv_general_direct_execute_isa4096(src, batch, channels, group, src_h, src_w, num_output,
                                      kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w,
                                      packed_filter, bias, workspace, dst);
}

}  // namespace yew::generated
