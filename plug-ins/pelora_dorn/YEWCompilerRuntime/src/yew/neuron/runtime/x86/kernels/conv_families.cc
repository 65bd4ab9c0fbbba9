// The rows of conv_families.inc: adapters from the uniform ConvCall to each built family's own
// argument order.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "yew/neuron/runtime/x86/generated/conv/conv_direct.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_direct_f1sn.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_blocked_packing.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_ds.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_gemm.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_implict_gemm.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_n16chw_direct_f1s1_blk1x6_table.h"
#include "yew/neuron/runtime/x86/generated/conv/fused_winograd.h"
#include "yew/neuron/runtime/x86/generated/conv/winograd_nchw.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x7/conv_n16chw_general_direct_blk1x7_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3/conv_n16chw_general_direct_blk2x3_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3_dilation/conv_n16chw_general_direct_blk2x3_dilation_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6/conv_n16chw_general_direct_blk1x6_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6_nchw_in/conv_n16chw_general_direct_blk1x6_nchw_in_table.h"
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_ds_blk2x3/conv_n16chw_general_ds_blk2x3_table.h"
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

namespace yew::neuron::runtime::x86 {

namespace {

namespace gen = yew::generated;

// A family's entries take the call's fields in their own order: an adapter row names the entry
// and its arguments by these tokens, and YEW_EXECUTE / YEW_SIZE / YEW_PACK write the adapter.
// Integers pass by address; rec(T) is the class's fusion record as the family's record type T.
#define YEW_ARG_in k.input
#define YEW_ARG_out k.output
#define YEW_ARG_filter k.filter
#define YEW_ARG_bias k.bias
#define YEW_ARG_ws k.workspace
#define YEW_ARG_record k.record
#define YEW_ARG_rec(T) static_cast<const gen::T *>(k.record)
#define YEW_ARG_src source
#define YEW_ARG_dst destination
#define YEW_ARG_n &k.n
#define YEW_ARG_c &k.c
#define YEW_ARG_h &k.h
#define YEW_ARG_w &k.w
#define YEW_ARG_cin &k.cin
#define YEW_ARG_cout &k.cout
#define YEW_ARG_group &p.group
#define YEW_ARG_num_output &p.num_output
#define YEW_ARG_kh &p.kernel_h
#define YEW_ARG_kw &p.kernel_w
#define YEW_ARG_sh &p.stride_h
#define YEW_ARG_sw &p.stride_w
#define YEW_ARG_ph &p.pad_h
#define YEW_ARG_pw &p.pad_w
#define YEW_ARG_dh &p.dilation_h
#define YEW_ARG_dw &p.dilation_w
#define YEW_ARG(t) YEW_ARG_##t
#define YEW_ARGS_1(a) YEW_ARG(a)
#define YEW_ARGS_2(a, ...) YEW_ARG(a), YEW_ARGS_1(__VA_ARGS__)
#define YEW_ARGS_3(a, ...) YEW_ARG(a), YEW_ARGS_2(__VA_ARGS__)
#define YEW_ARGS_4(a, ...) YEW_ARG(a), YEW_ARGS_3(__VA_ARGS__)
#define YEW_ARGS_5(a, ...) YEW_ARG(a), YEW_ARGS_4(__VA_ARGS__)
#define YEW_ARGS_6(a, ...) YEW_ARG(a), YEW_ARGS_5(__VA_ARGS__)
#define YEW_ARGS_7(a, ...) YEW_ARG(a), YEW_ARGS_6(__VA_ARGS__)
#define YEW_ARGS_8(a, ...) YEW_ARG(a), YEW_ARGS_7(__VA_ARGS__)
#define YEW_ARGS_9(a, ...) YEW_ARG(a), YEW_ARGS_8(__VA_ARGS__)
#define YEW_ARGS_10(a, ...) YEW_ARG(a), YEW_ARGS_9(__VA_ARGS__)
#define YEW_ARGS_11(a, ...) YEW_ARG(a), YEW_ARGS_10(__VA_ARGS__)
#define YEW_ARGS_12(a, ...) YEW_ARG(a), YEW_ARGS_11(__VA_ARGS__)
#define YEW_ARGS_13(a, ...) YEW_ARG(a), YEW_ARGS_12(__VA_ARGS__)
#define YEW_ARGS_14(a, ...) YEW_ARG(a), YEW_ARGS_13(__VA_ARGS__)
#define YEW_ARGS_15(a, ...) YEW_ARG(a), YEW_ARGS_14(__VA_ARGS__)
#define YEW_ARGS_16(a, ...) YEW_ARG(a), YEW_ARGS_15(__VA_ARGS__)
#define YEW_ARGS_17(a, ...) YEW_ARG(a), YEW_ARGS_16(__VA_ARGS__)
#define YEW_ARGS_18(a, ...) YEW_ARG(a), YEW_ARGS_17(__VA_ARGS__)
#define YEW_ARGS_19(a, ...) YEW_ARG(a), YEW_ARGS_18(__VA_ARGS__)
#define YEW_ARGS_20(a, ...) YEW_ARG(a), YEW_ARGS_19(__VA_ARGS__)
#define YEW_ARGS_COUNT(...) \
  YEW_ARGS_NTH(__VA_ARGS__, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, )
#define YEW_ARGS_NTH(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, \
                     _18, _19, _20, n, ...)                                                       \
  n
#define YEW_ARGS_AT(n) YEW_ARGS_##n
#define YEW_ARGS_OF(n) YEW_ARGS_AT(n)
#define YEW_ARGS(...) YEW_ARGS_OF(YEW_ARGS_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define YEW_EXECUTE(name, entry, ...)                          \
  void conv_row_##name(const ConvCall &k) {                    \
    [[maybe_unused]] const ConvParam &p = *k.param;            \
    gen::entry(YEW_ARGS(__VA_ARGS__));                         \
  }
#define YEW_SIZE(name, entry, ...)                             \
  int64_t conv_row_##name(const ConvCall &k) {                 \
    [[maybe_unused]] const ConvParam &p = *k.param;            \
    return gen::entry(YEW_ARGS(__VA_ARGS__));                  \
  }
#define YEW_PACK(name, entry, ...)                                                              \
  void conv_row_##name(const ConvCall &k, const float *source, float *destination) {           \
    [[maybe_unused]] const ConvParam &p = *k.param;                                             \
    gen::entry(YEW_ARGS(__VA_ARGS__));                                                          \
  }

// The two argument orders the blocked families' entries share: A at the avx_fma level, B at the
// isa4096 level and for the plain-input families. A family in one order is one row; a row of
// the parts takes the family's stem and entry prefix and a level suffix (empty at avx_fma).
#define YEW_A_EXECUTE(stem, family, suffix, record)                                             \
  YEW_EXECUTE(stem##_execute##suffix, family##_execute##suffix, in, n, cin, group, h, w, cout, kh, \
              kw, sh, sw, ph, pw, filter, bias, ws, out, record)
#define YEW_A_WORKSPACE(stem, family, suffix)                                                 \
  YEW_SIZE(stem##_workspace##suffix, family##_workspace_bytes##suffix, group, cout, cin, kh, kw, \
           h, w, sh, sw, ph, pw)
#define YEW_A_PACK(stem, family, suffix) \
  YEW_PACK(stem##_pack##suffix, family##_pack_filter##suffix, src, group, cout, cin, kh, kw, dst)
#define YEW_A_PACKED(stem, family, suffix) \
  YEW_SIZE(stem##_packed##suffix, family##_packed_filter_bytes##suffix, group, cin, cout, kh, kw)
#define YEW_B_EXECUTE(stem, family, suffix, record)                                            \
  YEW_EXECUTE(stem##_execute##suffix, family##_execute##suffix, in, out, filter, bias, n, group, \
              cin, h, w, cout, kh, kw, sh, sw, ph, pw, ws, record)
#define YEW_B_WORKSPACE(stem, family, suffix)                                                  \
  YEW_SIZE(stem##_workspace##suffix, family##_workspace_bytes##suffix, n, group, kh, kw, sh, sw, \
           ph, pw, h, w, cout, cin)
#define YEW_B_PACK(stem, family, suffix) \
  YEW_PACK(stem##_pack##suffix, family##_pack_filter##suffix, src, cout, cin, kh, kw, dst)
#define YEW_B_PACKED(stem, family, suffix) \
  YEW_SIZE(stem##_packed##suffix, family##_packed_filter_bytes##suffix, cout, cin, kh, kw)
#define YEW_ORDER_A(stem, family, record)                                             \
  YEW_A_EXECUTE(stem, family, , record) YEW_A_WORKSPACE(stem, family, )               \
  YEW_A_PACK(stem, family, ) YEW_A_PACKED(stem, family, )
#define YEW_ORDER_B(stem, family, suffix, record)                                     \
  YEW_B_EXECUTE(stem, family, suffix, record) YEW_B_WORKSPACE(stem, family, suffix)   \
  YEW_B_PACK(stem, family, suffix) YEW_B_PACKED(stem, family, suffix)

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

void conv_row_direct_f1sn_execute(const ConvCall &k) {
  const ConvParam &p = *k.param;
  (p.fuse_flags & kFuseRelu ? gen::conv_direct_f1sn_relu_execute : gen::conv_direct_f1sn_execute)(
      k.input, &k.n, &p.group, &k.h, &k.w, &p.stride_h, &p.stride_w, &k.cin, k.filter, k.bias,
      &k.cout, k.workspace, k.output);
}
// The family writes nothing for another filter or stride pair, and takes the plane size and
// Cin_g x Cout4 as 32-bit products: such a convolution has no valid size.
int64_t conv_row_direct_f1sn_workspace(const ConvCall &k) {
  const ConvParam &p = *k.param;
  if (!gen::conv_direct_f1sn_supported(&p.kernel_h, &p.kernel_w, &p.stride_h, &p.stride_w) ||
      int64_t{k.h} * k.w > INT32_MAX)
    return -1;
  const int64_t bytes = gen::conv_direct_f1sn_workspace_bytes(&k.cin, &k.cout, &k.n, &p.group,
                                                              &k.h, &k.w, &p.stride_h, &p.stride_w);
  return bytes > 0 || k.cin == 0 ? bytes : -1;
}
void conv_row_direct_f1sn_pack(const ConvCall &k, const float *source, float *destination) {
  gen::conv_direct_f1sn_pack_filter(source, &k.param->group, &k.cout, &k.cin, destination);
}
int64_t conv_row_direct_f1sn_packed(const ConvCall &k) {
  const ConvParam &p = *k.param;
  if (!gen::conv_direct_f1sn_supported(&p.kernel_h, &p.kernel_w, &p.stride_h, &p.stride_w) ||
      int64_t{k.cin} * ((int64_t{k.cout} + 3) / 4 * 4) > INT32_MAX)
    return -1;
  return gen::conv_direct_f1sn_packed_filter_bytes(&p.group, &k.cin, &k.cout);
}

// The 1x1 n16chw family reads the class's DirectFusionArgs as its post-operation record.
static_assert(sizeof(DirectFusionArgs) == sizeof(gen::ConvN16chwF1s1PostOps) &&
                  offsetof(DirectFusionArgs, storeMode) ==
                      offsetof(gen::ConvN16chwF1s1PostOps, store_choice) &&
                  offsetof(DirectFusionArgs, addend) == offsetof(gen::ConvN16chwF1s1PostOps, data),
              "the two records differ");
YEW_EXECUTE(n16chw_f1s1_blk1x6_execute, conv_n16chw_direct_f1s1_blk1x6_execute, in, out, filter,
  bias, n, group, cin, h, w, cout, ws, rec(ConvN16chwF1s1PostOps))
YEW_SIZE(n16chw_f1s1_blk1x6_workspace, conv_n16chw_direct_f1s1_blk1x6_workspace_bytes, cout)
YEW_PACK(n16chw_f1s1_blk1x6_pack, conv_n16chw_direct_f1s1_blk1x6_pack_filter, src, cout, cin, dst)
YEW_SIZE(n16chw_f1s1_blk1x6_packed, conv_n16chw_direct_f1s1_blk1x6_packed_filter_bytes, cout, cin)

// The general direct family: plain or fused ReLU by bit 0 at the FMA level; the isa4096 level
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

// The non-fused Winograd families on nchw tensors: plain or fused ReLU by bit 0; a size of 0
// is a shape they decline.
#define YEW_WINOGRAD_ROWS(stem)                                                              \
  void conv_row_##stem##_execute(const ConvCall &k) {                                      \
    const ConvParam &p = *k.param;                                                         \
    ((p.fuse_flags & kFuseRelu) ? gen::conv_##stem##_relu_execute : gen::conv_##stem##_execute)( \
        k.input, &k.n, &p.group, &k.cin, &k.cout, &k.h, &k.w, &p.pad_h, &p.pad_w, k.filter,  \
        k.bias, k.workspace, k.output);                                                    \
  }                                                                                        \
  int64_t conv_row_##stem##_workspace(const ConvCall &k) {                                 \
    const ConvParam &p = *k.param;                                                         \
    if (!gen::conv_##stem##_supported(&p.kernel_h, &p.kernel_w, &p.stride_h, &p.stride_w)) \
      return -1;                                                                           \
    const int32_t bytes = gen::conv_##stem##_workspace_bytes(&k.n, &k.h, &k.w, &k.cin,     \
                                                             &p.pad_h, &p.pad_w, &k.cout); \
    return bytes > 0 ? bytes : -1;                                                         \
  }                                                                                        \
  void conv_row_##stem##_pack(const ConvCall &k, const float *source, float *destination) { \
    gen::conv_##stem##_transform_filter(source, &k.cin, &k.cout, &k.param->group, destination); \
  }                                                                                        \
  int64_t conv_row_##stem##_packed(const ConvCall &k) {                                    \
    const ConvParam &p = *k.param;                                                         \
    if (!gen::conv_##stem##_supported(&p.kernel_h, &p.kernel_w, &p.stride_h, &p.stride_w)) \
      return -1;                                                                           \
    const int32_t bytes = gen::conv_##stem##_transformed_filter_bytes(&p.group, &k.cin, &k.cout); \
    return bytes > 0 ? bytes : -1;                                                         \
  }
YEW_WINOGRAD_ROWS(winograd_2x3)
YEW_WINOGRAD_ROWS(winograd_6x3)
#undef YEW_WINOGRAD_ROWS
// The convolution by im2col and GEMM: ReLU by bit 0. The SSE and FMA levels take the filter as
// stored (packing copies it); the packed level sizes its blocks and multiplies nothing, and no
// processor record offers it. A workspace of counts past int32 is no valid size.
struct GemmArgs {
  int32_t n, group, cin, cout, h, w, outH, outW;
  explicit GemmArgs(const ConvCall &k)
      : n(k.n), group(k.param->group), cin(k.cin), cout(k.cout), h(k.h), w(k.w), outH(k.outH),
        outW(k.outW) {}
};
#define YNCR_CONV_GEMM_LEVEL(name, ...)                                                        \
  void conv_row_gemm_execute_##name(const ConvCall &k) {                                       \
    const ConvParam &p = *k.param;                                                             \
    const GemmArgs a(k);                                                                       \
    ((p.fuse_flags & kFuseRelu) ? gen::conv_gemm_relu_execute_##name                           \
                                : gen::conv_gemm_execute_##name)(                              \
        k.input, k.output, k.workspace, k.filter, k.bias, &a.h, &a.w, &a.outH, &a.outW, &a.n,  \
        &a.group, &a.cin, &a.cout, &p.kernel_h, &p.kernel_w, &p.stride_h, &p.stride_w,         \
        &p.pad_h, &p.pad_w, &p.dilation_h, &p.dilation_w);                                     \
  }                                                                                            \
  int64_t conv_row_gemm_workspace_##name(const ConvCall &k) {                                  \
    const ConvParam &p = *k.param;                                                             \
    const GemmArgs a(k);                                                                       \
    if (convGemmCountPastInt32(k.cin, k.cout, p.kernel_h, p.kernel_w, k.outH, k.outW))         \
      return -1;                                                                               \
    return gen::conv_gemm_workspace_bytes_##name(&a.n, &a.group, &a.outH, &a.outW, &a.cin,     \
                                                 &p.kernel_h, &p.kernel_w, &p.stride_h,        \
                                                 &p.stride_w, &p.pad_h, &p.pad_w);             \
  }
#include "yew/neuron/runtime/x86/generated/conv/conv_gemm_kernels.inc"
#undef YNCR_CONV_GEMM_LEVEL
void conv_row_gemm_pack_isa4096(const ConvCall &k, const float *source, float *destination) {
  const ConvParam &p = *k.param;
  const GemmArgs a(k);
  gen::conv_gemm_pack_filter_isa4096(source, destination, &a.group, &a.cin, &a.cout, &p.kernel_h,
                                     &p.kernel_w);
}
int64_t conv_row_gemm_packed_isa4096(const ConvCall &k) {
  const ConvParam &p = *k.param;
  const GemmArgs a(k);
  return gen::conv_gemm_packed_filter_bytes_isa4096(&a.group, &a.cin, &a.cout, &p.kernel_h,
                                                    &p.kernel_w);
}
int64_t conv_row_gemm_copied(const ConvCall &k) {
  const ConvParam &p = *k.param;
  return int64_t{p.num_output} * k.cin * p.kernel_h * p.kernel_w * 4;
}
void conv_row_gemm_copy(const ConvCall &k, const float *source, float *destination) {
  memcpy(destination, source, static_cast<size_t>(conv_row_gemm_copied(k)));
}

// The blocked families without a computing body: packers and sizes only (their rows have no
// execute, so their classes refuse a model at load).
YEW_PACK(blk1x9_pack, conv_n16chw_direct_f1s1_blk1x9_pack_filter, src, cout, cin, dst)
YEW_SIZE(blk1x9_packed, conv_n16chw_direct_f1s1_blk1x9_packed_filter_bytes, cout, cin)
YEW_SIZE(blk1x9_workspace, conv_n16chw_direct_f1s1_blk1x9_workspace_bytes, cout)
// The fully connected layer reads channels x height x width features per image.
int32_t fcFeatures(const ConvCall &k) {
  const int64_t K = int64_t{k.c} * k.h * k.w;
  return K > INT32_MAX ? -1 : static_cast<int32_t>(K);
}
void conv_row_fc_original_pack(const ConvCall &k, const float *source, float *destination) {
  const int32_t K = fcFeatures(k);
  gen::fc_n16chw_original_filter_pack_filter(source, &k.param->num_output, &K, destination);
}
int64_t conv_row_fc_original_packed(const ConvCall &k) {
  const int32_t K = fcFeatures(k);
  return K < 0 ? -1 : gen::fc_n16chw_original_filter_packed_filter_bytes(&k.param->num_output, &K);
}
YEW_A_PACK(blk1x14, conv_nchw16_general_direct_blk1x14, )
YEW_A_PACKED(blk1x14, conv_nchw16_general_direct_blk1x14, )
YEW_A_WORKSPACE(blk1x14, conv_nchw16_general_direct_blk1x14, )

// The fused n16chw Winograd families read the class's FusionArgs as their record; both levels
// size and transform, only the FMA level computes. A size of 0 is one past 64 bits.
static_assert(sizeof(FusionArgs) == sizeof(gen::ConvFusionRecord) &&
                  offsetof(FusionArgs, addends) == offsetof(gen::ConvFusionRecord, extra_inputs) &&
                  offsetof(FusionArgs, outputImageStride) ==
                      offsetof(gen::ConvFusionRecord, dst_image_stride),
              "the two records differ");
#define YEW_FUSED_WINOGRAD_ROWS(stem, prefix, level)                                          \
  YEW_EXECUTE(stem##_execute##level, prefix##_execute##level, in, n, cin, group, h, w, cout, ph, \
              pw, filter, bias, ws, out, rec(ConvFusionRecord))                                 \
  int64_t conv_row_##stem##_workspace##level(const ConvCall &k) {                            \
    const ConvParam &p = *k.param;                                                           \
    const int64_t bytes = gen::prefix##_workspace_bytes##level(&k.n, &p.group, &k.cout, &k.cin, \
                                                               &k.h, &k.w, &p.pad_h, &p.pad_w); \
    return bytes > 0 ? bytes : -1;                                                           \
  }                                                                                          \
  YEW_PACK(stem##_pack##level, prefix##_transform_filter##level, src, group, cout, cin, dst)   \
  int64_t conv_row_##stem##_packed##level(const ConvCall &k) {                               \
    const int64_t bytes =                                                                    \
        gen::prefix##_transformed_filter_bytes##level(&k.param->group, &k.cin, &k.cout);      \
    return bytes > 0 ? bytes : -1;                                                           \
  }
#define YEW_FUSED_WINOGRAD_LEVELS(stem, prefix) \
  YEW_FUSED_WINOGRAD_ROWS(stem, prefix, )       \
  YEW_FUSED_WINOGRAD_ROWS(stem, prefix, _isa4096)
YEW_FUSED_WINOGRAD_LEVELS(fwino2x2, conv_nchw16_fused_winograd_blk2x2_f3x3)
YEW_FUSED_WINOGRAD_LEVELS(fwino4x4, conv_nchw16_fused_winograd_blk4x4_f3x3)
YEW_FUSED_WINOGRAD_LEVELS(fwino6x6, conv_nchw16_fused_winograd_blk6x6_f3x3)
YEW_FUSED_WINOGRAD_LEVELS(fwino_dist4x4, conv_nchw16_fused_distributed_winograd_blk4x4_f3x3)
#undef YEW_FUSED_WINOGRAD_LEVELS
#undef YEW_FUSED_WINOGRAD_ROWS
// The 1x7 blocked family reads the class's FusionArgs as its record (fuseWord is its scale).
static_assert(sizeof(FusionArgs) == sizeof(gen::Blk1x7FusionRecord) &&
                  offsetof(FusionArgs, addends) == offsetof(gen::Blk1x7FusionRecord, extra_inputs) &&
                  offsetof(FusionArgs, outputImageStride) ==
                      offsetof(gen::Blk1x7FusionRecord, out_image_stride),
              "the two records differ");
// Its rows in conv_families.inc write its adapters; the packed size is formed in 32 bits: the
// class refuses a filter of 2^31 bytes or more at load.

// The 2x3-block n16chw family reads the class's FusionArgs as its fusion record. The isa4096
// level packs and sizes and computes nothing (no processor record offers it).
static_assert(sizeof(FusionArgs) == sizeof(gen::Blk2x3Fusion) &&
                  offsetof(FusionArgs, addends) == offsetof(gen::Blk2x3Fusion, extra) &&
                  offsetof(FusionArgs, outputImageStride) ==
                      offsetof(gen::Blk2x3Fusion, dst_image_stride),
              "the two records differ");
// A per-group packed filter whose float count leaves int32 has no valid size.
bool blk2x3PackedFits(const ConvCall &k) {
  const ConvParam &p = *k.param;
  const int64_t b = std::min<int64_t>(k.cin, 64);
  if (b < 1) return false;
  const int64_t floats = (k.cin + b - 1) / b * b * ((int64_t{k.cout} + 15) / 16 * 16) *
                         p.kernel_h * p.kernel_w;
  return floats <= INT32_MAX;
}
YEW_A_EXECUTE(blk2x3, conv_n16chw_general_direct_blk2x3, , rec(Blk2x3Fusion))
YEW_A_WORKSPACE(blk2x3, conv_n16chw_general_direct_blk2x3, )
YEW_A_PACK(blk2x3, conv_n16chw_general_direct_blk2x3, )
int64_t conv_row_blk2x3_packed(const ConvCall &k) {
  const ConvParam &p = *k.param;
  if (!blk2x3PackedFits(k)) return -1;
  return gen::conv_n16chw_general_direct_blk2x3_packed_filter_bytes(&p.group, &k.cin, &k.cout,
                                                                    &p.kernel_h, &p.kernel_w);
}
// The dilated 2x3-block family reads the class's dilation record at the FMA level; its isa4096
// execute reads nothing.
static_assert(sizeof(DilationFusionArgs) == sizeof(gen::blk2x3_dilation_fusion_args) &&
                  offsetof(DilationFusionArgs, addend) ==
                      offsetof(gen::blk2x3_dilation_fusion_args, addend) &&
                  offsetof(DilationFusionArgs, outputImageStride) ==
                      offsetof(gen::blk2x3_dilation_fusion_args, dst_image_stride),
              "the two records differ");
#define YEW_BLK2X3_DILATION_ROWS(suffix)                                                       \
  YEW_EXECUTE(blk2x3_dilation_execute##suffix,                                                 \
              conv_n16chw_general_direct_blk2x3_dilation_execute##suffix, in, out, filter, bias, \
              n, group, cin, h, w, cout, kh, kw, sh, sw, ph, pw, dh, dw, ws,                   \
              rec(blk2x3_dilation_fusion_args))                                                \
  YEW_SIZE(blk2x3_dilation_workspace##suffix,                                                  \
           conv_n16chw_general_direct_blk2x3_dilation_workspace_bytes##suffix, n, group, kh, kw, \
           sh, sw, ph, pw, dh, dw, h, w, cout, cin)
YEW_BLK2X3_DILATION_ROWS()
YEW_BLK2X3_DILATION_ROWS(_isa4096)
#undef YEW_BLK2X3_DILATION_ROWS
YEW_A_PACK(blk2x3_dilation, conv_n16chw_general_direct_blk2x3_dilation, )
YEW_SIZE(blk2x3_dilation_packed, conv_n16chw_general_direct_blk2x3_dilation_packed_filter_bytes,
  group, cout, cin, kh, kw)
// At isa4096 the filter is packed as one group.
YEW_B_PACK(blk2x3_dilation, conv_n16chw_general_direct_blk2x3_dilation, _isa4096)
YEW_B_PACKED(blk2x3_dilation, conv_n16chw_general_direct_blk2x3_dilation, _isa4096)
// The 16-channel blocked family with 1x6 tiles reads the class's long-form record.
static_assert(sizeof(FusionArgs) == sizeof(gen::ConvFusionParam) &&
                  offsetof(FusionArgs, addends) == offsetof(gen::ConvFusionParam, residuals) &&
                  offsetof(FusionArgs, outputImageStride) ==
                      offsetof(gen::ConvFusionParam, dst_image_stride),
              "the two records differ");
// The plain-input family with 1x6 tiles reads the class's short record field by field: the
// convolution's factor from fuse_word's bits, one coefficient per residual from the fuse
// constant.
void conv_row_blk1x6_nchw_in_execute(const ConvCall &k) {
  const ConvParam &p = *k.param;
  const auto *s = static_cast<const FusionArgsShort *>(k.record);
  gen::NchwInFusionRecord f{};
  if (s) {
    f.flags = s->flags;
    f.fields.residual_count = s->addendCount;
    f.fields.residuals = s->addends;
    memcpy(&f.fields.conv_coeff, &s->fuseWord, sizeof f.fields.conv_coeff);
    f.fields.residual_coeffs = s->fuseData;
    f.fields.dst_image_stride = s->outputImageStride;
  }
  gen::conv_n16chw_general_direct_blk1x6_nchw_in_execute(
      k.input, k.output, k.filter, k.bias, &k.n, &p.group, &k.cin, &k.h, &k.w, &k.cout,
      &p.kernel_h, &p.kernel_w, &p.stride_h, &p.stride_w, &p.pad_h, &p.pad_w, k.workspace,
      s ? &f : nullptr);
}
YEW_B_WORKSPACE(blk1x6_nchw_in, conv_n16chw_general_direct_blk1x6_nchw_in, )
YEW_B_PACK(blk1x6_nchw_in, conv_n16chw_general_direct_blk1x6_nchw_in, )
YEW_B_PACKED(blk1x6_nchw_in, conv_n16chw_general_direct_blk1x6_nchw_in, )
// The depthwise 2x3 family at the FMA level, and the packers and sizes of the per-channel
// blocked types (C is the group). The family's record is the class's short one read field by
// field: alpha from fuse_word's bits, the coefficients from the fuse constant.
void conv_row_ds_blk2x3_execute(const ConvCall &k) {
  const ConvParam &p = *k.param;
  const auto *s = static_cast<const FusionArgsShort *>(k.record);
  DepthwiseFusion f{};
  if (s) {
    f.flags = static_cast<uint32_t>(s->flags);
    f.count = s->addendCount;
    f.extra = s->addends;
    memcpy(&f.alpha, &s->fuseWord, sizeof f.alpha);
    f.coefficients = s->fuseData;
    f.batch_stride = s->outputImageStride;
  }
  gen::conv_n16chw_general_ds_blk2x3_execute(k.input, k.output, k.filter, k.bias, &k.n, &p.group,
                                             &k.h, &k.w, &p.kernel_h, &p.kernel_w, &p.stride_h,
                                             &p.stride_w, &p.pad_h, &p.pad_w, k.workspace,
                                             s ? &f : nullptr);
}
#define YEW_DS_BLOCKED_ROWS(stem, family, suffix)                                         \
  YEW_PACK(stem##_pack##suffix, family##_pack_filter##suffix, src, group, kh, kw, dst)     \
  YEW_SIZE(stem##_packed##suffix, family##_packed_filter_bytes##suffix, group, kh, kw)
#define YEW_DS_BLOCKED_WORKSPACE(stem, family, suffix)                                    \
  YEW_SIZE(stem##_workspace##suffix, family##_workspace_bytes##suffix, n, group, kh, kw, sh, sw, \
           ph, pw, h, w)
YEW_DS_BLOCKED_ROWS(ds_blk2x3, conv_n16chw_general_ds_blk2x3, )
YEW_DS_BLOCKED_ROWS(ds_blk2x3, conv_n16chw_general_ds_blk2x3, _isa4096)
YEW_DS_BLOCKED_ROWS(ds_blk1x7, conv_n16chw_general_ds_blk1x7, )
YEW_DS_BLOCKED_ROWS(ds_blk2x3_dilation, conv_n16chw_general_ds_blk2x3_dilation, )
YEW_DS_BLOCKED_ROWS(ds_blk2x7, conv_n16chw_general_ds_blk2x7, )
YEW_DS_BLOCKED_ROWS(ds_blk4x5, conv_n16chw_general_ds_blk4x5, )
YEW_DS_BLOCKED_WORKSPACE(ds_blk2x3, conv_n16chw_general_ds_blk2x3, )
YEW_DS_BLOCKED_WORKSPACE(ds_blk2x3, conv_n16chw_general_ds_blk2x3, _isa4096)
YEW_DS_BLOCKED_WORKSPACE(ds_blk1x7, conv_n16chw_general_ds_blk1x7, )
YEW_DS_BLOCKED_WORKSPACE(ds_blk2x7, conv_n16chw_general_ds_blk2x7, )
YEW_DS_BLOCKED_WORKSPACE(ds_blk4x5, conv_n16chw_general_ds_blk4x5, )
#undef YEW_DS_BLOCKED_WORKSPACE
#undef YEW_DS_BLOCKED_ROWS
YEW_SIZE(ds_blk2x3_dilation_workspace, conv_n16chw_general_ds_blk2x3_dilation_workspace_bytes, n,
  group, kh, kw, sh, sw, ph, pw, dh, dw, h, w)
YEW_B_PACK(nchw_in_2x3, conv_n16chw_general_direct_blk2x3_nchw_in, )
YEW_B_PACKED(nchw_in_2x3, conv_n16chw_general_direct_blk2x3_nchw_in, )
YEW_B_WORKSPACE(nchw_in_2x3, conv_n16chw_general_direct_blk2x3_nchw_in, )

// The adapters of the rows in an argument order.
#define YEW_CONV_FAMILY(...)
#define YEW_CONV_FAMILY_A(family, level, stem, record) YEW_ORDER_A(stem, family, record)
#define YEW_CONV_FAMILY_B(family, level, stem, suffix, record) \
  YEW_ORDER_B(stem, family, suffix, record)
#include "yew/neuron/runtime/x86/kernels/conv_families.inc"
#undef YEW_CONV_FAMILY_B
#undef YEW_CONV_FAMILY_A
#undef YEW_CONV_FAMILY

#define conv_row_none nullptr
ConvFamilyRow rows[] = {
#define YEW_CONV_FAMILY(family, level, execute, workspace, packer, packed) \
  {#family, level, conv_row_##execute, conv_row_##workspace, conv_row_##packer, conv_row_##packed},
#define YEW_CONV_FAMILY_A(family, level, stem, record)                             \
  {#family, level, conv_row_##stem##_execute, conv_row_##stem##_workspace, \
   conv_row_##stem##_pack, conv_row_##stem##_packed},
#define YEW_CONV_FAMILY_B(family, level, stem, suffix, record)                          \
  {#family, level, conv_row_##stem##_execute##suffix, conv_row_##stem##_workspace##suffix, \
   conv_row_##stem##_pack##suffix, conv_row_##stem##_packed##suffix},
#include "yew/neuron/runtime/x86/kernels/conv_families.inc"
#undef YEW_CONV_FAMILY_B
#undef YEW_CONV_FAMILY_A
#undef YEW_CONV_FAMILY
};
#undef conv_row_none

}  // namespace

const char *convGemmCountPastInt32(int64_t cin, int64_t cout, int64_t kh, int64_t kw,
                                   int64_t outH, int64_t outW) {
  const int64_t K = cin * kh * kw, M = outH * outW;
  const struct {
    const char *what;
    int64_t a, b;
  } products[] = {{"column matrix", K, M}, {"output block", cout, M}, {"filter matrix", cout, K}};
  for (const auto &q : products) {
    int64_t v = 0;
    if (q.a < 0 || q.b < 0 || __builtin_mul_overflow(q.a, q.b, &v) || v > INT32_MAX) return q.what;
  }
  return nullptr;
}

ConvFamilyRow *findConvFamily(const char *family, uint64_t level) {
  for (ConvFamilyRow &row : rows)
    if (row.level == level && strcmp(row.family, family) == 0) return &row;
  return nullptr;
}

}  // namespace yew::neuron::runtime::x86
