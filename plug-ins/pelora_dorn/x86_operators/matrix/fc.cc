// Fully connected forward and gradients: one GEMM each, plus the bias steps.
#include "matrix/matrix_common.h"

namespace yew_x86::matrix {
namespace {

using ops::kBadArgument;
using ops::kBadType;
using ops::kF32;
using ops::kF64;
using ops::kOk;

// In these two-dimensional descriptors dims[1] counts rows and dims[0] counts the values in a row,
// so dims {128, 32} is 32 rows of 128.
size_t rows(const yew_x86_tensor_desc *d) { return ops::dim(d, 1); }
size_t cols(const yew_x86_tensor_desc *d) { return ops::dim(d, 0); }
// Distance in elements between row starts. A stride that is zero or negative means packed rows, so
// the column count serves instead.
size_t ld(const yew_x86_tensor_desc *d) {
  return d->strides[1] > 0 ? static_cast<size_t>(d->strides[1]) : cols(d);
}

// Computes Y = alpha * X * W^T + beta * Y. W is stored as outputs by inputs, hence the transposed
// B: X of 32 x 128 and W of 10 x 128 give Y of 32 x 10.
template <class T>
void forward(int threads, T alpha, const yew_x86_tensor_desc *x, const T *X,
             const yew_x86_tensor_desc *w, const T *W, const T *bias, T beta,
             const yew_x86_tensor_desc *y, T *Y, void *ws) {
  const size_t M = rows(x), N = rows(w), K = cols(x);
  Gemm<T>::nt(threads, M, N, K, alpha, ld(x), X, ld(w), W, Gemm<T>::ws(ws), beta, ld(y), Y);
  // Must follow the GEMM, which has already applied beta. The factor 1 for Y keeps the product
  // just written, and alpha scales the bias as it did the product.
  if (bias) Gemm<T>::rowVector(nullptr, M, N, ld(y), alpha, bias, T(1), Y);
}

// dX = alpha * dY * W + beta * dX. Forward used W transposed, so here it goes in as stored, and
// the inner size is the output count, rows(w).
template <class T>
void backwardData(int threads, T alpha, const yew_x86_tensor_desc *dy, const T *dY,
                  const yew_x86_tensor_desc *w, const T *W, T beta, const yew_x86_tensor_desc *dx,
                  T *dX, void *ws) {
  Gemm<T>::nn(threads, rows(dx), cols(dx), rows(w), alpha, ld(dy), dY, ld(w), W, Gemm<T>::ws(ws),
              beta, ld(dx), dX);
}

// dW = alpha * dY^T * X + beta * dW, with the batch rows as inner size. Putting dY first yields dW
// in W's own layout, outputs by inputs, so no transpose of the result is needed.
template <class T>
void backwardWeights(int threads, T alpha, const yew_x86_tensor_desc *x, const T *X,
                     const yew_x86_tensor_desc *dy, const T *dY, T beta,
                     const yew_x86_tensor_desc *dw, T *dW, void *ws) {
  Gemm<T>::tn(threads, rows(dw), cols(x), rows(x), alpha, ld(dy), dY, ld(x), X, Gemm<T>::ws(ws),
              beta, ld(dw), dW);
}

// Runs body<float> or body<double> by the type code with the scalars read in that type.
template <class F>
int byType(int type, const void *alpha, const void *beta, F body) {
  // Tested before the type, so a null scalar gives kBadArgument even when the type code is
  // unsupported too. Both pointers must refer to values of the tensor's own type, since they are
  // read as float or double according to that code.
  if (!alpha || !beta) return kBadArgument;
  if (type == kF32) {
    body(*static_cast<const float *>(alpha), *static_cast<const float *>(beta));
    return kOk;
  }
  if (type == kF64) {
    body(*static_cast<const double *>(alpha), *static_cast<const double *>(beta));
    return kOk;
  }
  return kBadType;
}

}  // namespace
}  // namespace yew_x86::matrix

using namespace yew_x86::matrix;
using yew_x86::ops::allGiven;
using yew_x86::ops::kBadArgument;
using yew_x86::ops::kOk;

extern "C" {

// The compute entries below test only descriptor pointers, scalars and one type code, so agreement
// of shapes and types has to be established here first. An unsupported type shared by all three
// passes this check and is refused later by byType.
int yew_x86_fc_check(const yew_x86_tensor_desc *x, const yew_x86_tensor_desc *w,
                     const yew_x86_tensor_desc *y) {
  if (!allGiven(x, w, y)) return kBadArgument;
  if (x->data_type != w->data_type || x->data_type != y->data_type) return kBadArgument;
  if (x->ndims != 2 || w->ndims != 2 || y->ndims != 2) return kBadArgument;
  // In order: one output row per input row, W as wide as X, and one output column per row of W.
  // For example x {128, 32}, w {128, 10} and y {10, 32} agree.
  if (y->dims[1] != x->dims[1] || w->dims[0] != x->dims[0] || y->dims[0] != w->dims[1])
    return kBadArgument;
  return kOk;
}

// One buffer serves all three GEMM passes, so the size is the largest of their needs. It depends
// on the thread count in ctx, which the compute entries read as well, so use the same context for
// both.
int yew_x86_fc_workspace_size(const yew_x86_context *ctx, const yew_x86_tensor_desc *x,
                              const yew_x86_tensor_desc *w, const yew_x86_tensor_desc *y,
                              uint64_t *bytes) {
  if (!allGiven(ctx, x, w, y) || !bytes) return kBadArgument;
  const int t = threadsOf(ctx);
  const size_t M = rows(x), N = rows(w), K = cols(x);
  if (x->data_type == yew_x86::ops::kF32) {
    // The argument orders mirror the passes: forward is M x N over K, backward data M x K over N,
    // and backward weights N x K over M. A change to a pass's GEMM call must be repeated here.
    int64_t b = yew_x86_sgemm_nt_workspace_size(t, M, N, K);
    b = std::max(b, yew_x86_sgemm_workspace_size(t, M, K, N));
    b = std::max(b, yew_x86_sgemm_tn_workspace_size(t, N, K, M));
    *bytes = static_cast<uint64_t>(b);
  } else if (x->data_type == yew_x86::ops::kF64) {
    *bytes = 0;
  }
  return kOk;
}

// The type code of x alone picks float or double, and the W, bias and Y pointers are cast to
// match. A null bias skips the bias step.
int yew_x86_fc_forward(const yew_x86_context *ctx, const void *alpha, const yew_x86_tensor_desc *x,
                       const void *x_data, const yew_x86_tensor_desc *w, const void *w_data,
                       const void *bias, const void *beta, const yew_x86_tensor_desc *y,
                       void *y_data, void *workspace) {
  if (!allGiven(x, w, y)) return kBadArgument;
  const int t = threadsOf(ctx);
  return byType(x->data_type, alpha, beta, [&](auto a, auto b) {
    using T = decltype(a);
    forward<T>(t, a, x, static_cast<const T *>(x_data), w, static_cast<const T *>(w_data),
               static_cast<const T *>(bias), b, y, static_cast<T *>(y_data), workspace);
  });
}

// Here dy supplies the type code, and dx_data is both input and output when beta is not zero.
int yew_x86_fc_backward_data(const yew_x86_context *ctx, const void *alpha,
                             const yew_x86_tensor_desc *dy, const void *dy_data,
                             const yew_x86_tensor_desc *w, const void *w_data, const void *beta,
                             const yew_x86_tensor_desc *dx, void *dx_data, void *workspace) {
  if (!allGiven(dy, w, dx)) return kBadArgument;
  const int t = threadsOf(ctx);
  return byType(dy->data_type, alpha, beta, [&](auto a, auto b) {
    using T = decltype(a);
    backwardData<T>(t, a, dy, static_cast<const T *>(dy_data), w, static_cast<const T *>(w_data), b,
                    dx, static_cast<T *>(dx_data), workspace);
  });
}

int yew_x86_fc_backward_weights(const yew_x86_context *ctx, const void *alpha,
                                const yew_x86_tensor_desc *x, const void *x_data,
                                const yew_x86_tensor_desc *dy, const void *dy_data,
                                const void *beta, const yew_x86_tensor_desc *dw, void *dw_data,
                                void *workspace) {
  if (!allGiven(x, dy, dw)) return kBadArgument;
  const int t = threadsOf(ctx);
  return byType(x->data_type, alpha, beta, [&](auto a, auto b) {
    using T = decltype(a);
    backwardWeights<T>(t, a, x, static_cast<const T *>(x_data), dy, static_cast<const T *>(dy_data),
                       b, dw, static_cast<T *>(dw_data), workspace);
  });
}

// The bias is one row added to every row of Y, so its gradient is the sum of dY over the rows: 32
// x 10 collapses to 10 values, combined with db through alpha and beta.
int yew_x86_fc_backward_bias(const yew_x86_context *, const void *alpha,
                             const yew_x86_tensor_desc *dy, const void *dy_data, const void *beta,
                             void *db) {
  if (!dy) return kBadArgument;
  return byType(dy->data_type, alpha, beta, [&](auto a, auto b) {
    using T = decltype(a);
    // With either data pointer null nothing is written, yet the call still returns kOk for a
    // supported type.
    if (dy_data && db)
      sumRows<T>(rows(dy), cols(dy), ld(dy), a, static_cast<const T *>(dy_data), b,
                 static_cast<T *>(db));
  });
}

}  // extern "C"
