// What the default module's benchmarks share: random inputs, host tensors holding them, and one
// configured and prepared op over given inputs.
#ifndef PELORA_BENCH_DEFAULT_OP_BENCH_SUPPORT_H
#define PELORA_BENCH_DEFAULT_OP_BENCH_SUPPORT_H

#include <algorithm>
#include <random>
#include <vector>

#include "loom.h"
#include "op/default_module.h"

namespace default_bench {

inline std::vector<float> random_floats(size_t n, unsigned seed) {
  std::vector<float> v(n);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (float &f : v) f = u(rng);
  return v;
}

inline tensor_t *tensor(const std::vector<uint32_t> &dims, const std::vector<float> &data) {
  tensor_t *t = tensor_new(&cpu_mem_tp, LOOM_DT_FLOAT32);
  t->shape.dim_size = int32_t(dims.size());
  for (size_t i = 0; i < dims.size(); ++i) t->shape.dim[i] = dims[i];
  t->mem->tp->reserve(t->mem, data.size() * 4);
  std::copy(data.begin(), data.end(), static_cast<float *>(tensor_host_data(t)));
  return t;
}

// One op of the default module over the given inputs (which it frees), configured and prepared.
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

}  // namespace default_bench

#endif
