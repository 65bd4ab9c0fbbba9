// The runtime's product-based entries on one thread beside oneDNN (at most AVX2, each
// primitive's weights in its own layout, made before timing) and OpenBLAS: fully connected
// (M 1, 4, 16, 64 x K 2048 x N 1000, with bias) beside inner_product_forward and cblas_sgemm
// plus the bias pass; batched matrix multiply (8 x 128x64 by 64x128) beside matmul; GRU
// (T 50, B 1, I = H = 256) beside lbr_gru_forward (the same linear-before-reset cell); and the
// transposed convolution 4x4 s2 p1, 1x64x28x28 -> 32 beside deconvolution_forward. GFLOP/s
// counts 2 flops per multiply-add of the products (the GRU's gate math not counted). Run with
// --benchmark_enable_random_interleaving=true and read the medians of paired runs.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <stdlib.h>

#include <oneapi/dnnl/dnnl.hpp>
#include <unordered_map>
#include <vector>

#include "onednn_one_thread.h"
#include "openblas_one_thread.h"
#include "random_floats.h"
#include "yew/common/aligned_memory.h"
#include "yew/neuron/runtime/x86/generated/matmul.h"

namespace {

namespace x86 = yew::neuron::runtime::x86;
using dt = dnnl::memory::data_type;
using tag = dnnl::memory::format_tag;

using openblas_bench::rate;

// Owns one 64-byte aligned scratch buffer and frees it when the scope ends. Keep each object in
// place and pass the raw data pointer on: a copied Workspace would free the same buffer a second
// time.
struct Workspace {
  explicit Workspace(int64_t bytes) : data(yew::common::alignedAlloc(uint64_t(bytes), 64)) {}
  ~Workspace() { yew::common::alignedFree(data); }
  void *data;
};

// A oneDNN primitive with its memories (filled with small values) for one execute.
struct OneDnn {
  // Must stay declared before stream, which is built from it: members are initialised in the order
  // of their declaration.
  dnnl::engine engine{dnnl::engine::kind::cpu, 0};
  dnnl::stream stream{engine};
  std::unordered_map<int, dnnl::memory> args;
  dnnl::primitive primitive;
  // Takes a descriptor with a concrete layout. One made with tag::any has to be replaced by the
  // primitive descriptor's own choice, such as pd.weights_desc(). The map keeps a
  // reference-counted handle, so the buffer outlives the local m; a second add with the same arg
  // replaces the first.
  void add(int arg, const dnnl::memory::desc &md) {
    dnnl::memory m(md, engine);
    float *p = static_cast<float *>(m.get_data_handle());
    const size_t n = md.get_size() / sizeof(float);
    // The values cycle from -0.4 (i = 0) to 0.56 (i = 96) and are written straight into the
    // memory's own layout. So oneDNN works on other numbers than the runtime does: compare the
    // times, not the outputs.
    for (size_t i = 0; i < n; ++i) p[i] = 0.01f * float(i % 97) - 0.4f;
    args[arg] = m;
  }
  void run() {
    primitive.execute(stream, args);
    // Waits for the work to finish, so that a timed iteration covers the whole computation and not
    // just its submission.
    stream.wait();
  }
};

// Only fc tells kOpenBlas apart. The other benchmarks send every value but kOneDnn to the
// runtime's entry, so capturing kOpenBlas there would time the runtime under a wrong name.
enum class Who { kYew, kOneDnn, kOpenBlas };

void fc(benchmark::State &state, Who who) {
  const int M = int(state.range(0)), K = 2048, N = 1000;
  const std::vector<float> in = randomFloats(size_t(M) * K, 1), W = randomFloats(size_t(N) * K, 2),
                           bias = randomFloats(size_t(N), 3);
  std::vector<float> out(size_t(M) * N);
  if (who == Who::kOneDnn) {
    OneDnn d;
    // Only the weights are tag::any, which lets the primitive choose their layout. Source, bias
    // and destination stay plain, like the arrays the other contenders get.
    const dnnl::memory::desc src({M, K}, dt::f32, tag::nc), dst({M, N}, dt::f32, tag::nc),
        b({N}, dt::f32, tag::x), w({N, K}, dt::f32, tag::any);
    const dnnl::inner_product_forward::primitive_desc pd(
        {dnnl::prop_kind::forward_inference, src, w, b, dst}, d.engine);
    d.primitive = dnnl::inner_product_forward(pd);
    d.add(DNNL_ARG_SRC, src), d.add(DNNL_ARG_WEIGHTS, pd.weights_desc());
    d.add(DNNL_ARG_BIAS, b), d.add(DNNL_ARG_DST, dst);
    for (auto _ : state) d.run();
  } else {
    Workspace ws(x86::fc_fp32_workspace_bytes_fma());
    for (auto _ : state) {
      if (who == Who::kYew) {
        x86::fc_fp32_fma(in.data(), out.data(), ws.data, W.data(), bias.data(), &M, &K, &N);
      } else {
        // W is stored N x K, hence CblasTrans with a leading dimension of K: (M x K) times (K x N)
        // gives M x N. Beta 0 overwrites out on each iteration; otherwise the bias added below
        // would pile up from one iteration to the next.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, M, N, K, 1.0f, in.data(), K,
                    W.data(), K, 0.0f, out.data(), N);
        // Timed along with the product, because the other two contenders add the bias inside their
        // own call.
        for (int i = 0; i < M; ++i)
          for (int j = 0; j < N; ++j) out[size_t(i) * N + j] += bias[j];
      }
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  // For M = 1 this is 2 x 1 x 1000 x 2048 = 4,096,000 flops; the bias additions are left out for
  // every contender.
  rate(state, 2.0 * M * N * K);
}

void matmul(benchmark::State &state, Who who) {
  const int32_t batch = 8, m = 128, k = 64, n = 128;
  const std::vector<float> A = randomFloats(size_t(batch) * m * k, 4),
                           B = randomFloats(size_t(batch) * k * n, 5);
  std::vector<float> C(size_t(batch) * m * n);
  if (who == Who::kOneDnn) {
    OneDnn d;
    // All three layouts are fixed to plain abc, the second operand's too, so these descriptors can
    // serve for the memories directly, without asking the primitive descriptor.
    const dnnl::memory::desc a({batch, m, k}, dt::f32, tag::abc), b({batch, k, n}, dt::f32, tag::abc),
        c({batch, m, n}, dt::f32, tag::abc);
    d.primitive = dnnl::matmul(dnnl::matmul::primitive_desc({a, b, c}, d.engine));
    d.add(DNNL_ARG_SRC, a), d.add(DNNL_ARG_WEIGHTS, b), d.add(DNNL_ARG_DST, c);
    for (auto _ : state) d.run();
  } else {
    Workspace ws(x86::matmul_fp32_workspace_bytes_fma());
    for (auto _ : state) {
      // The sizes go in as m, n, k here but as M, K, N in fc. All are pointers to integers, so the
      // compiler will not notice a swap.
      x86::matmul_fp32_mode1_fma(A.data(), B.data(), &batch, &batch, &m, &n, &k, ws.data, C.data());
      benchmark::DoNotOptimize(C.data());
      benchmark::ClobberMemory();
    }
  }
  rate(state, 2.0 * batch * m * n * k);
}

void gru(benchmark::State &state, Who who) {
  const int32_t T = 50, B = 1, I = 256, H = 256, D = 1;
  if (who == Who::kOneDnn) {
    OneDnn d;
    // The weights' dimensions are layers, directions, input size, gates and H. The bias has 4
    // rows, not 3, because the linear-before-reset cell has one more bias for its recurrent term;
    // the runtime's entry takes two sets of 3 x H instead.
    const dnnl::memory::desc src({T, B, I}, dt::f32, tag::tnc), dst({T, B, H}, dt::f32, tag::tnc),
        iter({1, 1, B, H}, dt::f32, tag::ldnc), wl({1, 1, I, 3, H}, dt::f32, tag::any),
        wi({1, 1, H, 3, H}, dt::f32, tag::any), bias({1, 1, 4, H}, dt::f32, tag::ldgo);
    const dnnl::lbr_gru_forward::primitive_desc pd(
        {dnnl::prop_kind::forward_inference, dnnl::rnn_direction::unidirectional_left2right, src,
         iter, wl, wi, bias, dst, iter},
        d.engine);
    d.primitive = dnnl::lbr_gru_forward(pd);
    d.add(DNNL_ARG_SRC_LAYER, src), d.add(DNNL_ARG_SRC_ITER, iter);
    d.add(DNNL_ARG_WEIGHTS_LAYER, pd.weights_layer_desc());
    d.add(DNNL_ARG_WEIGHTS_ITER, pd.weights_iter_desc());
    d.add(DNNL_ARG_BIAS, bias), d.add(DNNL_ARG_DST_LAYER, dst), d.add(DNNL_ARG_DST_ITER, iter);
    // An inference primitive may need no workspace; its descriptor then has size 0 and no argument
    // is added.
    if (pd.workspace_desc().get_size()) d.add(DNNL_ARG_WORKSPACE, pd.workspace_desc());
    for (auto _ : state) d.run();
  } else {
    const std::vector<float> X = randomFloats(size_t(T) * B * I, 6), h0 = randomFloats(size_t(B) * H, 7),
                             W = randomFloats(size_t(3) * H * I, 8),
                             R = randomFloats(size_t(3) * H * H, 9),
                             Wb = randomFloats(size_t(3) * H, 10), Rb = randomFloats(size_t(3) * H, 11);
    std::vector<float> Y(size_t(T) * B * H), Yh(size_t(B) * H);
    const int32_t yes = 1;
    Workspace ws(x86::gru_fp32_workspace_bytes_fma(&B, &H, &yes));
    for (auto _ : state) {
      x86::gru_fp32_fma(&T, &B, &I, &H, &D, X.data(), h0.data(), W.data(), R.data(), Wb.data(),
                        Rb.data(), nullptr, nullptr, nullptr, nullptr,
                        static_cast<float *>(ws.data), Y.data(), Yh.data());
      benchmark::DoNotOptimize(Y.data());
      benchmark::ClobberMemory();
    }
  }
  rate(state, 2.0 * T * B * 3.0 * H * (I + H));
}

void deconv(benchmark::State &state, Who who) {
  const int32_t N = 1, Ci = 64, Hi = 28, Wi = 28, Co = 32, k = 4, s = 2, p = 1, one = 1;
  // The inverse of the convolution size formula: (28 - 1) x 2 - 2 x 1 + 4 = 56, so stride 2
  // doubles each side.
  const int32_t Ho = (Hi - 1) * s - 2 * p + k, Wo = (Wi - 1) * s - 2 * p + k;
  if (who == Who::kOneDnn) {
    OneDnn d;
    const dnnl::memory::desc src({N, Ci, Hi, Wi}, dt::f32, tag::nchw),
        dst({N, Co, Ho, Wo}, dt::f32, tag::nchw), w({Co, Ci, k, k}, dt::f32, tag::any),
        b({Co}, dt::f32, tag::x);
    const dnnl::deconvolution_forward::primitive_desc pd(
        {dnnl::prop_kind::forward_inference, dnnl::algorithm::deconvolution_direct, src, w, b,
         dst, {s, s}, {p, p}, {p, p}},
        d.engine);
    d.primitive = dnnl::deconvolution_forward(pd);
    d.add(DNNL_ARG_SRC, src), d.add(DNNL_ARG_WEIGHTS, pd.weights_desc());
    d.add(DNNL_ARG_BIAS, b), d.add(DNNL_ARG_DST, dst);
    for (auto _ : state) d.run();
  } else {
    const std::vector<float> X = randomFloats(size_t(N) * Ci * Hi * Wi, 12),
                             Wt = randomFloats(size_t(Ci) * Co * k * k, 13), b = randomFloats(Co, 14);
    std::vector<float> out(size_t(N) * Co * Ho * Wo);
    Workspace ws(x86::deconv_gemm_fp32_workspace_bytes(&N, &Hi, &Wi, &Co, &k, &k, &s, &s, &p, &p));
    for (auto _ : state) {
      x86::deconv_gemm_fp32(X.data(), out.data(), ws.data, Wt.data(), b.data(), &Hi, &Wi, &Ho, &Wo,
                            &N, &Ci, &Co, &k, &k, &s, &s, &p, &p, &one, &one);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  // Counted over input positions, since each input value is spread over a k x k patch in every
  // output channel: 2 x 64 x 32 x 16 x 784 = 51,380,224 flops.
  rate(state, 2.0 * N * Ci * Co * k * k * Hi * Wi);
}

void fcArgs(benchmark::internal::Benchmark *b) {
  for (int M : {1, 4, 16, 64}) b->Arg(M);
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}
// Sets no argument, so the benchmarks registered with it must not read state.range; their shapes
// are constants in the functions.
void once(benchmark::internal::Benchmark *b) {
  b->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK_CAPTURE(fc, yew_fma, Who::kYew)->Apply(fcArgs);
BENCHMARK_CAPTURE(fc, onednn_inner_product_avx2, Who::kOneDnn)->Apply(fcArgs);
BENCHMARK_CAPTURE(fc, openblas_sgemm_plus_bias, Who::kOpenBlas)->Apply(fcArgs);
BENCHMARK_CAPTURE(matmul, yew_fma, Who::kYew)->Apply(once);
BENCHMARK_CAPTURE(matmul, onednn_matmul_avx2, Who::kOneDnn)->Apply(once);
BENCHMARK_CAPTURE(gru, yew_fma, Who::kYew)->Apply(once);
BENCHMARK_CAPTURE(gru, onednn_lbr_gru_avx2, Who::kOneDnn)->Apply(once);
BENCHMARK_CAPTURE(deconv, yew_gemm_col2im, Who::kYew)->Apply(once);
BENCHMARK_CAPTURE(deconv, onednn_deconvolution_avx2, Who::kOneDnn)->Apply(once);
