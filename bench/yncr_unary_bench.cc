// The compiled-graph runtime's single-input element-wise entries (every row of
// unary_kernels.inc) on 1M and 16M floats, one thread, each beside oneDNN's eltwise_forward
// (capped at AVX2) doing the same operation in one pass, same run. GB/s counts the bytes read
// and written once. Where oneDNN has no one algorithm for an operation its yardstick chains
// algorithms, one pass each (its post-ops run only in reference code), as the label says: it then
// moves more bytes than the GB/s counts. ReLU6 is timed with slope 0, as oneDNN's clip; the
// logarithm's base, scale and shift and the power's scale and shift are linear steps.
// Read ratios of interleaved repetitions:
//   bench_yncr_unary_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "onednn_eltwise.h"
#include "onednn_one_thread.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/unary.h"

namespace {

namespace x86 = yew::neuron::runtime::x86;
using onednn_bench::EltwiseStep;
using alg = dnnl::algorithm;

// What each entry is timed with and the oneDNN steps of the same operation.
struct Case {
  const char *entry;
  float params[5];
  float lo, hi;  // input range
  const char *yardstick;
  std::vector<EltwiseStep> steps;
};

const float kLogK = 1.0f / std::log(10.0f);

const std::vector<Case> &cases() {
  static const std::vector<Case> c = {
      {"abs_fp32", {}, -4, 4, "abs", {{alg::eltwise_abs}}},
      {"sqrt_fp32", {}, 0.5f, 4, "sqrt", {{alg::eltwise_sqrt}}},
      {"relu_fp32_sse", {}, -4, 4, "relu", {{alg::eltwise_relu}}},
      {"relu_fp32_avx", {}, -4, 4, "relu", {{alg::eltwise_relu}}},
      {"relu6_fp32", {0.0f}, -4, 8, "clip_v2(0,6)", {{alg::eltwise_clip_v2, 0.0f, 6.0f}}},
      {"hsigmoid_fp32", {}, -4, 4, "linear(1/6,0.5),clip_v2(0,1): 2 passes",
       {{alg::eltwise_linear, 1.0f / 6.0f, 0.5f}, {alg::eltwise_clip_v2, 0.0f, 1.0f}}},
      {"hswish_fp32", {}, -4, 4, "hardswish", {{alg::eltwise_hardswish}}},
      {"sigmoid_fp32", {}, -4, 4, "logistic", {{alg::eltwise_logistic}}},
      {"power_fp32", {2.5f, 1.5f, 0.25f, 1.0f, 0.0f}, 0.5f, 4, "linear,pow: 2 passes",
       {{alg::eltwise_linear, 1.5f, 0.25f}, {alg::eltwise_pow, 1.0f, 2.5f}}},
      {"log_fp32_nchw", {10.0f, 1.5f, 0.25f}, 0.5f, 4, "linear,log,linear: 3 passes",
       {{alg::eltwise_linear, 1.5f, 0.25f}, {alg::eltwise_log}, {alg::eltwise_linear, kLogK, 0.0f}}},
      {"log_fp32_n16chw", {10.0f, 1.5f, 0.25f}, 0.5f, 4, "nChw16c linear,log,linear: 3 passes",
       {{alg::eltwise_linear, 1.5f, 0.25f}, {alg::eltwise_log}, {alg::eltwise_linear, kLogK, 0.0f}}},
  };
  return c;
}

// 1M or 16M floats; the blocked logarithm sees them as 64 channels of square planes.
const int64_t kSizes[] = {int64_t(1) << 20, int64_t(1) << 24};

// Source and destination in one allocation, the destination 64 bytes past a 4 KiB step from
// the source, so loads and stores never alias in the low address bits whatever the allocator
// returns: every contender sees the same layout.
struct Arrays {
  Arrays(int64_t n, float lo, float hi)
      : block(size_t((n + 1023) / 1024 * 1024 + 16 + n)), src(block.data()),
        dst(block.data() + (n + 1023) / 1024 * 1024 + 16), count(size_t(n)) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> u(lo, hi);
    for (size_t i = 0; i < count; ++i) src[i] = u(gen);
  }
  std::vector<float> block;
  float *src, *dst;
  size_t count;
};

void setCounters(benchmark::State &state, int64_t n) {
  const double bytes = double(n) * 8;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["GB/s"] = benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
}

bool blocked(const Case &c) { return std::string(c.entry) == "log_fp32_n16chw"; }

std::vector<int64_t> extentsOf(const Case &c, int64_t n) {
  if (!blocked(c)) return {n};
  const int64_t side = int64_t(std::lround(std::sqrt(double(n / 64))));
  return {1, 64, side, side};
}

void ours(benchmark::State &state, const x86::UnaryKernelRow *row, const Case &c, int64_t n) {
  Arrays a(n, c.lo, c.hi);
  const std::vector<int64_t> extents = extentsOf(c, n);
  for (auto _ : state) {
    row->call(a.src, a.dst, extents.data(), c.params);
    benchmark::ClobberMemory();
  }
  setCounters(state, n);
}

// The yardstick must compute what the entry does: its first run is checked against ours.
bool sameWork(const x86::UnaryKernelRow *row, const Case &c, const Arrays &a) {
  std::vector<float> want(a.count);
  const std::vector<int64_t> extents = extentsOf(c, int64_t(a.count));
  row->call(a.src, want.data(), extents.data(), c.params);
  for (size_t i = 0; i < want.size(); ++i)
    if (!(std::fabs(want[i] - a.dst[i]) <= 1e-4f * std::fabs(want[i]) + 1e-6f)) return false;
  return true;
}

void onednn(benchmark::State &state, const x86::UnaryKernelRow *row, const Case &c, int64_t n) {
  Arrays a(n, c.lo, c.hi);
  const std::vector<int64_t> e = extentsOf(c, n);
  onednn_bench::Eltwise op =
      blocked(c) ? onednn_bench::Eltwise(c.steps, {e[0], e[1], e[2], e[3]},
                                         dnnl::memory::format_tag::nChw16c, a.src,
                                         a.dst)
                 : onednn_bench::Eltwise(c.steps, n, a.src, a.dst);
  op.run();
  if (!sameWork(row, c, a)) {
    state.SkipWithError("the yardstick computes something else");
    return;
  }
  for (auto _ : state) {
    op.run();
    benchmark::ClobberMemory();
  }
  setCounters(state, n);
}

const x86::UnaryKernelRow *rowOf(const char *entry) {
  for (int i = 0; i < x86::kUnaryKernelRowCount; ++i)
    if (std::string(x86::kUnaryKernelRows[i].entry) == entry) return &x86::kUnaryKernelRows[i];
  return nullptr;
}

const bool kRegistered = [] {
  const bool avx = (yew::common::getCpuInfo()->flags & 0x40) != 0;
  for (const Case &c : cases()) {
    const x86::UnaryKernelRow *row = rowOf(c.entry);
    if (!row || (std::string(row->set) == "avx" && !avx)) continue;
    for (int64_t n : kSizes) {
      const std::string size = n == kSizes[0] ? "1M" : "16M";
      benchmark::RegisterBenchmark(("ours/" + std::string(c.entry) + "/" + size).c_str(),
                                   [row, &c, n](benchmark::State &s) { ours(s, row, c, n); })
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(
          ("onednn/" + std::string(c.yardstick) + "/" + size + "/beside:" + c.entry).c_str(),
          [row, &c, n](benchmark::State &s) { onednn(s, row, c, n); })
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace
