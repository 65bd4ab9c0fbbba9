// The vectorised blocks of the default module's broadcast binary operators and matrix product.
// default_kernels.inc lists the members; every member computes each output with the reference
// loop's own operations in its order (one rounding per operation, no fused multiply-add), so
// all of them give the reference's bits.
#pragma once

#include <cstdint>

#include "isa_dispatch.h"

// rows x inner outputs, contiguous. Row r of an operand starts r * <operand>_row elements after
// its first element; along the row it advances one element per output when it steps, else its
// first element of the row serves the whole row.
typedef struct binary_block_t {
  uint64_t rows, inner;
  const float *a, *b;
  uint64_t a_row, b_row;
  bool a_steps, b_steps;
  float *out;
} binary_block_t;

typedef void (*binary_block_fn)(const binary_block_t &block);

// c[M x N] = a[M x K] times b[K x N], every output summed from 0 over k in increasing order of
// the products b[k][j] * a[i][k], as the reference does.
typedef void (*matmul_block_fn)(float *c, const float *a, const float *b, uint64_t M, uint64_t N,
                                uint64_t K);

typedef struct default_kernel_set_t {
  const char *name;
  yew_x86::Level level;  // of the level list; the row is compiled for its set
  binary_block_fn add, sub, mul, div;
  matmul_block_fn matmul;
} default_kernel_set_t;

#define DEFAULT_KERNEL_SET(name, level) extern const default_kernel_set_t default_kernels_##name;
#include "default_kernels.inc"
#undef DEFAULT_KERNEL_SET

// Every member, in the order of default_kernels.inc.
const default_kernel_set_t *const *default_kernel_sets(uint32_t *count);
// The best member at or below `level`; the scalar one below every level (kNone).
const default_kernel_set_t &default_kernels_for(yew_x86::Level level);
// The best member at or below the operator library's active level (read on every call).
const default_kernel_set_t &default_kernels();
