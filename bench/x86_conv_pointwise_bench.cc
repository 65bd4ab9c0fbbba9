// Pointwise and depthwise convolution layers of a mobile-style network, one thread: the
// operator library's 1x1 FMA driver and depthwise FMA drivers (weights packed beforehand) beside
// oneDNN convolution_forward on the same planar data (1x1 layers only) and in its own blocked
// layouts (weights reordered beforehand, at most AVX2, depthwise as a grouped convolution), and
// for the 1x1 layers beside the generic path's
// matrix multiplication. GFLOP/s counts 2 flops per multiply-add; run with
// --benchmark_repetitions=10 (the default here) for the median.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <dnnl.hpp>
#include <string>
#include <vector>

#include "onednn_one_thread.h"
#include "random_floats.h"
#include "yew_x86.h"

namespace {

struct Layer {
  int C, H, W, outC, k, stride;
  bool depthwise;
  int outH() const { return (H + 2 * (k / 2) - k) / stride + 1; }
  int outW() const { return (W + 2 * (k / 2) - k) / stride + 1; }
  double flops() const {
    return 2.0 * outC * outH() * outW() * k * k * (depthwise ? 1 : C);
  }
};

const Layer kLayers[] = {
    {32, 112, 112, 64, 1, 1, false},  {128, 28, 28, 128, 1, 1, false},
    {512, 7, 7, 1024, 1, 1, false},   {32, 112, 112, 32, 3, 1, true},
    {32, 112, 112, 32, 3, 2, true},   {128, 56, 56, 128, 3, 1, true},
    {128, 56, 56, 128, 3, 2, true},   {512, 14, 14, 512, 3, 1, true},
    {512, 14, 14, 512, 3, 2, true},   {96, 28, 28, 96, 5, 1, true},
};

struct Aligned {
  float *p = nullptr;
  explicit Aligned(int64_t bytes) {
    void *v = nullptr;
    uniX86Malloc(&v, static_cast<size_t>(bytes));
    p = static_cast<float *>(v);
  }
  ~Aligned() { uniX86Free(p); }
};

struct Data {
  std::vector<float> in, w, bias, out;
  explicit Data(const Layer &l)
      : in(randomFloats(size_t(l.C) * l.H * l.W, 1)),
        w(randomFloats(size_t(l.outC) * (l.depthwise ? 1 : l.C) * l.k * l.k, 2)),
        bias(randomFloats(size_t(l.outC), 3)),
        out(size_t(l.outC) * l.outH() * l.outW()) {}
};

void setFlops(benchmark::State &state, const Layer &l) {
  state.counters["GFLOP/s"] =
      benchmark::Counter(l.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Ours(benchmark::State &state) {
  const Layer &l = kLayers[state.range(0)];
  Data d(l);
  if (!(yew_x86_get_cpu_info()->isa_flags & YEW_X86_ISA_FMA)) {
    state.SkipWithError("needs FMA");
    return;
  }
  const int pad = l.k / 2;
  if (!l.depthwise) {
    Aligned packed(yew_x86_conv_direct_k1_packed_size_fma(l.C, l.outC)),
        ws(yew_x86_conv_direct_k1_workspace_size_fma(l.H, l.W, l.C, 1));
    yew_x86_conv_direct_k1_pack_fma(d.w.data(), l.outC, l.C, packed.p);
    for (auto _ : state) {
      yew_x86_conv_direct_k1s1_fma(d.in.data(), l.H, l.W, l.C, packed.p, d.bias.data(), l.outC,
                                   ws.p, d.out.data());
      benchmark::ClobberMemory();
    }
  } else {
    int32_t flag = 0;
    int64_t bytes = 0;
    yew_x86_conv_depthwise_workspace_size_fma(l.H, l.W, l.k, l.k, l.stride, l.stride, pad, pad,
                                              l.C, &flag, &bytes);
    Aligned packed(yew_x86_conv_depthwise_packed_size_fma(l.k, l.k, l.C)), ws(bytes);
    yew_x86_conv_depthwise_pack_filter_fma(d.w.data(), l.k, l.k, l.C, packed.p);
    for (auto _ : state) {
      if (l.k == 3)
        (l.stride == 1 ? yew_x86_dwconv_k3s1_fma : yew_x86_dwconv_k3s2_fma)(
            d.in.data(), l.H, l.W, pad, pad, packed.p, d.bias.data(), l.C, ws.p, d.out.data());
      else
        yew_x86_dwconv_general_fma(d.in.data(), l.H, l.W, pad, pad, l.k, l.k, l.stride, l.stride,
                                   packed.p, d.bias.data(), l.C, ws.p, d.out.data());
      benchmark::ClobberMemory();
    }
  }
  setFlops(state, l);
}

// The generic path of a 1x1 layer at stride 1: one matrix product on the input planes, then
// the bias per output channel.
void BM_Gemm(benchmark::State &state) {
  const Layer &l = kLayers[state.range(0)];
  Data d(l);
  const size_t P = size_t(l.H) * l.W;
  Aligned ws(yew_x86_sgemm_workspace_size(1, l.outC, P, l.C));
  for (auto _ : state) {
    yew_x86_sgemm(1, l.outC, P, l.C, 1.0f, l.C, d.w.data(), P, d.in.data(), ws.p, 0.0f, P,
                  d.out.data());
    for (int o = 0; o < l.outC; ++o) {
      float *row = d.out.data() + o * P;
      for (size_t p = 0; p < P; ++p) row[p] += d.bias[o];
    }
    benchmark::ClobberMemory();
  }
  setFlops(state, l);
}

// Planar source and destination like ours (blocked: oneDNN's own layouts, the reorders of the
// input and output left out of the timing).
void oneDnn(benchmark::State &state, bool blocked) {
  using namespace dnnl;
  using tag = memory::format_tag;
  using dt = memory::data_type;
  const Layer &l = kLayers[state.range(0)];
  Data d(l);
  engine eng(engine::kind::cpu, 0);
  stream s(eng);
  const memory::dim pad = l.k / 2;
  const tag act = blocked ? tag::any : tag::nchw;
  const memory::desc srcPlain({1, l.C, l.H, l.W}, dt::f32, tag::nchw),
      src({1, l.C, l.H, l.W}, dt::f32, act), dst({1, l.outC, l.outH(), l.outW()}, dt::f32, act),
      bias({l.outC}, dt::f32, tag::x);
  const memory::dims wdims = l.depthwise ? memory::dims{l.C, 1, 1, l.k, l.k}
                                         : memory::dims{l.outC, l.C, l.k, l.k};
  const memory::desc wAny(wdims, dt::f32, tag::any),
      wPlain(wdims, dt::f32, l.depthwise ? tag::goihw : tag::oihw);
  const convolution_forward::desc cd(prop_kind::forward_inference, algorithm::convolution_direct,
                                     src, wAny, bias, dst, {l.stride, l.stride}, {pad, pad},
                                     {pad, pad});
  const convolution_forward::primitive_desc pd(cd, eng);
  memory srcUser(srcPlain, eng, d.in.data()), srcM(pd.src_desc(), eng),
      dstM(pd.dst_desc(), eng), biasM(bias, eng, d.bias.data()), wUser(wPlain, eng, d.w.data()),
      wM(pd.weights_desc(), eng);
  reorder(wUser, wM).execute(s, wUser, wM);
  reorder(srcUser, srcM).execute(s, srcUser, srcM);
  s.wait();
  const convolution_forward conv(pd);
  for (auto _ : state) {
    conv.execute(s, {{DNNL_ARG_SRC, srcM}, {DNNL_ARG_WEIGHTS, wM}, {DNNL_ARG_BIAS, biasM},
                     {DNNL_ARG_DST, dstM}});
    s.wait();
    benchmark::ClobberMemory();
  }
  // The blocked run leaves its reorders from and to the planar data out of the timing.
  state.SetLabel(std::string(pd.impl_info_str()) +
                 (blocked ? " (own layout, reorders untimed)" : ""));
  setFlops(state, l);
}

void BM_OneDnn(benchmark::State &state) { oneDnn(state, false); }
void BM_OneDnnBlocked(benchmark::State &state) { oneDnn(state, true); }

void layers(benchmark::internal::Benchmark *b, bool pointwiseOnly) {
  for (int i = 0; i < int(sizeof(kLayers) / sizeof(kLayers[0])); ++i)
    if (!pointwiseOnly || !kLayers[i].depthwise) b->Arg(i);
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

// Argument: the row of kLayers (C x H x W -> outC, k, stride).
BENCHMARK(BM_Ours)->Apply([](benchmark::internal::Benchmark *b) { layers(b, false); });
// oneDNN has no direct depthwise kernel on planar data (it falls back to a GEMM path far below its
// best), so its depthwise yardstick is the blocked run alone.
BENCHMARK(BM_OneDnn)->Apply([](benchmark::internal::Benchmark *b) { layers(b, true); });
BENCHMARK(BM_OneDnnBlocked)->Apply([](benchmark::internal::Benchmark *b) { layers(b, false); });
BENCHMARK(BM_Gemm)->Apply([](benchmark::internal::Benchmark *b) { layers(b, true); });

}  // namespace
