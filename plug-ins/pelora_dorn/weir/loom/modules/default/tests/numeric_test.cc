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
  float s[8] = {};
  const size_t k8 = K / 8 * 8;
  for (size_t k = 0; k < k8; ++k) {
    const float p = a[k * sa] * b[k * sb];
    s[k % 8] = s[k % 8] + p;
  }
  float t = s[1] + s[0];
  for (int j = 2; j < 8; ++j) t = t + s[j];
  float c = add_start ? start + t : t;
  for (size_t k = k8; k < K; ++k) {
    const float p = a[k * sa] * b[k * sb];
    c = c + p;
  }
  return c;
}

bool same_bits(const floats &x, const floats &y) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::memcmp(&x[i], &y[i], 4) != 0 && !(std::isnan(x[i]) && std::isnan(y[i]))) return false;
  return true;
}

TEST(DefaultNumeric, DotProductsKeepTheirLaneOrder) {
  std::mt19937 rng(8);
  for (uint64_t K : {0, 1, 7, 8, 9, 16, 23}) {
    SCOPED_TRACE(K);
    const uint64_t M = 3, N = 5;
    // Values of very different sizes, so another order changes the bits.
    floats A = random_floats(M * K, rng), B = random_floats(N * K, rng);
    for (size_t i = 0; i < A.size(); i += 3) A[i] *= 1e6f;
    floats C = random_floats(M * N, rng), want = C;
    gemm_nt_dot(M, N, K, A.data(), B.data(), C.data());
    for (uint64_t m = 0; m < M; ++m)
      for (uint64_t n = 0; n < N; ++n)
        want[m * N + n] = lanes(&A[m * K], 1, &B[n * K], 1, K, want[m * N + n], true);
    EXPECT_TRUE(same_bits(C, want)) << "gemm_nt_dot";

    // gemm_tn_dot: A is K x M, B is K x N, C is overwritten.
    Scratch s(M * K, N * K);
    floats At = random_floats(K * M, rng), Bt = random_floats(K * N, rng);
    for (size_t i = 0; i < At.size(); i += 4) At[i] *= -3e5f;
    floats C2(M * N, 1234.0f), want2(M * N);
    gemm_tn_dot(M, N, K, At.data(), Bt.data(), C2.data(), s.a, s.b);
    for (uint64_t m = 0; m < M; ++m)
      for (uint64_t n = 0; n < N; ++n)
        want2[m * N + n] = lanes(&At[m], M, &Bt[n], N, K, 0, false);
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
    A[(M - 1) * K + 2] = INFINITY;
    for (uint64_t n = 0; n < N; ++n) {
      B[n * K + 1] = 0.0f;
      B[n * K + 2] = -0.0f;
    }
    B[3 * K + 4] = NAN;  // a NaN entry is not skipped
    floats C = random_floats(M * N, rng), want = C;
    Scratch s(M * K, M * N);
    gemm_nt_axpy(M, N, K, A.data(), B.data(), C.data(), s.a, s.b);
    for (uint64_t n = 0; n < N; ++n)
      for (uint64_t k = 0; k < K; ++k) {
        const float x = B[n * K + k];
        if (x == 0.0f) continue;
        for (uint64_t m = 0; m < M; ++m) {
          const float p = x * A[m * K + k];
          want[m * N + n] = p + want[m * N + n];
        }
      }
    EXPECT_TRUE(same_bits(C, want));
    for (uint64_t m = 0; m < M; ++m)
      for (uint64_t n = 0; n < N; ++n) EXPECT_EQ(n == 3, std::isnan(C[m * N + n])) << m << n;
  }
}

}  // namespace
