// lstm (0x136): X [T, N, I] through one or two directions with gate blocks i, o, f, c̃ of W
// [D, 4H, I], R [D, 4H, H] and B [D, 8H] (input biases, then recurrence biases); L [N] gives each
// sample's length. A finished sample carries its last hidden state forward and starts the
// reverse pass from zeros at its last step. Without B and L the biases are zero and every
// sample runs the whole sequence. Lengths outside 0..T fail the forward before anything is
// written.
#include <cmath>
#include <cstring>

#include "lstm.h"
#include "numeric.h"
#include "op_common.h"

void lstm_act_relu(const float *src, float *dst, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) dst[i] = src[i] > 0 ? src[i] : 0.0f;
}

void lstm_act_tanh(const float *src, float *dst, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    const double x = src[i], up = std::exp(x), down = std::exp(-x);
    const float num = float(up - down), den = float(down + up);
    // Past about 88 both overflow float and the quotient would be inf / inf: the limit is ±1.
    dst[i] = std::isinf(den) ? (x > 0 ? 1.0f : -1.0f) : num / den;
  }
}

void lstm_act_sigmoid(const float *src, float *dst, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) dst[i] = float(1.0 / (std::exp(-double(src[i])) + 1.0));
}

op_t *op_lstm_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_lstm_t>();
}

namespace {

lstm_activation_t activation_of(int32_t code) {
  switch (code) {
    case 1: return lstm_act_relu;
    case 2: return lstm_act_tanh;
    case 3: return lstm_act_sigmoid;
    default: return nullptr;
  }
}

}  // namespace

bool op_lstm_config(op_t *op) {
  op_lstm_t *lstm_op = (op_lstm_t *)op;
  int32_t activation_mode_f, activation_mode_g, activation_mode_h;
  LOOM_CHECK(op_setting_single_get(op, 1, 3, &lstm_op->hidden_size));
  LOOM_CHECK(op_setting_single_get(op, 2, 3, &lstm_op->direction));
  LOOM_CHECK(op_setting_single_get(op, 3, 3, &lstm_op->input_forget));
  LOOM_CHECK(op_setting_single_get(op, 4, 10, &lstm_op->clip));
  LOOM_CHECK(op_setting_single_get(op, 5, 3, &lstm_op->clip_exist));
  LOOM_CHECK(op_setting_single_get(op, 6, 3, &activation_mode_f));
  LOOM_CHECK(op_setting_single_get(op, 7, 3, &activation_mode_g));
  LOOM_CHECK(op_setting_single_get(op, 8, 3, &activation_mode_h));
  LOOM_CHECK(op_setting_single_get(op, 9, 10, &lstm_op->activation_alpha_f));
  LOOM_CHECK(op_setting_single_get(op, 10, 10, &lstm_op->activation_alpha_g));
  LOOM_CHECK(op_setting_single_get(op, 11, 10, &lstm_op->activation_alpha_h));
  LOOM_CHECK(op_setting_single_get(op, 12, 10, &lstm_op->activation_beta_f));
  LOOM_CHECK(op_setting_single_get(op, 13, 10, &lstm_op->activation_beta_g));
  LOOM_CHECK(op_setting_single_get(op, 14, 10, &lstm_op->activation_beta_h));
  LOOM_CHECK(op_setting_single_get(op, 15, 3, &lstm_op->output_size));
  lstm_op->activation_f = activation_of(activation_mode_f);
  LOOM_CHECK_TEXT(lstm_op->activation_f, "(0)");
  lstm_op->activation_g = activation_of(activation_mode_g);
  LOOM_CHECK_TEXT(lstm_op->activation_g, "(0)");
  lstm_op->activation_h = activation_of(activation_mode_h);
  LOOM_CHECK_TEXT(lstm_op->activation_h, "(0)");
  lstm_op->num_directions = lstm_op->direction == 3 ? 2 : 1;
  return true;
}

void op_lstm_destroy(op_t *op) {
  op_lstm_t *l = (op_lstm_t *)op;
  for (mem_t **m : {&l->gate_i_buffer, &l->gate_f_buffer, &l->gate_c_buffer, &l->gate_o_buffer,
                    &l->cell_buffer, &l->zero_h_buffer, &l->act_cell_buffer}) {
    mem_drop(*m);
    *m = nullptr;
  }
}

void op_lstm_free(op_t *op) { std::free(op); }

void lstm_gate(float *gate, lstm_activation_t act, const float *x_t, const float *h_prev,
               const float *w_block, const float *r_block, const float *wb, const float *rb,
               uint64_t N, uint64_t H, uint64_t I) {
  const uint64_t n = N * H;
  std::memset(gate, 0, n * sizeof(float));
  gemm_nt_dot(N, H, I, x_t, w_block, gate);
  gemm_nt_dot(N, H, H, h_prev, r_block, gate);
  for (uint64_t s = 0; s < N; ++s)
    for (uint64_t h = 0; h < H; ++h) {
      // Without biases the sum is (0 + 0) + G.
      const float bias = wb ? wb[h] + rb[h] : 0.0f;
      gate[s * H + h] = bias + gate[s * H + h];
    }
  act(gate, gate, n);
}

namespace {

struct lstm_sizes {
  uint64_t T, N, I, H, D, NH, x, w, r, b, y, state;
};

bool output_is(const op_t *op, uint64_t i, std::initializer_list<uint64_t> dims) {
  const shape_t &s = op->output_tensors[i].shape;
  if (s.dim_size != int32_t(dims.size())) return false;
  int32_t a = 0;
  for (uint64_t d : dims)
    if (s.dim[a++] != d) return false;
  return true;
}

// The extents the forward indexes with, from X and the settings, and the outputs' shapes.
bool sizes(const op_t *op, lstm_sizes *z) {
  const op_lstm_t *l = (const op_lstm_t *)op;
  if ((op->input_size != 3 && op->input_size != 5) || op->output_size > 3 || l->hidden_size <= 0)
    return false;
  for (uint64_t i = 0; i < op->input_size; ++i)
    if (!op->input_tensors[i]) return false;
  const shape_t &s = op->input_tensors[0]->shape;
  if (s.dim_size != 3) return false;
  z->T = s.dim[0], z->N = s.dim[1], z->I = s.dim[2], z->H = uint64_t(l->hidden_size);
  z->D = l->direction == 3 ? 2 : 1;
  if (z->T > INT32_MAX || z->N > INT32_MAX || z->I > INT32_MAX) return false;
  if (!default_product(&z->NH, {z->N, z->H}) || !default_product(&z->x, {z->T, z->N, z->I}) ||
      !default_product(&z->w, {z->D, 4, z->H, z->I}) ||
      !default_product(&z->r, {z->D, 4, z->H, z->H}) || !default_product(&z->b, {z->D, 8, z->H}) ||
      !default_product(&z->y, {z->T, z->D, z->NH}) || !default_product(&z->state, {z->D, z->NH}))
    return false;
  if (op->output_size >= 1 && !output_is(op, 0, {z->T, z->D, z->N, z->H})) return false;
  for (uint64_t i = 1; i < op->output_size; ++i)
    if (!output_is(op, i, {z->D, z->N, z->H})) return false;
  return true;
}

mem_t **buffers(op_lstm_t *l, int i) {
  mem_t **all[7] = {&l->gate_i_buffer, &l->gate_f_buffer, &l->gate_c_buffer, &l->gate_o_buffer,
                    &l->cell_buffer,   &l->zero_h_buffer, &l->act_cell_buffer};
  return all[i];
}

// What one direction reads and writes.
struct pass {
  const float *x, *w, *r, *wb, *rb, *lengths;
  float *y, *gate[4], *cell, *zero_h, *act_cell;  // gate: i, o, f, c̃ (the blocks' order)
};

bool runs_at(const pass &p, uint64_t n, uint64_t t, uint64_t T) {
  const double length = p.lengths ? double(p.lengths[n]) : double(T);
  return length - 0.01 > double(t);
}

// One direction d; reverse runs t from T - 1 down to 0.
void run_direction(const op_lstm_t *l, const lstm_sizes &z, const pass &p, uint64_t d,
                   bool reverse) {
  const uint64_t H = z.H, I = z.I, N = z.N, NH = z.NH;
  std::memset(p.cell, 0, NH * sizeof(float));
  std::memset(p.zero_h, 0, NH * sizeof(float));
  // Gates computed in the order i, f, c̃, o, each with its activation.
  const int order[4] = {0, 2, 3, 1};
  for (uint64_t step = 0; step < z.T; ++step) {
    const uint64_t t = reverse ? z.T - 1 - step : step;
    const float *h_prev =
        step == 0 ? p.zero_h : p.y + ((reverse ? t + 1 : t - 1) * z.D + d) * NH;
    const float *x_t = p.x + t * N * I;
    for (int k : order) {
      const uint64_t row = (d * 4 + uint64_t(k)) * H;
      lstm_gate(p.gate[k], k == 3 ? l->activation_g : l->activation_f, x_t, h_prev,
                p.w + row * I, p.r + row * H, p.wb ? p.wb + d * 8 * H + k * H : nullptr,
                p.rb ? p.rb + d * 8 * H + k * H : nullptr, N, H, I);
    }
    const float *gi = p.gate[0], *go = p.gate[1], *gf = p.gate[2], *gc = p.gate[3];
    for (uint64_t n = 0; n < N; ++n)
      if (runs_at(p, n, t, z.T))
        for (uint64_t j = n * H; j < (n + 1) * H; ++j) {
          const float kept = gi[j] * gc[j], carried = gf[j] * p.cell[j];
          p.cell[j] = kept + carried;
        }
    l->activation_h(p.cell, p.act_cell, NH);
    float *y_t = p.y + (t * z.D + d) * NH;
    for (uint64_t n = 0; n < N; ++n) {
      const bool runs = runs_at(p, n, t, z.T);
      for (uint64_t j = n * H; j < (n + 1) * H; ++j)
        y_t[j] = runs ? p.act_cell[j] * go[j] : (reverse ? 0.0f : h_prev[j]);
    }
  }
}

}  // namespace

bool op_lstm_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  op_lstm_t *l = (op_lstm_t *)op;
  lstm_sizes z;
  LOOM_CHECK(sizes(op, &z));
  LOOM_CHECK(default_holds_floats(op->input_tensors[1], z.w));
  LOOM_CHECK(default_holds_floats(op->input_tensors[2], z.r));
  if (op->input_size == 5) {
    LOOM_CHECK(default_holds_floats(op->input_tensors[3], z.b));
    LOOM_CHECK(default_holds_floats(op->input_tensors[4], z.N));
  }
  l->seq_length = int32_t(z.T);
  l->batch_size = int32_t(z.N);
  l->input_size = int32_t(z.I);
  for (int i = 0; i < 7; ++i) LOOM_CHECK(default_scratch(buffers(l, i), z.NH * sizeof(float)));
  op->forward = op_lstm_forward;
  return true;
}

bool op_lstm_forward(op_t *op) {
  op_lstm_t *l = (op_lstm_t *)op;
  lstm_sizes z;
  LOOM_CHECK(sizes(op, &z));
  // Without Y there is nothing to write (nor a place for the hidden states).
  if (op->output_size == 0 || l->direction < 1 || l->direction > 3) return true;
  pass p;
  p.x = default_floats(op->input_tensors[0], z.x);
  p.w = default_floats(op->input_tensors[1], z.w);
  p.r = default_floats(op->input_tensors[2], z.r);
  const bool full = op->input_size == 5;
  const float *b = full ? default_floats(op->input_tensors[3], z.b) : nullptr;
  p.wb = b;
  p.rb = b ? b + 4 * z.H : nullptr;
  p.lengths = full ? default_floats(op->input_tensors[4], z.N) : nullptr;
  p.y = default_floats(&op->output_tensors[0], z.y);
  LOOM_CHECK((p.x || z.x == 0) && (p.w || z.w == 0) && (p.r || z.r == 0) && p.y);
  LOOM_CHECK(!full || (b && (p.lengths || z.N == 0)));
  float *scratch[7];
  for (int i = 0; i < 7; ++i) {
    mem_t *m = *buffers(l, i);
    scratch[i] = m && m->tp->size(m) / sizeof(float) >= z.NH ? default_scratch_floats(m) : nullptr;
    LOOM_CHECK(scratch[i]);
  }
  // The lengths decide which steps run: each has to lie in 0..T, NaN not included.
  for (uint64_t n = 0; p.lengths && n < z.N; ++n)
    LOOM_CHECK(p.lengths[n] >= 0.0f && double(p.lengths[n]) <= double(z.T));
  p.gate[0] = scratch[0];  // i
  p.gate[2] = scratch[1];  // f
  p.gate[3] = scratch[2];  // c̃
  p.gate[1] = scratch[3];  // o
  p.cell = scratch[4];
  p.zero_h = scratch[5];
  p.act_cell = scratch[6];
  float *y_h = op->output_size >= 2 ? default_floats(&op->output_tensors[1], z.state) : nullptr;
  float *y_c = op->output_size >= 3 ? default_floats(&op->output_tensors[2], z.state) : nullptr;
  LOOM_CHECK(op->output_size < 2 || y_h);
  LOOM_CHECK(op->output_size < 3 || y_c);
  const uint64_t NH = z.NH;
  if (z.T == 0) {
    // No step runs: the states stay the zeros they start from.
    if (y_h) std::memset(y_h, 0, z.state * sizeof(float));
    if (y_c) std::memset(y_c, 0, z.state * sizeof(float));
    return true;
  }
  if (NH == 0) return true;
  if (l->direction == 1 || l->direction == 3) {
    run_direction(l, z, p, 0, false);
    if (y_h) std::memcpy(y_h, p.y + (z.T - 1) * z.D * NH, NH * sizeof(float));
    if (y_c) std::memcpy(y_c, p.cell, NH * sizeof(float));
  }
  if (l->direction == 2 || l->direction == 3) {
    const uint64_t d = l->direction == 3 ? 1 : 0;
    run_direction(l, z, p, d, true);
    if (y_h) std::memcpy(y_h + d * NH, p.y + d * NH, NH * sizeof(float));
    if (y_c) std::memcpy(y_c + d * NH, p.cell, NH * sizeof(float));
  }
  return true;
}
