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

// Channel-major planes to B-lane pixels with zero margins; see yew_x86_dwconv_pad8.
template <class L>
void dwPad(const float *input, int inH, int inW, int left, int right, int top, int bottom, int n,
           float *dst) {
  constexpr int B = static_cast<int>(L::W);
  using V = typename L::V;
  if (!input || !dst || inH <= 0 || inW <= 0 || n <= 0) return;
  const int64_t rows = bottom < 0 ? int64_t{inH} + bottom : inH;
  const int64_t cols = right < 0 ? int64_t{inW} + right : inW;
  const int64_t Wp = int64_t{left} + inW + right, plane = int64_t{inH} * inW;
  const V z = L::zero();
  // The side margins (a few pixels a row) as single stores: GCC makes a loop a memset call.
  auto zeros = [&](int64_t pixels) {
    if (pixels > 8) {
      memset(dst, 0, static_cast<size_t>(pixels) * B * sizeof(float));
    } else {
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i)
        if (i < pixels) L::storeA(dst + i * B, z);
    }
    dst += pixels * B;
  };
  if (top > 0) zeros(int64_t{top} * Wp);
  for (int64_t y = 0; y < rows; ++y) {
    if (left > 0) zeros(left);
    const float *src = input + y * inW;
    // B columns from column `from` to B pixels at `to`.
    auto block = [&](int64_t from, float *to) {
      V r[B];
      L::loadTransposed(src + from, plane, r);
#pragma GCC unroll 16
      for (int j = 0; j < B; ++j) L::storeA(to + j * B, r[j]);
    };
    int64_t x = 0;
    if (n == B)
      for (; x + B <= cols; x += B, dst += B * B) block(x, dst);
    if (n == B && x < cols && cols >= B) {
      // The row's last B columns whole, over the pixels just written (the same values again):
      // a masked load is slow on some processors.
      block(cols - B, dst - (x - (cols - B)) * B);
      dst += (cols - x) * B;
      x = cols;
    }
    if (n == B && x < cols) {
      // A row narrower than B through one partial transpose.
      const int rest = static_cast<int>(cols - x);
      V r[B];
#pragma GCC unroll 16
      for (int j = 0; j < B; ++j) r[j] = L::loadPartial(src + j * plane + x, rest);
      L::transpose(r);
      for (int j = 0; j < rest; ++j, dst += B) L::storeA(dst, r[j]);
      x = cols;
    }
    for (; x < cols; ++x, dst += B) {
      alignas(32) float px[B];
      #pragma GCC unroll 16
      for (int j = 0; j < B; ++j) px[j] = j < n ? src[j * plane + x] : 0.0f;
      L::storeA(dst, L::loadA(px));
    }
    if (right > 0) zeros(right);
  }
  if (bottom > 0) zeros(int64_t{bottom} * Wp);
}

// The real outH x outW pixels of the staging block back to n channel planes.
template <class L>
void dwUnpack(const float *staging, int outH, int outW, int Cc, int n, float *out) {
  constexpr int B = static_cast<int>(L::W);
  using V = typename L::V;
  if (!staging || !out || outH <= 0 || outW <= 0 || n <= 0 || n > B) return;
  const int64_t plane = int64_t{outH} * outW;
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
