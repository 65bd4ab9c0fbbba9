// Matrix multiply (four modes, batch broadcast) and the batched matrix multiply's shapes.
#include "matrix/matrix_common.h"

namespace yew_x86::matrix {
namespace {

using ops::kBadArgument;
using ops::kOk;

// A range test, so it relies on the four mode values being consecutive with NN lowest and TT
// highest.
bool knownMode(int mode) { return mode >= YEW_X86_MATMUL_NN && mode <= YEW_X86_MATMUL_TT; }
bool transA(int mode) { return mode == YEW_X86_MATMUL_TN || mode == YEW_X86_MATMUL_TT; }
bool transB(int mode) { return mode == YEW_X86_MATMUL_NT || mode == YEW_X86_MATMUL_TT; }

// Rows and columns of one operand's matrices (dims[2] rows of dims[1] values).
int64_t rowsOf(const yew_x86_tensor_desc *d) { return d->dims[2]; }
int64_t colsOf(const yew_x86_tensor_desc *d) { return d->dims[1]; }

// M x N of the product, with K its inner size, by mode.
struct Product {
  int64_t M, N, K;
};
// K is taken from A alone; matmul_check compares it with B's matching side. In mode TN, A of 5
// rows by 3 columns and B of 5 by 7 give M = 3, K = 5, N = 7. A mode outside the four would be
// treated as NN, so callers test knownMode first.
Product productOf(int mode, const yew_x86_tensor_desc *a, const yew_x86_tensor_desc *b) {
  const int64_t M = transA(mode) ? colsOf(a) : rowsOf(a);
  const int64_t K = transA(mode) ? rowsOf(a) : colsOf(a);
  const int64_t N = transB(mode) ? rowsOf(b) : colsOf(b);
  return {M, N, K};
}

// Every matrix of every operand (the larger batch for the output) fits in 64 bits.
bool sizesFit(const yew_x86_tensor_desc *a, const yew_x86_tensor_desc *b,
              const yew_x86_tensor_desc *y) {
  // These are the dimensions from which matmul_forward builds its steps and batch offsets, so
  // passing here keeps that arithmetic within int64_t.
  int64_t n;
  for (const yew_x86_tensor_desc *d : {a, b, y})
    if (!mulSize({d->dims[1], d->dims[2], d->dims[3]}, &n)) return false;
  return true;
}

const int kBgemmTypes[] = {31, 51, 71, 91, 101, 111};
bool bgemmInput(const yew_x86_tensor_desc *d) {
  if (!d || d->ndims != 4) return false;
  for (int t : kBgemmTypes)
    if (d->data_type == t) return true;
  return false;
}

}  // namespace
}  // namespace yew_x86::matrix

using namespace yew_x86::matrix;
using yew_x86::ops::allGiven;
using yew_x86::ops::kBadArgument;
using yew_x86::ops::kF32;
using yew_x86::ops::kOk;

extern "C" {

int yew_x86_matmul_output_shape(int mode, const yew_x86_tensor_desc *a,
                                const yew_x86_tensor_desc *b, int *ndims, uint64_t dims[4]) {
  if (!allGiven(a, b, ndims, dims)) return kBadArgument;
  *ndims = 4;
  dims[0] = 1;
  if (knownMode(mode)) {
    const Product p = productOf(mode, a, b);
    dims[1] = static_cast<uint64_t>(p.N);
    dims[2] = static_cast<uint64_t>(p.M);
  }
  // B's batch count is used only when A has a single matrix and B has several: 1 and 8 give 8, as
  // do 8 and 1. Counts that cannot be broadcast, such as 4 and 8, give A's count here and are
  // refused by matmul_check.
  dims[3] = static_cast<uint64_t>(a->dims[3] == 1 && b->dims[3] > 1 ? b->dims[3] : a->dims[3]);
  return kOk;
}

int yew_x86_matmul_check(int mode, const yew_x86_tensor_desc *a, const yew_x86_tensor_desc *b,
                         const yew_x86_tensor_desc *y) {
  if (!allGiven(a, b, y)) return kBadArgument;
  if (a->ndims != y->ndims || b->ndims != y->ndims || a->dims[0] != 1 || b->dims[0] != 1)
    return kBadArgument;
  const int64_t na = a->dims[3], nb = b->dims[3], ny = y->dims[3];
  // Either all three counts agree, or one operand holds a single matrix that is reused for each
  // matrix of the other. An empty batch passes only when all three counts are 0, and
  // matmul_forward then runs no iterations.
  const bool batches = (na == nb && nb == ny) || (na == 1 && nb != 0 && nb == ny) ||
                       (na != 0 && nb == 1 && na == ny);
  if (!batches) return kBadArgument;
  // A mode outside the four computes nothing: refused here rather than leaving Y unwritten.
  if (!knownMode(mode)) return kBadArgument;
  const Product p = productOf(mode, a, b);
  // B's side facing A: a transposed B is stored as N rows of K values, so its columns are the
  // inner size.
  const int64_t b_inner = transB(mode) ? colsOf(b) : rowsOf(b);
  if (b_inner != p.K) return kBadArgument;
  if (y->dims[1] != p.N || y->dims[2] != p.M) return kBadArgument;
  if (!sizesFit(a, b, y)) return kBadArgument;
  return kOk;
}

// Sized for one product on one thread, because matmul_forward runs its batches one after another
// with a thread count of 1 and reuses the workspace. Both places must change together if that
// does.
int yew_x86_matmul_workspace_size(const yew_x86_context *ctx, int mode,
                                  const yew_x86_tensor_desc *a, const yew_x86_tensor_desc *b,
                                  const yew_x86_tensor_desc *y, uint64_t *bytes) {
  if (!allGiven(ctx, a, b, y, bytes) || a->data_type != kF32 || !knownMode(mode))
    return kBadArgument;
  const Product p = productOf(mode, a, b);
  const size_t M = static_cast<size_t>(p.M), N = static_cast<size_t>(p.N),
               K = static_cast<size_t>(p.K);
  int64_t n = 0;
  switch (mode) {
    case YEW_X86_MATMUL_NN:
      n = yew_x86_sgemm_workspace_size(1, M, N, K);
      break;
    case YEW_X86_MATMUL_NT:
      n = yew_x86_sgemm_nt_workspace_size(1, M, N, K);
      break;
    case YEW_X86_MATMUL_TN:
      n = yew_x86_sgemm_tn_workspace_size(1, M, N, K);
      break;
    // Only TT can reach this, since knownMode has already refused values outside the four.
    default:
      n = yew_x86_sgemm_tt_workspace_size(1, M, N, K);
      break;
  }
  *bytes = static_cast<uint64_t>(n);
  return kOk;
}

int yew_x86_matmul_forward(const yew_x86_context *, int mode, const yew_x86_tensor_desc *a,
                           const float *a_data, const yew_x86_tensor_desc *b, const float *b_data,
                           void *workspace, const yew_x86_tensor_desc *y, float *y_data) {
  // Type, mode, sizes and data pointers are tested again here, but not whether the shapes and
  // batch counts agree; that is a precondition which matmul_check establishes.
  if (!allGiven(a, b, y) || a->data_type != kF32 || !knownMode(mode)) return kBadArgument;
  if (!sizesFit(a, b, y) || !allGiven(a_data, b_data, y_data)) return kBadArgument;
  const Product p = productOf(mode, a, b);
  const size_t M = static_cast<size_t>(p.M), N = static_cast<size_t>(p.N),
               K = static_cast<size_t>(p.K);
  const int64_t na = a->dims[3], nb = b->dims[3];
  const int64_t batches = na == nb ? na : std::max(na, nb);
  // A step of 0 is how broadcasting works: with na = 1 and nb = 4, A stays on its only matrix
  // while B advances by one matrix per iteration. Equal counts advance both.
  const size_t step_a = na == nb || na > nb ? static_cast<size_t>(colsOf(a) * rowsOf(a)) : 0;
  const size_t step_b = na == nb || nb > na ? static_cast<size_t>(colsOf(b) * rowsOf(b)) : 0;
  const size_t step_y = static_cast<size_t>(colsOf(y) * rowsOf(y));
  float *ws = static_cast<float *>(workspace);
  for (int64_t i = 0; i < batches; ++i) {
    const float *A = a_data + i * step_a, *B = b_data + i * step_b;
    float *Y = y_data + i * step_y;
    // Matrices are packed, so each leading dimension is the stored column count: K for A, or M
    // when transposed, and N for B, or K when transposed. Beta 0 makes each product replace Y
    // rather than add to it.
    switch (mode) {
      case YEW_X86_MATMUL_NN:
        yew_x86_sgemm(1, M, N, K, 1.0f, K, A, N, B, ws, 0.0f, N, Y);
        break;
      case YEW_X86_MATMUL_NT:
        yew_x86_sgemm_nt(1, M, N, K, 1.0f, K, A, K, B, ws, 0.0f, N, Y);
        break;
      case YEW_X86_MATMUL_TN:
        yew_x86_sgemm_tn(1, M, N, K, 1.0f, M, A, N, B, ws, 0.0f, N, Y);
        break;
      default:
        yew_x86_sgemm_tt(1, M, N, K, 1.0f, M, A, K, B, ws, 0.0f, N, Y);
        break;
    }
  }
  return kOk;
}

// Takes both operands untransposed and without broadcasting: dims {1, 5, 3, 8} and {1, 7, 5, 8}
// give {1, 7, 3, 8}. Malformed inputs return kBadArgument, while well-formed ones that disagree
// return kShapeMismatch. Outputs are filled in between the tests, so read them only after kOk.
int yew_x86_bgemm_output_shape(int n_inputs, const yew_x86_tensor_desc *const *inputs, int *ndims,
                               uint64_t dims[4]) {
  if (!allGiven(ndims, dims, inputs) || n_inputs != 2) return kBadArgument;
  const yew_x86_tensor_desc *a = inputs[0], *b = inputs[1];
  if (!bgemmInput(a) || !bgemmInput(b)) return kBadArgument;
  *ndims = 4;
  if (a->dims[0] != b->dims[0]) return kShapeMismatch;
  dims[0] = static_cast<uint64_t>(a->dims[0]);
  if (a->dims[3] != b->dims[3]) return kShapeMismatch;
  dims[3] = static_cast<uint64_t>(a->dims[3]);
  // The inner sizes must match: the columns of A against the rows of B.
  if (b->dims[2] != a->dims[1]) return kShapeMismatch;
  dims[1] = static_cast<uint64_t>(b->dims[1]);
  dims[2] = static_cast<uint64_t>(a->dims[2]);
  return kOk;
}

// Covers only the ranks and the input types. The dimensions are not compared here;
// yew_x86_bgemm_output_shape does that for the inputs.
int yew_x86_bgemm_check(int n_inputs, const yew_x86_tensor_desc *const *inputs,
                        const yew_x86_tensor_desc *output) {
  if (!output || n_inputs != 2 || !inputs) return kBadArgument;
  // Tested ahead of the inputs, so an output of the wrong rank reports kShapeMismatch even if an
  // input is unsuitable as well.
  if (output->ndims != 4) return kShapeMismatch;
  for (int i = 0; i < 2; ++i)
    if (!bgemmInput(inputs[i])) return kBadArgument;
  return kOk;
}

}  // extern "C"
