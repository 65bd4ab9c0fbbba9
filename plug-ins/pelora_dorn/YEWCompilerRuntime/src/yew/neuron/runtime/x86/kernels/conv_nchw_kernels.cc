// The convolution classes on plain nchw tensors: they honour ReLU (bit 0) only and always write
// output 0 from its start. Direct, depthwise and implicit GEMM run their ReLU as a pass over the
// output; the other families have ReLU variants of their own.
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

#include "yew/common/cpu_info.h"
#include "yew/common/logger.h"
#include "yew/neuron/runtime/x86/generated/conv/winograd_nchw.h"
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

// The Winograd families cover an output with whole m x m tiles (a smaller one would place a tile
// before the output), need an input-channel block of at least 1 (F(6x6): 512 x oc_per_group at
// most the L3 size) and take sizes in 32 bits; a stored transformed filter embeds this machine's
// block, so it must have exactly the transformed size. Checked at load and at reshape, logged.
template <int M>
int32_t checkWinograd(const ConvKernel &k) {
  namespace gen = yew::generated;
  const ConvParam &p = k.param;
  const char *name = M == 2 ? "conv_winograd_2x3_kernel" : "conv_winograd_6x3_kernel";
  auto refuse = [&](const char *what, int64_t value) {
    YEW_LOG(4, k.owner ? k.owner->sink : nullptr) << name << ": " << what << " " << value;
    return -4;
  };
  if (p.dilation_h != 1 || p.dilation_w != 1) return refuse("dilation must be 1, not", p.dilation_h != 1 ? p.dilation_h : p.dilation_w);
  if (p.group < 1 || p.num_output < p.group) return refuse("output channels per group must be at least 1, num_output", p.num_output);
  if (k.inputs.count() == 0) return 0;  // the shared checks refuse it
  const TensorShape &in = k.inputs[0]->shape;
  const int64_t oh = in.dims[2] + 2 * int64_t{p.pad_h} - 2, ow = in.dims[3] + 2 * int64_t{p.pad_w} - 2;
  if (oh < M) return refuse(M == 2 ? "output height below 2:" : "output height below 6:", oh);
  if (ow < M) return refuse(M == 2 ? "output width below 2:" : "output width below 6:", ow);
  if (in.dims[1] < p.group || in.dims[1] % p.group != 0 || in.dims[0] < 1 ||
      in.dims[0] > INT32_MAX || in.dims[1] > INT32_MAX || in.dims[2] > INT32_MAX ||
      in.dims[3] > INT32_MAX)
    return 0;  // the shared checks refuse it
  const int32_t n = int32_t(in.dims[0]), h = int32_t(in.dims[2]), w = int32_t(in.dims[3]);
  const int32_t cin = int32_t(in.dims[1] / p.group), cout = p.num_output / p.group;
  const int32_t block = M == 2 ? gen::conv_winograd_2x3_ic_block(&cout, &cin)
                               : gen::conv_winograd_6x3_ic_block(&cout, &cin);
  if (block < 1) {
    const int64_t l3 = yew::common::getCpuInfo()->l3CacheSize;
    return refuse("oc_per_group above L3 / 512 (no input-channel block); L3 bytes",
                  uint64_t(l3) < 64 ? 0x800000 : l3);
  }
  const int32_t floats = M == 2 ? gen::conv_winograd_2x3_transformed_filter_floats(&p.group, &cin, &cout)
                                : gen::conv_winograd_6x3_transformed_filter_floats(&p.group, &cin, &cout);
  if (floats < 1) return refuse("transformed filter past INT32_MAX bytes; oc_per_group", cout);
  const int32_t ws = M == 2 ? gen::conv_winograd_2x3_workspace_bytes(&n, &h, &w, &cin, &p.pad_h, &p.pad_w, &cout)
                            : gen::conv_winograd_6x3_workspace_bytes(&n, &h, &w, &cin, &p.pad_h, &p.pad_w, &cout);
  if (ws < 1) return refuse("workspace past INT32_MAX bytes; batch", n);
  if (p.use_original_filter == 0 && k.filterData && k.filterCount != uint64_t(floats))
    return refuse("stored transformed filter does not have this machine's size; floats",
                  int64_t(k.filterCount));
  return 0;
}

// The GEMM and im2col index a group's column matrix, output block and filter in int32. Runs
// before the shared checks at load: a block they refuse is left to them (its sizes would wrap).
int32_t checkGemm(const ConvKernel &k) {
  const ConvParam &p = k.param;
  if (k.inputs.count() == 0 || !convBlockValid(p)) return 0;
  const TensorShape &in = k.inputs[0]->shape;
  const int64_t oh = (2 * int64_t{p.pad_h} - (int64_t{p.dilation_h} - 1) * (p.kernel_h - 1) +
                      in.dims[2] - p.kernel_h) / p.stride_h + 1;
  const int64_t ow = (2 * int64_t{p.pad_w} - (int64_t{p.dilation_w} - 1) * (p.kernel_w - 1) +
                      in.dims[3] - p.kernel_w) / p.stride_w + 1;
  const char *what = convGemmCountPastInt32(in.dims[1] / p.group, p.num_output / p.group,
                                            p.kernel_h, p.kernel_w, oh > 0 ? oh : 0,
                                            ow > 0 ? ow : 0);
  if (!what) return 0;
  YEW_LOG(4, k.owner ? k.owner->sink : nullptr)
      << "conv_gemm_kernel: the " << what << " leaves 32 bits";
  return -4;
}

// The direct family packs and reads the filter of one group over all input channels: with more
// groups it would read past a filter of c / group channels per output.
int32_t checkDirect(const ConvKernel &k) {
  const ConvParam &p = k.param;
  if (p.group == 1) return 0;
  YEW_LOG(4, k.owner ? k.owner->sink : nullptr)
      << "conv_direct_kernel: group " << p.group << " is not 1; the direct convolution computes "
      << "one group";
  return -4;
}

// className, family, levels, untested, packFma, packOther, baseFirst, blocked, reluPass, nchwIn,
// sharedFilter, depthwise, undilated, refuseOriginal, levelAtLoad, record, workspaceExtra
const ConvClassInfo kDirectF1sn = {"conv_direct_f1sn_kernel", "conv_direct_f1sn", {}, isa::avx_fma,
    kAlways, kAlways, false, false, false, false, true, false, false, false, false, kNoRecord, 0};
const ConvClassInfo kDirect = {"conv_direct_kernel", "conv_direct", {}, isa::avx_fma,
    kIfOriginal, kIfOriginal, false, false, true, false, true, false, true, false, false,
    kNoRecord, 0, checkDirect};
const ConvClassInfo kDs = {"conv_ds_kernel", "conv_ds", {}, isa::avx_fma,
    kIfOriginal, kIfOriginal, false, false, true, false, true, true, true, false, false,
    kNoRecord, 0};
const ConvClassInfo kGemm = {"conv_gemm_kernel", "conv_gemm",
    {isa::isa4096, isa::avx_fma, isa::sse}, 0, kIfOriginal, kIfOriginal, false, false, false,
    false, true, false, false, false, false, kNoRecord, 0, checkGemm};
const ConvClassInfo kGeneralDirect = {"conv_general_direct_kernel", "conv_general_direct",
    {isa::isa4096, isa::avx_fma}, 0, kIfOriginal, kIfOriginal, true, false, false, false, true,
    false, false, false, false, kNoRecord, 0, checkGeneralDirect};
const ConvClassInfo kImplictGemm = {"conv_implict_gemm_kernel", "conv_implict_gemm", {},
    isa::avx_fma, kIfOriginal, kIfOriginal, false, false, true, false, true, false, true, false,
    false, kNoRecord, 0};
const ConvClassInfo kWinograd2x3 = {"conv_winograd_2x3_kernel", "conv_winograd_2x3", {}, isa::avx,
    kIfOriginal, kIfOriginal, false, false, false, false, true, false, false, false, false,
    kNoRecord, 0, checkWinograd<2>};
const ConvClassInfo kWinograd6x3 = {"conv_winograd_6x3_kernel", "conv_winograd_6x3", {}, isa::avx,
    kIfOriginal, kIfOriginal, false, false, false, false, true, false, false, false, false,
    kNoRecord, 0, checkWinograd<6>};

}  // namespace

YEW_CONV_INFO(conv_direct_f1sn_kernel, kDirectF1sn)
YEW_CONV_INFO(conv_direct_kernel, kDirect)
YEW_CONV_INFO(conv_ds_kernel, kDs)
YEW_CONV_INFO(conv_gemm_kernel, kGemm)
YEW_CONV_INFO(conv_general_direct_kernel, kGeneralDirect)
YEW_CONV_INFO(conv_implict_gemm_kernel, kImplictGemm)
YEW_CONV_INFO(conv_winograd_2x3_kernel, kWinograd2x3)
YEW_CONV_INFO(conv_winograd_6x3_kernel, kWinograd6x3)

}  // namespace yew::neuron::runtime::x86
