// The convolution families of the build's list (runtime/conv_families.inc, made from each
// family's row x86/generated/<folder>/<family>_family.inc): their adapters from the uniform
// ConvCall to each family's own argument order, and the table findConvFamily reads.
//
// A row: YEW_CONV_FAMILY(registry name after "YEW3.x86.fp32.", class, family, header declaring
// its entries (beside the row), record, (level, order, entry suffix)...). The record is how the
// family reads the class's fusion record: rec(T) as the family's type T, or a conversion named
// below (nchw_in, depthwise); none for families without one. Each level names an argument order
// YEW_ORDER_<order> below, which writes the family's four adapters at that level from its entries
// <family>_execute<suffix>, _workspace_bytes, _pack_filter and _packed_filter_bytes; an order
// ending in _unbuilt has no execute (the family is not built yet: its class refuses to load).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "runtime/conv_family_headers.h"
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

namespace yew::neuron::runtime::x86 {

namespace {

namespace gen = yew::generated;

// The short record read field by field as the plain-input family's record: the convolution's
// factor from fuse_word's bits, one coefficient per residual from the fuse constant.
struct NchwInRecord {
  // Value-initialised, so the members the constructor does not copy stay zero, and the whole
  // record stays zero when the call has no record.
  gen::NchwInFusionRecord f{};
  // Borrowed from the call, not owned. It is kept after construction only so that get() can tell a
  // call with a record from one without.
  const FusionArgsShort *s;
  // The cast is unchecked: k.record is an untyped pointer here, so a row may name nchw_in only if
  // its class passes a FusionArgsShort. The adapter builds this object as a temporary inside the
  // argument list of the entry call, so it lives until that call returns.
  explicit NchwInRecord(const ConvCall &k) : s(static_cast<const FusionArgsShort *>(k.record)) {
    // A call without fusion carries no record. Leaving here avoids reading through null, and get()
    // then hands the entry a null pointer instead of a zeroed record.
    if (!s) return;
    f.flags = s->flags;
    f.fields.residual_count = s->addendCount;
    // Only the pointer is taken, so the addend array must outlive the entry call and hold at least
    // residual_count elements.
    f.fields.residuals = s->addends;
    // A byte copy keeps the bit pattern, where assigning from an integer word would convert its
    // value. The bits 0x3F800000 read as a 32-bit float are 1.0, while the conversion would give
    // 1065353216.0. The length is that of the destination, so fuseWord must be at least as wide.
    memcpy(&f.fields.conv_coeff, &s->fuseWord, sizeof f.fields.conv_coeff);
    // Shared with the caller like the addends, and indexed alongside them: coefficient i belongs
    // to residual i, so both arrays must cover residual_count entries.
    f.fields.residual_coeffs = s->fuseData;
    f.fields.dst_image_stride = s->outputImageStride;
  }
  // The result points into this object, so it is valid only while the temporary lives. An entry
  // may read it during the call but must not keep it.
  const gen::NchwInFusionRecord *get() const { return s ? &f : nullptr; }
};
// The short record as the depthwise family's: alpha from fuse_word's bits, the coefficients
// from the fuse constant.
struct DepthwiseRecord {
  // Starts zeroed for the same reason as in NchwInRecord: whatever the constructor leaves alone
  // has a defined value when the entry reads it.
  DepthwiseFusion f{};
  // Decides between a record and null in get(). The pointed-to record stays the caller's.
  const FusionArgsShort *s;
  // Follows the pattern of NchwInRecord, with the same demand on the row: the record behind
  // k.record must be a FusionArgsShort. The two structs differ in the names and nesting of the
  // target fields, so a change to the short record has to be carried into both.
  explicit DepthwiseRecord(const ConvCall &k) : s(static_cast<const FusionArgsShort *>(k.record)) {
    if (!s) return;
    // The conversion to unsigned is modulo 2^32, so the low 32 flag bits arrive unchanged even if
    // the source value is negative.
    f.flags = static_cast<uint32_t>(s->flags);
    f.count = s->addendCount;
    f.extra = s->addends;
    // Bits again, not value: alpha has to come out as the float whose representation was stored in
    // the word.
    memcpy(&f.alpha, &s->fuseWord, sizeof f.alpha);
    f.coefficients = s->fuseData;
    f.batch_stride = s->outputImageStride;
  }
  // Null means that no fusion record was given, which differs from a record with a count of zero.
  // The entry receives that distinction unchanged.
  const DepthwiseFusion *get() const { return s ? &f : nullptr; }
};

// The families that read the class's record as their own type: the same size, the same fields
// at the same places (blk1x7's fuseWord is its scale).
#define YEW_SAME_RECORD(A, a1, a2, T, t1, t2)                                            \
  static_assert(sizeof(A) == sizeof(gen::T) && offsetof(A, a1) == offsetof(gen::T, t1) && \
                    offsetof(A, a2) == offsetof(gen::T, t2),                              \
                "the two records differ");
// YEW_ARG_rec casts the class's record to the family's type without converting anything, so a
// layout difference would make the entry read wrong fields. These asserts stop the build when the
// size or one of the two named offsets differs. They compare just those, so the remaining fields
// must be kept in step by hand when either struct changes.
YEW_SAME_RECORD(DirectFusionArgs, storeMode, addend, ConvN16chwF1s1PostOps, store_choice, data)
YEW_SAME_RECORD(FusionArgs, addends, outputImageStride, ConvFusionRecord, extra_inputs,
                dst_image_stride)
YEW_SAME_RECORD(FusionArgs, addends, outputImageStride, Blk1x7FusionRecord, extra_inputs,
                out_image_stride)
YEW_SAME_RECORD(FusionArgs, addends, outputImageStride, Blk2x3Fusion, extra, dst_image_stride)
YEW_SAME_RECORD(DilationFusionArgs, addend, outputImageStride, blk2x3_dilation_fusion_args,
                addend, dst_image_stride)
YEW_SAME_RECORD(FusionArgs, addends, outputImageStride, ConvFusionParam, residuals,
                dst_image_stride)
#undef YEW_SAME_RECORD

// An adapter names the entry and its arguments by these tokens, and YEW_EXECUTE / YEW_SIZE /
// YEW_PACK write it. Integers pass by address, val(t) by value; rec(T), nchw_in and depthwise
// are the record as the row reads it.
#define YEW_ARG_in k.input
#define YEW_ARG_out k.output
#define YEW_ARG_filter k.filter
#define YEW_ARG_bias k.bias
#define YEW_ARG_ws k.workspace
#define YEW_ARG_rec(T) static_cast<const gen::T *>(k.record)
#define YEW_ARG_nchw_in NchwInRecord(k).get()
#define YEW_ARG_depthwise DepthwiseRecord(k).get()
#define YEW_ARG_src source
#define YEW_ARG_dst destination
#define YEW_ARG_0 0
#define YEW_ARG_n &k.n
#define YEW_ARG_c &k.c
#define YEW_ARG_h &k.h
#define YEW_ARG_w &k.w
#define YEW_ARG_outH &k.outH
#define YEW_ARG_outW &k.outW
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
#define YEW_ARG_val(t) *YEW_ARG_##t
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
#define YEW_ARGS_21(a, ...) YEW_ARG(a), YEW_ARGS_20(__VA_ARGS__)
#define YEW_COUNT(...)                                                                            \
  YEW_COUNT_AT(__VA_ARGS__, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, \
               2, 1, )
#define YEW_COUNT_AT(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, \
                     _18, _19, _20, _21, n, ...)                                                 \
  n
#define YEW_CAT(a, b) YEW_CAT_(a, b)
#define YEW_CAT_(a, b) a##b
#define YEW_ARGS(...) YEW_CAT(YEW_ARGS_, YEW_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define YEW_FN(F, L, part) conv_row_##F##_##L##_##part
#define YEW_EXECUTE(fn, entry, ...)               \
  void fn(const ConvCall &k) {                    \
    [[maybe_unused]] const ConvParam &p = *k.param; \
    gen::entry(YEW_ARGS(__VA_ARGS__));            \
  }
// Plain or fused ReLU by bit 0: the family's entry or its _relu_ entry.
#define YEW_EXECUTE_RELU(fn, F, S, ...)                                                  \
  void fn(const ConvCall &k) {                                                           \
    const ConvParam &p = *k.param;                                                       \
    ((p.fuse_flags & kFuseRelu) ? gen::F##_relu_execute##S : gen::F##_execute##S)(YEW_ARGS( \
        __VA_ARGS__));                                                                   \
  }
#define YEW_SIZE(fn, entry, ...)                    \
  int64_t fn(const ConvCall &k) {                   \
    [[maybe_unused]] const ConvParam &p = *k.param; \
    return gen::entry(YEW_ARGS(__VA_ARGS__));       \
  }
#define YEW_PACK(fn, entry, ...)                                            \
  void fn(const ConvCall &k, const float *source, float *destination) {     \
    [[maybe_unused]] const ConvParam &p = *k.param;                         \
    gen::entry(YEW_ARGS(__VA_ARGS__));                                      \
  }
// A column the family lacks.
#define YEW_NONE(F, L, part) constexpr decltype(nullptr) YEW_FN(F, L, part) = nullptr;

// The blocked families' two shared argument orders: A (sizes group first) and B (the tensors
// first, sizes by filter then plane).
#define YEW_A_EXECUTE(F, L, S, R)                                                            \
  YEW_EXECUTE(YEW_FN(F, L, execute), F##_execute##S, in, n, cin, group, h, w, cout, kh, kw, sh, \
              sw, ph, pw, filter, bias, ws, out, R)
#define YEW_A_WORKSPACE(F, L, S)                                                               \
  YEW_SIZE(YEW_FN(F, L, workspace), F##_workspace_bytes##S, group, cout, cin, kh, kw, h, w, sh, \
           sw, ph, pw)
#define YEW_A_PACK(F, L, S) \
  YEW_PACK(YEW_FN(F, L, pack), F##_pack_filter##S, src, group, cout, cin, kh, kw, dst)
#define YEW_A_PACKED(F, L, S) \
  YEW_SIZE(YEW_FN(F, L, packed), F##_packed_filter_bytes##S, group, cin, cout, kh, kw)
#define YEW_ORDER_A(F, L, S, R) \
  YEW_A_EXECUTE(F, L, S, R) YEW_A_WORKSPACE(F, L, S) YEW_A_PACK(F, L, S) YEW_A_PACKED(F, L, S)
#define YEW_ORDER_A_unbuilt(F, L, S, R) \
  YEW_NONE(F, L, execute) YEW_A_WORKSPACE(F, L, S) YEW_A_PACK(F, L, S) YEW_A_PACKED(F, L, S)
#define YEW_B_WORKSPACE(F, L, S)                                                               \
  YEW_SIZE(YEW_FN(F, L, workspace), F##_workspace_bytes##S, n, group, kh, kw, sh, sw, ph, pw, h, \
           w, cout, cin)
#define YEW_B_FILTER(F, L, S)                                                              \
  YEW_PACK(YEW_FN(F, L, pack), F##_pack_filter##S, src, cout, cin, kh, kw, dst)             \
  YEW_SIZE(YEW_FN(F, L, packed), F##_packed_filter_bytes##S, cout, cin, kh, kw)
#define YEW_ORDER_B(F, L, S, R)                                                                \
  YEW_EXECUTE(YEW_FN(F, L, execute), F##_execute##S, in, out, filter, bias, n, group, cin, h, w, \
              cout, kh, kw, sh, sw, ph, pw, ws, R)                                             \
  YEW_B_WORKSPACE(F, L, S) YEW_B_FILTER(F, L, S)
#define YEW_ORDER_B_unbuilt(F, L, S, R) \
  YEW_NONE(F, L, execute) YEW_B_WORKSPACE(F, L, S) YEW_B_FILTER(F, L, S)
// A, with a per-group packed filter whose float count leaves int32 given no valid size.
bool blk2x3PackedFits(const ConvCall &k) {
  // Called from the packed-size adapter ahead of the family's own size entry, and computes in 64
  // bits what has to fit in 32.
  const ConvParam &p = *k.param;
  // The input block is 64 channels, or all of them when there are fewer. With 10 input channels b
  // is 10, so a small filter is not padded up to 64.
  const int64_t b = std::min<int64_t>(k.cin, 64);
  // With no input channels b would be 0 and the rounding below would divide by it. Zero and
  // negative counts are therefore reported as not fitting.
  if (b < 1) return false;
  // Input channels round up to a multiple of b and output channels to a multiple of 16. For cin
  // 100, cout 20 and a 3x3 kernel, b is 64, the inputs become 163 / 64 * 64 = 128 and the outputs
  // 35 / 16 * 16 = 32, which gives 128 * 32 * 9 = 36864 floats. Since b is 64-bit and cout is
  // widened, the products are formed in 64 bits.
  const int64_t floats = (k.cin + b - 1) / b * b * ((int64_t{k.cout} + 15) / 16 * 16) *
                         p.kernel_h * p.kernel_w;
  // The bound is on the number of floats, not bytes, so a filter that passes may still take up to
  // four times INT32_MAX bytes. A count equal to INT32_MAX is accepted.
  return floats <= INT32_MAX;
}
// Only the packed size differs from order A. The size entry is not called at all when the count
// does not fit, and -1 is returned in its place. The pack adapter makes no such test, so the size
// must be asked for, and accepted, before packing.
#define YEW_ORDER_A_packed_in_int32(F, L, S, R)                                         \
  YEW_A_EXECUTE(F, L, S, R) YEW_A_WORKSPACE(F, L, S) YEW_A_PACK(F, L, S)                \
  int64_t YEW_FN(F, L, packed)(const ConvCall &k) {                                     \
    const ConvParam &p = *k.param;                                                      \
    if (!blk2x3PackedFits(k)) return -1;                                                \
    return gen::F##_packed_filter_bytes##S(&p.group, &k.cin, &k.cout, &p.kernel_h,      \
                                           &p.kernel_w);                                \
  }
// The dilated blocked order: B with the dilations after the pads; the filter packed per group
// (dilated) or as one group, in order B (dilated_one_group).
#define YEW_DILATED_RUN(F, L, S, R)                                                            \
  YEW_EXECUTE(YEW_FN(F, L, execute), F##_execute##S, in, out, filter, bias, n, group, cin, h, w, \
              cout, kh, kw, sh, sw, ph, pw, dh, dw, ws, R)                                     \
  YEW_SIZE(YEW_FN(F, L, workspace), F##_workspace_bytes##S, n, group, kh, kw, sh, sw, ph, pw, dh, \
           dw, h, w, cout, cin)
// The pack arguments match order A, but the size entry takes cout before cin where YEW_A_PACKED
// passes cin before cout. That is why the size is spelled out here; swapping in the shared macro
// would compile and exchange the two channel counts.
#define YEW_ORDER_dilated(F, L, S, R)                 \
  YEW_DILATED_RUN(F, L, S, R) YEW_A_PACK(F, L, S)     \
  YEW_SIZE(YEW_FN(F, L, packed), F##_packed_filter_bytes##S, group, cout, cin, kh, kw)
// Neither filter entry receives the group, so the packed size and the packing describe a single
// group's filter, while execute and workspace are still given the group count.
#define YEW_ORDER_dilated_one_group(F, L, S, R) YEW_DILATED_RUN(F, L, S, R) YEW_B_FILTER(F, L, S)
// The per-channel blocked order (C is the group).
#define YEW_DS_FILTER(F, L, S)                                                     \
  YEW_PACK(YEW_FN(F, L, pack), F##_pack_filter##S, src, group, kh, kw, dst)          \
  YEW_SIZE(YEW_FN(F, L, packed), F##_packed_filter_bytes##S, group, kh, kw)
// No cin or cout appears, because in a per-channel convolution the group count already gives the
// channels. The plane size comes last, after the pads.
#define YEW_DS_WORKSPACE(F, L, S)                                                              \
  YEW_SIZE(YEW_FN(F, L, workspace), F##_workspace_bytes##S, n, group, kh, kw, sh, sw, ph, pw, h, \
           w)
// The sizes go to the entry as addresses, so two exchanged arguments of the same type still
// compile. When an entry's signature changes, its order here has to be compared argument by
// argument.
#define YEW_ORDER_DS(F, L, S, R)                                                                 \
  YEW_EXECUTE(YEW_FN(F, L, execute), F##_execute##S, in, out, filter, bias, n, group, h, w, kh,   \
              kw, sh, sw, ph, pw, ws, R)                                                         \
  YEW_DS_FILTER(F, L, S) YEW_DS_WORKSPACE(F, L, S)
// The execute column becomes a null constant under the usual name, so the table row still
// compiles, and the filter and workspace columns work as in the built order.
#define YEW_ORDER_DS_unbuilt(F, L, S, R) \
  YEW_NONE(F, L, execute) YEW_DS_FILTER(F, L, S) YEW_DS_WORKSPACE(F, L, S)
// The dilations enter the workspace size, between the pads and the plane size. The filter macros
// are the undilated ones, because dilation spreads the kernel's taps apart without adding weights.
#define YEW_ORDER_DS_dilated_unbuilt(F, L, S, R)                                                  \
  YEW_NONE(F, L, execute) YEW_DS_FILTER(F, L, S)                                                  \
  YEW_SIZE(YEW_FN(F, L, workspace), F##_workspace_bytes##S, n, group, kh, kw, sh, sw, ph, pw, dh, \
           dw, h, w)
// The 1x1 stride-1 n16chw order.
#define YEW_F1S1_SIZES(F, L, S)                                                 \
  YEW_SIZE(YEW_FN(F, L, workspace), F##_workspace_bytes##S, cout)                 \
  YEW_PACK(YEW_FN(F, L, pack), F##_pack_filter##S, src, cout, cin, dst)           \
  YEW_SIZE(YEW_FN(F, L, packed), F##_packed_filter_bytes##S, cout, cin)
// Kernel, strides and pads are not passed, so the entry cannot notice a convolution of another
// shape: the caller has to have matched 1x1 with stride 1 already. The workspace depends on the
// output channels alone.
#define YEW_ORDER_f1s1(F, L, S, R)                                                             \
  YEW_EXECUTE(YEW_FN(F, L, execute), F##_execute##S, in, out, filter, bias, n, group, cin, h, w, \
              cout, ws, R)                                                                     \
  YEW_F1S1_SIZES(F, L, S)
// Shares the size and pack adapters with the built order, so a level can change from unbuilt to
// built by changing the order's name in its row.
#define YEW_ORDER_f1s1_unbuilt(F, L, S, R) YEW_NONE(F, L, execute) YEW_F1S1_SIZES(F, L, S)
// The fused n16chw Winograd order: a size of 0 is one past 64 bits.
#define YEW_ORDER_fused_winograd(F, L, S, R)                                                     \
  YEW_EXECUTE(YEW_FN(F, L, execute), F##_execute##S, in, n, cin, group, h, w, cout, ph, pw,      \
              filter, bias, ws, out, R)                                                          \
  int64_t YEW_FN(F, L, workspace)(const ConvCall &k) {                                           \
    const ConvParam &p = *k.param;                                                               \
    const int64_t bytes = gen::F##_workspace_bytes##S(&k.n, &p.group, &k.cout, &k.cin, &k.h, &k.w, \
                                                      &p.pad_h, &p.pad_w);                         \
    return bytes > 0 ? bytes : -1;                                                               \
  }                                                                                              \
  YEW_PACK(YEW_FN(F, L, pack), F##_transform_filter##S, src, group, cout, cin, dst)              \
  int64_t YEW_FN(F, L, packed)(const ConvCall &k) {                                              \
    const int64_t bytes = gen::F##_transformed_filter_bytes##S(&k.param->group, &k.cin, &k.cout); \
    return bytes > 0 ? bytes : -1;                                                               \
  }

// The nchw families' orders.
#define YEW_ORDER_direct(F, L, S, R)                                                            \
  YEW_EXECUTE(YEW_FN(F, L, execute), F##_execute##S, in, val(n), val(group), val(h), val(w),    \
              val(cin), val(sh), val(sw), val(ph), val(pw), 0, filter, val(kh), val(kw),        \
              val(cout), ws, out, bias)                                                         \
  YEW_SIZE(YEW_FN(F, L, workspace), F##_workspace_bytes##S, val(h), val(w), val(cin), val(sh),  \
           val(sw), val(ph), val(pw), val(kh), val(kw), val(cout))                              \
  YEW_PACK(YEW_FN(F, L, pack), F##_pack_filter##S, src, val(num_output), val(c), val(kh),       \
           val(kw), val(sh), val(sw), dst)                                                      \
  YEW_SIZE(YEW_FN(F, L, packed), F##_packed_filter_bytes##S, val(c), val(num_output), val(kh),  \
           val(kw))
// The workspace entry gives its results through two pointers instead of a return value, so its
// adapter is written out by hand. Both variables start at 0, so they hold defined values before
// the call, and bytes is widened to 64 bits on return. Unlike the blocked orders, execute also
// takes the output plane size.
#define YEW_ORDER_ds(F, L, S, R)                                                                  \
  YEW_EXECUTE(YEW_FN(F, L, execute), F##_execute##S, val(n), val(group), val(h), val(w),          \
              val(outH), val(outW), val(kh), val(kw), val(ph), val(pw), val(sh), val(sw), in, 0,  \
              filter, bias, ws, out)                                                              \
  int64_t YEW_FN(F, L, workspace)(const ConvCall &k) {                                            \
    const ConvParam &p = *k.param;                                                                \
    int32_t applicable = 0, bytes = 0;                                                            \
    gen::F##_workspace_bytes##S(k.h, k.w, p.kernel_h, p.kernel_w, p.stride_h, p.stride_w,         \
                                p.pad_h, p.pad_w, p.group, &applicable, &bytes);                  \
    return bytes;                                                                                 \
  }                                                                                               \
  YEW_PACK(YEW_FN(F, L, pack), F##_pack_filter##S, src, val(kh), val(kw), val(group), dst)        \
  YEW_SIZE(YEW_FN(F, L, packed), F##_packed_filter_bytes##S, val(kh), val(kw), val(group))
// Execute takes no workspace argument, and the workspace column is null rather than a function
// that returns 0. Code that reads such a row has to test the column before calling through it.
#define YEW_ORDER_implict_gemm(F, L, S, R)                                                      \
  YEW_EXECUTE(YEW_FN(F, L, execute), F##_execute##S, in, val(n), val(group), val(h), val(w),    \
              val(outH), val(outW), val(cin), val(sh), val(sw), val(ph), val(pw), 0, filter,    \
              val(kh), val(kw), val(cout), out, bias)                                           \
  YEW_NONE(F, L, workspace)                                                                     \
  YEW_PACK(YEW_FN(F, L, pack), F##_pack_filter##S, src, val(cout), val(cin), val(kh), val(kw),  \
           val(group), val(sh), val(sw), dst)                                                   \
  YEW_SIZE(YEW_FN(F, L, packed), F##_packed_filter_bytes##S, val(cin), val(cout), val(kh),      \
           val(kw), val(group))
// The 1x1 nchw family writes nothing for another filter or stride pair, and takes the plane size
// and Cin_g x Cout4 as 32-bit products: such a convolution has no valid size.
#define YEW_ORDER_direct_f1sn(F, L, S, R)                                                         \
  YEW_EXECUTE_RELU(YEW_FN(F, L, execute), F, S, in, n, group, h, w, sh, sw, cin, filter, bias,    \
                   cout, ws, out)                                                                 \
  int64_t YEW_FN(F, L, workspace)(const ConvCall &k) {                                            \
    const ConvParam &p = *k.param;                                                                \
    if (!gen::F##_supported##S(&p.kernel_h, &p.kernel_w, &p.stride_h, &p.stride_w) ||             \
        int64_t{k.h} * k.w > INT32_MAX)                                                           \
      return -1;                                                                                  \
    const int64_t bytes = gen::F##_workspace_bytes##S(&k.cin, &k.cout, &k.n, &p.group, &k.h,      \
                                                      &k.w, &p.stride_h, &p.stride_w);            \
    return bytes > 0 || k.cin == 0 ? bytes : -1;                                                  \
  }                                                                                               \
  YEW_PACK(YEW_FN(F, L, pack), F##_pack_filter##S, src, group, cout, cin, dst)                    \
  int64_t YEW_FN(F, L, packed)(const ConvCall &k) {                                               \
    const ConvParam &p = *k.param;                                                                \
    if (!gen::F##_supported##S(&p.kernel_h, &p.kernel_w, &p.stride_h, &p.stride_w) ||             \
        int64_t{k.cin} * ((int64_t{k.cout} + 3) / 4 * 4) > INT32_MAX)                             \
      return -1;                                                                                  \
    return gen::F##_packed_filter_bytes##S(&p.group, &k.cin, &k.cout);                            \
  }
// The general direct family at the FMA level, and its isa4096 level, which packs and sizes its
// 32-channel blocks and computes nothing (no processor record offers it).
#define YEW_GENERAL_DIRECT_FILTER(F, L, S)                                                     \
  YEW_PACK(YEW_FN(F, L, pack), F##_pack_filter##S, src, group, cout, cin, kh, kw, dst)          \
  YEW_SIZE(YEW_FN(F, L, packed), F##_packed_filter_bytes##S, group, cin, cout, kh, kw)
// The ReLU choice is made in the adapter from the fuse flags, so the record R is not passed on.
// The workspace size takes neither the batch nor the output channels.
#define YEW_ORDER_general_direct(F, L, S, R)                                                       \
  YEW_EXECUTE_RELU(YEW_FN(F, L, execute), F, S, in, out, ws, filter, bias, n, group, cin, cout, h, \
                   w, kh, kw, sh, sw, ph, pw)                                                      \
  YEW_SIZE(YEW_FN(F, L, workspace), F##_workspace_bytes##S, cin, kh, kw, h, w, sh, sw, ph, pw)     \
  YEW_GENERAL_DIRECT_FILTER(F, L, S)
// Same family name as the FMA level but a different argument order: execute runs as in order A
// without the record, and the workspace size begins with group and cout. The two levels can
// therefore share only the filter adapters.
#define YEW_ORDER_general_direct_isa4096(F, L, S, R)                                             \
  YEW_EXECUTE_RELU(YEW_FN(F, L, execute), F, S, in, n, cin, group, h, w, cout, kh, kw, sh, sw,   \
                   ph, pw, filter, bias, ws, out)                                                \
  YEW_SIZE(YEW_FN(F, L, workspace), F##_workspace_bytes##S, group, cout, cin, kh, kw, h, w, sh,  \
           sw, ph, pw)                                                                           \
  YEW_GENERAL_DIRECT_FILTER(F, L, S)
// The non-fused Winograd families on nchw tensors: a size of 0 is a shape they decline.
#define YEW_ORDER_winograd_nchw(F, L, S, R)                                                       \
  YEW_EXECUTE_RELU(YEW_FN(F, L, execute), F, S, in, n, group, cin, cout, h, w, ph, pw, filter,    \
                   bias, ws, out)                                                                 \
  int64_t YEW_FN(F, L, workspace)(const ConvCall &k) {                                            \
    const ConvParam &p = *k.param;                                                                \
    if (!gen::F##_supported##S(&p.kernel_h, &p.kernel_w, &p.stride_h, &p.stride_w)) return -1;    \
    const int32_t bytes =                                                                         \
        gen::F##_workspace_bytes##S(&k.n, &k.h, &k.w, &k.cin, &p.pad_h, &p.pad_w, &k.cout);       \
    return bytes > 0 ? bytes : -1;                                                                \
  }                                                                                               \
  YEW_PACK(YEW_FN(F, L, pack), F##_transform_filter##S, src, cin, cout, group, dst)               \
  int64_t YEW_FN(F, L, packed)(const ConvCall &k) {                                               \
    const ConvParam &p = *k.param;                                                                \
    if (!gen::F##_supported##S(&p.kernel_h, &p.kernel_w, &p.stride_h, &p.stride_w)) return -1;    \
    const int32_t bytes = gen::F##_transformed_filter_bytes##S(&p.group, &k.cin, &k.cout);        \
    return bytes > 0 ? bytes : -1;                                                                \
  }
// The convolution by im2col and GEMM: a workspace of counts past int32 is no valid size. The
// packed level sizes its blocks and multiplies nothing (no processor record offers it); the
// others take the filter as stored (packing copies it).
#define YEW_GEMM_RUN(F, L, S)                                                                     \
  YEW_EXECUTE_RELU(YEW_FN(F, L, execute), F, S, in, out, ws, filter, bias, h, w, outH, outW, n,   \
                   group, cin, cout, kh, kw, sh, sw, ph, pw, dh, dw)                              \
  int64_t YEW_FN(F, L, workspace)(const ConvCall &k) {                                            \
    const ConvParam &p = *k.param;                                                                \
    if (convGemmCountPastInt32(k.cin, k.cout, p.kernel_h, p.kernel_w, k.outH, k.outW)) return -1; \
    return gen::F##_workspace_bytes##S(&k.n, &p.group, &k.outH, &k.outW, &k.cin, &p.kernel_h,     \
                                       &p.kernel_w, &p.stride_h, &p.stride_w, &p.pad_h, &p.pad_w); \
  }
// The destination comes directly after the source in this pack entry, not last as in the other
// orders. Both are float pointers, but the source is const, so the order still has to follow the
// entry's declaration.
#define YEW_ORDER_gemm_packed(F, L, S, R)                                                    \
  YEW_GEMM_RUN(F, L, S)                                                                      \
  YEW_PACK(YEW_FN(F, L, pack), F##_pack_filter##S, src, dst, group, cin, cout, kh, kw)        \
  YEW_SIZE(YEW_FN(F, L, packed), F##_packed_filter_bytes##S, group, cin, cout, kh, kw)
// Serves both as the reported packed size and as the length gemmCopy copies, so the buffer
// allocated from one matches the bytes written by the other.
int64_t gemmCopied(const ConvCall &k) {
  const ConvParam &p = *k.param;
  // The total output count times the input channels of one group covers the filters of all groups,
  // so no group factor is needed. The final 4 is the size of a float: 64 outputs, 32 input
  // channels and a 3x3 kernel give 64 * 32 * 9 * 4 = 73728 bytes. Widening the first factor keeps
  // the whole product in 64 bits.
  return int64_t{p.num_output} * k.cin * p.kernel_h * p.kernel_w * 4;
}
// Has the signature of the generated pack adapters so that the table can hold it. The destination
// must have room for gemmCopied(k) bytes.
void gemmCopy(const ConvCall &k, const float *source, float *destination) {
  // memcpy needs ranges that do not overlap, so packing in place is not possible. The sizes must
  // not be negative either, since the cast would turn a negative byte count into a huge one.
  memcpy(destination, source, static_cast<size_t>(gemmCopied(k)));
}
// The filter does not depend on the family here, so both columns are constants that point to the
// shared functions. They carry the usual YEW_FN names, and the table expands them like any other
// adapter.
#define YEW_ORDER_gemm_copied(F, L, S, R)            \
  YEW_GEMM_RUN(F, L, S)                              \
  constexpr auto YEW_FN(F, L, pack) = gemmCopy;      \
  constexpr auto YEW_FN(F, L, packed) = gemmCopied;
// The fully connected layer's filter: channels x height x width features per image; packing and
// sizes only.
int32_t fcFeatures(const ConvCall &k) {
  // Widening the first factor makes the product 64-bit, so the test below sees the true count. A
  // 512 x 7 x 7 input gives 25088 features.
  const int64_t K = int64_t{k.c} * k.h * k.w;
  // The entries take the feature count by the address of an int32, so a larger one cannot be
  // passed on. Here -1 stands for that case; a count of 0 is returned as it is.
  return K > INT32_MAX ? -1 : static_cast<int32_t>(K);
}
// The row exists for its filter alone, so the two run columns are null. The size adapter turns an
// unrepresentable feature count into -1, whereas pack hands K on without a test. As a result the
// size has to be asked for first, and packing done only when it is not negative.
#define YEW_ORDER_fc_original(F, L, S, R)                                                         \
  YEW_NONE(F, L, execute) YEW_NONE(F, L, workspace)                                               \
  void YEW_FN(F, L, pack)(const ConvCall &k, const float *source, float *destination) {           \
    const int32_t K = fcFeatures(k);                                                              \
    gen::F##_original_filter_pack_filter##S(source, &k.param->num_output, &K, destination);       \
  }                                                                                               \
  int64_t YEW_FN(F, L, packed)(const ConvCall &k) {                                               \
    const int32_t K = fcFeatures(k);                                                              \
    return K < 0 ? -1 : gen::F##_original_filter_packed_filter_bytes##S(&k.param->num_output, &K); \
  }

// Each (level, order, suffix) of a row, as M(family, record, level, order, suffix).
#define YEW_OPEN(...) __VA_ARGS__
// The extra step is needed because a macro's arguments are separated before its body is expanded.
// By the time M is called, the level's three parts have become separate arguments, where a direct
// call would see them as one.
#define YEW_AT(M, F, R, ...) M(F, R, __VA_ARGS__)
// Writing YEW_OPEN in front of the parenthesised entry e turns it into a macro call that removes
// the parentheses. For e = (avx_fma, A, _x) this gives YEW_AT(M, F, R, avx_fma, A, _x) and then
// M(F, R, avx_fma, A, _x).
#define YEW_LEVEL(M, F, R, e) YEW_AT(M, F, R, YEW_OPEN e)
// Ends the chain of YEW_LEVELS_n, each of which expands its first level and passes the rest to the
// next smaller one. Nothing is put between the expansions, so M must produce complete text by
// itself: whole definitions for the adapters, an initialiser with its trailing comma for the
// table.
#define YEW_LEVELS_1(M, F, R, e) YEW_LEVEL(M, F, R, e)
#define YEW_LEVELS_2(M, F, R, e, ...) YEW_LEVEL(M, F, R, e) YEW_LEVELS_1(M, F, R, __VA_ARGS__)
// Three levels are the longest row that has a macro. A family with a fourth needs a YEW_LEVELS_4
// of the same form.
#define YEW_LEVELS_3(M, F, R, e, ...) YEW_LEVEL(M, F, R, e) YEW_LEVELS_2(M, F, R, __VA_ARGS__)
// YEW_COUNT counts a parenthesised level as one argument, since commas inside parentheses do not
// separate macro arguments. Two levels therefore select YEW_LEVELS_2, however many parts each
// holds.
#define YEW_LEVELS(M, F, R, ...) YEW_CAT(YEW_LEVELS_, YEW_COUNT(__VA_ARGS__))(M, F, R, __VA_ARGS__)

// Pasting O selects the argument order, so an order name without a matching YEW_ORDER_ macro fails
// to compile. The parameters also change places here: the levels arrive as (F, R, L, O, S) and the
// orders expect (F, L, S, R).
#define YEW_ADAPTERS(F, R, L, O, S) YEW_ORDER_##O(F, L, S, R)
// First of two readings of the same list. This one defines the adapter functions and must come
// before the table, whose rows refer to them by name. The registry name, class and header of a row
// are not used in either reading.
#define YEW_CONV_FAMILY(name, cls, F, header, R, ...) YEW_LEVELS(YEW_ADAPTERS, F, R, __VA_ARGS__)
#include "runtime/conv_families.inc"
#undef YEW_CONV_FAMILY

// One element per level of each family, in the order of the list. The array is not const, and
// findConvFamily gives out pointers into it, so a change made through such a pointer is seen by
// later lookups. Nothing here synchronises such changes.
ConvFamilyRow rows[] = {
#define YEW_ROW(F, R, L, O, S)                                                         \
  {#F, isa::L, YEW_FN(F, L, execute), YEW_FN(F, L, workspace), YEW_FN(F, L, pack), \
   YEW_FN(F, L, packed)},
#define YEW_CONV_FAMILY(name, cls, F, header, R, ...) YEW_LEVELS(YEW_ROW, F, R, __VA_ARGS__)
#include "runtime/conv_families.inc"
#undef YEW_CONV_FAMILY
#undef YEW_ROW
};

}  // namespace

// Returns the name of the first product that does not fit, or null when all three do. The GEMM
// workspace adapters use it as a truth value and answer -1 for a non-null result, while the text
// lets a caller say which matrix was too large.
const char *convGemmCountPastInt32(int64_t cin, int64_t cout, int64_t kh, int64_t kw,
                                   int64_t outH, int64_t outW) {
  // K is the number of weights behind one output value and M the number of output positions. With
  // cin 64, a 3x3 kernel and a 2000 x 2000 output, K is 576 and M is 4000000.
  const int64_t K = cin * kh * kw, M = outH * outW;
  // Listed in the order of reporting: when several products are too large, the earliest one is
  // named.
  const struct {
    const char *what;
    int64_t a, b;
  } products[] = {{"column matrix", K, M}, {"output block", cout, M}, {"filter matrix", cout, K}};
  // With K = 576 and M = 4000000 the first product is 2304000000, above INT32_MAX (2147483647), so
  // the loop ends at once with "column matrix".
  for (const auto &q : products) {
    int64_t v = 0;
    // Negative factors are turned away first because two of them would multiply to a positive,
    // plausible count. The builtin reports a product that leaves 64 bits, in which case v holds a
    // wrapped value, so its result has to be tested before v is compared. The limit applies to
    // element counts, not bytes.
    if (q.a < 0 || q.b < 0 || __builtin_mul_overflow(q.a, q.b, &v) || v > INT32_MAX) return q.what;
  }
  // Null is the success value here, the reverse of what a pointer result usually suggests.
  return nullptr;
}

// The result points into the static table, so it stays valid for the life of the program and must
// not be freed. The family name is compared by content and must not be null.
ConvFamilyRow *findConvFamily(const char *family, uint64_t level) {
  // A linear search in list order, so if two rows had the same family and level the first would be
  // found. The level has to be equal, not merely contained: a mask that combines several levels
  // matches no row unless a row holds that same value.
  for (ConvFamilyRow &row : rows)
    if (row.level == level && strcmp(row.family, family) == 0) return &row;
  // No row for this pair, either because the family is unknown or because it has no entry at this
  // level. The two cases look the same to the caller, who must test for null before using the
  // columns.
  return nullptr;
}

}  // namespace yew::neuron::runtime::x86
