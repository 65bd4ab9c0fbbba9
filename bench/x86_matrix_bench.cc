// The fully connected forward (M 1, 4, 16 x N 1000 x K 2048) and the GRU forward (T 50, N 1 and
// 16, I = H = 256) of the x86 operator library beside OpenBLAS on one thread: the same products
// by cblas_sgemm / cblas_sgemv, and for the GRU the same recurrence written with OpenBLAS GEMMs
// and a plain gate loop. Medians of 10 runs; the figures are recorded, not a goal.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <random>
#include <vector>

#include "yew_x86.h"

// This is an OpenBLAS extension, not part of the standard CBLAS interface; C linkage is needed to
// match the library's symbol.
extern "C" void openblas_set_num_threads(int);

namespace {

// Values are uniform in [-scale, scale], and equal seeds give equal data on both sides of a
// comparison.
std::vector<float> randomFloats(size_t n, unsigned seed, float scale = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  for (float &x : v) x = d(rng);
  return v;
}

// The first dimension is the innermost one, so desc2(kK, M) describes M contiguous rows of kK
// floats.
yew_x86_tensor_desc desc2(int64_t d0, int64_t d1) {
  yew_x86_tensor_desc d{};
  yew_x86_tensor_desc_set_2d(101, d0, d1, &d);
  return d;
}

constexpr int64_t kN = 1000, kK = 2048;

void BM_FcForward(benchmark::State &state) {
  const int64_t M = state.range(0);
  const auto x = desc2(kK, M), w = desc2(kK, kN), y = desc2(kN, M);
  const std::vector<float> X = randomFloats(M * kK, 1), W = randomFloats(kN * kK, 2),
                           b = randomFloats(kN, 3);
  std::vector<float> Y(M * kN);
  yew_x86_context ctx{1};
  uint64_t bytes = 0;
  // A nonzero result means refusal. The || order matters: the workspace size is asked for only
  // after the shapes pass, and bytes is valid only if both calls return 0.
  if (yew_x86_fc_check(&x, &w, &y) || yew_x86_fc_workspace_size(&ctx, &x, &w, &y, &bytes))
    return state.SkipWithError("fc refused the shapes");
  std::vector<char> ws(bytes);
  const float one = 1, zero = 0;
  for (auto _ : state) {
    yew_x86_fc_forward(&ctx, &one, &x, X.data(), &w, W.data(), b.data(), &zero, &y, Y.data(),
                       ws.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FcForward)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// The seeds match BM_FcForward, so X, W and b hold the same values there and here.
void BM_OpenblasFc(benchmark::State &state) {
  openblas_set_num_threads(1);
  const int64_t M = state.range(0);
  const std::vector<float> X = randomFloats(M * kK, 1), W = randomFloats(kN * kK, 2),
                           b = randomFloats(kN, 3);
  std::vector<float> Y(M * kN);
  for (auto _ : state) {
    if (M == 1) {
      // Y starts as the bias and the product is added to it through the final factor 1.0f, so no
      // separate bias pass is needed. Refilling Y in each iteration is essential, or the results
      // would pile up; its size stays kN, so assign reuses the storage.
      Y.assign(b.begin(), b.end());
      cblas_sgemv(CblasRowMajor, CblasNoTrans, kN, kK, 1.0f, W.data(), kK, X.data(), 1, 1.0f,
                  Y.data(), 1);
    } else {
      // W is stored as kN rows of kK, so it is transposed: (M x kK) times (kK x kN) gives M x kN.
      // The factor 0.0f overwrites Y, which is why the bias has to be added afterwards, row by
      // row.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, M, kN, kK, 1.0f, X.data(), kK, W.data(),
                  kK, 0.0f, Y.data(), kN);
      for (int64_t i = 0; i < M; ++i)
        for (int64_t j = 0; j < kN; ++j) Y[i * kN + j] += b[j];
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OpenblasFc)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

constexpr int64_t kT = 50, kH = 256, kI = 256;

// W, R, Wb and Rb each hold three blocks of kH rows or entries, which BM_OpenblasGru reads in the
// order r, z, n. The 0.06 scale keeps the gates off their flat ends: a sum of 256 products has a
// standard deviation near 0.32, against about 5.3 with scale 1.
struct GruData {
  int64_t B;
  std::vector<float> X, W, R, Wb, Rb, Y, Yh;
  explicit GruData(int64_t b)
      : B(b),
        X(randomFloats(kT * b * kI, 1)),
        W(randomFloats(3 * kH * kI, 2, 0.06f)),
        R(randomFloats(3 * kH * kH, 3, 0.06f)),
        Wb(randomFloats(3 * kH, 4, 0.06f)),
        Rb(randomFloats(3 * kH, 5, 0.06f)),
        Y(kT * b * kH),
        Yh(b * kH) {}
};

void BM_GruForward(benchmark::State &state) {
  GruData g(state.range(0));
  yew_x86_tensor_desc x{}, y{}, yh{}, w{}, r{}, bias{};
  // Innermost dimension first again: kI floats per batch entry, g.B entries per step, kT steps.
  yew_x86_tensor_desc_set_4d(101, kI, 1, g.B, kT, &x);
  yew_x86_tensor_desc_set_4d(101, kH, 1, g.B, kT, &y);
  yew_x86_tensor_desc_set_3d(101, kH, g.B, 1, &yh);
  yew_x86_tensor_desc_set_2d(101, kI, 3 * kH, &w);
  yew_x86_tensor_desc_set_2d(101, kH, 3 * kH, &r);
  // One descriptor serves both bias vectors, since Wb and Rb have the same 3 * kH entries.
  yew_x86_tensor_desc_set_1d(101, 3 * kH, &bias);
  yew_x86_context ctx{1};
  uint64_t bytes = 0;
  if (yew_x86_gru_check(kH, 0, &x, nullptr, &y, &yh, &w, &r, &bias, &bias, nullptr, nullptr,
                        nullptr, nullptr) ||
      yew_x86_gru_workspace_size(&ctx, kH, 0, &x, nullptr, &y, &yh, &bytes))
    return state.SkipWithError("gru refused the shapes");
  std::vector<char> ws(bytes);
  for (auto _ : state) {
    yew_x86_gru_forward(&ctx, kH, 0, &x, g.X.data(), nullptr, nullptr, &y, g.Y.data(), &yh,
                        g.Yh.data(), &w, g.W.data(), &r, g.R.data(), &bias, g.Wb.data(), &bias,
                        g.Rb.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, ws.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GruForward)
    ->Arg(1)
    ->Arg(16)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// For a very negative v the exponential overflows to infinity and the quotient becomes 0, the
// correct limit.
float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// The same recurrence: per step the input projection, the recurrent projection and the gates.
void BM_OpenblasGru(benchmark::State &state) {
  openblas_set_num_threads(1);
  GruData g(state.range(0));
  const int64_t B = g.B;
  std::vector<float> G(B * 3 * kH), S(B * 3 * kH), h(B * kH);
  for (auto _ : state) {
    // The state must go back to zero here; otherwise an iteration would continue from the last
    // state of the one before and compute something else.
    std::fill(h.begin(), h.end(), 0.0f);
    for (int64_t t = 0; t < kT; ++t) {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, B, 3 * kH, kI, 1.0f,
                  g.X.data() + t * B * kI, kI, g.W.data(), kI, 0.0f, G.data(), 3 * kH);
      // This product reads h of the previous step, so it has to come before the gate loop, which
      // overwrites h in place. One product covers all three blocks because the reset gate is
      // applied to its result, not to h beforehand.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, B, 3 * kH, kH, 1.0f, h.data(), kH,
                  g.R.data(), kH, 0.0f, S.data(), 3 * kH);
      for (int64_t b = 0; b < B; ++b)
        for (int64_t k = 0; k < kH; ++k) {
          // Within a row of 3 * kH floats, r starts at 0, z at 256 and n at 512.
          const float *gx = &G[b * 3 * kH], *gh = &S[b * 3 * kH];
          const float r = sigmoid(gx[k] + g.Wb[k] + gh[k] + g.Rb[k]);
          const float z = sigmoid(gx[kH + k] + g.Wb[kH + k] + gh[kH + k] + g.Rb[kH + k]);
          const float n = std::tanh(gx[2 * kH + k] + g.Wb[2 * kH + k] +
                                    r * (gh[2 * kH + k] + g.Rb[2 * kH + k]));
          float &hb = h[b * kH + k];
          // z is the share of the old state that is kept: z = 0.75, n = 0.4 and an old value of
          // 0.8 give 0.1 + 0.6 = 0.7.
          hb = (1 - z) * n + z * hb;
          // Y holds one row per step and batch entry: with B = 16, t = 2 and b = 3 this is row 35,
          // starting at float 8960.
          g.Y[(t * B + b) * kH + k] = hb;
        }
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OpenblasGru)
    ->Arg(1)
    ->Arg(16)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
