// The compiled-graph runtime's convolution by im2col and GEMM (conv_gemm_execute_fma and _sse,
// bias pass included) on one thread, beside oneDNN's convolution_forward on the same NCHW data
// (weights reordered beforehand, at most AVX2) and the runtime's im2col followed by OpenBLAS's
// cblas_sgemm (no bias: a little less work). Run with OPENBLAS_CORETYPE=Haswell so OpenBLAS
// keeps to its 256-bit kernels. GFLOP/s counts 2 flops per multiply-add. Each case runs 10
// repetitions; read the medians, with --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "onednn_conv.h"
#include "random_floats.h"
#include "yew/common/aligned_memory.h"
#include "yew/generated/gemm.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_gemm.h"

extern "C" void omp_set_num_threads(int) __attribute__((weak));

namespace {

namespace gen = yew::generated;

const bool kOneThread = [] {
  setenv("OMP_NUM_THREADS", "1", 1);
  if (omp_set_num_threads) omp_set_num_threads(1);
  openblas_set_num_threads(1);
  dnnl::set_max_cpu_isa(dnnl::cpu_isa::avx2);
  return true;
}();

enum class Who { kFma, kSse, kOneDnn, kOpenBlas };

struct Aligned {
  explicit Aligned(int64_t bytes)
      : p(static_cast<float *>(yew::common::alignedAlloc(bytes > 0 ? bytes : 64, 64))) {}
  ~Aligned() { yew::common::alignedFree(p); }
  float *p;
};

// state: C, H, K (output channels), filter, stride.
void conv(benchmark::State &state, Who who) {
  const int C = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
  const int K = static_cast<int>(state.range(2)), k = static_cast<int>(state.range(3));
  const int S = static_cast<int>(state.range(4)), pad = k / 2, one = 1;
  const onednn_bench::ConvShape s{1, C, H, H, K, k, S, pad};
  const int OH = static_cast<int>(s.outH());
  const std::vector<float> x = randomFloats(static_cast<size_t>(C) * H * H, 1);
  const std::vector<float> w = randomFloats(static_cast<size_t>(K) * C * k * k, 2);
  const std::vector<float> b = randomFloats(static_cast<size_t>(K), 3);
  std::vector<float> y(static_cast<size_t>(K) * OH * OH);
  if (who == Who::kOneDnn) {
    onednn_bench::Conv d(s);
    std::copy(x.begin(), x.end(), d.src());
    std::copy(w.begin(), w.end(), d.weights());
    std::copy(b.begin(), b.end(), d.bias());
    d.prepare();
    for (auto _ : state) d.execute();
    state.SetLabel(d.implementation());
  } else if (who == Who::kOpenBlas) {
    const int M = OH * OH, depth = C * k * k;
    Aligned col(int64_t{4} * depth * M);
    const float *images[] = {x.data()};
    float *cols[] = {col.p};
    // A pointwise filter reads the input as it stands, as the runtime's entries do.
    const bool pointwise = k == 1 && S == 1;
    for (auto _ : state) {
      if (!pointwise)
        gen::im2col_fp32_avx(images, cols, &one, &C, &H, &H, &OH, &OH, &k, &k, &pad, &pad, &S,
                             &S, &one, &one);
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, K, M, depth, 1.0f, w.data(), depth,
                  pointwise ? x.data() : col.p, M, 0.0f, y.data(), M);
      benchmark::ClobberMemory();
    }
    state.SetLabel("im2col + cblas_sgemm, no bias");
  } else {
    const bool fma = who == Who::kFma;
    Aligned ws((fma ? gen::conv_gemm_workspace_bytes_fma : gen::conv_gemm_workspace_bytes_sse)(
        &one, &one, &OH, &OH, &C, &k, &k, &S, &S, &pad, &pad));
    const auto entry = fma ? gen::conv_gemm_execute_fma : gen::conv_gemm_execute_sse;
    for (auto _ : state) {
      entry(x.data(), y.data(), ws.p, w.data(), b.data(), &H, &H, &OH, &OH, &one, &one, &C, &K,
            &k, &k, &S, &S, &pad, &pad, &one, &one);
      benchmark::ClobberMemory();
    }
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(s.flops() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void shapes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"C", "H", "K", "k", "s"});
  b->Args({64, 56, 64, 3, 1});
  b->Args({128, 28, 256, 3, 2});
  b->Args({256, 14, 1024, 1, 1});  // pointwise: no column matrix
  b->Args({3, 224, 64, 7, 2});
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}
BENCHMARK_CAPTURE(conv, runtime_fma, Who::kFma)->Apply(shapes);
BENCHMARK_CAPTURE(conv, runtime_sse, Who::kSse)->Apply(shapes);
BENCHMARK_CAPTURE(conv, onednn_avx2, Who::kOneDnn)->Apply(shapes);
BENCHMARK_CAPTURE(conv, im2col_openblas, Who::kOpenBlas)->Apply(shapes);

}  // namespace
