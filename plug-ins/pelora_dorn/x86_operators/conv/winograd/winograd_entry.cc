// The plain parts of the Winograd convolutions: shared routines, tile table, checks, sizes,
// filter packing and the variant table. Plain x86-64.
#include <string.h>

#include "conv/winograd/winograd_sets.h"
#include "conv/winograd/winograd_table.h"

namespace yew_x86::winograd {

// Supplies what the Winograd forwards need around their vector kernels: tile origins, zero
// padding, the per-element matrix products, cropping with bias, and the C entry points for checks,
// sizes and filter packing. A caller checks a shape, sizes and packs the filter, sizes the
// workspace, then runs the forward of the same variant. Packing and forward must agree on plan and
// transform set, since these fix the layout of the packed filter. The variant table bundles these
// functions so that one lookup yields a matching group.
int64_t buildTileTable(int32_t *table, int Ho, int Wo, int m, int group) {
  int64_t n = 0;
  for (int r = 0; r < Ho; r += m)
    for (int c = 0; c < Wo; c += m) {
      // A last tile that would overrun is moved back to end at the edge, so it overlaps its
      // neighbour: Ho = 10, m = 4 gives rows 0, 4, 6. This needs Ho >= m and Wo >= m, or the
      // origin turns negative.
      table[2 * n] = Ho - r >= m ? r : Ho - m;
      table[2 * n + 1] = Wo - c >= m ? c : Wo - m;
      ++n;
    }
  const int64_t tiles = n;
  // Fills the last group with copies of the last real tile, so kernels can read a full group: 4
  // tiles with group 6 gain 2 copies. The table therefore needs room for the rounded-up count.
  // With no tiles the loop is skipped, and nothing is read before the table.
  for (; n % group != 0; ++n) {
    table[2 * n] = table[2 * tiles - 2];
    table[2 * n + 1] = table[2 * tiles - 1];
  }
  // The count excludes the copies.
  return tiles;
}

}  // namespace yew_x86::winograd

using namespace yew_x86::winograd;

extern "C" {

// Writes the channels back to back, each as top + H + bottom rows of left + W + right floats. Note
// that bottom precedes top in the arguments. Pads must not be negative, because they become size_t
// byte counts, and dst must not overlap src.
void yew_x86_winograd_pad_input(const float *src, int H, int W, int channels, int left, int right,
                                int bottom, int top, float *dst) {
  const int64_t Wp = int64_t(left) + W + right;
  for (int64_t c = 0; c < channels; ++c) {
    const float *s = src + c * H * W;
    memset(dst, 0, sizeof(float) * size_t(top * Wp));
    dst += top * Wp;
    for (int64_t y = 0; y < H; ++y) {
      memset(dst, 0, sizeof(float) * size_t(left));
      memcpy(dst + left, s + y * W, sizeof(float) * size_t(W));
      memset(dst + left + W, 0, sizeof(float) * size_t(right));
      dst += Wp;
    }
    memset(dst, 0, sizeof(float) * size_t(bottom * Wp));
    dst += bottom * Wp;
  }
}

// Row-major product, rows x inner by inner x cols. The out array must not overlap either operand,
// which are still being read while it is filled; inner = 0 yields zeros.
void yew_x86_winograd_filter_matmul(int rows, int cols, int inner, const float *lhs,
                                    const float *rhs, float *out) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      float s = 0.0f;
      for (int k = 0; k < inner; ++k) s = s + lhs[i * inner + k] * rhs[k * cols + j];
      out[i * cols + j] = s;
    }
}

void yew_x86_winograd_batch_gemm(const float *U, const float *V, int tiles, int Cout, int Cin,
                                 int T, void *gemm_workspace, float *P) {
  // Each transform element is an independent Cout x Cin by Cin x tiles product over densely stored
  // matrices. With Cout = 16, Cin = 8 and tiles = 10, one step advances U by 128 floats, V by 80
  // and P by 160.
  for (int64_t e = 0; e < T; ++e)
    yew_x86_sgemm(1, size_t(Cout), size_t(tiles), size_t(Cin), 1.0f, size_t(Cin),
                  U + e * Cout * Cin, size_t(tiles), V + e * Cin * tiles,
                  static_cast<float *>(gemm_workspace), 0.0f, size_t(tiles),
                  P + e * Cout * tiles);
}

void yew_x86_winograd_crop_output(const float *Yp, int e, int d, int Cout, int dw, int dh,
                                  const float *bias, float *Y) {
  // The surplus dh rows and dw columns lie at the bottom and right, so cropping keeps the top-left
  // part: e = 12 with dh = 2 keeps rows 0 to 9.
  const int64_t Ho = e - dh, Wo = d - dw;
  for (int64_t o = 0; o < Cout; ++o) {
    const float b = bias ? bias[o] : 0.0f;
    for (int64_t y = 0; y < Ho; ++y) {
      const float *s = Yp + (o * e + y) * d;
      float *t = Y + (o * Ho + y) * Wo;
      for (int64_t x = 0; x < Wo; ++x) t[x] = s[x] + b;
    }
  }
}

// Checks, sizes and packing with the argument lists of each variant.
#define WG_CHECK9(stem, lv, plan, set)                                                       \
  int yew_x86_winograd_##stem##_check_##lv(int H, int W, int Cin, int kh, int kw, int sh,   \
                                           int sw, int ph, int pw) {                        \
    return plan<set>::check(H, W, Cin, kh, kw, sh, sw, ph, pw, 0);                          \
  }
#define WG_SIZES(stem, lv, plan, set)                                                        \
  int64_t yew_x86_winograd_##stem##_packed_size_##lv(int Cin, int Cout) {                   \
    return plan<set>::packed(Cin, Cout);                                                    \
  }
// The size is in bytes. The forwards repeat this plan call and return without writing output when
// it is negative.
#define WG_WORKSPACE6(stem, lv, plan, set)                                                   \
  int64_t yew_x86_winograd_##stem##_workspace_size_##lv(int H, int W, int Cin, int ph,      \
                                                        int pw, int Cout) {                 \
    return plan<set>::workspace(H, W, Cin, ph, pw, Cout);                                   \
  }
// The SSE workspace holds no per-output-channel region; any count of at least 1 sizes it.
#define WG_WORKSPACE5(stem, lv, plan, set)                                                   \
  int64_t yew_x86_winograd_##stem##_workspace_size_##lv(int H, int W, int Cin, int ph,      \
                                                        int pw) {                           \
    return plan<set>::workspace(H, W, Cin, ph, pw, 1);                                      \
  }
// Passes no scratch, so it suits only plan and set pairs whose pack works without one; the others
// use WG_PACK4.
#define WG_PACK3(stem, lv, plan, set)                                                        \
  void yew_x86_winograd_##stem##_pack_filter_##lv(const float *w, int Cin, int Cout,        \
                                                  float *packed) {                          \
    plan<set>::pack(w, Cin, Cout, nullptr, packed);                                         \
  }
#define WG_PACK4(stem, lv, plan, set)                                                        \
  void yew_x86_winograd_##stem##_pack_filter_##lv(const float *w, int Cin, int Cout,        \
                                                  float *scratch, float *packed) {          \
    plan<set>::pack(w, Cin, Cout, scratch, packed);                                         \
  }

WG_CHECK9(f2x3, fma, Blocked16Plan, F2x3)
WG_WORKSPACE6(f2x3, fma, Blocked16Plan, F2x3)
WG_SIZES(f2x3, fma, Blocked16Plan, F2x3)
WG_PACK3(f2x3, fma, Blocked16Plan, F2x3)

WG_CHECK9(f2x3, avx, GemmPlan, F2x3Avx)
WG_WORKSPACE6(f2x3, avx, GemmPlan, F2x3Avx)
WG_SIZES(f2x3, avx, GemmPlan, F2x3Avx)
WG_PACK4(f2x3, avx, GemmPlan, F2x3Avx)

WG_CHECK9(f2x3, sse, Blocked32Plan, F2x3)
WG_WORKSPACE5(f2x3, sse, Blocked32Plan, F2x3)
WG_SIZES(f2x3, sse, Blocked32Plan, F2x3)
WG_PACK3(f2x3, sse, Blocked32Plan, F2x3)

int yew_x86_winograd_f4_check_fma(int H, int W, int Cin, int kH, int kW, int stride_h,
                                  int stride_w, int pad_h, int pad_w, int Cout) {
  // Accepts a shape that either kernel's plan accepts; the result is 0 or 1 and does not tell
  // which one.
  return GemmPlan<F4x3>::check(H, W, Cin, kH, kW, stride_h, stride_w, pad_h, pad_w, Cout) ||
         GemmPlan<F4x5>::check(H, W, Cin, kH, kW, stride_h, stride_w, pad_h, pad_w, Cout);
}
int yew_x86_winograd_f4_check_avx(int H, int W, int Cin, int kH, int kW, int stride_h,
                                  int stride_w, int pad_h, int pad_w, int Cout) {
  return yew_x86_winograd_f4_check_fma(H, W, Cin, kH, kW, stride_h, stride_w, pad_h, pad_w, Cout);
}
// The fma and avx entries instantiate the same plan and set, so their sizes and packed layouts are
// identical.
WG_WORKSPACE6(f4x3, fma, GemmPlan, F4x3)
WG_SIZES(f4x3, fma, GemmPlan, F4x3)
WG_PACK4(f4x3, fma, GemmPlan, F4x3)
WG_WORKSPACE6(f4x3, avx, GemmPlan, F4x3)
WG_SIZES(f4x3, avx, GemmPlan, F4x3)
WG_PACK4(f4x3, avx, GemmPlan, F4x3)
WG_WORKSPACE6(f4x5, fma, GemmPlan, F4x5)
WG_SIZES(f4x5, fma, GemmPlan, F4x5)
WG_PACK4(f4x5, fma, GemmPlan, F4x5)
WG_WORKSPACE6(f4x5, avx, GemmPlan, F4x5)
WG_SIZES(f4x5, avx, GemmPlan, F4x5)
WG_PACK4(f4x5, avx, GemmPlan, F4x5)

WG_CHECK9(f6x3, fma, Blocked16Plan, F6x3)
WG_WORKSPACE6(f6x3, fma, Blocked16Plan, F6x3)
WG_SIZES(f6x3, fma, Blocked16Plan, F6x3)
WG_PACK3(f6x3, fma, Blocked16Plan, F6x3)

WG_CHECK9(f6x3, avx, GemmPlan, F6x3)
WG_WORKSPACE6(f6x3, avx, GemmPlan, F6x3)
WG_SIZES(f6x3, avx, GemmPlan, F6x3)
WG_PACK4(f6x3, avx, GemmPlan, F6x3)

WG_CHECK9(f6x3, sse, Blocked32Plan, F6x3)
WG_WORKSPACE5(f6x3, sse, Blocked32Plan, F6x3)
WG_SIZES(f6x3, sse, Blocked32Plan, F6x3)
WG_PACK4(f6x3, sse, Blocked32Plan, F6x3)

}  // extern "C"

namespace yew_x86::winograd {

// The initialisers are positional and must follow the field order of Variant. The last one is a*r
// + a*a, for example 8 * (3 + 8) = 88 when a = 8 and r = 3.
const Variant kVariants[kVariantCount] = {
#define WINOGRAD_VARIANT(stem, lv, L, alg, k, set, plan, fwd, tp)                        \
  {#stem "_" #lv,      Level::L,           alg,                                          \
   k,                  &plan<set>::check,  &plan<set>::workspace,                        \
   &plan<set>::packed, &plan<set>::pack,   &yew_x86_winograd_##stem##_forward_##lv,      \
   set::a * (set::r + set::a)},
#include "conv/winograd/winograd_variants.inc"
#undef WINOGRAD_VARIANT
};

const Variant *variantFor(int algorithm, int kernel, Level level) {
  // The predicate matches algorithm and kernel only; the level is left to bestFor, and shape
  // limits to the chosen variant's check.
  return bestFor(kVariants, level, [&](const Variant &v) {
    return v.algorithm == algorithm && v.kernel == kernel;
  });
}

}  // namespace yew_x86::winograd
