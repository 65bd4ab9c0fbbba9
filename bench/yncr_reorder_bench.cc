// The compiled-graph runtime's layout reorders (nchw <-> n16chw, 8x8 AVX tiles with element
// tails) on one thread, beside oneDNN's reorder between nchw and nChw16c (capped at AVX2) and
// memcpy of the blocked tensor's bytes, same shapes, same run. GB/s counts the bytes read and
// written. Read ratios of interleaved repetitions:
//   bench_yncr_reorder_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <random>
#include <vector>

#include "onednn_one_thread.h"
#include "onednn_reorder.h"
#include "yew/neuron/runtime/x86/generated/reorder.h"

namespace {

struct Shape {
  int32_t n, c, h, w;
};
const Shape kShapes[] = {{1, 256, 56, 56}, {1, 64, 112, 112}};

// Source and destination of one shape: the plain tensor and its blocked form.
struct Tensors {
  explicit Tensors(const Shape &s)
      : plain(size_t(s.n) * s.c * s.h * s.w),
        blocked(size_t(s.n) * ((s.c + 15) / 16 * 16) * s.h * s.w) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float &v : plain) v = u(gen);
  }
  std::vector<float> plain, blocked;
};

void setCounters(benchmark::State &state, const Tensors &t) {
  const int64_t bytes = int64_t(t.plain.size() + t.blocked.size()) * 4;
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["GB/s"] = benchmark::Counter(double(bytes), benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
}

void BM_ours_to_n16chw(benchmark::State &state) {
  const Shape &s = kShapes[state.range(0)];
  Tensors t(s);
  const int32_t one = 1, hw = s.h * s.w;
  for (auto _ : state) {
    reorder_nchw_to_n16chw_fp32(t.plain.data(), t.blocked.data(), &s.n, &one, &s.c, &hw);
    benchmark::ClobberMemory();
  }
  setCounters(state, t);
}

void BM_ours_to_nchw(benchmark::State &state) {
  const Shape &s = kShapes[state.range(0)];
  Tensors t(s);
  const int32_t one = 1, hw = s.h * s.w;
  reorder_nchw_to_n16chw_fp32(t.plain.data(), t.blocked.data(), &s.n, &one, &s.c, &hw);
  for (auto _ : state) {
    reorder_n16chw_to_nchw_fp32(t.blocked.data(), t.plain.data(), &s.n, &one, &s.c, &hw);
    benchmark::ClobberMemory();
  }
  setCounters(state, t);
}

void onednn(benchmark::State &state, bool toBlocked) {
  const Shape &s = kShapes[state.range(0)];
  Tensors t(s);
  onednn_bench::Reorder r(s.n, s.c, s.h, s.w, toBlocked,
                          toBlocked ? t.plain.data() : t.blocked.data(),
                          toBlocked ? t.blocked.data() : t.plain.data());
  if (!toBlocked) onednn_bench::Reorder(s.n, s.c, s.h, s.w, true, t.plain.data(), t.blocked.data()).run();
  for (auto _ : state) {
    r.run();
    benchmark::ClobberMemory();
  }
  setCounters(state, t);
}

void BM_onednn_to_nChw16c(benchmark::State &state) { onednn(state, true); }
void BM_onednn_to_nchw(benchmark::State &state) { onednn(state, false); }

// The bytes of the blocked tensor copied once: what any layout change must at least move.
void BM_memcpy_blocked_bytes(benchmark::State &state) {
  const Shape &s = kShapes[state.range(0)];
  Tensors t(s);
  std::vector<float> copy(t.blocked.size());
  for (auto _ : state) {
    memcpy(copy.data(), t.blocked.data(), t.blocked.size() * 4);
    benchmark::ClobberMemory();
  }
  const int64_t bytes = int64_t(t.blocked.size()) * 8;
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["GB/s"] = benchmark::Counter(double(bytes), benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
}

void shapes(benchmark::internal::Benchmark *b) {
  b->ArgName("shape")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ours_to_n16chw)->Apply(shapes);
BENCHMARK(BM_onednn_to_nChw16c)->Apply(shapes);
BENCHMARK(BM_ours_to_nchw)->Apply(shapes);
BENCHMARK(BM_onednn_to_nchw)->Apply(shapes);
BENCHMARK(BM_memcpy_blocked_bytes)->Apply(shapes);

}  // namespace
