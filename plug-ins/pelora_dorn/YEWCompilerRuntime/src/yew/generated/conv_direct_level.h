// The direct 3x3/5x5 convolution at one set (conv_direct_kernels.inc): the micro-kernels as
// instances of the operator library's kernel template, the drivers over output tiles and the
// bias stores (256-bit, and 128-bit for the 4-pixel forms).
#include <assert.h>
#include <limits.h>
#include <string.h>

#include <algorithm>

#include "conv/direct/direct_kernel.h"
#include "simd/lanes_sse.h"
#include "yew/generated/conv_direct.h"

namespace yew::generated {
namespace {
// A policy of this file's own, so that these instances (built for -mavx -mfma) never merge with
// the operator library's (built with AVX2) when the linker folds template copies.
struct FusedHere : yew_x86::conv::FusedMulAdd {};
}  // namespace

#define YNCR_DIRECT_MICRO_DEFINE(K, S, WB, RB, CB, ISA)                                       \
  void YNCR_DIRECT_MICRO_NAME(K, S, WB, RB, CB)(YNCR_DIRECT_MICRO_ARGS) {                     \
    yew_x86::conv::direct_kernel<K, S, WB, RB, CB, FusedHere>(           \
        window, window_rows, window_cols, rows, cols, count, filter, acc);                    \
  }
#define YNCR_DIRECT_DRIVER(set, K, S) \
  PELORA_AT_##set(YEW_DIRECT_BLOCKS(YNCR_DIRECT_MICRO_DEFINE, K, S, set))
#include "yew/generated/conv_direct_kernels.inc"
#undef YNCR_DIRECT_DRIVER
#undef YNCR_DIRECT_MICRO_DEFINE

#define YNCR_DIRECT_MICRO_ROW(K, S, WB, RB, CB, ISA)                \
  {K, S, WB, RB, CB, YNCR_DIRECT_MICRO_NAME(K, S, WB, RB, CB),       \
   "conv_direct_f" #K "x" #K "s" #S "_oc" #WB "_r" #RB "c" #CB},
const DirectMicroKernelRow kDirectMicroKernelRows[] = {
#define YNCR_DIRECT_DRIVER(set, K, S) \
  PELORA_AT_##set(YEW_DIRECT_BLOCKS(YNCR_DIRECT_MICRO_ROW, K, S, set))
#include "yew/generated/conv_direct_kernels.inc"
#undef YNCR_DIRECT_DRIVER
};
#undef YNCR_DIRECT_MICRO_ROW
const int kDirectMicroKernelRowCount =
    static_cast<int>(sizeof(kDirectMicroKernelRows) / sizeof(kDirectMicroKernelRows[0]));
static_assert(kDirectMicroKernelRowCount == 16, "the tests expect 16 rows");

namespace {

// Accumulator + bias, P = L::W pixels at a time through a P x P transpose into channel rows,
// the last cols mod P pixels one value at a time (the same single addition).
template <class L, int B>
void storeBlock(YNCR_DIRECT_STORE_ARGS) {
  using V = typename L::V;
  constexpr int P = static_cast<int>(L::W);
  static_assert(B % P == 0, "whole lane groups per pixel");
  const int n = std::min(channels, B);
  float b[B] = {};
  for (int o = 0; o < n; ++o) b[o] = bias[o];
  const int64_t plane = int64_t{OH} * OW;
  for (int r = 0; r < rows; ++r) {
    const float *a = acc + int64_t{r} * pitch * B;
    float *out = output + int64_t{r} * OW;
    int c = 0;
    for (; c + P <= cols; c += P)
      for (int v = 0; v * P < n; ++v) {
        V px[P];
        const V bv = L::load(b + v * P);
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) px[p] = L::add(L::load(a + (c + p) * B + v * P), bv);
        L::transpose(px);
        const int live = std::min(P, n - v * P);
        for (int k = 0; k < live; ++k) L::store(out + (v * P + k) * plane + c, px[k]);
      }
    for (; c < cols; ++c)
      for (int o = 0; o < n; ++o) out[o * plane + c] = a[c * B + o] + b[o];
  }
}

using Lanes8 = yew::simd::level::Lanes<float>;
using Lanes4 = yew::simd::Sse<float>;

using StoreFn = void (*)(YNCR_DIRECT_STORE_ARGS);

struct Block {
  int B, RT, CT;
  DirectMicroKernelFn kernel;
  StoreFn store;
};

StoreFn storeFor(int B) {
  return B == 32 ? storeBlock<Lanes8, 32>
         : B == 24 ? storeBlock<Lanes8, 24>
         : B == 16 ? storeBlock<Lanes8, 16>
                   : storeBlock<Lanes8, 8>;
}

// The block of width B of (K, S) from the micro-kernel rows.
Block blockFor(int K, int S, int B) {
  for (int i = 0; i < kDirectMicroKernelRowCount; ++i) {
    const DirectMicroKernelRow &r = kDirectMicroKernelRows[i];
    if (r.K == K && r.S == S && r.B == B) return {B, r.RT, r.CT, r.fn, storeFor(B)};
  }
  return {B, 1, 1, nullptr, nullptr};
}

int64_t roundUp(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

// Tiles of T x T outputs (T = 24 / S), their windows packed once for all input channels, then
// output-channel blocks of 32 (and one of 24, 16 or 8) accumulated from zero over groups of 8
// input channels and stored with the bias. Rows and columns are computed up to OHX x OWX,
// multiples of every block's register tile, so no kernel meets a partial tile; only the valid
// outputs are stored.
template <int K, int S>
void directDriver(YNCR_DIRECT_DRIVER_ARGS) {
  (void)group;
  assert(bias != nullptr && "the stores read C_out bias values");
  constexpr int T = 24 / S, WMAX = S * (T - 1) + K;
  const int64_t Hp = int64_t{H} + 2 * int64_t{pad_h}, Wp = int64_t{W} + 2 * int64_t{pad_w};
  const int64_t OH = S == 1 ? Hp - K + 1 : (Hp - K + 2) >> 1;
  const int64_t OW = S == 1 ? Wp - K + 1 : (Wp - K + 2) >> 1;
  if (OH <= 0 || OW <= 0 || batch <= 0 || C_out <= 0) return;
  const int C_out8 = (C_out + 7) / 8 * 8;
  int RM = 1, CM = 1;
  conv_direct_f3x3s1_tile_multiples(C_out8, &RM, &CM);
  const int64_t OHX = roundUp(OH, RM), OWX = roundUp(OW, CM);
  // The tile table and the window corners are 32-bit; no real tensor comes near this.
  if (S * OHX + K > INT32_MAX || S * OWX + K > INT32_MAX) return;

  float *acc = workspace;
  float *window = workspace + T * T * 32;
  int32_t *tiles = reinterpret_cast<int32_t *>(reinterpret_cast<char *>(workspace) +
                                               conv_direct_tile_table_offset(K, S, C_in));
  int64_t count = 0;
  for (int64_t ty = 0; ty < OH; ty += T)
    for (int64_t tx = 0; tx < OW; tx += T, ++count) {
      tiles[2 * count] = static_cast<int32_t>(ty);
      tiles[2 * count + 1] = static_cast<int32_t>(tx);
    }
  const Block wide = blockFor(K, S, 32);
  const Block last = C_out8 % 32 ? blockFor(K, S, C_out8 % 32) : wide;
  const int64_t in_image = int64_t{C_in} * H * W, out_plane = OH * OW;
  const int64_t group_floats = int64_t{K} * K;  // per input channel and output channel
  for (int64_t i = 0; i < batch * count; ++i) {
    const int64_t n = i / count;
    const int ty = tiles[2 * (i % count)], tx = tiles[2 * (i % count) + 1];
    const int WR = static_cast<int>(std::min<int64_t>(S * OHX + K - S - int64_t{S} * ty, WMAX));
    const int WC = static_cast<int>(std::min<int64_t>(S * OWX + K - S - int64_t{S} * tx, WMAX));
    conv_direct_pack_input_window(input + n * in_image, H, W, C_in, S * ty - pad_h,
                                  S * tx - pad_w, window, WR, WC);
    const int TR = static_cast<int>(std::min<int64_t>((WR - K) / S + 1, OH - ty));
    const int TC = static_cast<int>(std::min<int64_t>((WC - K) / S + 1, OW - tx));
    float *corner = output + n * C_out * out_plane + int64_t{ty} * OW + tx;
    const int64_t window_plane = int64_t{WR} * WC;
    for (int j = 0; j < C_out8;) {
      const Block &blk = C_out8 - j >= 32 ? wide : last;
      const int rows = static_cast<int>(roundUp(TR, blk.RT));
      const int cols = static_cast<int>(roundUp(TC, blk.CT));
      memset(acc, 0, sizeof(float) * static_cast<size_t>(rows) * cols * blk.B);
      const float *block_filter = filter + int64_t{j} * C_in * group_floats;
      const int64_t channel_floats = group_floats * blk.B;
      int g = 0;
      for (; g + 8 <= C_in; g += 8)
        blk.kernel(window + g * window_plane, WR, WC, rows, cols, 8,
                   block_filter + g * channel_floats, acc);
      if (g < C_in)
        blk.kernel(window + g * window_plane, WR, WC, rows, cols, C_in - g,
                   block_filter + g * channel_floats, acc);
      blk.store(acc, bias + j, TR, TC, cols, corner + j * out_plane, static_cast<int>(OH),
                static_cast<int>(OW), std::min(C_out - j, blk.B));
      j += blk.B;
    }
  }
}

}  // namespace

#define YNCR_DIRECT_DRIVER(set, K, S)                                                         \
  PELORA_AT_##set(                                                                            \
      void conv_direct_f##K##x##K##s##S(YNCR_DIRECT_DRIVER_ARGS) {                            \
        directDriver<K, S>(input, batch, group, H, W, C_in, pad_h, pad_w, filter, C_out,      \
                           workspace, output, bias);                                          \
      } void conv_direct_f##K##x##K##s##S##_entry(YNCR_DIRECT_DRIVER_ARGS) {                  \
        conv_direct_f##K##x##K##s##S(input, batch, group, H, W, C_in, pad_h, pad_w, filter,   \
                                     C_out, workspace, output, bias);                         \
      })
#include "yew/generated/conv_direct_kernels.inc"
#undef YNCR_DIRECT_DRIVER

#define YNCR_DIRECT_STORE(name, lanes, B)                                          \
  void conv_direct_store_##name(YNCR_DIRECT_STORE_ARGS) {                           \
    storeBlock<lanes, B>(acc, bias, rows, cols, pitch, output, OH, OW, channels);   \
  }
YNCR_DIRECT_STORE(oc32, Lanes8, 32)
YNCR_DIRECT_STORE(oc24, Lanes8, 24)
YNCR_DIRECT_STORE(oc16, Lanes8, 16)
YNCR_DIRECT_STORE(oc8, Lanes8, 8)
YNCR_DIRECT_STORE(oc16_w4, Lanes4, 16)
YNCR_DIRECT_STORE(oc4_w4, Lanes4, 4)
#undef YNCR_DIRECT_STORE

}  // namespace yew::generated
