// The compiled-graph runtime's 16-channel blocked convolutions on one thread, with the addition
// of a second input and the ReLU fused (addrelu), beside oneDNN's convolution_forward with data
// in its own layout (format_tag::any, weights reordered beforehand) and the same fusion as sum
// and ReLU post-ops, at most AVX2. Packing is not timed. GFLOP/s counts 2 flops per
// multiply-add. Each case runs 10 repetitions; read the medians, with
// --benchmark_enable_random_interleaving=true. The label says when the L2 size read 0 (no cache
// leaf), which makes the output-channel block 16. The depthwise rows run without post-operations
// and also report GB/s (input and output tensors counted once). The 1x6 rows come from a table of
// cases and one of families (blk1x6_rows below); the 2x3 rows also run with the L2 forced to
// 1 MiB (blk2x3_rows).
#include <benchmark/benchmark.h>
#include <memory>

#include <algorithm>
#include <string>
#include <vector>

#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "random_floats.h"
#include "runtime_aligned.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv_blk1x6/conv_blk1x6_table.h"
#include "yew/neuron/runtime/x86/generated/conv_blk1x7/conv_blk1x7_table.h"
#include "yew/neuron/runtime/x86/generated/conv_blk2x3/conv_blk2x3_table.h"
#include "yew/neuron/runtime/x86/generated/conv_ds_blk2x3/conv_ds_blk2x3_table.h"

namespace {

namespace gen = yew::generated;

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

namespace ds_blk2x3_rows {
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
}  // namespace ds_blk2x3_rows

namespace blk1x6_rows {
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
}  // namespace blk1x6_rows

namespace blk2x3_rows {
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
}  // namespace blk2x3_rows
