// The non-fused Winograd families: one pass driver over m (2, 6); the per-m structs hold only
// the transform formulas. Built for FMA alone (pelora_isa_sources). Transforms round every
// product and every sum (no FMA: the build keeps -ffp-contract=off); the GEMM chains use FMA.
#include "simd/level_avx_fma.h"
// The level header first: the operator library's blocked Winograd template reads its lanes.
#include "yew/neuron/runtime/x86/generated/conv/winograd_nchw.h"

#include <immintrin.h>
#include <string.h>

#include <algorithm>

#include "conv/winograd/winograd_kernels.h"
#include "conv/winograd/winograd_sets.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv/fused_winograd.h"

namespace yew::generated {

namespace {

using V = __m256;
namespace lib = yew_x86::winograd;
// The operator library's blocked 6-tile x 16-channel forward at FMA: its micro-kernel is this
// family's GEMM (the same chain, equal bits shown by the tests).
using Blocked = lib::Blocked16Forward<lib::F2x3, yew::simd::level::Lanes<float>,
                                      yew::simd::level::Madd, yew_x86::ProductThenSum>;
// F2 hands arrays of the local V to apply2d instantiated over Lanes<float>, so both vector types
// must have one width. With another width the two sides would step through those arrays
// differently.
static_assert(sizeof(yew::simd::level::Lanes<float>::V) == sizeof(V), "eight lanes");

inline V add(V a, V b) { return _mm256_add_ps(a, b); }
inline V sub(V a, V b) { return _mm256_sub_ps(a, b); }
inline V mul(float c, V a) { return _mm256_mul_ps(_mm256_set1_ps(c), a); }

// In place: row i lane j becomes row j lane i.
inline void transpose8(V r[8]) {
  // Within each 128-bit half, unpack and then shuffle gather one column of four rows: s0 holds
  // lane 0 of r[0..3] in its low half and lane 4 in its high half, and s4 holds the same of
  // r[4..7].
  const V t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const V t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const V t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const V t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const V s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const V s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const V s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const V s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  // 0x20 joins the two low halves (columns 0 to 3), 0x31 the two high halves (columns 4 to 7).
  // Both read the s values, so overwriting r here is harmless.
  r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// Lanes 0..5 of v at p: four floats, then two.
inline void store6(float *p, V v) {
  // Exactly six floats are written. A full eight-lane store would run two floats into the next
  // line of a section or over neighbouring output pixels.
  _mm_storeu_ps(p, _mm256_castps256_ps128(v));
  _mm_storel_pi(reinterpret_cast<__m64 *>(p + 4), _mm256_extractf128_ps(v, 1));
}

// F(2x2,3x3): the operator library's matrix-row transforms, whose order (row stage, then
// column stage, each row left to right) is the one written here.
struct F2 {
  // m is the output tile side, a = m + 2 the window side, E = a * a the number of transformed
  // positions, and floor the smallest input-channel block icBlock may return.
  static constexpr int m = 2, a = 4, E = 16, floor = 32;
  using K = yew::simd::level::Lanes<float>;
  static void input2d(const V *x, V *y) {
    lib::apply2d<K, yew_x86::ProductThenSum, lib::InputMatrix<lib::F2x3>>(x, y);
  }
  static void output2d(const V *x, V *y) {
    lib::apply2d<K, yew_x86::ProductThenSum, lib::OutputMatrix<lib::F2x3>>(x, y);
  }
};

// F(6x6,3x3), the factored forms evaluated left to right.
struct F6 {
  // A floor of 0 lets icBlock return 0 for a very wide oc, which Shape then declines. F2 with its
  // floor of 32 gets a block for every positive oc and ic.
  static constexpr int m = 6, a = 8, E = 64, floor = 0;
  // Reads eight vectors s apart and writes eight t apart, so one routine serves rows (stride 1)
  // and columns (stride a). A quick check of the coefficients: eight inputs of 1 give -4.5 in
  // y[t], as 4 - 4.25 * 2, and 0 in the seven others.
  static void inputRow(const V *x, int s, V *y, int t) {
    V v[8];
    for (int j = 0; j < 8; ++j) v[j] = x[j * s];
    y[0] = add(mul(5.25f, sub(v[4], v[2])), sub(v[0], v[6]));
    y[t] = sub(add(add(add(v[1], v[2]), v[5]), v[6]), mul(4.25f, add(v[3], v[4])));
    y[2 * t] = add(add(sub(sub(v[2], v[1]), v[5]), v[6]), mul(4.25f, sub(v[3], v[4])));
    y[3 * t] = add(add(add(add(add(mul(0.5f, v[1]), mul(0.25f, v[2])), mul(-2.5f, v[3])),
                           mul(-1.25f, v[4])), mul(2.0f, v[5])), v[6]);
    y[4 * t] = add(add(add(add(add(mul(-0.5f, v[1]), mul(0.25f, v[2])), mul(2.5f, v[3])),
                           mul(-1.25f, v[4])), mul(-2.0f, v[5])), v[6]);
    y[5 * t] = add(add(add(add(add(mul(2.0f, v[1]), mul(4.0f, v[2])), mul(-2.5f, v[3])),
                           mul(-5.0f, v[4])), mul(0.5f, v[5])), v[6]);
    y[6 * t] = add(add(add(add(add(mul(-2.0f, v[1]), mul(4.0f, v[2])), mul(2.5f, v[3])),
                           mul(-5.0f, v[4])), mul(-0.5f, v[5])), v[6]);
    y[7 * t] = sub(add(mul(5.25f, sub(v[3], v[5])), v[7]), v[1]);
  }
  // Maps eight products to six outputs. The odd outputs are built from the differences of the
  // pairs (1,2), (3,4) and (5,6), the even ones from their sums, and v[0] and v[7] enter just the
  // first and the last output. If v[1] alone is 1, all six outputs are 1. Regrouping the sums
  // changes the rounding and so the result bits.
  static void outputRow(const V *x, int s, V *y, int t) {
    V v[8];
    for (int j = 0; j < 8; ++j) v[j] = x[j * s];
    const V d12 = sub(v[1], v[2]), d34 = sub(v[3], v[4]), d56 = sub(v[5], v[6]);
    const V s12 = add(v[1], v[2]), s34 = add(v[3], v[4]), s56 = add(v[5], v[6]);
    y[0] = add(add(add(add(add(add(v[0], v[1]), v[2]), v[3]), v[4]), v[5]), v[6]);
    y[t] = add(add(mul(2.0f, d34), d12), mul(0.5f, d56));
    y[2 * t] = add(add(mul(4.0f, s34), s12), mul(0.25f, s56));
    y[3 * t] = add(add(mul(8.0f, d34), d12), mul(0.125f, d56));
    y[4 * t] = add(add(mul(16.0f, s34), s12), mul(0.0625f, s56));
    y[5 * t] = add(add(add(mul(32.0f, d34), d12), mul(0.03125f, d56)), v[7]);
  }
  // Row stage, then column stage: y[i * a + j] = v(i, j).
  static void input2d(const V *x, V *y) {
    // The first stage writes u row by row and the second reads it down the columns, so y keeps the
    // row-major order of x. Swapping the stages gives the same values mathematically but other
    // roundings.
    V u[a * a];
    for (int i = 0; i < a; ++i) inputRow(x + i * a, 1, u + i * a, 1);
    for (int j = 0; j < a; ++j) inputRow(u + j, a, y + j, a);
  }
  // y[i * m + k] = Y(i, k).
  static void output2d(const V *x, V *y) {
    // The row stage shrinks each of the eight rows to six values, so r is 8 x 6 with row stride m.
    // That is why the column stage steps by m on both sides.
    V r[a * m];
    for (int i = 0; i < a; ++i) outputRow(x + i * a, 1, r + i * m, 1);
    for (int k = 0; k < m; ++k) outputRow(r + k, m, y + k, m);
  }
};

constexpr int64_t kInt32Limit = INT32_MAX;

// A reported size from 0 to 63 bytes counts as unknown and becomes 8 MiB, so the block rule still
// has a cache size to divide.
inline int64_t l3Bytes() {
  const int64_t l3 = yew::common::getCpuInfo()->l3CacheSize;
  return uint64_t(l3) < 64 ? 0x800000 : l3;
}

// 0 where the block rule has no answer (oc_per_group 0, or too wide for half the L3).
template <class S>
int64_t icBlock(int64_t oc, int64_t ic) {
  // The test also keeps oc = 0 from becoming a zero divisor below.
  if (oc < 1 || ic < 1) return 0;
  // As many input channels as have E transformed floats for each of oc outputs in half the L3.
  // With 8 MiB and oc 64, F6 gives 4194304 / (4 * 64 * 64) = 256, so ic 512 is split into two
  // blocks. F2 gives 1024, so ic 512 stays whole, while ic 8 is raised to the floor of 32.
  const int64_t q = int64_t(uint64_t(l3Bytes() / 2) / uint64_t(4 * S::E * oc));
  if (q > kInt32Limit) return std::max<int64_t>(S::floor, ic);
  return std::max<int64_t>(S::floor, std::min(q, ic));
}

// The shape's derived quantities in 64 bits; ok is false for anything declined.
template <class S>
struct Shape {
  // filter_ok and workspace_ok are kept apart because the filter can be sized and transformed
  // without a workspace that fits. execute needs both, which is ok.
  bool ok = false, filter_ok = false, workspace_ok = false;
  // An early return in the constructor leaves the later members unset, so read the derived ones
  // only after filter_ok, workspace_ok or ok is seen true. tpi counts the tiles of one image, T
  // those of the batch, T6 is T rounded up to whole sixes, nb the blocks of 24 tiles and ob the
  // blocks of 16 output channels.
  int64_t n, group, ic, oc, in_h, in_w, pad_h, pad_w, out_h, out_w, tiles_h, tiles_w, tpi, T, T6,
      nb, icb, ob;
  // Both sizes stay 0 for a declined shape, which is what the size entries then return.
  int64_t filter_floats = 0, workspace = 0;

  Shape(int64_t n_, int64_t g_, int64_t ic_, int64_t oc_, int64_t h, int64_t w, int64_t ph,
        int64_t pw)
      : n(n_), group(g_), ic(ic_), oc(oc_), in_h(h), in_w(w), pad_h(ph), pad_w(pw) {
    if (n < 1 || group < 1 || in_h < 0 || in_w < 0 || pad_h < 0 || pad_w < 0) return;
    out_h = in_h + 2 * pad_h - 2;
    out_w = in_w + 2 * pad_w - 2;
    // buildTable pulls the last tile back by up to m - 1 pixels. An output smaller than one tile
    // would give it a negative origin, so it is declined here.
    if (out_h < S::m || out_w < S::m) return;
    icb = icBlock<S>(oc, ic);
    if (icb < 1) return;
    tiles_h = (out_h + S::m - 1) / S::m;
    tiles_w = (out_w + S::m - 1) / S::m;
    tpi = tiles_h * tiles_w;
    // tpi is tested first so that the product with the batch is formed from a bounded factor.
    if (tpi > kInt32Limit || n * tpi > kInt32Limit) return;
    T = n * tpi;
    // The transforms and the GEMM work on six tiles at once, so the count is rounded up: 10 tiles
    // become 12, in one block of 24. tileOrigin maps the extra ones to the last real tile.
    T6 = 6 * ((T + 5) / 6);
    nb = (T6 + 23) / 24;
    ob = (oc + 15) / 16;
    const int64_t rounded = (ic + icb - 1) / icb * icb;
    // Formed in 128 bits because the product of several 32-bit extents can pass 64 bits before the
    // limit test sees it.
    const __int128 floats = __int128(rounded) * ob * group * 16 * S::E;
    // The byte count of the layout execute carves out, and the two must change together: 8 T6 for
    // the table, 1536 E nb ob for the products, 120 E icb for the patches (24) and transformed
    // inputs (96), plus slack for alignment. For F2 with icb 32, T6 12, nb 1 and ob 2 it is 8 *
    // (7680 + 12 + 6144) + 4352 = 115040. The group count is absent because each group reuses the
    // same space.
    const __int128 bytes = 8 * (__int128(S::E) * 15 * icb + T6 + __int128(S::E) * 192 * nb * ob) + 4352;
    filter_ok = 4 * floats <= kInt32Limit;
    workspace_ok = bytes <= kInt32Limit;
    filter_floats = filter_ok ? int64_t(floats) : 0;
    workspace = workspace_ok ? int64_t(bytes) : 0;
    ok = filter_ok && workspace_ok;
  }
};

// Tile table row-major; the last row and column pulled back so every tile is whole.
template <class S>
void buildTable(int32_t *table, int64_t out_h, int64_t out_w) {
  for (int64_t ty = 0; S::m * ty < out_h; ++ty) {
    // With m = 6 and 13 output rows the origins are 0, 6 and 7. Rows 7 to 11 are then written by
    // two tiles, and the later write stays.
    const int64_t y = out_h - S::m * ty >= S::m ? S::m * ty : out_h - S::m;
    for (int64_t tx = 0; S::m * tx < out_w; ++tx) {
      const int64_t x = out_w - S::m * tx >= S::m ? S::m * tx : out_w - S::m;
      *table++ = int32_t(y);
      *table++ = int32_t(x);
    }
  }
}

// The table describes one image and serves the whole batch. With 5 tiles per image and 10 in
// total, t = 7 is entry 2 of image 1, and the padding index t = 11 is clamped to 9, entry 4 of
// image 1.
template <class S>
void tileOrigin(const int32_t *table, int64_t t, int64_t tiles, int64_t tpi, int64_t *img,
                int32_t *y, int32_t *x) {
  const int64_t c = std::min(t, tiles - 1);
  *img = c / tpi;
  const int32_t *o = table + 2 * (c % tpi);
  *y = o[0];
  *x = o[1];
}

// Each of the six tiles read in place when its window lies inside the input, else copied with
// zeros into the next patch slot.
template <class S>
void gather(const Shape<S> &s, const int32_t *table, int64_t first, const float *src, int64_t g,
            int64_t ic0, int icn, float *patch, WinogradWindows *w) {
  constexpr int a = S::a;
  const int64_t in_plane = s.in_h * s.in_w;
  int slot = 0;
  for (int k = 0; k < 6; ++k) {
    int64_t img;
    int32_t y, x;
    tileOrigin<S>(table, first + k, s.T, s.tpi, &img, &y, &x);
    // Table origins are output coordinates. The input window starts pad pixels earlier, so it can
    // be negative at the top and left.
    const int64_t wy = y - s.pad_h, wx = x - s.pad_w;
    const float *base = src + ((img * s.group + g) * s.ic + ic0) * in_plane;
    // The whole a x a window must lie inside, since loadRow reads a floats from each row without a
    // test. In-place windows keep the strides of the source image.
    if (wy >= 0 && wy + a <= s.in_h && wx >= 0 && wx + a <= s.in_w) {
      w->ptr[k] = base + wy * s.in_w + wx;
      w->row_stride[k] = s.in_w;
      w->channel_stride[k] = in_plane;
      continue;
    }
    // A slot has room for icb channels even when icn is smaller. The slots are reused by the next
    // gather, so the windows must be transformed before that call.
    float *p = patch + int64_t(slot++) * s.icb * a * a;
    for (int c = 0; c < icn; ++c)
      for (int r = 0; r < a; ++r) {
        float *row = p + (c * a + r) * a;
        const int64_t iy = wy + r;
        // A row outside the image is zeroed before any source address is formed for it.
        if (iy < 0 || iy >= s.in_h) {
          for (int j = 0; j < a; ++j) row[j] = 0.0f;
          continue;
        }
        const float *in = base + c * in_plane + iy * s.in_w;
        for (int j = 0; j < a; ++j) {
          const int64_t ix = wx + j;
          row[j] = ix >= 0 && ix < s.in_w ? in[ix] : 0.0f;
        }
      }
    w->ptr[k] = p;
    w->row_stride[k] = a;
    w->channel_stride[k] = a * a;
  }
}

// Window row i of the six tiles as x[j] = d(i, j) with tile k in lane k, lanes 6 and 7 zero.
template <class S>
inline void loadRow(const float *const *p, const int64_t *rs, int i, V *x) {
  // Each load takes exactly a floats, so a window that ends at the edge of the input is not read
  // past. The 4-wide case transposes tiles 0 to 3 and tiles 4, 5 plus two zero rows separately,
  // then joins them as low and high halves.
  if constexpr (S::a == 8) {
    V r[8];
    for (int k = 0; k < 6; ++k) r[k] = _mm256_loadu_ps(p[k] + i * rs[k]);
    r[6] = r[7] = _mm256_setzero_ps();
    transpose8(r);
    for (int j = 0; j < 8; ++j) x[j] = r[j];
  } else {
    __m128 l0 = _mm_loadu_ps(p[0] + i * rs[0]), l1 = _mm_loadu_ps(p[1] + i * rs[1]);
    __m128 l2 = _mm_loadu_ps(p[2] + i * rs[2]), l3 = _mm_loadu_ps(p[3] + i * rs[3]);
    __m128 h0 = _mm_loadu_ps(p[4] + i * rs[4]), h1 = _mm_loadu_ps(p[5] + i * rs[5]);
    __m128 h2 = _mm_setzero_ps(), h3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(l0, l1, l2, l3);
    _MM_TRANSPOSE4_PS(h0, h1, h2, h3);
    x[0] = _mm256_set_m128(h0, l0);
    x[1] = _mm256_set_m128(h1, l1);
    x[2] = _mm256_set_m128(h2, l2);
    x[3] = _mm256_set_m128(h3, l3);
  }
}

// Transforms one channel of six tiles per step. The section is ordered by position, then channel,
// then tile, so the GEMM of one position reads icn consecutive lines of six floats. The lines are
// packed by icn, not icb, and execute has to index them the same way.
template <class S>
void inputTransform(const WinogradWindows *w, float *section, float *scratch, int icn) {
  constexpr int a = S::a;
  const float *p[6];
  for (int k = 0; k < 6; ++k) p[k] = w->ptr[k];
  (void)scratch;  // the stage results stay in registers and the stack
  for (int c = 0; c < icn; ++c) {
    V x[a * a], v[a * a];
    for (int i = 0; i < a; ++i) loadRow<S>(p, w->row_stride, i, x + i * a);
    S::input2d(x, v);  // F(2x2): u2 + u1 as u1 + u2, addition commutes
    for (int q = 0; q < a * a; ++q) store6(section + (q * int64_t(icn) + c) * 6, v[q]);
    for (int k = 0; k < 6; ++k) p[k] += w->channel_stride[k];
  }
}

// Computes one position for six tiles and 16 output channels, 96 floats at out, from icn lines of
// 16 filter floats and icn lines of six inputs. With ACC the products are added to those already
// at out.
template <bool ACC>
void gemm(float *out, const float *filter, const float *in, int icn) {
  Blocked::multiply<ACC>(out, filter, in, icn);
}

// One tile, channels 0..n-1 in lanes: products of position p at p x 384.
template <class S, bool RELU, int N>
void outputTransform(float *out, const float *prod, const float *bias, int64_t plane,
                     int64_t out_w) {
  // Consecutive positions of a tile lie 384 floats apart: 24 tiles of 16 output channels.
  constexpr int a = S::a, m = S::m;
  V x[a * a], y[m * m];  // [i][k]
  for (int q = 0; q < a * a; ++q) x[q] = _mm256_loadu_ps(prod + q * 384);
  S::output2d(x, y);
  // The bias array may end after channel N - 1, so N values are copied instead of loading eight.
  // The lanes past N are computed but not stored.
  alignas(32) float b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int c = 0; c < N; ++c) b[c] = bias[c];
  const V bv = _mm256_load_ps(b), zero = _mm256_setzero_ps();
  for (int q = 0; q < m * m; ++q) {
    const V v = add(y[q], bv);
    // max returns its second operand for NaN and for zeros of either sign.
    y[q] = RELU ? _mm256_max_ps(zero, v) : v;
  }
  // y holds one pixel with eight channels in its lanes, while the output wants one channel's
  // pixels side by side. For m = 6 a transpose turns each tile row around; for m = 2 the two
  // pixels are stored channel by channel.
  for (int i = 0; i < m; ++i) {
    if constexpr (m == 6) {
      V t[8];
      for (int k = 0; k < 6; ++k) t[k] = y[i * m + k];
      t[6] = t[7] = zero;
      transpose8(t);
      for (int c = 0; c < N; ++c) store6(out + c * plane + i * out_w, t[c]);
    } else {
      alignas(32) float v0[8], v1[8];
      _mm256_store_ps(v0, y[i * m]);
      _mm256_store_ps(v1, y[i * m + 1]);
      for (int c = 0; c < N; ++c) {
        out[c * plane + i * out_w] = v0[c];
        out[c * plane + i * out_w + 1] = v1[c];
      }
    }
  }
}

template <class S, bool RELU>
using OutputFn = void (*)(float *, const float *, const float *, int64_t, int64_t);

// n must be 1 to 8, as it indexes the table directly. N is a template argument so that the copy
// and store loops have fixed bounds and touch exactly N channel planes.
template <class S, bool RELU>
OutputFn<S, RELU> outputMember(int n) {
  static constexpr OutputFn<S, RELU> members[8] = {
      outputTransform<S, RELU, 1>, outputTransform<S, RELU, 2>, outputTransform<S, RELU, 3>,
      outputTransform<S, RELU, 4>, outputTransform<S, RELU, 5>, outputTransform<S, RELU, 6>,
      outputTransform<S, RELU, 7>, outputTransform<S, RELU, 8>};
  return members[n - 1];
}

// Rearranges raw (group, oc, ic, 3, 3) into the order execute walks: group, input block, block of
// 16 outputs, position, input channel, 16 output lanes. Both derive icb from the same oc, ic and
// L3 size, so a filter packed with another block size would be read wrongly.
template <class S>
void transformFilter(const float *raw, int64_t ic, int64_t oc, int64_t group, float *out) {
  constexpr int a = S::a, E = S::E;
  // An a x a input without padding gives exactly one output tile, so the extents cannot cause a
  // refusal. filter_ok is tested rather than ok because no workspace is involved.
  const Shape<S> probe(1, group, ic, oc, S::a, S::a, 0, 0);  // the block and sizes only
  if (!probe.filter_ok) return;
  const int64_t icb = probe.icb, ob = probe.ob;
  const int64_t rounded = (ic + icb - 1) / icb * icb;
  // Clears the lines of input channels past ic and the lanes of outputs past oc, which the loops
  // do not write. With F2 and ic 8 the block is 32, so 24 of its 32 lines per position stay zero.
  memset(out, 0, size_t(probe.filter_floats) * sizeof(float));
  for (int64_t g = 0; g < group; ++g)
    for (int64_t o = 0; o < oc; ++o)
      for (int64_t c = 0; c < ic; ++c) {
        const float *w = raw + ((g * oc + o) * ic + c) * 9;
        float u[a * a];
        fusedWinogradFilterTile<S::m, true>(w, u);
        float *dst = out + g * rounded * ob * 16 * E + (c / icb) * ob * icb * 16 * E +
                     (o / 16) * icb * 16 * E + (c % icb) * 16 + o % 16;
        for (int q = 0; q < a * a; ++q) dst[q * icb * 16] = u[q];
      }
}

// For each group and input block, takes 24 tiles at a time: gather and inputTransform fill tin six
// tiles at a time, gemm multiplies each position into prod, and after the last input block
// outputTransform writes dst. The products of all tiles must survive from one input block to the
// next, so prod covers the whole batch, while patch and tin are refilled for each set of tiles. A
// declined shape leaves dst untouched.
template <class S, bool RELU>
void execute(const float *src, const Shape<S> &s, const float *filter, const float *bias,
             void *workspace, float *dst) {
  if (!s.ok) return;
  constexpr int E = S::E, a = S::a;
  char *ws = static_cast<char *>(workspace);
  int32_t *table = reinterpret_cast<int32_t *>(ws);
  const uintptr_t after = reinterpret_cast<uintptr_t>(ws + 8 * s.T6);
  // Rounding up to 64 bytes moves the products by at most 63 bytes. patch is placed from the
  // unrounded start plus 192, so the shift cannot push the products into it.
  float *prod = reinterpret_cast<float *>((after + 63) & ~uintptr_t(63));
  float *patch = reinterpret_cast<float *>(ws + 8 * s.T6 + 1536 * E * s.nb * s.ob + 192);
  float *tin = patch + s.icb * 6 * a * a;
  float *scratch = tin + s.icb * 24 * E;  // unaligned: the transforms keep theirs on the stack
  buildTable<S>(table, s.out_h, s.out_w);
  const int64_t ocs = s.group * s.oc, plane = s.out_h * s.out_w;
  const int64_t rounded = (s.ic + s.icb - 1) / s.icb * s.icb;
  for (int64_t g = 0; g < s.group; ++g) {
    // The filter stride uses ic rounded up to whole blocks, as transformFilter lays it out.
    const float *gf = filter + g * rounded * s.ob * 16 * E;
    for (int64_t ic0 = 0; ic0 < s.ic; ic0 += s.icb) {
      const int icn = int(std::min(s.icb, s.ic - ic0));
      const float *bf = gf + (ic0 / s.icb) * s.ob * s.icb * 16 * E;
      for (int64_t t0 = 0; t0 < s.T6; t0 += 24) {
        // The last block can hold fewer than four sixes: with T6 = 30 the second one starts at
        // tile 24 and has ng = 1.
        const int64_t ng = std::min<int64_t>(4, (s.T6 - t0) / 6), b = t0 / 24;
        for (int64_t q = 0; q < ng; ++q) {
          WinogradWindows w;
          gather<S>(s, table, t0 + 6 * q, src, g, ic0, icn, patch, &w);
          inputTransform<S>(&w, tin + q * icn * 6 * E, scratch, icn);
        }
        for (int64_t k = 0; k < s.ob; ++k) {
          float *pk = prod + (b * s.ob + k) * E * 384;
          const float *fk = bf + k * s.icb * 16 * E;
          for (int p = 0; p < E; ++p)
            for (int64_t q = 0; q < ng; ++q) {
              float *o = pk + p * 384 + q * 96;
              const float *in = tin + q * icn * 6 * E + p * int64_t(icn) * 6;
              // The workspace is not cleared, so the first input block must overwrite and later
              // ones add. This also resets prod when the next group starts.
              if (ic0 == 0)
                gemm<false>(o, fk + p * s.icb * 16, in, icn);
              else
                gemm<true>(o, fk + p * s.icb * 16, in, icn);
            }
        }
        // The products are complete only once the last input block has been added, so the output
        // stage waits for it.
        if (ic0 + s.icb < s.ic) continue;
        for (int64_t k = 0; k < s.ob; ++k)
          for (int64_t t = t0; t < t0 + 6 * ng; ++t)
            for (int64_t oc = 16 * k; oc < std::min(s.oc, 16 * k + 16); oc += 8) {
              // Eight channels at a time, fewer at the end: oc_per_group 20 gives 8 and 8 from the
              // first block of 16, then 4 from the second.
              const int n = int(std::min<int64_t>(8, s.oc - oc));
              int64_t img;
              int32_t y, x;
              tileOrigin<S>(table, t, s.T, s.tpi, &img, &y, &x);
              float *out = dst + (img * ocs + g * s.oc + oc) * plane + y * s.out_w + x;
              // t0 is a multiple of 24, so t % 6 is the tile's place within its six. Tile 31 has
              // t0 = 24 and b = 1, and starts 96 + 16 floats into the block; the second half of a
              // channel block adds 8 more. A padding tile lands on the last real tile and writes
              // the same values again.
              const float *pr =
                  prod + (b * s.ob + k) * E * 384 + 96 * ((t - t0) / 6) + 16 * (t % 6) + oc % 16;
              outputMember<S, RELU>(n)(out, pr, bias + g * s.oc + oc, plane, s.out_w);
            }
      }
    }
  }
}

}  // namespace

// The number is pasted onto the name, so m has to reach WINOGRAD_STRUCT as a literal 2 or 6.
#define WINOGRAD_STRUCT_2 F2
#define WINOGRAD_STRUCT_6 F6
#define WINOGRAD_STRUCT(m) WINOGRAD_STRUCT_##m
// The shape an entry's YNCR_WINOGRAD_SHAPE_ARGS describe.
#define WINOGRAD_SHAPE(m)                                                                      \
  Shape<WINOGRAD_STRUCT(m)>(*batch, *group, *ic_per_group, *oc_per_group, *in_h, *in_w, *pad_h, \
                            *pad_w)

// Wraps the templates above in the named entries of one family, with sizes and extents passed by
// pointer. The size entries return 0 for a shape that is declined, and their int32 casts lose
// nothing because Shape bounds the byte counts. workspace_bytes passes a group of 1, as the
// workspace does not depend on it.
#define WINOGRAD_NCHW_FAMILY(set, stem, m)                                                       \
  void conv_##stem##_execute(YNCR_WINOGRAD_EXECUTE_ARGS) {                                       \
    execute<WINOGRAD_STRUCT(m), false>(src, WINOGRAD_SHAPE(m), filter, bias, workspace, dst);    \
  }                                                                                              \
  void conv_##stem##_relu_execute(YNCR_WINOGRAD_EXECUTE_ARGS) {                                  \
    execute<WINOGRAD_STRUCT(m), true>(src, WINOGRAD_SHAPE(m), filter, bias, workspace, dst);     \
  }                                                                                              \
  int32_t conv_##stem##_supported(const int32_t *kernel_h, const int32_t *kernel_w,              \
                                  const int32_t *stride_h, const int32_t *stride_w) {            \
    return *kernel_h == 3 && *kernel_w == 3 && *stride_h == 1 && *stride_w == 1;                 \
  }                                                                                              \
  void conv_##stem##_transform_filter(const float *raw, const int32_t *ic_per_group,             \
                                      const int32_t *oc_per_group, const int32_t *group,         \
                                      float *out) {                                              \
    transformFilter<WINOGRAD_STRUCT(m)>(raw, *ic_per_group, *oc_per_group, *group, out);         \
  }                                                                                              \
  int32_t conv_##stem##_transformed_filter_floats(const int32_t *group,                          \
                                                  const int32_t *ic_per_group,                   \
                                                  const int32_t *oc_per_group) {                 \
    const Shape<WINOGRAD_STRUCT(m)> s(1, *group, *ic_per_group, *oc_per_group, m + 2, m + 2, 0, \
                                      0);                                                        \
    return int32_t(s.filter_floats);                                                  \
  }                                                                                              \
  int32_t conv_##stem##_transformed_filter_bytes(const int32_t *group,                           \
                                                 const int32_t *ic_per_group,                    \
                                                 const int32_t *oc_per_group) {                  \
    return 4 * conv_##stem##_transformed_filter_floats(group, ic_per_group, oc_per_group);       \
  }                                                                                              \
  int32_t conv_##stem##_workspace_bytes(const int32_t *batch, const int32_t *in_h,               \
                                        const int32_t *in_w, const int32_t *ic_per_group,        \
                                        const int32_t *pad_h, const int32_t *pad_w,              \
                                        const int32_t *oc_per_group) {                           \
    const Shape<WINOGRAD_STRUCT(m)> s(*batch, 1, *ic_per_group, *oc_per_group, *in_h, *in_w,    \
                                      *pad_h, *pad_w);                                           \
    return int32_t(s.workspace);                                                      \
  }                                                                                              \
  int32_t conv_##stem##_ic_block(const int32_t *oc_per_group, const int32_t *ic_per_group) {     \
    return int32_t(icBlock<WINOGRAD_STRUCT(m)>(*oc_per_group, *ic_per_group));                   \
  }                                                                                              \
  void conv_##stem##_tile_origin(const int32_t *table, int64_t t, int64_t tiles,                 \
                                 int64_t tiles_per_image, int64_t *img, int32_t *y, int32_t *x) { \
    tileOrigin<WINOGRAD_STRUCT(m)>(table, t, tiles, tiles_per_image, img, y, x);                 \
  }                                                                                              \
  void conv_##stem##_gather_tiles(const int32_t *table, int64_t first, YNCR_WINOGRAD_SHAPE_ARGS, \
                                  int64_t g, int64_t ic0, int32_t icn, float *patch,             \
                                  WinogradWindows *w) {                                          \
    const auto s = WINOGRAD_SHAPE(m);                                                            \
    if (s.ok) gather<WINOGRAD_STRUCT(m)>(s, table, first, src, g, ic0, icn, patch, w);          \
  }                                                                                              \
  void conv_##stem##_input_transform(const WinogradWindows *w, float *section, float *scratch,   \
                                     int32_t icn) {                                              \
    inputTransform<WINOGRAD_STRUCT(m)>(w, section, scratch, icn);                                \
  }
// kind is init or acc and selects the template argument by token pasting: init starts the
// products, acc adds to them.
#define WINOGRAD_NCHW_GEMM(set, stem, m, kind)                                          \
  void conv_##stem##_gemm_##kind(float *out, const float *filter, const float *inputs, \
                                 const int32_t *icn) {                                 \
    gemm<WINOGRAD_GEMM_ACC_##kind>(out, filter, inputs, *icn);                         \
  }
#define WINOGRAD_GEMM_ACC_init false
#define WINOGRAD_GEMM_ACC_acc true
#define WINOGRAD_RELU_none false
#define WINOGRAD_RELU_relu true
#define WINOGRAD_SCRATCH_2
// The m = 6 output entries have a scratch parameter that the transform does not need. The cast
// marks it as used, and the m = 2 form expands to nothing.
#define WINOGRAD_SCRATCH_6 (void)scratch;
// One entry for each channel count n and activation post, all bound to the same outputTransform
// that execute reaches through outputMember.
#define WINOGRAD_NCHW_OUTPUT(set, stem, m, post, n)                                           \
  void YNCR_WINOGRAD_OUTPUT_NAME(stem, post, n)(YNCR_WINOGRAD_OUTPUT_ARGS_##m) {              \
    WINOGRAD_SCRATCH_##m outputTransform<WINOGRAD_STRUCT(m), WINOGRAD_RELU_##post, n>(        \
        out, products, bias, *plane, *out_w);                                                 \
  }
#include "yew/neuron/runtime/x86/generated/conv/winograd_nchw_kernels.inc"

}  // namespace yew::generated
