// Correlation2d: a grouped valid cross-correlation of a search map with a template bank, as
// im2col of each search group and one GEMM with the template group's channels.
#include "conv/im2col.h"
#include "matrix/matrix_common.h"

namespace yew_x86::correlation {
namespace {

using matrix::addSize;
using matrix::mulSize;
using ops::kBadArgument;
using ops::kOk;

// Filled by shapeOf for every entry point. The search map gives Ws, Hs, Cs, Ns, the template bank
// kW, kH, Ct, Nt, and g is the group count.
struct Shape {
  int64_t Ws, Hs, Cs, Ns, kW, kH, Ct, Nt, g;
  // Per group, len is the search channels, a the output channels and t = a * len the template
  // channels. w is how many consecutive search items share one template item. Cs = 4, Ct = 8 and g
  // = 2 give len = 2, a = 2, t = 4 and 4 output channels.
  int64_t len, a, t, oH, oW, w;
  int64_t K, P;  // column buffer: K rows of P values
};

// Descriptors, group count and sizes that address only what is there; the column buffer fits in
// 64 bits and the im2col's 32-bit arguments.
bool shapeOf(const yew_x86_tensor_desc *search, const yew_x86_tensor_desc *templ, uint64_t g,
             Shape *s) {
  if (!search || !templ || search->ndims != 4 || templ->ndims != 4 || g == 0 || g > (1u << 30))
    return false;
  *s = {search->dims[0],
        search->dims[1],
        search->dims[2],
        search->dims[3],
        templ->dims[0],
        templ->dims[1],
        templ->dims[2],
        templ->dims[3],
        static_cast<int64_t>(g),
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0};
  const int64_t lim = INT32_MAX;
  // The upper bound lets the forward narrow these to int for im2col. The lower bound also makes Cs
  // a valid divisor in the next test.
  for (int64_t v : {s->Ws, s->Hs, s->Cs, s->kW, s->kH, s->Ct})
    if (v < 1 || v > lim) return false;
  // Nt is tested before it divides. Ns may be 0, in which case w is 0 and the forward writes
  // nothing.
  if (s->Ns < 0 || s->Nt < 1 || s->Ns % s->Nt != 0 || s->Ct % s->Cs != 0 || s->Cs % s->g != 0)
    return false;
  // Guarantees at least one position each way: Ws = 31 and kW = 7 give oW = 25.
  if (s->Ws < s->kW || s->Hs < s->kH) return false;
  s->len = s->Cs / s->g;
  s->a = s->Ct / s->Cs;
  s->t = s->a * s->len;
  s->oH = s->Hs - s->kH + 1;
  s->oW = s->Ws - s->kW + 1;
  s->w = s->Ns / s->Nt;
  int64_t n;
  // K and P are stored; n is only a place for the byte counts of the column buffer, both inputs
  // and the output, whose offsets are later computed unchecked.
  return mulSize({s->len, s->kH, s->kW}, &s->K) && mulSize({s->oH, s->oW}, &s->P) &&
         mulSize({s->K, s->P, 4}, &n) && mulSize({s->Ns, s->Cs, s->Hs, s->Ws, 4}, &n) &&
         mulSize({s->Nt, s->Ct, s->kH, s->kW, 4}, &n) && mulSize({s->Ns, s->g, s->a, s->P, 4}, &n);
}

// Used both to size the workspace and to find where the columns start inside it, so both calls
// need the same thread count and shape.
int64_t gemmBytes(const yew_x86_context *ctx, const Shape &s) {
  return yew_x86_sgemm_workspace_size(matrix::threadsOf(ctx), static_cast<size_t>(s.a),
                                      static_cast<size_t>(s.P), static_cast<size_t>(s.K));
}

}  // namespace
}  // namespace yew_x86::correlation

using namespace yew_x86::correlation;
using yew_x86::ops::allGiven;
using yew_x86::ops::kBadArgument;
using yew_x86::ops::kOk;

extern "C" {

int yew_x86_correlation2d_output_shape(const yew_x86_tensor_desc *search,
                                       const yew_x86_tensor_desc *templ, int *ndims,
                                       uint64_t dims[4], uint64_t groups) {
  Shape s;
  if (!dims || !shapeOf(search, templ, groups, &s)) return kBadArgument;
  dims[0] = static_cast<uint64_t>(s.oW);
  dims[1] = static_cast<uint64_t>(s.oH);
  dims[2] = static_cast<uint64_t>(s.g * s.a);
  dims[3] = static_cast<uint64_t>(s.Ns);
  if (ndims) *ndims = 4;
  return kOk;
}

int yew_x86_correlation2d_check(const yew_x86_tensor_desc *search, const yew_x86_tensor_desc *templ,
                                const yew_x86_tensor_desc *y, uint64_t groups) {
  Shape s;
  if (!y || !shapeOf(search, templ, groups, &s)) return kBadArgument;
  // The types need only agree with each other here; the forward answers kNotApplicable to anything
  // but kF32.
  if (y->data_type != search->data_type || templ->data_type != search->data_type ||
      y->ndims != search->ndims || y->dims[3] != s.Ns)
    return kBadArgument;
  // Every output channel is one a template group computes: C = groups x (template C / search C).
  if (y->dims[2] != s.g * s.a || y->dims[1] != s.oH || y->dims[0] != s.oW) return kBadArgument;
  return kOk;
}

int yew_x86_correlation2d_workspace_size(const yew_x86_context *ctx,
                                         const yew_x86_tensor_desc *search,
                                         const yew_x86_tensor_desc *templ,
                                         const yew_x86_tensor_desc *y, uint64_t *bytes,
                                         uint64_t groups) {
  Shape s;
  if (!allGiven(ctx, search, templ, y, bytes)) return kBadArgument;
  if (!shapeOf(search, templ, groups, &s)) return kBadArgument;
  // *bytes is still set for other types, to K * P with no GEMM share, although the status is not
  // kOk.
  if (search->data_type != yew_x86::ops::kF32) {
    *bytes = static_cast<uint64_t>(s.K * s.P);
    return yew_x86::ops::kNotApplicable;
  }
  int64_t n;
  if (!addSize(4 * s.K * s.P, gemmBytes(ctx, s), &n)) return kBadArgument;
  *bytes = static_cast<uint64_t>(n);
  return kOk;
}

int yew_x86_correlation2d_forward(const yew_x86_context *ctx, const yew_x86_tensor_desc *search,
                                  const float *search_data, const yew_x86_tensor_desc *templ,
                                  const float *templ_data, void *workspace,
                                  const yew_x86_tensor_desc *y, float *y_data, uint64_t groups) {
  if (!search) return kBadArgument;
  if (search->data_type != yew_x86::ops::kF32) return yew_x86::ops::kNotApplicable;
  Shape s;
  if (!shapeOf(search, templ, groups, &s) || !allGiven(search_data, templ_data, workspace, y_data))
    return kBadArgument;
  float *ws = static_cast<float *>(workspace);
  // The GEMM workspace comes first and the K x P column buffer follows it. One buffer serves all
  // groups, as each im2col refills it before its GEMM.
  float *columns = reinterpret_cast<float *>(static_cast<char *>(workspace) + gemmBytes(ctx, s));
  // The processor's form, not the vectorised one unconditionally: a processor without AVX
  // takes the plain loop.
  const yew_x86::Im2colFn<float> im2col = yew_x86::im2col();
  const int threads = yew_x86::matrix::threadsOf(ctx);
  const int64_t plane = s.Hs * s.Ws, tplane = s.kH * s.kW;
  for (int64_t i = 0; i < s.Nt; ++i)
    for (int64_t j = 0; j < s.w; ++j) {
      // Search items are taken in runs of w per template: Ns = 4 and Nt = 2 pair items 0 and 1
      // with template 0, and items 2 and 3 with template 1.
      const int64_t n = i * s.w + j;
      for (int64_t q = 0; q < s.g; ++q) {
        // The window moves one pixel at a time with no padding, which is what oH and oW assume.
        // Each column of the result holds the len * kH * kW values under one output position.
        im2col(search_data + (n * s.Cs + q * s.len) * plane, static_cast<int>(s.len),
               static_cast<int>(s.Hs), static_cast<int>(s.Ws), static_cast<int>(s.kH),
               static_cast<int>(s.kW), 0, 0, 1, 1, 1, 1, static_cast<int>(s.oH),
               static_cast<int>(s.oW), columns);
        // The t template channels of a group are already a rows of K consecutive values in the
        // same channel, row, column order as the columns, so they serve as the left matrix without
        // packing or flipping.
        const float *A = templ_data + (i * s.Ct + q * s.t) * tplane;
        float *Y = y_data + (n * s.g * s.a + q * s.a) * s.P;
        // An a x K by K x P product gives a output planes of P values. Beta 0 overwrites Y, and
        // every (n, q) pair has its own slice, so y_data needs no clearing beforehand.
        yew_x86_sgemm(threads, static_cast<size_t>(s.a), static_cast<size_t>(s.P),
                      static_cast<size_t>(s.K), 1.0f, static_cast<size_t>(s.K), A,
                      static_cast<size_t>(s.P), columns, ws, 0.0f, static_cast<size_t>(s.P), Y);
      }
    }
  return kOk;
}

}  // extern "C"
