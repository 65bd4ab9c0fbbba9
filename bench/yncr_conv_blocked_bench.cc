// The compiled-graph runtime's 16-channel blocked convolutions on one thread, with the addition
// of a second input and the ReLU fused (addrelu), beside oneDNN's convolution_forward with data
// in its own layout (format_tag::any, weights reordered beforehand) and the same fusion as sum
// and ReLU post-ops, at most AVX2. Packing is not timed. GFLOP/s counts 2 flops per
// multiply-add. Each case runs 10 repetitions; read the medians, with
// --benchmark_enable_random_interleaving=true. The label says when the L2 size read 0 (no cache
// leaf), which makes the output-channel block 16; the "_l2_1mib" rows block as a processor that
// reports a 1 MiB L2 would; "runtime_blk2x3_inplace" adds the output itself, as oneDNN's sum
// does, where the other rows read a separate addend. The direct families run one table of cases
// against one table of families (a family that does not serve a case skips it); the depthwise rows
// run without post-operations and also report GB/s (input and output tensors counted once). The
// first-layer rows read a plain (nchw) input of 3 channels into n16chw, without post-operations,
// beside oneDNN with an nchw source and a destination in its own layout; the dilated rows run 3x3
// kernels at dilation d with pad d (the output the input's size) and addrelu.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "random_floats.h"
#include "runtime_aligned.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6/conv_n16chw_general_direct_blk1x6_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6_nchw_in/conv_n16chw_general_direct_blk1x6_nchw_in_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x7/conv_n16chw_general_direct_blk1x7_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3/conv_n16chw_general_direct_blk2x3_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3_dilation/conv_n16chw_general_direct_blk2x3_dilation_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_ds_blk2x3/conv_n16chw_general_ds_blk2x3_table.h"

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
    {"3x3_14x14x256", 256, 14, 14, 256, 3, 3, 1, 1, 1},
    {"3x3_7x7x512", 512, 7, 7, 512, 3, 3, 1, 1, 1},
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

// The buffers a blocked family reads and writes: input, output and the added second input (0.5)
// in n16chw, the source weights and bias.
struct Blocked {
  explicit Blocked(const Case &c)
      : s(c.shape()),
        inFloats(int64_t{(c.C + 15) / 16 * 16} * c.H * c.W),
        outFloats(int64_t{(c.K + 15) / 16 * 16} * s.outH() * s.outW()),
        w(randomFloats(static_cast<size_t>(c.K) * c.C * c.kh * c.kw, 2)),
        b(randomFloats(static_cast<size_t>(c.K), 3)),
        in(inFloats * 4),
        out(outFloats * 4),
        residual(outFloats * 4) {
    const std::vector<float> x = randomFloats(static_cast<size_t>(inFloats), 1);
    std::copy(x.begin(), x.end(), in.p);
    std::fill(residual.p, residual.p + outFloats, 0.5f);
  }
  onednn_bench::ConvShape s;
  int64_t inFloats, outFloats;
  std::vector<float> w, b;
  Aligned in, out, residual;
};

// Each family's execute with fusion flags 3 (add input 1, then ReLU).
void runBlk1x6(benchmark::State &state, const Case &c) {
  const int32_t N = 1, G = 1, IC = c.C, OC = c.K, IH = c.H, IW = c.W, KH = c.kh, KW = c.kw,
                S = c.s, PH = c.ph, PW = c.pw;
  Blocked d(c);
  Aligned packed(gen::conv_n16chw_general_direct_blk1x6_packed_filter_bytes(&G, &IC, &OC, &KH, &KW));
  gen::conv_n16chw_general_direct_blk1x6_pack_filter(d.w.data(), &G, &OC, &IC, &KH, &KW, packed.p);
  Aligned ws(gen::conv_n16chw_general_direct_blk1x6_workspace_bytes(&G, &OC, &IC, &KH, &KW, &IH,
                                                                    &IW, &S, &S, &PH, &PW));
  const float *residuals[1] = {d.residual.p};
  gen::ConvFusionParam fusion{};
  fusion.flags = 3;
  fusion.residual_count = 1;
  fusion.residuals = residuals;
  for (auto _ : state) {
    gen::conv_n16chw_general_direct_blk1x6_execute(d.in.p, &N, &IC, &G, &IH, &IW, &OC, &KH, &KW,
                                                   &S, &S, &PH, &PW, packed.p, d.b.data(), ws.p,
                                                   d.out.p, &fusion);
    benchmark::ClobberMemory();
  }
  state.SetLabel("n16chw 1x6 tiles" + l2Note());
}

void runBlk1x7(benchmark::State &state, const Case &c) {
  if (c.kh != c.kw || c.ph != c.pw) {
    state.SkipWithError("the 1x7 family takes square kernels");
    return;
  }
  const int32_t N = 1, G = 1, IC = c.C, OC = c.K, IH = c.H, IW = c.W, K = c.kh, S = c.s, P = c.ph;
  Blocked d(c);
  Aligned packed(gen::conv_n16chw_general_direct_blk1x7_packed_filter_bytes(&G, &IC, &OC, &K, &K));
  gen::conv_n16chw_general_direct_blk1x7_pack_filter(d.w.data(), &G, &OC, &IC, &K, &K, packed.p);
  Aligned ws(gen::conv_n16chw_general_direct_blk1x7_workspace_bytes(&G, &OC, &IC, &K, &K, &IH,
                                                                    &IW, &S, &S, &P, &P));
  const float *addend = d.residual.p;
  const gen::Blk1x7FusionRecord rec{3, 0, 1, &addend, 1.0f, nullptr, 0};
  for (auto _ : state) {
    gen::conv_n16chw_general_direct_blk1x7_execute(d.in.p, &N, &IC, &G, &IH, &IW, &OC, &K, &K, &S,
                                                   &S, &P, &P, packed.p, d.b.data(), ws.p, d.out.p,
                                                   &rec);
    benchmark::ClobberMemory();
  }
  state.SetLabel("n16chw 1x7 tiles" + l2Note());
}

// kInPlace passes the output as the addend (the family accepts addend == dst): the same memory
// streams as oneDNN's in-place sum.
template <bool kInPlace>
void runBlk2x3(benchmark::State &state, const Case &c) {
  const int32_t N = 1, G = 1, IC = c.C, OC = c.K, IH = c.H, IW = c.W, KH = c.kh, KW = c.kw,
                S = c.s, PH = c.ph, PW = c.pw;
  Blocked d(c);
  Aligned packed(gen::conv_n16chw_general_direct_blk2x3_packed_filter_bytes(&G, &IC, &OC, &KH, &KW));
  gen::conv_n16chw_general_direct_blk2x3_pack_filter(d.w.data(), &G, &OC, &IC, &KH, &KW, packed.p);
  Aligned ws(gen::conv_n16chw_general_direct_blk2x3_workspace_bytes(&G, &OC, &IC, &KH, &KW, &IH,
                                                                    &IW, &S, &S, &PH, &PW));
  const float *extra[1] = {kInPlace ? d.out.p : d.residual.p};
  const gen::Blk2x3Fusion rec{3, 0, 1, extra, 0, nullptr, 0};
  for (auto _ : state) {
    gen::conv_n16chw_general_direct_blk2x3_execute(d.in.p, &N, &IC, &G, &IH, &IW, &OC, &KH, &KW,
                                                   &S, &S, &PH, &PW, packed.p, d.b.data(), ws.p,
                                                   d.out.p, &rec);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string("n16chw 2x3 tiles") + (kInPlace ? " (addend = output)" : "") +
                 l2Note());
}

// A family run with the CPU record's L2 size set to 1 MiB: the blocks a processor that reports
// its L2 cache would get (this one may report none).
template <void (*kRun)(benchmark::State &, const Case &)>
void withL2OneMiB(benchmark::State &state, const Case &c) {
  yew::common::ForcedCacheSizes forced(1 << 20);
  kRun(state, c);
  state.SetLabel("L2 forced to 1 MiB");
}

struct Family {
  const char *name;
  void (*run)(benchmark::State &, const Case &);
};

const Family kFamilies[] = {
    {"onednn_any_avx2", runOneDnn},
    {"runtime_blk1x6", runBlk1x6},
    {"runtime_blk1x6_l2_1mib", withL2OneMiB<runBlk1x6>},
    {"runtime_blk1x7", runBlk1x7},
    {"runtime_blk2x3", runBlk2x3<false>},
    {"runtime_blk2x3_inplace", runBlk2x3<true>},
    {"runtime_blk2x3_l2_1mib", withL2OneMiB<runBlk2x3<false>>},
};

// One row of flops floating-point operations a run, 10 repetitions reported as aggregates.
template <class Run>
void registerRow(const std::string &name, double flops, Run run) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [flops, run](benchmark::State &state) {
                                 run(state);
                                 state.counters["GFLOP/s"] = benchmark::Counter(
                                     flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
                               })
      ->Repetitions(10)
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMicrosecond);
}

const bool kRegistered = [] {
  for (const Case &c : kCases)
    for (const Family &f : kFamilies)
      registerRow(std::string(c.name) + "/" + f.name, c.shape().flops(),
                  [&c, &f](benchmark::State &state) { f.run(state, c); });
  return true;
}();

}  // namespace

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

namespace first_layer_rows {
namespace {

namespace gen = yew::generated;

// C -> K channels on H x H, square kernel k, stride s, pad p.
struct FirstLayer {
  const char *name;
  int C, H, K, k, s, p;
  onednn_bench::ConvShape shape() const {
    onednn_bench::ConvShape d{1, C, H, H, K, k, s, p};
    d.anyData = d.nchwSrc = true;
    return d;
  }
};

const FirstLayer kFirstLayers[] = {
    {"7x7s2_224x224x3_64", 3, 224, 64, 7, 2, 3},
    {"3x3s2_224x224x3_32", 3, 224, 32, 3, 2, 1},
    {"5x5s1_112x112x3_32", 3, 112, 32, 5, 1, 2},
    {"11x11s2_227x227x3_64", 3, 227, 64, 11, 2, 0},
};

void firstLayer(benchmark::State &state, const FirstLayer &c, bool runtime) {
  (void)onednn_bench::kOneThreadAvx2;
  const onednn_bench::ConvShape s = c.shape();
  const std::vector<float> x = randomFloats(static_cast<size_t>(c.C) * c.H * c.H, 1);
  const std::vector<float> w = randomFloats(static_cast<size_t>(c.K) * c.C * c.k * c.k, 2);
  const std::vector<float> b = randomFloats(static_cast<size_t>(c.K), 3);
  if (!runtime) {
    onednn_bench::Conv d(s);
    d.load(x, w, b);
    for (auto _ : state) d.execute();
    state.SetLabel(d.implementation());
    return;
  }
  const int32_t N = 1, G = 1, IC = c.C, OC = c.K, H = c.H, K = c.k, S = c.s, P = c.p;
  Aligned packed(
      gen::conv_n16chw_general_direct_blk1x6_nchw_in_packed_filter_bytes(&OC, &IC, &K, &K));
  gen::conv_n16chw_general_direct_blk1x6_nchw_in_pack_filter(w.data(), &OC, &IC, &K, &K, packed.p);
  Aligned ws(gen::conv_n16chw_general_direct_blk1x6_nchw_in_workspace_bytes(
      &N, &G, &K, &K, &S, &S, &P, &P, &H, &H, &OC, &IC));
  Aligned in(static_cast<int64_t>(x.size()) * 4),
      out((OC + 15) / 16 * 16 * s.outH() * s.outW() * 4);
  std::copy(x.begin(), x.end(), in.p);
  for (auto _ : state) {
    gen::conv_n16chw_general_direct_blk1x6_nchw_in_execute(in.p, out.p, packed.p, b.data(), &N, &G,
                                                           &IC, &H, &H, &OC, &K, &K, &S, &S, &P, &P,
                                                           ws.p, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetLabel("nchw in, n16chw 1x6 tiles");
}

const bool kFirstLayersRegistered = [] {
  for (const FirstLayer &c : kFirstLayers)
    for (bool runtime : {false, true})
      registerRow(std::string("first_layer_") + c.name +
                      (runtime ? "/runtime_blk1x6_nchw_in" : "/onednn_nchw_any_avx2"),
                  c.shape().flops(),
                  [&c, runtime](benchmark::State &state) { firstLayer(state, c, runtime); });
  return true;
}();

}  // namespace
}  // namespace first_layer_rows

namespace blk2x3_dilation_rows {
namespace {

namespace gen = yew::generated;

// The dilated family with 2x3 tiles (conv_n16chw_general_direct_blk2x3_dilation_execute, add
// and ReLU fused) beside oneDNN's dilated convolution with the same post-ops. state: C (= K),
// H (= W), dilation, groups.
void dilated(benchmark::State &state, bool runtime) {
  (void)onednn_bench::kOneThreadAvx2;
  const int C = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
  const int d = static_cast<int>(state.range(2)), G = static_cast<int>(state.range(3));
  onednn_bench::ConvShape s{1, C, H, H, C, 3, 1, d, G, d};
  s.anyData = true;
  s.sum = s.relu = true;
  const int64_t HW = int64_t{H} * H, image = int64_t{(C + 15) / 16 * 16} * HW;
  const std::vector<float> x = randomFloats(static_cast<size_t>(image), 1);
  const std::vector<float> w = randomFloats(static_cast<size_t>(C) * (C / G) * 9, 2);
  const std::vector<float> b = randomFloats(static_cast<size_t>(C), 3);
  if (!runtime) {
    onednn_bench::Conv conv(s);
    conv.load(x.data(), w.data(), b.data());
    for (auto _ : state) conv.execute();
    state.SetLabel(conv.implementation());
  } else {
    const int32_t N = 1, Gi = G, cg = C / G, Hi = H, K = 3, one = 1, D = d;
    Aligned packed(
        gen::conv_n16chw_general_direct_blk2x3_dilation_packed_filter_bytes(&Gi, &cg, &cg, &K, &K));
    gen::conv_n16chw_general_direct_blk2x3_dilation_pack_filter(w.data(), &Gi, &cg, &cg, &K, &K,
                                                                packed.p);
    Aligned ws(gen::conv_n16chw_general_direct_blk2x3_dilation_workspace_bytes(
        &N, &Gi, &K, &K, &one, &one, &D, &D, &D, &D, &Hi, &Hi, &cg, &cg));
    Aligned in(image * 4), out(image * 4), residual(image * 4);
    std::copy(x.begin(), x.end(), in.p);
    std::fill(residual.p, residual.p + image, 0.5f);
    const gen::blk2x3_dilation_fusion_args fusion{3, residual.p, 0};
    for (auto _ : state) {
      gen::conv_n16chw_general_direct_blk2x3_dilation_execute(in.p, out.p, packed.p, b.data(), &N,
                                                              &Gi, &cg, &Hi, &Hi, &cg, &K, &K, &one,
                                                              &one, &D, &D, &D, &D, ws.p, &fusion);
      benchmark::ClobberMemory();
    }
    state.SetLabel("n16chw dilated 2x3 tiles" + l2Note());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(s.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void dilatedShapes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"C", "H", "d", "g"});
  b->Args({64, 56, 2, 1});
  b->Args({256, 28, 4, 1});
  b->Args({128, 28, 2, 2});
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(dilated, runtime_blk2x3_dilation, true)->Apply(dilatedShapes);
BENCHMARK_CAPTURE(dilated, onednn_any_avx2, false)->Apply(dilatedShapes);

}  // namespace
}  // namespace blk2x3_dilation_rows
