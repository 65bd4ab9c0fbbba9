// The direct 3x3/5x5 kernel template. Include only from files compiled for AVX or FMA (the
// compiled-graph runtime builds its FMA rows under -mavx -mfma, AVX2 not assumed). No buffer
// needs any alignment: the runtime's callers give accumulators anywhere.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_DIRECT_DIRECT_KERNEL_H
#define PELORA_DORN_X86_OPERATORS_CONV_DIRECT_DIRECT_KERNEL_H

#include <immintrin.h>
#include <stddef.h>

#include "simd/lanes_scalar.h"

namespace yew_x86::conv {

// One term into an accumulator: fused (one rounding) or product then sum (two).
struct FusedMulAdd {
#ifdef __FMA__
  static __m256 apply(__m256 acc, __m256 a, __m256 b) { return _mm256_fmadd_ps(a, b, acc); }
#endif
};
struct SeparateMulAdd {
  static __m256 apply(__m256 acc, __m256 a, __m256 b) {
    return _mm256_add_ps(acc, _mm256_mul_ps(a, b));
  }
};

// The term of a level's multiply-add policy.
template <class Madd>
struct MulAddFor {
  using type = SeparateMulAdd;
};
template <>
struct MulAddFor<Fused> {
  using type = FusedMulAdd;
};

// Calls f(p, q, v) for every accumulator vector of an Rb x Cb register block of V vectors.
template <int Rb, int Cb, int V, class F>
inline __attribute__((always_inline)) void eachAccumulator(F f) {
#pragma GCC unroll 16
  for (int p = 0; p < Rb; ++p)
#pragma GCC unroll 16
    for (int q = 0; q < Cb; ++q)
#pragma GCC unroll 16
      for (int v = 0; v < V; ++v) f(p, q, v);
}

// Adds K x K taps of up to n input channels to rows x cols outputs of a Wb-channel block, held
// Rb x Cb outputs at a time in registers. Scanning the window row by row hands every accumulator
// its terms in the order ky, kx within a channel, and the channels go in order.
template <int K, int S, int Wb, int Rb, int Cb, class MulAdd>
void direct_kernel(const float *in, int tr, int tc, int rows, int cols, int n, const float *w,
                   float *acc) {
  constexpr int V = Wb / 8;
  constexpr int WR = S * (Rb - 1) + K, WC = S * (Cb - 1) + K;
  const ptrdiff_t plane = static_cast<ptrdiff_t>(tr) * tc;
  for (int r0 = 0; r0 < rows; r0 += Rb)
    for (int q0 = 0; q0 < cols; q0 += Cb) {
      float *ab = acc + (static_cast<ptrdiff_t>(r0) * cols + q0) * Wb;
      __m256 a[Rb][Cb][V];
      eachAccumulator<Rb, Cb, V>([&](int p, int q, int v) {
        a[p][q][v] = _mm256_loadu_ps(ab + (static_cast<ptrdiff_t>(p) * cols + q) * Wb + v * 8);
      });
      const float *ip = in + static_cast<ptrdiff_t>(S * r0) * tc + S * q0;
      const float *wp = w;
      for (int i = 0; i < n; ++i, ip += plane, wp += K * K * Wb) {
#pragma GCC unroll 16
        for (int y = 0; y < WR; ++y)
#pragma GCC unroll 16
          for (int x = 0; x < WC; ++x) {
            const __m256 b = _mm256_broadcast_ss(ip + static_cast<ptrdiff_t>(y) * tc + x);
#pragma GCC unroll 16
            for (int p = 0; p < Rb; ++p) {
              const int ky = y - S * p;
              if (ky < 0 || ky >= K) continue;
#pragma GCC unroll 16
              for (int q = 0; q < Cb; ++q) {
                const int kx = x - S * q;
                if (kx < 0 || kx >= K) continue;
                const float *tap = wp + (ky * K + kx) * Wb;
#pragma GCC unroll 16
                for (int v = 0; v < V; ++v)
                  a[p][q][v] = MulAdd::apply(a[p][q][v], b, _mm256_loadu_ps(tap + v * 8));
              }
            }
          }
      }
      eachAccumulator<Rb, Cb, V>([&](int p, int q, int v) {
        _mm256_storeu_ps(ab + (static_cast<ptrdiff_t>(p) * cols + q) * Wb + v * 8, a[p][q][v]);
      });
    }
}

}  // namespace yew_x86::conv

// Defines the C entry of one table row with the given multiply-add.
#define YEW_DIRECT_DEFINE_KERNEL(K, S, WB, RB, CB, MULADD, ISA)                             \
  extern "C" void yew_x86_conv_direct_k##K##s##S##_oc##WB##_##ISA(                          \
      const float *in, int tr, int tc, int rows, int cols, int n, const float *w,           \
      float *acc) {                                                                         \
    yew_x86::conv::direct_kernel<K, S, WB, RB, CB, yew_x86::conv::MULADD>(in, tr, tc, rows, \
                                                                          cols, n, w, acc); \
  }

#endif
