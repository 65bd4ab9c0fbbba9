// The frame every direct 3x3/5x5 driver shares: zero-padded input tiles staged once per tile for
// all input channels, output-channel blocks of 32/24/16/8 accumulated in a workspace tile, and
// the bias stores. Plain code: only the kernels are per instruction set.
#include <limits.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "conv/direct/direct_table.h"
#include "yew_x86_conv.h"

namespace yew_x86::conv {
namespace {

// Each row ties a kernel's shape constants to its function and to the same symbol spelled as a
// string, so tables and names stay in step.
#define YEW_DIRECT_ROW(K, S, WB, RB, CB, ISA)                                              \
  {K, S, WB, RB, CB, levelNamed(#ISA), yew_x86_conv_direct_k##K##s##S##_oc##WB##_##ISA,    \
   "yew_x86_conv_direct_k" #K "s" #S "_oc" #WB "_" #ISA},
const DirectKernelRow kKernels[] = {
#define YEW_DIRECT_LEVEL(name, level) YEW_DIRECT_ALL(YEW_DIRECT_ROW, name)
#include "conv/direct/direct_levels.inc"
#undef YEW_DIRECT_LEVEL
};
#undef YEW_DIRECT_ROW

ptrdiff_t ceilTo(ptrdiff_t a, ptrdiff_t m) { return (a + m - 1) / m * m; }

// Output extent of one axis: (in + 2 pad - K) / S + 1, by an arithmetic shift at stride 2.
int outExtent(int in, int pad, int K, int S) {
  // Widened before adding so large extents or pads cannot overflow int. With in 224, pad 1, K 3, S
  // 2 the span is 223 and the extent 223 / 2 + 1 = 112.
  const int64_t span = int64_t{in} + 2 * int64_t{pad} - K;
  // Division truncates toward zero, so without this test a span of -1 at stride 2 would yield one
  // output instead of none.
  if (span < 0) return 0;
  return static_cast<int>(span / S + 1);
}

// Turns channel-interleaved accumulators into planar output, adding the bias. Only the first n of
// the Wb channels are written or have their bias read, so padding channels never reach the output.
template <int Wb>
void storeBlock(const float *acc, const float *bias, int vh, int vw, int cols, float *out,
                int Hout, int Wout, int n) {
  float b[Wb] = {};
  if (bias)
    for (int o = 0; o < n && o < Wb; ++o) b[o] = bias[o];
  const ptrdiff_t plane = static_cast<ptrdiff_t>(Hout) * Wout;
  for (int o = 0; o < n && o < Wb; ++o) {
    float *po = out + o * plane;
    for (int r = 0; r < vh; ++r) {
      // Accumulator rows are cols outputs apart, the rounded width the kernel ran with, while only
      // vw of them are stored.
      const float *pa = acc + static_cast<ptrdiff_t>(r) * cols * Wb + o;
      float *row = po + static_cast<ptrdiff_t>(r) * Wout;
      for (int q = 0; q < vw; ++q) row[q] = pa[q * Wb] + b[o];
    }
  }
}

using StoreFn = void (*)(const float *, const float *, int, int, int, float *, int, int, int);

StoreFn storeFor(int Wb) {
  return Wb == 32   ? yew_x86_conv_direct_store_oc32
         : Wb == 24 ? yew_x86_conv_direct_store_oc24
         : Wb == 16 ? yew_x86_conv_direct_store_oc16
                    : yew_x86_conv_direct_store_oc8;
}

// One image of one group through the frame with the level's kernels for (K, S).
template <int K, int S, Level L>
void directDriver(const float *input, int H, int W, int Cin, int pad_h, int pad_w,
                  const float *packed, int Cout, float *workspace, float *output,
                  const float *bias) {
  // Each pass of the loop below stages one input tile, runs every output block over it and stores
  // that tile's finished outputs, so no partial sums outlive a tile.
  const int Hout = outExtent(H, pad_h, K, S), Wout = outExtent(W, pad_w, K, S);
  if (Hout <= 0 || Wout <= 0 || Cout <= 0 || !input || !packed || !workspace || !output) return;
  constexpr int T = tileEdge(K, S);
  const int f = (Cout + 7) / 8 * 8;
  int h = 1, l = 1;
  columnRowGranularity(f, &h, &l);
  // Exclusive input end for the rounded output width. With Wout 112, h 3, S 2, K 3, pad 1: 2 * 114
  // + 3 - 2 - 1 = 228, and the columns from -1 to 227 number (114 - 1) * 2 + 3 = 229.
  const int x_end = static_cast<int>(S * ceilTo(Wout, h) + K - S - pad_w);
  const int y_end = static_cast<int>(S * ceilTo(Hout, l) + K - S - pad_h);
  float *acc = workspace;
  // The accumulators come first in the workspace and the tile follows; the division by 4 turns
  // bytes into floats.
  float *tile = workspace + accumulatorBytes(S) / 4;
  const DirectKernelRow *rows32 = directKernelFor(K, S, 32, L);
  // Null only when f is a multiple of 32, and then every block takes rows32.
  const DirectKernelRow *rem = remainderWidth(f) ? directKernelFor(K, S, remainderWidth(f), L)
                                                 : nullptr;
  const ptrdiff_t out_plane = static_cast<ptrdiff_t>(Hout) * Wout;
  const ptrdiff_t filter = static_cast<ptrdiff_t>(Cin) * K * K;
  int y = -pad_h, x = -pad_w, tr = 0, tc = 0, ox = 0, oy = 0;
  while (yew_x86_conv_direct_stage_tile(input, H, W, Cin, K, K, S, S, -pad_w, x_end, y_end, T,
                                        &y, &x, tile, &tr, &tc)) {
    // Outputs this tile yields. A full tile gives 24 / S; the last one in a row or column may give
    // fewer, still a multiple of h or l.
    const int tw = (tc - K) / S + 1, th = (tr - K) / S + 1;
    const int vw = std::min(tw, Wout - ox), vh = std::min(th, Hout - oy);
    float *corner = output + static_cast<ptrdiff_t>(oy) * Wout + ox;
    const ptrdiff_t tile_plane = static_cast<ptrdiff_t>(tr) * tc;
    for (int c0 = 0; c0 < f;) {
      const DirectKernelRow *k = f - c0 >= 32 ? rows32 : rem;
      const int Wb = k->Wb;
      // Kernels work in whole register blocks, so the valid extent is rounded up. It stays within
      // tw and th because those are multiples of the block shape, which keeps reads inside the
      // tile.
      const int rr = static_cast<int>(ceilTo(vh, k->Rb)), cc = static_cast<int>(ceilTo(vw, k->Cb));
      // Kernels add to the accumulators, so each block must start from zero.
      memset(acc, 0, sizeof(float) * static_cast<size_t>(rr) * cc * Wb);
      const float *wblock = packed + c0 * filter;
      int ic = 0;
      // Input channels go in ascending runs of up to 8 that continue the same accumulators: Cin 19
      // makes calls of 8, 8 and 3.
      for (; ic <= Cin - 8; ic += 8)
        k->fn(tile + ic * tile_plane, tr, tc, rr, cc, 8, wblock + ic * ptrdiff_t{K * K * Wb}, acc);
      if (ic < Cin)
        k->fn(tile + ic * tile_plane, tr, tc, rr, cc, Cin - ic,
              wblock + ic * ptrdiff_t{K * K * Wb}, acc);
      // The last block may be partly padding: for Cout 35, f is 40 and the block at c0 = 32 is 8
      // wide but stores 3 channels.
      storeFor(Wb)(acc, bias ? bias + c0 : nullptr, vh, vw, cc, corner + c0 * out_plane, Hout,
                   Wout, std::min(Cout - c0, Wb));
      c0 += Wb;
    }
    // Must wrap together with the stager's x. It does because 24 / S is a multiple of h, so ox
    // reaches Wout exactly on the tile that ends at x_end.
    ox += tw;
    if (ox >= Wout) {
      ox = 0;
      oy += th;
    }
  }
}

}  // namespace

const DirectKernelRow *directKernels(int *count) {
  *count = static_cast<int>(sizeof(kKernels) / sizeof(kKernels[0]));
  return kKernels;
}

const DirectKernelRow *directKernelFor(int K, int S, int Wb, Level level) {
  for (const DirectKernelRow &r : kKernels)
    if (r.K == K && r.S == S && r.Wb == Wb && r.level == level) return &r;
  return nullptr;
}

// Tile plus accumulators: K 3, S 1, Cin 64 takes 26 * 26 * 4 * 64 + 73728 = 246784 bytes. Zero
// means unusable, for a negative Cin or a size above INT_MAX.
int64_t directWorkspaceBytes(int K, int S, int Cin) {
  if (Cin < 0) return 0;
  const int64_t T = tileEdge(K, S);
  const int64_t bytes = T * T * 4 * int64_t{Cin} + accumulatorBytes(S);
  return bytes > INT_MAX ? 0 : bytes;
}

int remainderWidth(int f) { return f % 32; }

// For f = 56 the blocks are 32 and 24 wide, giving h = lcm(3, 2) = 6 and l = 2. Any new value must
// still divide both 24 and 12, the outputs along a full tile at strides 1 and 2.
void columnRowGranularity(int f, int *h, int *l) {
  *h = f >= 32 ? 3 : 1;
  *l = 1;
  switch (f % 32) {
    case 24:
      *l = 2;
      *h = yew_x86_lcm(*h, 2);
      break;
    case 16:
      *l = 2;
      *h = yew_x86_lcm(*h, 3);
      break;
    case 8:
      *l = 3;
      *h = yew_x86_lcm(*h, 3);
      break;
    default:
      break;
  }
}

}  // namespace yew_x86::conv

using yew_x86::Level;

extern "C" {

int yew_x86_lcm(int a, int b) {
  // Walks the multiples of a up to 2000000000, so the result fits int; -1 reports bad arguments or
  // no multiple in range. For (3, 2) it tries 3, then 6.
  if (a <= 0 || b == 0) return -1;
  const double limit = 2000000000.0 / a;
  for (int64_t k = 1; k <= limit; ++k)
    if ((k * a) % b == 0) return static_cast<int>(k * a);
  return -1;
}

bool yew_x86_conv_direct_stage_tile(const float *input, int H, int W, int Cin, int kh, int kw,
                                    int stride_h, int stride_w, int x_start, int x_end,
                                    int y_end, int T, int *y, int *x, float *tile, int *tr,
                                    int *tc) {
  const int y0 = *y, x0 = *x;
  // True once the rows left are only the overlap between tiles, which yields no further output.
  if (y0 + kh - stride_h >= y_end) return false;
  const int rows = std::min(y_end - y0, T), cols = std::min(x_end - x0, T);
  // Columns of the window inside the input: [q_lo, q_hi).
  const int q_lo = std::clamp(-x0, 0, cols), q_hi = std::clamp(W - x0, q_lo, cols);
  float *dst = tile;
  for (int c = 0; c < Cin; ++c) {
    const float *plane = input + static_cast<ptrdiff_t>(c) * H * W;
    // dst runs on across rows and channels, so the tile is packed at its actual width cols, not at
    // T; kernels need tr and tc to index it.
    for (int r = 0; r < rows; ++r, dst += cols) {
      const int iy = y0 + r;
      if (iy < 0 || iy >= H || q_lo == q_hi) {
        memset(dst, 0, sizeof(float) * cols);
        continue;
      }
      const float *src = plane + static_cast<ptrdiff_t>(iy) * W + x0;
      for (int q = 0; q < q_lo; ++q) dst[q] = 0.0f;
      // x0 may be negative, so src is valid to read only within [q_lo, q_hi).
      memcpy(dst + q_lo, src + q_lo, sizeof(float) * (q_hi - q_lo));
      for (int q = q_hi; q < cols; ++q) dst[q] = 0.0f;
    }
  }
  *tr = rows;
  *tc = cols;
  // Neighbouring tiles overlap by kw - stride_w columns. From x0 = -1 with 26 columns, K 3 and S 1
  // the next start is 23, the first input of output 24.
  if (x0 + cols < x_end) {
    *x = x0 + cols - (kw - stride_w);
  } else {
    *x = x_start;
    *y = y0 + rows - (kh - stride_h);
  }
  return true;
}

// Gives each width of storeBlock a C symbol, which storeFor selects by block width.
#define YEW_DIRECT_STORE(WB)                                                                   \
  void yew_x86_conv_direct_store_oc##WB(const float *acc, const float *bias, int vh, int vw,  \
                                        int cols, float *out, int Hout, int Wout, int n) {    \
    yew_x86::conv::storeBlock<WB>(acc, bias, vh, vw, cols, out, Hout, Wout, n);                \
  }
YEW_DIRECT_STORE(32)
YEW_DIRECT_STORE(24)
YEW_DIRECT_STORE(16)
YEW_DIRECT_STORE(8)
#undef YEW_DIRECT_STORE

#define YEW_DIRECT_DRIVER(K, S, ISA, LEVEL)                                                     \
  void yew_x86_conv_direct_k##K##s##S##_##ISA(const float *input, int H, int W, int Cin,        \
                                              int pad_h, int pad_w, const float *packed,        \
                                              int Cout, float *workspace, float *output,        \
                                              const float *bias) {                              \
    yew_x86::conv::directDriver<K, S, LEVEL>(input, H, W, Cin, pad_h, pad_w, packed, Cout,      \
                                             workspace, output, bias);                          \
  }                                                                                             \
  int64_t yew_x86_conv_direct_k##K##s##S##_workspace_size_##ISA(int, int, int Cin, int, int,    \
                                                                int) {                          \
    return yew_x86::conv::directWorkspaceBytes(K, S, Cin);                                      \
  }
#define YEW_DIRECT_LEVEL(name, level)       \
  YEW_DIRECT_DRIVER(3, 1, name, Level::level) \
  YEW_DIRECT_DRIVER(3, 2, name, Level::level) \
  YEW_DIRECT_DRIVER(5, 1, name, Level::level) \
  YEW_DIRECT_DRIVER(5, 2, name, Level::level)
#include "conv/direct/direct_levels.inc"
#undef YEW_DIRECT_LEVEL
#undef YEW_DIRECT_DRIVER

}  // extern "C"
