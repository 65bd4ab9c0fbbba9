// The operator library's axpy, scale and sum at sizes that sit in L1, in L2 and in memory,
// beside a plain loop over the same data and beside memcpy of the same bytes (the bandwidth
// ceiling a streaming kernel can reach). Bytes/s count every byte read and written.
#include <benchmark/benchmark.h>
#include <string.h>

#include <random>
#include <vector>

#include "random_floats.h"
#include "yew_x86.h"

namespace {

// 16 KiB, 256 KiB and 64 MiB per array.
const int64_t kSizes[] = {4 << 10, 64 << 10, 16 << 20};

void BM_Axpy(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> x = randomFloats(n, 1);
  std::vector<float> y = randomFloats(n, 2);
  for (auto _ : state) {
    yew_x86_vec_axpy(n, 1e-7f, x.data(), y.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n * 3 * sizeof(float));
}

void BM_AxpyPlainLoop(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> x = randomFloats(n, 1);
  std::vector<float> y = randomFloats(n, 2);
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) y[i] = 1e-7f * x[i] + y[i];
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n * 3 * sizeof(float));
}

void BM_Scale(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> x = randomFloats(n, 1);
  std::vector<float> y(n);
  for (auto _ : state) {
    yew_x86_vec_scale(n, x.data(), 0.5f, y.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n * 2 * sizeof(float));
}

void BM_ScalePlainLoop(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> x = randomFloats(n, 1);
  std::vector<float> y(n);
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) y[i] = 0.5f * x[i];
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n * 2 * sizeof(float));
}

// The sum keeps strict index order (one dependent add chain), so it runs at the add latency.
void BM_Sum(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> x = randomFloats(n, 1);
  for (auto _ : state) benchmark::DoNotOptimize(yew_x86_vec_sum(n, x.data()));
  state.SetBytesProcessed(state.iterations() * n * sizeof(float));
}

void BM_SumPlainLoop(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> x = randomFloats(n, 1);
  for (auto _ : state) {
    float acc = 0;
    for (size_t i = 0; i < n; ++i) acc += x[i];
    benchmark::DoNotOptimize(acc);
  }
  state.SetBytesProcessed(state.iterations() * n * sizeof(float));
}

// One array copied: n floats read and n written, counted like the kernels' traffic.
void BM_MemcpySameBytes(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> x = randomFloats(n, 1);
  std::vector<float> y(n);
  for (auto _ : state) {
    memcpy(y.data(), x.data(), n * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n * 2 * sizeof(float));
}

void sizes(benchmark::internal::Benchmark *b) {
  for (int64_t n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Axpy)->Apply(sizes);
BENCHMARK(BM_AxpyPlainLoop)->Apply(sizes);
BENCHMARK(BM_Scale)->Apply(sizes);
BENCHMARK(BM_ScalePlainLoop)->Apply(sizes);
BENCHMARK(BM_Sum)->Apply(sizes);
BENCHMARK(BM_SumPlainLoop)->Apply(sizes);
BENCHMARK(BM_MemcpySameBytes)->Apply(sizes);

}  // namespace
