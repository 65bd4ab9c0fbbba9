// What the two nchw Winograd classes share: the check of a model against the family's tiles,
// block and sizes.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_CONV_WINOGRAD_CHECK_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_CONV_WINOGRAD_CHECK_H

#include "yew/common/cpu_info.h"
#include "yew/common/logger.h"
#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/x86/generated/conv/winograd_nchw.h"
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

namespace yew::neuron::runtime::x86 {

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

}  // namespace yew::neuron::runtime::x86

#endif
