// eltwise (0x10c): folds two or more inputs of input 0's element count into one output: a
// product, a weighted sum (one weight per input, or all 1) or a maximum.
//
// The fold starts at the neutral value and takes the inputs in order, as out = op(in, out).
// It runs over blocks that read every input before the output is written, so an output that
// shares any input's memory still sees the inputs as they were.
#include <cfloat>

#include "default_module.h"
#include "op_common.h"

op_t *op_eltwise_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_eltwise_t>();
}

bool op_eltwise_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_eltwise_t*)op)->operation));
  if (op_setting_has(op, 2)) {
    uint64_t len;
    LOOM_CHECK(op_setting_array_get(op, 2, 10, &len, &((op_eltwise_t*)op)->coeff));
    LOOM_CHECK_EQ(op->input_size, len);
  }
  return true;
}

void op_eltwise_destroy(op_t *) {}

void op_eltwise_free(op_t *op) { std::free(op); }

bool op_eltwise_prepare(op_t *op) {
  LOOM_CHECK(((op_eltwise_t *)op)->operation == 0 || ((op_eltwise_t *)op)->operation == 1 || ((op_eltwise_t *)op)->operation == 2);
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_LE(2, op->input_size);
  LOOM_CHECK_EQ(1, op->output_size);
  // Every input is read with input 0's count of floats.
  uint64_t n;
  LOOM_CHECK(default_count(&op->input_tensors[0]->shape, &n));
  for (uint64_t i = 1; i < op->input_size; ++i)
    LOOM_CHECK(default_holds_floats(op->input_tensors[i], n));
  static bool (*const forwards[])(op_t *) = {op_eltwise_forward_prod, op_eltwise_forward_sum,
                                             op_eltwise_forward_max};
  op->forward = forwards[((op_eltwise_t *)op)->operation];
  return true;
}

namespace {

constexpr uint64_t kBlock = 256;

// acc = fold(weight(i), in_i, acc) over every input i, block by block, then the block is stored.
template <typename Weight, typename Fold>
bool eltwise_fold(op_t *op, float start, Weight weight, Fold fold) {
  if (op->input_size < 2 || op->output_size != 1) return false;
  uint64_t n;
  if (!default_count(&op->output_tensors[0].shape, &n)) return false;
  if (n == 0) return true;
  float *out = default_floats(&op->output_tensors[0], n);
  if (!out) return false;
  for (uint64_t i = 0; i < op->input_size; ++i)
    if (!default_floats(op->input_tensors[i], n)) return false;
  float acc[kBlock];
  for (uint64_t j0 = 0; j0 < n; j0 += kBlock) {
    const uint64_t len = n - j0 < kBlock ? n - j0 : kBlock;
    for (uint64_t t = 0; t < len; ++t) acc[t] = start;
    for (uint64_t i = 0; i < op->input_size; ++i) {
      const float *in = static_cast<const float *>(tensor_host_data(op->input_tensors[i])) + j0;
      const float w = weight(i);
      // A whole block has a fixed trip count, which lets the compiler vectorise it.
      if (len == kBlock)
        for (uint64_t t = 0; t < kBlock; ++t) acc[t] = fold(w, in[t], acc[t]);
      else
        for (uint64_t t = 0; t < len; ++t) acc[t] = fold(w, in[t], acc[t]);
    }
    for (uint64_t t = 0; t < len; ++t) out[j0 + t] = acc[t];
  }
  return true;
}

inline float no_weight(uint64_t) { return 1.0f; }

}  // namespace

bool op_eltwise_forward_prod(op_t *op) {
  LOOM_CHECK(eltwise_fold(op, 1.0f, no_weight, [](float, float x, float acc) { return x * acc; }));
  return true;
}

bool op_eltwise_forward_sum(op_t *op) {
  const float *coeff = ((op_eltwise_t *)op)->coeff;
  auto weight = [coeff](uint64_t i) { return coeff ? coeff[i] : 1.0f; };
  LOOM_CHECK(eltwise_fold(op, 0.0f, weight, [](float w, float x, float acc) {
    const float wx = w * x;
    return wx + acc;
  }));
  return true;
}

bool op_eltwise_forward_max(op_t *op) {
  // A NaN never wins the comparison, so a position of NaNs only keeps the start value.
  LOOM_CHECK(eltwise_fold(op, -FLT_MAX, no_weight, [](float, float x, float acc) {
    return acc < x ? x : acc;
  }));
  return true;
}
