// The normalisation and reduction family at one set (norm_kernels.inc), written once over the
// level header's lane traits. Every operation rounds each step in single precision (no fused
// multiply-add), so the vector groups and the one-at-a-time tails give the same values; only
// the sums that the operations accumulate in lanes depend on the width W.
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <xmmintrin.h>

#include "yew/neuron/runtime/x86/generated/norm.h"

namespace yew::neuron::runtime::x86 {
namespace {

using L = yew::simd::level::Lanes<float>;
using V = typename L::V;
// W has to divide 16: blockPixels, scale_nchw16 and scaleRun cut 16 lanes or values into whole
// vectors of W, and any other width would miss lanes or run past them.
constexpr int64_t W = L::W;
constexpr int64_t kBlock = 16;  // channels of an n16chw block

// Rounds up, so a partly filled block counts in full: 16 channels give 1 block, 17 give 2, 0 give
// 0.
inline int64_t blocksOf(int64_t c) { return (c + kBlock - 1) / kBlock; }

// dst[i] = (src[i] - m) x f over count values: 4 vectors a step, then one at a time.
inline void shiftScale(const float *src, float *dst, int64_t count, float m, float f) {
  // With W = 8 a step covers 32 values, so a count of 70 runs two steps and leaves 6 to the scalar
  // loop. A value is loaded before its own position is stored, so dst may equal src; buffers
  // shifted against each other would read values already overwritten.
  const V vm = L::set1(m), vf = L::set1(f);
  int64_t i = 0;
  for (; i + 4 * W <= count; i += 4 * W)
    for (int64_t q = 0; q < 4; ++q)
      L::store(dst + i + q * W, L::mul(L::sub(L::load(src + i + q * W), vm), vf));
  for (; i < count; ++i) dst[i] = (src[i] - m) * f;
}

// As shiftScale plus b after the product.
inline void shiftScaleBias(const float *src, float *dst, int64_t count, float m, float f,
                           float b) {
  const V vm = L::set1(m), vf = L::set1(f), vb = L::set1(b);
  int64_t i = 0;
  for (; i + 4 * W <= count; i += 4 * W)
    for (int64_t q = 0; q < 4; ++q)
      L::store(dst + i + q * W,
               L::add(L::mul(L::sub(L::load(src + i + q * W), vm), vf), vb));
  for (; i < count; ++i) dst[i] = (src[i] - m) * f + b;
}

// The 16 lanes of channel block k of a per-channel array of c values: the array itself for a
// full block, else a copy whose lanes at and beyond c are 0.
inline const float *blockLanes(const float *values, int64_t k, int64_t c, float *local) {
  // With c = 20, block 0 returns the caller's array, while block 1 copies values 16 to 19 and
  // zeroes lanes 4 to 15, so nothing is read beyond c. The result may point into local, so callers
  // that hold several arrays at once give each its own buffer.
  if ((k + 1) * kBlock <= c) return values + k * kBlock;
  for (int64_t l = 0; l < kBlock; ++l) local[l] = k * kBlock + l < c ? values[k * kBlock + l] : 0.0f;
  return local;
}

// Every pixel of one n16chw block: y = (x - m) x f (+ b when b is set), lane by lane.
inline void blockPixels(const float *src, float *dst, int64_t pixels, const float *m,
                        const float *f, const float *b) {
  constexpr int64_t kVectors = kBlock / W;
  // The parameters are loaded once, since they are the same for all pixels of the block. m and f
  // must hold 16 values, as must b when it is not null.
  V vm[kVectors], vf[kVectors], vb[kVectors];
  for (int64_t q = 0; q < kVectors; ++q) {
    vm[q] = L::load(m + q * W);
    vf[q] = L::load(f + q * W);
    vb[q] = b ? L::load(b + q * W) : L::set1(0.0f);
  }
  for (int64_t p = 0; p < pixels; ++p, src += kBlock, dst += kBlock)
    for (int64_t q = 0; q < kVectors; ++q) {
      const V y = L::mul(L::sub(L::load(src + q * W), vm[q]), vf[q]);
      // Without b the addition is skipped rather than done with zero, because adding +0 would turn
      // a result of -0 into +0.
      L::store(dst + q * W, b ? L::add(y, vb[q]) : y);
    }
}

namespace nk {

// The attribute is there because a set need not have a row for each operation, and a function with
// internal linkage that no entry calls would draw a warning.
[[maybe_unused]] void batch_norm_nchw YNCR_NORM_ARGS_batch_norm {
  const int64_t N = *n, C = *c, S = int64_t(*h) * *w;
  for (int64_t b = 0; b < N; ++b)
    for (int64_t ch = 0; ch < C; ++ch) {
      // eps goes inside the root, which keeps the factor finite for a variance of 0 as long as eps
      // is positive.
      const float f = 1.0f / sqrtf(variance[ch] + *eps);
      const int64_t at = (b * C + ch) * S;
      shiftScale(src + at, dst + at, S, mean[ch], f);
    }
}

[[maybe_unused]] void batch_norm_nchw16 YNCR_NORM_ARGS_batch_norm {
  const int64_t N = *n, C = *c, S = int64_t(*h) * *w, K = blocksOf(C);
  float meanLocal[kBlock], varLocal[kBlock], f[kBlock];
  for (int64_t b = 0; b < N; ++b)
    for (int64_t k = 0; k < K; ++k) {
      const float *m = blockLanes(mean, k, C, meanLocal);
      const float *v = blockLanes(variance, k, C, varLocal);
      // Padding lanes of the last block get variance 0 and mean 0, so they are scaled by 1 /
      // sqrt(eps): zero padding stays zero when eps is positive.
      for (int64_t l = 0; l < kBlock; ++l) f[l] = 1.0f / sqrtf(v[l] + *eps);
      // Images are K padded blocks apart, not C channels: for C = 20 an image spans 2 x 16 x S
      // floats.
      const int64_t at = (b * K + k) * S * kBlock;
      blockPixels(src + at, dst + at, S, m, f, nullptr);
    }
}

[[maybe_unused]] void bn_nchw_global YNCR_NORM_ARGS_bn_global {
  const int64_t N = *n, C = *c, S = int64_t(*h) * *w;
  for (int64_t b = 0; b < N; ++b)
    for (int64_t ch = 0; ch < C; ++ch) {
      // The scale is folded into the factor before it meets the data, so a value goes through one
      // subtraction, one product and one addition. Multiplying by scale separately would round
      // differently.
      const float f = scale[ch] / sqrtf(variance[ch] + *eps);
      const int64_t at = (b * C + ch) * S;
      shiftScaleBias(src + at, dst + at, S, mean[ch], f, bias[ch]);
    }
}

[[maybe_unused]] void bn_n16chw_global YNCR_NORM_ARGS_bn_global {
  const int64_t N = *n, C = *c, S = int64_t(*h) * *w, K = blocksOf(C);
  float ml[kBlock], vl[kBlock], sl[kBlock], bl[kBlock], f[kBlock];
  for (int64_t b = 0; b < N; ++b)
    for (int64_t k = 0; k < K; ++k) {
      const float *m = blockLanes(mean, k, C, ml), *v = blockLanes(variance, k, C, vl);
      const float *s = blockLanes(scale, k, C, sl), *o = blockLanes(bias, k, C, bl);
      // Scale is 0 in the padding lanes, so with a positive eps their factor and bias are both 0
      // and finite padding comes out as zero.
      for (int64_t l = 0; l < kBlock; ++l) f[l] = s[l] / sqrtf(v[l] + *eps);
      const int64_t at = (b * K + k) * S * kBlock;
      blockPixels(src + at, dst + at, S, m, f, o);
    }
}

// r = 1 / (float(N) x float(H) x float(W)).
inline float reciprocalCount(int32_t n, int32_t h, int32_t w) {
  // The extents are multiplied as floats, so a large product loses low bits instead of overflowing
  // int32.
  return 1.0f / (float(n) * float(h) * float(w));
}

// Sum over the images of one channel's planes: the first 4 floor(S / 4) values of each plane
// in four lanes, the rest in one scalar; ((((V0 + T) + V1) + V2) + V3). of(x) is the summand.
template <class Of>
float channelSum(const float *src, int64_t N, int64_t C, int64_t S, int64_t ch, Of of) {
  // The lanes and the tail run on across images instead of restarting per plane. With S = 10,
  // positions 0 to 7 of a plane go to lanes 0 to 3 twice over, and 8 and 9 go to t. Four lanes are
  // used whatever W is, so the sum does not depend on the width.
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f}, t = 0.0f;
  const int64_t body = S / 4 * 4;
  for (int64_t b = 0; b < N; ++b) {
    const float *p = src + (b * C + ch) * S;
    for (int64_t i = 0; i < body; i += 4)
      for (int l = 0; l < 4; ++l) v[l] = v[l] + of(p[i + l]);
    for (int64_t i = body; i < S; ++i) t = t + of(p[i]);
  }
  // The tail joins right after lane 0. Float addition is not associative, so another order can
  // change the last bits.
  return (((v[0] + t) + v[1]) + v[2]) + v[3];
}

[[maybe_unused]] void bn_nchw_batch YNCR_NORM_ARGS_bn_batch {
  const int64_t N = *n, C = *c, S = int64_t(*h) * *w;
  const float r = reciprocalCount(*n, *h, *w);
  for (int64_t ch = 0; ch < C; ++ch) {
    // The variance pass needs the finished mean, hence two walks over the channel. Both sums are
    // scaled by the full count N x H x W, not by the count less one.
    const float mean = channelSum(src, N, C, S, ch, [](float x) { return x; }) * r;
    const float var = channelSum(src, N, C, S, ch, [mean](float x) {
                        const float d = x - mean;
                        return d * d;
                      }) * r;
    // Means fill the first C floats and variances the next C, which is the 8 C bytes that
    // bn_fp32_nchw_workspace_bytes reports. The loop finishes all channels before dst is written,
    // so the statistics come from unmodified input even when dst is src.
    workspace[ch] = mean;
    workspace[C + ch] = var;
  }
  bn_fp32_nchw_global_stats(n, c, h, w, src, eps, workspace, workspace + C, scale, bias, dst);
}

[[maybe_unused]] void bn_n16chw_batch YNCR_NORM_ARGS_bn_batch {
  const int64_t N = *n, C = *c, S = int64_t(*h) * *w, K = blocksOf(C), Cp = K * kBlock;
  const float r = reciprocalCount(*n, *h, *w);
  for (int64_t k = 0; k < K; ++k) {
    // One running sum per lane, taken in pixel order over all images, so the result does not
    // depend on W. It can differ in the last bits from the nchw form, which spreads a channel over
    // four partial sums.
    float acc[kBlock] = {}, sq[kBlock] = {};
    for (int64_t b = 0; b < N; ++b) {
      const float *p = src + (b * K + k) * S * kBlock;
      for (int64_t i = 0; i < S; ++i)
        for (int64_t l = 0; l < kBlock; ++l) acc[l] = acc[l] + p[i * kBlock + l];
    }
    // Padding lanes get statistics as well, so the workspace needs 2 Cp floats rather than 2 C.
    for (int64_t l = 0; l < kBlock; ++l) workspace[k * kBlock + l] = acc[l] * r;
    const float *m = workspace + k * kBlock;
    // A second pass over all images, since the deviations need the mean of the whole batch.
    for (int64_t b = 0; b < N; ++b) {
      const float *p = src + (b * K + k) * S * kBlock;
      for (int64_t i = 0; i < S; ++i)
        for (int64_t l = 0; l < kBlock; ++l) {
          const float d = p[i * kBlock + l] - m[l];
          sq[l] = sq[l] + d * d;
        }
    }
    // Variances start at Cp: for C = 20 the means take floats 0 to 31 and the variances 32 to 63.
    for (int64_t l = 0; l < kBlock; ++l) workspace[Cp + k * kBlock + l] = sq[l] * r;
  }
  bn_fp32_n16chw_global_stats(n, c, h, w, src, eps, workspace, workspace + Cp, scale, bias, dst);
}

// y = x x s (+ b) over count values: 16 a step while 16 remain, then one at a time.
inline void scaleRun(const float *src, float *dst, int64_t count, float s, const float *b) {
  // A null b means no bias and skips the addition; the zero vector only gives vb a value in that
  // case.
  const V vs = L::set1(s), vb = L::set1(b ? *b : 0.0f);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16)
    for (int64_t q = 0; q < 16; q += W) {
      const V y = L::mul(L::load(src + i + q), vs);
      L::store(dst + i + q, b ? L::add(y, vb) : y);
    }
  for (; i < count; ++i) dst[i] = b ? src[i] * s + *b : src[i] * s;
}

[[maybe_unused]] void scale_nchw YNCR_NORM_ARGS_scale_nchw {
  const int64_t O = *outer, C = *channels, I = *inner;
  for (int64_t b = 0; b < O; ++b)
    for (int64_t ch = 0; ch < C; ++ch) {
      const int64_t at = (b * C + ch) * I;
      // The null test comes before the offset: bias + ch on a null array would not be null for ch
      // > 0, and scaleRun would read through it.
      scaleRun(src + at, dst + at, I, scale[ch], bias ? bias + ch : nullptr);
    }
}

[[maybe_unused]] void scale_nchw16 YNCR_NORM_ARGS_scale_nchw16 {
  const int64_t N = *n, C = *c, S = *spatial, K = blocksOf(C);
  constexpr int64_t kVectors = kBlock / W;
  float sl[kBlock], bl[kBlock];
  for (int64_t b = 0; b < N; ++b)
    for (int64_t k = 0; k < K; ++k) {
      const float *s = blockLanes(scale, k, C, sl);
      // The partial block has scale 0 in its padding lanes, and bias 0 if there is one, so finite
      // padding is written as zero.
      const float *o = bias ? blockLanes(bias, k, C, bl) : nullptr;
      V vs[kVectors], vb[kVectors];
      for (int64_t q = 0; q < kVectors; ++q) {
        vs[q] = L::load(s + q * W);
        vb[q] = o ? L::load(o + q * W) : L::set1(0.0f);
      }
      const int64_t at = (b * K + k) * S * kBlock;
      const float *x = src + at;
      float *y = dst + at;
      for (int64_t p = 0; p < S; ++p, x += kBlock, y += kBlock)
        for (int64_t q = 0; q < kVectors; ++q) {
          const V v = L::mul(L::load(x + q * W), vs[q]);
          L::store(y + q * W, o ? L::add(v, vb[q]) : v);
        }
    }
}

// Both scale and bias are read here without a test, even for a count of 0, so neither may be null,
// unlike the bias of scale_nchw.
[[maybe_unused]] void scales YNCR_NORM_ARGS_scales {
  const int64_t count_ = *count;
  const float s = *scale, b = *bias;
  for (int64_t i = 0; i < count_; ++i) dst[i] = src[i] * s + b;
}

// The lane-and-tail sum of W lanes: lane l takes positions l mod W of the first W floor(M / W)
// values, a scalar the rest; ((V0 + V1) + ... + V(W-1)) + T. Terms are the values themselves
// or, with a mean, their squared differences from it.
inline float laneTailSum(const float *p, int64_t M, const float *mean = nullptr) {
  // With W = 8 and M = 19, values 0 to 15 go through the lanes, two to a lane, and 16 to 18
  // through t. Below W values everything is in t.
  const int64_t body = M / W * W;
  V acc = L::set1(0.0f);
  float t = 0.0f;
  if (mean) {
    const V vm = L::set1(*mean);
    for (int64_t i = 0; i < body; i += W) {
      const V d = L::sub(L::load(p + i), vm);
      acc = L::add(acc, L::mul(d, d));
    }
    for (int64_t i = body; i < M; ++i) {
      const float d = p[i] - *mean;
      t = t + d * d;
    }
  } else {
    for (int64_t i = 0; i < body; i += W) acc = L::add(acc, L::load(p + i));
    for (int64_t i = body; i < M; ++i) t = t + p[i];
  }
  // Lanes are folded one after another from lane 0 and the tail comes last, whereas channelSum
  // adds its tail second.
  float v[W];
  L::store(v, acc);
  float s = v[0];
  for (int64_t l = 1; l < W; ++l) s = s + v[l];
  return s + t;
}

// The early return also keeps c / group from dividing by zero. c should be a multiple of group:
// with c = 10 and group = 4, cpg is 2 and channels 8 and 9 of an image are not written.
[[maybe_unused]] void group_norm YNCR_NORM_ARGS_group_norm {
  if (group <= 0) return;
  const int64_t cpg = c / group, S = int64_t(h) * w, M = cpg * S;
  const float m = float(M);
  for (int64_t b = 0; b < n; ++b)
    for (int64_t g = 0; g < group; ++g) {
      const int64_t at = (b * c + g * cpg) * S;
      // Mean and variance cover all cpg x S values of the group, and both are complete before the
      // group's output is written, so dst may equal src.
      const float mean = laneTailSum(src + at, M) / m;
      const float var = laneTailSum(src + at, M, &mean) / m;
      const float k = 1.0f / sqrtf(var + eps);
      if (affine) {
        for (int64_t j = 0; j < cpg; ++j) {
          // Statistics are per group but gamma and beta are per channel, indexed across the whole
          // image: group 1 with cpg = 4 and j = 2 reads entry 6.
          const int64_t ch = g * cpg + j;
          shiftScaleBias(src + at + j * S, dst + at + j * S, S, mean, k * gamma[ch], beta[ch]);
        }
      } else {
        shiftScale(src + at, dst + at, M, mean, k);
      }
    }
}

[[maybe_unused]] void instance_norm YNCR_NORM_ARGS_instance_norm {
  const int64_t S = int64_t(h) * w;
  for (int64_t b = 0; b < n; ++b)
    for (int64_t ch = 0; ch < c; ++ch) {
      const int64_t at = (b * c + ch) * S;
      // gamma and beta are read only on the affine path, so they may be null otherwise; the 1 and
      // 0 passed then are not used by the plane function.
      if (affine)
        instance_norm_fp32_plane(uint64_t(S), true, src + at, gamma[ch], beta[ch], dst + at, eps);
      else
        instance_norm_fp32_plane(uint64_t(S), false, src + at, 1.0f, 0.0f, dst + at, eps);
    }
}

[[maybe_unused]] void layernorm YNCR_NORM_ARGS_layernorm {
  const int64_t O = *outer, I = *inner;
  const float d = float(I);
  for (int64_t r = 0; r < O; ++r) {
    const float *x = src + r * I;
    float *y = dst + r * I;
    const float mean = laneTailSum(x, I) / d;
    const float var = laneTailSum(x, I, &mean) / d;
    // eps is added after the root here, not to the variance as in the batch, group and instance
    // forms, so the same eps has a different effect.
    const float k = 1.0f / (sqrtf(var) + eps);
    if (affine && gamma && beta) {
      const V vm = L::set1(mean), vk = L::set1(k);
      int64_t j = 0;
      for (; j + W <= I; j += W)
        L::store(y + j, L::add(L::mul(L::mul(L::sub(L::load(x + j), vm), vk), L::load(gamma + j)),
                               L::load(beta + j)));
      for (; j < I; ++j) y[j] = ((x[j] - mean) * k) * gamma[j] + beta[j];
    } else {
      const V vm = L::set1(mean), vk = L::set1(k);
      int64_t j = 0;
      for (; j + W <= I; j += W) L::store(y + j, L::mul(L::sub(L::load(x + j), vm), vk));
      for (; j < I; ++j) y[j] = (x[j] - mean) * k;
    }
  }
}

// Row r of Q holds the squares of channel r - pre. The two clears leave zero rows before the first
// channel and after the last, so windows at the edges need no special case. Images rewrite only
// the C rows between them, so the zeros last for the whole batch. local_size must be at least 1.
[[maybe_unused]] void lrn YNCR_NORM_ARGS_lrn {
  (void)beta;  // the exponent is always -3/4
  const int32_t P = local_size, C = c, S = spatial, N = n;
  const int32_t elements = N * C * S;
  if (N <= 0 || C <= 0 || S <= 0) return;
  const float a = alpha / float(P);
  const int32_t pre = (P - 1) / 2;
  float *Q = workspace;
  float *E = workspace + int64_t(P + C - 1) * S + int64_t(elements);
  memset(Q, 0, sizeof(float) * size_t(int64_t(P) * S));
  memset(Q + int64_t(C - 1) * S, 0, sizeof(float) * size_t(int64_t(P) * S));
  const V va = L::set1(a);
  for (int64_t b = 0; b < N; ++b) {
    float *e = E + b * C * S;
    for (int64_t i = 0; i < int64_t(C) * S; ++i) e[i] = k;
    const float *x = src + b * C * S;
    for (int64_t ch = 0; ch < C; ++ch) {
      float *q = Q + (pre + ch) * S;
      const float *xs = x + ch * S;
      int64_t p = 0;
      for (; p + W <= S; p += W) {
        const V v = L::load(xs + p);
        L::store(q + p, L::mul(v, v));
      }
      for (; p < S; ++p) q[p] = xs[p] * xs[p];
    }
    // Channel 0 sums rows 0 to P - 1 onto k. With P = 5, pre is 2 and these rows stand for
    // channels -2 to 2, the first two being zero rows.
    for (int64_t qp = 0; qp < P; ++qp) {
      const float *q = Q + qp * S;
      int64_t p = 0;
      for (; p + W <= S; p += W) L::store(e + p, L::add(L::mul(va, L::load(q + p)), L::load(e + p)));
      for (; p < S; ++p) e[p] = a * q[p] + e[p];
    }
    for (int64_t ch = 1; ch < C; ++ch) {
      // Slides the window by one channel: with P = 5, channel 1 adds row 5 (channel 3) and drops
      // row 0. It builds on the energies of the channel before, so channels must go in ascending
      // order, and rounding carries along them.
      const float *in = Q + (ch + P - 1) * S, *out = Q + (ch - 1) * S;
      const float *prev = e + (ch - 1) * S;
      float *cur = e + ch * S;
      int64_t p = 0;
      for (; p + W <= S; p += W)
        L::store(cur + p, L::add(L::mul(L::sub(L::load(in + p), L::load(out + p)), va),
                                 L::load(prev + p)));
      for (; p < S; ++p) cur[p] = (in[p] - out[p]) * a + prev[p];
    }
  }
  // Groups of four take t with the single-precision 0.0001; the rest add it in double.
  const int64_t groups = int64_t(elements) / 4 * 4;
  const float kTiny = 0.0001f;
  const __m128 tiny = _mm_set1_ps(kTiny);
  for (int64_t i = 0; i < groups; i += 4) {
    // Four lanes at any W, so the split between groups and tail does not move with the width. dst
    // may equal src, because the squares of all images were taken before this loop.
    const __m128 t = _mm_add_ps(_mm_loadu_ps(E + i), tiny);
    // t to the power 3/4 as the fourth root of its cube: t = 16 gives 4096, then 64, then 8.
    const __m128 cube = _mm_mul_ps(_mm_mul_ps(t, t), t);
    _mm_storeu_ps(dst + i, _mm_div_ps(_mm_loadu_ps(src + i), _mm_sqrt_ps(_mm_sqrt_ps(cube))));
  }
  for (int64_t i = groups; i < elements; ++i) {
    // The sum is rounded to single precision only once here, so it can differ in the last bit from
    // the grouped form. With 10 elements, 8 and 9 come this way.
    const float t = float(double(E[i]) + 0.0001);
    dst[i] = src[i] / sqrtf(sqrtf((t * t) * t));
  }
}

[[maybe_unused]] void softmax YNCR_NORM_ARGS_softmax {
  const int64_t O = *outer, A = *length, I = *inner;
  for (int64_t i = 0; i < O; ++i)
    for (int64_t j = 0; j < I; ++j) {
      const float *x = src + i * A * I + j;
      float *y = dst + i * A * I + j;
      // Subtracting the line's maximum makes the largest exponent 0, so expf does not overflow for
      // finite input and the sum is at least 1. Values 1, 2, 3 become about 0.135, 0.368 and 1,
      // then 0.090, 0.245 and 0.665. A NaN is passed over in the maximum but reaches the sum and
      // so the whole line.
      float m = -FLT_MAX;
      for (int64_t a = 0; a < A; ++a)
        if (x[a * I] >= m) m = x[a * I];
      float sum = 0.0f;
      for (int64_t a = 0; a < A; ++a) {
        const float e = expf(x[a * I] - m);
        y[a * I] = e;
        sum = sum + e;
      }
      for (int64_t a = 0; a < A; ++a) y[a * I] = y[a * I] / sum;
    }
}

// The in-order sum from 0 of the length values of position (i, j).
inline float lineSum(const float *src, int64_t length, int64_t inner, int64_t i, int64_t j) {
  // Strictly sequential, so the result is the same at any width. With length 3 and inner 4,
  // position (1, 2) starts at 14 and reads 14, 18 and 22.
  float s = 0.0f;
  const float *x = src + i * length * inner + j;
  for (int64_t a = 0; a < length; ++a) s = s + x[a * inner];
  return s;
}

// The length axis collapses, so dst holds outer x inner values. A length of 0 divides 0 by 0 and
// gives NaN.
[[maybe_unused]] void mean YNCR_NORM_ARGS_mean {
  const float d = float(length);
  for (int64_t i = 0; i < outer; ++i)
    for (int64_t j = 0; j < inner; ++j) dst[i * inner + j] = lineSum(src, length, inner, i, j) / d;
}

[[maybe_unused]] void variance YNCR_NORM_ARGS_mean {
  const float d = float(length);
  for (int64_t i = 0; i < outer; ++i)
    for (int64_t j = 0; j < inner; ++j) {
      const float m = lineSum(src, length, inner, i, j) / d;
      const float *x = src + i * length * inner + j;
      float q = 0.0f;
      for (int64_t a = 0; a < length; ++a) {
        const float e = x[a * inner] - m;
        q = q + e * e;
      }
      // Divides by length - 1, unlike the normalisations above, which divide by the full count.
      // The deviations 1, 0, 1 of the values 1, 2, 3 give 2 / 2 = 1; a length of 1 gives 0 / 0, a
      // NaN.
      dst[i * inner + j] = q / float(length - 1);
    }
}

// An image is a line of count adjacent values, hence inner 1 and position 0.
[[maybe_unused]] void get_sum YNCR_NORM_ARGS_get_sum {
  for (int64_t i = 0; i < n; ++i) dst[i] = lineSum(src, count, 1, i, 0);
}

}  // namespace nk
}  // namespace
}  // namespace yew::neuron::runtime::x86

namespace {
namespace nk = yew::neuron::runtime::x86::nk;
}

// Turns a kernel row into an exported entry that forwards to the nk function of its operation. The
// definition is handed to the PELORA_AT_ macro of the row's set together with the assertion, which
// stops the build if the row's lane count differs from the W compiled here. Argument lists and
// pass lists come from the paired macros in norm.h, so a new operation needs both, plus a function
// in nk.
#define YNCR_NORM(entry, operation, set, lanes)                      \
  PELORA_AT_##set(static_assert(yew::neuron::runtime::x86::W == lanes, \
                                "lanes of " #entry);                \
                  void entry YNCR_NORM_ARGS_##operation {           \
                    nk::operation YNCR_NORM_PASS_##operation;       \
                  })
extern "C" {
#include "yew/neuron/runtime/x86/generated/norm_kernels.inc"
}
#undef YNCR_NORM
