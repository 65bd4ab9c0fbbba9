// The compiled-graph runtime's 16-channel blocked convolutions on one thread, each beside
// oneDNN's convolution_forward on data in its own layout (format_tag::any; at most AVX2, set in
// code). Packing is not timed. GFLOP/s counts 2 flops per multiply-add; GB/s counts the input
// and output tensors once. Each case runs 10 repetitions; read the medians, with
// --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <vector>

#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "random_floats.h"
#include "runtime_aligned.h"
#include "yew/neuron/runtime/x86/generated/conv_ds_blk2x3/conv_ds_blk2x3_table.h"

namespace {

namespace gen = yew::generated;

void counters(benchmark::State &state, const onednn_bench::ConvShape &s) {
  const int64_t Cpad = (s.C + 15) / 16 * 16;
  const double bytes = 4.0 * s.N * Cpad * (s.H * s.W + s.outH() * s.outW());
  state.counters["GFLOP/s"] =
      benchmark::Counter(s.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["GB/s"] =
      benchmark::Counter(bytes * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// The depthwise family with 2x3 tiles (conv_n16chw_general_ds_blk2x3_execute, no post-operation)
// beside oneDNN's grouped convolution with groups = C. state: C, H (= W), k, stride; pad k / 2.
void depthwise(benchmark::State &state, bool runtime) {
  (void)onednn_bench::kOneThreadAvx2;
  const int C = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
  const int k = static_cast<int>(state.range(2)), S = static_cast<int>(state.range(3));
  onednn_bench::ConvShape s{1, C, H, H, C, k, S, k / 2, C};
  s.anyData = true;
  const int64_t Cpad = (C + 15) / 16 * 16, HW = int64_t{H} * H;
  const std::vector<float> x = randomFloats(static_cast<size_t>(Cpad * HW), 1);
  const std::vector<float> w = randomFloats(static_cast<size_t>(C) * k * k, 2);
  const std::vector<float> b = randomFloats(static_cast<size_t>(C), 3);
  if (!runtime) {
    onednn_bench::Conv d(s);
    d.load(x.data(), w.data(), b.data());
    for (auto _ : state) d.execute();
    state.SetLabel(d.implementation());
  } else {
    const int32_t N = 1, Ci = C, Hi = H, K = k, St = S, P = k / 2;
    Aligned packed(gen::conv_n16chw_general_ds_blk2x3_packed_filter_bytes(&Ci, &K, &K));
    gen::conv_n16chw_general_ds_blk2x3_pack_filter(w.data(), &Ci, &K, &K, packed.p);
    Aligned ws(gen::conv_n16chw_general_ds_blk2x3_workspace_bytes(&N, &Ci, &K, &K, &St, &St, &P, &P,
                                                                  &Hi, &Hi));
    Aligned in(Cpad * HW * 4), out(Cpad * s.outH() * s.outW() * 4);
    std::copy(x.begin(), x.end(), in.p);
    for (auto _ : state) {
      gen::conv_n16chw_general_ds_blk2x3_execute(in.p, out.p, packed.p, b.data(), &N, &Ci, &Hi, &Hi,
                                                 &K, &K, &St, &St, &P, &P, ws.p, nullptr);
      benchmark::ClobberMemory();
    }
  }
  counters(state, s);
}

void depthwiseShapes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"C", "H", "k", "s"});
  b->Args({32, 112, 3, 1});
  b->Args({128, 56, 3, 1});
  b->Args({64, 112, 3, 2});
  b->Args({240, 28, 5, 1});
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(depthwise, runtime_ds_blk2x3, true)->Apply(depthwiseShapes);
BENCHMARK_CAPTURE(depthwise, onednn_any_avx2, false)->Apply(depthwiseShapes);

}  // namespace
