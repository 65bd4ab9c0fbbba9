// lstm: one or two directions over a whole sequence, gate blocks in the order input, output,
// forget, cell candidate.
#pragma once

#include <cstdint>

#include "default_module.h"

DEFAULT_DECLARE_OP(lstm)

// dst[i] = f(src[i]) for i < n; dst may be src.
typedef void (*lstm_activation_t)(const float *src, float *dst, uint64_t n);

void lstm_act_relu(const float *src, float *dst, uint64_t n);
void lstm_act_tanh(const float *src, float *dst, uint64_t n);
void lstm_act_sigmoid(const float *src, float *dst, uint64_t n);

typedef struct op_lstm_t {
  op_t head;
  int32_t hidden_size;
  int32_t direction;  // 1 forward, 2 reverse, 3 both
  int32_t input_forget;
  float clip;
  int32_t clip_exist;
  float activation_alpha_f, activation_alpha_g, activation_alpha_h;
  float activation_beta_f, activation_beta_g, activation_beta_h;
  int32_t output_size;
  int32_t num_directions, input_size, seq_length, batch_size;
  lstm_activation_t activation_f, activation_g, activation_h;
  // N x H floats each.
  mem_t *gate_i_buffer, *gate_f_buffer, *gate_c_buffer, *gate_o_buffer;
  mem_t *cell_buffer, *zero_h_buffer, *act_cell_buffer;
} op_lstm_t;

bool op_lstm_forward(op_t *op);

// One gate for every sample: G = act(x_t . W_block^T + h_prev . R_block^T + (Wb + Rb)).
void lstm_gate(float *gate, lstm_activation_t act, const float *x_t, const float *h_prev,
               const float *w_block, const float *r_block, const float *wb, const float *rb,
               uint64_t N, uint64_t H, uint64_t I);
