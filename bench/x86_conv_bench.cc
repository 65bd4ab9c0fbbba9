// Convolution, one thread: the operator library's direct 3x3/5x5 path and its generic path
// (column matrix and matrix multiplication) beside oneDNN's convolution_forward, capped at AVX2
// and one thread in code, on the same NCHW data and in its own blocked layout (reorders of the
// data left out), in the same run. Weight packing and oneDNN's weight reorder stay outside the
// timed loops. Report the medians of 10 repetitions beside the load average.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "yew_x86.h"
#include "yew_x86_conv.h"

namespace {

// Runs each shape of kShapes through the direct, matrix-multiplication and oneDNN convolutions and
// rates them all by the same flop count. Shape derives padding, output size and flops, Data fills
// the operands from a fixed seed so that every route sees equal values, and Buffer owns workspaces
// and packed weights. A case receives an index into kShapes, and for the direct path an FMA flag,
// through state.range. It does its setup first, so the loop holds little but the forward call.
struct Shape {
  int C, H, W, K, k, s;
  int pad() const { return k / 2; }
  // Integer division rounds down. For H 56, k 3 and s 2, pad is 1 and (56 + 2 - 3) / 2 + 1 = 27 +
  // 1 = 28; with s 1 the height stays 56.
  int Ho() const { return (H + 2 * pad() - k) / s + 1; }
  int Wo() const { return (W + 2 * pad() - k) / s + 1; }
  // Counts a multiply and an add per weight use and leaves out the bias. The leading 2.0 keeps the
  // whole product in double. The first shape gives 2 * 64 * 56 * 56 * 64 * 9, about 0.231e9.
  double flops() const { return 2.0 * K * Ho() * Wo() * C * k * k; }
};

// Fields are C, H, W, K, k, s. The position in this table is the "shape" number in the results, so
// reordering the rows changes what a reported case means.
const Shape kShapes[] = {
    {64, 56, 56, 64, 3, 1}, {128, 28, 28, 128, 3, 1}, {256, 14, 14, 256, 3, 1},
    {64, 56, 56, 128, 3, 2}, {32, 28, 28, 64, 5, 1},
};

struct Data {
  std::vector<float> in, w, bias, out;
  explicit Data(const Shape &s)
      : in(size_t(s.C) * s.H * s.W), w(size_t(s.K) * s.C * s.k * s.k), bias(s.K),
        out(size_t(s.K) * s.Ho() * s.Wo()) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1, 1);
    for (float &v : in) v = d(rng);
    for (float &v : w) v = d(rng);
    for (float &v : bias) v = d(rng);
  }
};

// Frees its block on destruction, so keep it a local and hand out p; a copy would free the same
// block twice.
struct Buffer {
  float *p = nullptr;
  explicit Buffer(int64_t bytes) {
    void *v = nullptr;
    uniX86Malloc(&v, size_t(bytes));
    p = static_cast<float *>(v);
  }
  ~Buffer() { uniX86Free(p); }
};

void label(benchmark::State &state, const Shape &s) {
  // This counter kind multiplies the value by the iterations and divides by the time: 0.231 per
  // iteration at 5 ms each reads about 46 GFLOP/s.
  state.counters["GFLOP/s"] =
      benchmark::Counter(s.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Direct(benchmark::State &state) {
  const Shape &s = kShapes[state.range(0)];
  const bool fma = state.range(1) != 0;
  Data d(s);
  // All five functions must come from the same family, since the sizes and the packed weights made
  // by one are used by its own forward.
  auto supported = fma ? yew_x86_conv_direct_supported_fma : yew_x86_conv_direct_supported_avx;
  auto ws_size = fma ? yew_x86_conv_direct_workspace_size_fma : yew_x86_conv_direct_workspace_size_avx;
  auto packed_size = fma ? yew_x86_conv_direct_packed_size_fma : yew_x86_conv_direct_packed_size_avx;
  auto pack = fma ? yew_x86_conv_direct_pack_fma : yew_x86_conv_direct_pack_avx;
  auto forward = fma ? yew_x86_conv_direct_forward_fma : yew_x86_conv_direct_forward_avx;
  // Tested before any of the chosen functions is called, so a CPU without FMA skips the case.
  if (fma && !(yew_x86_get_cpu_info()->isa_flags & YEW_X86_ISA_FMA)) {
    state.SkipWithError("no FMA");
    return;
  }
  if (!supported(s.H, s.W, s.C, s.k, s.k, s.s, s.s, s.pad(), s.pad())) {
    state.SkipWithError("not supported");
    return;
  }
  Buffer ws(ws_size(s.H, s.W, s.C, s.s, s.s, s.pad(), s.pad(), s.k, s.k, s.K));
  Buffer packed(packed_size(s.C, s.K, s.k, s.k));
  pack(d.w.data(), s.K, s.C, s.k, s.k, s.s, s.s, packed.p);
  for (auto _ : state) {
    forward(d.in.data(), s.H, s.W, s.C, s.s, s.s, s.pad(), s.pad(), d.w.data(), packed.p, s.k,
            s.k, s.K, ws.p, d.out.data(), d.bias.data());
    benchmark::DoNotOptimize(d.out.data());
  }
  label(state, s);
}

void BM_Gemm(benchmark::State &state) {
  const Shape &s = kShapes[state.range(0)];
  Data d(s);
  Buffer ws(yew_x86_conv_gemm_workspace_size(1, s.H, s.W, s.C, s.Ho(), s.Wo(), s.k, s.k, s.s,
                                             s.s, s.pad(), s.pad(), 1, 1, s.K));
  for (auto _ : state) {
    yew_x86_conv_gemm_forward(1, 1, d.in.data(), s.H, s.W, s.C, s.k, s.k, d.w.data(), s.pad(),
                              s.pad(), s.s, s.s, 1, 1, s.Ho(), s.Wo(), s.K, d.bias.data(), ws.p,
                              d.out.data());
    benchmark::DoNotOptimize(d.out.data());
  }
  label(state, s);
}

void oneDnn(benchmark::State &state, bool blocked) {
  const Shape &s = kShapes[state.range(0)];
  Data d(s);
  onednn_bench::ConvShape cs{1, s.C, s.H, s.W, s.K, s.k, s.s, s.pad()};
  cs.anyData = blocked;
  onednn_bench::Conv conv(cs);
  std::copy(d.in.begin(), d.in.end(), conv.src());
  std::copy(d.w.begin(), d.w.end(), conv.weights());
  std::copy(d.bias.begin(), d.bias.end(), conv.bias());
  // Operands are already in place when prepare() runs, and it stays ahead of the loop, so its work
  // is not timed.
  conv.prepare();
  for (auto _ : state) conv.execute();
  // Shows in the results which oneDNN implementation ran.
  state.SetLabel(conv.implementation());
  label(state, s);
}

void BM_OneDnn(benchmark::State &state) { oneDnn(state, false); }
void BM_OneDnnBlocked(benchmark::State &state) { oneDnn(state, true); }

void shapes(benchmark::internal::Benchmark *b) {
  for (int i = 0; i < int(sizeof(kShapes) / sizeof(kShapes[0])); ++i) b->Args({i});
  b->ArgNames({"shape"});
}
void directShapes(benchmark::internal::Benchmark *b) {
  // Five shapes with both flags make ten cases, the FMA one first for each shape.
  for (int i = 0; i < int(sizeof(kShapes) / sizeof(kShapes[0])); ++i)
    for (int fma : {1, 0}) b->Args({i, fma});
  b->ArgNames({"shape", "fma"});
}
void common(benchmark::internal::Benchmark *b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_Direct)->Apply(directShapes)->Apply(common);
BENCHMARK(BM_Gemm)->Apply(shapes)->Apply(common);
BENCHMARK(BM_OneDnn)->Apply(shapes)->Apply(common);
BENCHMARK(BM_OneDnnBlocked)->Apply(shapes)->Apply(common);
