// The runtime's normalisation entries on one thread beside oneDNN (capped at AVX2, inference)
// in the same layout and run: batch normalisation with stored statistics on 1x256x56x56 in nchw
// and n16chw (oneDNN: nChw16c, and nChw8c, its own layout at AVX2), layer normalisation of 128
// rows of 768 (oneDNN adds eps to the variance, ours to the standard deviation: same work), LRN
// of size 5 across the channels of 1x96x55x55 and softmax of 1000 rows of 1000. GB/s counts the input and output bytes. Each
// yardstick's output is compared with ours once before timing. Read ratios of interleaved
// repetitions:
//   bench_yncr_norm_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "onednn_one_thread.h"
#include "yew/neuron/runtime/x86/generated/norm.h"

namespace {

std::vector<float> randoms(size_t n, unsigned seed, float lo, float hi) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  std::vector<float> v(n);
  for (float &x : v) x = u(gen);
  return v;
}

// One case: input and output of `count` floats, ours and the yardstick writing `out`.
struct Case {
  std::vector<float> in, out;
  std::function<void()> ours, onednn;
  std::string impl;  // oneDNN's implementation, for the label
  // The yardstick's own arrays when it runs in a blocked layout of `block` channels (nChw8c),
  // and its output in nchw order for the check.
  std::vector<float> yin, yout;
  std::function<std::vector<float>()> yardOut;
};

constexpr float kEps = 1e-5f;
constexpr int32_t kBnN = 1, kBnC = 256, kBnH = 56, kBnW = 56;
const std::vector<float> kMean = randoms(kBnC, 2, -1, 1), kVar = randoms(kBnC, 3, 0.5f, 2);

struct OneDnn {
  dnnl::engine engine{dnnl::engine::kind::cpu, 0};
  dnnl::stream stream{engine};
};
OneDnn &dnn() {
  static OneDnn d;
  return d;
}

dnnl::memory mem(const dnnl::memory::desc &d, const float *p) {
  return dnnl::memory(d, dnn().engine, const_cast<float *>(p));
}

// The primitive's execute on its arguments, then a wait.
template <class P>
std::function<void()> executes(const P &prim, std::unordered_map<int, dnnl::memory> args) {
  return [prim, args] {
    prim.execute(dnn().stream, args);
    dnn().stream.wait();
  };
}

// oneDNN's batch normalisation with the stored statistics, in a layout, as k's yardstick.
void onednnBatchNorm(Case *k, dnnl::memory::format_tag layout, const float *in, float *out) {
  const dnnl::memory::desc md({kBnN, kBnC, kBnH, kBnW}, dnnl::memory::data_type::f32, layout);
  const dnnl::memory::desc sd({kBnC}, dnnl::memory::data_type::f32, dnnl::memory::format_tag::a);
  const dnnl::batch_normalization_forward::desc d(dnnl::prop_kind::forward_inference, md, kEps,
                                                  dnnl::normalization_flags::use_global_stats);
  const auto pd = dnnl::batch_normalization_forward::primitive_desc(d, dnn().engine);
  const dnnl::batch_normalization_forward prim(pd);
  k->impl = pd.impl_info_str();
  auto src = mem(md, in), dst = mem(md, out);
  auto m = mem(sd, kMean.data()), v = mem(sd, kVar.data());
  k->onednn = executes(prim, {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, dst}, {DNNL_ARG_MEAN, m},
                               {DNNL_ARG_VARIANCE, v}});
}

Case *batchNorm(bool blocked) {
  Case *k = new Case;  // lives for the program, as do the others
  k->in = randoms(size_t(kBnN) * kBnC * kBnH * kBnW, 1, -3, 3);
  k->out.assign(k->in.size(), 0.0f);
  k->ours = [k, blocked] {
    (blocked ? batch_norm_fp32_nchw16_avx : batch_norm_fp32_nchw_avx)(
        &kBnN, &kBnC, &kBnH, &kBnW, k->in.data(), &kEps, kMean.data(), kVar.data(), k->out.data());
  };
  onednnBatchNorm(k, blocked ? dnnl::memory::format_tag::nChw16c : dnnl::memory::format_tag::nchw,
                  k->in.data(), k->out.data());
  return k;
}

// oneDNN in its own AVX2 layout, nChw8c; ours stays nchw for the check.
Case *batchNorm8c() {
  Case *k = batchNorm(false);
  const int64_t S = int64_t(kBnH) * kBnW;
  auto blockedAt = [S](int64_t ch, int64_t p) { return (ch / 8 * S + p) * 8 + ch % 8; };
  k->yin.assign(k->in.size(), 0.0f);
  k->yout.assign(k->in.size(), 0.0f);
  for (int64_t ch = 0; ch < kBnC; ++ch)
    for (int64_t p = 0; p < S; ++p) k->yin[size_t(blockedAt(ch, p))] = k->in[size_t(ch * S + p)];
  k->yardOut = [k, S, blockedAt] {
    std::vector<float> v(k->yout.size());
    for (int64_t ch = 0; ch < kBnC; ++ch)
      for (int64_t p = 0; p < S; ++p) v[size_t(ch * S + p)] = k->yout[size_t(blockedAt(ch, p))];
    return v;
  };
  onednnBatchNorm(k, dnnl::memory::format_tag::nChw8c, k->yin.data(), k->yout.data());
  return k;
}

Case *layerNorm() {
  Case *k = new Case;
  k->in = randoms(128 * 768, 4, -2, 2);
  k->out.assign(k->in.size(), 0.0f);
  k->ours = [k] {
    const int64_t outer = 128, inner = 768;
    layernorm_fp32_nchw_sse(k->in.data(), nullptr, nullptr, k->out.data(), &outer, &inner, false,
                            kEps);
  };
  const dnnl::memory::desc md({128, 768}, dnnl::memory::data_type::f32, dnnl::memory::format_tag::ab);
  const dnnl::layer_normalization_forward::desc d(dnnl::prop_kind::forward_inference, md, kEps,
                                                  dnnl::normalization_flags::none);
  auto pd = dnnl::layer_normalization_forward::primitive_desc(d, dnn().engine);
  const dnnl::layer_normalization_forward prim(pd);
  k->impl = pd.impl_info_str();
  auto src = mem(md, k->in.data()), dst = mem(md, k->out.data());
  auto *stats = new std::vector<float>(256, 0.0f);  // lives for the program
  auto m = mem(pd.mean_desc(), stats->data()), v = mem(pd.variance_desc(), stats->data() + 128);
  k->onednn = executes(prim, {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, dst}, {DNNL_ARG_MEAN, m},
                               {DNNL_ARG_VARIANCE, v}});
  return k;
}

Case *lrn() {
  Case *k = new Case;
  const int32_t n = 1, c = 96, hw = 55 * 55, size = 5, h = 55, w = 55;
  k->in = randoms(size_t(c) * hw, 5, -2, 2);
  k->out.assign(k->in.size(), 0.0f);
  auto ws = std::make_shared<std::vector<float>>(
      size_t(lrn_fp32_workspace_bytes(&n, &c, &h, &w, &size) / 4));
  k->ours = [k, ws] {
    lrn_fp32(1, 96, 55 * 55, k->in.data(), 5, 1e-4f, 0.75f, 1.0f, ws->data(), k->out.data());
  };
  const dnnl::memory::desc md({1, 96, 55, 55}, dnnl::memory::data_type::f32,
                              dnnl::memory::format_tag::nchw);
  const dnnl::lrn_forward::desc d(dnnl::prop_kind::forward_inference,
                                  dnnl::algorithm::lrn_across_channels, md, 5, 1e-4f, 0.75f, 1.0001f);
  const auto pd = dnnl::lrn_forward::primitive_desc(d, dnn().engine);
  const dnnl::lrn_forward prim(pd);
  k->impl = pd.impl_info_str();
  auto src = mem(md, k->in.data()), dst = mem(md, k->out.data());
  k->onednn = executes(prim, {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, dst}});
  return k;
}

Case *softmax() {
  Case *k = new Case;
  k->in = randoms(1000 * 1000, 6, -8, 8);
  k->out.assign(k->in.size(), 0.0f);
  k->ours = [k] {
    const int32_t outer = 1000, length = 1000, inner = 1;
    softmax_fp32(k->in.data(), &outer, &length, &inner, k->out.data());
  };
  const dnnl::memory::desc md({1000, 1000}, dnnl::memory::data_type::f32, dnnl::memory::format_tag::ab);
  const dnnl::softmax_forward::desc d(dnnl::prop_kind::forward_inference, md, 1);
  const auto pd = dnnl::softmax_forward::primitive_desc(d, dnn().engine);
  const dnnl::softmax_forward prim(pd);
  k->impl = pd.impl_info_str();
  auto src = mem(md, k->in.data()), dst = mem(md, k->out.data());
  k->onednn = executes(prim, {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, dst}});
  return k;
}

struct Named {
  const char *what;
  Case *c;
  double tolerance;  // of the one comparison before timing
};
std::vector<Named> &cases() {
  static std::vector<Named> all = {
      {"batch_norm global nchw 1x256x56x56", batchNorm(false), 1e-4},
      {"batch_norm global n16chw 1x256x56x56", batchNorm(true), 1e-4},
      {"layer_norm 128x768", layerNorm(), 1e-3},
      {"lrn 5 1x96x55x55", lrn(), 1e-4},
      {"softmax 1000x1000", softmax(), 1e-4},
      {"batch_norm global nChw8c 1x256x56x56", batchNorm8c(), 1e-4},
  };
  return all;
}

void run(benchmark::State &state, size_t index, bool yardstick) {
  Named &n = cases()[index];
  if (yardstick) {
    n.c->ours();
    const std::vector<float> want = n.c->out;
    n.c->onednn();
    const std::vector<float> got = n.c->yardOut ? n.c->yardOut() : n.c->out;
    for (size_t i = 0; i < want.size(); ++i)
      if (std::fabs(want[i] - got[i]) > n.tolerance * std::max(1.0f, std::fabs(want[i]))) {
        state.SkipWithError("oneDNN's output differs from ours");
        return;
      }
  }
  const std::function<void()> &fn = yardstick ? n.c->onednn : n.c->ours;
  for (auto _ : state) {
    fn();
    benchmark::ClobberMemory();
  }
  if (yardstick) state.SetLabel(n.c->impl);
  const int64_t bytes = int64_t(n.c->in.size() + n.c->out.size()) * 4;
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["GB/s"] = benchmark::Counter(double(bytes), benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
}

#define YNCR_NORM_BENCH(name, index, yardstick)                                           \
  void BM_##name(benchmark::State &state) { run(state, index, yardstick); }               \
  BENCHMARK(BM_##name)->Unit(benchmark::kMicrosecond)->Name(std::string(#name " ") +      \
                                                              cases()[index].what);

YNCR_NORM_BENCH(ours_batch_norm_nchw_avx, 0, false)
YNCR_NORM_BENCH(onednn_batch_norm_nchw, 0, true)
YNCR_NORM_BENCH(ours_batch_norm_nchw16_avx, 1, false)
YNCR_NORM_BENCH(onednn_batch_norm_nChw16c, 1, true)
YNCR_NORM_BENCH(onednn_batch_norm_nChw8c, 5, true)
YNCR_NORM_BENCH(ours_layernorm_sse, 2, false)
YNCR_NORM_BENCH(onednn_layer_norm, 2, true)
YNCR_NORM_BENCH(ours_lrn, 3, false)
YNCR_NORM_BENCH(onednn_lrn, 3, true)
YNCR_NORM_BENCH(ours_softmax, 4, false)
YNCR_NORM_BENCH(onednn_softmax, 4, true)

}  // namespace
