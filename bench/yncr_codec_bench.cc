// Constant decoding and half-precision widening of the compiled-graph runtime, each beside its
// yardstick in the same run: the decoder beside zlib's uncompress of the same container alone
// (the inflate the decoder must do anyway; no bit stream parsed), halfToFloat beside memcpy of
// its output bytes. Read ratios of interleaved repetitions:
//   bench_yncr_codec_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <vector>

#include "yew/common/aligned_memory.h"
#include "yew/common/constant_codec.h"
#include "yew/common/half.h"

namespace {

constexpr size_t kWeights = 4u << 20;  // 16 MB of decoded floats

// n elements at a 64-byte boundary. Heap blocks of std::vector may lie a few bytes apart modulo
// 4 KB, where this machine's memcpy runs 15 times slower than it does for any other placement;
// a yardstick must not measure that.
template <class T>
struct Block {
  explicit Block(size_t n)
      : p(static_cast<T *>(yew::common::alignedAlloc(n * sizeof(T), 64))) {}
  ~Block() { yew::common::alignedFree(p); }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  T *p;
};

// Pruned, quantised weights: 60% zeros, the rest Gaussian, 7 fraction bits, exponents in 4 bits.
struct Encoded {
  std::vector<uint32_t> words;
  bool ok;
};

const Encoded &weights() {
  static const Encoded e = [] {
    std::mt19937 rng(16);
    std::normal_distribution<float> g(0.0f, 0.05f);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<float> v(kWeights);
    for (float &x : v) x = pick(rng) < 6 ? 0.0f : g(rng);
    yew::common::WordArray out;
    Encoded r;
    r.ok = yew::common::encodeConstantData(v.data(), v.size(), out, 7, 4);
    r.words.assign(out.items(), out.items() + out.count());
    return r;
  }();
  return e;
}

void BM_DecodeConstantData(benchmark::State &state) {
  const Encoded &e = weights();
  if (!e.ok || e.words.size() >= kWeights) {
    state.SkipWithError("the weights were not encoded as a container");
    return;
  }
  std::vector<float> out(kWeights);
  for (auto _ : state) {
    if (!yew::common::decodeConstantData(e.words.data(), e.words.size(), kWeights, out.data()))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWeights * 4);
  state.SetLabel(std::to_string(e.words.size() * 4 / 1024) + " KiB stored");
}
BENCHMARK(BM_DecodeConstantData)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompressContainerOnly(benchmark::State &state) {
  const Encoded &e = weights();
  if (!e.ok || e.words.size() >= kWeights) {
    state.SkipWithError("the weights were not encoded as a container");
    return;
  }
  std::vector<unsigned char> raw(e.words[0]);
  for (auto _ : state) {
    uLongf n = raw.size();
    if (uncompress(raw.data(), &n, reinterpret_cast<const Bytef *>(e.words.data() + 2),
                   e.words[1]) != Z_OK)
      state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(raw.data());
  }
  // Per decoded weight, as above, so that the rates compare.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWeights * 4);
  state.SetLabel("inflate alone, " + std::to_string(raw.size() / 1024) + " KiB inflated");
}
BENCHMARK(BM_ZlibUncompressContainerOnly)->Unit(benchmark::kMillisecond);

// halfToFloat of n halves; arg 1 selects F16C (where present) or the software path.
void BM_HalfToFloat(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Block<uint16_t> h(n);
  Block<float> f(n);
  std::mt19937 rng(3);
  for (size_t i = 0; i < n; ++i) h.p[i] = static_cast<uint16_t>(rng() & 0x7bff);  // finite
  memset(f.p, 0, n * 4);
  yew::common::setHalfHardwareAllowed(state.range(1) != 0);
  for (auto _ : state) {
    yew::common::halfToFloat(h.p, f.p, n);
    benchmark::DoNotOptimize(f.p);
  }
  yew::common::setHalfHardwareAllowed(true);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * 4);
  state.SetLabel(state.range(1) ? "F16C where present" : "software path");
}
BENCHMARK(BM_HalfToFloat)->Args({1 << 16, 1})->Args({1 << 20, 1})->Args({1 << 20, 0});

// The yardstick: memcpy of the float output's bytes (reads and writes 4 bytes per value, where
// the conversion reads 2).
void BM_MemcpyOutputBytes(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Block<float> src(n), dst(n);
  std::fill(src.p, src.p + n, 1.0f);
  memset(dst.p, 0, n * 4);
  for (auto _ : state) {
    memcpy(dst.p, src.p, n * 4);
    benchmark::DoNotOptimize(dst.p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * 4);
}
BENCHMARK(BM_MemcpyOutputBytes)->Arg(1 << 16)->Arg(1 << 20);

}  // namespace
