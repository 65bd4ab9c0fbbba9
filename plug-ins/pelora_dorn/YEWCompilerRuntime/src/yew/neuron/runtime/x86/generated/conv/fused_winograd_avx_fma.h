// The fused n16chw Winograd convolutions at one set (fused_winograd_kernels.inc names avx_fma
// only): one frame over the tile side m and the arrangement holds the loop nest, tiling,
// filler and edge tiles, the icb rule and the post-op modes; only BT and AT differ by m. The
// GEMM members are one template over (k, kind, prefetch); every named routine is a thin
// instance of it. 256-bit AVX with FMA only (no AVX2 instruction); sums over input channels
// only by _mm256_fmadd_ps in channel order, so the blocking never changes a bit.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "yew/neuron/runtime/x86/generated/conv/fused_winograd.h"
#include "yew/neuron/runtime/x86/generated/conv/fused_winograd_shape.h"
#include "yew/neuron/runtime/x86/generated/conv/n16chw_blocked_filter.h"

namespace yew::generated {
namespace {

// Computes stride-one 3x3 convolutions over images stored in 16-channel blocks: overlapping input
// tiles of side M + 2 are transformed, multiplied by a filter already in transformed form, and
// transformed back to M x M output pixels. runExecute turns the entry's arguments into a Conv, and
// execute splits the workspace and drives gathering, input transform, gemm and output transform.
// Products live in the workspace and build up over the input-channel blocks, so the first block
// must start the sums and the output transform must wait for the last. The macros at the end stamp
// named entries and a table of the GEMM members from one included list.
#define YNCR_FWINO_ACC_init false
#define YNCR_FWINO_ACC_acc true
#define YNCR_FWINO_MODE_none 0
#define YNCR_FWINO_MODE_relu 1
#define YNCR_FWINO_MODE_add 2
#define YNCR_FWINO_MODE_addrelu 3

// Bit masks rather than an enumeration: mode 3 is both, and each post-op is tested on its own with
// &. They match the low two bits of the fusion record's flags, which runExecute copies into
// Conv::mode.
constexpr int kRelu = 1, kAdd = 2;

// The 16 channels of one pixel or one transformed position, channels 0 to 7 in lo and 8 to 15 in
// hi.
struct V16 {
  __m256 lo, hi;
};
__attribute__((always_inline)) inline V16 load16(const float *p) {
  return {_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8)};
}
__attribute__((always_inline)) inline void store16(float *p, V16 v) {
  _mm256_storeu_ps(p, v.lo);
  _mm256_storeu_ps(p + 8, v.hi);
}
__attribute__((always_inline)) inline V16 add16(V16 a, V16 b) {
  return {_mm256_add_ps(a.lo, b.lo), _mm256_add_ps(a.hi, b.hi)};
}
__attribute__((always_inline)) inline V16 sub16(V16 a, V16 b) {
  return {_mm256_sub_ps(a.lo, b.lo), _mm256_sub_ps(a.hi, b.hi)};
}
// The product is rounded here and again when combine adds it. Fusing the two steps would change
// result bits.
__attribute__((always_inline)) inline V16 scale16(V16 a, float c) {
  const __m256 k = _mm256_set1_ps(c);
  return {_mm256_mul_ps(a.lo, k), _mm256_mul_ps(a.hi, k)};
}
// max(v, 0) with zero second: NaN and -0 give +0.
__attribute__((always_inline)) inline V16 relu16(V16 a) {
  const __m256 z = _mm256_setzero_ps();
  return {_mm256_max_ps(a.lo, z), _mm256_max_ps(a.hi, z)};
}

// sum over j ascending of c[j] x[j], zero coefficients skipped, the first term starting the sum
// (1 and -1 as the exact copies, additions and subtractions they are).
template <int K>
__attribute__((always_inline)) inline V16 combine(const float (&c)[K], const V16 *x) {
  // A row of all zero coefficients returns this zero value.
  V16 s{};
  // Tracks the first used term so that it is taken as it is and not added to zero, which would
  // turn a -0 into +0.
  bool started = false;
#pragma GCC unroll 8
  for (int j = 0; j < K; ++j) {
    const float k = c[j];
    // Skipping is more than a saving: 0 times an infinity or a NaN would put a NaN into the sum.
    if (k == 0.0f) continue;
    if (!started) {
      // A leading -1 takes the scaling path, since there is no sum yet to subtract from. For c =
      // {1, 0, -1, 2} the steps are x[0], nothing, minus x[2], plus 2 x[3].
      s = k == 1.0f ? x[j] : scale16(x[j], k);
      started = true;
    } else if (k == 1.0f) {
      s = add16(s, x[j]);
    } else if (k == -1.0f) {
      s = sub16(s, x[j]);
    } else {
      s = add16(s, scale16(x[j], k));
    }
  }
  return s;
}

// V = BT d B of one 16-channel tile (d[y][x] at d + y row + 16 x): along the width of each row
// into scratch [y][b][16], then along the height; V[p] at out + p pstride.
template <int M>
void inputTile(float *out, int64_t pstride, const float *d, int64_t row, float *scratch) {
  using W = FusedWinogradMatrices<M>;
  // M output pixels under a three-tap filter need M + 2 inputs per axis, so neighbouring tiles
  // overlap by two pixels. M = 4 reads 6 x 6 pixels and gives 36 positions.
  constexpr int N = M + 2;
  V16 x[N];
  // The width pass fills N x N x 16 floats of scratch, which the height pass then reads by column.
  // Scratch must hold that many, 576 floats for M = 4.
  for (int y = 0; y < N; ++y) {
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) x[j] = load16(d + y * row + 16 * j);
#pragma GCC unroll 8
    for (int b = 0; b < N; ++b) store16(scratch + (y * N + b) * 16, combine(W::BT[b], x));
  }
  // Position p is a N + b, with a the height index and b the width index. The filter panels and
  // outputTile have to use the same numbering.
  for (int b = 0; b < N; ++b) {
#pragma GCC unroll 8
    for (int y = 0; y < N; ++y) x[y] = load16(scratch + (y * N + b) * 16);
#pragma GCC unroll 8
    for (int a = 0; a < N; ++a) store16(out + (a * N + b) * pstride, combine(W::BT[a], x));
  }
}

// Y = AT M A of one 16-channel tile (M[p] at Mt + p pstride), then bias, the added element,
// ReLU as the mode asks; rows x cols pixels stored at dst + r row + 16 c (the added tensor at
// the same offsets, read only where stored).
template <int M, int MODE>
void outputTile(float *dst, const float *Mt, const float *bias, float *scratch, int64_t pstride,
                int64_t row, const float *add, int rows, int cols) {
  using W = FusedWinogradMatrices<M>;
  constexpr int N = M + 2;
  V16 x[N];
  // The width pass shrinks each row of N positions to M values, so scratch needs N x M x 16 floats
  // here. It runs for all M columns, even when cols is smaller.
  for (int a = 0; a < N; ++a) {
#pragma GCC unroll 8
    for (int b = 0; b < N; ++b) x[b] = load16(Mt + (a * N + b) * pstride);
#pragma GCC unroll 8
    for (int c = 0; c < M; ++c) store16(scratch + (a * M + c) * 16, combine(W::AT[c], x));
  }
  const V16 b16 = load16(bias);
  // Clipping happens in this pass: pixels past rows or cols are neither computed nor stored, so no
  // write lands outside the image.
  for (int c = 0; c < cols; ++c) {
#pragma GCC unroll 8
    for (int a = 0; a < N; ++a) x[a] = load16(scratch + (a * M + c) * 16);
    for (int r = 0; r < rows; ++r) {
      // The order is fixed: bias, then the added tensor, then ReLU. ReLU must come last to clamp
      // the full sum, and swapping the two additions could change the rounding.
      V16 y = add16(combine(W::AT[r], x), b16);
      // The mode is a template constant, so without the add bit the pointer is not touched and may
      // be null. The addend is loaded before the store to the same offset, so add may equal dst.
      if (MODE & kAdd) y = add16(y, load16(add + r * row + 16 * c));
      if (MODE & kRelu) y = relu16(y);
      store16(dst + r * row + 16 * c, y);
    }
  }
}

// One row of an edge tile from the edge-tile buffer: the post-op on the way, count floats.
void storeEdgeRow(float *dst, const float *src, const float *add, int64_t count, int mode) {
  const __m256 z = _mm256_setzero_ps();
  // Works in whole vectors of 8, so count must be a multiple of 8. outputTiles passes 16 cols:
  // three visible columns give 48 floats in six steps.
  for (int64_t i = 0; i < count; i += 8) {
    __m256 v = _mm256_loadu_ps(src + i);
    if (mode & kAdd) v = _mm256_add_ps(v, _mm256_loadu_ps(add + i));
    if (mode & kRelu) v = _mm256_max_ps(v, z);
    _mm256_storeu_ps(dst + i, v);
  }
}

// product[j][l] (=|+)= sum over i < icn of operand(i, j) panel[i][l], one fused multiply-add per
// channel in order; the operand in chunks of 16 channels x 6 tiles x 16 lanes.
template <int K, bool ACC, int PF, bool PF_TAIL>
void gemm(float *product, const float *panel, const float *operand, int32_t icn) {
  // With K = 6 the sums take 12 registers, the filter row two and the broadcast one, 15 of the 16
  // that AVX offers. This is why tiles are grouped by six.
  __m256 acc[K][2];
#pragma GCC unroll 6
  for (int j = 0; j < K; ++j) {
    // Without ACC the old product is not read, so the first input-channel block can run on an
    // uninitialised workspace.
    acc[j][0] = ACC ? _mm256_loadu_ps(product + 16 * j) : _mm256_setzero_ps();
    acc[j][1] = ACC ? _mm256_loadu_ps(product + 16 * j + 8) : _mm256_setzero_ps();
  }
  // icn = 40 gives two full chunks of 16 channels and a remainder of 8.
  const int32_t full = icn / 16, rem = icn - 16 * full;
  const float *f = panel, *x = operand;
  // Adds input channel i of the current chunk to the sums of all K tiles. It reads f and x by
  // reference, so the loops below must advance them in step with i.
  auto step = [&](int i) __attribute__((always_inline)) {
    const __m256 w0 = _mm256_loadu_ps(f), w1 = _mm256_loadu_ps(f + 8);
#pragma GCC unroll 6
    for (int j = 0; j < K; ++j) {
      // Tile j's lanes start at 16 j whatever K is, so lanes of tiles beyond K are not read and
      // may hold anything.
      const __m256 v = _mm256_broadcast_ss(x + 16 * j + i);
      acc[j][0] = _mm256_fmadd_ps(v, w0, acc[j][0]);
      acc[j][1] = _mm256_fmadd_ps(v, w1, acc[j][1]);
    }
  };
  // Two eight-row bodies per chunk rather than one of sixteen: the hardware prefetcher keeps
  // further ahead of the filter stream.
  for (int32_t c = 0; c < full; ++c, x += 96) {
#pragma GCC unroll 8
    for (int i = 0; i < 16; ++i, f += 16) {
      // PF is a distance in bytes, divided by 4 to step a float pointer; zero turns prefetching
      // off. Near the end the address may pass the panel, which is harmless because a prefetch
      // does not fault.
      if (PF) _mm_prefetch(reinterpret_cast<const char *>(f + PF / 4), _MM_HINT_T0);
      step(i);
    }
  }
  // x already points at the last, partly used chunk, so i starts at 0 again. Channels from icn up
  // to the next multiple of 16 are left out of the sum.
  for (int i = 0; i < rem; ++i, f += 16) {
    if (PF && PF_TAIL) _mm_prefetch(reinterpret_cast<const char *>(f + PF / 4), _MM_HINT_T0);
    step(i);
  }
#pragma GCC unroll 6
  for (int j = 0; j < K; ++j) {
    _mm256_storeu_ps(product + 16 * j, acc[j][0]);
    _mm256_storeu_ps(product + 16 * j + 8, acc[j][1]);
  }
}

// Indexed by the number of real tiles in a group. Entry 0 is null because execute forms groups
// holding at least one real tile.
template <bool ACC, int PF, bool PF_TAIL>
constexpr FusedWinogradGemmFn kGemmByK[7] = {
    nullptr,
    gemm<1, ACC, PF, PF_TAIL>,
    gemm<2, ACC, PF, PF_TAIL>,
    gemm<3, ACC, PF, PF_TAIL>,
    gemm<4, ACC, PF, PF_TAIL>,
    gemm<5, ACC, PF, PF_TAIL>,
    gemm<6, ACC, PF, PF_TAIL>};

// One tile in the tiling: image, tile row and column.
struct TilePos {
  int64_t n, ty, tx;
};
// Tiles are numbered along the width, then the height, then the batch. With tpi = 12 and tw = 4,
// tile 17 has r = 5 and so is image 1, row 1, column 1. Both divisors must be nonzero, which
// execute ensures by returning early when there are no tiles.
inline TilePos tileOf(int64_t t, int64_t tpi, int64_t tw) {
  const int64_t r = t % tpi;
  return {t / tpi, r / tw, r % tw};
}

// The arguments one execute works from, 64-bit.
struct Conv {
  const float *src;
  int64_t N, ic, oc, in_h, in_w, pad_h, pad_w;
  const float *filter, *bias;
  float *workspace, *dst;
  int mode;
  const float *add;
  // Distance in floats between the outputs of consecutive batch images. It also steps the added
  // tensor, which must therefore share the destination's layout.
  int64_t dstImage;
};

// The source geometry the gathers read: one input-channel block's start, the image and block
// strides, the tiling.
struct Source {
  const float *block;
  // image and plane count floats: from one batch image to the next, and from one 16-channel block
  // to the next within an image.
  int64_t image, plane, in_h, in_w, pad_h, pad_w, T, tpi, tw;
};
// The image stride comes from all input channels, not from the block in work, since every image
// holds all its channels. For ic = 20 on 8 x 8 pixels it is 32 x 64 = 2048 floats.
inline Source sourceOf(const Conv &c, const FusedWinogradShape &s, const float *block) {
  return {block, fusedWinogradRound16(c.ic) * c.in_h * c.in_w, c.in_h * c.in_w * 16, c.in_h,
          c.in_w, c.pad_h, c.pad_w, s.T, s.tpi, s.tw};
}

// Where tile u is read: in place from the source, or zero-padded into a patch slot of row
// stride n x 16 and block stride n^2 x 16.
template <int M>
const float *gatherTile(const Source &c, float *slot, int64_t u, int64_t icn16,
                        int64_t *rowStride, int64_t *blockStride) {
  constexpr int N = M + 2;
  const TilePos tp = tileOf(u, c.tpi, c.tw);
  // The tile's top left corner in source coordinates, negative inside the padding. With M = 4 and
  // a padding of 1, tile rows start at -1, 3, 7 and so on.
  const int64_t y0 = M * tp.ty - c.pad_h, x0 = M * tp.tx - c.pad_w;
  const float *image = c.block + tp.n * c.image;
  // Reading in place needs the full N x N window inside the image; one row or column outside sends
  // the whole tile through the slot.
  if (y0 >= 0 && y0 + N <= c.in_h && x0 >= 0 && x0 + N <= c.in_w) {
    *rowStride = c.in_w * 16;
    *blockStride = c.plane;
    return image + (y0 * c.in_w + x0) * 16;
  }
  *rowStride = N * 16;
  *blockStride = N * N * 16;
  // Padding is repeated for each 16-channel block, so a slot must hold icn16 x N x N floats.
  for (int64_t cb = 0; cb < icn16 / 16; ++cb)
    for (int y = 0; y < N; ++y) {
      float *out = slot + cb * N * N * 16 + y * N * 16;
      const int64_t yy = y0 + y;
      if (yy < 0 || yy >= c.in_h) {
        memset(out, 0, sizeof(float) * N * 16);
        continue;
      }
      for (int x = 0; x < N; ++x) {
        const int64_t xx = x0 + x;
        if (xx < 0 || xx >= c.in_w)
          memset(out + 16 * x, 0, sizeof(float) * 16);
        else
          memcpy(out + 16 * x, image + cb * c.plane + (yy * c.in_w + xx) * 16, sizeof(float) * 16);
      }
    }
  // Returning the slot itself is how gatherTiles learns that the slot was used.
  return slot;
}

// Gathers tiles t .. t + 5 (filler tiles null, strides -1): border tiles take the patch slots
// in turn.
template <int M>
void gatherTiles(const Source &c, float *patch, const float **ptr, int64_t *rowStride,
                 int64_t *blockStride, int64_t t, int64_t icn16) {
  constexpr int P = (M + 2) * (M + 2);
  // Advances only when a tile was copied. All six tiles may touch the border, so patch must have
  // room for six slots.
  int64_t slot = 0;
  for (int j = 0; j < 6; ++j) {
    const int64_t u = t + j;
    if (u >= c.T) {
      ptr[j] = nullptr;
      rowStride[j] = blockStride[j] = -1;
      continue;
    }
    float *mine = patch + slot * icn16 * P;
    ptr[j] = gatherTile<M>(c, mine, u, icn16, &rowStride[j], &blockStride[j]);
    if (ptr[j] == mine) ++slot;
  }
}

// The input transform of the non-null tiles of one six-tile group (tile j at 16 j, chunk cb at
// 96 cb, position stride pstride).
template <int M>
void inputTiles(float *group, const float *const *ptr, float *scratch, const int64_t *rs,
                const int64_t *bs, int64_t icn16, int64_t pstride) {
  // Null tiles leave their lanes unwritten. That is fine as long as the GEMM for the group is
  // called with k no larger than the number of real tiles.
  for (int j = 0; j < 6; ++j)
    if (ptr[j])
      for (int64_t cb = 0; cb < icn16 / 16; ++cb)
        inputTile<M>(group + 96 * cb + 16 * j, pstride, ptr[j] + cb * bs[j], rs[j], scratch);
}

// Output of one tile from its products (position stride pstride) for every 16-channel block.
template <int M, int MODE>
void outputTiles(const Conv &c, const FusedWinogradShape &s, const float *Mt, int64_t blockStep,
                 int64_t pstride, const float *bias, float *scratch, float *edge, int64_t t) {
  const TilePos tp = tileOf(t, s.tpi, s.tw);
  // The last tile row and column may hang over the output. With OH = 10 and M = 4, tile row 2
  // starts at pixel 8 and keeps two rows.
  const int rows = static_cast<int>(std::min<int64_t>(s.OH - M * tp.ty, M));
  const int cols = static_cast<int>(std::min<int64_t>(s.OW - M * tp.tx, M));
  // Offset of the tile's first pixel within an output-channel block. The same offset serves dst
  // and the added tensor.
  const int64_t at = tp.n * c.dstImage + (M * tp.ty * s.OW + M * tp.tx) * 16;
  const int64_t plane = s.OH * s.OW * 16, row = s.OW * 16;
  for (int64_t og = 0; og < fusedWinogradRound16(c.oc) / 16; ++og) {
    float *D = c.dst + at + og * plane;
    const float *R = (MODE & kAdd) ? c.add + at + og * plane : nullptr;
    const float *m = Mt + og * blockStep, *b = bias + 16 * og;
    if (M == 2 || (rows == M && cols == M)) {
      // F(2x2) stores its clipped pixels directly; larger full tiles likewise.
      outputTile<M, MODE>(D, m, b, scratch, pstride, row, R, rows, cols);
      continue;
    }
    // The clipped tile is built whole in the edge buffer with mode 0, so bias is in but the
    // post-ops are not. storeEdgeRow applies those to the visible pixels alone, because the added
    // tensor has no data beyond the image. The edge buffer needs M x M x 16 floats.
    outputTile<M, 0>(edge, m, b, scratch, pstride, 16 * M, nullptr, M, M);
    for (int r = 0; r < rows; ++r)
      storeEdgeRow(D + r * row, edge + r * 16 * M, R ? R + r * row : nullptr, 16 * cols, MODE);
  }
}

template <int M>
void outputByMode(int mode, const Conv &c, const FusedWinogradShape &s, const float *Mt,
                  int64_t blockStep, int64_t pstride, const float *bias, float *scratch,
                  float *edge, int64_t t) {
  // Turns the run-time mode into a template constant once per tile, keeping mode tests out of the
  // pixel loops. The default is mode 3, as runExecute masks the value to 0 through 3.
  switch (mode) {
    case 0: return outputTiles<M, 0>(c, s, Mt, blockStep, pstride, bias, scratch, edge, t);
    case 1: return outputTiles<M, 1>(c, s, Mt, blockStep, pstride, bias, scratch, edge, t);
    case 2: return outputTiles<M, 2>(c, s, Mt, blockStep, pstride, bias, scratch, edge, t);
    default: return outputTiles<M, 3>(c, s, Mt, blockStep, pstride, bias, scratch, edge, t);
  }
}

// Rounds up to a 64-byte boundary: address 100 becomes 128, and 128 stays. The pointer may move by
// up to 15 floats, which the workspace size has to allow for.
inline float *align64(float *p) {
  return reinterpret_cast<float *>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
}

// The whole convolution: input-channel blocks outermost, then tile blocks of TB tiles.
template <int M, bool DIST, int TB, int PF, bool PF_TAIL>
void execute(const Conv &c) {
  constexpr int64_t P = (M + 2) * (M + 2);
  const FusedWinogradShape s(M, c.N, c.in_h, c.in_w, c.pad_h, c.pad_w);
  // Returns before anything is written, so the destination keeps its contents. It also guards the
  // divisions by tpi and tw later on.
  if (c.oc <= 0 || c.ic <= 0 || s.T <= 0) return;
  // For M = 4 and oc = 64 the divisor is 8 x 36 x 64 = 18432; a cache total of 8 MiB gives 455,
  // cut to 384. With ic = 1000 the blocks are then 384, 384 and 232 channels. The filter offsets
  // below use icb, so the filter must have been packed with the same value.
  const int64_t icb = fusedWinogradIcBlock(c.oc, c.ic, 8 * P, !DIST);
  const int64_t oc16 = fusedWinogradRound16(c.oc), ogs = oc16 / 16;
  // With one input-channel block, each tile block is finished at once and its product space can be
  // reused. Otherwise the products of every tile must survive until the last input-channel block.
  const bool single = icb >= c.ic;
  // Product space in tiles, rounded up to whole tile blocks. For the distributed arrangement with
  // several input-channel blocks, T6 = 102 gives 144 tiles.
  const int64_t nacc = DIST ? (single ? 72 : 72 * ((s.T6 + 71) / 72))
                            : (single ? TB : TB * ((s.T6 + TB - 1) / TB));
  float *prod = align64(c.workspace);
  float *biasCopy = prod + P * oc16 * nacc;
  float *patch, *tin;
  // The two arrangements order the buffers differently. Distributed tiles are transformed right
  // after gathering, so one patch slot is enough, while the plain branch gathers six tiles first
  // and needs six.
  if (DIST) {
    tin = biasCopy + oc16;
    patch = align64(tin + 72 * P * icb);
  } else {
    patch = align64(biasCopy + oc16);
    tin = patch + 6 * P * icb;
  }
  float *scratch = DIST ? patch + P * icb : tin + TB * P * icb;
  float *edge = scratch + P * 16;
  // Each output block loads 16 bias values, so the pointer used here must be readable for oc16
  // floats even when oc is not a multiple of 16.
  const float *bias = paddedBias(c.bias, c.oc, biasCopy);
  for (int64_t ic0 = 0; ic0 < c.ic; ic0 += icb) {
    // Gathering and transforms work on icn16 channels, whole blocks of 16, while the GEMM sums
    // only the icn real ones. A last block of 232 channels is transformed as 240.
    const int64_t icn = std::min(c.ic - ic0, icb), icn16 = fusedWinogradRound16(icn);
    const bool first = ic0 == 0, last = ic0 + icb >= c.ic;
    // ic0 is a multiple of 16, so ic0 x in_h x in_w is exactly ic0 / 16 blocks of 16 channels.
    const Source source = sourceOf(c, s, c.src + ic0 * c.in_h * c.in_w);
    // Every input-channel block before this one takes a full icb rows per panel, so the offset
    // holds for a shorter last block too.
    const float *panels = c.filter + (ic0 / icb) * P * oc16 * icb;
    const FusedWinogradGemmFn *gemms =
        first ? kGemmByK<false, PF, PF_TAIL> : kGemmByK<true, PF, PF_TAIL>;
    for (int64_t t0 = 0; t0 < s.T6; t0 += TB) {
      if (!DIST) {
        // Counts filler tiles, so nt stays a multiple of six and also sets the distance between
        // positions in tin.
        const int64_t nt = std::min<int64_t>(s.T6 - t0, TB);
        float *Mb = prod + (single ? 0 : t0 * oc16 * P);
        const float *ptr[6];
        int64_t rs[6], bs[6];
        for (int64_t t = t0; t < t0 + nt; t += 6) {
          gatherTiles<M>(source, patch, ptr, rs, bs, t, icn16);
          // Inputs are ordered by position, then six-tile group, then channel chunk. The GEMM can
          // so walk all groups of one position while its filter panel stays the same.
          inputTiles<M>(tin + (t - t0) * icn16, ptr, scratch, rs, bs, icn16, nt * icn16);
        }
        for (int64_t p = 0; p < P; ++p)
          for (int64_t og = 0; og < ogs; ++og) {
            // The plain filter is ordered by position first and output block second, unlike in the
            // distributed branch.
            const float *F = panels + (p * oc16 + 16 * og) * icb;
            // Products are spaced by TB rather than nt, so the strides given to the output
            // transform also hold for a short last tile block.
            float *A = Mb + (og * P + p) * TB * 16;
            const float *X = tin + p * nt * icn16;
            for (int64_t g = 0; g < nt / 6; ++g) {
              // Real tiles in this group: with T = 100, the group starting at tile 96 has k = 4
              // and its two fillers are skipped.
              const int64_t k = std::min<int64_t>(s.T - (t0 + 6 * g), 6);
              gemms[k](A + 96 * g, F, X + 6 * g * icn16, static_cast<int32_t>(icn));
            }
          }
        // Before the last input-channel block the sums are still partial, and bias and post-ops
        // must be applied just once. Stopping at s.T keeps fillers out of the destination.
        if (last)
          for (int64_t t = t0; t < std::min(t0 + nt, s.T); ++t)
            outputByMode<M>(c.mode, c, s, Mb + (t - t0) * 16, P * TB * 16, TB * 16, bias,
                            scratch, edge, t);
        continue;
      }
      // Distributed: each six-tile group's transformed inputs and products stay together.
      const int64_t nt = std::min<int64_t>(s.T - t0, 72);
      for (int64_t t = t0; t < t0 + nt; ++t) {
        int64_t rs, bs;
        const float *p0 = gatherTile<M>(source, patch, std::min(t, s.T - 1), icn16, &rs, &bs);
        // Whole groups follow each other, each with all P positions. Tile t0 + 8 goes to group 1,
        // lane offset 32.
        float *slot = tin + 6 * P * icn16 * ((t - t0) / 6) + 16 * ((t - t0) % 6);
        for (int64_t cb = 0; cb < icn16 / 16; ++cb)
          inputTile<M>(slot + 96 * cb, 6 * icn16, p0 + cb * bs, rs, scratch);
      }
      // As in the plain branch, a single input-channel block reuses the first product groups for
      // each tile block.
      const int64_t firstGroup = single ? 0 : t0 / 6;
      for (int64_t g = 0; g < (nt + 5) / 6; ++g) {
        const int64_t k = std::min<int64_t>(nt - 6 * g, 6);
        float *groupProd = prod + (firstGroup + g) * 6 * oc16 * P;
        // Below, w runs over og x P + p, so this filter is ordered by output block first and
        // position second. A filter packed for the plain arrangement would be read in the wrong
        // order here.
        const float *X = tin + 6 * P * icn16 * g;
        for (int64_t w = 0; w < ogs * P; ++w)
          gemms[k](groupProd + 96 * w, panels + w * 16 * icb, X + 6 * icn16 * (w % P),
                   static_cast<int32_t>(icn));
      }
      if (last)
        for (int64_t t = t0; t < t0 + nt; ++t) {
          // The tile's lanes within its group. Consecutive positions are 96 floats apart and
          // consecutive output blocks P x 96, matching where the GEMM wrote them.
          const float *Mt = prod + (firstGroup + (t - t0) / 6) * 6 * oc16 * P + 16 * ((t - t0) % 6);
          outputByMode<M>(c.mode, c, s, Mt, P * 96, 96, bias, scratch, edge, t);
        }
    }
  }
}

// One variant's numbers, from its table row.
template <int M_, bool DIST_, int TB_, int PF_, bool TAIL_>
struct Traits {
  // Bundles the variant's constants into one type, so the later GEMM and output macros can find
  // them from the prefix alone.
  static constexpr int M = M_, TB = TB_, PF = PF_;
  static constexpr bool DIST = DIST_, TAIL = TAIL_;
};

// The entry's arguments as the frame's: flags from the record (none without one), the added
// tensor with bit 1, the destination image stride with bit 5.
template <class V>
void runExecute(const float *src, const int32_t *batch, const int32_t *ic, const int32_t *in_h,
                const int32_t *in_w, const int32_t *oc, const int32_t *pad_h,
                const int32_t *pad_w, const float *filter, const float *bias, float *workspace,
                float *dst, const ConvFusionRecord *fusion) {
  const uint32_t flags = fusion ? fusion->flags : 0;
  // The add pointer and destination stride start as null and 0 and are set just below; the stride
  // needs the output size first.
  Conv c{src, *batch, *ic, *oc, *in_h, *in_w, *pad_h, *pad_w, filter, bias, workspace, dst,
         static_cast<int>(flags & 3), nullptr, 0};
  // The record is read only when a flag is set, and flags are zero without a record, so a null
  // fusion is not dereferenced.
  if (flags & kAdd) c.add = fusion->extra_inputs[0];
  const FusedWinogradShape s(V::M, c.N, c.in_h, c.in_w, c.pad_h, c.pad_w);
  // Without the flag the images are packed tightly: oc = 20 with an 8 x 8 output gives 2 x 64 x 16
  // = 2048 floats. A stride from the record must count floats as well.
  c.dstImage = (flags & 0x20) ? fusion->dst_image_stride : (c.oc + 15) / 16 * s.OH * s.OW * 16;
  execute<V::M, V::DIST, V::TB, V::PF, V::TAIL>(c);
}

// Every 16-channel block of one F(2x2) tile by its clipped shape.
template <int MODE>
void outputBlocks2(float *dst, const float *Mt, const float *bias, int64_t oc16, int64_t tpb,
                   int64_t OH, int64_t OW, int64_t rows, int64_t cols, const float *add) {
  // The output transform for M = 2 needs 4 x 2 x 16 = 128 floats.
  float scratch[128];
  const int64_t plane = OH * OW * 16;
  // Each side is 2 only when its count is exactly 2 and the other is at least 1; otherwise it is
  // 1. At least one pixel is therefore stored, so callers must not pass an empty tile.
  const int r = rows == 2 && cols >= 1 ? 2 : 1, k = cols == 2 && rows >= 1 ? 2 : 1;
  for (int64_t og = 0; og < oc16 / 16; ++og)
    outputTile<2, MODE>(dst + og * plane, Mt + og * tpb * 256, bias + 16 * og, scratch, tpb * 16,
                        OW * 16, (MODE & kAdd) ? add + og * plane : nullptr, r, k);
}

}  // namespace

// Defines the variant's traits type, its execute entry and the helpers for its arrangement and m.
// The GEMM and tile-output macros use prefix_traits, so a variant's row must come before its other
// rows in the list.
#define YNCR_FWINO_VARIANT(set, prefix, m, arrangement, tiles, prefetch, tail)                  \
  PELORA_AT_##set(namespace {                                                                   \
    using prefix##_traits = Traits<m, YNCR_FWINO_DIST_##arrangement, tiles, prefetch, tail>;     \
  }                                                                                             \
  void prefix##_execute(YNCR_FWINO_EXECUTE_ARGS) {                                              \
    runExecute<prefix##_traits>(src, batch, ic_per_group, in_h, in_w, oc_per_group, pad_h,      \
                                pad_w, filter, bias, workspace, dst, fusion);                   \
  }                                                                                             \
  YNCR_FWINO_EXTRA_##arrangement##_m##m(prefix))
// Exposes the gathering and input transform steps as separate entries. The unnamed int64_t
// parameter is ignored but keeps its place in the signature, and the tile total is rebuilt as N x
// tpi.
#define YNCR_FWINO_GATHER_TILES(prefix, m)                                                      \
  void prefix##_gather_tiles(float *patch, const float **ptr, int64_t *rs, int64_t *bs,         \
                             const float *block, int64_t t, int64_t N, int64_t tpi, int64_t,    \
                             int64_t tw, int64_t pad_h, int64_t pad_w, int64_t in_h,            \
                             int64_t in_w, int64_t icn16, int64_t image, int64_t plane) {       \
    const Source c{block, image, plane, in_h, in_w, pad_h, pad_w, N * tpi, tpi, tw};            \
    gatherTiles<m>(c, patch, ptr, rs, bs, t, icn16);                                            \
  }                                                                                             \
  void prefix##_input_transform(float *group, const float *const *ptr, float *scratch,          \
                                const int64_t *rs, const int64_t *bs, int64_t icn16,            \
                                int64_t nt) {                                                   \
    inputTiles<m>(group, ptr, scratch, rs, bs, icn16, nt * icn16);                              \
  }
#define YNCR_FWINO_EDGE(prefix, m)                                                              \
  void prefix##_store_edge_row(float *dst, const float *src, const float *add, int64_t count,   \
                               int32_t mode) {                                                  \
    storeEdgeRow(dst, src, add, count, mode);                                                   \
  }
#define YNCR_FWINO_EXTRA_plain_m4(prefix) \
  YNCR_FWINO_GATHER_TILES(prefix, 4) YNCR_FWINO_EDGE(prefix, 4)
#define YNCR_FWINO_EXTRA_plain_m6(prefix) \
  YNCR_FWINO_GATHER_TILES(prefix, 6) YNCR_FWINO_EDGE(prefix, 6)
// No edge-row entry for m = 2, since outputTiles stores clipped 2 x 2 tiles directly.
#define YNCR_FWINO_EXTRA_plain_m2(prefix) YNCR_FWINO_GATHER_TILES(prefix, 2)
// Here a tile index past the end is clamped to the last real tile, so fillers repeat it instead of
// being null. round_up returns 0 for a multiple of 0 rather than dividing by it: 10 by 6 gives 12.
// min_ref returns a on a tie.
#define YNCR_FWINO_EXTRA_distributed_m4(prefix)                                                 \
  YNCR_FWINO_EDGE(prefix, 4)                                                                    \
  void prefix##_gather_tile(const float **ptr, int64_t *rs, int64_t *bs, const float *block,    \
                            float *patch, int64_t t, int64_t N, int64_t tpi, int64_t,           \
                            int64_t tw, int64_t pad_h, int64_t pad_w, int64_t in_h,             \
                            int64_t in_w, int64_t icn16, int64_t image, int64_t plane) {        \
    const Source c{block, image, plane, in_h, in_w, pad_h, pad_w, N * tpi, tpi, tw};            \
    *ptr = gatherTile<4>(c, patch, std::min(t, N * tpi - 1), icn16, rs, bs);                    \
  }                                                                                             \
  void prefix##_input_transform(float *slot, const float *ptr, float *scratch, int64_t rs,      \
                                int64_t bs, int64_t icn16) {                                    \
    for (int64_t cb = 0; cb < icn16 / 16; ++cb)                                                 \
      inputTile<4>(slot + 96 * cb, 6 * icn16, ptr + cb * bs, rs, scratch);                      \
  }                                                                                             \
  uint64_t prefix##_round_up(uint64_t x, uint64_t m) { return m ? (x + m - 1) / m * m : 0; }   \
  const int64_t *prefix##_min_ref(const int64_t *a, const int64_t *b) { return *b < *a ? b : a; }
// Takes prefetch distance and tail from the traits, so the named routine has the same template
// arguments as the GEMM that execute selects for that k and kind.
#define YNCR_FWINO_GEMM(set, prefix, kind, k)                                                   \
  PELORA_AT_##set(void prefix##_gemm_##kind##_t##k(float *product, const float *panel,          \
                                                   const float *operand, int32_t icn) {         \
    gemm<k, YNCR_FWINO_ACC_##kind, prefix##_traits::PF, prefix##_traits::TAIL>(product, panel,  \
                                                                               operand, icn);  \
  })
// One routine for each clipped shape of a 2 x 2 tile. R and C are literals, giving outputTile
// constant loop bounds.
#define YNCR_FWINO_SHAPE_DEF(prefix, mode, R, C)                                                \
  void prefix##_output_transform_##mode##_r##R##c##C(float *dst, const float *Mt,               \
                                                     const float *bias, int64_t tpb,            \
                                                     int64_t row, const float *add) {           \
    float scratch[128];                                                                         \
    outputTile<2, YNCR_FWINO_MODE_##mode>(dst, Mt, bias, scratch, tpb * 16, row, add, R, C);    \
  }
// Covers full M x M tiles only. The caller supplies scratch for (M + 2) x M x 16 floats and, with
// an add mode, an addend laid out like dst.
#define YNCR_FWINO_OUT_tile(prefix, mode)                                                       \
  void prefix##_output_transform_##mode(float *dst, const float *Mt, const float *bias,         \
                                        float *scratch, int64_t pstride, int64_t row,           \
                                        const float *add) {                                     \
    outputTile<prefix##_traits::M, YNCR_FWINO_MODE_##mode>(dst, Mt, bias, scratch, pstride,     \
                                                           row, add, prefix##_traits::M,        \
                                                           prefix##_traits::M);                 \
  }
#define YNCR_FWINO_OUT_blocks(prefix, mode)                                                     \
  void prefix##_output_transform_##mode(float *dst, const float *Mt, const float *bias,         \
                                        int64_t oc16, int64_t tpb, int64_t OH, int64_t OW,      \
                                        int64_t rows, int64_t cols, const float *add) {         \
    outputBlocks2<YNCR_FWINO_MODE_##mode>(dst, Mt, bias, oc16, tpb, OH, OW, rows, cols, add);   \
  }
#define YNCR_FWINO_OUT_r1c1(prefix, mode) YNCR_FWINO_SHAPE_DEF(prefix, mode, 1, 1)
#define YNCR_FWINO_OUT_r1c2(prefix, mode) YNCR_FWINO_SHAPE_DEF(prefix, mode, 1, 2)
#define YNCR_FWINO_OUT_r2c1(prefix, mode) YNCR_FWINO_SHAPE_DEF(prefix, mode, 2, 1)
#define YNCR_FWINO_OUT_r2c2(prefix, mode) YNCR_FWINO_SHAPE_DEF(prefix, mode, 2, 2)
// The shape word in the list row picks which of the definitions above is expanded.
#define YNCR_FWINO_OUTPUT(set, prefix, mode, shape) PELORA_AT_##set(YNCR_FWINO_OUT_##shape(prefix, mode))
#include "yew/neuron/runtime/x86/generated/conv/fused_winograd_kernels.inc"
#undef YNCR_FWINO_VARIANT
#undef YNCR_FWINO_GEMM
#undef YNCR_FWINO_OUTPUT

// Two steps are needed because # does not expand its argument; the outer macro expands it first.
#define YNCR_FWINO_STR_(x) #x
#define YNCR_FWINO_STR(x) YNCR_FWINO_STR_(x)
// The list is included a second time with the GEMM macro now producing a table row: name, prefix,
// accumulate flag, tile count and function. Table and definitions thus come from the same rows.
const FusedWinogradGemmMember kFusedWinogradGemmMembers[] = {
#define YNCR_FWINO_GEMM(set, prefix, kind, k)                                                   \
  PELORA_AT_##set({YNCR_FWINO_STR(prefix##_gemm_##kind##_t##k), #prefix, YNCR_FWINO_ACC_##kind, \
                   k, prefix##_gemm_##kind##_t##k},)
#include "yew/neuron/runtime/x86/generated/conv/fused_winograd_kernels.inc"
#undef YNCR_FWINO_GEMM
};
const int kFusedWinogradGemmMemberCount =
    static_cast<int>(sizeof(kFusedWinogradGemmMembers) / sizeof(kFusedWinogradGemmMembers[0]));
// Adding or removing a GEMM row in the list stops the build here until the expected count is
// changed too.
static_assert(kFusedWinogradGemmMemberCount == 48, "the tests expect 48 rows");

}  // namespace yew::generated
