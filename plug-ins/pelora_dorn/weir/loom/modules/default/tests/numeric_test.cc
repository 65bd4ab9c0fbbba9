// The numeric helpers bit for bit against ordered scalar references written here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "op/numeric.h"

namespace {

typedef std::vector<float> floats;

floats random_floats(size_t n, std::mt19937 &rng) {
  std::uniform_real_distribution<float> u(-2, 2);
  floats v(n);
  for (float &x : v) x = u(rng);
  return v;
}

// Two scratch blocks sized in floats (the allocation takes bytes, hence the factor 4) and released
// when the object leaves scope. EXPECT is used because gtest's ASSERT macros return from the
// function, which a constructor does not allow.
struct Scratch {
  mem_t *a = nullptr, *b = nullptr;
  Scratch(uint64_t na, uint64_t nb) {
    EXPECT_TRUE(default_scratch(&a, na * 4));
    EXPECT_TRUE(default_scratch(&b, nb * 4));
  }
  ~Scratch() {
    mem_drop(a);
    mem_drop(b);
  }
};

// Eight lanes over the first 8 floor(K / 8) products, their fixed combination, then the tail.
float lanes(const float *a, size_t sa, const float *b, size_t sb, size_t K, float start,
            bool add_start) {
  // Eight separate partial sums: product k goes to lane k % 8. sa and sb are the distances between
  // successive elements, so the same code walks a row (stride 1) or a column.
  float s[8] = {};
  // The part handled in lanes: K = 23 gives 16 and leaves a tail of 7, K = 7 gives 0 and is all
  // tail.
  const size_t k8 = K / 8 * 8;
  for (size_t k = 0; k < k8; ++k) {
    const float p = a[k * sa] * b[k * sb];
    s[k % 8] = s[k % 8] + p;
  }
  // Float addition is not associative, so the lanes are joined in one fixed order: 1 and 0 first,
  // then 2 to 7 one by one.
  float t = s[1] + s[0];
  for (int j = 2; j < 8; ++j) t = t + s[j];
  // The old value joins after the lanes and before the tail; moving it would change the rounding.
  float c = add_start ? start + t : t;
  for (size_t k = k8; k < K; ++k) {
    const float p = a[k * sa] * b[k * sb];
    c = c + p;
  }
  return c;
}

// Stricter than == for zeros, since +0 and -0 differ, and looser for NaN, since two NaNs match
// whatever their payload.
bool same_bits(const floats &x, const floats &y) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::memcmp(&x[i], &y[i], 4) != 0 && !(std::isnan(x[i]) && std::isnan(y[i]))) return false;
  return true;
}

TEST(DefaultNumeric, DotProductsKeepTheirLaneOrder) {
  std::mt19937 rng(8);
  // Lengths with no product, with only a tail, with exactly one or two full groups of 8, and with
  // groups followed by a tail.
  for (uint64_t K : {0, 1, 7, 8, 9, 16, 23}) {
    SCOPED_TRACE(K);
    const uint64_t M = 3, N = 5;
    // Values of very different sizes, so another order changes the bits.
    // One spare element each, so that K = 0 still has addresses.
    floats A = random_floats(M * K + 1, rng), B = random_floats(N * K + 1, rng);
    for (size_t i = 0; i < A.size(); i += 3) A[i] *= 1e6f;
    // gemm_nt_dot adds onto C, so C starts with random values and want starts as a copy of them.
    floats C = random_floats(M * N, rng), want = C;
    gemm_nt_dot(M, N, K, A.data(), B.data(), C.data());
    for (uint64_t m = 0; m < M; ++m)
      for (uint64_t n = 0; n < N; ++n)
        want[m * N + n] = lanes(A.data() + m * K, 1, B.data() + n * K, 1, K, want[m * N + n], true);
    EXPECT_TRUE(same_bits(C, want)) << "gemm_nt_dot";

    // gemm_tn_dot: A is K x M, B is K x N, C is overwritten.
    Scratch s(M * K, N * K);
    floats At = random_floats(K * M + 1, rng), Bt = random_floats(K * N + 1, rng);
    for (size_t i = 0; i < At.size(); i += 4) At[i] *= -3e5f;
    // The filler 1234 would show up in the result if gemm_tn_dot added to C instead of overwriting
    // it.
    floats C2(M * N, 1234.0f), want2(M * N);
    // Both inputs hold their vectors in columns, so the reference steps by M and N, while the call
    // gets scratch of M * K and N * K floats.
    gemm_tn_dot(M, N, K, At.data(), Bt.data(), C2.data(), s.a, s.b);
    for (uint64_t m = 0; m < M; ++m)
      for (uint64_t n = 0; n < N; ++n)
        want2[m * N + n] = lanes(At.data() + m, M, Bt.data() + n, N, K, 0, false);
    EXPECT_TRUE(same_bits(C2, want2)) << "gemm_tn_dot";
  }
}

TEST(DefaultNumeric, AxpySkipsZeroColumnEntries) {
  std::mt19937 rng(9);
  for (uint64_t M : {1, 7, 8, 9, 17}) {
    SCOPED_TRACE(M);
    const uint64_t N = 6, K = 5;
    floats A = random_floats(M * K, rng), B = random_floats(N * K, rng);
    // A NaN and an infinite weight meet +0 and -0 entries: they contribute nothing.
    A[0 * K + 1] = NAN;
    // The infinity sits in the last row, which for M = 9 or 17 is the single row left over after
    // groups of 8.
    A[(M - 1) * K + 2] = INFINITY;
    // Columns 1 and 2 of B are zero in every row n. Without the skip, NaN * 0 and INFINITY * 0
    // would both give NaN and spread into C.
    for (uint64_t n = 0; n < N; ++n) {
      B[n * K + 1] = 0.0f;
      B[n * K + 2] = -0.0f;
    }
    B[3 * K + 4] = NAN;  // a NaN entry is not skipped
    floats C = random_floats(M * N, rng), want = C;
    Scratch s(M * K, M * N);
    gemm_nt_axpy(M, N, K, A.data(), B.data(), C.data(), s.a, s.b);
    // For each cell of C the products arrive in rising k, one at a time; that order fixes the
    // bits.
    for (uint64_t n = 0; n < N; ++n)
      for (uint64_t k = 0; k < K; ++k) {
        const float x = B[n * K + k];
        // True for -0.0f as well, and false for NaN, which therefore goes on to the
        // multiplication.
        if (x == 0.0f) continue;
        for (uint64_t m = 0; m < M; ++m) {
          const float p = x * A[m * K + k];
          want[m * N + n] = p + want[m * N + n];
        }
      }
    EXPECT_TRUE(same_bits(C, want));
    // The NaN at B[3][4] must reach every m of column n = 3, and no other column may hold one.
    for (uint64_t m = 0; m < M; ++m)
      for (uint64_t n = 0; n < N; ++n) EXPECT_EQ(n == 3, std::isnan(C[m * N + n])) << m << n;
  }
}


// Compares col2im with a plain loop that visits the column matrix row by row. The cases cover
// overlapping kernels and, with kernel 2 and stride 3, gaps whose pixels must keep their old
// values.
TEST(DefaultNumeric, Col2imAddsOverlappingTapsInRowOrder) {
  std::mt19937 rng(10);
  struct Row {
    uint64_t C, H, W, k, pad, stride;
  } rows[] = {{2, 5, 6, 3, 1, 1}, {1, 8, 8, 4, 1, 2}, {3, 4, 7, 2, 0, 3}};
  for (const Row &r : rows) {
    // Kernel positions down the image: H = 8, k = 4, pad = 1, stride = 2 gives (2 + 8 - 4) / 2 + 1
    // = 4. The type is unsigned, so the padded height must be at least k.
    const uint64_t hc = (2 * r.pad + r.H - r.k) / r.stride + 1;
    const uint64_t wc = (2 * r.pad + r.W - r.k) / r.stride + 1;
    const floats col = random_floats(r.C * r.k * r.k * hc * wc, rng);
    // A destination that is not cleared: the columns add onto it.
    floats image = random_floats(r.C * r.H * r.W, rng), want = image;
    col2im(col.data(), image.data(), r.C, r.H, r.W, r.k, r.k, r.pad, r.pad, r.stride, r.stride);
    for (uint64_t row = 0; row < r.C * r.k * r.k; ++row)
      for (uint64_t oy = 0; oy < hc; ++oy)
        for (uint64_t ox = 0; ox < wc; ++ox) {
          // A row number packs channel and kernel position: with k = 3, row 14 is channel 1, ky 1,
          // kx 2, as 9 + 3 + 2 = 14.
          const int64_t c = row / (r.k * r.k), ky = row / r.k % r.k, kx = row % r.k;
          // Signed, because the padding can push a position below zero: oy = 0, ky = 0, pad = 1
          // gives -1, which is skipped below.
          const int64_t iy = int64_t(oy * r.stride) + ky - int64_t(r.pad);
          const int64_t ix = int64_t(ox * r.stride) + kx - int64_t(r.pad);
          if (iy < 0 || ix < 0 || iy >= int64_t(r.H) || ix >= int64_t(r.W)) continue;
          want[(c * r.H + iy) * r.W + ix] += col[(row * hc + oy) * wc + ox];
        }
    EXPECT_TRUE(same_bits(image, want)) << r.H << "x" << r.W << " kernel " << r.k;
  }
}

TEST(DefaultNumeric, BilinearSampleAtTheBorders) {
  const int32_t H = 3, W = 4;
  floats v(H * W);
  // Squares plus one: no two cells are equal, none is 0, and they do not lie on a line, so a wrong
  // cell or weight changes the result.
  for (int i = 0; i < H * W; ++i) v[i] = float(1 + i * i);
  const float *p = v.data();
  // Exact fit at each bound samples the edge row or column with weight 1; one past gives 0.
  EXPECT_EQ(v[1], roi_bilinear_sample(p, H, W, -0.5f, 1.0f));
  // The arguments are y, then x: y = 2.5 is the lower bound for H = 3 and reads row 2, and x = 2
  // reads column 2.
  EXPECT_EQ(v[(H - 1) * W + 2], roi_bilinear_sample(p, H, W, H - 0.5f, 2.0f));
  EXPECT_EQ(v[W], roi_bilinear_sample(p, H, W, 1.0f, -0.5f));
  EXPECT_EQ(v[2 * W - 1], roi_bilinear_sample(p, H, W, 1.0f, W - 0.5f));
  EXPECT_EQ(v[(H - 1) * W + W - 1], roi_bilinear_sample(p, H, W, H - 0.5f, W - 0.5f));
  // nextafter gives the very next float beyond the bound, so this pins the bounds as inclusive
  // with no tolerance.
  EXPECT_EQ(0.0f, roi_bilinear_sample(p, H, W, std::nextafter(-0.5f, -1.0f), 1.0f));
  EXPECT_EQ(0.0f, roi_bilinear_sample(p, H, W, std::nextafter(H - 0.5f, 9.0f), 1.0f));
  EXPECT_EQ(0.0f, roi_bilinear_sample(p, H, W, 1.0f, std::nextafter(-0.5f, -1.0f)));
  EXPECT_EQ(0.0f, roi_bilinear_sample(p, H, W, 1.0f, std::nextafter(W - 0.5f, 9.0f)));
  // Inside: the four weighted corners added in their order.
  const float y = 1.25f, x = 2.625f, ly = 0.25f, lx = 0.625f;
  // y = 1.25 lies between rows 1 and 2, x = 2.625 between columns 2 and 3. The weights are
  // 0.28125, 0.46875, 0.09375 and 0.15625, which add to 1, over the cells 37, 50, 101 and 122:
  // 62.375.
  const float want = ((((1 - lx) * (1 - ly)) * v[W + 2] + ((1 - ly) * lx) * v[W + 3]) +
                      ((1 - lx) * ly) * v[2 * W + 2]) +
                     (lx * ly) * v[2 * W + 3];
  EXPECT_EQ(want, roi_bilinear_sample(p, H, W, y, x));
}

}  // namespace
