// The default module's element-wise forwards beside hand-written loops over the same data:
// add of equal shapes and a three-input weighted eltwise sum against plain loops, and add's
// row shortcut ((N, C, H, W) + (N, 1, 1, W)) against the general broadcast path it skips.
// 2 x 64 x 64 x 128 floats (4 MB per tensor).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "default_op_bench_support.h"
#include "loom.h"
#include "op/binary.h"
#include "op/default_module.h"

namespace {

constexpr uint32_t kN = 2, kC = 64, kH = 64, kW = 128;
// The cast on the first factor makes the whole product a size_t. It comes to 1,048,576 elements,
// which is also the item count each benchmark here reports per iteration.
constexpr size_t kCount = size_t(kN) * kC * kH * kW;

using default_bench::Op;
using default_bench::random_floats;
using default_bench::tensor;

// Inputs are built from seeds 1 and 2, and ready() is checked before the loop, so only forward is
// timed. BM_PlainAddLoop uses the same seeds and sizes and therefore adds the same numbers.
void BM_AddEqualShapes(benchmark::State &state) {
  Op add(0x11, {tensor({kN, kC, kH, kW}, random_floats(kCount, 1)),
                tensor({kN, kC, kH, kW}, random_floats(kCount, 2))});
  if (!add.ready()) return state.SkipWithError("add did not prepare");
  for (auto _ : state) {
    add.op->forward(add.op);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_AddEqualShapes)->Unit(benchmark::kMicrosecond);

void BM_PlainAddLoop(benchmark::State &state) {
  const std::vector<float> a = random_floats(kCount, 1), b = random_floats(kCount, 2);
  std::vector<float> out(kCount);
  for (auto _ : state) {
    for (size_t i = 0; i < kCount; ++i) out[i] = a[i] + b[i];
    // Letting the pointer escape makes the stores into out observable to the clobber below;
    // without the pair the compiler could drop the loop, since nothing reads out.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PlainAddLoop)->Unit(benchmark::kMicrosecond);

// The second operand holds only 2 x 128 = 256 floats: one row per N, reused for all 64 x 64 = 4096
// rows of that N. Items still count the output elements, so the rate compares directly with the
// equal-shape add.
void BM_AddRowShortcut(benchmark::State &state) {
  Op add(0x11, {tensor({kN, kC, kH, kW}, random_floats(kCount, 1)),
                tensor({kN, 1, 1, kW}, random_floats(size_t(kN) * kW, 2))});
  if (!add.ready()) return state.SkipWithError("add did not prepare");
  for (auto _ : state) {
    add.op->forward(add.op);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_AddRowShortcut)->Unit(benchmark::kMicrosecond);

void BM_AddGeneralPath(benchmark::State &state) {
  Op add(0x11, {tensor({kN, kC, kH, kW}, random_floats(kCount, 1)),
                tensor({kN, 1, 1, kW}, random_floats(size_t(kN) * kW, 2))});
  binary_view_t v;
  // The order matters: the view is taken from the op only once ready() has succeeded.
  if (!add.ready() || !binary_view(add.op, &v)) return state.SkipWithError("no view");
  for (auto _ : state) {
    // Calls the general path directly instead of going through op->forward. Shapes and seeds match
    // BM_AddRowShortcut, so the difference between the two results is the path taken.
    binary_general(v, binary_add());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_AddGeneralPath)->Unit(benchmark::kMicrosecond);

void BM_EltwiseWeightedSum3(benchmark::State &state) {
  Op sum(0x10c, {tensor({kN, kC, kH, kW}, random_floats(kCount, 1)),
                 tensor({kN, kC, kH, kW}, random_floats(kCount, 2)),
                 tensor({kN, kC, kH, kW}, random_floats(kCount, 3))});
  const float coeff[] = {0.5f, -2.0f, 1.5f};
  // The null check comes first because the setting is written into the op, and the coefficients,
  // one per input, are set before ready() is called.
  if (!sum.op || !op_setting_array_set(sum.op, 2, LOOM_DT_FLOAT32, 3, coeff) || !sum.ready())
    return state.SkipWithError("eltwise did not prepare");
  for (auto _ : state) {
    sum.op->forward(sum.op);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_EltwiseWeightedSum3)->Unit(benchmark::kMicrosecond);

void BM_PlainWeightedSum3Loop(benchmark::State &state) {
  const std::vector<float> a = random_floats(kCount, 1), b = random_floats(kCount, 2),
                           c = random_floats(kCount, 3);
  std::vector<float> out(kCount);
  for (auto _ : state) {
    // Same seeds and coefficients as BM_EltwiseWeightedSum3, but as literals in the loop. Inputs
    // 2, 1 and 4 give 1 - 2 + 6 = 5.
    for (size_t i = 0; i < kCount; ++i) out[i] = 0.5f * a[i] + (-2.0f * b[i]) + 1.5f * c[i];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PlainWeightedSum3Loop)->Unit(benchmark::kMicrosecond);

}  // namespace
