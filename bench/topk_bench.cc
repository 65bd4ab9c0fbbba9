// topk over columns of 1000 values, k 5: the op's forward beside std::partial_sort of a copy of
// each column (values with their positions), the obvious way to write it by hand. 10,000
// columns (40 MB, streamed from memory) and 100 (in cache).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "loom.h"
#include "op/topk.h"
#include "op_types.h"

namespace {

// Times the library's topk forward and a hand-written partial sort on the same random matrix.
// input() builds the full matrix once, and a smaller run uses its first columns. The op case needs
// a small module, op table and workspace of its own, then goes through create, setting, config and
// prepare before the input is copied in and forward is timed.
constexpr uint32_t kMaxColumns = 10000, kD = 1000;
constexpr int32_t kK = 5;

const std::vector<float> &input() {
  static std::vector<float> x = [] {
    std::vector<float> v(size_t(kMaxColumns) * kD);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float &f : v) f = u(rng);
    return v;
  }();
  return x;
}

// No length is passed with the table, so the empty entry is what marks its end.
const op_table_entry_t kTable[] = {
    {&op_tp_topk, topk_create, topk_config, topk_destroy, topk_free, topk_prepare},
    {},
};
const mem_tp_t *host_type() { return &cpu_mem_tp; }
module_type_t kModule = {0, nullptr, host_type, nullptr, nullptr, kTable};
workspace_t kWorkspace = {&kModule, const_cast<char *>("default:0")};

void BM_TopkForward(benchmark::State &state) {
  const uint32_t kColumns = uint32_t(state.range(0));
  tensor_t *in = tensor_new(&cpu_mem_tp, LOOM_DT_FLOAT32);
  in->shape.dim_size = 2;
  in->shape.dim[0] = kColumns;
  in->shape.dim[1] = kD;
  op_t *op = op_create(&kWorkspace, 0x133, 1, &in);
  // The chain stops at the first step that fails, and k is set before op_config runs.
  if (!op || !op_setting_single_set(op, 2, LOOM_DT_INT32, kK) || !op_config(op) ||
      !op_prepare(op)) {
    state.SkipWithError("topk did not prepare");
    return;
  }
  // Columns lie one after another, so 100 columns copy the first 100 * 1000 * 4 = 400,000 bytes.
  std::memcpy(tensor_host_data(in), input().data(), size_t(kColumns) * kD * 4);
  for (auto _ : state) {
    op->forward(op);
    benchmark::DoNotOptimize(tensor_host_data(&op->output_tensors[0]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kColumns);
  // The op was created on this input tensor, so it goes first.
  op_delete(op);
  tensor_free(in);
}
BENCHMARK(BM_TopkForward)->Arg(kMaxColumns)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_PartialSortOfACopy(benchmark::State &state) {
  const uint32_t kColumns = uint32_t(state.range(0));
  const std::vector<float> &x = input();
  std::vector<std::pair<float, int>> column(kD);
  std::vector<float> values(size_t(kColumns) * kK), positions(size_t(kColumns) * kK);
  for (auto _ : state) {
    for (uint32_t c = 0; c < kColumns; ++c) {
      const float *src = &x[size_t(c) * kD];
      // partial_sort reorders the scratch column, so it is refilled for each source column, and
      // every value carries its position along.
      for (uint32_t t = 0; t < kD; ++t) column[t] = {src[t], int(t)};
      // Only values are compared, so the order of equal values is unspecified.
      std::partial_sort(column.begin(), column.begin() + kK, column.end(),
                        [](const auto &a, const auto &b) { return a.first > b.first; });
      for (int t = 0; t < kK; ++t) {
        values[size_t(c) * kK + t] = column[t].first;
        // Positions run up to 999, which a float holds exactly.
        positions[size_t(c) * kK + t] = float(column[t].second);
      }
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::DoNotOptimize(positions.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kColumns);
}
BENCHMARK(BM_PartialSortOfACopy)->Arg(kMaxColumns)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
