// GRU over a whole sequence, one or two directions: three GEMM calls and one gate pass per step.
#include <string.h>

#include <cmath>

#include "matrix/matrix_common.h"
#include "recurrent/gru_gate.h"

namespace yew_x86::matrix {
namespace {

using ops::kBadArgument;
using ops::kOk;

// Lengths taken from H and the X descriptor, whose dims run innermost first; D is the number of
// directions, 1 or 2.
struct GruSizes {
  int64_t H, D, I, B, T;
};

bool sizesOf(uint64_t H, bool bidir, const yew_x86_tensor_desc *x, GruSizes *s) {
  if (H == 0 || H > static_cast<uint64_t>(INT64_MAX)) return false;
  s->H = static_cast<int64_t>(H);
  s->D = bidir ? 2 : 1;
  s->B = x->dims[2];
  s->T = x->dims[3];
  // n is only a sink: the products are formed to learn whether they fit in 64 bits. The first one
  // also stores s->I, which later products read, so it has to stay first in the && chain.
  int64_t n;
  // Every buffer the forward addresses: X (T B I), Y (T B D H), the weights (3H I, 3H H) and
  // the workspace (5 H B floats).
  return mulSize({x->dims[0], x->dims[1]}, &s->I) && mulSize({s->T, s->B, s->I}, &n) &&
         mulSize({s->T, s->B, s->D, s->H}, &n) && mulSize({3, s->H, s->I, 4}, &n) &&
         mulSize({3, s->H, s->H, 4}, &n) && mulSize({20, s->H, s->B}, &n);
}

// Direction is the outermost dimension, so the state of direction d starts at d * B * H, the
// offset that the forward uses for h0 and Yh.
bool stateShape(const yew_x86_tensor_desc *d, const GruSizes &s) {
  return d->ndims == 3 && d->dims[2] == s.D && d->dims[1] == s.B && d->dims[0] == s.H;
}

// The three gates are stacked along the 3H rows of W and R. The biases are checked by element
// count alone, so their number of dimensions is free.
bool weightShapes(const yew_x86_tensor_desc *w, const yew_x86_tensor_desc *r,
                  const yew_x86_tensor_desc *wb, const yew_x86_tensor_desc *rb, const GruSizes &s) {
  return w->ndims == 2 && w->dims[1] == 3 * s.H && w->dims[0] == s.I && r->ndims == 2 &&
         r->dims[1] == 3 * s.H && r->dims[0] == s.H && wb->count == 3 * s.H && rb->count == 3 * s.H;
}

// The three products of a step run one after another in the same buffer, so the largest need is
// enough. The widths 3H, 2H and H must match the calls in runDirection.
int64_t gemmBytes(int threads, const GruSizes &s) {
  const size_t B = static_cast<size_t>(s.B), H = static_cast<size_t>(s.H);
  int64_t n = yew_x86_sgemm_nt_workspace_size(threads, B, 3 * H, static_cast<size_t>(s.I));
  n = std::max(n, yew_x86_sgemm_nt_workspace_size(threads, B, 2 * H, H));
  return std::max(n, yew_x86_sgemm_nt_workspace_size(threads, B, H, H));
}

// Borrowed weight pointers of one direction. The reverse entry may hold nulls in a one-way run,
// since the loop over D then stops before it.
struct Direction {
  const float *W, *R, *Wb, *Rb;
};

void runDirection(int threads, const GruSizes &s, int d, const Direction &w, const float *X,
                  const float *h0, float *Y, float *h, float *G, float *S, float *gemm_ws) {
  const size_t H = static_cast<size_t>(s.H), B = static_cast<size_t>(s.B),
               I = static_cast<size_t>(s.I), D = static_cast<size_t>(s.D);
  for (int64_t j = 0; j < s.T; ++j) {
    // The reverse direction walks from the last step to the first but stores its result at the
    // step it read. With T = 4, its first pass reads and writes t = 3.
    const size_t t = static_cast<size_t>(d == 0 ? j : s.T - 1 - j);
    // Only the first pass sets h; afterwards the gate pass leaves the new state there for the next
    // step.
    if (j == 0) {
      if (h0)
        memcpy(h, h0 + d * B * H, B * H * sizeof(float));
      else
        memset(h, 0, B * H * sizeof(float));
    }
    // Factor 0 makes this product overwrite what the last step left in G. The bias and the
    // recurrent part are then added on top, so the order of these calls matters.
    yew_x86_sgemm_nt(threads, B, 3 * H, I, 1.0f, I, X + t * B * I, I, w.W, gemm_ws, 0.0f, 3 * H, G);
    yew_x86_gemm_add_col_bias(nullptr, B, 3 * H, 3 * H, 1.0f, w.Wb, 1.0f, G);
    // Adds the recurrent part of the first two gates only. The row stride of 3H leaves the
    // candidate's last H columns of G untouched.
    yew_x86_sgemm_nt(threads, B, 2 * H, H, 1.0f, H, h, H, w.R, gemm_ws, 1.0f, 3 * H, G);
    // The candidate's recurrent part uses the last H rows of R, hence the offset 2 * H * H, and
    // goes to S because the reset gate must scale it before it meets the input part.
    yew_x86_sgemm_nt(threads, B, H, H, 1.0f, H, h, H, w.R + 2 * H * H, gemm_ws, 0.0f, H, S);
    // Runs after both recurrent products, because it overwrites the h they read. The two
    // directions of a sample lie side by side in Y: with B = 2, D = 2, H = 3, element t = b = d =
    // 1 starts at ((1 * 2 + 1) * 2 + 1) * 3 = 21.
    for (size_t b = 0; b < B; ++b)
      recurrent::gruGateRow(G + b * 3 * H, S + b * H, w.Rb, s.H, h + b * H,
                            Y + ((t * B + b) * D + d) * H);
  }
}

}  // namespace
}  // namespace yew_x86::matrix

using namespace yew_x86::matrix;
using yew_x86::ops::allGiven;
using yew_x86::ops::kBadArgument;
using yew_x86::ops::kOk;

extern "C" {

int yew_x86_gru_output_shape(uint64_t H, uint8_t bidirectional, const yew_x86_tensor_desc *x,
                             const yew_x86_tensor_desc *, int *y_ndims, uint64_t y_dims[4],
                             int *yh_ndims, uint64_t *yh_dims) {
  if (!x || !y_dims || H == 0) return kBadArgument;
  const uint64_t D = bidirectional ? 2 : 1;
  if (y_ndims) *y_ndims = 4;
  y_dims[0] = H;
  y_dims[1] = D;
  y_dims[2] = static_cast<uint64_t>(x->dims[2]);
  y_dims[3] = static_cast<uint64_t>(x->dims[3]);
  // yh_ndims is written only when yh_dims is given as well.
  if (yh_dims) {
    if (yh_ndims) *yh_ndims = 3;
    yh_dims[0] = H;
    yh_dims[1] = static_cast<uint64_t>(x->dims[2]);
    yh_dims[2] = D;
  }
  return kOk;
}

int yew_x86_gru_check(uint64_t H, uint8_t bidirectional, const yew_x86_tensor_desc *x,
                      const yew_x86_tensor_desc *h0, const yew_x86_tensor_desc *y,
                      const yew_x86_tensor_desc *yh, const yew_x86_tensor_desc *w,
                      const yew_x86_tensor_desc *r, const yew_x86_tensor_desc *wb,
                      const yew_x86_tensor_desc *rb, const yew_x86_tensor_desc *wr,
                      const yew_x86_tensor_desc *rr, const yew_x86_tensor_desc *wbr,
                      const yew_x86_tensor_desc *rbr) {
  if (!allGiven(x, y, w, r, wb, rb) || H == 0) return kBadArgument;
  if (bidirectional && !allGiven(wr, rr, wbr, rbr)) return kBadArgument;
  GruSizes s;
  if (!sizesOf(H, bidirectional, x, &s)) return kBadArgument;
  if ((h0 && !stateShape(h0, s)) || (yh && !stateShape(yh, s))) return kShapeMismatch;
  int64_t dh;
  // Only the product of the two inner dimensions is compared, so for H = 8 and two directions both
  // 2 x 8 and 1 x 16 pass.
  if (y->ndims != 4 || y->dims[3] != s.T || y->dims[2] != s.B ||
      !mulSize({y->dims[1], y->dims[0]}, &dh) || dh != s.D * s.H || w->ndims != 2)
    return kShapeMismatch;
  if (!weightShapes(w, r, wb, rb, s)) return kShapeMismatch;
  if (bidirectional && !weightShapes(wr, rr, wbr, rbr, s)) return kShapeMismatch;
  return kOk;
}

int yew_x86_gru_workspace_size(const yew_x86_context *ctx, uint64_t H, uint8_t,
                               const yew_x86_tensor_desc *x, const yew_x86_tensor_desc *,
                               const yew_x86_tensor_desc *, const yew_x86_tensor_desc *yh,
                               uint64_t *bytes) {
  GruSizes s;
  // The direction count is passed as false because the directions run in turn and reuse the same
  // buffers, so the size does not depend on it.
  if (!x || !bytes || !sizesOf(H, false, x, &s)) return kBadArgument;
  // Four floats per H * B hold G (3) and S (1); without Yh a fifth holds the running state. For H
  // = 128 and B = 2 that is 4096 or 5120 bytes.
  int64_t own = (yh ? 16 : 20) * s.H * s.B, total;  // fits: sizesOf bounds 20 H B
  if (!addSize(own, gemmBytes(threadsOf(ctx), s), &total)) return kBadArgument;
  *bytes = static_cast<uint64_t>(total);
  return kOk;
}

int yew_x86_gru_forward(const yew_x86_context *ctx, uint64_t H, uint8_t bidirectional,
                        const yew_x86_tensor_desc *x, const float *x_data,
                        const yew_x86_tensor_desc *, const float *h0_data,
                        const yew_x86_tensor_desc *, float *y_data, const yew_x86_tensor_desc *yh,
                        float *yh_data, const yew_x86_tensor_desc *, const float *w_data,
                        const yew_x86_tensor_desc *, const float *r_data,
                        const yew_x86_tensor_desc *, const float *wb_data,
                        const yew_x86_tensor_desc *, const float *rb_data,
                        const yew_x86_tensor_desc *, const float *wr_data,
                        const yew_x86_tensor_desc *, const float *rr_data,
                        const yew_x86_tensor_desc *, const float *wbr_data,
                        const yew_x86_tensor_desc *, const float *rbr_data, void *workspace) {
  GruSizes s;
  if (!x || !sizesOf(H, bidirectional, x, &s)) return kBadArgument;
  // An empty sequence succeeds before the data pointers are tested, so they may be null here, and
  // nothing is written.
  if (s.T <= 0 || s.B <= 0) return kOk;
  if (!allGiven(x_data, y_data, w_data, r_data, wb_data, rb_data, workspace)) return kBadArgument;
  if (bidirectional && !allGiven(wr_data, rr_data, wbr_data, rbr_data)) return kBadArgument;
  // A workspace sized for a given Yh has no state buffer: Yh without its data is refused.
  if (yh && !yh_data) return kBadArgument;
  const bool own_state = !yh_data;
  const int threads = threadsOf(ctx);
  // The workspace is cut in the order G, S, optional state, GEMM buffer; the sizes must agree with
  // yew_x86_gru_workspace_size.
  float *G = static_cast<float *>(workspace);
  float *S = G + 3 * s.H * s.B;
  float *state = S + s.H * s.B;
  float *gemm_ws = own_state ? state + s.H * s.B : state;
  const Direction dirs[2] = {{w_data, r_data, wb_data, rb_data},
                             {wr_data, rr_data, wbr_data, rbr_data}};
  for (int d = 0; d < s.D; ++d) {
    // With Yh the running state lives in the caller's buffer, so the final state is in place
    // without a copy. The private buffer can serve both directions because each one initialises it
    // at its first step.
    float *h = own_state ? state : yh_data + d * s.B * s.H;
    runDirection(threads, s, d, dirs[d], x_data, h0_data, y_data, h, G, S, gemm_ws);
  }
  return kOk;
}

}  // extern "C"
