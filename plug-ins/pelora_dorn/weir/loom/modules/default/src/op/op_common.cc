/*
 * Counts elements, reserves tensor memory and hands out host pointers for the operators.
 * default_count sets the size limit that the other checks build on. In DEFAULT_PREPARE_FLOAT32 the
 * counts are checked first and the memory reserved after; default_floats then measures the actual
 * storage whenever a pointer is taken.
 */
#include "op_common.h"

bool default_count(const shape_t *shape, uint64_t *count) {
  if (shape->dim_size < 0 || shape->dim_size > LOOM_MAX_DIMS) return false;
  // A shape without axes counts as 0 elements, not as one scalar.
  uint64_t n = shape->dim_size == 0 ? 0 : 1;
  for (int32_t i = 0; i < shape->dim_size; ++i) {
    if (shape->dim[i] == 0) {
      n = 0;
      break;
    }
    // Both factors stay below 2^32 while n <= default_max_count, so the product cannot wrap.
    n *= shape->dim[i];
    // Extents 65536, 65536, 0 pass the limit at the second factor and still count as 0, so the
    // answer does not depend on where the zero stands.
    if (n > default_max_count) {
      // A later zero extent would still make it empty.
      for (int32_t j = i + 1; j < shape->dim_size; ++j)
        if (shape->dim[j] == 0) {
          *count = 0;
          return true;
        }
      return false;
    }
  }
  *count = n;
  return true;
}

bool default_counts_fit(const op_t *op) {
  uint64_t n;
  // An input slot may be null and is skipped; outputs are stored by value.
  for (uint64_t i = 0; i < op->input_size; ++i)
    if (op->input_tensors[i] && !default_count(&op->input_tensors[i]->shape, &n)) return false;
  for (uint64_t i = 0; i < op->output_size; ++i)
    if (!default_count(&op->output_tensors[i].shape, &n)) return false;
  return true;
}

namespace {

bool reserve(tensor_t *t) {
  if (!t || t->dtype == LOOM_DT_UNKNOWN) return true;
  uint64_t bytes;
  if (!shape_bytes(&t->shape, t->dtype, &bytes)) return false;
  // Memory that its owner wrapped cannot grow; whether it is large enough is asked at use.
  if (!t->mem || !t->mem->tp || !t->mem->tp->reserve) return true;
  return t->mem->tp->reserve(t->mem, bytes);
}

}  // namespace

// Stops at the first failure; tensors reserved before it keep their memory.
bool default_reserve_tensors(op_t *op) {
  for (uint64_t i = 0; i < op->input_size; ++i)
    if (!reserve(op->input_tensors[i])) return false;
  for (uint64_t i = 0; i < op->output_size; ++i)
    if (!reserve(&op->output_tensors[i])) return false;
  return true;
}

bool default_input_is_float32(const op_t *op) {
  return op->input_size >= 1 && op->input_tensors[0] &&
         op->input_tensors[0]->dtype == LOOM_DT_FLOAT32;
}

float *default_floats(tensor_t *t, uint64_t count) {
  if (!t || !t->mem || !t->mem->tp || !t->mem->tp->size) return nullptr;
  // Dividing the size keeps a huge count from wrapping, as count * sizeof(float) could.
  if (t->mem->tp->size(t->mem) / sizeof(float) < count) return nullptr;
  return static_cast<float *>(tensor_host_data(t));
}

bool default_holds_floats(tensor_t *t, uint64_t count) {
  uint64_t n;
  if (!t || !default_count(&t->shape, &n) || n < count) return false;
  // A count of 0 needs no storage, so a tensor without memory passes.
  return count == 0 || default_floats(t, count) != nullptr;
}
