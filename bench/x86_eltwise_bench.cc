// The operator library's element-wise passes (ReLU, Eltwise sum, Scale, softmax over C = 1000,
// exp) at 16 K, 1 M and 64 M floats, each beside a plain loop of the same formula and beside
// memcpy of the same bytes (the bandwidth ceiling of a streaming pass). Bytes/s count every
// byte read and written.
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "random_floats.h"
#include "yew_x86.h"

namespace {

// In bytes per array these are 64 KiB, 4 MiB and 256 MiB.
const int64_t kSizes[] = {16 << 10, 1 << 20, 64 << 20};

// The arrays argument counts the streams of n floats, read and written together: at n = 1 << 20
// with 3 streams one iteration counts 12 MiB.
void setBytes(benchmark::State &state, size_t n, size_t arrays) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * arrays * sizeof(float)));
}

// memcpy moving the bytes a pass with `arrays` streams of n floats moves (half read, half
// written).
void memcpyOf(benchmark::State &state, size_t arrays) {
  // A copy of n floats reads n and writes n, so n is half the total wanted. For 16384 floats and 3
  // streams it copies 24576, moving 49152 = 3 * 16384.
  const size_t n = static_cast<size_t>(state.range(0)) * arrays / 2;
  const std::vector<float> src = randomFloats(n, 1);
  std::vector<float> dst(n);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), n * sizeof(float));
    // ClobberMemory makes the compiler assume that memory is observed, so the stores to the output
    // can't be dropped or merged across iterations.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * 2 * sizeof(float)));
}

void BM_Memcpy2Streams(benchmark::State &state) { memcpyOf(state, 2); }
void BM_Memcpy3Streams(benchmark::State &state) { memcpyOf(state, 3); }

void BM_Relu(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> x = randomFloats(n, 1);
  std::vector<float> y(n);
  for (auto _ : state) {
    yew_x86_relu(n, 1.0f, x.data(), 0.0f, y.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, n, 2);
}

// The comparison is false for NaN, so this loop turns NaN into 0, as it does negative inputs.
void BM_ReluPlainLoop(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> x = randomFloats(n, 1);
  std::vector<float> y(n);
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) y[i] = x[i] > 0.0f ? x[i] : 0.0f;
    benchmark::ClobberMemory();
  }
  setBytes(state, n, 2);
}

// Inputs and coefficients pair up by index, so the result is 0.5 * a - 2 * b. Two arrays are read
// and one written, hence 3 streams.
void BM_EltwiseSum(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> a = randomFloats(n, 1), b = randomFloats(n, 2);
  std::vector<float> y(n);
  const float *in[2] = {a.data(), b.data()};
  const float coeff[2] = {0.5f, -2.0f};
  for (auto _ : state) {
    yew_x86_eltwise_sum(2, n, in, y.data(), coeff, 1.0f, 0.0f);
    benchmark::ClobberMemory();
  }
  setBytes(state, n, 3);
}

void BM_EltwiseSumPlainLoop(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> a = randomFloats(n, 1), b = randomFloats(n, 2);
  std::vector<float> y(n);
  for (auto _ : state) {
    // b is added before a, and floating-point rounding depends on that order. With a = 1 and b =
    // 0.5 the steps give -1, then -0.5.
    for (size_t i = 0; i < n; ++i) y[i] = 0.0f + b[i] * -2.0f + a[i] * 0.5f;
    benchmark::ClobberMemory();
  }
  setBytes(state, n, 3);
}

// 64 channels of n / 64 floats with a bias.
void BM_Scale(benchmark::State &state) {
  // All of kSizes divide evenly by 64, so the channels cover the whole array: 16384 floats give
  // 256 per channel.
  const size_t n = static_cast<size_t>(state.range(0)), inner = n / 64;
  const std::vector<float> x = randomFloats(n, 1), s = randomFloats(64, 2), b = randomFloats(64, 3);
  std::vector<float> y(n);
  for (auto _ : state) {
    yew_x86_scale_fp32(1, 64, inner, true, x.data(), s.data(), b.data(), y.data());
    benchmark::ClobberMemory();
  }
  // Only x and y are counted; the 64 scales and 64 biases are negligible beside them.
  setBytes(state, n, 2);
}

void BM_ScalePlainLoop(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0)), inner = n / 64;
  const std::vector<float> x = randomFloats(n, 1), s = randomFloats(64, 2), b = randomFloats(64, 3);
  std::vector<float> y(n);
  for (auto _ : state) {
    // Channels lie one after another, so with inner = 256 channel 1 starts at y[256], and one
    // scale and bias serve the entire inner loop.
    for (size_t j = 0; j < 64; ++j)
      for (size_t k = 0; k < inner; ++k) y[j * inner + k] = x[j * inner + k] * s[j] + b[j];
    benchmark::ClobberMemory();
  }
  setBytes(state, n, 2);
}

// The layer path: accurate softmax over C = 1000 for n / 1000 positions.
void BM_Softmax(benchmark::State &state) {
  // Rounding down to whole rows of 1000 turns 16384 into 16000. The plain loop below depends on
  // the same rounding, since it steps by full rows, and the byte count uses the rounded n.
  const size_t n = static_cast<size_t>(state.range(0)) / 1000 * 1000;
  const std::vector<float> x = randomFloats(n, 1);
  std::vector<float> y(n), ws(2 * n);
  yew_x86_tensor_desc_t d;
  // Dimensions go innermost first: a 1 x 1 plane, 1000 channels and n / 1000 batch entries, 16 at
  // the smallest size. The 1000 scores of one position are therefore contiguous.
  yew_x86_tensor_desc_set_4d(101, 1, 1, 1000, static_cast<int64_t>(n / 1000), &d);
  const float one = 1, zero = 0;
  for (auto _ : state) {
    yew_x86_softmax_forward(nullptr, 1, 1, &one, &d, x.data(), &zero, &d, y.data(), ws.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, n, 2);
}

void BM_SoftmaxPlainLoop(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0)) / 1000 * 1000;
  const std::vector<float> x = randomFloats(n, 1);
  std::vector<float> y(n);
  for (auto _ : state) {
    for (size_t r = 0; r < n; r += 1000) {
      // The row maximum is subtracted before the exponential, so for finite scores the largest
      // term is expf(0) = 1: nothing overflows and total is at least 1. Scores 1000 and 999 become
      // 1 and about 0.37, where expf(1000) would be infinite. Each exponential is evaluated twice,
      // once for the sum and once for the output.
      float m = x[r], total = 0;
      for (size_t c = 1; c < 1000; ++c) m = x[r + c] > m ? x[r + c] : m;
      for (size_t c = 0; c < 1000; ++c) total += expf(x[r + c] - m);
      for (size_t c = 0; c < 1000; ++c) y[r + c] = expf(x[r + c] - m) / total;
    }
    benchmark::ClobberMemory();
  }
  setBytes(state, n, 2);
}

// Input comes from the same seed and length as in BM_ExpPlainLoop, so both evaluate the same
// exponents.
void BM_Exp(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> x = randomFloats(n, 1);
  std::vector<float> y(n);
  for (auto _ : state) {
    yew_x86_vec_exp(n, x.data(), y.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, n, 2);
}

void BM_ExpPlainLoop(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> x = randomFloats(n, 1);
  std::vector<float> y(n);
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) y[i] = expf(x[i]);
    benchmark::ClobberMemory();
  }
  setBytes(state, n, 2);
}

// Repetitions are not set here, so a row is a single run unless the command line asks for more.
void sizes(benchmark::internal::Benchmark *b) {
  for (int64_t n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

// The 2-stream copy is the ceiling for the passes with one input and one output; the 3-stream copy
// is the one to hold against the sums.
BENCHMARK(BM_Memcpy2Streams)->Apply(sizes);
BENCHMARK(BM_Memcpy3Streams)->Apply(sizes);
BENCHMARK(BM_Relu)->Apply(sizes);
BENCHMARK(BM_ReluPlainLoop)->Apply(sizes);
BENCHMARK(BM_EltwiseSum)->Apply(sizes);
BENCHMARK(BM_EltwiseSumPlainLoop)->Apply(sizes);
BENCHMARK(BM_Scale)->Apply(sizes);
BENCHMARK(BM_ScalePlainLoop)->Apply(sizes);
BENCHMARK(BM_Softmax)->Apply(sizes);
BENCHMARK(BM_SoftmaxPlainLoop)->Apply(sizes);
BENCHMARK(BM_Exp)->Apply(sizes);
BENCHMARK(BM_ExpPlainLoop)->Apply(sizes);
