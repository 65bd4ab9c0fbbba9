// The compiled-graph runtime's 1x1 direct convolutions on one thread: on nchw
// (conv_direct_f1sn_execute) and, further down, on n16chw with 1x6 tiles. The nchw rows run
// beside oneDNN's convolution_forward on the same nchw data (weights reordered beforehand, at
// most AVX2), the operator library's 1x1 FMA convolution and OpenBLAS cblas_sgemm (filter x
// input planes: the same multiply-adds without the bias; at stride 2 on an input subsampled
// beforehand, so it does less work). Packing is not timed. GFLOP/s counts 2 flops per
// multiply-add. Each case runs 10 repetitions; read the medians, with
// --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "random_floats.h"
#include "yew/common/aligned_memory.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_direct_f1sn.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_n16chw_direct_f1s1_blk1x6_table.h"
#include "yew_x86_conv_pointwise.h"

namespace {

namespace gen = yew::generated;

enum class Who { kRuntime, kOneDnn, kLibrary, kOpenBlas };

struct Aligned {
  explicit Aligned(int64_t bytes)
      : p(static_cast<float *>(yew::common::alignedAlloc(bytes > 0 ? bytes : 64, 64))) {}
  ~Aligned() { yew::common::alignedFree(p); }
  float *p;
};

// state: C, H (= W), K, stride.
void pointwise(benchmark::State &state, Who who) {
  (void)onednn_bench::kOneThreadAvx2;
  const int C = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
  const int K = static_cast<int>(state.range(2)), S = static_cast<int>(state.range(3));
  const onednn_bench::ConvShape s{1, C, H, H, K, 1, S, 0};
  const int OH = static_cast<int>(s.outH());
  const std::vector<float> x = randomFloats(static_cast<size_t>(C) * H * H, 1);
  const std::vector<float> w = randomFloats(static_cast<size_t>(K) * C, 2);
  const std::vector<float> b = randomFloats(static_cast<size_t>(K), 3);
  std::vector<float> y(static_cast<size_t>(K) * OH * OH);
  if (who == Who::kOneDnn) {
    onednn_bench::Conv d(s);
    d.load(x, w, b);
    for (auto _ : state) d.execute();
    state.SetLabel(d.implementation());
  } else if (who == Who::kLibrary) {
    Aligned packed(yew_x86_conv_direct_k1_packed_size_fma(C, K));
    yew_x86_conv_direct_k1_pack_fma(w.data(), K, C, packed.p);
    Aligned ws(yew_x86_conv_direct_k1_workspace_size_fma(H, H, C, S));
    for (auto _ : state) {
      (S == 1 ? yew_x86_conv_direct_k1s1_fma : yew_x86_conv_direct_k1s2_fma)(
          x.data(), H, H, C, packed.p, b.data(), K, ws.p, y.data());
      benchmark::ClobberMemory();
    }
  } else if (who == Who::kOpenBlas) {
    std::vector<float> in(static_cast<size_t>(C) * OH * OH);
    for (int c = 0; c < C; ++c)
      for (int i = 0; i < OH; ++i)
        for (int j = 0; j < OH; ++j)
          in[(static_cast<size_t>(c) * OH + i) * OH + j] =
              x[(static_cast<size_t>(c) * H + S * i) * H + S * j];
    const int P = OH * OH;
    openblas_set_num_threads(1);
    for (auto _ : state) {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, K, P, C, 1.0f, w.data(), C,
                  in.data(), P, 0.0f, y.data(), P);
      benchmark::ClobberMemory();
    }
    state.SetLabel(S == 1 ? "GEMM, no bias" : "GEMM on the subsampled input, no bias");
  } else {
    const int32_t N = 1, group = 1, Hi = H, stride = S, Cin = C, Cout = K;
    Aligned packed(gen::conv_direct_f1sn_packed_filter_bytes(&group, &Cin, &Cout));
    gen::conv_direct_f1sn_pack_filter(w.data(), &group, &Cout, &Cin, packed.p);
    Aligned ws(gen::conv_direct_f1sn_workspace_bytes(&Cin, &Cout, &N, &group, &Hi, &Hi, &stride,
                                                     &stride));
    for (auto _ : state) {
      gen::conv_direct_f1sn_execute(x.data(), &N, &group, &Hi, &Hi, &stride, &stride, &Cin,
                                    packed.p, b.data(), &Cout, ws.p, y.data());
      benchmark::ClobberMemory();
    }
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(s.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void shapes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"C", "H", "K", "s"});
  b->Args({64, 56, 256, 1});
  b->Args({128, 28, 512, 1});
  b->Args({256, 14, 1024, 1});
  b->Args({512, 7, 2048, 1});
  b->Args({256, 56, 512, 2});
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(pointwise, runtime_fma, Who::kRuntime)->Apply(shapes);
BENCHMARK_CAPTURE(pointwise, onednn_avx2, Who::kOneDnn)->Apply(shapes);
BENCHMARK_CAPTURE(pointwise, library_fma, Who::kLibrary)->Apply(shapes);
BENCHMARK_CAPTURE(pointwise, openblas, Who::kOpenBlas)->Apply(shapes);

// The runtime's 1x1 stride-1 n16chw family (conv_n16chw_direct_f1s1_blk1x6_execute) beside
// oneDNN on data in its own layout (format_tag::any, nChw16c), both with or without the fused
// add of a second tensor and ReLU (oneDNN: sum and eltwise_relu post-ops). oneDNN's sum adds
// into its output in place, so ours reads one stream more with its own add operand; the in-place
// rows (add operand = output, sound here since every shape runs one input-channel block) are the
// like-for-like pairing. state: C, H (= W), K, post-operation (0 none, 1 add then ReLU, 2 the
// same in place).
void blocked(benchmark::State &state, bool runtime) {
  const int C = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
  const int K = static_cast<int>(state.range(2));
  const bool fused = state.range(3) != 0, inPlace = state.range(3) == 2;
  onednn_bench::ConvShape s{1, C, H, H, K, 1, 1, 0};
  s.anyData = true;
  s.sum = s.relu = fused;
  const int64_t HW = int64_t{H} * H, ICr = (C + 15) / 16 * 16, OCr = (K + 15) / 16 * 16;
  const std::vector<float> x = randomFloats(static_cast<size_t>(ICr * HW), 1);
  const std::vector<float> w = randomFloats(static_cast<size_t>(K) * C, 2);
  const std::vector<float> b = randomFloats(static_cast<size_t>(K), 3);
  if (!runtime) {
    onednn_bench::Conv d(s);
    std::copy(x.begin(), x.begin() + C * HW, d.src());
    std::copy(w.begin(), w.end(), d.weights());
    std::copy(b.begin(), b.end(), d.bias());
    d.prepare();
    for (auto _ : state) d.execute();
    state.SetLabel(d.implementation());
  } else {
    const int32_t N = 1, group = 1, Hi = H, Cin = C, Cout = K;
    Aligned packed(gen::conv_n16chw_direct_f1s1_blk1x6_packed_filter_bytes(&Cout, &Cin));
    gen::conv_n16chw_direct_f1s1_blk1x6_pack_filter(w.data(), &Cout, &Cin, packed.p);
    Aligned ws(gen::conv_n16chw_direct_f1s1_blk1x6_workspace_bytes(&Cout));
    Aligned in(ICr * HW * 4), out(OCr * HW * 4), addend(OCr * HW * 4);
    std::copy(x.begin(), x.end(), in.p);
    std::fill(addend.p, addend.p + OCr * HW, 0.5f);
    int32_t plan[5];
    gen::conv_n16chw_direct_f1s1_blk1x6_plan_blocks(&N, &Hi, &Hi, &Cin, &Cout, plan);
    if (inPlace && plan[0] < C) {
      state.SkipWithError("more than one input-channel block: the add operand cannot alias");
      return;
    }
    const float *add = !fused ? nullptr : inPlace ? out.p : addend.p;
    if (inPlace) std::fill(out.p, out.p + OCr * HW, 0.5f);
    gen::ConvN16chwF1s1PostOps rec{fused ? 3 : 0, -1, -1, {add, 0}};
    for (auto _ : state) {
      gen::conv_n16chw_direct_f1s1_blk1x6_execute(in.p, out.p, packed.p, b.data(), &N, &group,
                                                  &Cin, &Hi, &Hi, &Cout, ws.p, &rec);
      benchmark::ClobberMemory();
    }
    if (fused)
      state.SetLabel(inPlace ? "add operand in place, as oneDNN's sum"
                             : "own add operand: one read stream more than oneDNN's sum");
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(s.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void blockedShapesOf(benchmark::internal::Benchmark *b, std::initializer_list<int> posts) {
  b->ArgNames({"C", "H", "K", "addrelu"});
  for (int fused : posts) {
    b->Args({64, 56, 64, fused});
    b->Args({64, 56, 256, fused});
    b->Args({128, 28, 512, fused});
    b->Args({256, 14, 1024, fused});
    b->Args({512, 7, 2048, fused});
  }
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}
void blockedShapes(benchmark::internal::Benchmark *b) { blockedShapesOf(b, {0, 1}); }
void blockedInPlaceShapes(benchmark::internal::Benchmark *b) { blockedShapesOf(b, {2}); }

BENCHMARK_CAPTURE(blocked, runtime_n16chw_blk1x6, true)->Apply(blockedShapes);
BENCHMARK_CAPTURE(blocked, runtime_n16chw_blk1x6, true)->Apply(blockedInPlaceShapes);
BENCHMARK_CAPTURE(blocked, onednn_any_avx2, false)->Apply(blockedShapes);

}  // namespace
