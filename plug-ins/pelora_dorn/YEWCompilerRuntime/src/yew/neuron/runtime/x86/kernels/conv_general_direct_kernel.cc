// The general direct convolution on nchw tensors: square odd kernels up to 11 at equal strides 1 or
// 2.
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

#include "yew/common/logger.h"
#include "yew/neuron/runtime/runtime.h"

namespace yew::neuron::runtime::x86 {

namespace {

// The general direct family computes square odd kernels up to 11 at equal strides 1 or 2, no
// dilation (its drivers size the output without it: a dilated model's output is smaller than
// what they write), at least one input channel per group (its kernels run one before they test
// the count), and offsets in 32 bits. Anything else is refused, naming the field.
int32_t checkGeneralDirect(const ConvKernel &k) {
  const ConvParam &p = k.param;
  auto refuse = [&](const char *field, int64_t value) {
    YEW_LOG(4, k.owner ? k.owner->sink : nullptr)
        << "conv_general_direct_kernel: " << field << " " << value
        << " is outside what the general direct convolution computes";
    return -4;
  };
  if (p.dilation_h != 1) return refuse("dilation_h", p.dilation_h);
  if (p.dilation_w != 1) return refuse("dilation_w", p.dilation_w);
  if (p.kernel_h < 1 || p.kernel_h > 11 || p.kernel_h % 2 == 0) return refuse("kernel_h", p.kernel_h);
  if (p.kernel_w != p.kernel_h) return refuse("kernel_w", p.kernel_w);
  if (p.stride_h != 1 && p.stride_h != 2) return refuse("stride_h", p.stride_h);
  if (p.stride_w != p.stride_h) return refuse("stride_w", p.stride_w);
  if (p.pad_h < 0) return refuse("pad_h", p.pad_h);
  if (p.pad_w < 0) return refuse("pad_w", p.pad_w);
  if (p.group < 1) return refuse("group", p.group);
  if (p.num_output < p.group || p.num_output % p.group != 0) return refuse("num_output", p.num_output);
  if (k.inputs.count() == 0) return 0;  // the shared checks refuse it
  const TensorShape &in = k.inputs[0]->shape;
  const int64_t n = in.dims[0], c = in.dims[1], h = in.dims[2], w = in.dims[3];
  if (c < p.group || c % p.group != 0) return refuse("channels", c);
  const int64_t K = p.kernel_h, S = p.stride_h;
  const int64_t oh = (h + 2 * int64_t{p.pad_h} - K) / S + 1, ow = (w + 2 * int64_t{p.pad_w} - K) / S + 1;
  const int64_t cin = c / p.group, cout = p.num_output / p.group;
  // Every count the drivers form, each within 32 bits.
  const struct {
    const char *what;
    int64_t f[4];
  } products[] = {{"input floats", {n, c, h, w}},
                  {"padded plane", {h + 2 * int64_t{p.pad_h}, w + 2 * int64_t{p.pad_w}, 1, 1}},
                  {"output floats", {n, p.num_output, oh > 0 ? oh : 0, ow > 0 ? ow : 0}},
                  {"packed filter floats", {p.group, (cout + 15) / 16 * 16, cin, K * K}},
                  {"panel bytes", {cin, K, K + 5 * S, 16}}};
  for (const auto &product : products) {
    int64_t v = 1;
    for (int64_t x : product.f)
      if (x < 0 || __builtin_mul_overflow(v, x, &v) || v > INT32_MAX) {
        YEW_LOG(4, k.owner ? k.owner->sink : nullptr)
            << "conv_general_direct_kernel: the " << product.what << " leave 32 bits";
        return -4;
      }
  }
  return 0;
}

}  // namespace

YEW_CONV_INFO(conv_general_direct_kernel, "conv_general_direct", {isa::isa4096, isa::avx_fma}, 0,
              kIfOriginal, kIfOriginal, true, false, false, false, true, false, false, false, false,
              kNoRecord, 0, checkGeneralDirect)

}  // namespace yew::neuron::runtime::x86
