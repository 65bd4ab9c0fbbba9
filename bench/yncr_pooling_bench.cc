// The compiled-graph runtime's pooling entries on one thread beside oneDNN's pooling_forward
// (capped at AVX2, inference) in the same layout, same shapes, same run: 3x3 s2 pad 1 max and
// 2x2 s2 average (padding excluded) on 1x64x112x112 nchw, the blocked 3x3 s2 max on the same
// tensor in n16chw (oneDNN: nChw16c), and global average on 1x2048x7x7 in both layouts. GB/s
// counts the input and output bytes. Each yardstick's output is compared with ours once before
// timing (a run that differs is reported as an error, so a yardstick cannot time other work).
// Read ratios of interleaved repetitions:
//   bench_yncr_pooling_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "onednn_one_thread.h"
#include "onednn_pooling.h"
#include "yew/neuron/runtime/x86/generated/pooling.h"

namespace {

namespace pl = yew::neuron::runtime::x86::pooling;

struct Case {
  const char *what;
  int32_t n, c, h, w, k, s, pad;
  bool max;
};
const Case kCases[] = {
    {"max 3x3 s2 p1 1x64x112x112", 1, 64, 112, 112, 3, 2, 1, true},
    {"avg 2x2 s2 1x64x112x112", 1, 64, 112, 112, 2, 2, 0, false},
    {"global avg 1x2048x7x7", 1, 2048, 7, 7, 7, 1, 0, false},
};

// Channel block of a layout: 1 nchw, 8 nChw8c, 16 n16chw / nChw16c.
int64_t blockIndex(int64_t c, int64_t x, int64_t spatial, int block) {
  if (block == 1) return c * spatial + x;
  return (c / block * spatial + x) * block + c % block;
}

struct Tensors {
  Tensors(const Case &c, int block)
      : oh((c.h + 2 * c.pad - c.k) / c.s + 1),
        ow((c.w + 2 * c.pad - c.k) / c.s + 1),
        block(block),
        cp((c.c + block - 1) / block * block),
        in(size_t(c.n) * cp * c.h * c.w),
        out(size_t(c.n) * cp * oh * ow),
        ws(1) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const int64_t spatial = int64_t(c.h) * c.w;
    for (int64_t i = 0; i < c.n; ++i)
      for (int64_t ch = 0; ch < c.c; ++ch)
        for (int64_t x = 0; x < spatial; ++x)
          in[size_t(i * cp * spatial + blockIndex(ch, x, spatial, block))] = u(gen);
  }
  // The output in nchw order.
  std::vector<float> plainOut(const Case &c) const {
    std::vector<float> v(size_t(c.n) * c.c * oh * ow);
    const int64_t spatial = int64_t(oh) * ow;
    for (int64_t i = 0; i < c.n; ++i)
      for (int64_t ch = 0; ch < c.c; ++ch)
        for (int64_t x = 0; x < spatial; ++x)
          v[size_t((i * c.c + ch) * spatial + x)] =
              out[size_t(i * cp * spatial + blockIndex(ch, x, spatial, block))];
    return v;
  }
  int32_t oh, ow;
  int block;
  int64_t cp;
  std::vector<float> in, out;
  std::vector<uint8_t> ws;
};

void setCounters(benchmark::State &state, const Tensors &t) {
  const int64_t bytes = int64_t(t.in.size() + t.out.size()) * 4;
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["GB/s"] = benchmark::Counter(double(bytes), benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
}

using Ours = std::function<void(const Case &, Tensors &)>;

void call(pl::PoolingFn fn, const Case &c, Tensors &t) {
  fn(t.in.data(), t.out.data(), &c.n, &c.c, &c.h, &c.w, &t.oh, &t.ow, &c.k, &c.k, &c.s, &c.s,
     &c.pad, &c.pad);
}

const Ours kMaxNormal = [](const Case &c, Tensors &t) { call(pooling_max_normal_fp32, c, t); };
const Ours kMeanNormal = [](const Case &c, Tensors &t) {
  call(pooling_mean_exclude_normal_fp32, c, t);
};
const Ours kMaxDsAvx = [](const Case &c, Tensors &t) {
  pooling_max_ds_fp32_avx(t.in.data(), t.out.data(), t.ws.data(), &c.n, &c.c, &c.h, &c.w, &t.oh,
                          &t.ow, &c.k, &c.k, &c.s, &c.s, &c.pad, &c.pad);
};
const Ours kBlk2x4 = [](const Case &c, Tensors &t) { call(pooling_n16chw_max_blk2x4_fp32, c, t); };
const Ours kMaxN16 = [](const Case &c, Tensors &t) {
  call(pooling_n16chw_max_normal_fp32_avx, c, t);
};
const Ours kMeanN16 = [](const Case &c, Tensors &t) {
  call(pooling_n16chw_mean_exclude_normal_fp32_avx, c, t);
};

void ours(benchmark::State &state, const Case &c, int block, const Ours &fn) {
  Tensors t(c, block);
  t.ws.resize(size_t(pl::dsWorkspaceBytes(8, t.oh, t.ow, c.k, c.k, c.s, c.s)) + 1);
  for (auto _ : state) {
    fn(c, t);
    benchmark::ClobberMemory();
  }
  setCounters(state, t);
}

// The yardstick in its layout, checked once against our nchw entry on the same values.
void onednn(benchmark::State &state, const Case &c, int block, const Ours &plainEntry) {
  Tensors t(c, block), check(c, 1);
  check.ws.resize(size_t(pl::dsWorkspaceBytes(8, t.oh, t.ow, c.k, c.k, c.s, c.s)) + 1);
  onednn_bench::Pooling p(c.n, c.c, c.h, c.w, c.k, c.s, c.pad, t.oh, t.ow, c.max, block,
                          t.in.data(), t.out.data());
  p.run();
  plainEntry(c, check);
  const std::vector<float> got = t.plainOut(c);
  for (size_t i = 0; i < got.size(); ++i)
    if (std::fabs(got[i] - check.out[i]) > 1e-6f) {
      state.SkipWithError("oneDNN's output differs from ours");
      return;
    }
  for (auto _ : state) {
    p.run();
    benchmark::ClobberMemory();
  }
  setCounters(state, t);
  state.SetLabel(p.implementation());
}

#define YNCR_POOL_BENCH(name, runner, index, block, fn)                                      \
  void BM_##name(benchmark::State &state) { runner(state, kCases[index], block, fn); }    \
  BENCHMARK(BM_##name)->Unit(benchmark::kMicrosecond)->Name(std::string(#name " ") +       \
                                                              kCases[index].what);

// oneDNN in nchw and nChw16c (the layouts compared) and in nChw8c, its own layout at AVX2.
YNCR_POOL_BENCH(ours_nchw_max_normal, ours, 0, 1, kMaxNormal)
YNCR_POOL_BENCH(ours_nchw_max_ds_avx, ours, 0, 1, kMaxDsAvx)
YNCR_POOL_BENCH(onednn_nchw_max, onednn, 0, 1, kMaxNormal)
YNCR_POOL_BENCH(ours_n16chw_max_blk2x4_k3s2, ours, 0, 16, kBlk2x4)
YNCR_POOL_BENCH(ours_n16chw_max_normal_avx, ours, 0, 16, kMaxN16)
YNCR_POOL_BENCH(onednn_nChw16c_max, onednn, 0, 16, kMaxNormal)
YNCR_POOL_BENCH(onednn_nChw8c_max, onednn, 0, 8, kMaxNormal)
YNCR_POOL_BENCH(ours_nchw_mean_exclude, ours, 1, 1, kMeanNormal)
YNCR_POOL_BENCH(onednn_nchw_avg, onednn, 1, 1, kMeanNormal)
YNCR_POOL_BENCH(ours_n16chw_mean_exclude_avx, ours, 1, 16, kMeanN16)
YNCR_POOL_BENCH(onednn_nChw16c_avg, onednn, 1, 16, kMeanNormal)
YNCR_POOL_BENCH(onednn_nChw8c_avg, onednn, 1, 8, kMeanNormal)
YNCR_POOL_BENCH(ours_nchw_global_mean, ours, 2, 1, kMeanNormal)
YNCR_POOL_BENCH(onednn_nchw_global_avg, onednn, 2, 1, kMeanNormal)
YNCR_POOL_BENCH(ours_n16chw_global_mean_avx, ours, 2, 16, kMeanN16)
YNCR_POOL_BENCH(onednn_nChw16c_global_avg, onednn, 2, 16, kMeanNormal)
YNCR_POOL_BENCH(onednn_nChw8c_global_avg, onednn, 2, 8, kMeanNormal)

}  // namespace
