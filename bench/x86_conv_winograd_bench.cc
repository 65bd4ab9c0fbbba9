// The Winograd convolutions (algorithms 6, 7 and 8 at the FMA level) beside oneDNN's
// convolution_forward with algorithm::convolution_auto (AVX2 at most, one thread, weights and
// input reordered to its chosen layouts beforehand) on 3x3 stride-1 layers of batch 1. Filter
// packing is outside the timed loop. GFLOP/s counts the direct convolution's 2*Cout*Cin*9*Ho*Wo.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <oneapi/dnnl/dnnl.hpp>
#include <random>
#include <vector>

#include "conv/winograd/winograd_table.h"
#include "yew_x86.h"

namespace {

// A square layer: hw is both height and width, and c is both the input and the output channel
// count. The 3x3 kernel with padding 1 and stride 1 keeps the plane size, so input and output
// buffers have the same number of floats.
struct Layer {
  int hw, c;
};
// Halving hw while doubling c keeps hw * c at 3584, so each row costs the same 18 * 3584 * 3584,
// about 0.231 GFLOP, in direct arithmetic.
constexpr Layer kLayers[] = {{56, 64}, {28, 128}, {14, 256}, {7, 512}};

// A fixed seed gives repeatable data; both benchmarks use seeds 1, 2 and 3 for input, weights and
// bias, so they convolve the same numbers.
std::vector<float> randomFloats(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float &x : v) x = u(rng);
  return v;
}

double directFlops(const Layer &l) { return 2.0 * l.c * l.c * 9.0 * l.hw * l.hw; }

// kIsRate divides the counter by elapsed time, so the value passed in is the total over all
// iterations. This must run after the timed loop.
void setRate(benchmark::State &state, const Layer &l) {
  state.counters["GFLOP/s"] = benchmark::Counter(directFlops(l) * 1e-9 * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_Winograd(benchmark::State &state, int algorithm) {
  const Layer l = kLayers[state.range(0)];
  if (!yew_x86_set_isa_flags(YEW_X86_ISA_FMA | YEW_X86_ISA_AVX | YEW_X86_ISA_SSE)) {
    state.SkipWithError("no FMA level");
    return;
  }
  // The lookup may yield null or a variant of another level, so both are tested before any
  // function pointer of v is called.
  const yew_x86::winograd::Variant *v =
      yew_x86::winograd::variantFor(algorithm, 3, yew_x86::Level::kFma);
  if (!v || v->level != yew_x86::Level::kFma) {
    state.SkipWithError("no FMA variant");
    return;
  }
  const int64_t ws_bytes = v->workspace_size(l.hw, l.hw, l.c, 1, 1, l.c);
  const int64_t packed_bytes = v->packed_size(l.c, l.c);
  // The sizes are computed first but used only once check accepts the shape and neither size is
  // negative; a negative one cast to size_t would ask for a huge allocation.
  if (!v->check(l.hw, l.hw, l.c, 3, 3, 1, 1, 1, 1, l.c) || ws_bytes < 0 || packed_bytes < 0) {
    state.SkipWithError("does not apply");
    return;
  }
  const std::vector<float> input = randomFloats(size_t(l.c) * l.hw * l.hw, 1);
  const std::vector<float> weights = randomFloats(size_t(l.c) * l.c * 9, 2);
  const std::vector<float> bias = randomFloats(size_t(l.c), 3);
  // packed_size is in bytes, hence the division by 4, while pack_scratch_floats is already a count
  // of floats.
  std::vector<float> packed(size_t(packed_bytes / 4)), out(size_t(l.c) * l.hw * l.hw);
  std::vector<float> scratch(size_t(v->pack_scratch_floats));
  // aligned_alloc wants a size that is a multiple of the alignment, so bytes are rounded up: 100
  // becomes 163 / 64 * 64 = 128. Every early return lies above this line, so the one free below is
  // enough.
  void *ws = aligned_alloc(64, size_t((ws_bytes + 63) / 64 * 64));
  v->pack_filter(weights.data(), l.c, l.c, scratch.data(), packed.data());
  for (auto _ : state) {
    v->forward(input.data(), l.hw, l.hw, l.c, 1, 1, packed.data(), l.c, bias.data(), ws,
               out.data());
    benchmark::DoNotOptimize(out.data());
  }
  free(ws);
  setRate(state, l);
  state.SetLabel(v->name);
}

void BM_OneDnn(benchmark::State &state) {
  const Layer l = kLayers[state.range(0)];
  using namespace dnnl;
  omp_set_num_threads(1);
  engine eng(engine::kind::cpu, 0);
  stream strm(eng);
  const memory::dims src_d{1, l.c, l.hw, l.hw}, w_d{l.c, l.c, 3, 3}, b_d{l.c};
  const auto any = memory::format_tag::any;
  // The any tag leaves the layout of source, weights and destination to the primitive; the bias is
  // a plain vector.
  const memory::desc src_any(src_d, memory::data_type::f32, any),
      w_any(w_d, memory::data_type::f32, any), b_md(b_d, memory::data_type::f32, memory::format_tag::x),
      dst_any(src_d, memory::data_type::f32, any);
  const convolution_forward::desc desc(prop_kind::forward_inference, algorithm::convolution_auto,
                                       src_any, w_any, b_md, dst_any, {1, 1}, {1, 1}, {1, 1});
  const convolution_forward::primitive_desc pd(desc, eng);
  std::vector<float> input = randomFloats(size_t(l.c) * l.hw * l.hw, 1);
  std::vector<float> weights = randomFloats(size_t(l.c) * l.c * 9, 2);
  std::vector<float> bias = randomFloats(size_t(l.c), 3);
  // These memory objects only wrap the vectors, which must therefore outlive them; src, w and dst
  // below own buffers in the layouts the primitive chose.
  memory src_plain({src_d, memory::data_type::f32, memory::format_tag::nchw}, eng, input.data());
  memory w_plain({w_d, memory::data_type::f32, memory::format_tag::oihw}, eng, weights.data());
  memory b_mem(b_md, eng, bias.data());
  memory src(pd.src_desc(), eng), w(pd.weights_desc(), eng), dst(pd.dst_desc(), eng);
  reorder(src_plain, src).execute(strm, src_plain, src);
  reorder(w_plain, w).execute(strm, w_plain, w);
  // Reorders must be finished before the timed loop starts, or their cost would leak into the
  // first iteration.
  strm.wait();
  convolution_forward conv(pd);
  for (auto _ : state) {
    conv.execute(strm, {{DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, w}, {DNNL_ARG_BIAS, b_mem},
                        {DNNL_ARG_DST, dst}});
    // Execution on a stream may be asynchronous, so waiting makes each iteration include its
    // finished work.
    strm.wait();
  }
  setRate(state, l);
  // The label records which implementation convolution_auto picked, which can differ from row to
  // row.
  state.SetLabel(pd.impl_info_str());
}

// oneDNN reads its instruction-set cap once, before its first primitive.
[[maybe_unused]] const bool kCapped = setenv("ONEDNN_MAX_CPU_ISA", "AVX2", 1) == 0 &&
                     setenv("DNNL_MAX_CPU_ISA", "AVX2", 1) == 0;

// Each argument is a row index of kLayers, so the bound 4 has to follow the length of that table.
void layerArgs(benchmark::internal::Benchmark *b) {
  for (int i = 0; i < 4; ++i) b->Arg(i);
  b->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
}

BENCHMARK_CAPTURE(BM_Winograd, alg6_f2x3, 6)->Apply(layerArgs);
BENCHMARK_CAPTURE(BM_Winograd, alg7_f4x3, 7)->Apply(layerArgs);
BENCHMARK_CAPTURE(BM_Winograd, alg8_f6x3, 8)->Apply(layerArgs);
BENCHMARK(BM_OneDnn)->Apply(layerArgs);

}  // namespace
