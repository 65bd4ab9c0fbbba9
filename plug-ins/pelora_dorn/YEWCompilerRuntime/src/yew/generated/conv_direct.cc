// Plain parts of the direct 3x3/5x5 convolution: workspace sizes, the tile multiples, the window
// packer and the padded-plane copy. The drivers, stores and micro-kernels are per instruction
// set (conv_direct_level.h).
#include "yew/generated/conv_direct.h"

#include <limits.h>
#include <string.h>

#include <algorithm>

#include "yew_x86_conv.h"

namespace yew::generated {
namespace {

// Largest input window of (K, S): a tile of 24 / S outputs a side.
int64_t windowMax(int K, int S) { return S * (24 / S - 1) + K; }

void zeros(float *p, int64_t n) {
  // Callers pass border widths unchecked, and a negative n cast to size_t would become a huge
  // length.
  if (n > 0) memset(p, 0, sizeof(float) * static_cast<size_t>(n));
}

}  // namespace

// The workspace holds accumulators for a full tile of the widest block (32 channels), then the
// packed window, then this table. Adding 127 before truncating rounds up to 64 and leaves 64 to
// 127 spare bytes: for K=3, S=1, C_in=1, 73728 + 2704 = 76432 gives 76544. The driver finds its
// table through this same function, so both sides move together.
int64_t conv_direct_tile_table_offset(int K, int S, int C_in) {
  const int64_t T = 24 / S, A = T * T * 32 * 4, WMAX = windowMax(K, S);
  return (int64_t{C_in} * WMAX * WMAX * 4 + A + 127) / 64 * 64;
}

int64_t conv_direct_workspace_bytes64(int K, int S, int H, int W, int C_in, int pad_h,
                                      int pad_w) {
  const int64_t Hp = int64_t{H} + 2 * int64_t{pad_h}, Wp = int64_t{W} + 2 * int64_t{pad_w};
  int64_t rows, cols;
  // Tile counts are the output extent divided by the tile side, rounded up. With Hp=226 and K=3,
  // stride 1 has 224 outputs and 247 / 24 = 10 rows of tiles; stride 2 has 112 outputs and 123 /
  // 12 = 10.
  if (S == 1) {
    rows = (Hp + 24 - K) / 24;
    cols = (Wp + 24 - K) / 24;
  } else {
    rows = (((Hp - K + 2) >> 1) + 11) / 12;
    cols = (((Wp - K + 2) >> 1) + 11) / 12;
  }
  // Each tile stores two 32-bit corner coordinates. Batch is no factor because the driver reuses
  // the table for every image.
  return rows * cols * 8 + conv_direct_tile_table_offset(K, S, C_in);
}

namespace {

// The 32-bit result the kernel class reads: -1 past INT32_MAX (or below 0), never a wrapped size.
int32_t narrow(int64_t bytes) {
  return bytes < 0 || bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

// Gives the multiples the driver rounds output rows and columns up to, so they suit both the
// 32-wide blocks and the one narrower last block. C_out8=56 is 32 + 24: columns need a multiple of
// 3 and of 2, giving RM=2, CM=6.
void tileMultiples(int C_out8, int *RM, int *CM) {
  int cm = C_out8 >= 32 ? 3 : 1, rm = 1;
  switch (C_out8 % 32) {
    case 24:
      rm = conv_direct_least_multiple(1, 2);
      cm = conv_direct_least_multiple(cm, 2);
      break;
    case 16:
      rm = 2;
      cm = conv_direct_least_multiple(cm, 3);
      break;
    case 8:
      rm = 3;
      cm = conv_direct_least_multiple(cm, 3);
      break;
    default:
      break;
  }
  *RM = rm;
  *CM = cm;
}

}  // namespace

// The unnamed last parameter, C_out, has no effect because the accumulators are sized for the
// widest block. The tile multiples ignore K and S, which lets the driver template call the f3x3s1
// version for all its instances.
#define YNCR_DIRECT_PLAIN(KS, K, S)                                                           \
  int32_t conv_direct_##KS##_workspace_bytes(int H, int W, int C_in, int pad_h, int pad_w,    \
                                             int) {                                           \
    return narrow(conv_direct_workspace_bytes64(K, S, H, W, C_in, pad_h, pad_w));             \
  }                                                                                           \
  void conv_direct_##KS##_tile_multiples(int C_out8, int *RM, int *CM) {                     \
    tileMultiples(C_out8, RM, CM);                                                            \
  }
YNCR_DIRECT_PLAIN(f3x3s1, 3, 1)
YNCR_DIRECT_PLAIN(f3x3s2, 3, 2)
YNCR_DIRECT_PLAIN(f5x5s1, 5, 1)
YNCR_DIRECT_PLAIN(f5x5s2, 5, 2)
#undef YNCR_DIRECT_PLAIN

// A zero or negative b would divide by zero: no multiple, as for a missed bound.
int conv_direct_least_multiple(int a, int b) {
  if (a <= 0 || b <= 0) return -1;
  // Keeps k * a within 2e9, so the result fits an int. For a=4, b=6 the loop stops at k=3 and
  // returns 12.
  const double limit = 2e9 / a;
  for (int64_t k = 1; static_cast<double>(k) <= limit; ++k)
    if (k * a % b == 0) return static_cast<int>(k * a);
  return -1;
}

void conv_direct_pack_input_window(const float *input, int H, int W, int channels, int top,
                                   int left, float *destination, int window_rows,
                                   int window_cols) {
  if (window_rows <= 0 || window_cols <= 0) return;
  const int64_t WC = window_cols, plane = int64_t{H} * W;
  // Columns [lo, hi) of every window row lie inside the image; a window wholly past an edge
  // (a padding wider than the filter) has lo == hi and is all zeros.
  const int64_t lo = std::clamp<int64_t>(-int64_t{left}, 0, WC);
  // Using lo as the lower bound keeps hi - lo from going negative. With W=5, left=-1 and WC=8,
  // lo=1 and hi=6: one zero, five copied values, two zeros.
  const int64_t hi = std::clamp<int64_t>(int64_t{W} - left, lo, WC);
  float *dst = destination;
  for (int c = 0; c < channels; ++c) {
    const float *src = input + c * plane;
    // dst advances in the loop header so that the all-zero rows, which leave through continue,
    // still take up their place.
    for (int r = 0; r < window_rows; ++r, dst += WC) {
      const int64_t y = int64_t{top} + r;
      if (y < 0 || y >= H || lo == hi) {
        zeros(dst, WC);
        continue;
      }
      zeros(dst, lo);
      memcpy(dst + lo, src + y * W + left + lo, sizeof(float) * static_cast<size_t>(hi - lo));
      zeros(dst + hi, WC - hi);
    }
  }
}

// Note the argument order: bottom comes before top.
void conv_direct_pad_planes(const float *source, int R, int M, int planes, int left, int right,
                            int bottom, int top, float *destination) {
  const int64_t rows = std::max<int64_t>(0, bottom < 0 ? int64_t{R} + bottom : R);
  // With M=5, left=1, right=-2, three values are copied into rows of width 4. Dropping more than M
  // columns copies none.
  const int64_t cols = std::max<int64_t>(0, right < 0 ? int64_t{M} + right : M);
  const int64_t width = int64_t{M} + left + right;
  if (width <= 0) return;
  float *dst = destination;
  for (int p = 0; p < planes; ++p) {
    // The source steps by whole R x M planes even when rows or columns are dropped.
    const float *src = source + p * int64_t{R} * M;
    if (top > 0) {
      zeros(dst, top * width);
      dst += top * width;
    }
    for (int64_t y = 0; y < rows; ++y, dst += width) {
      zeros(dst, left);
      memcpy(dst + std::max(left, 0), src + y * M, sizeof(float) * static_cast<size_t>(cols));
      zeros(dst + std::max(left, 0) + cols, right);
    }
    if (bottom > 0) {
      zeros(dst, bottom * width);
      dst += bottom * width;
    }
  }
}

void conv_direct_next_window(int *row, int *col, int start_col, int end_row, int end_col,
                             int max_window, int kernel_h, int kernel_w, int stride_h,
                             int stride_w, int *rows, int *cols, int *out_row, int *out_col,
                             int out_limit) {
  *rows = std::min(end_row - *row, max_window);
  *cols = std::min(end_col - *col, max_window);
  // Consecutive windows overlap by kernel_w - stride_w columns. From column 0 with end_col=50,
  // max_window=26, kernel 3 and stride 1, the next window starts at 24 and ends exactly at 50, so
  // the cursor then wraps. On return *row and *col already name the next window; a caller needing
  // the current one must save them first.
  if (*col + *cols < end_col) {
    *col += *cols - kernel_w + stride_w;
  } else {
    *col = start_col;
    *row += *rows - kernel_h + stride_h;
  }
  *out_col += *cols;
  if (*out_col >= out_limit) {
    *out_col = 0;
    *out_row += *rows;
  }
}

bool conv_direct_pack_next_window(const float *input, int H, int W, int channels, int kernel_h,
                                  int kernel_w, int stride_h, int stride_w, int start_col,
                                  int end_col, int end_row, int max_window, int *row, int *col,
                                  float *destination, int *rows, int *cols) {
  return yew_x86_conv_direct_stage_tile(input, H, W, channels, kernel_h, kernel_w, stride_h,
                                        stride_w, start_col, end_col, end_row, max_window, row,
                                        col, destination, rows, cols);
}

}  // namespace yew::generated
