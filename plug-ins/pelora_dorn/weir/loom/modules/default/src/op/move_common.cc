/*
 * Splits a shape around an axis, compares shapes and hands out storage only after checking its
 * size. move_view builds on move_bytes for any element type, while move_float_pair handles
 * matching float input and output. Both accept empty tensors, returning true with null pointers,
 * so callers must test the count before using the data.
 */
#include "move_common.h"

uint64_t move_inner(const shape_t *shape, int32_t axis) {
  uint64_t n = 1;
  for (int32_t i = axis + 1; i < shape->dim_size; ++i) n *= shape->dim[i];
  return n;
}

uint64_t move_outer(const shape_t *shape, int32_t axis) {
  uint64_t n = 1;
  // The second bound keeps an axis past the rank from reading beyond the dims.
  for (int32_t i = 0; i < axis && i < shape->dim_size; ++i) n *= shape->dim[i];
  return n;
}

void *move_bytes(tensor_t *t, uint64_t bytes) {
  if (!t || !t->mem || !t->mem->tp || !t->mem->tp->size) return nullptr;
  if (t->mem->tp->size(t->mem) < bytes) return nullptr;
  return tensor_host_data(t);
}

bool move_same_but(const shape_t *a, const shape_t *b, int32_t skip) {
  if (a->dim_size != b->dim_size) return false;
  for (int32_t i = 0; i < a->dim_size; ++i)
    if (i != skip && a->dim[i] != b->dim[i]) return false;
  return true;
}

bool move_view(tensor_t *t, uint64_t *count, void **data) {
  if (!t || !default_count(&t->shape, count)) return false;
  const uint64_t size = datatype_sizeof(t->dtype);
  // An element type of size 0 would make the byte check below pass for any storage.
  if (size == 0 && *count != 0) return false;
  *data = *count == 0 ? nullptr : move_bytes(t, *count * size);
  return *count == 0 || *data != nullptr;
}

bool move_float_pair(op_t *op, uint64_t input, uint64_t *n, const float **x, float **y) {
  uint64_t n_out;
  if (input >= op->input_size || op->output_size != 1) return false;
  if (!default_count(&op->input_tensors[input]->shape, n) ||
      !default_count(&op->output_tensors[0].shape, &n_out) || *n != n_out)
    return false;
  *x = nullptr;
  *y = nullptr;
  if (*n == 0) return true;
  *x = default_floats(op->input_tensors[input], *n);
  *y = default_floats(&op->output_tensors[0], *n);
  return *x && *y;
}
