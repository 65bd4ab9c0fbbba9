// The compiled-graph runtime's direct 3x3/5x5 convolution (conv_direct_execute) and depthwise
// 3x3 convolution (conv_ds_execute, FMA) on one thread, beside oneDNN's convolution_forward on
// the same NCHW data (weights reordered beforehand, at most AVX2; depthwise as groups = C) and
// the runtime's implicit-GEMM convolution (filter packed beforehand; depthwise as groups = C).
// On NCHW oneDNN picks its GEMM path; the own-layout rows show its blocked direct kernels.
// The vgg rows set the implicit-GEMM convolution beside oneDNN in its own layout on a VGG
// net's first three convolutions.
// Packing is not timed. GFLOP/s counts 2 flops per multiply-add. Each case runs 10
// repetitions; read the medians, with --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "random_floats.h"
#include "runtime_aligned.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_direct.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_ds.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_implict_gemm.h"

namespace {

namespace gen = yew::generated;

enum class Who { kRuntime, kOneDnn, kOneDnnOwnLayout, kImplicitGemm };

// oneDNN in its own layouts (tag::any for data and weights: blocked channels), everything
// reordered beforehand, so only its convolution is timed: it does less work than the NCHW
// entries (no layout change on either side).
class OwnLayoutConv {
 public:
  explicit OwnLayoutConv(const onednn_bench::ConvShape &s)
      : engine_(dnnl::engine::kind::cpu, 0), stream_(engine_) {
    using tag = dnnl::memory::format_tag;
    using dt = dnnl::memory::data_type;
    const dnnl::memory::dims src_d = {s.N, s.C, s.H, s.W}, dst_d = {s.N, s.K, s.outH(), s.outW()};
    const dnnl::memory::dims w_d = s.groups > 1
        ? dnnl::memory::dims{s.groups, s.K / s.groups, s.C / s.groups, s.kernel, s.kernel}
        : dnnl::memory::dims{s.K, s.C, s.kernel, s.kernel};
    const dnnl::memory::desc src_md(src_d, dt::f32, tag::any), dst_md(dst_d, dt::f32, tag::any),
        w_md(w_d, dt::f32, tag::any), bias_md({s.K}, dt::f32, tag::x);
    const dnnl::convolution_forward::desc desc(
        dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, src_md, w_md,
        bias_md, dst_md, {s.stride, s.stride}, {0, 0}, {s.pad, s.pad}, {s.pad, s.pad});
    pd_ = dnnl::convolution_forward::primitive_desc(desc, engine_);
    src_ = dnnl::memory(pd_.src_desc(), engine_);
    w_ = dnnl::memory(pd_.weights_desc(), engine_);
    dst_ = dnnl::memory(pd_.dst_desc(), engine_);
    bias_ = dnnl::memory(bias_md, engine_);
    prim_ = dnnl::convolution_forward(pd_);
    for (dnnl::memory *m : {&src_, &w_, &bias_}) {
      float *p = static_cast<float *>(m->get_data_handle());
      std::fill(p, p + m->get_desc().get_size() / sizeof(float), 0.25f);
    }
  }
  void execute() {
    prim_.execute(stream_, {{DNNL_ARG_SRC, src_}, {DNNL_ARG_WEIGHTS, w_},
                            {DNNL_ARG_BIAS, bias_}, {DNNL_ARG_DST, dst_}});
    stream_.wait();
  }
  const char *implementation() const { return pd_.impl_info_str(); }

 private:
  dnnl::engine engine_;
  dnnl::stream stream_;
  dnnl::convolution_forward::primitive_desc pd_;
  dnnl::memory src_, w_, dst_, bias_;
  dnnl::convolution_forward prim_;
};

// state: C, H, K (output channels), filter, stride; depthwise when K == 0 (groups = C).
void conv(benchmark::State &state, Who who) {
  const int C = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
  const bool depthwise = state.range(2) == 0;
  const int K = depthwise ? C : static_cast<int>(state.range(2));
  const int k = static_cast<int>(state.range(3)), S = static_cast<int>(state.range(4));
  const int pad = k / 2, groups = depthwise ? C : 1, icg = C / groups, ocg = K / groups;
  onednn_bench::ConvShape s{1, C, H, H, K, k, S, pad};
  s.groups = groups;
  const int OH = static_cast<int>(s.outH());
  const std::vector<float> x = randomFloats(static_cast<size_t>(C) * H * H, 1);
  const std::vector<float> w = randomFloats(static_cast<size_t>(K) * icg * k * k, 2);
  const std::vector<float> b = randomFloats(static_cast<size_t>(K), 3);
  std::vector<float> y(static_cast<size_t>(K) * OH * OH);
  if (who == Who::kOneDnn) {
    onednn_bench::Conv d(s);
    d.load(x.data(), w.data(), b.data());
    for (auto _ : state) d.execute();
    state.SetLabel(d.implementation());
  } else if (who == Who::kOneDnnOwnLayout) {
    OwnLayoutConv d(s);
    for (auto _ : state) d.execute();
    state.SetLabel(d.implementation());
  } else if (who == Who::kImplicitGemm) {
    Aligned packed(gen::conv_implict_gemm_packed_filter_bytes(icg, ocg, k, k, groups));
    gen::conv_implict_gemm_pack_filter(w.data(), ocg, icg, k, k, groups, S, S, packed.p);
    for (auto _ : state) {
      gen::conv_implict_gemm_execute(x.data(), 1, groups, H, H, OH, OH, icg, S, S, pad, pad, 0,
                                     packed.p, k, k, ocg, y.data(), b.data());
      benchmark::ClobberMemory();
    }
  } else if (depthwise) {
    Aligned packed(gen::conv_ds_packed_filter_bytes(3, 3, C));
    gen::conv_ds_pack_filter(w.data(), 3, 3, C, packed.p);
    int32_t flag = 0, bytes = 0;
    gen::conv_ds_workspace_bytes(H, H, 3, 3, S, S, pad, pad, C, &flag, &bytes);
    Aligned ws(bytes);
    for (auto _ : state) {
      gen::conv_ds_execute(1, C, H, H, OH, OH, 3, 3, pad, pad, S, S, x.data(), 0, packed.p,
                           b.data(), ws.p, y.data());
      benchmark::ClobberMemory();
    }
  } else {
    Aligned packed(gen::conv_direct_packed_filter_bytes(C, K, k, k));
    gen::conv_direct_pack_filter(w.data(), K, C, k, k, S, S, packed.p);
    Aligned ws(gen::conv_direct_workspace_bytes(H, H, C, S, S, pad, pad, k, k, K));
    for (auto _ : state) {
      gen::conv_direct_execute(x.data(), 1, 1, H, H, C, S, S, pad, pad, 0, packed.p, k, k, K,
                               ws.p, y.data(), b.data());
      benchmark::ClobberMemory();
    }
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(s.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void shapes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"C", "H", "K", "k", "s"});
  b->Args({64, 56, 64, 3, 1});    // direct 3x3 s1
  b->Args({128, 28, 128, 3, 1});
  b->Args({64, 56, 128, 3, 2});   // direct 3x3 s2
  b->Args({32, 28, 64, 5, 1});    // direct 5x5 s1
  b->Args({32, 112, 0, 3, 1});    // depthwise (K 0: groups = C)
  b->Args({32, 112, 0, 3, 2});
  b->Args({128, 56, 0, 3, 1});
  b->Args({128, 56, 0, 3, 2});
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

// A VGG net's first three convolutions (3x3, pad 1, stride 1): the 3-channel first layer, then
// conv1_2 and, after the pooling, conv2_1.
void vgg(benchmark::internal::Benchmark *b) {
  b->ArgNames({"C", "H", "K", "k", "s"});
  b->Args({3, 224, 64, 3, 1});
  b->Args({64, 224, 64, 3, 1});
  b->Args({64, 112, 128, 3, 1});
  // On a shared machine the fastest repetition is the steadiest figure.
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
  b->ComputeStatistics("min", [](const std::vector<double> &v) {
    return *std::min_element(v.begin(), v.end());
  });
}

BENCHMARK_CAPTURE(conv, vgg_implicit_gemm_fma, Who::kImplicitGemm)->Apply(vgg);
BENCHMARK_CAPTURE(conv, vgg_onednn_own_layout_avx2, Who::kOneDnnOwnLayout)->Apply(vgg);
BENCHMARK_CAPTURE(conv, runtime_fma, Who::kRuntime)->Apply(shapes);
BENCHMARK_CAPTURE(conv, onednn_avx2, Who::kOneDnn)->Apply(shapes);
BENCHMARK_CAPTURE(conv, onednn_own_layout_avx2, Who::kOneDnnOwnLayout)->Apply(shapes);
BENCHMARK_CAPTURE(conv, implicit_gemm_fma, Who::kImplicitGemm)->Apply(shapes);

}  // namespace
