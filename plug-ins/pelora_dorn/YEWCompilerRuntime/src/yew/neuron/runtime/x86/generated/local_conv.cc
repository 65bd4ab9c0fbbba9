// The locally connected filter's plain entry, its workspace size and the padded copy.
#include "yew/neuron/runtime/x86/generated/local_conv.h"

#include <string.h>

#include "yew/neuron/runtime/x86/generated/local_conv_level.h"

namespace yew::neuron::runtime::x86 {
namespace {

// With kBlock at 0, localConv computes fusedEnd as 0, so row gets a count of 0 and its
// product-then-sum loop takes each column. That is why the empty body loses nothing.
struct PlainMadd {
  static constexpr int32_t kBlock = 0;
  static void row(int32_t, const float *, const float *, float *) {}
};

}  // namespace

// The product is formed in 32 bits, as the compiled models size it.
int64_t local_conv_fp32_workspace_bytes(const int32_t *H, const int32_t *W, const int32_t *pad_h,
                                        const int32_t *pad_w) {
  // Unsigned steps wrap where signed ones would be undefined. H = 4, W = 5 and pads of 1 give 6 x
  // 7 x 4 = 168 bytes.
  const uint32_t rows = static_cast<uint32_t>(*H) + 2u * static_cast<uint32_t>(*pad_h);
  const uint32_t cols = static_cast<uint32_t>(*W) + 2u * static_cast<uint32_t>(*pad_w);
  return static_cast<int64_t>(static_cast<int32_t>(cols * rows * 4u));
}

void local_conv_pad_copy(const float *src, int32_t H, int32_t W, int32_t planes, int32_t left,
                         int32_t right, int32_t top, int32_t bottom, float *dst) {
  // Widened before adding, so the row and border sizes below are 64-bit products; left 1, W 3,
  // right 1 gives 5.
  const int64_t rowOut = static_cast<int64_t>(left) + W + right;
  for (int32_t plane = 0; plane < planes; ++plane) {
    // Planes lie back to back in both buffers: dst moves on over the borders too, src only over
    // the W values copied from each row.
    memset(dst, 0, sizeof(float) * static_cast<size_t>(rowOut * top));
    dst += rowOut * top;
    for (int32_t y = 0; y < H; ++y) {
      memset(dst, 0, sizeof(float) * static_cast<size_t>(left));
      memcpy(dst + left, src, sizeof(float) * static_cast<size_t>(W));
      memset(dst + left + W, 0, sizeof(float) * static_cast<size_t>(right));
      dst += rowOut;
      src += W;
    }
    memset(dst, 0, sizeof(float) * static_cast<size_t>(rowOut * bottom));
    dst += rowOut * bottom;
  }
}

void local_conv_fp32(int32_t H, int32_t W, int32_t C, int32_t, int32_t, int32_t, int32_t Ho,
                     int32_t Wo, int32_t k, int32_t p, int32_t, int32_t, int32_t, int32_t,
                     const float *data, const float *weights, uint8_t bias, float *workspace,
                     float *out) {
  // The unnamed arguments only keep the signature shared with the other levels.
  local_conv_detail::localConv<PlainMadd>(H, W, C, Ho, Wo, k, p, data, weights, bias, workspace,
                                          out);
}

}  // namespace yew::neuron::runtime::x86
