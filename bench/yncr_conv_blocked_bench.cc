// The compiled-graph runtime's 16-channel blocked convolutions on one thread, with the addition
// of a second input and the ReLU fused (addrelu), beside oneDNN's convolution_forward with data
// in its own layout (format_tag::any, weights reordered beforehand) and the same fusion as sum
// and ReLU post-ops, at most AVX2. Packing is not timed. GFLOP/s counts 2 flops per
// multiply-add. Each case runs 10 repetitions; read the medians, with
// --benchmark_enable_random_interleaving=true. The label says when the L2 size read 0 (no cache
// leaf), which makes the output-channel block 16.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "random_floats.h"
#include "yew/common/aligned_memory.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv_blk1x7/conv_blk1x7_table.h"

namespace {

namespace gen = yew::generated;

struct Aligned {
  explicit Aligned(int64_t bytes)
      : p(static_cast<float *>(yew::common::alignedAlloc(bytes > 0 ? bytes : 64, 64))) {}
  ~Aligned() { yew::common::alignedFree(p); }
  float *p;
};

int64_t round16(int64_t c) { return (c + 15) / 16 * 16; }

// state: C, H (= W), K, kernel; stride 1, padding kernel / 2.
void oneDnn(benchmark::State &state) {
  (void)onednn_bench::kOneThreadAvx2;
  onednn_bench::ConvShape s{1, state.range(0), state.range(1), state.range(1), state.range(2),
                            state.range(3), 1, state.range(3) / 2};
  s.anyData = true;
  s.sum = true;
  s.relu = true;
  onednn_bench::Conv d(s);
  d.load(randomFloats(static_cast<size_t>(s.C * s.H * s.W), 1),
         randomFloats(static_cast<size_t>(s.K * s.C * s.kernel * s.kernel), 2),
         randomFloats(static_cast<size_t>(s.K), 3));
  for (auto _ : state) d.execute();
  state.SetLabel(d.implementation());
  state.counters["GFLOP/s"] = benchmark::Counter(s.flops(), benchmark::Counter::kIsIterationInvariantRate);
}

// The 1x7 family through its execute entry, fusion flags 3 (add input 1, then ReLU).
void blk1x7(benchmark::State &state) {
  const int32_t C = static_cast<int32_t>(state.range(0)), H = static_cast<int32_t>(state.range(1));
  const int32_t K = static_cast<int32_t>(state.range(2)), k = static_cast<int32_t>(state.range(3));
  const int32_t N = 1, g = 1, s = 1, p = k / 2;
  const onednn_bench::ConvShape shape{1, C, H, H, K, k, 1, p};
  const int64_t OH = shape.outH();
  const std::vector<float> x = randomFloats(static_cast<size_t>(round16(C) * H * H), 1);
  const std::vector<float> w = randomFloats(static_cast<size_t>(K) * C * k * k, 2);
  const std::vector<float> b = randomFloats(static_cast<size_t>(K), 3);
  const std::vector<float> second = randomFloats(static_cast<size_t>(round16(K) * OH * OH), 4);
  Aligned packed(gen::conv_n16chw_general_direct_blk1x7_packed_filter_bytes(&g, &C, &K, &k, &k));
  gen::conv_n16chw_general_direct_blk1x7_pack_filter(w.data(), &g, &K, &C, &k, &k, packed.p);
  Aligned ws(gen::conv_n16chw_general_direct_blk1x7_workspace_bytes(&g, &K, &C, &k, &k, &H, &H, &s, &s, &p, &p));
  Aligned y(round16(K) * OH * OH * 4);
  const float *addend = second.data();
  const gen::Blk1x7FusionRecord rec{3, 0, 1, &addend, 1.0f, nullptr, 0};
  for (auto _ : state) {
    gen::conv_n16chw_general_direct_blk1x7_execute(x.data(), &N, &C, &g, &H, &H, &K, &k, &k, &s, &s, &p, &p,
                                                   packed.p, b.data(), ws.p, y.p, &rec);
    benchmark::ClobberMemory();
  }
  state.SetLabel(yew::common::getCpuInfo()->l2CacheSize == 0 ? "blk1x7 (L2 read 0)" : "blk1x7");
  state.counters["GFLOP/s"] = benchmark::Counter(shape.flops(), benchmark::Counter::kIsIterationInvariantRate);
}

// C, H (= W), K, kernel.
void shapes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"C", "H", "K", "k"});
  for (const auto &a : std::vector<std::vector<int64_t>>{{64, 56, 64, 1},   {64, 56, 64, 3},
                                                          {128, 28, 128, 1}, {128, 28, 128, 3},
                                                          {64, 28, 64, 5},   {256, 14, 256, 3},
                                                          {512, 7, 512, 3}})
    b->Args(a);
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(oneDnn)->Apply(shapes);
BENCHMARK(blk1x7)->Apply(shapes);

}  // namespace

BENCHMARK_MAIN();
