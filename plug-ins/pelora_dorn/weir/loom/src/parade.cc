// Graphs: shape inference, preparation and runs over a flat list of ops.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loom_parade.h"

// Zeroed memory is a valid empty graph: append takes a count of 0 with a null array as its
// starting state. Null is returned when memory runs out.
_parade_t *parade_new(void) { return static_cast<_parade_t *>(std::calloc(1, sizeof(_parade_t))); }

// Arrays grow to the next power of two, so their capacity follows from their count.
template <typename T>
static bool append(uint64_t *count, T **array, T item) {
  uint64_t n = *count;
  // With 4 items, 4 & 3 is 0 and the array grows to 8; with 5, 5 & 4 is 4 and there is still room.
  if ((n & (n - 1)) == 0) {  // 0 or a power of two: full
    uint64_t capacity = n ? n * 2 : 1;
    if (capacity > SIZE_MAX / sizeof(T)) return false;
    // The result goes to a separate pointer first, so after a failure the old array and its count
    // stay valid.
    T *grown = static_cast<T *>(std::realloc(*array, static_cast<size_t>(capacity) * sizeof(T)));
    if (!grown) return false;
    *array = grown;
  }
  (*array)[n] = item;
  *count = n + 1;
  return true;
}

bool parade_add_op(_parade_t *g, op_t *op) { return append(&g->op_count, &g->ops, op); }
bool parade_add_input(_parade_t *g, tensor_t *t) {
  return append(&g->input_count, &g->input_tensors, t);
}
bool parade_add_constant(_parade_t *g, tensor_t *t) {
  return append(&g->constant_count, &g->constants, t);
}
// Outputs are recorded but not owned: parade_free releases this array and not the tensors in it,
// unlike inputs and constants.
bool parade_add_output(_parade_t *g, tensor_t *t) {
  return append(&g->output_count, &g->outputs, t);
}

// Either out pointer may be null. The array handed out is the graph's own, and a later
// parade_add_input may move it.
bool parade_get_inputs(_parade_t *g, uint64_t *count, tensor_t ***tensors) {
  if (!g) return false;
  if (count) *count = g->input_count;
  if (tensors) *tensors = g->input_tensors;
  return true;
}

bool parade_get_outputs(_parade_t *g, uint64_t *count, tensor_t ***tensors) {
  if (!g) return false;
  if (count) *count = g->output_count;
  if (tensors) *tensors = g->outputs;
  return true;
}

// Ops run in list order, so producers must be added before their consumers for a check to see
// fresh input shapes. The first refusal stops the walk, and earlier ops keep their new shapes.
bool parade_infer_shapes(_parade_t *g) {
  if (!g) return false;
  for (uint64_t i = 0; i < g->op_count; ++i) {
    op_t *op = g->ops[i];
    const op_tp_t *tp = op->entry->tp;
    if (tp && tp->check && !tp->check(op)) return false;
    if (op->entry->prepare && !op->entry->prepare(op)) return false;
  }
  return true;
}

bool parade_prepare(_parade_t *g) {
  if (!g) return false;
  for (uint64_t i = 0; i < g->op_count; ++i)
    if (!op_prepare(g->ops[i])) return false;
  return true;
}

bool parade_forward(_parade_t *g) {
  if (!g) return false;
  for (uint64_t i = 0; i < g->op_count; ++i) {
    op_t *op = g->ops[i];
    // An op without a forward function fails the run instead of being skipped.
    if (!op->forward || !op->forward(op)) return false;
  }
  return true;
}

// Results are ignored, so one refusal does not keep later ops from being checked.
void parade_check(_parade_t *g) {
  if (!g) return;
  for (uint64_t i = 0; i < g->op_count; ++i) {
    const op_tp_t *tp = g->ops[i]->entry->tp;
    if (tp && tp->check) tp->check(g->ops[i]);
  }
}

// The first input whose name matches within 64 characters and which has a transform block receives
// the copy. A match without a block is reported and the search goes on.
void parade_set_input_transform(_parade_t *g, const input_transform_t *transform) {
  if (!g || !transform || !transform->name) return;
  for (uint64_t i = 0; i < g->input_count; ++i) {
    tensor_t *t = g->input_tensors[i];
    if (!t->name || std::strncmp(t->name, transform->name, 64) != 0) continue;
    input_transform_t *block = tensor_transform(t);
    if (!block) {
      std::printf("tensor [%s] found, but with no transform flag\n", t->name);
      continue;
    }
    *block = *transform;
    return;
  }
}

// The transform comes from input 0, while the count covers all inputs. Without a block on input 0
// the caller's struct stays untouched and the result is still true.
bool parade_get_input_transform(_parade_t *g, uint64_t *count, input_transform_t *transform) {
  if (!g) return false;
  if (count) *count = g->input_count;
  if (transform && g->input_count) {
    if (const input_transform_t *block = tensor_transform(g->input_tensors[0])) *transform = *block;
  }
  return true;
}

// Ops are deleted first, while the input and constant tensors still exist.
void parade_free(_parade_t *g) {
  if (!g) return;
  for (uint64_t i = 0; i < g->op_count; ++i) op_delete(g->ops[i]);
  for (uint64_t i = 0; i < g->input_count; ++i) tensor_free(g->input_tensors[i]);
  for (uint64_t i = 0; i < g->constant_count; ++i) tensor_free(g->constants[i]);
  std::free(g->ops);
  std::free(g->input_tensors);
  std::free(g->constants);
  std::free(g->outputs);
  std::free(g);
}
