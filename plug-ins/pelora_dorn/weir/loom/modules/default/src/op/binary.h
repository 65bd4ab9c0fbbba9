// add, sub, mul, div and pow: two FLOAT32 inputs broadcast against each other, out = f(a, b)
// with a from input 0 and b from input 1.
//
// Broadcasting aligns both inputs to the output's rank from the right (missing axes count as
// extent 1); an axis of extent 1 repeats its element. The general path decomposes every output
// position into coordinates; equal shapes and the shortcuts of add and div skip that work and
// give the same results.
#pragma once

#include <cmath>
#include <cstdint>

#include "default_kernels.h"
#include "default_module.h"
#include "op_common.h"

typedef struct binary_view_t {
  const float *a, *b;
  float *out;
  uint64_t n, na, nb;   // elements of the output and of each input
  bool same_shape;      // the inputs' shapes are equal (shape_equal)
  int32_t rank;         // of the output
  uint32_t dim[LOOM_MAX_DIMS];          // output extents
  uint64_t a_stride[LOOM_MAX_DIMS];     // 0 where the aligned extent of A is 1
  uint64_t b_stride[LOOM_MAX_DIMS];
  uint32_t b_aligned[LOOM_MAX_DIMS];    // B's extents aligned to the output's rank
  int32_t b_rank;
} binary_view_t;

// The data of op's inputs and output laid out for broadcasting. False when op is not a prepared
// two-input op, the input shapes do not broadcast to the output's, or a storage is short; then
// nothing is set up to read or write.
bool binary_view(op_t *op, binary_view_t *v);

// The general path: every output position through its coordinates.
template <typename F>
void binary_general(const binary_view_t &v, F f) {
  for (uint64_t l = 0; l < v.n; ++l) {
    uint64_t rest = l, ia = 0, ib = 0;
    for (int32_t k = v.rank - 1; k >= 0; --k) {
      const uint64_t c = rest % v.dim[k];
      rest /= v.dim[k];
      ia += c * v.a_stride[k];
      ib += c * v.b_stride[k];
    }
    v.out[l] = f(v.a[ia], v.b[ib]);
  }
}

// Equal shapes: out[i] = f(a[i], b[i]).
template <typename F>
void binary_same(const binary_view_t &v, F f) {
  for (uint64_t i = 0; i < v.n; ++i) v.out[i] = f(v.a[i], v.b[i]);
}

// B of one element: out[i] = f(a[i], b[0]).
template <typename F>
void binary_scalar(const binary_view_t &v, F f) {
  const float b = v.b[0];
  for (uint64_t i = 0; i < v.n; ++i) v.out[i] = f(v.a[i], b);
}

// add's row shortcut applies: a four-axis output, A as large as it, and B of four axes with
// extents (N, 1, 1, W) where N and W are the output's.
bool binary_rows_apply(const binary_view_t &v);

// Under binary_rows_apply: every row of W elements along the last axis gets the B row of its
// first-axis index.
template <typename F>
void binary_rows(const binary_view_t &v, F f) {
  const uint64_t w = v.dim[3], rows_per_item = uint64_t(v.dim[1]) * v.dim[2];
  for (uint64_t r = 0; r < v.n / w; ++r) {
    const float *a = v.a + r * w, *b = v.b + (r / rows_per_item) * w;
    float *out = v.out + r * w;
    for (uint64_t j = 0; j < w; ++j) out[j] = f(a[j], b[j]);
  }
}

// The fast path of one operator: blocks of a kernel member, and the x86 operator library's
// element-wise kernels for a whole contiguous run where they compute the same formula (NULL
// where none does).
typedef struct binary_fast_t {
  binary_block_fn block;
  void (*same)(size_t n, const float *a, const float *b, float *out);
  void (*scalar_b)(size_t n, const float *a, float b, float *out);
} binary_fast_t;

// Any broadcast of v as blocks: axes of extent 1 dropped, neighbours merged where both inputs
// run on across them (or both stay), the innermost two merged axes one block, the others
// counted out. Each output is f(a, b) of the same two elements as in binary_general.
// False, with nothing written, when the blocks would hold fewer than 8 outputs each: the general
// path is cheaper there.
bool binary_fast(const binary_view_t &v, const binary_fast_t &fast);

// The reference forwards of the four fast operators (their forwards before the fast path): the
// oracle of its tests.
bool op_add_forward_reference(op_t *op);
bool op_sub_forward_reference(op_t *op);
bool op_mul_forward_reference(op_t *op);
bool op_div_forward_reference(op_t *op);

struct binary_add {
  float operator()(float a, float b) const { return a + b; }
};
struct binary_sub {
  float operator()(float a, float b) const { return a - b; }
};
struct binary_mul {
  float operator()(float a, float b) const { return a * b; }
};
struct binary_div {
  float operator()(float a, float b) const { return a / b; }
};
struct binary_pow {
  float operator()(float a, float b) const { return powf(a, b); }
};

// The forward of a fast operator `name`: the blocks of default_kernels().name with the x86
// operator library's kernels `same` and `scalar_b` (or NULL), else its reference forward.
#define DEFAULT_BINARY_FAST_FORWARD(name, same, scalar_b)                      \
  bool op_##name##_forward(op_t *op) {                                         \
    binary_view_t v;                                                           \
    LOOM_CHECK(binary_view(op, &v));                                           \
    if (v.n == 0) return true;                                                 \
    const binary_fast_t fast = {default_kernels().name, same, scalar_b};       \
    return binary_fast(v, fast) || op_##name##_forward_reference(op);          \
  }

// The table functions and the prepare of binary operator `name`; its forward is written in its
// own source. Expanded there, so that the checks name that file.
#define DEFAULT_BINARY_OP(name)                                                      \
  op_t *op_##name##_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {          \
    return default_record_new<op_t>();                                               \
  }                                                                                  \
  bool op_##name##_config(op_t *) { return true; }                                   \
  void op_##name##_destroy(op_t *) {}                                                \
  void op_##name##_free(op_t *op) { std::free(op); }                                 \
  bool op_##name##_prepare(op_t *op) {                                               \
    DEFAULT_PREPARE_FLOAT32(op);                                                     \
    LOOM_CHECK_EQ(2, op->input_size);                                                \
    LOOM_CHECK_EQ(1, op->output_size);                                               \
    op->forward = op_##name##_forward;                                               \
    return true;                                                                     \
  }
