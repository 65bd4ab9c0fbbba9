// matmul (0x15): the last two axes of input 0 times input 1, block by block; input 1 advances
// with input 0 when both have the same rank, else one matrix serves every block. A third input
// is admitted by the shape check and not read. The forward runs the vectorised product of
// default_kernels (one matrix shared by every block is one product over all their rows); the
// reference loop stays as its oracle.
#include <cstring>

#include "conv_ops.h"
#include "default_kernels.h"
#include "numeric.h"
#include "op_common.h"

op_t *op_matmul_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_t>();
}

bool op_matmul_config(op_t *) { return true; }

void op_matmul_destroy(op_t *) {}

void op_matmul_free(op_t *op) { std::free(op); }

namespace {

struct matmul_sizes {
  uint64_t M, K, N, T, blocks, a_n, b_n;
  bool shared_b;
};

bool sizes(op_t *op, matmul_sizes *z) {
  const shape_t &a = op->input_tensors[0]->shape, &b = op->input_tensors[1]->shape;
  if (a.dim_size < 2 || b.dim_size < 1) return false;
  z->M = a.dim[a.dim_size - 2];
  z->K = a.dim[a.dim_size - 1];
  z->N = b.dim[b.dim_size - 1];
  z->shared_b = a.dim_size != b.dim_size;
  if (!default_count(&op->output_tensors[0].shape, &z->T)) return false;
  const uint64_t block = z->M * z->N;
  z->blocks = block == 0 ? 0 : z->T / block;
  if (z->blocks * block != z->T) return false;
  return default_product(&z->a_n, {z->blocks, z->M, z->K}) &&
         default_product(&z->b_n, {z->shared_b ? 1 : z->blocks, z->K, z->N});
}

void matmul_accumulate(float *C, const float *A, const float *B, uint64_t M, uint64_t N,
                       uint64_t K) {
  if (K == 0) return;
  for (uint64_t i = 0; i < M; ++i)
    for (uint64_t j = 0; j < N; ++j) {
      float x = C[i * N + j];
      for (uint64_t k = 0; k < K; ++k) {
        const float p = B[k * N + j] * A[i * K + k];
        x = x + p;
      }
      C[i * N + j] = x;
    }
}

}  // namespace

bool op_matmul_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(1, op->output_size);
  LOOM_CHECK_LE(2, op->input_size);
  matmul_sizes z;
  LOOM_CHECK(sizes(op, &z));
  LOOM_CHECK(default_holds_floats(op->input_tensors[0], z.a_n));
  LOOM_CHECK(default_holds_floats(op->input_tensors[1], z.b_n));
  op->forward = op_matmul_forward;
  return true;
}

namespace {

template <typename F>
bool matmul_run(op_t *op, F product) {
  matmul_sizes z;
  LOOM_CHECK(op->input_size >= 2 && op->output_size == 1 && sizes(op, &z));
  const float *a = default_floats(op->input_tensors[0], z.a_n);
  const float *b = default_floats(op->input_tensors[1], z.b_n);
  float *c = default_floats(&op->output_tensors[0], z.T);
  LOOM_CHECK(a && b && c);
  product(c, a, b, z);
  return true;
}

}  // namespace

bool op_matmul_forward(op_t *op) {
  const matmul_block_fn block = default_kernels().matmul;
  return matmul_run(op, [block](float *c, const float *a, const float *b, const matmul_sizes &z) {
    if (z.shared_b) {
      block(c, a, b, z.blocks * z.M, z.N, z.K);
      return;
    }
    for (uint64_t i = 0; i < z.blocks; ++i)
      block(c + i * z.M * z.N, a + i * z.M * z.K, b + i * z.K * z.N, z.M, z.N, z.K);
  });
}

bool op_matmul_forward_reference(op_t *op) {
  return matmul_run(op, [](float *c, const float *a, const float *b, const matmul_sizes &z) {
    std::memset(c, 0, z.T * sizeof(float));
    for (uint64_t i = 0; i < z.blocks; ++i) {
      matmul_accumulate(c, a, b, z.M, z.N, z.K);
      c += z.M * z.N;
      a += z.M * z.K;
      if (!z.shared_b) b += z.K * z.N;
    }
  });
}
