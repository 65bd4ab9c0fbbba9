// The compiled-graph runtime's blocked (n16chw) direct convolutions on one thread, each beside
// oneDNN's convolution_forward on data in its own layout (format_tag::any, at most AVX2), both
// with the fused add of a second tensor and ReLU (oneDNN: sum and eltwise_relu post-ops).
// Packing is not timed. GFLOP/s counts 2 flops per multiply-add. Each case runs 10 repetitions;
// read the medians, with --benchmark_enable_random_interleaving=true.
//
// Two tables: the cases (shapes) and the families (one runner each). A blocked family adds its
// row to kFamilies with a runner of its own; a case a family does not serve is skipped by its
// runner (state.SkipWithError). The label says when the L2 size read 0 (no cache leaf) and the
// family sized its blocks from that.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "random_floats.h"
#include "runtime_aligned.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv_blk1x6/conv_blk1x6_table.h"

namespace {

namespace gen = yew::generated;

// One convolution: C -> K channels on H x W, kernel kh x kw, stride s, pads ph, pw.
struct Case {
  const char *name;
  int C, H, W, K, kh, kw, s, ph, pw;
  onednn_bench::ConvShape shape() const {
    onednn_bench::ConvShape d{1, C, H, W, K, kh, s, ph};
    d.kernelW = kw;
    d.padW = pw;
    d.anyData = true;
    d.sum = d.relu = true;
    return d;
  }
};

const Case kCases[] = {
    {"1x1_56x56x64", 64, 56, 56, 64, 1, 1, 1, 0, 0},
    {"3x3_56x56x64", 64, 56, 56, 64, 3, 3, 1, 1, 1},
    {"1x1_28x28x128", 128, 28, 28, 128, 1, 1, 1, 0, 0},
    {"3x3_28x28x128", 128, 28, 28, 128, 3, 3, 1, 1, 1},
    {"1x7_17x17x192", 192, 17, 17, 192, 1, 7, 1, 0, 3},
    {"7x1_17x17x192", 192, 17, 17, 192, 7, 1, 1, 3, 0},
    {"5x5_28x28x64", 64, 28, 28, 64, 5, 5, 1, 2, 2},
};

std::string l2Note() {
  return yew::common::getCpuInfo()->l2CacheSize == 0 ? " (L2 read 0: 16-channel blocks)" : "";
}

void runOneDnn(benchmark::State &state, const Case &c) {
  (void)onednn_bench::kOneThreadAvx2;
  const onednn_bench::ConvShape s = c.shape();
  onednn_bench::Conv d(s);
  const std::vector<float> x = randomFloats(static_cast<size_t>(c.C) * c.H * c.W, 1);
  const std::vector<float> w = randomFloats(static_cast<size_t>(c.K) * c.C * c.kh * c.kw, 2);
  const std::vector<float> b = randomFloats(static_cast<size_t>(c.K), 3);
  // With any data the values land in the primitive's layout as they are: only the rate counts.
  d.load(x, w, b);
  for (auto _ : state) d.execute();
  state.SetLabel(d.implementation());
}

// conv_n16chw_general_direct_blk1x6_execute with fusion flags 3 (add input 1, then ReLU).
void runBlk1x6(benchmark::State &state, const Case &c) {
  const int32_t N = 1, G = 1, IC = c.C, OC = c.K, IH = c.H, IW = c.W, KH = c.kh, KW = c.kw,
                S = c.s, PH = c.ph, PW = c.pw;
  const onednn_bench::ConvShape s = c.shape();
  const int64_t ICr = (c.C + 15) / 16 * 16, OCr = (c.K + 15) / 16 * 16;
  const int64_t inFloats = ICr * c.H * c.W, outFloats = OCr * s.outH() * s.outW();
  const std::vector<float> w = randomFloats(static_cast<size_t>(c.K) * c.C * c.kh * c.kw, 2);
  const std::vector<float> b = randomFloats(static_cast<size_t>(c.K), 3);
  Aligned packed(gen::conv_n16chw_general_direct_blk1x6_packed_filter_bytes(&G, &IC, &OC, &KH, &KW));
  gen::conv_n16chw_general_direct_blk1x6_pack_filter(w.data(), &G, &OC, &IC, &KH, &KW, packed.p);
  Aligned ws(gen::conv_n16chw_general_direct_blk1x6_workspace_bytes(&G, &OC, &IC, &KH, &KW, &IH,
                                                                    &IW, &S, &S, &PH, &PW));
  Aligned in(inFloats * 4), out(outFloats * 4), residual(outFloats * 4);
  const std::vector<float> x = randomFloats(static_cast<size_t>(inFloats), 1);
  std::copy(x.begin(), x.end(), in.p);
  std::fill(residual.p, residual.p + outFloats, 0.5f);
  const float *residuals[1] = {residual.p};
  gen::ConvFusionParam fusion{};
  fusion.flags = 3;
  fusion.residual_count = 1;
  fusion.residuals = residuals;
  for (auto _ : state) {
    gen::conv_n16chw_general_direct_blk1x6_execute(in.p, &N, &IC, &G, &IH, &IW, &OC, &KH, &KW, &S,
                                                   &S, &PH, &PW, packed.p, b.data(), ws.p, out.p,
                                                   &fusion);
    benchmark::ClobberMemory();
  }
  state.SetLabel("n16chw 1x6 tiles, add then ReLU" + l2Note());
}

// The same with the CPU record's L2 size set to 1 MiB for the run: the chunk of output channels
// a processor that reports its L2 cache would get (this one may report none).
void runBlk1x6L2(benchmark::State &state, const Case &c) {
  yew::common::ForcedCacheSizes forced(1 << 20);
  runBlk1x6(state, c);
  state.SetLabel("n16chw 1x6 tiles, add then ReLU, L2 forced to 1 MiB");
}

struct Family {
  const char *name;
  void (*run)(benchmark::State &, const Case &);
};

const Family kFamilies[] = {
    {"onednn_any_avx2", runOneDnn},
    {"runtime_blk1x6", runBlk1x6},
    {"runtime_blk1x6_l2_1mib", runBlk1x6L2},
};

const bool kRegistered = [] {
  for (const Case &c : kCases)
    for (const Family &f : kFamilies)
      benchmark::RegisterBenchmark((std::string(c.name) + "/" + f.name).c_str(),
                                   [&c, &f](benchmark::State &state) {
                                     f.run(state, c);
                                     state.counters["GFLOP/s"] = benchmark::Counter(
                                         c.shape().flops() * 1e-9,
                                         benchmark::Counter::kIsIterationInvariantRate);
                                   })
          ->Repetitions(10)
          ->ReportAggregatesOnly(true)
          ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
