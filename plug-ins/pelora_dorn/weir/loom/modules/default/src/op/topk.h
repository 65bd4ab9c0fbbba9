// topk (0x133): the k largest values along one axis of a FLOAT32 tensor, in descending order,
// with their positions on the axis (as FLOAT32) in a second output.
#pragma once

#include <cstdint>

#include "loom_op.h"

typedef struct op_topk_t {
  op_t head;
  int32_t axis;     // as stored; a negative axis counts from the end at every run
  int32_t k;
  mem_t *aux_mem;   // the selection's scratch: d candidate values, then d positions
} op_topk_t;

/* Op-table functions */
op_t *topk_create(workspace_t *ws, uint64_t typecode, uint8_t input_count, tensor_t **inputs);
bool topk_config(op_t *op);
void topk_destroy(op_t *op);
void topk_free(op_t *op);
bool topk_prepare(op_t *op);

// The run function that topk_prepare installs. False, writing nothing, when the op's storage
// does not hold what its shapes say.
bool topk_forward(op_t *op);

// Selects within one column of d values at column[t * in_stride]; writes k values and positions
// at t * out_stride. scratch must already hold 8·d bytes (false otherwise, nothing written);
// 1 <= k <= d.
bool topk_select(const float *column, uint64_t in_stride, float *values_out,
                 float *positions_out, uint64_t out_stride, mem_t *scratch, uint64_t d,
                 int32_t k);
