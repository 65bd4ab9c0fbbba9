// A loom graph: ops in run order, the tensors entering it, its constants and the tensors it
// hands back. No scheduler: ops run one after another on the calling thread. One thread at a
// time per graph.
#pragma once

#include <cstdint>

#include "loom_op.h"

typedef struct _parade_t {
  uint64_t op_count;
  op_t **ops;  // owned ops
  uint64_t input_count;
  tensor_t **input_tensors;  // owned tensors
  uint64_t constant_count;
  tensor_t **constants;  // owned tensors
  uint64_t output_count;
  tensor_t **outputs;  // owned array of op outputs (the tensors are the ops')
} _parade_t;

_parade_t *parade_new(void);
// Either out pointer may be NULL; false for a NULL graph.
bool parade_get_inputs(_parade_t *g, uint64_t *count, tensor_t ***tensors);
bool parade_get_outputs(_parade_t *g, uint64_t *count, tensor_t ***tensors);
// For every op in order: the type's check, then the entry's prepare. False at the first that
// fails (later ops untouched) and for NULL; true for a graph without ops.
bool parade_infer_shapes(_parade_t *g);
// op_prepare for every op in order; false at the first failure and for NULL.
bool parade_prepare(_parade_t *g);
// Runs every op's forward in order; false at the first failure, at an op without forward
// (not prepared) and for NULL.
bool parade_forward(_parade_t *g);
// Every op's type check in order, results ignored.
void parade_check(_parade_t *g);
// Copies transform into the first input of its name (at most 64 characters compared) that
// carries a transform block; a same-named input without one prints
// "tensor [%s] found, but with no transform flag\n" to standard output.
void parade_set_input_transform(_parade_t *g, const input_transform_t *transform);
// The input count and a copy of the first input's transform (transform unchanged when that
// input has none). Either out pointer may be NULL; false for NULL.
bool parade_get_input_transform(_parade_t *g, uint64_t *count, input_transform_t *transform);
// Deletes the ops, frees the input and constant tensors, the arrays and the graph.
void parade_free(_parade_t *g);

// Appenders used while building a graph; false (graph unchanged) on allocation failure.
bool parade_add_op(_parade_t *g, op_t *op);
bool parade_add_input(_parade_t *g, tensor_t *t);
bool parade_add_constant(_parade_t *g, tensor_t *t);
bool parade_add_output(_parade_t *g, tensor_t *t);
