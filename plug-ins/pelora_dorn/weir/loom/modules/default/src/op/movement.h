// The operators that move data without arithmetic (concat, slice, reshape, transpose, subpixel,
// exchange, shufflechannel, pad, gather), the quantisation operators and the tensor dump and load
// operators. Records begin with the op_t head; array fields point into the op's own settings.
#pragma once

#include <cstdint>

#include "default_module.h"

#define DEFAULT_MOVEMENT_OPS(X)                                                         \
  X(concat) X(slice) X(reshape) X(transpose) X(subpixel) X(exchange) X(shufflechannel) \
  X(pad) X(gather) X(quant_dequant) X(quant_dequant_nnie) X(write_input) X(read_output)

DEFAULT_MOVEMENT_OPS(DEFAULT_DECLARE_OP)

typedef struct op_concat_t {
  op_t head;
  uint32_t axis;
} op_concat_t;

typedef struct op_slice_t {
  op_t head;
  uint32_t axis;
  uint64_t slice_len;
  uint32_t *slice_points;
} op_slice_t;

typedef struct op_reshape_t {
  op_t head;
  int32_t *dims;
  uint64_t dim_size;
  int32_t axis;
  int32_t num_axes;  // read, not used
} op_reshape_t;

typedef struct op_transpose_t {
  op_t head;
  int32_t *dims;
} op_transpose_t;

typedef struct op_subpixel_t {
  op_t head;
  uint8_t method;  // 0 space to depth, 1 depth to space
  uint32_t sample;
} op_subpixel_t;

typedef struct op_shufflechannel_t {
  op_t head;
  uint32_t group;
} op_shufflechannel_t;

typedef struct op_pad_t {
  op_t head;
  uint32_t mode;  // 1 constant, 2 reflect, 3 edge
  float value;
  int32_t *pads;  // 8 values: the begin pads of axes 0..3, then the end pads
} op_pad_t;

typedef struct op_gather_t {
  op_t head;
  int32_t axis;
} op_gather_t;

typedef struct op_quant_dequant_t {
  op_t head;
  int32_t *q_min;
  int32_t *q_max;
  float *scale;
} op_quant_dequant_t;

typedef struct op_write_input_t {
  op_t head;
  char *output_path;
} op_write_input_t;

typedef struct op_read_output_t {
  op_t head;
  char *input_path;
  uint32_t dtype;
  const mem_tp_t *memtp;  // read by config, not used further
} op_read_output_t;

bool op_concat_forward(op_t *op);
bool op_slice_forward(op_t *op);
bool op_reshape_forward(op_t *op);
bool op_transpose_forward(op_t *op);
bool op_subpixel_forward_down(op_t *op);
bool op_subpixel_forward_down_u8(op_t *op);
bool op_subpixel_forward_up(op_t *op);
bool op_subpixel_forward_up_u8(op_t *op);
bool op_exchange_forward(op_t *op);
bool op_shufflechannel_forward(op_t *op);
bool op_pad_forward(op_t *op);
bool op_gather_forward(op_t *op);
bool op_quant_dequant_forward(op_t *op);
bool op_quant_dequant_nnie_forward(op_t *op);
bool op_write_input_forward(op_t *op);
bool op_read_output_forward(op_t *op);

// shufflechannel of one batch item: c channels of s elements in g groups.
void shuffle_channel_groups(const float *x, float *y, uint64_t g, uint64_t c, uint64_t s);
