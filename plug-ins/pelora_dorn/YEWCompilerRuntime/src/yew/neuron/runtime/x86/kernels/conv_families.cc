// The rows of conv_families.inc: adapters from the uniform ConvCall to each built family's own
// argument order.
#include <string.h>

#include "yew/neuron/runtime/x86/generated/conv/conv_direct.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_ds.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_implict_gemm.h"
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct.h"
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

namespace yew::neuron::runtime::x86 {

namespace {

namespace gen = yew::generated;

void conv_row_direct_execute(const ConvCall &k) {
  const ConvParam &p = *k.param;
  gen::conv_direct_execute(k.input, k.n, p.group, k.h, k.w, k.cin, p.stride_h, p.stride_w,
                           p.pad_h, p.pad_w, 0, k.filter, p.kernel_h, p.kernel_w, k.cout,
                           k.workspace, k.output, k.bias);
}
int64_t conv_row_direct_workspace(const ConvCall &k) {
  const ConvParam &p = *k.param;
  return gen::conv_direct_workspace_bytes(k.h, k.w, k.cin, p.stride_h, p.stride_w, p.pad_h,
                                          p.pad_w, p.kernel_h, p.kernel_w, k.cout);
}
void conv_row_direct_pack(const ConvCall &k, const float *source, float *destination) {
  const ConvParam &p = *k.param;
  gen::conv_direct_pack_filter(source, p.num_output, k.c, p.kernel_h, p.kernel_w, p.stride_h,
                               p.stride_w, destination);
}
int64_t conv_row_direct_packed(const ConvCall &k) {
  const ConvParam &p = *k.param;
  return gen::conv_direct_packed_filter_bytes(k.c, p.num_output, p.kernel_h, p.kernel_w);
}

void conv_row_ds_execute(const ConvCall &k) {
  const ConvParam &p = *k.param;
  gen::conv_ds_execute(k.n, p.group, k.h, k.w, k.outH, k.outW, p.kernel_h, p.kernel_w, p.pad_h,
                       p.pad_w, p.stride_h, p.stride_w, k.input, 0, k.filter, k.bias, k.workspace,
                       k.output);
}
int64_t conv_row_ds_workspace(const ConvCall &k) {
  const ConvParam &p = *k.param;
  int32_t applicable = 0, bytes = 0;
  gen::conv_ds_workspace_bytes(k.h, k.w, p.kernel_h, p.kernel_w, p.stride_h, p.stride_w,
                               p.pad_h, p.pad_w, p.group, &applicable, &bytes);
  return bytes;
}
void conv_row_ds_pack(const ConvCall &k, const float *source, float *destination) {
  const ConvParam &p = *k.param;
  gen::conv_ds_pack_filter(source, p.kernel_h, p.kernel_w, p.group, destination);
}
int64_t conv_row_ds_packed(const ConvCall &k) {
  const ConvParam &p = *k.param;
  return gen::conv_ds_packed_filter_bytes(p.kernel_h, p.kernel_w, p.group);
}

void conv_row_implict_gemm_execute(const ConvCall &k) {
  const ConvParam &p = *k.param;
  gen::conv_implict_gemm_execute(k.input, k.n, p.group, k.h, k.w, k.outH, k.outW, k.cin,
                                 p.stride_h, p.stride_w, p.pad_h, p.pad_w, 0, k.filter,
                                 p.kernel_h, p.kernel_w, k.cout, k.output, k.bias);
}
void conv_row_implict_gemm_pack(const ConvCall &k, const float *source, float *destination) {
  const ConvParam &p = *k.param;
  gen::conv_implict_gemm_pack_filter(source, k.cout, k.cin, p.kernel_h, p.kernel_w, p.group,
                                     p.stride_h, p.stride_w, destination);
}
int64_t conv_row_implict_gemm_packed(const ConvCall &k) {
  const ConvParam &p = *k.param;
  return gen::conv_implict_gemm_packed_filter_bytes(k.cin, k.cout, p.kernel_h, p.kernel_w,
                                                    p.group);
}

// The general direct family: plain or fused ReLU by bit 0 at the FMA level; the 0x1000 level
// packs and sizes its 32-channel blocks and computes nothing (no processor record offers it).
struct GeneralDirectArgs {
  int32_t n, group, cin, cout, h, w;
  explicit GeneralDirectArgs(const ConvCall &k)
      : n(k.n), group(k.param->group), cin(k.cin), cout(k.cout), h(k.h), w(k.w) {}
};
void conv_row_general_direct_execute(const ConvCall &k) {
  const ConvParam &p = *k.param;
  const GeneralDirectArgs a(k);
  ((p.fuse_flags & kFuseRelu) ? gen::conv_general_direct_relu_execute
                              : gen::conv_general_direct_execute)(
      k.input, k.output, k.workspace, k.filter, k.bias, &a.n, &a.group, &a.cin, &a.cout, &a.h,
      &a.w, &p.kernel_h, &p.kernel_w, &p.stride_h, &p.stride_w, &p.pad_h, &p.pad_w);
}
int64_t conv_row_general_direct_workspace(const ConvCall &k) {
  const ConvParam &p = *k.param;
  const GeneralDirectArgs a(k);
  return gen::conv_general_direct_workspace_bytes(&a.cin, &p.kernel_h, &p.kernel_w, &a.h, &a.w,
                                                  &p.stride_h, &p.stride_w, &p.pad_h, &p.pad_w);
}
void conv_row_general_direct_pack(const ConvCall &k, const float *source, float *destination) {
  const ConvParam &p = *k.param;
  const GeneralDirectArgs a(k);
  gen::conv_general_direct_pack_filter(source, &a.group, &a.cout, &a.cin, &p.kernel_h,
                                       &p.kernel_w, destination);
}
int64_t conv_row_general_direct_packed(const ConvCall &k) {
  const ConvParam &p = *k.param;
  const GeneralDirectArgs a(k);
  return gen::conv_general_direct_packed_filter_bytes(&a.group, &a.cin, &a.cout, &p.kernel_h,
                                                      &p.kernel_w);
}
void conv_row_general_direct_execute_isa4096(const ConvCall &k) {
  const ConvParam &p = *k.param;
  const GeneralDirectArgs a(k);
  ((p.fuse_flags & kFuseRelu) ? gen::conv_general_direct_relu_execute_isa4096
                              : gen::conv_general_direct_execute_isa4096)(
      k.input, &a.n, &a.cin, &a.group, &a.h, &a.w, &a.cout, &p.kernel_h, &p.kernel_w,
      &p.stride_h, &p.stride_w, &p.pad_h, &p.pad_w, k.filter, k.bias, k.workspace, k.output);
}
int64_t conv_row_general_direct_workspace_isa4096(const ConvCall &k) {
  const ConvParam &p = *k.param;
  const GeneralDirectArgs a(k);
  return gen::conv_general_direct_workspace_bytes_isa4096(
      &a.group, &a.cout, &a.cin, &p.kernel_h, &p.kernel_w, &a.h, &a.w, &p.stride_h, &p.stride_w,
      &p.pad_h, &p.pad_w);
}
void conv_row_general_direct_pack_isa4096(const ConvCall &k, const float *source,
                                          float *destination) {
  const ConvParam &p = *k.param;
  const GeneralDirectArgs a(k);
  gen::conv_general_direct_pack_filter_isa4096(source, &a.group, &a.cout, &a.cin, &p.kernel_h,
                                               &p.kernel_w, destination);
}
int64_t conv_row_general_direct_packed_isa4096(const ConvCall &k) {
  const ConvParam &p = *k.param;
  const GeneralDirectArgs a(k);
  return gen::conv_general_direct_packed_filter_bytes_isa4096(&a.group, &a.cin, &a.cout,
                                                              &p.kernel_h, &p.kernel_w);
}

#define conv_row_none nullptr
ConvFamilyRow rows[] = {
#define YEW_CONV_FAMILY(family, level, execute, workspace, packer, packed) \
  {#family, level, conv_row_##execute, conv_row_##workspace, conv_row_##packer, conv_row_##packed},
#include "yew/neuron/runtime/x86/kernels/conv_families.inc"
#undef YEW_CONV_FAMILY
};
#undef conv_row_none

}  // namespace

ConvFamilyRow *findConvFamily(const char *family, uint64_t level) {
  for (ConvFamilyRow &row : rows)
    if (row.level == level && strcmp(row.family, family) == 0) return &row;
  return nullptr;
}

}  // namespace yew::neuron::runtime::x86
