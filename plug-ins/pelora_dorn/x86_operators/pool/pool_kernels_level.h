// The vector pooling plane kernels of one level: the template of the family's generated
// per-level sources (AVX instructions; rows in pool_kernels.inc). One template per lane
// partition over the window kind: a maximum keeps the first of equal values like the generic scan (the running
// value is the second operand of max_ps), an average adds each lane's window in row order.
#include <float.h>
#include <immintrin.h>

#include "pool/pool_kernels.h"
#include "simd/lanes_avx.h"
#include "simd/lanes_sse.h"

namespace yew_x86::pool {
namespace {

using yew_x86::Avx;
using yew_x86::Sse;

// The library's lane traits plus the maximum: x first, so equal values keep the running one.
struct Lanes8 : Avx<float> {
  static V max(V x, V acc) { return _mm256_max_ps(x, acc); }
};

struct Lanes4 : Sse<float> {
  static V max(V x, V acc) { return _mm_max_ps(x, acc); }
};

// Window kinds: the start value, how an element joins the running value, and the result.
struct MaxKind {
  static constexpr float kStart = -FLT_MAX;
  static float join(float acc, float x) { return x > acc ? x : acc; }
  template <class L>
  static typename L::V join(typename L::V acc, typename L::V x) {
    return L::max(x, acc);
  }
  // Rows and columns of the window do not change a maximum.
  static float finish(float acc, int64_t) { return acc; }
  template <class L>
  static typename L::V finish(typename L::V acc, int64_t) {
    return acc;
  }
};

// Average whose result is the sum times the single-precision reciprocal of the count.
struct SumKind {
  static constexpr float kStart = 0.0f;
  static float join(float acc, float x) { return acc + x; }
  template <class L>
  static typename L::V join(typename L::V acc, typename L::V x) {
    return L::add(acc, x);
  }
  static float finish(float acc, int64_t count) { return acc * (1.0f / float(count)); }
  template <class L>
  static typename L::V finish(typename L::V acc, int64_t count) {
    return L::mul(acc, L::set1(1.0f / float(count)));
  }
};

// Average divided by its count (the single-output kernel).
struct DivKind : SumKind {
  static float finish(float acc, int64_t count) { return acc / float(count); }
};

template <class Kind>
float single(const Geometry &g, const float *in, int64_t oh, int64_t ow) {
  const Window w = clippedWindow(g, oh, ow);
  float acc = Kind::kStart;
  for (int64_t r = w.r0; r < w.r1; ++r)
    for (int64_t c = w.c0; c < w.c1; ++c) acc = Kind::join(acc, in[r * g.W + c]);
  return Kind::finish(acc, (w.r1 - w.r0) * (w.c1 - w.c0));
}

// L::N consecutive outputs from ow0 at stride 1: rows clipped, columns known to be inside.
template <class Kind, class L>
void blockStride1(const Geometry &g, const float *in, float *out_row, int64_t oh, int64_t ow0) {
  const Window w = clippedWindow(g, oh, ow0);
  const int64_t c = ow0 * g.sw - g.pw;
  typename L::V acc = L::set1(Kind::kStart);
  for (int64_t r = w.r0; r < w.r1; ++r)
    for (int64_t kx = 0; kx < g.kw; ++kx)
      acc = Kind::template join<L>(acc, L::load(in + r * g.W + c + kx));
  L::store(out_row + ow0, Kind::template finish<L>(acc, (w.r1 - w.r0) * g.kw));
}

// Eight outputs at stride 2: sixteen inputs per step added pairwise, two columns per step.
template <class Kind>
void blockStride2(const Geometry &g, const float *in, float *out_row, int64_t oh, int64_t ow0) {
  const Window w = clippedWindow(g, oh, ow0);
  const int64_t c = ow0 * 2 - g.pw;
  __m256 acc = _mm256_set1_ps(Kind::kStart);
  for (int64_t r = w.r0; r < w.r1; ++r)
    for (int64_t t = 0; t < g.kw / 2; ++t) {
      const float *p = in + r * g.W + c + 2 * t;
      const __m256 lo = _mm256_loadu_ps(p), hi = _mm256_loadu_ps(p + 8);
      const __m256 pairs = _mm256_hadd_ps(_mm256_permute2f128_ps(lo, hi, 0x20),
                                          _mm256_permute2f128_ps(lo, hi, 0x31));
      acc = _mm256_add_ps(acc, pairs);
    }
  _mm256_storeu_ps(out_row + ow0, Kind::template finish<Lanes8>(acc, (w.r1 - w.r0) * g.kw));
}

// Four outputs of a 3 x 3 window at stride 2: each lane takes max(x[2j], x[2j+1], x[2j+2]).
void blockK3S2(const Geometry &g, const float *in, float *out_row, int64_t oh, int64_t ow0) {
  const Window w = clippedWindow(g, oh, ow0);
  const int64_t c = ow0 * 2 - g.pw;
  __m128 acc = _mm_set1_ps(-FLT_MAX);
  for (int64_t r = w.r0; r < w.r1; ++r) {
    const float *p = in + r * g.W + c;
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    const __m128 a2 = _mm_loadu_ps(p + 2), b2 = _mm_loadu_ps(p + 6);
    acc = _mm_max_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), acc);
    acc = _mm_max_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), acc);
    acc = _mm_max_ps(_mm_shuffle_ps(a2, b2, _MM_SHUFFLE(2, 0, 2, 0)), acc);
  }
  _mm_storeu_ps(out_row + ow0, acc);
}

int64_t clampTo(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One output row split into [0, left) singly, [left, end8) eight at a time, [end8, end4) four
// at a time and the rest singly; the ends are clamped to the output row.
template <class Kind, class Block8, class Block4>
void rowByRanges(const Geometry &g, const float *in, float *out_row, int64_t oh, int64_t left,
                 int64_t end8, int64_t end4, Block8 block8, Block4 block4) {
  left = clampTo(left, 0, g.OW);
  end8 = clampTo(end8, left, g.OW);
  end4 = clampTo(end4, end8, g.OW);
  int64_t ow = 0;
  for (; ow < left; ++ow) out_row[ow] = single<Kind>(g, in, oh, ow);
  for (; ow + 8 <= end8; ow += 8) block8(g, in, out_row, oh, ow);
  for (; ow + 4 <= end4; ow += 4) block4(g, in, out_row, oh, ow);
  for (; ow < g.OW; ++ow) out_row[ow] = single<Kind>(g, in, oh, ow);
}

int64_t ceilDiv(int64_t a, int64_t b) { return int64_t(__builtin_ceilf(float(a) / float(b))); }

template <class Kind>
void noBlock(const Geometry &, const float *, float *, int64_t, int64_t) {}

template <Partition P>
void plane(const Geometry &g, const float *in, float *out, float *scratch);

template <>
void plane<Partition::kMaxSingle>(const Geometry &g, const float *in, float *out, float *) {
  for (int64_t oh = 0; oh < g.OH; ++oh)
    for (int64_t ow = 0; ow < g.OW; ++ow) out[oh * g.OW + ow] = single<MaxKind>(g, in, oh, ow);
}

template <>
void plane<Partition::kAvgSingle>(const Geometry &g, const float *in, float *out, float *) {
  for (int64_t oh = 0; oh < g.OH; ++oh)
    for (int64_t ow = 0; ow < g.OW; ++ow) out[oh * g.OW + ow] = single<DivKind>(g, in, oh, ow);
}

template <>
void plane<Partition::kMaxStride1>(const Geometry &g, const float *in, float *out, float *) {
  const int64_t left = ceilDiv(g.pw, g.sw);
  int64_t G = (g.W - g.kw + g.pw) / g.sw - left - g.kw + 1;
  if (G < 0) G = 0;
  for (int64_t oh = 0; oh < g.OH; ++oh)
    rowByRanges<MaxKind>(g, in, out + oh * g.OW, oh, left, left + 8 * (G / 8),
                         left + 4 * (G / 4), blockStride1<MaxKind, Lanes8>,
                         blockStride1<MaxKind, Lanes4>);
}

template <>
void plane<Partition::kMaxK3S2>(const Geometry &g, const float *in, float *out, float *) {
  const int64_t left = ceilDiv(g.pw, g.sw);
  int64_t G = (g.W - g.kw + g.pw) / g.sw - left - g.kw + 1;
  if (G < 0) G = 0;
  for (int64_t oh = 0; oh < g.OH; ++oh)
    rowByRanges<MaxKind>(g, in, out + oh * g.OW, oh, left, left, left + 4 * (G / 4),
                         noBlock<MaxKind>, blockK3S2);
}

// Averages at stride 1 or 2: eight-output blocks between left and m, the rest singly.
template <class Block>
void averageRows(const Geometry &g, const float *in, float *out, Block block) {
  const int64_t left = ceilDiv(g.pw, g.sw);
  int64_t X = (g.W + g.pw - g.kw) / g.sw - left - 7;
  if (X < 0) X = 0;
  const int64_t m = left + 8 * (X / 8);
  for (int64_t oh = 0; oh < g.OH; ++oh)
    rowByRanges<SumKind>(g, in, out + oh * g.OW, oh, left, m, m, block, noBlock<SumKind>);
}

template <>
void plane<Partition::kAvgStride1>(const Geometry &g, const float *in, float *out, float *) {
  averageRows(g, in, out, blockStride1<SumKind, Lanes8>);
}

template <>
void plane<Partition::kAvgStride2>(const Geometry &g, const float *in, float *out, float *) {
  averageRows(g, in, out, blockStride2<SumKind>);
}

template <>
void plane<Partition::kAvgGlobal>(const Geometry &g, const float *in, float *out, float *) {
  const int64_t n = g.H * g.W;
  if (n <= 0) return;
  const int64_t n4 = 4 * ((n - 1) / 4);
  __m128 acc = _mm_setzero_ps();
  for (int64_t i = 0; i < n4; i += 4) acc = _mm_add_ps(acc, _mm_loadu_ps(in + i));
  float rest = 0.0f;
  for (int64_t i = n4; i < n; ++i) rest = rest + in[i];
  alignas(16) float p[4];
  _mm_store_ps(p, acc);
  out[0] = ((((p[0] + p[1]) + p[2]) + p[3]) + rest) / float(n);
}

template <>
void plane<Partition::kMaxPairwise2x2>(const Geometry &g, const float *in, float *out,
                                       float *scratch) {
  const int64_t H = g.H, W = g.W;
  float *A = scratch, *B = scratch + H * W;
  // Horizontal pairs: eight lanes advancing seven columns (the eighth is redone), then four.
  const int64_t steps8 = W >= 10 ? (W - 10) / 7 + 1 : 0;
  for (int64_t h = 0; h < H; ++h) {
    const float *x = in + h * W;
    float *a = A + h * W;
    int64_t w = 0;
    for (int64_t s = 0; s < steps8; ++s, w += 7)
      _mm256_storeu_ps(a + w, _mm256_max_ps(_mm256_loadu_ps(x + w + 1), _mm256_loadu_ps(x + w)));
    for (; w + 4 <= W - 1; w += 4)
      _mm_storeu_ps(a + w, _mm_max_ps(_mm_loadu_ps(x + w + 1), _mm_loadu_ps(x + w)));
    for (; w < W - 1; ++w) a[w] = MaxKind::join(x[w], x[w + 1]);
  }
  // Vertical pairs of the horizontal results.
  const int64_t vsteps8 = W >= 9 ? (W - 9) / 8 + 1 : 0;
  for (int64_t h = 0; h + 1 < H; ++h) {
    const float *a0 = A + h * W, *a1 = a0 + W;
    float *b = B + h * W;
    int64_t w = 0;
    for (int64_t s = 0; s < vsteps8; ++s, w += 8)
      _mm256_storeu_ps(b + w, _mm256_max_ps(_mm256_loadu_ps(a1 + w), _mm256_loadu_ps(a0 + w)));
    for (; w < W - 1; ++w) b[w] = MaxKind::join(a0[w], a1[w]);
  }
  for (int64_t oh = 0; oh < g.OH; ++oh)
    for (int64_t ow = 0; ow < g.OW; ++ow) {
      const int64_t hs = oh * g.sh - g.ph, ws = ow * g.sw - g.pw;
      const bool inside = hs >= 0 && ws >= 0 && hs + 2 <= H && ws + 2 <= W;
      out[oh * g.OW + ow] = inside ? B[hs * W + ws] : single<MaxKind>(g, in, oh, ow);
    }
}

}  // namespace
}  // namespace yew_x86::pool

#define YEW_POOL_KERNEL(name, lv, partition, max)                                        \
  PELORA_AT_##lv(void yew_x86::pool::name##_##lv(const Geometry &g, const float *in,     \
                                                 float *out, float *scratch) {           \
    plane<Partition::partition>(g, in, out, scratch);                                    \
  })
#include "pool/pool_kernels.inc"
#undef YEW_POOL_KERNEL
