// Single-precision GEMM, one thread: the operator library's yew_x86_sgemm (and the NT entry on
// small M) beside OpenBLAS cblas_sgemm on the same data in the same run, and the `peak` case:
// 12 independent 8-lane fused multiply-add chains with no memory traffic, whose GFLOP/s is the
// core's FMA ceiling (reported with the clock measured by a dependent integer-add chain).
// Run once as is and once with OPENBLAS_CORETYPE=Haswell set for the command, so that OpenBLAS
// also uses its 256-bit FMA kernels. Workspaces are allocated outside the timed loops. On a
// machine whose load changes, add --benchmark_enable_random_interleaving=true: the repetitions
// of all cases then run shuffled together, so a change of load between one case and another does
// not tilt their ratio.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <random>
#include <vector>

#include "yew_x86.h"

// 12 x 8 lanes x 2 flops per iteration of `iterations`; defined in sgemm_bench_peak_fma.cc.
float sgemmBenchPeakFma(int64_t iterations);

namespace {

struct Operands {
  std::vector<float> A, B, C;
  float *ws = nullptr;
  Operands(int64_t M, int64_t N, int64_t K) : A(M * K), B(K * N), C(M * N) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1, 1);
    for (float &v : A) v = d(rng);
    for (float &v : B) v = d(rng);
    void *p = nullptr;
    uniX86Malloc(&p, yew_x86_sgemm_workspace_size(1, M, N, K));
    ws = static_cast<float *>(p);
  }
  ~Operands() { uniX86Free(ws); }
};

void setFlops(benchmark::State &state, int64_t M, int64_t N, int64_t K) {
  state.counters["GFLOP/s"] = benchmark::Counter(2.0 * M * N * K * 1e-9,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// Square n x n x n, or (M, N, K) from the three arguments; mode NN.
void BM_Sgemm(benchmark::State &state) {
  const int64_t M = state.range(0), N = state.range(1), K = state.range(2);
  Operands o(M, N, K);
  for (auto _ : state) {
    yew_x86_sgemm(1, M, N, K, 1.0f, K, o.A.data(), N, o.B.data(), o.ws, 0.0f, N, o.C.data());
    benchmark::ClobberMemory();
  }
  setFlops(state, M, N, K);
}

void BM_OpenBlasSgemm(benchmark::State &state) {
  const int64_t M = state.range(0), N = state.range(1), K = state.range(2);
  openblas_set_num_threads(1);
  Operands o(M, N, K);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, M, N, K, 1.0f, o.A.data(), K,
                o.B.data(), N, 0.0f, o.C.data(), N);
    benchmark::ClobberMemory();
  }
  setFlops(state, M, N, K);
}

// A fully connected layer on a small batch: C (M x N) = A (M x K) B^T with B stored N x K.
void BM_SgemmNtSmallM(benchmark::State &state) {
  const int64_t M = state.range(0), N = state.range(1), K = state.range(2);
  Operands o(M, N, K);
  for (auto _ : state) {
    yew_x86_sgemm_nt(1, M, N, K, 1.0f, K, o.A.data(), K, o.B.data(), o.ws, 0.0f, N, o.C.data());
    benchmark::ClobberMemory();
  }
  setFlops(state, M, N, K);
}

void BM_OpenBlasSgemmNtSmallM(benchmark::State &state) {
  const int64_t M = state.range(0), N = state.range(1), K = state.range(2);
  openblas_set_num_threads(1);
  Operands o(M, N, K);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, M, N, K, 1.0f, o.A.data(), K,
                o.B.data(), K, 0.0f, o.C.data(), N);
    benchmark::ClobberMemory();
  }
  setFlops(state, M, N, K);
}

void BM_Peak(benchmark::State &state) {
  const int64_t iterations = 1 << 22;
  for (auto _ : state) benchmark::DoNotOptimize(sgemmBenchPeakFma(iterations));
  state.counters["GFLOP/s"] = benchmark::Counter(12.0 * 8 * 2 * iterations * 1e-9,
                                                 benchmark::Counter::kIsIterationInvariantRate);
  // The clock: a chain of dependent register-to-register adds retires one add per cycle at
  // most (adds of an immediate can be folded at rename on some cores, which then read 16 GHz).
  const int64_t adds = 1 << 26;
  uint64_t x = 0, step = 1;
  __asm__ volatile("" : "+r"(step));  // a value the compiler cannot see
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < adds; i += 8)
    __asm__ volatile("add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\t"
                     "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0"
                     : "+r"(x)
                     : "r"(step));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["GHz"] = static_cast<double>(adds) / secs * 1e-9;
}

void squares(benchmark::internal::Benchmark *b) {
  for (int64_t n : {256, 384, 512, 768, 1024, 1536, 2048}) b->Args({n, n, n});
  b->Args({512, 768, 768});
}

void smallM(benchmark::internal::Benchmark *b) {
  for (int64_t m = 1; m <= 16; ++m) b->Args({m, 1000, 2048});
}

void common(benchmark::internal::Benchmark *b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Peak)->Apply(common);
BENCHMARK(BM_Sgemm)->Apply(squares)->Apply(common);
BENCHMARK(BM_OpenBlasSgemm)->Apply(squares)->Apply(common);
BENCHMARK(BM_SgemmNtSmallM)->Apply(smallM)->Apply(common);
BENCHMARK(BM_OpenBlasSgemmNtSmallM)->Apply(smallM)->Apply(common);

}  // namespace
