/*
 * Creates, names, reshapes and frees tensors, and does the element and byte arithmetic on their
 * shapes. A tensor owns its name but holds a counted reference to its memory, so tensor_share_mem
 * can let two tensors use one block. Reshaping changes the shape first and then asks the memory
 * type for more room if the element count grew.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loom_check.h"
#include "loom_tensor.h"

uint64_t shape_count(const shape_t *shape) {
  // A shape without axes counts as 0 elements, not 1; shape_bytes follows the same rule.
  if (shape->dim_size <= 0) return 0;
  uint64_t n = 1;
  for (int32_t i = 0; i < shape->dim_size && i < LOOM_MAX_DIMS; ++i) n *= shape->dim[i];
  return n;
}

uint64_t shape_count_from(const shape_t *shape, int32_t start_axis) {
  LOOM_CHECK_OP_RET(0, shape->dim_size, >=, start_axis);
  LOOM_CHECK_OP_RET(0, start_axis, >=, 0);
  // With extents 2, 3, 4 and start_axis 1 the result is 12. A start_axis equal to dim_size gives
  // the empty product, 1.
  uint64_t n = 1;
  for (int32_t i = start_axis; i < shape->dim_size && i < LOOM_MAX_DIMS; ++i) n *= shape->dim[i];
  return n;
}

bool shape_bytes(const shape_t *shape, int32_t dtype, uint64_t *bytes) {
  if (shape->dim_size < 0 || shape->dim_size > LOOM_MAX_DIMS) return false;
  uint64_t n = shape->dim_size ? 1 : 0;
  for (int32_t i = 0; i < shape->dim_size; ++i)
    if (__builtin_mul_overflow(n, uint64_t{shape->dim[i]}, &n)) return false;
  return !__builtin_mul_overflow(n, uint64_t{datatype_sizeof(dtype)}, bytes);
}

bool shape_equal(const shape_t *a, const shape_t *b) {
  if (a->dim_size != b->dim_size || a->batch_axis != b->batch_axis ||
      a->channel_axis != b->channel_axis)
    return false;
  for (int32_t i = 0; i < a->dim_size && i < LOOM_MAX_DIMS; ++i)
    if (a->dim[i] != b->dim[i]) return false;
  return true;
}

// record_size lets a larger record that begins with a tensor_t share this setup. The extents start
// at 0, so the default four-axis shape holds no elements.
static tensor_t *tensor_alloc(const mem_tp_t *tp, int32_t dtype, size_t record_size) {
  tensor_t *t = static_cast<tensor_t *>(std::calloc(1, record_size));
  if (!t) return nullptr;
  t->mem = mem_new(tp);
  if (!t->mem) {
    std::free(t);
    return nullptr;
  }
  t->dtype = dtype;
  t->shape.dim_size = 4;
  t->shape.batch_axis = 0;
  t->shape.channel_axis = 1;
  return t;
}

tensor_t *tensor_new(const mem_tp_t *tp, int32_t dtype) {
  return tensor_alloc(tp, dtype, sizeof(tensor_t));
}

tensor_t *tensor_new_with_transform(const mem_tp_t *tp, int32_t dtype) {
  tensor_t *t = tensor_alloc(tp, dtype, sizeof(tensor_transform_t));
  if (t) t->has_transform = 1;
  return t;
}

input_transform_t *tensor_transform(tensor_t *t) {
  // has_transform guards the cast: a record from tensor_new has no room for a transform.
  if (!t || !t->has_transform) return nullptr;
  return &reinterpret_cast<tensor_transform_t *>(t)->transform;
}

void tensor_release(tensor_t *t) {
  if (!t) return;
  mem_drop(t->mem);
  t->mem = nullptr;
  std::free(t->name);
  t->name = nullptr;
}

void tensor_free(tensor_t *t) {
  if (!t) return;
  tensor_release(t);
  std::free(t);
}

bool tensor_set_name(tensor_t *t, const char *text) {
  char *n = nullptr;
  if (text) {
    // Copied before the old name is freed, so text may be the current name, and a failed copy
    // keeps that name.
    n = strdup(text);
    LOOM_CHECK_NOTNULL(n);
  }
  std::free(t->name);
  t->name = n;
  return true;
}

void tensor_share_mem(tensor_t *src, tensor_t *dst) {
  // Equal memory returns early; for src == dst the drop below could otherwise free the block
  // before it is retained.
  if (!src || !dst || src->mem == dst->mem) return;
  mem_drop(dst->mem);
  dst->mem = mem_retain(src->mem);
}

bool tensor_reshape(tensor_t *tensor, uint32_t count, const int32_t *dims) {
  LOOM_CHECK_LE(count, 8);
  uint32_t extents[LOOM_MAX_DIMS] = {};
  int32_t inferred = -1;
  for (uint32_t u = 0; u < count; ++u) {
    int32_t i = static_cast<int32_t>(u);
    // For a tensor of 2, 3, 4, dims of 0, -1 keep the 2 and infer 24 / 2 = 12. Dims of 5, -1 are
    // refused, since 24 % 5 is 4. The refusals come before the shape is touched.
    if (dims[i] == -1) {
      if (inferred >= 0) {
        std::fprintf(stderr, "Tensor reshape failed, cannot specify -1 more than once\n");
        return false;
      }
      inferred = i;
    } else if (dims[i] == 0) {
      LOOM_CHECK_LT(i, tensor->shape.dim_size);
      extents[i] = tensor->shape.dim[i];
    } else {
      extents[i] = static_cast<uint32_t>(dims[i]);
    }
  }
  uint64_t sz = shape_count(&tensor->shape);
  if (inferred >= 0) {
    uint64_t szz = 1;
    for (uint32_t i = 0; i < count; ++i)
      if (static_cast<int32_t>(i) != inferred) szz *= extents[i];
    // A copied extent of 0 leaves nothing to infer from.
    LOOM_CHECK_NE(0, szz);
    LOOM_CHECK_EQ(0, sz % szz);
    extents[inferred] = static_cast<uint32_t>(sz / szz);
  }
  if (tensor->shape.batch_axis > static_cast<int32_t>(count)) {
    tensor->shape.batch_axis = -1;
    loom_warning("batch_axis greater than dim_size, set -1\n");
  }
  if (tensor->shape.channel_axis > static_cast<int32_t>(count)) {
    tensor->shape.channel_axis = -1;
    loom_warning("channel_axis greater than dim_size, set -1\n");
  }
  tensor->shape.dim_size = static_cast<int32_t>(count);
  // Copies the whole array, so axes past count become 0.
  std::memcpy(tensor->shape.dim, extents, sizeof(extents));
  uint64_t grown = shape_count(&tensor->shape);
  if (sz != 0 && grown > sz && tensor->dtype != 0 && tensor->mem && tensor->mem->tp->reserve)
    tensor->mem->tp->reserve(tensor->mem, grown * datatype_sizeof(tensor->dtype));
  return true;
}

void *tensor_host_data(tensor_t *t) { return t ? mem_host_data(t->mem) : nullptr; }
