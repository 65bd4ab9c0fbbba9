// The deconvolution operator: per image one transposed matrix product into a column matrix,
// then the columns summed into the output image (col2im), then the bias.
#include <climits>
#include <cstdint>
#include <cstring>

#include "conv/im2col.h"
#include "yew_x86.h"
#include "yew_x86_conv.h"

namespace {

// Of the refusals made here, kBadType is for a data_type that is neither kF32 nor kF64 where an
// entry point tests it, and kBadArgument is for the rest, including a weight type that differs
// from the input's.
constexpr int kOk = 0, kBadType = 2, kBadArgument = 7;
constexpr int kF32 = 101, kF64 = 111;
// The workspace queries report this value for the forward pass and for the data gradient. The
// forward entry point ignores the algorithm passed to it, so the value selects nothing here.
constexpr int32_t kForwardAlgorithm = 4;

// Negative values fail as well as those above INT_MAX; zero passes, so a caller that needs a
// positive value has to test for that itself.
bool fitsInt(int64_t v) { return v >= 0 && v <= INT_MAX; }

// The dims of one deconvolution; false when an extent does not fit the kernels' arguments.
struct Shape {
  // N images, C input channels of H x W, M output channels of Ho x Wo, and a kh x kw kernel. The
  // rest are pads, strides and dilations, the h field for rows and the w field for columns.
  int64_t N, C, H, W, M, kh, kw, Ho, Wo, ph, pw, sh, sw, dh, dw;
};

// Descriptors store the innermost extent first: dims[0] is the width, dims[1] the height, dims[2]
// the channels and dims[3] the images. Pad, stride and dilation follow the same order, so index 0
// is the width. The caller must have checked the pointers and that ndims is 4.
bool readShape(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *in,
               const yew_x86_tensor_desc_t *wt, const yew_x86_tensor_desc_t *out, Shape *s) {
  const int64_t vals[] = {in->dims[0], in->dims[1], in->dims[2], in->dims[3], wt->dims[0],
                          wt->dims[1], wt->dims[2], out->dims[0], out->dims[1], p->pad[0],
                          p->pad[1], p->stride[0], p->stride[1], p->dilation[0],
                          p->dilation[1]};
  // The kernels take int arguments, so each value is tested before it goes into the Shape. Output
  // channels and images are not read here; yew_x86_deconv_check compares them with the weight and
  // the input.
  for (int64_t v : vals)
    if (!fitsInt(v)) return false;
  *s = {in->dims[3], in->dims[2], in->dims[1], in->dims[0], wt->dims[2], wt->dims[1],
        wt->dims[0], out->dims[1], out->dims[0], p->pad[1], p->pad[0], p->stride[1],
        p->stride[0], p->dilation[1], p->dilation[0]};
  // A zero stride or dilation passes fitsInt but is refused here. Zero pads are valid.
  return s->sh > 0 && s->sw > 0 && s->dh > 0 && s->dw > 0;
}

// Size of the column matrix of one image: M x kh x kw rows by H x W columns. For M = 2, a 3 x 3
// kernel, a 4 x 4 input and 4-byte elements that is 18 * 16 * 4 = 1152 bytes. N is left out
// because the images take turns in the same matrix.
int64_t columnBytes(const Shape &s, int64_t element) {
  return s.kh * s.kw * s.M * s.H * s.W * element;
}

// Only the float product asks for scratch. For double this is 0, so the columns start at the
// workspace pointer itself.
int64_t gemmScratch(int threads, const Shape &s, int type) {
  return type == kF32 ? yew_x86_sgemm_tn_workspace_size(threads, size_t(s.M * s.kh * s.kw),
                                                        size_t(s.H * s.W), size_t(s.C))
                      : 0;
}

void gemmTn(const Shape &s, float alpha, const float *w, const float *in, void *scratch,
            float *cols) {
  // The weights are read as C rows of M x kh x kw and the image as C rows of H x W. Multiplying
  // the transposed weights by the image sums over C and leaves one row per output channel and
  // kernel position. The 0.0f for beta replaces what the previous image left in cols; the caller's
  // beta is applied later, in col2im.
  const size_t rows = size_t(s.M * s.kh * s.kw), n = size_t(s.H * s.W);
  yew_x86_sgemm_tn(1, rows, n, size_t(s.C), alpha, rows, w, n, in,
                   static_cast<float *>(scratch), 0.0f, n, cols);
}
void gemmTn(const Shape &s, double alpha, const double *w, const double *in, void *scratch,
            double *cols) {
  const size_t rows = size_t(s.M * s.kh * s.kw), n = size_t(s.H * s.W);
  yew_x86_dgemm_tn(1, rows, n, size_t(s.C), alpha, rows, w, n, in, scratch, 0.0, n, cols);
}
void rowBias(const Shape &s, float alpha, const float *bias, float *out) {
  // Each output channel is one row of Ho x Wo and gets its own bias value. The bias is scaled by
  // alpha like the product, and the 1.0f keeps what col2im has written.
  yew_x86_gemm_add_row_bias(nullptr, size_t(s.M), size_t(s.Ho * s.Wo), size_t(s.Ho * s.Wo),
                            alpha, bias, 1.0f, out);
}
void rowBias(const Shape &s, double alpha, const double *bias, double *out) {
  yew_x86_dgemm_add_row_bias(nullptr, size_t(s.M), size_t(s.Ho * s.Wo), size_t(s.Ho * s.Wo),
                             alpha, bias, 1.0, out);
}

// out (M x Ho x Wo) = beta x out (not read when beta is 0) + the column sums.
template <class T>
void col2im(const Shape &s, const T *cols, T beta, T *out) {
  // The columns carry alpha already, so only beta is applied here, and it must be applied before
  // the sums are added.
  const int64_t plane = s.Ho * s.Wo, HW = s.H * s.W;
  // Zero is a separate case because multiplying by it would carry a NaN or infinity over from an
  // uninitialised output.
  if (beta == T(0))
    memset(out, 0, sizeof(T) * size_t(s.M * plane));
  else
    for (int64_t i = 0; i < s.M * plane; ++i) out[i] *= beta;
  for (int64_t m = 0; m < s.M; ++m)
    for (int64_t i = 0; i < s.kh; ++i)
      for (int64_t j = 0; j < s.kw; ++j) {
        // Rows are ordered by channel, then kernel row, then kernel column, matching the weight
        // layout used in gemmTn. With a 3 x 3 kernel, m = 1, i = 2 and j = 1 give row (1 * 3 + 2)
        // * 3 + 1 = 16.
        const T *row = cols + ((m * s.kh + i) * s.kw + j) * HW;
        T *o = out + m * plane;
        for (int64_t y = 0; y < s.H; ++y) {
          // Input row y lands at its stride step, moved by the dilated kernel row and back by the
          // pad. With stride 2, dilation 1 and pad 1, y = 2 and i = 1 give 4 + 1 - 1 = 4.
          const int64_t oy = y * s.sh + i * s.dh - s.ph;
          // The pad crops the output: contributions before the first row or past the last are
          // dropped, and the same test is made for columns below. Without it the write would leave
          // this channel's plane.
          if (oy < 0 || oy >= s.Ho) continue;
          for (int64_t x = 0; x < s.W; ++x) {
            const int64_t ox = x * s.sw + j * s.dw - s.pw;
            // Several kernel positions can reach the same output element, so values are added, not
            // stored. An element that none reaches keeps beta x its old value.
            if (ox >= 0 && ox < s.Wo) o[oy * s.Wo + ox] += row[y * s.W + x];
          }
        }
      }
}

// Computes out = alpha x (deconvolution + bias) + beta x out, one image at a time. scratchBytes
// must be the gemmScratch value for one thread, because the product gets the start of the
// workspace as scratch and the columns begin right after it.
template <class T>
void forward(const Shape &s, T alpha, const T *in, const T *w, const T *bias, void *workspace,
             int64_t scratchBytes, T beta, T *out) {
  T *cols = reinterpret_cast<T *>(static_cast<char *>(workspace) + scratchBytes);
  for (int64_t n = 0; n < s.N; ++n) {
    const T *image = in + n * s.C * s.H * s.W;
    T *o = out + n * s.M * s.Ho * s.Wo;
    gemmTn(s, alpha, w, image, workspace, cols);
    // Each image has its own slice of the output, so beta is applied exactly once to every
    // element.
    col2im(s, cols, beta, o);
    // The bias has to follow col2im, which clears or scales the output first. A null bias skips
    // the step.
    if (bias) rowBias(s, alpha, bias, o);
  }
}


// Gradients. The output gradient's column matrix: (M x kh x kw) rows of H x W, read with the
// forward's kernel, pads, strides and dilations.
void outputColumns(const Shape &s, const float *dy, float *cols) {
  // Gathers from the same output positions that col2im adds to, which makes it the reverse step
  // the gradients need. The int casts lose nothing because readShape has bounded each extent. H
  // and W are passed as the column grid, so it matches the forward's even when the output has
  // extra padding.
  yew_x86_im2col_avx(dy, int(s.M), int(s.Ho), int(s.Wo), int(s.kh), int(s.kw), int(s.ph),
                     int(s.pw), int(s.sh), int(s.sw), int(s.dh), int(s.dw), int(s.H), int(s.W),
                     cols);
}
void outputColumns(const Shape &s, const double *dy, double *cols) {
  yew_x86_im2col_f64(dy, int(s.M), int(s.Ho), int(s.Wo), int(s.kh), int(s.kw), int(s.ph),
                     int(s.pw), int(s.sh), int(s.sw), int(s.dh), int(s.dw), int(s.H), int(s.W),
                     cols);
}
// dx (C x HW) = alpha x w (C x M kk) x cols + beta x dx.
void gemmData(const Shape &s, float alpha, const float *w, const float *cols, void *scratch,
              float beta, float *dx) {
  // K is the summed dimension here, where the forward sums over C. The weights are therefore used
  // untransposed, with K as their row length.
  const size_t K = size_t(s.M * s.kh * s.kw), n = size_t(s.H * s.W);
  yew_x86_sgemm(1, size_t(s.C), n, K, alpha, K, w, n, cols, static_cast<float *>(scratch), beta,
                n, dx);
}
void gemmData(const Shape &s, double alpha, const double *w, const double *cols, void *scratch,
              double beta, double *dx) {
  const size_t K = size_t(s.M * s.kh * s.kw), n = size_t(s.H * s.W);
  yew_x86_dgemm(1, size_t(s.C), n, K, alpha, K, w, n, cols, scratch, beta, n, dx);
}
// dw (C x M kk) = alpha x x (C x HW) x cols^T + beta x dw.
void gemmWeights(const Shape &s, float alpha, const float *x, const float *cols, void *scratch,
                 float beta, float *dw) {
  // The sum runs over the H x W positions of one image, so the result has the layout of the
  // weights: C rows of M x kh x kw.
  const size_t rows = size_t(s.M * s.kh * s.kw), n = size_t(s.H * s.W);
  yew_x86_sgemm_nt(1, size_t(s.C), rows, n, alpha, n, x, n, cols, static_cast<float *>(scratch),
                   beta, rows, dw);
}
void gemmWeights(const Shape &s, double alpha, const double *x, const double *cols,
                 void *scratch, double beta, double *dw) {
  const size_t rows = size_t(s.M * s.kh * s.kw), n = size_t(s.H * s.W);
  yew_x86_dgemm_nt(1, size_t(s.C), rows, n, alpha, n, x, n, cols, scratch, beta, rows, dw);
}

// The larger of the needs of the two gradient products, so that one size serves both backwardData
// and backwardWeights. Double needs none, as in gemmScratch.
int64_t gradientScratch(int threads, const Shape &s, int type) {
  if (type != kF32) return 0;
  const size_t kk = size_t(s.M * s.kh * s.kw), n = size_t(s.H * s.W);
  const int64_t a = yew_x86_sgemm_workspace_size(threads, size_t(s.C), n, kk);
  const int64_t b = yew_x86_sgemm_nt_workspace_size(threads, size_t(s.C), kk, n);
  return a > b ? a : b;
}

// The forward's steps in reverse: gather the output gradient into columns, then multiply by the
// weights. Each image writes its own slice of dx, so beta can go to every product unchanged.
template <class T>
void backwardData(const Shape &s, T alpha, const T *dy, const T *w, void *workspace,
                  int64_t scratchBytes, T beta, T *dx) {
  T *cols = reinterpret_cast<T *>(static_cast<char *>(workspace) + scratchBytes);
  for (int64_t n = 0; n < s.N; ++n) {
    outputColumns(s, dy + n * s.M * s.Ho * s.Wo, cols);
    gemmData(s, alpha, w, cols, workspace, beta, dx + n * s.C * s.H * s.W);
  }
}

// Summed over the images: the first blends with beta, the others add.
template <class T>
void backwardWeights(const Shape &s, T alpha, const T *x, const T *dy, void *workspace,
                     int64_t scratchBytes, T beta, T *dw) {
  T *cols = reinterpret_cast<T *>(static_cast<char *>(workspace) + scratchBytes);
  for (int64_t n = 0; n < s.N; ++n) {
    outputColumns(s, dy + n * s.M * s.Ho * s.Wo, cols);
    // All images write the same dw, so beta may act only once. With beta = 0.5 and three images,
    // the first gives 0.5 x dw + g0, and the next two add g1 and g2 with a factor of 1.
    gemmWeights(s, alpha, x + n * s.C * s.H * s.W, cols, workspace, n == 0 ? beta : T(1), dw);
  }
}

// The bias is added to every element of its channel, so its gradient is the sum of the output
// gradient over all images and positions of that channel.
template <class T>
void backwardBias(int64_t N, int64_t M, int64_t plane, T alpha, const T *dy, T beta, T *db) {
  for (int64_t m = 0; m < M; ++m) {
    T sum = 0;
    // Channel m of image n starts at (n * M + m) * plane: with M = 3 and a plane of 16, image 1
    // and channel 2 start at 80.
    for (int64_t n = 0; n < N; ++n)
      for (int64_t i = 0; i < plane; ++i) sum += dy[(n * M + m) * plane + i];
    // When beta is 0 the old db is not read, so it may be uninitialised.
    db[m] = beta == T(0) ? alpha * sum : alpha * sum + beta * db[m];
  }
}

// Runs f with a zero of the data's element type (FLOAT32 or FLOAT64).
template <class F>
void byType(int type, F &&f) {
  // Only the type of the argument matters; the callers recover it with decltype. Every type other
  // than kF32 runs as double, so callers must refuse unsupported types first.
  if (type == kF32)
    f(0.0f);
  else
    f(0.0);
}

}  // namespace

extern "C" {

// Deconvolution uses the convolution's parameter object, so creating, destroying and setting one
// all forward to the convolution functions.
int yew_x86_deconv_param_create(yew_x86_conv_param **out) {
  return yew_x86_conv_param_create(out);
}
int yew_x86_deconv_param_destroy(yew_x86_conv_param *p) { return yew_x86_conv_param_destroy(p); }
// The arguments put height before width, whereas the fields are read with the width at index 0.
int yew_x86_deconv_param_set(yew_x86_conv_param *p, int64_t pad_h, int64_t pad_w,
                             int64_t stride_h, int64_t stride_w, int64_t group, int32_t kind) {
  return yew_x86_conv_param_set(p, pad_h, pad_w, stride_h, stride_w, group, kind);
}

// The output's height and width are not compared with the computed shape here; col2im clips to
// whatever extents the descriptor gives.
int yew_x86_deconv_check(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *input,
                         const yew_x86_tensor_desc_t *weight,
                         const yew_x86_tensor_desc_t *output) {
  if (!p || !input || !weight || !output) return kBadArgument;
  if (p->kind > 2 || weight->data_type != input->data_type) return kBadArgument;
  // The rank must be tested before the dims below are read as four extents.
  if (input->ndims != 4 || weight->ndims != 4 || output->ndims != 4) return kBadArgument;
  if (output->dims[3] != input->dims[3] || output->dims[2] != weight->dims[2])
    return kBadArgument;
  if (p->stride[0] == 0 || p->stride[1] == 0) return kBadArgument;
  // The product spans all input channels at once: only one group is computed.
  if (p->group != 1) return kBadArgument;
  // readShape takes C from the input alone, so this test ensures that the weights hold as many
  // channel rows as the product reads.
  if (weight->dims[3] != input->dims[2]) return kBadArgument;
  return kOk;
}

// Each extent is the stride steps plus the dilated kernel span, less both pads, plus the output
// pad. A width of 4 with kernel 3, stride 2, dilation 1, pad 1 and output pad 1 gives 1 + 2 + 6 -
// 2 + 1 = 8.
int yew_x86_deconv_output_shape(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *input,
                                const yew_x86_tensor_desc_t *weight, int64_t out_pad_h,
                                int64_t out_pad_w, int64_t *ndims, int64_t *dims) {
  if (!p || !input || !weight || input->ndims != 4 || weight->ndims != 4) return kBadArgument;
  const int64_t W = out_pad_w + (weight->dims[0] - 1) * p->dilation[0] +
                    (input->dims[0] - 1) * p->stride[0] - 2 * p->pad[0] + 1;
  const int64_t H = (weight->dims[1] - 1) * p->dilation[1] + (input->dims[1] - 1) * p->stride[1] +
                    out_pad_h - 2 * p->pad[1] + 1;
  // Pads that crop more than the image holds leave no output.
  if (W < 1 || H < 1 || W > INT_MAX || H > INT_MAX) return kBadArgument;
  // Both results are optional: a null ndims or dims is skipped. On a refusal neither is written.
  if (ndims) *ndims = 4;
  if (dims) {
    dims[0] = W;
    dims[1] = H;
    dims[2] = weight->dims[2];
    dims[3] = input->dims[3];
  }
  return kOk;
}

int yew_x86_deconv_output_shape_nopad(const yew_x86_conv_param *p,
                                      const yew_x86_tensor_desc_t *input,
                                      const yew_x86_tensor_desc_t *weight, int64_t *ndims,
                                      int64_t *dims) {
  return yew_x86_deconv_output_shape(p, input, weight, 0, 0, ndims, dims);
}

// Reports the columns of one image plus the product's scratch, whatever the number of images. This
// query does not call yew_x86_deconv_check, so a size can be returned for descriptors that the
// forward call then refuses.
int yew_x86_deconv_workspace_size(const yew_x86_context *ctx, const yew_x86_tensor_desc_t *input,
                                  const yew_x86_tensor_desc_t *weight,
                                  const yew_x86_tensor_desc_t *output,
                                  const yew_x86_conv_param *p, int32_t requested,
                                  int32_t *algorithm, int64_t *bytes) {
  (void)requested;
  if (!ctx || !input || !weight || !output || !p || !algorithm || !bytes) return kBadArgument;
  Shape s;
  if (input->ndims != 4 || weight->ndims != 4 || output->ndims != 4 ||
      !readShape(p, input, weight, output, &s))
    return kBadArgument;
  const int64_t element = input->data_type == kF64 ? 8 : 4;
  // A thread count outside 1 to INT_MAX is treated as one thread. The forward call works out its
  // own layout for one thread and does not use this count.
  const int threads = ctx->threads > 0 && ctx->threads <= INT_MAX ? int(ctx->threads) : 1;
  *algorithm = kForwardAlgorithm;
  *bytes = columnBytes(s, element) + gemmScratch(threads, s, input->data_type);
  return kOk;
}

// Validates everything, then runs the typed forward. The bias is the one data pointer that may be
// null.
int yew_x86_deconv_forward(const yew_x86_context *ctx, const void *alpha,
                           const yew_x86_tensor_desc_t *input, const void *input_data,
                           const yew_x86_tensor_desc_t *weight, const void *weights,
                           const yew_x86_tensor_desc_t *bias_desc, const void *bias,
                           const yew_x86_conv_param *p, int32_t algorithm,
                           int64_t workspace_bytes, void *workspace, const void *beta,
                           const yew_x86_tensor_desc_t *output, void *output_data) {
  (void)ctx;
  (void)bias_desc;
  (void)algorithm;
  if (!input || !weight || !output || !p) return kBadArgument;
  const int type = input->data_type;
  // Must come before byType, which would treat an unknown type as double.
  if (type != kF32 && type != kF64) return kBadType;
  if (!alpha || !beta || !input_data || !weights || !output_data || !workspace)
    return kBadArgument;
  Shape s;
  // The check has to run first: it verifies the pointers and the rank that readShape relies on.
  if (yew_x86_deconv_check(p, input, weight, output) != kOk ||
      !readShape(p, input, weight, output, &s))
    return kBadArgument;
  // The columns sit after the scratch of a one-thread product; a short workspace is refused.
  const int64_t scratch = gemmScratch(1, s, type);
  if (workspace_bytes < scratch + columnBytes(s, type == kF64 ? 8 : 4)) return kBadArgument;
  byType(type, [&](auto zero) {
    using T = decltype(zero);
    // alpha and beta are read in the data's element type, so for FLOAT64 they must point to
    // doubles.
    forward(s, *static_cast<const T *>(alpha), static_cast<const T *>(input_data),
            static_cast<const T *>(weights), static_cast<const T *>(bias), workspace, scratch,
            *static_cast<const T *>(beta), static_cast<T *>(output_data));
  });
  return kOk;
}

int yew_x86_deconv_backward_workspace_size(const yew_x86_context *ctx,
                                           const yew_x86_tensor_desc_t *input,
                                           const yew_x86_tensor_desc_t *weight,
                                           const yew_x86_tensor_desc_t *output,
                                           const yew_x86_conv_param *p, int32_t requested,
                                           int32_t *data_algorithm, int64_t *data_bytes,
                                           int32_t *weight_algorithm, int64_t *weight_bytes) {
  (void)requested;
  if (!ctx || !input || !weight || !output || !p || !data_algorithm || !data_bytes ||
      !weight_algorithm || !weight_bytes)
    return kBadArgument;
  Shape s;
  if (input->ndims != 4 || weight->ndims != 4 || output->ndims != 4 ||
      !readShape(p, input, weight, output, &s))
    return kBadArgument;
  const int threads = ctx->threads > 0 && ctx->threads <= INT_MAX ? int(ctx->threads) : 1;
  // The data and weight gradients get the same figure: one column matrix plus the larger scratch,
  // which is the sum gradientShape tests for one thread.
  const int64_t bytes = columnBytes(s, input->data_type == kF64 ? 8 : 4) +
                        gradientScratch(threads, s, input->data_type);
  *data_algorithm = kForwardAlgorithm;
  *weight_algorithm = 2;
  *data_bytes = *weight_bytes = bytes;
  return kOk;
}

// If the forward query fails, the backward results are not written; if only the backward query
// fails, the forward results have already been set.
int yew_x86_deconv_workspace_sizes(const yew_x86_context *ctx, const yew_x86_tensor_desc_t *input,
                                   const yew_x86_tensor_desc_t *weight,
                                   const yew_x86_tensor_desc_t *output,
                                   const yew_x86_conv_param *p, int32_t requested,
                                   int32_t *algorithm, int64_t *bytes, int32_t *data_algorithm,
                                   int64_t *data_bytes, int32_t *weight_algorithm,
                                   int64_t *weight_bytes) {
  const int st = yew_x86_deconv_workspace_size(ctx, input, weight, output, p, requested,
                                               algorithm, bytes);
  if (st != kOk) return st;
  return yew_x86_deconv_backward_workspace_size(ctx, input, weight, output, p, requested,
                                                data_algorithm, data_bytes, weight_algorithm,
                                                weight_bytes);
}

// The gradients share the forward's checks and a workspace of the backward query's size.
static int gradientShape(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *input,
                         const yew_x86_tensor_desc_t *weight, const yew_x86_tensor_desc_t *output,
                         int64_t workspace_bytes, const void *workspace, Shape *s,
                         int64_t *scratch) {
  // Fills the Shape and the byte offset of the columns; the callers may use them only when this
  // returns kOk. The descriptors are tested before the type is read, and the workspace is measured
  // against the scratch for one thread.
  if (!p || !input || !weight || !output) return kBadArgument;
  const int type = input->data_type;
  if (type != kF32 && type != kF64) return kBadType;
  if (!workspace || yew_x86_deconv_check(p, input, weight, output) != kOk ||
      !readShape(p, input, weight, output, s))
    return kBadArgument;
  *scratch = gradientScratch(1, *s, type);
  if (workspace_bytes < *scratch + columnBytes(*s, type == kF64 ? 8 : 4)) return kBadArgument;
  return kOk;
}

// Writes the gradient for the input. No bias is needed, since a constant added to the output does
// not change that gradient.
int yew_x86_deconv_backward_data(const yew_x86_context *ctx, const void *alpha,
                                 const yew_x86_tensor_desc_t *output, const void *output_grad,
                                 const yew_x86_tensor_desc_t *weight, const void *weights,
                                 const yew_x86_conv_param *p, int64_t workspace_bytes,
                                 void *workspace, const void *beta,
                                 const yew_x86_tensor_desc_t *input, void *input_grad) {
  (void)ctx;
  Shape s;
  int64_t scratch = 0;
  const int st =
      gradientShape(p, input, weight, output, workspace_bytes, workspace, &s, &scratch);
  if (st != kOk) return st;
  if (!alpha || !beta || !output_grad || !weights || !input_grad) return kBadArgument;
  byType(input->data_type, [&](auto zero) {
    using T = decltype(zero);
    backwardData(s, *static_cast<const T *>(alpha), static_cast<const T *>(output_grad),
                 static_cast<const T *>(weights), workspace, scratch,
                 *static_cast<const T *>(beta), static_cast<T *>(input_grad));
  });
  return kOk;
}

// Takes the forward's input and the output gradient but not the weights, because the output is
// linear in them.
int yew_x86_deconv_backward_weights(const yew_x86_context *ctx, const void *alpha,
                                    const yew_x86_tensor_desc_t *input, const void *input_data,
                                    const yew_x86_tensor_desc_t *output, const void *output_grad,
                                    const yew_x86_conv_param *p, int64_t workspace_bytes,
                                    void *workspace, const void *beta,
                                    const yew_x86_tensor_desc_t *weight, void *weight_grad) {
  (void)ctx;
  Shape s;
  int64_t scratch = 0;
  const int st =
      gradientShape(p, input, weight, output, workspace_bytes, workspace, &s, &scratch);
  if (st != kOk) return st;
  if (!alpha || !beta || !output_grad || !input_data || !weight_grad) return kBadArgument;
  byType(input->data_type, [&](auto zero) {
    using T = decltype(zero);
    backwardWeights(s, *static_cast<const T *>(alpha), static_cast<const T *>(input_data),
                    static_cast<const T *>(output_grad), workspace, scratch,
                    *static_cast<const T *>(beta), static_cast<T *>(weight_grad));
  });
  return kOk;
}

// Needs no parameters, weights or workspace: the result depends on the output gradient alone.
int yew_x86_deconv_backward_bias(const yew_x86_context *ctx, const void *alpha,
                                 const yew_x86_tensor_desc_t *output, const void *output_grad,
                                 const void *beta, const yew_x86_tensor_desc_t *bias,
                                 void *bias_grad) {
  (void)ctx;
  if (!output || !bias || !alpha || !beta || !output_grad || !bias_grad) return kBadArgument;
  if (output->data_type != kF32 && output->data_type != kF64) return kBadType;
  // The bias must hold exactly one value per output channel, since backwardBias writes M values.
  if (output->ndims != 4 || bias->count != output->dims[2]) return kBadArgument;
  const int64_t N = output->dims[3], M = output->dims[2], plane = output->dims[0] * output->dims[1];
  byType(output->data_type, [&](auto zero) {
    using T = decltype(zero);
    backwardBias(N, M, plane, *static_cast<const T *>(alpha), static_cast<const T *>(output_grad),
                 *static_cast<const T *>(beta), static_cast<T *>(bias_grad));
  });
  return kOk;
}

}  // extern "C"
