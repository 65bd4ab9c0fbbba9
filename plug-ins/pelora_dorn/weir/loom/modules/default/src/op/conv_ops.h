// The convolution family, dense products and correlation of the default module.
#pragma once

#include <cstdint>

#include "default_module.h"

#define DEFAULT_CONV_OPS(X) \
  X(conv_2d) X(deform_conv_2d) X(deconv_2d) X(ip) X(matmul) X(unfold) X(correlation) X(correlation1d)

DEFAULT_CONV_OPS(DEFAULT_DECLARE_OP)

typedef struct op_conv_2d_t {
  op_t head;
  uint32_t num_output, pad_h, pad_w, kernel_h, kernel_w, stride_h, stride_w, hole_h, hole_w, group;
  mem_t *col_buffer;     // im2col columns of one group
  mem_t *gemm_a_buffer;  // transposed weights of one group
  mem_t *gemm_c_buffer;  // transposed output block of one group
} op_conv_2d_t;

bool op_conv_2d_forward(op_t *op);
bool op_conv_2d_forward_group(op_t *op);
bool op_conv_2d_forward_bias(op_t *op);
bool op_conv_2d_forward_bias_group(op_t *op);

typedef struct op_deform_conv_2d_t {
  op_t head;
  uint32_t num_output, pad_h, pad_w, kernel_h, kernel_w, stride_h, stride_w, hole_h, hole_w, group,
      deform_group;
  mem_t *col_buffer, *gemm_a_buffer, *gemm_b_buffer;
} op_deform_conv_2d_t;

bool op_deform_conv_2d_forward(op_t *op);

typedef struct op_deconv_2d_t {
  op_t head;
  uint32_t num_output, pad_h, pad_w, kernel_h, kernel_w, stride_h, stride_w, group;
  mem_t *col_buffer, *gemm_a_buffer, *gemm_b_buffer;
} op_deconv_2d_t;

bool op_deconv_2d_forward(op_t *op);
bool op_deconv_2d_forward_bias(op_t *op);

typedef struct op_ip_t {
  op_t head;
  uint32_t num_output;
  int32_t axis;
} op_ip_t;

bool op_ip_forward(op_t *op);
bool op_ip_forward_bias(op_t *op);

bool op_matmul_forward(op_t *op);
// The plain ordered loop, the oracle of the forward's vectorised product.
bool op_matmul_forward_reference(op_t *op);

typedef struct op_unfold_t {
  op_t head;
  uint32_t pad_h, pad_w, kernel_h, kernel_w, stride_h, stride_w, hole_h, hole_w;
} op_unfold_t;

bool op_unfold_forward(op_t *op);

typedef struct op_correlation_t {
  op_t head;
  uint32_t num_output, kernel_h, kernel_w;  // from the inputs' shapes, at prepare
  uint32_t groups;
  mem_t *col_buffer, *gemm_a_buffer, *gemm_c_buffer;
} op_correlation_t;

bool op_correlation_forward(op_t *op);
bool op_correlation_forward_depthwise(op_t *op);

typedef struct op_correlation1d_t {
  op_t head;
  int32_t max_disp, kernel_size, pad, single_direction;
} op_correlation1d_t;

bool op_correlation1d_forward(op_t *op);
