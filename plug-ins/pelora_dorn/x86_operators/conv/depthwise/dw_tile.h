// The depthwise tile kernel and the pad/unpack transposes, written once over the float lane
// traits L (loadA/storeA, zero, loadPartial/storePartial, transpose and loadTransposed besides
// the common set; pixel blocks are aligned to the lane width, filters and bias need not be).
// Included by the family's template, dw_level.h.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_DEPTHWISE_DW_TILE_H
#define PELORA_DORN_X86_OPERATORS_CONV_DEPTHWISE_DW_TILE_H

#include <stdint.h>
#include <string.h>

#include "conv/depthwise/dw_kernels.h"
#include "simd/lanes_scalar.h"

namespace yew_x86::conv {

// Accumulators start at the bias; taps row-major, each pixel of the register block gets
// product and sum (or one fused step) per tap in that order. The taps are unrolled: rolled,
// GCC kept an accumulator on the stack across them.
template <int K, int S, int RB, int CB, class L, class MulAdd>
void dw_tile(YEW_DW_TILE_ARGS) {
  constexpr int B = static_cast<int>(L::W);
  using V = typename L::V;
  (void)Hp;
  const V b = L::load(bias);
  const int64_t wp = Wp;
  for (int64_t r0 = 0; r0 < R; r0 += RB)
    for (int64_t c0 = 0; c0 < Cc; c0 += CB) {
      V acc[RB][CB];
      #pragma GCC unroll 16
      for (int r = 0; r < RB; ++r)
        #pragma GCC unroll 16
        for (int c = 0; c < CB; ++c) acc[r][c] = b;
#pragma GCC unroll 16
      for (int ky = 0; ky < K; ++ky)
#pragma GCC unroll 16
        for (int kx = 0; kx < K; ++kx) {
          const V w = L::load(filters + (ky * K + kx) * B);
          #pragma GCC unroll 16
          for (int r = 0; r < RB; ++r) {
            const float *row = padded + ((S * (r0 + r) + ky) * wp + S * c0 + kx) * B;
            #pragma GCC unroll 16
            for (int c = 0; c < CB; ++c)
              acc[r][c] = MulAdd::template madd<L>(w, L::loadA(row + S * c * B), acc[r][c]);
          }
        }
      #pragma GCC unroll 16
      for (int r = 0; r < RB; ++r)
        #pragma GCC unroll 16
        for (int c = 0; c < CB; ++c) L::storeA(staging + ((r0 + r) * Cc + c0 + c) * B, acc[r][c]);
    }
}

// A plane of `width`-pixel rows B pixels at a time regardless of rows, for a pixel block whose
// rows are `pitch` pixels apart: group(p, at, x) for the group's first pixel p, that pixel in
// the block and its column x. Rows of B - 1 pixels or more put a group across one row end at
// most (and the next group past two); the plane's last B pixels go whole over the ones before
// them. Inlined: as a call of its own, GCC had the group reload what it captures every time.
template <int B, class T, class Group>
__attribute__((always_inline)) inline void dwGroups(T *block, int64_t plane, int64_t width,
                                                    int64_t pitch, Group group) {
  const int64_t gap = (pitch - width) * B;
  T *at = block;
  int64_t p = 0, x = 0;
  for (; p + B <= plane; p += B, at += B * B) {
    group(p, at, x);
    x += B;
    if (x >= width) {
      x -= width, at += gap;
      if (x >= width) x -= width, at += gap;
    }
  }
  if (p < plane) {
    p = plane - B;
    x = p % width;
    group(p, block + (p / width * pitch + x) * B, x);
  }
}

// Channel-major planes to B-lane pixels with zero margins; see yew_x86_dwconv_pad8. Without
// kMargins only the input's pixels are written: the margins are the same for every channel
// block, so the driver writes them with the first block alone.
template <class L, bool kMargins = true>
void dwPad(const float *input, int inH, int inW, int left, int right, int top, int bottom, int n,
           float *dst) {
  constexpr int B = static_cast<int>(L::W);
  using V = typename L::V;
  if (!input || !dst || inH <= 0 || inW <= 0 || n <= 0) return;
  const int64_t rows = bottom < 0 ? int64_t{inH} + bottom : inH;
  const int64_t cols = right < 0 ? int64_t{inW} + right : inW;
  const int64_t Wp = int64_t{left} + inW + right, plane = int64_t{inH} * inW;
  const int64_t lz = left > 0 ? left : 0, rz = right > 0 ? right : 0, pitch = lz + cols + rz;
  const int64_t head = top > 0 ? int64_t{top} * Wp : 0,
                tail = bottom > 0 ? int64_t{bottom} * Wp : 0;
  const V z = L::zero();
  // Side margins (a few pixels) as single stores: GCC makes a loop a memset call.
  auto zeros = [&](float *at, int64_t pixels) {
    if (pixels > 8) {
      memset(at, 0, static_cast<size_t>(pixels) * B * sizeof(float));
    } else {
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i)
        if (i < pixels) L::storeA(at + i * B, z);
    }
  };
  if (rows <= 0) {
    if (kMargins) zeros(dst, head);
    return;
  }
  // The block's first pixel of input; a copied row's right margin and the next row's left one
  // are adjacent.
  float *first = dst + (head + lz) * B;
  if (kMargins) {
    zeros(dst, head + lz);
    for (int64_t y = 0; y + 1 < rows; ++y) zeros(first + (y * pitch + cols) * B, rz + lz);
    zeros(first + ((rows - 1) * pitch + cols) * B, rz + tail);
  }
  if (n == B && cols == inW && inW >= B - 1 && inW % B != 0 && plane >= B) {
    // Rows that are not whole vectors go B pixels at a time across the rows: no row's last
    // vector written twice, no masked load (slow on some processors).
    const int64_t gap = (lz + rz) * B;
    dwGroups<B>(first, plane, inW, pitch, [&](int64_t p, float *at, int64_t x) {
      V r[B];
      L::loadTransposed(input + p, plane, r);
      const int64_t k = inW - x;
#pragma GCC unroll 16
      for (int i = 0; i < B; ++i) L::storeA(at + i * B + (i < k ? 0 : gap), r[i]);
    });
    return;
  }
  for (int64_t y = 0; y < rows; ++y) {
    const float *src = input + y * inW;
    float *to = first + y * pitch * B;
    // B columns from column `from` to B pixels at `at`.
    auto block = [&](int64_t from, float *at) {
      V r[B];
      L::loadTransposed(src + from, plane, r);
#pragma GCC unroll 16
      for (int j = 0; j < B; ++j) L::storeA(at + j * B, r[j]);
    };
    int64_t x = 0;
    if (n == B)
      for (; x + B <= cols; x += B, to += B * B) block(x, to);
    if (n == B && x < cols && cols >= B) {
      // The row's last B columns whole, over the pixels just written (the same values again):
      // a masked load is slow on some processors.
      block(cols - B, to - (x - (cols - B)) * B);
      x = cols;
    }
    if (n == B && x < cols) {
      // A row narrower than B through one partial transpose.
      const int rest = static_cast<int>(cols - x);
      V r[B];
#pragma GCC unroll 16
      for (int j = 0; j < B; ++j) r[j] = L::loadPartial(src + j * plane + x, rest);
      L::transpose(r);
      for (int j = 0; j < rest; ++j, to += B) L::storeA(to, r[j]);
      x = cols;
    }
    for (; x < cols; ++x, to += B) {
      alignas(32) float px[B];
      #pragma GCC unroll 16
      for (int j = 0; j < B; ++j) px[j] = j < n ? src[j * plane + x] : 0.0f;
      L::storeA(to, L::loadA(px));
    }
  }
}

// The real outH x outW pixels of the staging block back to n channel planes.
template <class L>
void dwUnpack(const float *staging, int outH, int outW, int Cc, int n, float *out) {
  constexpr int B = static_cast<int>(L::W);
  using V = typename L::V;
  if (!staging || !out || outH <= 0 || outW <= 0 || n <= 0 || n > B) return;
  const int64_t plane = int64_t{outH} * outW;
  if (n == B && outW >= B - 1 && outW % B != 0 && plane >= B) {
    // Rows that are not whole vectors go B pixels at a time across the rows, as in the pad.
    const int64_t gap = (int64_t{Cc} - outW) * B;
    dwGroups<B>(staging, plane, outW, Cc, [&](int64_t p, const float *from, int64_t x) {
      const int64_t k = outW - x;
      V r[B];
      if (k >= B) {
        L::loadTransposed(from, B, r);
      } else {
#pragma GCC unroll 16
        for (int i = 0; i < B; ++i) r[i] = L::loadA(from + i * B + (i < k ? 0 : gap));
        L::transpose(r);
      }
#pragma GCC unroll 16
      for (int j = 0; j < B; ++j) L::store(out + j * plane + p, r[j]);
    });
    return;
  }
  for (int64_t y = 0; y < outH; ++y) {
    const float *src = staging + y * Cc * B;
    float *dst = out + y * outW;
    // B pixels from pixel `from` to B columns of the n planes.
    auto block = [&](int64_t from) {
      V r[B];
      L::loadTransposed(src + from * B, B, r);
#pragma GCC unroll 16
      for (int j = 0; j < B; ++j) L::store(dst + j * plane + from, r[j]);
    };
    int64_t x = 0;
    if (n == B)
      for (; x + B <= outW; x += B) block(x);
    if (n == B && x < outW && outW >= B) {
      // The row's last B pixels whole, over the columns just written (the same values again):
      // a masked store is slow on some processors.
      block(outW - B);
      x = outW;
    }
    if (n == B && x < outW) {
      // A row narrower than B: whole vectors run on into the plane's next rows, which are
      // written after this one; only where that would pass the plane's end, masked stores.
      const int rest = static_cast<int>(outW - x);
      const bool whole = y * outW + B <= plane;
      V r[B];
#pragma GCC unroll 16
      for (int j = 0; j < B; ++j) r[j] = j < rest ? L::loadA(src + (x + j) * B) : L::zero();
      L::transpose(r);
#pragma GCC unroll 16
      for (int j = 0; j < B; ++j)
        if (whole)
          L::store(dst + j * plane + x, r[j]);
        else
          L::storePartial(dst + j * plane + x, r[j], rest);
      x = outW;
    }
    for (; x < outW; ++x)
      for (int j = 0; j < n; ++j) dst[j * plane + x] = src[x * B + j];
  }
}

}  // namespace yew_x86::conv

#endif
