// The compiled-graph runtime's broadcasting add and its exp, tanh and GELU entries, one thread,
// each beside oneDNN (capped at AVX2) doing the same operation in the same layout, and memcpy of
// the same bytes, same run. add: equal shapes and a per-channel operand (1x64x1x1) on
// 1x64x56x56 and on 16M floats (1x64x512x512), nchw against oneDNN's binary_add in nchw and
// n16chw against nChw16c; exp, tanh, GELU (tanh form) on 1M floats against eltwise_forward's
// exp, tanh and gelu_tanh. GB/s counts the bytes read and written once (memcpy: the output's
// bytes twice). oneDNN's nChw16c add with a per-channel operand runs its reference code (its
// label says so); the others run its AVX2 JIT code. Read ratios of interleaved repetitions:
//   bench_yncr_elementwise_bench --benchmark_repetitions=10
//   --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "onednn_eltwise.h"
#include "onednn_one_thread.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/broadcast.h"
#include "yew/neuron/runtime/x86/generated/elementwise.h"

namespace {

using alg = dnnl::algorithm;
using tag = dnnl::memory::format_tag;

std::vector<float> randomFloats(int64_t n, unsigned seed, float lo, float hi) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  std::vector<float> v(static_cast<size_t>(n));
  for (float &x : v) x = u(gen);
  return v;
}

void setCounters(benchmark::State &state, double bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["GB/s"] = benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
}

bool close(const std::vector<float> &a, const std::vector<float> &b, float tolerance) {
  for (size_t i = 0; i < a.size(); ++i)
    if (!(std::fabs(a[i] - b[i]) <= tolerance * std::fabs(a[i]) + 1e-6f)) return false;
  return true;
}

// ---- add ----

struct AddCase {
  const char *name;
  int32_t c, h, w;  // n = 1
  bool perChannel;
};

const AddCase kAddCases[] = {
    {"1x64x56x56", 64, 56, 56, false},
    {"1x64x56x56+1x64x1x1", 64, 56, 56, true},
    {"1x64x512x512", 64, 512, 512, false},
    {"1x64x512x512+1x64x1x1", 64, 512, 512, true},
};

struct AddArrays {
  explicit AddArrays(const AddCase &c)
      : a(randomFloats(int64_t{c.c} * c.h * c.w, 1, -2, 2)),
        b(randomFloats(c.perChannel ? c.c : int64_t{c.c} * c.h * c.w, 2, -2, 2)),
        out(a.size()) {}
  double bytes() const { return double(a.size() + b.size() + out.size()) * 4; }
  std::vector<float> a, b, out;
};

using AddEntry = void(*) YNCR_BROADCAST_ARGS_entry;

void callAdd(AddEntry entry, const AddCase &c, AddArrays &x) {
  const int32_t one = 1;
  const int32_t bh = c.perChannel ? 1 : c.h, bw = c.perChannel ? 1 : c.w;
  entry(x.a.data(), &one, &c.c, &c.h, &c.w, x.b.data(), &one, &c.c, &bh, &bw, x.out.data());
}

void oursAdd(benchmark::State &state, AddEntry entry, const AddCase &c) {
  AddArrays x(c);
  for (auto _ : state) {
    callAdd(entry, c, x);
    benchmark::ClobberMemory();
  }
  setCounters(state, x.bytes());
}

void onednnAdd(benchmark::State &state, AddEntry entry, const AddCase &c, tag layout) {
  AddArrays x(c);
  const dnnl::memory::dims d0 = {1, c.c, c.h, c.w};
  const dnnl::memory::dims d1 = c.perChannel ? dnnl::memory::dims{1, c.c, 1, 1} : d0;
  onednn_bench::Binary op(alg::binary_add, d0, d1, layout, x.a.data(), x.b.data(), x.out.data());
  op.run();
  // The same arrays through our entry of the same layout: one IEEE addition, the same bits.
  std::vector<float> theirs = x.out;
  callAdd(entry, c, x);
  if (theirs != x.out) return state.SkipWithError("the yardstick computes something else");
  for (auto _ : state) {
    op.run();
    benchmark::ClobberMemory();
  }
  setCounters(state, x.bytes());
}

void copyOf(benchmark::State &state, int64_t floats) {
  std::vector<float> src = randomFloats(floats, 3, -1, 1), dst(src.size());
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size() * 4);
    benchmark::ClobberMemory();
  }
  setCounters(state, double(floats) * 8);
}

// ---- exp, tanh, GELU ----

using ExpEntry = void(*) YNCR_ELEMENTWISE_ARGS_exp;
using UnaryEntry = void(*) YNCR_ELEMENTWISE_ARGS_tanh;

struct Transcendental {
  const char *entry;
  ExpEntry exp;
  UnaryEntry unary;
  bool fma;
  alg yardstick;
  const char *yardstickName;
};

const Transcendental kTranscendentals[] = {
    {"exp_fp32_fma", exp_fp32_fma, nullptr, true, alg::eltwise_exp, "exp"},
    {"exp_fp32", exp_fp32, nullptr, false, alg::eltwise_exp, "exp"},
    {"tanh_fp32_fma", nullptr, tanh_fp32_fma, true, alg::eltwise_tanh, "tanh"},
    {"tanh_fp32", nullptr, tanh_fp32, false, alg::eltwise_tanh, "tanh"},
    {"gelu_fp32_fma", nullptr, gelu_fp32_fma, true, alg::eltwise_gelu_tanh, "gelu_tanh"},
    {"gelu_fp32", nullptr, gelu_fp32, false, alg::eltwise_gelu_tanh, "gelu_tanh"},
};

constexpr int64_t kOneM = int64_t(1) << 20;

void callTranscendental(const Transcendental &t, const float *src, float *dst, int64_t n) {
  const float one = 1.0f, zero = 0.0f;
  if (t.exp)
    t.exp(dst, src, &n, &one, &zero);
  else
    t.unary(src, &n, dst);
}

void oursTranscendental(benchmark::State &state, const Transcendental &t) {
  const std::vector<float> src = randomFloats(kOneM, 4, -8, 8);
  std::vector<float> dst(src.size());
  for (auto _ : state) {
    callTranscendental(t, src.data(), dst.data(), kOneM);
    benchmark::ClobberMemory();
  }
  setCounters(state, double(kOneM) * 8);
}

void onednnTranscendental(benchmark::State &state, const Transcendental &t) {
  std::vector<float> src = randomFloats(kOneM, 4, -8, 8), dst(src.size()), ours(src.size());
  onednn_bench::Eltwise op({{t.yardstick}}, kOneM, src.data(), dst.data());
  op.run();
  callTranscendental(t, src.data(), ours.data(), kOneM);
  // GELU's scale is 0.797885, not sqrt(2/pi): the results agree to about 1e-6 relative.
  if (!close(ours, dst, 1e-4f)) return state.SkipWithError("the yardstick computes something else");
  for (auto _ : state) {
    op.run();
    benchmark::ClobberMemory();
  }
  setCounters(state, double(kOneM) * 8);
}

const bool kRegistered = [] {
  const uint32_t flags = yew::common::getCpuInfo()->flags;
  const bool avx = (flags & 0x40) != 0, fma = (flags & 0x100) != 0;
  const auto add = [](const std::string &name, std::function<void(benchmark::State &)> fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond);
  };
  for (const AddCase &c : kAddCases) {
    const std::string n = c.name;
    if (avx)
      add("ours/add_fp32_nchw_avx/" + n,
          [&c](benchmark::State &s) { oursAdd(s, add_fp32_nchw_avx, c); });
    add("ours/add_fp32_nchw_sse/" + n,
        [&c](benchmark::State &s) { oursAdd(s, add_fp32_nchw_sse, c); });
    add("onednn/binary_add/nchw/" + n,
        [&c](benchmark::State &s) { onednnAdd(s, add_fp32_nchw_sse, c, tag::nchw); });
    if (avx)
      add("ours/add_fp32_n16chw_avx/" + n,
          [&c](benchmark::State &s) { oursAdd(s, add_fp32_n16chw_avx, c); });
    add("onednn/binary_add/nChw16c/" + n + (c.perChannel ? "/reference code" : ""),
        [&c](benchmark::State &s) { onednnAdd(s, add_fp32_n16chw_sse, c, tag::nChw16c); });
    const int64_t floats = int64_t{c.c} * c.h * c.w;
    if (!c.perChannel)
      add("memcpy/" + n + "/moves 2/3 of the add's bytes",
          [floats](benchmark::State &s) { copyOf(s, floats); });
  }
  for (const Transcendental &t : kTranscendentals) {
    if (t.fma && !fma) continue;
    add(std::string("ours/") + t.entry + "/1M",
        [&t](benchmark::State &s) { oursTranscendental(s, t); });
    add(std::string("onednn/") + t.yardstickName + "/1M/beside:" + t.entry,
        [&t](benchmark::State &s) { onednnTranscendental(s, t); });
  }
  add("memcpy/1M", [](benchmark::State &s) { copyOf(s, kOneM); });
  return true;
}();

}  // namespace
