// The compiled-graph runtime's generated GEMM family on one thread: sgemm_fma and sgemm_sse on
// square products and the few-rows path (M 1 to 7, N 1000, K 2048, "N"/"T" as the fully
// connected layers call it) beside OpenBLAS's sgemm; the implicit-GEMM convolution (filter
// packed beforehand) beside oneDNN's convolution_forward on the same NCHW data (weights
// reordered beforehand, at most AVX2). GFLOP/s counts 2 flops per multiply-add. Each case runs
// 10 repetitions; read the medians, and add --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <stdlib.h>

#include <vector>

#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "openblas_one_thread.h"
#include "random_floats.h"
#include "yew/common/aligned_memory.h"
#include "yew/generated/gemm.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_implict_gemm.h"

namespace {

namespace gen = yew::generated;

using openblas_bench::rate;

struct Operands {
  Operands(int M, int N, int K) : A(randomFloats(size_t(M) * K, 1)),
      B(randomFloats(size_t(K) * N, 2)), C(size_t(M) * N) {}
  std::vector<float> A, B, C;
};

enum class Who { kFma, kSse, kOpenBlas };

// C = A B (square, "N"/"N") or C = A B^T ("N"/"T", the few-rows shape).
void gemm(benchmark::State &state, Who who, bool nt) {
  const int M = static_cast<int>(state.range(0)), N = static_cast<int>(state.range(1)),
            K = static_cast<int>(state.range(2));
  Operands o(M, N, K);
  const float alpha = 1.0f, beta = 0.0f;
  const int lda = K, ldb = nt ? K : N, ldc = N;
  const char *tb = nt ? "T" : "N";
  const int64_t bytes = who == Who::kSse ? gen::sgemm_workspace_bytes_sse() : gen::sgemm_workspace_bytes_fma();
  void *ws = yew::common::alignedAlloc(bytes, 64);
  for (auto _ : state) {
    switch (who) {
      case Who::kFma:
        gen::sgemm_fma("N", tb, &M, &N, &K, &alpha, &lda, o.A.data(), &ldb, o.B.data(), &beta,
                       &ldc, o.C.data(), ws);
        break;
      case Who::kSse:
        gen::sgemm_sse("N", tb, &M, &N, &K, &alpha, &lda, o.A.data(), &ldb, o.B.data(), &beta,
                       &ldc, o.C.data(), ws);
        break;
      case Who::kOpenBlas:
        cblas_sgemm(CblasRowMajor, CblasNoTrans, nt ? CblasTrans : CblasNoTrans, M, N, K, alpha,
                    o.A.data(), lda, o.B.data(), ldb, beta, o.C.data(), ldc);
        break;
    }
    benchmark::DoNotOptimize(o.C.data());
    benchmark::ClobberMemory();
  }
  yew::common::alignedFree(ws);
  rate(state, 2.0 * M * N * K);
}

void squareArgs(benchmark::internal::Benchmark *b) {
  for (int n : {256, 512, 1024}) b->Args({n, n, n});
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}
void fewRowsArgs(benchmark::internal::Benchmark *b) {
  for (int m = 1; m <= 7; ++m) b->Args({m, 1000, 2048});
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(gemm, square_sgemm_fma, Who::kFma, false)->Apply(squareArgs);
BENCHMARK_CAPTURE(gemm, square_sgemm_sse, Who::kSse, false)->Apply(squareArgs);
BENCHMARK_CAPTURE(gemm, square_openblas, Who::kOpenBlas, false)->Apply(squareArgs);
BENCHMARK_CAPTURE(gemm, few_rows_sgemm_fma, Who::kFma, true)->Apply(fewRowsArgs);
BENCHMARK_CAPTURE(gemm, few_rows_openblas, Who::kOpenBlas, true)->Apply(fewRowsArgs);

// Square 3x3 stride-1 layers with pad 1: channels in = out, spatial size.
void conv(benchmark::State &state, bool onednn) {
  const int C = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
  const onednn_bench::ConvShape s{1, C, H, H, C, 3, 1, 1};
  const int OH = static_cast<int>(s.outH());
  const std::vector<float> x = randomFloats(size_t(C) * H * H, 3);
  const std::vector<float> w = randomFloats(size_t(C) * C * 9, 4);
  const std::vector<float> b = randomFloats(C, 5);
  if (onednn) {
    onednn_bench::Conv d(s);
    d.load(x.data(), w.data(), b.data());
    for (auto _ : state) d.execute();
  } else {
    const int32_t bytes = gen::conv_implict_gemm_packed_filter_bytes(C, C, 3, 3, 1);
    float *packed = static_cast<float *>(yew::common::alignedAlloc(bytes, 64));
    gen::conv_implict_gemm_pack_filter(w.data(), C, C, 3, 3, 1, 1, 1, packed);
    std::vector<float> y(size_t(C) * OH * OH);
    for (auto _ : state) {
      gen::conv_implict_gemm_execute(x.data(), 1, 1, H, H, OH, OH, C, 1, 1, 1, 1, 0, packed, 3, 3,
                                     C, y.data(), b.data());
      benchmark::DoNotOptimize(y.data());
      benchmark::ClobberMemory();
    }
    yew::common::alignedFree(packed);
  }
  rate(state, s.flops());
}

void convArgs(benchmark::internal::Benchmark *b) {
  b->Args({64, 56})->Args({128, 28});
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(conv, implicit_gemm, false)->Apply(convArgs);
BENCHMARK_CAPTURE(conv, onednn_avx2, true)->Apply(convArgs);

}  // namespace
