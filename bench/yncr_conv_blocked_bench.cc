// The compiled-graph runtime's 16-channel blocked (n16chw) direct convolutions on one thread:
// the 2x3-tile family (conv_n16chw_general_direct_blk2x3_execute) and the 1x6-tile family
// (conv_n16chw_general_direct_blk1x6_execute) beside oneDNN's convolution_forward on data in its
// own layout (format_tag::any: nChw16c, weights reordered beforehand, at most AVX2), all with
// the add of a second tensor and the ReLU fused (oneDNN: sum and eltwise_relu post-ops).
// Stride 1, the pads that keep the size. The 2x3 family also runs with the L2 size forced to
// 1 MiB, where the processor reports none (its output-channel block then grows past 16).
// Packing is not timed. GFLOP/s counts 2 flops per
// multiply-add. Each case runs 10 repetitions; read the medians of paired, interleaved runs
// (--benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "random_floats.h"
#include "runtime_aligned.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv_blk1x6/conv_blk1x6_table.h"
#include "yew/neuron/runtime/x86/generated/conv_blk2x3/conv_blk2x3_table.h"

namespace {

namespace gen = yew::generated;

enum class Who { kBlk2x3, kBlk2x3L2, kBlk1x6, kOneDnn };

// state: KH, KW, C, H (= W), K.
void blocked(benchmark::State &state, Who who) {
  (void)onednn_bench::kOneThreadAvx2;
  const int32_t kh = static_cast<int32_t>(state.range(0)), kw = static_cast<int32_t>(state.range(1));
  const int32_t C = static_cast<int32_t>(state.range(2)), H = static_cast<int32_t>(state.range(3));
  const int32_t K = static_cast<int32_t>(state.range(4));
  const int32_t ph = kh / 2, pw = kw / 2, one = 1;
  onednn_bench::ConvShape s{1, C, H, H, K, kh, 1, ph};
  s.kernelW = kw, s.padW = pw;
  s.anyData = true;
  s.sum = s.relu = true;
  const int64_t HW = int64_t{H} * H, ICr = (C + 15) / 16 * 16, OCr = (K + 15) / 16 * 16;
  const int64_t OHW = s.outH() * s.outW();
  const std::vector<float> x = randomFloats(static_cast<size_t>(ICr * HW), 1);
  const std::vector<float> w = randomFloats(static_cast<size_t>(K) * C * kh * kw, 2);
  const std::vector<float> b = randomFloats(static_cast<size_t>(K), 3);
  if (who == Who::kOneDnn) {
    onednn_bench::Conv d(s);
    std::copy(x.begin(), x.begin() + C * HW, d.src());
    std::copy(w.begin(), w.end(), d.weights());
    std::copy(b.begin(), b.end(), d.bias());
    d.prepare();
    for (auto _ : state) d.execute();
    state.SetLabel(d.implementation());
  } else {
    Aligned in(ICr * HW * 4), out(OCr * OHW * 4), addend(OCr * OHW * 4);
    std::copy(x.begin(), x.end(), in.p);
    std::fill(addend.p, addend.p + OCr * OHW, 0.5f);
    const float *extra[1] = {addend.p};
    if (who == Who::kBlk2x3 || who == Who::kBlk2x3L2) {
      // A processor without the cache leaf the CPU record reads reports an L2 of 0, which
      // blocks the output channels 16 at a time; the second row blocks them as 1 MiB would.
      std::unique_ptr<yew::common::ForcedCacheSizes> forced;
      if (who == Who::kBlk2x3L2) forced.reset(new yew::common::ForcedCacheSizes(1 << 20));
      state.SetLabel(who == Who::kBlk2x3L2 ? "L2 1 MiB"
                                           : yew::common::getCpuInfo()->l2CacheSize ? "L2 read"
                                                                                   : "L2 0");
      Aligned packed(gen::conv_n16chw_general_direct_blk2x3_packed_filter_bytes(&one, &C, &K, &kh, &kw));
      gen::conv_n16chw_general_direct_blk2x3_pack_filter(w.data(), &one, &K, &C, &kh, &kw, packed.p);
      Aligned ws(gen::conv_n16chw_general_direct_blk2x3_workspace_bytes(&one, &K, &C, &kh, &kw, &H,
                                                                        &H, &one, &one, &ph, &pw));
      const gen::Blk2x3Fusion rec{3, 0, 1, extra, 0, nullptr, 0};
      for (auto _ : state) {
        gen::conv_n16chw_general_direct_blk2x3_execute(in.p, &one, &C, &one, &H, &H, &K, &kh, &kw,
                                                       &one, &one, &ph, &pw, packed.p, b.data(),
                                                       ws.p, out.p, &rec);
        benchmark::ClobberMemory();
      }
    } else {
      Aligned packed(gen::conv_n16chw_general_direct_blk1x6_packed_filter_bytes(&one, &C, &K, &kh, &kw));
      gen::conv_n16chw_general_direct_blk1x6_pack_filter(w.data(), &one, &K, &C, &kh, &kw, packed.p);
      Aligned ws(gen::conv_n16chw_general_direct_blk1x6_workspace_bytes(&one, &K, &C, &kh, &kw, &H,
                                                                        &H, &one, &one, &ph, &pw));
      const gen::ConvFusionParam rec{3, 0, 1, extra, 0, nullptr, 0};
      for (auto _ : state) {
        gen::conv_n16chw_general_direct_blk1x6_execute(in.p, &one, &C, &one, &H, &H, &K, &kh, &kw,
                                                       &one, &one, &ph, &pw, packed.p, b.data(),
                                                       ws.p, out.p, &rec);
        benchmark::ClobberMemory();
      }
    }
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(s.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void shapes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"kh", "kw", "C", "H", "K"});
  b->Args({1, 1, 64, 56, 64});
  b->Args({3, 3, 64, 56, 64});
  b->Args({1, 1, 128, 28, 128});
  b->Args({3, 3, 128, 28, 128});
  b->Args({1, 7, 192, 17, 192});
  b->Args({7, 1, 192, 17, 192});
  b->Args({5, 5, 64, 28, 64});
  b->Args({3, 3, 256, 14, 256});
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(blocked, runtime_n16chw_blk2x3, Who::kBlk2x3)->Apply(shapes);
BENCHMARK_CAPTURE(blocked, runtime_n16chw_blk2x3_l2_1mib, Who::kBlk2x3L2)->Apply(shapes);
BENCHMARK_CAPTURE(blocked, runtime_n16chw_blk1x6, Who::kBlk1x6)->Apply(shapes);
BENCHMARK_CAPTURE(blocked, onednn_any_avx2, Who::kOneDnn)->Apply(shapes);

}  // namespace
