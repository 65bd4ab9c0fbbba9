// The local convolution operator: a single-channel image filtered with its own k x k kernel at
// every output position, the kernels (and optionally a bias plane) read from a second input.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "conv/local/local_conv_kernels.h"
#include "isa_dispatch.h"
#include "yew_x86.h"
#include "yew_x86_conv.h"

namespace yew_x86 {
namespace local_conv {

// Applies a separate k x k filter at each output position by accumulating one filter tap at a time
// over the whole image. The forward call checks the shapes, picks one tap body for the active
// level, then for each image seeds the output with the bias plane or zeros, copies the input into
// a zero-bordered workspace and adds the k x k taps. The workspace holds one padded image and is
// reused for each of the N images, so concurrent calls need separate workspaces.
void tapPlain(const float *padded, int64_t Wp, const float *plane, float *out, int64_t H,
              int64_t W, int64_t i, int64_t j) {
  tap<Scalar<float>, ProductThenSum>(padded, Wp, plane, out, H, W, i, j);
}

}  // namespace local_conv
}  // namespace yew_x86

namespace {

// kBadType also reports unsupported strides, channel counts and kernel batches, not just a wrong
// element type.
constexpr int kOk = 0, kBadType = 2, kBadArgument = 7;
constexpr int kF32 = 101;

struct TapRow {
  yew_x86::Level level;
  yew_x86::local_conv::TapFn fn;
};
// The plain body below every level, then the table's.
const TapRow kTaps[] = {
    {yew_x86::Level::kNone, yew_x86::local_conv::tapPlain},
#define YEW_LOCAL_CONV_TAP(name, level) {yew_x86::Level::level, yew_x86::local_conv::tap_##name},
#include "conv/local/local_conv_levels.inc"
#undef YEW_LOCAL_CONV_TAP
};

}  // namespace

// The result of bestFor is dereferenced unchecked, which relies on the kNone row matching when no
// vector row does.
yew_x86::local_conv::TapFn yew_x86::local_conv::tapFor(Level level) {
  return bestFor(kTaps, level)->fn;
}

extern "C" {

// The zeroed fields include both strides, so forward answers kBadType until param_set stores
// strides of 1. On allocation failure *out is left untouched.
int yew_x86_local_conv_param_create(yew_x86_local_conv_param **out) {
  if (!out) return kBadArgument;
  auto *p = static_cast<yew_x86_local_conv_param *>(calloc(1, sizeof(yew_x86_local_conv_param)));
  if (!p) return 11;
  *out = p;
  return kOk;
}

int yew_x86_local_conv_param_destroy(yew_x86_local_conv_param *p) {
  if (!p) return kBadArgument;
  free(p);
  return kOk;
}

// Values are stored unchecked; workspace_size and forward do the range checks. Any nonzero bias
// means one extra plane after the weights.
int yew_x86_local_conv_param_set(yew_x86_local_conv_param *p, uint8_t bias, int64_t kernel,
                                 int64_t stride1, int64_t stride2, int64_t pad) {
  if (!p) return kBadArgument;
  p->bias = bias;
  p->kernel_size = kernel;
  p->stride1 = stride1;
  p->stride2 = stride2;
  p->pad = pad;
  return kOk;
}

int yew_x86_local_conv_param_get(const yew_x86_local_conv_param *p, uint8_t *bias,
                                 int64_t *kernel, int64_t *stride1, int64_t *stride2,
                                 int64_t *pad) {
  if (!p) return kBadArgument;
  if (bias) *bias = p->bias;
  if (kernel) *kernel = p->kernel_size;
  if (stride1) *stride1 = p->stride1;
  if (stride2) *stride2 = p->stride2;
  if (pad) *pad = p->pad;
  return kOk;
}

// The output takes the input's shape whatever the kernel size; ndims and dims may each be null
// when not wanted.
int yew_x86_local_conv_output_shape(const yew_x86_local_conv_param *p,
                                    const yew_x86_tensor_desc_t *input,
                                    const yew_x86_tensor_desc_t *kernels, int64_t *ndims,
                                    int64_t *dims) {
  if (!p || !input || !kernels) return kBadArgument;
  if (ndims) *ndims = 4;
  if (dims)
    for (int d = 0; d < 4; ++d) dims[d] = input->dims[d];
  return kOk;
}

int yew_x86_local_conv_check(const yew_x86_local_conv_param *p,
                             const yew_x86_tensor_desc_t *input,
                             const yew_x86_tensor_desc_t *output) {
  if (!p || !input || !output) return kBadArgument;
  if (output->data_type != input->data_type || output->ndims != input->ndims ||
      output->count != input->count)
    return kBadArgument;
  for (int d = 0; d < 4; ++d)
    if (output->dims[d] != input->dims[d]) return kBadArgument;
  return kOk;
}

int yew_x86_local_conv_workspace_size(const yew_x86_context *ctx,
                                      const yew_x86_local_conv_param *p,
                                      const yew_x86_tensor_desc_t *input,
                                      const yew_x86_tensor_desc_t *kernels,
                                      const yew_x86_tensor_desc_t *output, int64_t *bytes) {
  if (!ctx || !p || !input || !kernels || !output || !bytes) return kBadArgument;
  if (input->data_type != kF32) return kBadType;
  // Room for one padded float image: a 5 x 5 input with pad 1 needs 7 x 7 x 4 = 196 bytes.
  if (p->pad < 0 || p->pad > INT_MAX) return kBadArgument;
  *bytes = (input->dims[1] + 2 * p->pad) * (input->dims[0] + 2 * p->pad) * 4;
  return kOk;
}

int yew_x86_local_conv_forward(const yew_x86_context *ctx, const yew_x86_local_conv_param *p,
                               const yew_x86_tensor_desc_t *input, const float *input_data,
                               const yew_x86_tensor_desc_t *kernels, const float *kernel_data,
                               void *workspace, const yew_x86_tensor_desc_t *output,
                               float *output_data) {
  (void)ctx;
  if (!p || !input || !kernels || !output) return kBadArgument;
  // Past this test there is one channel, so C is 1 below and images lie exactly H x W floats
  // apart; one kernel set serves all N images.
  if (input->data_type != kF32 || p->stride1 != 1 || p->stride2 != 1 || input->dims[2] != 1 ||
      kernels->dims[3] != 1)
    return kBadType;
  if (!input_data || !kernel_data || !workspace || !output_data) return kBadArgument;
  const int64_t W = input->dims[0], H = input->dims[1], N = input->dims[3];
  const int64_t k = p->kernel_size, pad = p->pad, C = input->dims[2];
  // The planes are read as k x k x C weight planes (and the bias plane) of the output's
  // extent, so both shape conditions must hold; the padded rows must cover every tap.
  if (k < 1 || pad < 0 || k - 1 > 2 * pad || k > 4096 || pad > INT_MAX / 4) return kBadArgument;
  if (kernels->dims[0] != output->dims[0] || kernels->dims[1] != output->dims[1])
    return kBadArgument;
  // One plane per tap plus an optional bias plane: k = 3 with bias needs 9 + 1 = 10.
  if (kernels->dims[2] != k * k * C + (p->bias ? 1 : 0)) return kBadArgument;
  if (output->dims[0] != W || output->dims[1] != H || output->dims[2] != C ||
      output->dims[3] != N || W < 1 || H < 1 || N < 1)
    return kBadArgument;
  const int64_t Wp = W + 2 * pad, plane = H * W;
  float *padded = static_cast<float *>(workspace);
  const yew_x86::local_conv::TapFn tap = yew_x86::local_conv::tapFor(yew_x86::activeLevel());
  for (int64_t n = 0; n < N; ++n) {
    const float *in = input_data + n * plane;
    float *out = output_data + n * plane;
    if (p->bias)
      memcpy(out, kernel_data + k * k * C * plane, sizeof(float) * size_t(plane));
    else
      memset(out, 0, sizeof(float) * size_t(plane));
    // Taps at the edges read the border, so it must hold zeros. With W = 5 and pad = 1, Wp is 7
    // and input row y lands in padded row y + 1, columns 1 to 5.
    memset(padded, 0, sizeof(float) * size_t(Wp * (H + 2 * pad)));
    for (int64_t y = 0; y < H; ++y)
      memcpy(padded + (y + pad) * Wp + pad, in + y * W, sizeof(float) * size_t(W));
    // The taps only add, so the output must already hold its bias or zeros. Tap (i, j) pairs plane
    // i x k + j with input (y + i - pad, x + j - pad); for k = 3, tap (1, 2) reads plane 5.
    for (int64_t i = 0; i < k; ++i)
      for (int64_t j = 0; j < k; ++j) tap(padded, Wp, kernel_data + (i * k + j) * plane, out, H, W, i, j);
  }
  return kOk;
}

}  // extern "C"
