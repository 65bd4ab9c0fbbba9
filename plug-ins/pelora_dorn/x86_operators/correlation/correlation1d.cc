// Correlation1D: the horizontal displacement correlation, by window sums over padded
// pixel-major copies (general path) or, for single-pixel windows at stride 1, by one W x W
// similarity product per row.
#include "correlation/correlation1d.h"

#include <string.h>

#include <cmath>
#include <cstdlib>

#include "matrix/matrix_common.h"

namespace yew_x86::correlation {
namespace {

using matrix::addSize;
using matrix::mulSize;
using ops::kBadArgument;
using ops::kF32;
using ops::kOk;

// Sizes are worked out once by shapeOf and then read by the workspace sizing, both compute paths
// and the entry points, so these agree on every extent. The widths and heights count pixels, not
// bytes.
struct Shape {
  int64_t W, H, C, N;  // input
  // r is the window radius, Wp x Hp the padded copy and G its pixel count.
  int64_t r, Wp, Hp, G;
  int64_t I, J, F, E, d0;
  int64_t left;  // zero pixels before each padded row
};

// The shape the record gives the input; false when it gives no output, would address a padded
// row of negative width, or leaves 64 bits.
bool shapeOf(const yew_x86_correlation1d_param *p, const yew_x86_tensor_desc *x, Shape *s) {
  if (p->stride_1 == 0 || p->stride_2 == 0 || p->kernel_size == 0) return false;
  const int64_t lim = int64_t{1} << 30;
  const uint64_t ulim = uint64_t{1} << 30;
  // The bound is tested while the values are still unsigned, so the casts to int64_t below keep
  // them positive and the sums built from them stay far from overflow.
  if (p->pad > ulim || p->kernel_size > ulim || p->max_displacement > ulim || p->stride_1 > ulim ||
      p->stride_2 > ulim)
    return false;
  // Keeps left within 0..2*pad, so an input row of W pixels placed at left still ends inside the
  // padded row of Wp. Widening before llabs keeps INT32_MIN from overflowing.
  if (std::llabs(int64_t{p->pad_shift}) > static_cast<int64_t>(p->pad)) return false;
  const int64_t pad = static_cast<int64_t>(p->pad), md = static_cast<int64_t>(p->max_displacement);
  const int64_t s1 = static_cast<int64_t>(p->stride_1), s2 = static_cast<int64_t>(p->stride_2);
  s->W = x->dims[0];
  s->H = x->dims[1];
  s->C = x->dims[2];
  s->N = x->dims[3];
  if (s->W < 0 || s->H < 0 || s->C < 0 || s->N < 0 || s->W > lim || s->H > lim) return false;
  s->r = (static_cast<int64_t>(p->kernel_size) - 1) / 2;
  const int64_t num = s->W + 2 * (pad - s->r - md);
  if (num < 1 || s->H < 1) return false;
  s->I = (num + s1 - 1) / s1;
  s->J = (s->H + s1 - 1) / s1;
  s->E = md / s2;
  // With max_displacement = 5 and stride_2 = 2, E is 2: direction 0 gives the five shifts -4, -2,
  // 0, 2, 4, direction 1 gives 0, 2, 4 and direction -1 gives -4, -2, 0.
  s->F = p->single_direction != 0 ? s->E + 1 : 2 * s->E + 1;
  s->d0 = p->single_direction == 1 ? 0 : -s->E;
  s->Wp = s->W + 2 * pad;
  s->Hp = s->H + 2 * s->r;
  s->left = pad - p->pad_shift;
  int64_t n;
  // Only G is kept. The other products are formed to prove that the buffer sizes and item offsets
  // used later fit, since the forward multiplies them without checking again.
  return mulSize({s->Wp, s->Hp}, &s->G) && mulSize({s->G, s->C, 16}, &n) &&
         mulSize({s->F, s->J, s->I, 4}, &n) && mulSize({s->W, s->W, 4}, &n) &&
         mulSize({s->C, s->H, s->W, s->N}, &n) && mulSize({s->F, s->J, s->I, s->N}, &n);
}

// With a single-pixel window and pad equal to max_displacement, num reduces to W, so the output is
// W x H and each value is one dot product of two pixels. Those are entries of a W x W matrix per
// row, which holds only for the product type, not for absolute differences.
bool takesGemm(const yew_x86_correlation1d_param *p) {
  return p->stride_1 == 1 && p->stride_2 == 1 && p->kernel_size == 1 &&
         p->pad == p->max_displacement && p->correlation_type == 0;
}

// Covers both paths, whichever the forward takes, and must match the offsets laid out there. The
// terms are summed in floats, then turned into bytes before the GEMM's share is added: W = 4, H =
// 2, C = 3 with kernel_size, pad and max_displacement 1 and direction 0 give G = 12 and 144 + 16 +
// 24 = 184 floats, or 736 bytes plus that share.
bool workspaceBytes(const yew_x86_context *ctx, const Shape &s, int64_t *bytes) {
  int64_t a, b, c, own;
  if (!mulSize({4, s.G, s.C}, &a) || !mulSize({s.W, s.W}, &b) || !mulSize({s.F, s.J, s.I}, &c))
    return false;
  // This share depends on the thread count, so the forward needs a context with the same count as
  // the one used for sizing.
  const int64_t gemm =
      yew_x86_sgemm_nt_workspace_size(matrix::threadsOf(ctx), static_cast<size_t>(s.W),
                                      static_cast<size_t>(s.W), static_cast<size_t>(s.C));
  return addSize(a, b, &own) && addSize(own, c, &own) && mulSize({own, 4}, &own) &&
         addSize(own, gemm, bytes);
}

// Pixel-major copy of one item (C planes of H x W) into rows of `row` pixels, starting at
// pixel (top, left); the rest of dst is zero.
void interleave(const float *src, const Shape &s, int64_t rows, int64_t row, int64_t top,
                int64_t left, float *dst) {
  // The copy loop writes input pixels only, so the margins and whatever the workspace held before
  // must be cleared here.
  memset(dst, 0, static_cast<size_t>(rows * row * s.C) * sizeof(float));
  for (int64_t c = 0; c < s.C; ++c)
    for (int64_t y = 0; y < s.H; ++y)
      for (int64_t x = 0; x < s.W; ++x)
        dst[((y + top) * row + left + x) * s.C + c] = src[(c * s.H + y) * s.W + x];
}

// Each pixel's channel vector minus its mean, over its deviation + 1e-9.
void normalise(float *buf, int64_t pixels, int64_t C) {
  for (int64_t i = 0; i < pixels; ++i) {
    float *v = buf + i * C;
    float mean = 0;
    for (int64_t c = 0; c < C; ++c) mean += v[c];
    mean /= static_cast<float>(C);
    float var = 0;
    for (int64_t c = 0; c < C; ++c) {
      v[c] -= mean;
      var += v[c] * v[c];
    }
    // The small term keeps a pixel of zero variance from dividing by zero: a padding pixel stays
    // all zero. Channels {1, 3} have mean 2 and deviation 1 and become about {-1, 1}.
    const float den = std::sqrt(var / static_cast<float>(C)) + 1e-9f;
    for (int64_t c = 0; c < C; ++c) v[c] /= den;
  }
}

// Handles one batch item by direct summation: pad, optionally normalise, sum each window for each
// shift, then reorder. Both copies use the same margins, so a shift of zero compares the same
// input column.
void generalItem(const yew_x86_correlation1d_param *p, const Shape &s, const float *A,
                 const float *B, float *padA, float *padB, float *result, float *out) {
  interleave(A, s, s.Hp, s.Wp, s.r, s.left, padA);
  interleave(B, s, s.Hp, s.Wp, s.r, s.left, padB);
  if (p->mvn) {
    normalise(padA, s.G, s.C);
    normalise(padB, s.G, s.C);
  }
  const int64_t ks = static_cast<int64_t>(p->kernel_size),
                md = static_cast<int64_t>(p->max_displacement);
  const int64_t s1 = static_cast<int64_t>(p->stride_1), s2 = static_cast<int64_t>(p->stride_2);
  const float norm = static_cast<float>(ks * ks * s.C);
  // Channels are innermost, so the ks pixels of a window row form one unbroken run and a single
  // loop covers columns and channels.
  const int64_t run = ks * s.C;  // one window row: consecutive values
  for (int64_t i = 0; i < s.J; ++i)
    for (int64_t j = 0; j < s.I; ++j)
      for (int64_t k = 0; k < s.F; ++k) {
        // x1 and x2 are the left columns of the two windows, not their centres. x2 starts no lower
        // than md - s2 * E >= 0, and for odd kernel sizes the last window ends at or before column
        // Wp - 1 because of how num was formed.
        const int64_t x1 = md + j * s1, y = i * s1, x2 = x1 + s2 * (s.d0 + k);
        float sum = 0;
        for (int64_t ky = 0; ky < ks; ++ky) {
          const float *a = padA + ((y + ky) * s.Wp + x1) * s.C;
          const float *b = padB + ((y + ky) * s.Wp + x2) * s.C;
          if (p->correlation_type == 0)
            for (int64_t e = 0; e < run; ++e) sum += a[e] * b[e];
          else
            for (int64_t e = 0; e < run; ++e) sum += std::fabs(a[e] - b[e]);
        }
        result[(i * s.I + j) * s.F + k] = sum / norm;
      }
  for (int64_t k = 0; k < s.F; ++k)
    for (int64_t i = 0; i < s.J; ++i)
      for (int64_t j = 0; j < s.I; ++j)
        out[(k * s.J + i) * s.I + j] = result[(i * s.I + j) * s.F + k];
}

// Reads A at column x + pad_shift and B at x + pad_shift + displacement, as the general path
// samples them once padded, so that both paths give one result whatever the pad_shift.
void gemmItem(int threads, const yew_x86_correlation1d_param *p, const Shape &s, const float *A,
              const float *B, float *bufA, float *bufB, float *S, float *gemm_ws, float *out) {
  // No margin is added here, so the H x W copies fit in the buffers sized for the padded ones.
  // Columns outside the image are dealt with when S is read.
  interleave(A, s, s.H, s.W, 0, 0, bufA);
  interleave(B, s, s.H, s.W, 0, 0, bufB);
  if (p->mvn) {
    normalise(bufA, s.H * s.W, s.C);
    normalise(bufB, s.H * s.W, s.C);
  }
  const int64_t md = static_cast<int64_t>(p->max_displacement);
  const int64_t first = p->single_direction == 1 ? 0 : -md;
  const size_t W = static_cast<size_t>(s.W), C = static_cast<size_t>(s.C);
  for (int64_t i = 0; i < s.H; ++i) {
    // S[xa * W + xb] becomes the dot product of pixel xa of A and pixel xb of B in row i, already
    // divided by C. Beta 0 lets S be reused for the next row.
    yew_x86_sgemm_nt(threads, W, W, C, 1.0f / static_cast<float>(s.C), C, bufA + i * s.W * s.C, C,
                     bufB + i * s.W * s.C, gemm_ws, 0.0f, W, S);
    for (int64_t k = 0; k < s.F; ++k)
      for (int64_t x = 0; x < s.W; ++x) {
        // The general path would meet zero padding outside the image, where a product sum is 0, so
        // 0 is written without reading S. With first = -2, k = 0 and no pad_shift, x = 1 gives xb
        // = -1 and hence 0.
        const int64_t xa = x + p->pad_shift, xb = xa + first + k;
        const bool inside = xa >= 0 && xa < s.W && xb >= 0 && xb < s.W;
        out[(k * s.H + i) * s.W + x] = inside ? S[xa * s.W + xb] : 0.0f;
      }
  }
}

// Conditions that shapeOf does not test. An odd kernel_size makes the window span exactly 2 * r +
// 1 pixels, which the padded extents rely on.
bool recordUsable(const yew_x86_correlation1d_param *p) {
  return (p->correlation_type == 0 || p->correlation_type == 1) && p->kernel_size % 2 == 1 &&
         p->max_displacement != 0 && (p->single_direction >= -1 && p->single_direction <= 1);
}

}  // namespace

bool correlation1dTakesGemm(const yew_x86_correlation1d_param *p) { return p && takesGemm(p); }

int correlation1dForward(const yew_x86_context *ctx, const yew_x86_tensor_desc *x, const float *a,
                         const float *b, const yew_x86_correlation1d_param *p, void *workspace,
                         const yew_x86_tensor_desc *y, float *out, Path path) {
  if (!x || !p) return kBadArgument;
  if (x->data_type != kF32) return ops::kNotApplicable;
  // Any other type returns kOk with out untouched, before the shape and pointers are looked at.
  if (p->correlation_type != 0 && p->correlation_type != 1) return kOk;
  Shape s;
  if (!shapeOf(p, x, &s) || !ops::allGiven(a, b, workspace, out)) return kBadArgument;
  // y may be null; when given, its first three extents must equal the computed ones, because the
  // writes below follow s and not y.
  if (y && (y->dims[0] != s.I || y->dims[1] != s.J || y->dims[2] != s.F)) return kBadArgument;
  float *padA = static_cast<float *>(workspace), *padB = padA + s.G * s.C;
  // The order is padA, padB, result, S, GEMM workspace, with S starting 2 * G * C floats after
  // result ends. Any change here has to be repeated in workspaceBytes.
  float *result = padB + s.G * s.C, *S = result + s.F * s.J * s.I + 2 * s.G * s.C;
  float *gemm_ws = S + s.W * s.W;
  const bool gemm = path == Path::kAny && takesGemm(p);
  const int threads = matrix::threadsOf(ctx);
  for (int64_t n = 0; n < s.N; ++n) {
    const float *A = a + n * s.C * s.H * s.W, *B = b + n * s.C * s.H * s.W;
    float *o = out + n * s.F * s.J * s.I;
    if (gemm)
      gemmItem(threads, p, s, A, B, padA, padB, S, gemm_ws, o);
    else
      generalItem(p, s, A, B, padA, padB, result, o);
  }
  return kOk;
}

}  // namespace yew_x86::correlation

using namespace yew_x86::correlation;
using yew_x86::ops::allGiven;
using yew_x86::ops::kBadArgument;
using yew_x86::ops::kOk;

extern "C" {

int yew_x86_correlation1d_param_create(yew_x86_correlation1d_param **out) {
  const int st = yew_x86::ops::createRecord(out);
  // *out is written only when createRecord succeeded.
  if (st == kOk) {
    (*out)->pad = 0;
    (*out)->stride_1 = 1;
    (*out)->stride_2 = 1;
    (*out)->max_displacement = 1;
  }
  return st;
}

int yew_x86_correlation1d_param_destroy(yew_x86_correlation1d_param *p) {
  return yew_x86::ops::destroyRecord(p);
}

// The braces follow the record's field order, where pad_shift comes before single_direction, while
// the arguments arrive the other way round. Both are int32_t, so swapping them would still
// compile. Values are stored unchecked; recordUsable and shapeOf judge them later.
int yew_x86_correlation1d_param_set(yew_x86_correlation1d_param *p, uint64_t pad,
                                    uint64_t kernel_size, uint64_t stride_1, uint64_t stride_2,
                                    uint64_t max_displacement, int32_t single_direction,
                                    int32_t pad_shift, uint8_t mvn, int32_t correlation_type) {
  if (!p) return kBadArgument;
  *p = {pad,       kernel_size,      stride_1, stride_2,        max_displacement,
        pad_shift, single_direction, mvn,      correlation_type};
  return kOk;
}

int yew_x86_correlation1d_param_get(const yew_x86_correlation1d_param *p, uint64_t *pad,
                                    uint64_t *kernel_size, uint64_t *stride_1, uint64_t *stride_2,
                                    uint64_t *max_displacement, int32_t *single_direction,
                                    int32_t *pad_shift, uint8_t *mvn, int32_t *correlation_type) {
  if (!p) return kBadArgument;
  using yew_x86::ops::put;
  put(pad, p->pad);
  put(kernel_size, p->kernel_size);
  put(stride_1, p->stride_1);
  put(stride_2, p->stride_2);
  put(max_displacement, p->max_displacement);
  put(single_direction, p->single_direction);
  put(pad_shift, p->pad_shift);
  put(mvn, p->mvn);
  put(correlation_type, p->correlation_type);
  return kOk;
}

int yew_x86_correlation1d_param_copy(const yew_x86_correlation1d_param *src,
                                     yew_x86_correlation1d_param *dst) {
  return yew_x86::ops::copyRecord(src, dst);
}

int yew_x86_correlation1d_param_count(int *out) {
  yew_x86::ops::put(out, 3);
  return kOk;
}

int yew_x86_correlation1d_output_shape(const yew_x86_correlation1d_param *p,
                                       const yew_x86_tensor_desc *x, int *ndims, uint64_t dims[4]) {
  if (!p || !x || x->ndims != 4) return kBadArgument;
  // The rank is written before the shape is judged, so a call with null dims can ask for it alone,
  // and it stays written if shapeOf then fails.
  if (ndims) *ndims = 4;
  if (!dims) return kOk;
  Shape s;
  if (!shapeOf(p, x, &s)) return kBadArgument;
  dims[0] = static_cast<uint64_t>(s.I);
  dims[1] = static_cast<uint64_t>(s.J);
  dims[2] = static_cast<uint64_t>(s.F);
  dims[3] = static_cast<uint64_t>(s.N);
  return kOk;
}

int yew_x86_correlation1d_check(const yew_x86_correlation1d_param *p, const yew_x86_tensor_desc *x,
                                const yew_x86_tensor_desc *y) {
  if (!allGiven(p, x, y) || !recordUsable(p)) return kBadArgument;
  const int t = x->data_type;
  // More type codes pass here than the forward computes, as it runs kF32 alone.
  if ((t != 51 && t != 91 && t != 101 && t != 111) || t != y->data_type) return kBadArgument;
  if (x->ndims != 4 || y->ndims != 4 || y->dims[3] != x->dims[3]) return kBadArgument;
  Shape s;
  // The forward writes the shape the record gives: the output must be exactly that.
  if (!shapeOf(p, x, &s) || y->dims[0] != s.I || y->dims[1] != s.J || y->dims[2] != s.F)
    return kBadArgument;
  return kOk;
}

int yew_x86_correlation1d_workspace_size(const yew_x86_context *ctx, const yew_x86_tensor_desc *x,
                                         const yew_x86_tensor_desc *y,
                                         const yew_x86_correlation1d_param *p, uint64_t *bytes) {
  if (!allGiven(ctx, x, y, p, bytes)) return kBadArgument;
  if (x->data_type != yew_x86::ops::kF32) return yew_x86::ops::kBadType;
  Shape s;
  int64_t n;
  // *bytes is left as it was on failure.
  if (!shapeOf(p, x, &s) || !workspaceBytes(ctx, s, &n)) return kBadArgument;
  *bytes = static_cast<uint64_t>(n);
  return kOk;
}

int yew_x86_correlation1d_forward(const yew_x86_context *ctx, const void *,
                                  const yew_x86_tensor_desc *x, const float *a_data,
                                  const float *b_data, const yew_x86_correlation1d_param *p,
                                  const void *, void *workspace, const void *,
                                  const yew_x86_tensor_desc *y, float *y_data) {
  return correlation1dForward(ctx, x, a_data, b_data, p, workspace, y, y_data, Path::kAny);
}

}  // extern "C"
