// The compiled-graph runtime's non-fused Winograd convolutions on nchw tensors
// (conv_winograd_2x3_execute and conv_winograd_6x3_execute, FMA) on one thread, beside, in the
// same run: oneDNN's direct convolution on nchw data (its Winograd needs AVX-512; capped at
// AVX2, weights reordered beforehand), the runtime's im2col + GEMM (sgemm_fma over
// im2col_single_fp32_avx per group; no bias: a little less work) and the operator library's
// Winograd forwards (group 1 only). 3x3 stride 1 pad 1, batch 1. Filter transforms are not
// timed. GFLOP/s is effective: the direct convolution's 2 x K x C/g x 9 x Ho x Wo. Each case
// runs 10 repetitions; read the medians of interleaved runs
// (--benchmark_enable_random_interleaving=true). The fused n16chw Winograd families follow in
// their own block.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conv/winograd/winograd_table.h"
#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "random_floats.h"
#include "runtime_aligned.h"
#include "yew/generated/gemm.h"
#include "yew/neuron/runtime/x86/generated/conv/fused_winograd.h"
#include "yew/neuron/runtime/x86/generated/conv/winograd_nchw.h"
#include "yew_x86.h"

namespace {

namespace gen = yew::generated;

enum Contender { kWino2, kWino6, kOneDnn, kIm2col, kLibrary2, kLibrary6 };

// state: C, H (= W), K (output channels), groups.
void conv(benchmark::State &state, Contender who) {
  const int32_t C = int32_t(state.range(0)), H = int32_t(state.range(1));
  const int32_t K = int32_t(state.range(2)), G = int32_t(state.range(3));
  const int32_t one = 1, pad = 1, cin = C / G, cout = K / G;
  onednn_bench::ConvShape s{1, C, H, H, K, 3, 1, 1};
  s.groups = G;
  const std::vector<float> x = randomFloats(size_t(C) * H * H, 1);
  const std::vector<float> w = randomFloats(size_t(K) * cin * 9, 2);
  const std::vector<float> b = randomFloats(size_t(K), 3);
  std::vector<float> y(size_t(K) * s.outH() * s.outW());
  if (who == kOneDnn) {
    onednn_bench::Conv d(s);
    d.load(x.data(), w.data(), b.data());
    for (auto _ : state) d.execute();
    state.SetLabel(d.implementation());
  } else if (who == kWino2 || who == kWino6) {
    const bool two = who == kWino2;
    Aligned filter((two ? gen::conv_winograd_2x3_transformed_filter_bytes
                        : gen::conv_winograd_6x3_transformed_filter_bytes)(&G, &cin, &cout));
    (two ? gen::conv_winograd_2x3_transform_filter : gen::conv_winograd_6x3_transform_filter)(
        w.data(), &cin, &cout, &G, filter.p);
    Aligned ws((two ? gen::conv_winograd_2x3_workspace_bytes : gen::conv_winograd_6x3_workspace_bytes)(
        &one, &H, &H, &cin, &pad, &pad, &cout));
    const auto execute = two ? gen::conv_winograd_2x3_execute : gen::conv_winograd_6x3_execute;
    for (auto _ : state) {
      execute(x.data(), &one, &G, &cin, &cout, &H, &H, &pad, &pad, filter.p, b.data(), ws.p,
              y.data());
      benchmark::ClobberMemory();
    }
    state.SetLabel(two ? "conv_winograd_2x3" : "conv_winograd_6x3");
  } else if (who == kIm2col) {
    const int32_t oh = int32_t(s.outH()), ow = int32_t(s.outW()), k3 = 3, st = 1, M = cout,
                  N = oh * ow, Kd = cin * 9;
    std::vector<float> cols(size_t(Kd) * N);
    Aligned gws(gen::sgemm_workspace_bytes_fma());
    const float alpha = 1.0f, beta = 0.0f;
    for (auto _ : state) {
      for (int g = 0; g < G; ++g) {
        gen::im2col_single_fp32_avx(x.data() + size_t(g) * cin * H * H, cols.data(), &cin, &H, &H,
                                    &oh, &ow, &k3, &k3, &pad, &pad, &st, &st, &one, &one);
        gen::sgemm_fma("N", "N", &M, &N, &Kd, &alpha, &Kd, w.data() + size_t(g) * cout * Kd, &N,
                       cols.data(), &beta, &N, y.data() + size_t(g) * cout * N, gws.p);
      }
      benchmark::ClobberMemory();
    }
    state.SetLabel("im2col + sgemm_fma, no bias");
  } else {
    if (G != 1 || !yew_x86_set_isa_flags(YEW_X86_ISA_FMA | YEW_X86_ISA_AVX | YEW_X86_ISA_SSE)) {
      state.SkipWithError("the library's forwards take one group at the FMA level");
      return;
    }
    const yew_x86::winograd::Variant *v =
        yew_x86::winograd::variantFor(who == kLibrary2 ? 6 : 8, 3, yew_x86::Level::kFma);
    if (!v) {
      state.SkipWithError("no FMA variant");
      return;
    }
    std::vector<float> packed(size_t(v->packed_size(C, K) / 4)), scratch(size_t(v->pack_scratch_floats));
    Aligned ws(v->workspace_size(H, H, C, 1, 1, K));
    v->pack_filter(w.data(), C, K, scratch.data(), packed.data());
    for (auto _ : state) {
      v->forward(x.data(), H, H, C, 1, 1, packed.data(), K, b.data(), ws.p, y.data());
      benchmark::ClobberMemory();
    }
    state.SetLabel(v->name);
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(s.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void shapes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"C", "H", "K", "g"});
  b->Args({64, 56, 64, 1});
  b->Args({128, 28, 128, 1});
  b->Args({256, 14, 256, 1});
  b->Args({128, 28, 128, 2});
  b->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
}

BENCHMARK_CAPTURE(conv, nchw_winograd_2x3, kWino2)->Apply(shapes);
BENCHMARK_CAPTURE(conv, nchw_winograd_6x3, kWino6)->Apply(shapes);
BENCHMARK_CAPTURE(conv, onednn_direct_nchw, kOneDnn)->Apply(shapes);
BENCHMARK_CAPTURE(conv, im2col_gemm, kIm2col)->Apply(shapes);
BENCHMARK_CAPTURE(conv, library_winograd_f2x3, kLibrary2)->Apply(shapes);
BENCHMARK_CAPTURE(conv, library_winograd_f6x3, kLibrary6)->Apply(shapes);

// The fused n16chw Winograd families (FMA, one group, batch 1, pad 1) with and without add +
// ReLU (the addend a tensor of the output's shape), beside oneDNN's direct convolution on data
// in its own layout (format any: a blocked layout, as ours; with a sum and a ReLU post-op when
// ours adds) and the operator library's nchw Winograd F(2x2)/F(6x6) (bias only: with add + ReLU
// it does less work). Filter transforms are not timed.
enum FusedContender { kFused2, kFused4, kFusedDist4, kFused6, kOneDnnAny, kLibraryF2, kLibraryF6 };

struct FusedEntries {
  decltype(&gen::conv_nchw16_fused_winograd_blk4x4_f3x3_execute) execute;
  decltype(&gen::conv_nchw16_fused_winograd_blk4x4_f3x3_workspace_bytes) workspace;
  decltype(&gen::conv_nchw16_fused_winograd_blk4x4_f3x3_transformed_filter_bytes) filterBytes;
  decltype(&gen::conv_nchw16_fused_winograd_blk4x4_f3x3_transform_filter) transform;
  const char *name;
};
#define YNCR_FUSED(prefix)                                                          \
  FusedEntries{gen::prefix##_execute, gen::prefix##_workspace_bytes,                \
               gen::prefix##_transformed_filter_bytes, gen::prefix##_transform_filter, #prefix}
const FusedEntries kFused[] = {YNCR_FUSED(conv_nchw16_fused_winograd_blk2x2_f3x3),
                               YNCR_FUSED(conv_nchw16_fused_winograd_blk4x4_f3x3),
                               YNCR_FUSED(conv_nchw16_fused_distributed_winograd_blk4x4_f3x3),
                               YNCR_FUSED(conv_nchw16_fused_winograd_blk6x6_f3x3)};
#undef YNCR_FUSED

// state: C (= K), H (= W), add + ReLU (0 or 1).
void fusedConv(benchmark::State &state, FusedContender who) {
  const int32_t C = int32_t(state.range(0)), H = int32_t(state.range(1)), one = 1, pad = 1;
  const bool addRelu = state.range(2) != 0;
  onednn_bench::ConvShape s{1, C, H, H, C, 3, 1, 1};
  const std::vector<float> x = randomFloats(size_t(C) * H * H, 1);
  const std::vector<float> w = randomFloats(size_t(C) * C * 9, 2);
  const std::vector<float> b = randomFloats(size_t(C), 3);
  const size_t image = size_t((C + 15) / 16 * 16) * H * H;
  if (who == kOneDnnAny) {
    s.anyData = true;
    s.sum = s.relu = addRelu;
    onednn_bench::Conv d(s);
    d.load(x.data(), w.data(), b.data());
    for (auto _ : state) d.execute();
    state.SetLabel(d.implementation());
  } else if (who == kLibraryF2 || who == kLibraryF6) {
    if (!yew_x86_set_isa_flags(YEW_X86_ISA_FMA | YEW_X86_ISA_AVX | YEW_X86_ISA_SSE)) {
      state.SkipWithError("no FMA level");
      return;
    }
    const yew_x86::winograd::Variant *v =
        yew_x86::winograd::variantFor(who == kLibraryF2 ? 6 : 8, 3, yew_x86::Level::kFma);
    if (!v) {
      state.SkipWithError("no FMA variant");
      return;
    }
    std::vector<float> packed(size_t(v->packed_size(C, C) / 4)), scratch(size_t(v->pack_scratch_floats));
    std::vector<float> y(size_t(C) * H * H);
    Aligned ws(v->workspace_size(H, H, C, 1, 1, C));
    v->pack_filter(w.data(), C, C, scratch.data(), packed.data());
    for (auto _ : state) {
      v->forward(x.data(), H, H, C, 1, 1, packed.data(), C, b.data(), ws.p, y.data());
      benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(v->name) + (addRelu ? ", nchw, no add/ReLU" : ", nchw"));
  } else {
    const FusedEntries &f = kFused[who];
    const std::vector<float> xb = randomFloats(image, 1), addend = randomFloats(image, 4);
    Aligned filter(f.filterBytes(&one, &C, &C)), y(int64_t(image) * 4);
    f.transform(w.data(), &one, &C, &C, filter.p);
    Aligned ws(f.workspace(&one, &one, &C, &C, &H, &H, &pad, &pad) + 64);
    const float *extra[1] = {addend.data()};
    const gen::ConvFusionRecord rec{addRelu ? 3u : 0u, 0, 1, extra, 0, nullptr, 0};
    for (auto _ : state) {
      f.execute(xb.data(), &one, &C, &one, &H, &H, &C, &pad, &pad, filter.p, b.data(), ws.p,
                y.p, &rec);
      benchmark::ClobberMemory();
    }
    state.SetLabel(f.name);
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(s.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void fusedShapes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"C", "H", "addrelu"});
  for (int addRelu : {0, 1}) {
    b->Args({64, 56, addRelu});
    b->Args({128, 28, addRelu});
    b->Args({256, 14, addRelu});
    b->Args({512, 7, addRelu});
  }
  b->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
}

BENCHMARK_CAPTURE(fusedConv, fused_winograd_2x2, kFused2)->Apply(fusedShapes);
BENCHMARK_CAPTURE(fusedConv, fused_winograd_4x4, kFused4)->Apply(fusedShapes);
BENCHMARK_CAPTURE(fusedConv, fused_distributed_winograd_4x4, kFusedDist4)->Apply(fusedShapes);
BENCHMARK_CAPTURE(fusedConv, fused_winograd_6x6, kFused6)->Apply(fusedShapes);
BENCHMARK_CAPTURE(fusedConv, onednn_direct_any, kOneDnnAny)->Apply(fusedShapes);
BENCHMARK_CAPTURE(fusedConv, library_winograd_f2x3_nchw, kLibraryF2)->Apply(fusedShapes);
BENCHMARK_CAPTURE(fusedConv, library_winograd_f6x3_nchw, kLibraryF6)->Apply(fusedShapes);

}  // namespace
