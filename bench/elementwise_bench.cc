// The default module's element-wise forwards beside hand-written loops over the same data:
// add of equal shapes and a three-input weighted eltwise sum against plain loops, and add's
// row shortcut ((N, C, H, W) + (N, 1, 1, W)) against the general broadcast path it skips.
// 2 x 64 x 64 x 128 floats (4 MB per tensor).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "loom.h"
#include "op/binary.h"
#include "op/default_module.h"

namespace {

constexpr uint32_t kN = 2, kC = 64, kH = 64, kW = 128;
constexpr size_t kCount = size_t(kN) * kC * kH * kW;

std::vector<float> random_floats(size_t n, unsigned seed) {
  std::vector<float> v(n);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (float &f : v) f = u(rng);
  return v;
}

tensor_t *tensor(const std::vector<uint32_t> &dims, const std::vector<float> &data) {
  tensor_t *t = tensor_new(&cpu_mem_tp, LOOM_DT_FLOAT32);
  t->shape.dim_size = int32_t(dims.size());
  for (size_t i = 0; i < dims.size(); ++i) t->shape.dim[i] = dims[i];
  t->mem->tp->reserve(t->mem, data.size() * 4);
  std::copy(data.begin(), data.end(), static_cast<float *>(tensor_host_data(t)));
  return t;
}

// One op of the default module over the given inputs, configured and prepared.
struct Op {
  Op(uint64_t typecode, std::vector<tensor_t *> in) : inputs(in) {
    ws = default_module_tp.workspace_new(nullptr);
    op = op_create(ws, typecode, uint8_t(inputs.size()), inputs.data());
  }
  bool ready() { return op && op_config(op) && op_prepare(op); }
  ~Op() {
    op_delete(op);
    for (tensor_t *t : inputs) tensor_free(t);
    default_module_tp.workspace_delete(ws);
  }
  std::vector<tensor_t *> inputs;
  workspace_t *ws;
  op_t *op;
};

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
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PlainAddLoop)->Unit(benchmark::kMicrosecond);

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
  if (!add.ready() || !binary_view(add.op, &v)) return state.SkipWithError("no view");
  for (auto _ : state) {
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
    for (size_t i = 0; i < kCount; ++i) out[i] = 0.5f * a[i] + (-2.0f * b[i]) + 1.5f * c[i];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PlainWeightedSum3Loop)->Unit(benchmark::kMicrosecond);

}  // namespace
