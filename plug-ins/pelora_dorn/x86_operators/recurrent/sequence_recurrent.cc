// Sequence LSTM (gates i, f, o, g) and GRNN (gates z, r, m): forward over the whole sequence
// with restart markers and an optional static input, and backpropagation through time that
// reuses the forward's activations from the workspace. FLOAT32 and FLOAT64 share the bodies.
#include <string.h>

#include <algorithm>
#include <cmath>

#include "matrix/matrix_common.h"

namespace yew_x86::matrix {
namespace {

using ops::kBadArgument;
using ops::kNotApplicable;
using ops::kOk;

enum Family { kLstm, kGrnn };
constexpr int64_t gatesOf(Family f) { return f == kLstm ? 4 : 3; }
// Workspace elements per N x H: a T term and a constant term.
constexpr int64_t perStepOf(Family) { return 9; }
// Must add up to what the layout structs carve out. LSTM: 1 + 4 + 4 per step for cells, gates and
// gradients, then 4 + 5 fixed. GRNN: 3 + 3 + 3 per step, then 3 + 1 + 1 fixed.
constexpr int64_t fixedOf(Family f) { return f == kLstm ? 9 : 5; }

struct SeqSizes {
  int64_t I, N, T, H;
};

// The GEMM packing region at the workspace start, in bytes (a multiple of 8).
int64_t gemmRegion(int threads, const SeqSizes &s, Family f) {
  const size_t G = static_cast<size_t>(gatesOf(f) * s.H), I = static_cast<size_t>(s.I),
               N = static_cast<size_t>(s.N), H = static_cast<size_t>(s.H),
               TN = static_cast<size_t>(s.T * s.N);
  // The products run one after another and share this region, so its size is a maximum, not a sum.
  // The input projection and dX take all T * N rows in one call; the recurrent products take the N
  // rows of one step.
  int64_t b = yew_x86_sgemm_nt_workspace_size(threads, TN, G, I);
  b = std::max(b, yew_x86_sgemm_nt_workspace_size(threads, N, G, H));
  b = std::max(b, yew_x86_sgemm_tn_workspace_size(threads, G, I, N));
  b = std::max(b, yew_x86_sgemm_workspace_size(threads, N, H, G));
  b = std::max(b, yew_x86_sgemm_workspace_size(threads, TN, I, G));
  // Rounds up to a multiple of 64, for example 100 to 128, so the elements after the region start
  // at a multiple of 64 bytes from the workspace start.
  return (b + 63) / 64 * 64;
}

// Sizes from X (1, I, N, T) and Y (1, H, N, T); false when a buffer's size leaves 64 bits.
bool sizesOf(const yew_x86_tensor_desc *x, int64_t H, Family f, SeqSizes *s) {
  *s = {x->dims[1], x->dims[2], x->dims[3], H};
  int64_t n;
  const int64_t g = gatesOf(f);
  // n is discarded; only the success of each product counts. The factor 8 is the size of a double,
  // so the answer also holds for float. The last product bounds the workspace without its GEMM
  // region.
  return mulSize({s->T, s->N, s->I, 8}, &n) && mulSize({s->T, s->N, s->H, 8}, &n) &&
         mulSize({g, s->H, s->I, 8}, &n) && mulSize({g, s->H, s->H, 8}, &n) &&
         mulSize({s->N, s->I, 8}, &n) &&
         mulSize({perStepOf(f) * s->T + fixedOf(f), s->N, s->H, 8}, &n);
}

// Here elem is the real element size, 4 or 8 bytes, unlike the fixed 8 in sizesOf. The GEMM region
// is already in bytes and is added unscaled.
bool workspaceBytes(const yew_x86_context *ctx, const SeqSizes &s, Family f, int64_t elem,
                    int64_t *bytes) {
  int64_t own;
  return mulSize({elem, perStepOf(f) * s.T + fixedOf(f), s.N, s.H}, &own) &&
         addSize(own, gemmRegion(threadsOf(ctx), s, f), bytes);
}

// Everything a pass needs, with lengths as size_t and G as gates times H. The pointers are
// borrowed. cont, S and Ws may be null, and the static input takes part only when S and Ws are
// both given.
template <class T>
struct Seq {
  size_t I, N, steps, H, G;
  int threads;
  const T *X, *cont, *S, *Whc, *b, *Wxc, *Ws;
  T *Y;
  void *gemm_ws;
  T *elems;  // the workspace after the GEMM region
  size_t NH() const { return N * H; }
  size_t TNH() const { return steps * N * H; }
  // A marker above 0 continues the sample's sequence; 0, a negative value or NaN restarts it.
  // Without markers nothing restarts after step 0.
  bool keeps(size_t t, size_t n) const { return !cont || cont[t * N + n] > T(0); }
};

template <class T>
void zero(T *p, size_t n) {
  // Null is accepted so that gradients nobody asked for can be passed straight through. All-zero
  // bytes are 0.0 in both element types.
  if (p) memset(p, 0, n * sizeof(T));
}

// The rows of step t-1 (src, N rows of H) as the previous state of step t: zeros at t = 0,
// rows with a restart marker zeroed into buf; src itself when nothing is restarted.
template <class T>
const T *previous(const Seq<T> &q, size_t t, const T *src, T *buf) {
  // src is not read at step 0, where no previous row exists; callers pass row 0 there just to keep
  // the pointer in bounds.
  if (t == 0) {
    zero(buf, q.NH());
    return buf;
  }
  // Without markers the stored rows are used directly and buf stays untouched, so callers must use
  // the returned pointer and not buf.
  if (!q.cont) return src;
  for (size_t n = 0; n < q.N; ++n) {
    if (q.keeps(t, n))
      memcpy(buf + n * q.H, src + n * q.H, q.H * sizeof(T));
    else
      zero(buf + n * q.H, q.H);
  }
  return buf;
}

// Input projection of all steps, bias, and the static projection P when S is given.
template <class T>
void inputSide(const Seq<T> &q, T *gates, T *P) {
  const size_t G = q.G;
  // One product covers all steps, since the input part does not depend on the state. Factor 0
  // overwrites whatever the workspace held; the bias is then added to each row.
  Gemm<T>::nt(q.threads, q.steps * q.N, G, q.I, T(1), q.I, q.X, q.I, q.Wxc, Gemm<T>::ws(q.gemm_ws),
              T(0), G, gates);
  Gemm<T>::rowVector(nullptr, q.steps * q.N, G, G, T(1), q.b, T(1), gates);
  // S has one row per sample and no time dimension, so its projection is computed once and added
  // at every step by addStatic.
  if (q.S && q.Ws)
    Gemm<T>::nt(q.threads, q.N, G, q.I, T(1), q.I, q.S, q.I, q.Ws, Gemm<T>::ws(q.gemm_ws), T(0), G,
                P);
}

template <class T>
void addStatic(const Seq<T> &q, T *gt, const T *P) {
  // Same condition as in inputSide: without a static input P was never filled and must not be
  // read.
  if (!(q.S && q.Ws)) return;
  for (size_t i = 0; i < q.N * q.G; ++i) gt[i] = gt[i] + P[i];
}

// The weight gradients of one step shared by both families: dW_xc += dG^T X_t, dW_s += dG^T S,
// dS += dG W_s.
template <class T>
void inputGradients(const Seq<T> &q, size_t t, const T *dg, T *dWxc, T *dWs, T *dS) {
  // These products add to their targets with factor 1, so the totals build up over the steps;
  // zeroGradients has to run before the first one.
  auto ws = Gemm<T>::ws(q.gemm_ws);
  const size_t G = q.G;
  Gemm<T>::tn(q.threads, G, q.I, q.N, T(1), G, dg, q.I, q.X + t * q.N * q.I, ws, T(1), q.I, dWxc);
  // dWs and dS are optional, each tested separately, so a caller can ask for one without the
  // other.
  if (q.S && q.Ws && dWs)
    Gemm<T>::tn(q.threads, G, q.I, q.N, T(1), G, dg, q.I, q.S, ws, T(1), q.I, dWs);
  if (dS && q.Ws) Gemm<T>::nn(q.threads, q.N, q.I, G, T(1), G, dg, q.I, q.Ws, ws, T(1), q.I, dS);
}

// Clears the totals that the backward loops add to. dX is not among them, because it is formed in
// a single product after the loop.
template <class T>
void zeroGradients(const Seq<T> &q, T *dWxc, T *dWhc, T *db, T *dWs, T *dS) {
  zero(dWxc, q.G * q.I);
  zero(dWhc, q.G * q.H);
  zero(db, q.G);
  zero(dWs, q.G * q.I);
  zero(dS, q.N * q.I);
}

// Rows of g (N rows of `width`) whose sample restarts at step t (t > 0) set to 0.
template <class T>
void cutRestarted(const Seq<T> &q, size_t t, T *g, size_t width) {
  // At t = 0 there is no earlier step to receive a gradient, so nothing needs cutting.
  if (t == 0 || !q.cont) return;
  for (size_t n = 0; n < q.N; ++n)
    if (!q.keeps(t, n)) zero(g + n * width, width);
}

// SLLSTM regions: cells (T N H), gates (8 T N H: values, then gradients), P (4 N H), state
// buffers (5 N H).
template <class T>
struct LstmLayout {
  // Forward and backward build this layout from the same sizes, which is how the backward pass
  // finds the cells and activated gates left by the forward. Changing the order or a size also
  // changes perStepOf and fixedOf.
  T *cells, *acts, *dacts, *P, *buf;
  explicit LstmLayout(const Seq<T> &q)
      : cells(q.elems),
        acts(cells + q.TNH()),
        dacts(acts + 4 * q.TNH()),
        P(dacts + 4 * q.TNH()),
        buf(P + 4 * q.NH()) {}
};

template <class T>
void lstmForward(const Seq<T> &q) {
  const LstmLayout<T> L(q);
  const size_t H = q.H, G = q.G;
  inputSide(q, L.acts, L.P);
  // The masked cell state and the masked output are alive together in a step, so they need
  // separate N * H buffers.
  T *c_buf = L.buf, *h_buf = L.buf + 2 * q.NH();
  for (size_t t = 0; t < q.steps; ++t) {
    T *gt = L.acts + t * q.N * G;
    addStatic(q, gt, L.P);
    // t - (t > 0) is t - 1, except at step 0 where it stays 0 and avoids wrapping the unsigned
    // index.
    const T *c_prev = previous(q, t, L.cells + (t - (t > 0)) * q.NH(), c_buf);
    const T *h_prev = previous(q, t, q.Y + (t - (t > 0)) * q.NH(), h_buf);
    // Factor 1 adds the recurrent part to the input part already in gt. All four gates can be
    // finished this way, because none of them scales its recurrent part alone.
    Gemm<T>::nt(q.threads, q.N, G, H, T(1), H, h_prev, H, q.Whc, Gemm<T>::ws(q.gemm_ws), T(1), G,
                gt);
    for (size_t n = 0; n < q.N; ++n) {
      T *g = gt + n * G;
      T *c = L.cells + t * q.NH() + n * H, *y = q.Y + t * q.NH() + n * H;
      for (size_t k = 0; k < H; ++k) {
        // The activated value replaces the raw sum in the workspace. lstmBackward relies on this,
        // as it takes the derivatives from the activated values.
        const T i = g[k] = sigmoid(g[k]);
        const T f = g[H + k] = sigmoid(g[H + k]);
        const T o = g[2 * H + k] = sigmoid(g[2 * H + k]);
        const T gg = g[3 * H + k] = std::tanh(g[3 * H + k]);
        // The new cell goes to its own row for step t, so c_prev stays intact and every step's
        // cells are there for the backward pass.
        c[k] = c_prev[n * H + k] * f + gg * i;
        y[k] = std::tanh(c[k]) * o;
      }
    }
  }
}

template <class T>
void lstmBackward(const Seq<T> &q, T *dX, T *dY, T *dWhc, T *db, T *dWxc, T *dWs, T *dS) {
  const LstmLayout<T> L(q);
  const size_t H = q.H, G = q.G, NH = q.NH();
  auto ws = Gemm<T>::ws(q.gemm_ws);
  zeroGradients(q, dWxc, dWhc, db, dWs, dS);
  // The five N * H buffers are reassigned here: two for masked states, one for the output gradient
  // and two for cell gradients. Nothing the forward left in them is needed.
  T *h_buf = L.buf, *dH = L.buf + NH, *c_buf = L.buf + 2 * NH;
  T *dC = L.buf + 3 * NH, *dC_next = L.buf + 4 * NH;
  zero(dH, NH);
  zero(dC, NH);
  // Counts down to 0 inclusive; the test comes before the decrement, so the unsigned t is never
  // used after wrapping.
  for (size_t t = q.steps; t-- > 0;) {
    T *dYt = dY + t * NH;
    // dH carries what step t + 1 sends back to this output. It is added into the caller's dY, so
    // dY is changed by the call.
    for (size_t i = 0; i < NH; ++i) dYt[i] = dYt[i] + dH[i];
    const T *c_prev = previous(q, t, L.cells + (t - (t > 0)) * NH, c_buf);
    const T *h_prev = previous(q, t, q.Y + (t - (t > 0)) * NH, h_buf);
    for (size_t n = 0; n < q.N; ++n) {
      const T *a = L.acts + (t * q.N + n) * G;
      T *d = L.dacts + (t * q.N + n) * G;
      for (size_t k = 0; k < H; ++k) {
        const T i = a[k], f = a[H + k], o = a[2 * H + k], g = a[3 * H + k];
        // tanh of the cell was not kept by the forward, so it is computed again from the stored
        // cell.
        const T dh = dYt[n * H + k], tc = std::tanh(L.cells[t * NH + n * H + k]);
        const T d_o = tc * dh;
        // The cell reaches the loss by two ways: through this step's output, y = tanh(c) * o, and
        // through the next step's cell, whose share is in dC.
        const T dc = (T(1) - tc * tc) * o * dh + dC[n * H + k];
        const T df = dc * c_prev[n * H + k], di = dc * g, dg = dc * i;
        // From c = c_prev * f + g * i, the previous cell receives dc * f. It goes to a second
        // buffer because dC is still being read.
        dC_next[n * H + k] = dc * f;
        // The sigmoid's derivative follows from its output as i * (1 - i), for example 0.25 at i =
        // 0.5. The d values are therefore gradients of the raw sums, before activation.
        d[k] = di * (i * (T(1) - i));
        d[H + k] = df * (f * (T(1) - f));
        d[2 * H + k] = d_o * (o * (T(1) - o));
        d[3 * H + k] = dg * (T(1) - g * g);
      }
      for (size_t j = 0; j < G; ++j) db[j] = db[j] + d[j];
    }
    const T *dg = L.dacts + t * q.N * G;
    inputGradients(q, t, dg, dWxc, dWs, dS);
    // h_prev has restarted rows set to zero, so those samples add nothing to dWhc at this step,
    // just as they used no state in the forward.
    Gemm<T>::tn(q.threads, G, H, q.N, T(1), G, dg, H, h_prev, ws, T(1), H, dWhc);
    // Factor 0 replaces dH, whose old content was already added to dYt at the top of the loop.
    Gemm<T>::nn(q.threads, q.N, H, G, T(1), G, dg, H, q.Whc, ws, T(0), H, dH);
    // A restarted sample did not use step t - 1, so neither its output gradient nor its cell
    // gradient may flow there. This has to happen before the next pass reads them.
    cutRestarted(q, t, dH, H);
    cutRestarted(q, t, dC_next, H);
    // Exchanges the pointers only: the gradient just written becomes the incoming one for step t -
    // 1, and the old buffer is free to be overwritten.
    std::swap(dC, dC_next);
  }
  // The gradients of all steps were kept in dacts, so dX needs just one product over T * N rows
  // after the loop.
  if (dX)
    Gemm<T>::nn(q.threads, q.steps * q.N, q.I, G, T(1), G, L.dacts, q.I, q.Wxc, ws, T(0), q.I, dX);
}

// SLGRNN regions: gates (6 T N H: values, then gradients), recurrent projections (3 T N H),
// P (3 N H), previous state (N H), recurrent gradient (N H).
template <class T>
struct GrnnLayout {
  // rec keeps the recurrent projections apart from the gates, because the backward pass needs the
  // unscaled one of m to find the gradient of r.
  T *vals, *dvals, *rec, *P, *h_buf, *dH;
  explicit GrnnLayout(const Seq<T> &q)
      : vals(q.elems),
        dvals(vals + 3 * q.TNH()),
        rec(dvals + 3 * q.TNH()),
        P(rec + 3 * q.TNH()),
        h_buf(P + 3 * q.NH()),
        dH(h_buf + q.NH()) {}
};

template <class T>
void grnnForward(const Seq<T> &q) {
  const GrnnLayout<T> L(q);
  const size_t H = q.H, G = q.G;
  inputSide(q, L.vals, L.P);
  for (size_t t = 0; t < q.steps; ++t) {
    T *gt = L.vals + t * q.N * G, *Rt = L.rec + t * q.N * G;
    addStatic(q, gt, L.P);
    const T *h_prev = previous(q, t, q.Y + (t - (t > 0)) * q.NH(), L.h_buf);
    // Factor 0 puts the recurrent part in its own array, not on top of the gates as in
    // lstmForward, since r must scale the part belonging to m alone.
    Gemm<T>::nt(q.threads, q.N, G, H, T(1), H, h_prev, H, q.Whc, Gemm<T>::ws(q.gemm_ws), T(0), G,
                Rt);
    for (size_t n = 0; n < q.N; ++n) {
      T *g = gt + n * G;
      const T *R = Rt + n * G, *hp = h_prev + n * H;
      T *y = q.Y + t * q.NH() + n * H;
      for (size_t k = 0; k < H; ++k) {
        const T z = g[k] = sigmoid(g[k] + R[k]);
        // r has to be ready before m, which uses it in the next statement. Each activated value
        // replaces its raw sum for use in grnnBackward.
        const T r = g[H + k] = sigmoid(g[H + k] + R[H + k]);
        const T m = g[2 * H + k] = std::tanh(r * R[2 * H + k] + g[2 * H + k]);
        // z blends old and new: at z = 1 the previous state is kept, at z = 0 m replaces it, and z
        // = 0.25 takes a quarter of the old state.
        y[k] = z * hp[k] + (T(1) - z) * m;
      }
    }
  }
}

template <class T>
void grnnBackward(const Seq<T> &q, T *dX, T *dY, T *dWhc, T *db, T *dWxc, T *dWs, T *dS) {
  const GrnnLayout<T> L(q);
  const size_t H = q.H, G = q.G, NH = q.NH();
  auto ws = Gemm<T>::ws(q.gemm_ws);
  zeroGradients(q, dWxc, dWhc, db, dWs, dS);
  zero(L.dH, NH);
  for (size_t t = q.steps; t-- > 0;) {
    T *dYt = dY + t * NH;
    // Adds the gradient from step t + 1 into the caller's dY. It must finish before the loop below
    // reuses dH for step t - 1.
    for (size_t i = 0; i < NH; ++i) dYt[i] = dYt[i] + L.dH[i];
    const T *h_prev = previous(q, t, q.Y + (t - (t > 0)) * NH, L.h_buf);
    for (size_t n = 0; n < q.N; ++n) {
      const T *v = L.vals + (t * q.N + n) * G;
      // R is read as the forward's projection and then overwritten with gradients, so each
      // backward pass needs a fresh forward pass before it.
      T *d = L.dvals + (t * q.N + n) * G, *R = L.rec + (t * q.N + n) * G;
      for (size_t k = 0; k < H; ++k) {
        const T z = v[k], r = v[H + k], m = v[2 * H + k], Rm = R[2 * H + k];
        const T dh = dYt[n * H + k];
        // The direct path from y = z * h_prev + (1 - z) * m. The path through the gates is added
        // later by the product with Whc.
        L.dH[n * H + k] = z * dh;
        // The derivative of y by z is h_prev - m; z * (1 - z) carries it back through the sigmoid.
        const T dz = z * (T(1) - z) * (h_prev[n * H + k] - m) * dh;
        const T dm = (T(1) - z) * dh;
        // r acts on the output only through m, so its gradient passes tanh's 1 - m * m and the
        // factor Rm that r multiplies, then its own sigmoid.
        const T dr = r * (T(1) - r) * (T(1) - m * m) * Rm * dm;
        const T dmp = (T(1) - m * m) * dm;
        // For z and r the input and recurrent parts are simply added, so both get the same
        // gradient. For m the recurrent part was scaled by r, hence the extra factor two lines
        // below.
        d[k] = R[k] = dz;
        d[H + k] = R[H + k] = dr;
        d[2 * H + k] = dmp;
        R[2 * H + k] = dmp * r;
      }
    }
    // dg holds gradients for the input side and dR for the recurrent side; they differ in the m
    // columns, so each weight product must use its own.
    const T *dg = L.dvals + t * q.N * G, *dR = L.rec + t * q.N * G;
    inputGradients(q, t, dg, dWxc, dWs, dS);
    Gemm<T>::tn(q.threads, G, H, q.N, T(1), G, dR, H, h_prev, ws, T(1), H, dWhc);
    // Factor 1 adds to the z * dh already in dH; factor 0, as used in lstmBackward, would lose
    // that direct path.
    Gemm<T>::nn(q.threads, q.N, H, G, T(1), G, dR, H, q.Whc, ws, T(1), H, L.dH);
    cutRestarted(q, t, L.dH, H);
  }
  if (dX)
    Gemm<T>::nn(q.threads, q.steps * q.N, q.I, G, T(1), G, L.dvals, q.I, q.Wxc, ws, T(1), q.I, dX);
  // Sums the rows of all steps into db at once, where lstmBackward adds them row by row inside its
  // loop.
  sumRows<T>(q.steps * q.N, G, G, T(1), L.dvals, T(1), db);
}

int outputShape(uint64_t H, const yew_x86_tensor_desc *x, int *ndims, uint64_t dims[4]) {
  if (!x || !ndims || !dims) return kBadArgument;
  *ndims = 4;
  // Y takes its shape from X except for dims[1], which becomes H.
  dims[0] = static_cast<uint64_t>(x->dims[0]);
  dims[1] = H;
  dims[2] = static_cast<uint64_t>(x->dims[2]);
  dims[3] = static_cast<uint64_t>(x->dims[3]);
  return kOk;
}

bool gateMatrix(const yew_x86_tensor_desc *d, int64_t cols, int64_t G) {
  return d->ndims == 2 && d->dims[0] == cols && d->dims[1] == G;
}

int check(Family f, uint64_t Hu, const yew_x86_tensor_desc *x, const yew_x86_tensor_desc *cont,
          const yew_x86_tensor_desc *s, const yew_x86_tensor_desc *y,
          const yew_x86_tensor_desc *w_hc, const yew_x86_tensor_desc *b,
          const yew_x86_tensor_desc *w_xc, const yew_x86_tensor_desc *w_s) {
  // Markers, static input and its weights are optional, so they are missing from this list and
  // tested only where given.
  if (!ops::allGiven(x, y, w_hc, b, w_xc)) return kBadArgument;
  if (x->dims[0] != 1) return kShapeMismatch;
  if (cont && (cont->ndims != 2 || cont->dims[0] != x->dims[2] || cont->dims[1] != x->dims[3]))
    return kShapeMismatch;
  if (s && (s->ndims != 2 || s->dims[0] != x->dims[1] || s->dims[1] != x->dims[2]))
    return kShapeMismatch;
  const int64_t H = static_cast<int64_t>(Hu);
  // Limiting H to INT64_MAX / 8 keeps the later product of gate count and H in range. The cast
  // above may have changed a larger value, but this test rejects it before H is used.
  if (Hu > static_cast<uint64_t>(INT64_MAX / 8) || y->ndims != 4 || y->dims[0] != 1 ||
      y->dims[1] != H || y->dims[2] != x->dims[2] || y->dims[3] != x->dims[3] || w_hc->ndims != 2 ||
      w_hc->dims[0] != H)
    return kShapeMismatch;
  SeqSizes sz;
  if (!sizesOf(x, H, f, &sz)) return kBadArgument;
  const int64_t G = gatesOf(f) * H;
  if (w_hc->dims[1] != G || b->count != G || !gateMatrix(w_xc, x->dims[1], G) ||
      (w_s && !gateMatrix(w_s, x->dims[1], G)))
    return kShapeMismatch;
  return kOk;
}

int workspaceSize(Family f, const yew_x86_context *ctx, const yew_x86_tensor_desc *x,
                  const yew_x86_tensor_desc *y, uint64_t *bytes) {
  if (!x || !y || !bytes) return kBadArgument;
  // The element size comes from X, so a FLOAT64 sequence gets twice the element space of a FLOAT32
  // one. H is read from Y, as this call has no parameter for it.
  const int64_t elem = yew_x86_datatype_size(x->data_type);
  SeqSizes s;
  int64_t total;
  if (!sizesOf(x, y->dims[1], f, &s) || !workspaceBytes(ctx, s, f, elem, &total))
    return kBadArgument;
  *bytes = static_cast<uint64_t>(total);
  return kOk;
}

template <class T>
bool makeSeq(Family f, const yew_x86_context *ctx, const yew_x86_tensor_desc *x,
             const yew_x86_tensor_desc *y, const void *X, const void *cont, const void *S,
             const void *Whc, const void *b, const void *Wxc, const void *Ws, const void *Y,
             void *workspace, Seq<T> *q) {
  SeqSizes s;
  if (!y || !sizesOf(x, y->dims[1], f, &s)) return false;
  if (!ops::allGiven(X, Whc, b, Wxc, Y, workspace)) return false;
  // The thread count sets the size of the GEMM region and so where the elements begin. Sizing,
  // forward and backward must see the same count, or the backward would look for the activations
  // in the wrong place.
  const int threads = threadsOf(ctx);
  *q = Seq<T>{static_cast<size_t>(s.I),
              static_cast<size_t>(s.N),
              static_cast<size_t>(s.T),
              static_cast<size_t>(s.H),
              static_cast<size_t>(gatesOf(f) * s.H),
              threads,
              static_cast<const T *>(X),
              static_cast<const T *>(cont),
              static_cast<const T *>(S),
              static_cast<const T *>(Whc),
              static_cast<const T *>(b),
              static_cast<const T *>(Wxc),
              static_cast<const T *>(Ws),
              static_cast<T *>(const_cast<void *>(Y)),
              workspace,
              reinterpret_cast<T *>(static_cast<char *>(workspace) + gemmRegion(threads, s, f))};
  return true;
}

template <class T>
int forwardTyped(Family f, const yew_x86_context *ctx, const yew_x86_tensor_desc *x, const void *X,
                 const void *cont, const void *S, const void *Whc, const void *b, const void *Wxc,
                 const void *Ws, const yew_x86_tensor_desc *y, void *Y, void *workspace) {
  Seq<T> q;
  if (!makeSeq<T>(f, ctx, x, y, X, cont, S, Whc, b, Wxc, Ws, Y, workspace, &q)) return kBadArgument;
  // Nothing to compute, so the call succeeds without touching Y or the workspace. The required
  // pointers have been tested by then and must not be null even here.
  if (q.steps == 0 || q.N == 0 || q.H == 0) return kOk;
  if (f == kLstm)
    lstmForward(q);
  else
    grnnForward(q);
  return kOk;
}

template <class T>
int backwardTyped(Family f, const yew_x86_context *ctx, const yew_x86_tensor_desc *x, const void *X,
                  void *dX, const void *cont, const void *S, void *dS, const yew_x86_tensor_desc *y,
                  const void *Y, void *dY, const void *Whc, void *dWhc, const void *b, void *db,
                  const void *Wxc, void *dWxc, const void *Ws, void *dWs, void *workspace) {
  Seq<T> q;
  if (!makeSeq<T>(f, ctx, x, y, X, cont, S, Whc, b, Wxc, Ws, Y, workspace, &q) ||
      !ops::allGiven(dY, dWhc, db, dWxc))
    return kBadArgument;
  // Only H == 0 leaves early. With no steps or no samples the body still runs, so the weight and
  // bias gradients come back as zeros and not as old memory.
  if (q.H == 0) return kOk;
  auto body = f == kLstm ? lstmBackward<T> : grnnBackward<T>;
  body(q, static_cast<T *>(dX), static_cast<T *>(dY), static_cast<T *>(dWhc), static_cast<T *>(db),
       static_cast<T *>(dWxc), static_cast<T *>(dWs), static_cast<T *>(dS));
  return kOk;
}

template <class F>
int byType(const yew_x86_tensor_desc *x, F body) {
  if (!x) return kBadArgument;
  // The argument serves only to carry the element type; the lambdas read it through decltype and
  // ignore its value.
  if (x->data_type == ops::kF32) return body(float{});
  if (x->data_type == ops::kF64) return body(double{});
  return kNotApplicable;
}

}  // namespace
}  // namespace yew_x86::matrix

using namespace yew_x86::matrix;

extern "C" {

// Defines the five entry points of one family. P is pasted in front of each name and FAMILY
// selects gate count, layout and body. The unnamed descriptors are accepted but not looked at, so
// shape errors are caught by the _check function alone.
#define YEW_SEQ_RECURRENT_ENTRIES(P, FAMILY)                                                     \
  int P##_output_shape(uint64_t H, const yew_x86_tensor_desc *x, int *ndims, uint64_t dims[4]) { \
    return outputShape(H, x, ndims, dims);                                                       \
  }                                                                                              \
  int P##_check(uint64_t H, const yew_x86_tensor_desc *x, const yew_x86_tensor_desc *cont,       \
                const yew_x86_tensor_desc *s, const yew_x86_tensor_desc *y,                      \
                const yew_x86_tensor_desc *w_hc, const yew_x86_tensor_desc *b,                   \
                const yew_x86_tensor_desc *w_xc, const yew_x86_tensor_desc *w_s) {               \
    return check(FAMILY, H, x, cont, s, y, w_hc, b, w_xc, w_s);                                  \
  }                                                                                              \
  int P##_workspace_size(const yew_x86_context *ctx, const yew_x86_tensor_desc *x,               \
                         const yew_x86_tensor_desc *, const yew_x86_tensor_desc *,               \
                         const yew_x86_tensor_desc *y, uint64_t *bytes) {                        \
    return workspaceSize(FAMILY, ctx, x, y, bytes);                                              \
  }                                                                                              \
  int P##_forward(const yew_x86_context *ctx, const yew_x86_tensor_desc *x, const void *X,       \
                  const yew_x86_tensor_desc *, const void *cont, const yew_x86_tensor_desc *,    \
                  const void *S, const yew_x86_tensor_desc *, const void *Whc,                   \
                  const yew_x86_tensor_desc *, const void *b, const yew_x86_tensor_desc *,       \
                  const void *Wxc, const yew_x86_tensor_desc *, const void *Ws,                  \
                  const yew_x86_tensor_desc *y, void *Y, void *workspace) {                      \
    return byType(x, [&](auto t) {                                                               \
      return forwardTyped<decltype(t)>(FAMILY, ctx, x, X, cont, S, Whc, b, Wxc, Ws, y, Y,        \
                                       workspace);                                               \
    });                                                                                          \
  }                                                                                              \
  int P##_backward(                                                                              \
      const yew_x86_context *ctx, const yew_x86_tensor_desc *x, const void *X, void *dX,         \
      const yew_x86_tensor_desc *, const void *cont, const yew_x86_tensor_desc *, const void *S, \
      void *dS, const yew_x86_tensor_desc *y, const void *Y, void *dY,                           \
      const yew_x86_tensor_desc *, const void *Whc, void *dWhc, const yew_x86_tensor_desc *,     \
      const void *b, void *db, const yew_x86_tensor_desc *, const void *Wxc, void *dWxc,         \
      const yew_x86_tensor_desc *, const void *Ws, void *dWs, void *workspace) {                 \
    return byType(x, [&](auto t) {                                                               \
      return backwardTyped<decltype(t)>(FAMILY, ctx, x, X, dX, cont, S, dS, y, Y, dY, Whc, dWhc, \
                                        b, db, Wxc, dWxc, Ws, dWs, workspace);                   \
    });                                                                                          \
  }
// The _backward entries need the workspace as the matching _forward left it, with the same X, Y,
// weights and markers.
YEW_SEQ_RECURRENT_ENTRIES(yew_x86_sllstm, kLstm)
YEW_SEQ_RECURRENT_ENTRIES(yew_x86_slgrnn, kGrnn)
#undef YEW_SEQ_RECURRENT_ENTRIES

}  // extern "C"
