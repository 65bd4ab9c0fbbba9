// The compiled-graph runtime's general direct convolution (conv_general_direct_execute and its
// fused-ReLU twin, FMA) on one thread, beside oneDNN's convolution_forward on the same NCHW data
// (weights reordered beforehand, at most AVX2), plain and with an eltwise_relu post-op. The
// family is nchw in and out, so the yardstick is nchw too. Packing is not timed. GFLOP/s counts
// 2 flops per multiply-add. Each case runs 10 repetitions; read the medians of interleaved runs
// (--benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "random_floats.h"
#include "runtime_aligned.h"
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct.h"

namespace {

namespace gen = yew::generated;

// state: C, H (= W), K (output channels), kernel, stride, ReLU; padding kernel / 2.
void conv(benchmark::State &state, bool onednn) {
  const int32_t C = static_cast<int32_t>(state.range(0)), H = static_cast<int32_t>(state.range(1));
  const int32_t K = static_cast<int32_t>(state.range(2)), k = static_cast<int32_t>(state.range(3));
  const int32_t S = static_cast<int32_t>(state.range(4)), pad = k / 2, one = 1;
  const bool relu = state.range(5) != 0;
  onednn_bench::ConvShape s{1, C, H, H, K, k, S, pad};
  s.relu = relu;
  const std::vector<float> x = randomFloats(static_cast<size_t>(C) * H * H, 1);
  const std::vector<float> w = randomFloats(static_cast<size_t>(K) * C * k * k, 2);
  const std::vector<float> b = randomFloats(static_cast<size_t>(K), 3);
  if (onednn) {
    onednn_bench::Conv d(s);
    d.load(x.data(), w.data(), b.data());
    for (auto _ : state) d.execute();
    state.SetLabel(d.implementation());
  } else {
    Aligned packed(gen::conv_general_direct_packed_filter_bytes(&one, &C, &K, &k, &k));
    gen::conv_general_direct_pack_filter(w.data(), &one, &K, &C, &k, &k, packed.p);
    Aligned ws(gen::conv_general_direct_workspace_bytes(&C, &k, &k, &H, &H, &S, &S, &pad, &pad));
    std::vector<float> y(static_cast<size_t>(K) * s.outH() * s.outW());
    const auto execute = relu ? gen::conv_general_direct_relu_execute : gen::conv_general_direct_execute;
    for (auto _ : state) {
      execute(x.data(), y.data(), ws.p, packed.p, b.data(), &one, &one, &C, &K, &H, &H, &k, &k,
              &S, &S, &pad, &pad);
      benchmark::ClobberMemory();
    }
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(s.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void shapes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"C", "H", "K", "k", "s", "relu"});
  for (int relu = 0; relu < 2; ++relu) {
    b->Args({64, 56, 64, 3, 1, relu});
    b->Args({64, 56, 128, 3, 2, relu});
    b->Args({32, 28, 64, 5, 1, relu});
    b->Args({3, 224, 64, 7, 2, relu});
    b->Args({3, 115, 48, 11, 2, relu});
  }
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(conv, general_direct_fma, false)->Apply(shapes);
BENCHMARK_CAPTURE(conv, onednn_nchw_avx2, true)->Apply(shapes);

}  // namespace
