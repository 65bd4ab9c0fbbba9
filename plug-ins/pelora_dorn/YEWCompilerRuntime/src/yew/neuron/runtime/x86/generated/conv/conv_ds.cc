// The depthwise 3x3 entries: the per-image drivers of each level over a batch, the packers
// (the operator library's, which lay out the same groups) and the workspace sizes.
#include "yew/neuron/runtime/x86/generated/conv/conv_ds.h"

#include <limits.h>

#include "yew/generated/conv_ds.h"
#include "yew_x86_conv_pointwise.h"

namespace yew::generated {
namespace {

// Packing, sizes and execution all use this test, so they agree on which kernels are handled.
bool is3x3(int kernel_h, int kernel_w) { return kernel_h == 3 && kernel_w == 3; }

// The sizes in 64 bits. 8-lane levels: R = out_h rounded up to 2, columns to 4 (stride 1) or 3
// (stride 2); SSE: R = out_h, columns to 4.
void workspace(bool sse, int in_h, int in_w, int kernel_h, int kernel_w, int stride_h,
               int stride_w, int pad_h, int pad_w, int32_t *applicable, int32_t *bytes) {
  int64_t size = 0;
  bool ok = is3x3(kernel_h, kernel_w) && stride_h == stride_w && (stride_h == 1 || stride_h == 2);
  if (ok) {
    // Hp and Wp are the input sizes with padding on both sides.
    const int64_t Hp = int64_t{in_h} + 2 * int64_t{pad_h}, Wp = int64_t{in_w} + 2 * int64_t{pad_w};
    if (stride_h == 1) {
      // The Wp - 2 output columns rounded up to 4. The size adds R x W4 output vectors to the (R +
      // 2) x (W4 + 2) input vectors a 3x3 window needs for them, at 16 or 32 bytes each. With Hp =
      // Wp = 16, W4 is 16 and R is 14, giving 8192 bytes for SSE and 16384 for the 8-lane levels.
      const int64_t W4 = (Wp + 1) / 4 * 4;
      size = sse ? 16 * (W4 * (Hp - 2) + (W4 + 2) * Hp)
                 : 32 * (W4 * ((Hp - 1) / 2 * 2) + (W4 + 2) * ((Hp - 1) / 2 * 2 + 2));
    } else if (sse) {
      // (Hp - 1) / 2 is the output row count at stride 2, and R outputs need 2R + 1 input rows.
      // For Hp = Wp = 16, R is 7 and W4 is 8, so the size is 16 * (56 + 17 * 15) = 4976.
      const int64_t R = (Hp - 1) / 2, W4 = ((Wp - 1) / 2 + 3) / 4 * 4;
      size = 16 * (W4 * R + (2 * W4 + 1) * (2 * R + 1));
    } else {
      // The same 16 x 16 case rounds 7 rows up to 8 and 7 columns up to 9, giving 32 * (72 + 19 *
      // 17) = 12640.
      const int64_t R = ((Hp - 1) / 2 + 1) / 2 * 2, W3 = ((Wp - 1) / 2 + 2) / 3 * 3;
      size = 32 * (W3 * R + (2 * W3 + 1) * (2 * R + 1));
    }
  }
  // Either result pointer may be null. A case that is not handled reports applicable 0 and size 0.
  if (applicable) *applicable = ok ? 1 : 0;
  // A size that does not fit in 32 bits becomes -1 while applicable stays 1, so a caller has to
  // check both.
  if (bytes) *bytes = size < 0 || size > INT32_MAX ? -1 : static_cast<int32_t>(size);
}

void execute(DsDriverFn s1, DsDriverFn s2, int batch, int channels, int in_h, int in_w,
             int out_h, int out_w, int kernel_h, int kernel_w, int pad_h, int pad_w,
             int stride_h, int stride_w, const float *src, const float *filter,
             const float *bias, float *workspace, float *dst) {
  if (!is3x3(kernel_h, kernel_w) || stride_h != stride_w) return;
  // Strides other than 1 and 2 leave driver null, and the call then returns without writing dst.
  const DsDriverFn driver = stride_h == 1 ? s1 : stride_h == 2 ? s2 : nullptr;
  if (!driver) return;
  // Image offsets in 64 bits: a batch past 2^31 floats must not wrap.
  const int64_t in_image = int64_t{channels} * in_h * in_w, out_image = int64_t{channels} * out_h * out_w;
  // Images run one after another and share one workspace, which is why its size does not depend on
  // the batch. Filter and bias are the same for each image.
  for (int64_t n = 0; n < batch; ++n)
    driver(src + n * in_image, in_h, in_w, pad_h, pad_w, filter, bias, channels, workspace,
           dst + n * out_image);
}

}  // namespace

// Each expansion ties the packer, the packed size and the drivers to one level, so a filter packed
// under one suffix belongs with the execute of that suffix. The unnamed int parameters are
// accepted but have no effect.
#define YNCR_DS_ENTRY(sfx, level, sse)                                                         \
  void conv_ds_pack_filter##sfx(const float *source, int kernel_h, int kernel_w, int channels, \
                                float *destination) {                                         \
    if (is3x3(kernel_h, kernel_w))                                                            \
      yew_x86_conv_depthwise_pack_filter_##level(source, kernel_h, kernel_w, channels,        \
                                                 destination);                                \
  }                                                                                           \
  int64_t conv_ds_packed_filter_bytes##sfx(int kernel_h, int kernel_w, int channels) {        \
    return is3x3(kernel_h, kernel_w)                                                          \
               ? yew_x86_conv_depthwise_packed_size_##level(kernel_h, kernel_w, channels)     \
               : 0;                                                                           \
  }                                                                                           \
  void conv_ds_workspace_bytes##sfx(int in_h, int in_w, int kernel_h, int kernel_w,           \
                                    int stride_h, int stride_w, int pad_h, int pad_w, int,    \
                                    int32_t *applicable, int32_t *bytes) {                    \
    workspace(sse, in_h, in_w, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w,          \
              applicable, bytes);                                                             \
  }                                                                                           \
  void conv_ds_execute##sfx(int batch, int channels, int in_h, int in_w, int out_h, int out_w, \
                            int kernel_h, int kernel_w, int pad_h, int pad_w, int stride_h,   \
                            int stride_w, const float *src, int, const float *filter,         \
                            const float *bias, float *workspace, float *dst) {                \
    execute(conv_ds_f3x3s1_##level, conv_ds_f3x3s2_##level, batch, channels, in_h, in_w,      \
            out_h, out_w, kernel_h, kernel_w, pad_h, pad_w, stride_h, stride_w, src, filter,  \
            bias, workspace, dst);                                                            \
  }
// The empty suffix is the fma level. The last argument picks the 4-lane size formulas, so it must
// be true for sse alone.
YNCR_DS_ENTRY(, fma, false)
YNCR_DS_ENTRY(_avx, avx, false)
YNCR_DS_ENTRY(_sse, sse, true)
#undef YNCR_DS_ENTRY

}  // namespace yew::generated
