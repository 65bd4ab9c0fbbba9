// Pooling (2 x 2 stride 2, 3 x 3 stride 2 with rounding up, global average) and a permute from
// (N, C, H, W) to (N, H, W, C), each beside a plain scalar loop of the same computation and
// beside memcpy of the input bytes. Bytes/s count the input bytes once in every row.
#include <benchmark/benchmark.h>
#include <float.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "random_floats.h"
#include "yew_x86.h"

namespace {

// The planes in kShapes are all square, which windowOf relies on for global pooling.
struct Shape {
  int64_t C, H, W;
};
const Shape kShapes[] = {{64, 112, 112}, {512, 14, 14}, {512, 7, 7}};

// Window settings by index: 0 max 2x2 s2, 1 max 3x3 s2 ceil, 2 average 3x3 s2 ceil, 3 global
// average.
struct Window {
  // Mode 0 takes the maximum; the plain loop treats any other mode as an average. k and s apply to
  // both height and width.
  int mode;
  int64_t k, s;
};

Window windowOf(int which, const Shape &s) {
  switch (which) {
    case 0: return {0, 2, 2};
    case 1: return {0, 3, 2};
    case 2: return {2, 3, 2};
  }
  // A window as large as the plane leaves a single output position, so the stride has no effect.
  return {2, s.H, 1};
}

// Holds everything one pooling run needs, built before timing starts, so the operator, the plain
// loop and the copy work on the same input. It owns p and destroys it at the end, so use it in
// place rather than copying it.
struct Setup {
  Shape shape;
  Window win;
  yew_x86_pooling_param *p = nullptr;
  yew_x86_tensor_desc in{}, out{};
  std::vector<float> x, y;
  std::vector<uint64_t> ws;

  // shape must stay declared before win: members are initialized in declaration order, and
  // windowOf reads shape.
  explicit Setup(const benchmark::State &state)
      : shape(kShapes[state.range(0)]), win(windowOf(int(state.range(1)), shape)) {
    yew_x86_pooling_param_create(&p);
    yew_x86_pooling_param_set(p, win.mode, uint64_t(win.k), uint64_t(win.k), 0, 0,
                              uint64_t(win.s), uint64_t(win.s), 1);
    yew_x86_tensor_desc_set_4d(101, shape.W, shape.H, shape.C, 1, &in);
    int64_t nd, od[4];
    // The output shape depends on the window settings, so this comes after param_set and before
    // out is described and y is sized.
    yew_x86_pooling_output_shape(p, &in, &nd, od);
    yew_x86_tensor_desc_set_4d(101, od[0], od[1], od[2], od[3], &out);
    x = randomFloats(size_t(in.count), 1);
    y.resize(size_t(out.count));
    yew_x86_context ctx{1};
    uint64_t bytes = 0;
    yew_x86_pooling_workspace_size(&ctx, p, &in, &out, &bytes);
    // The workspace is requested in bytes but held as 8-byte words. The extra word covers the
    // remainder and a size of zero: 20 bytes give 3 words, 0 bytes give 1.
    ws.resize(bytes / 8 + 1);
  }
  ~Setup() { yew_x86_pooling_param_destroy(p); }
  int64_t inBytes() const { return int64_t(x.size() * sizeof(float)); }
};

void BM_Pooling(benchmark::State &state) {
  Setup s(state);
  yew_x86_context ctx{1};
  const float one = 1.0f, zero = 0.0f;
  for (auto _ : state) {
    yew_x86_pooling_forward(&ctx, s.p, &one, &s.in, s.x.data(), &zero, &s.out, s.y.data(),
                            s.ws.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * s.inBytes());
}

// The same windows as a plain clipped loop, the yardstick of the operator.
void BM_PoolingPlainLoop(benchmark::State &state) {
  Setup s(state);
  // Output extents come from the operator's own descriptor, so both versions produce the same
  // number of windows; dims[0] is the width.
  const int64_t H = s.shape.H, W = s.shape.W, OH = s.out.dims[1], OW = s.out.dims[0];
  const int64_t k = s.win.k, st = s.win.s;
  for (auto _ : state) {
    for (int64_t c = 0; c < s.shape.C; ++c) {
      const float *x = s.x.data() + c * H * W;
      float *y = s.y.data() + c * OH * OW;
      for (int64_t oh = 0; oh < OH; ++oh)
        for (int64_t ow = 0; ow < OW; ++ow) {
          // Rounding up lets the last window stick out, so its end is clipped to the plane. With H
          // = 112, k = 3 and stride 2 there are 56 rows; the last starts at 110 and ends at 112
          // instead of 113.
          const int64_t h1 = std::min(H, oh * st + k), w1 = std::min(W, ow * st + k);
          // A maximum needs a start below the data, since starting at 0 would be wrong for windows
          // of negative values only.
          float acc = s.win.mode == 0 ? -FLT_MAX : 0.0f;
          for (int64_t h = oh * st; h < h1; ++h)
            for (int64_t w = ow * st; w < w1; ++w)
              acc = s.win.mode == 0 ? std::max(acc, x[h * W + w]) : acc + x[h * W + w];
          // The average divides by the cells really covered, so a clipped 2 x 2 corner of a 3 x 3
          // window divides by 4, not 9.
          y[oh * OW + ow] =
              s.win.mode == 0 ? acc : acc / float((h1 - oh * st) * (w1 - ow * st));
        }
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * s.inBytes());
}

// The window argument changes nothing here: rows with the same shape copy the same bytes and serve
// as a reference for each window.
void BM_PoolingMemcpy(benchmark::State &state) {
  Setup s(state);
  std::vector<float> copy(s.x.size());
  for (auto _ : state) {
    memcpy(copy.data(), s.x.data(), s.x.size() * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * s.inBytes());
}

// The argument order is the one Setup reads: range(0) selects the shape, range(1) the window. This
// registers 4 + 4 + 1 = 9 rows.
void poolArgs(benchmark::internal::Benchmark *b) {
  b->ArgNames({"shape", "window"});
  for (int shape = 0; shape < 3; ++shape)
    for (int window = 0; window < 4; ++window) {
      if (shape == 2 && window != 3) continue;  // 7 x 7 planes: global pooling only
      b->Args({shape, window});
    }
}

BENCHMARK(BM_Pooling)->Apply(poolArgs);
BENCHMARK(BM_PoolingPlainLoop)->Apply(poolArgs);
BENCHMARK(BM_PoolingMemcpy)->Apply(poolArgs);

// 64 x 56 x 56 from (N, C, H, W) to (N, H, W, C): W-first order (2, 0, 1, 3).
constexpr int64_t kC = 64, kH = 56, kW = 56;

void BM_Permute(benchmark::State &state) {
  yew_x86_tensor_desc in{}, out{};
  yew_x86_tensor_desc_set_4d(101, kW, kH, kC, 1, &in);
  yew_x86_tensor_desc_set_4d(101, kC, kW, kH, 1, &out);
  // order[i] names the input dimension that becomes output dimension i. Input (56, 56, 64, 1) thus
  // gives (64, 56, 56, 1), which must agree with the out descriptor above.
  const uint64_t order[4] = {2, 0, 1, 3};
  const std::vector<float> x = randomFloats(size_t(in.count), 2);
  std::vector<float> y(x.size());
  uint64_t ws[8];
  yew_x86_context ctx{1};
  const float one = 1.0f, zero = 0.0f;
  for (auto _ : state) {
    yew_x86_permute_forward(&ctx, 4, order, &one, &in, x.data(), &zero, &out, y.data(), ws);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(x.size() * sizeof(float)));
}

void BM_PermutePlainLoop(benchmark::State &state) {
  const std::vector<float> x = randomFloats(size_t(kC * kH * kW), 2);
  std::vector<float> y(x.size());
  for (auto _ : state) {
    // The loops follow the output order, so writes are sequential while each step of c jumps 56 *
    // 56 = 3136 floats in the input. For h = 1, w = 2, c = 3, y[3715] takes x[9466].
    for (int64_t h = 0; h < kH; ++h)
      for (int64_t w = 0; w < kW; ++w)
        for (int64_t c = 0; c < kC; ++c) y[(h * kW + w) * kC + c] = x[(c * kH + h) * kW + w];
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(x.size() * sizeof(float)));
}

// Copies the same 200704 floats as the permutes, 802816 bytes, without reordering them.
void BM_PermuteMemcpy(benchmark::State &state) {
  const std::vector<float> x = randomFloats(size_t(kC * kH * kW), 2);
  std::vector<float> y(x.size());
  for (auto _ : state) {
    memcpy(y.data(), x.data(), x.size() * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(x.size() * sizeof(float)));
}

// The permute size is fixed, so these take no arguments, and times appear in the library's default
// unit, nanoseconds.
BENCHMARK(BM_Permute);
BENCHMARK(BM_PermutePlainLoop);
BENCHMARK(BM_PermuteMemcpy);

}  // namespace
