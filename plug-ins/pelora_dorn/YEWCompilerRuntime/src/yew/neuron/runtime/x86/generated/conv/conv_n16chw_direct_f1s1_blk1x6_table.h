// The 1x1 stride-1 n16chw convolution with 1x6 tiles: the entries, the eight drivers and their
// selectors, the 112 micro-kernels of conv_n16chw_direct_f1s1_blk1x6_kernels.inc and the row
// records that the selectors, the drivers and the tests read. AVX with FMA; scalars by
// address; nothing is validated or reported.
//
// Micro-kernel contract: (in, add, out, filter, bias, &mode, &icl, &plane). The tile is w pixels
// by R channels of one output channel block (out + p 16 + r); the input channels of the block
// lie in whole 16-channel groups plane floats apart; the filter row of input channel c is at
// filter + 16 c. Mode bit 0 starts from the bias (else from the stored sums), bit 1 applies the
// post-operation (add before ReLU; the ReLU keeps NaN and -0). One fused multiply-add per input
// channel in increasing order, so later blocks continue the chain of the stored partial sums.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_N16CHW_DIRECT_F1S1_BLK1X6_TABLE_H
#define YEW_RUNTIME_X86_GENERATED_CONV_N16CHW_DIRECT_F1S1_BLK1X6_TABLE_H

#include <stdint.h>

#define YNCR_BLK1X6_MK_ARGS                                                                 \
  const float *in, const float *add, float *out, const float *filter, const float *bias,    \
      const int64_t *mode, const int64_t *icl, const int64_t *plane
#define YNCR_BLK1X6_SELECT_ARGS                                                             \
  const float *in, const float *add, float *out, const float *filter, const float *bias,    \
      int64_t ocw, int64_t w, const int64_t *mode, const int64_t *icl, const int64_t *plane
#define YNCR_BLK1X6_DRIVER_ARGS                                                             \
  const float *input, float *output, const float *filter, const float *bias,                \
      const int32_t *N, const int32_t *group, const int32_t *ic_per_group, const int32_t *H, \
      const int32_t *W, const int32_t *oc_per_group, const int32_t *flags,                   \
      const int32_t *plan, float *workspace, const ConvN16chwF1s1PostData *post_data

#define YNCR_BLK1X6_FORM_any
#define YNCR_BLK1X6_FORM_ic16 _ic16
#define YNCR_BLK1X6_PASTE_(a, b, c, d, e, f) a##b##c##d##e##f
#define YNCR_BLK1X6_PASTE(a, b, c, d, e, f) YNCR_BLK1X6_PASTE_(a, b, c, d, e, f)
#define YNCR_BLK1X6_VARIANT(stores, post) conv_n16chw_direct_f1s1_blk1x6_##stores##_##post
#define YNCR_BLK1X6_NAME(stores, post, R, w, form)                                      \
  YNCR_BLK1X6_PASTE(YNCR_BLK1X6_VARIANT(stores, post), _oc, R, _w, w, YNCR_BLK1X6_FORM_##form)
#define YNCR_BLK1X6_SELECT_NAME(stores, post) \
  YNCR_BLK1X6_PASTE(YNCR_BLK1X6_VARIANT(stores, post), _select, , , , )
#define YNCR_BLK1X6_STR_(x) #x
#define YNCR_BLK1X6_STR(x) YNCR_BLK1X6_STR_(x)

// The eight variants: X(stores, post).
#define YNCR_BLK1X6_VARIANTS(X) \
  X(ntstore, addrelu)           \
  X(store, addrelu)             \
  X(ntstore, relu)              \
  X(store, relu)                \
  X(ntstore, add)               \
  X(store, add)                 \
  X(ntstore, none)              \
  X(store, none)

namespace yew::generated {

// The post-operation record of the entry (the kernel class's DirectFusionArgs), fields in order
// without gaps; the drivers get the last two fields.
#pragma pack(push, 4)
struct ConvN16chwF1s1PostData {
  const float *add;             // the add operand, dense n16chw of the output's shape
  int64_t output_image_stride;  // floats, with flag 0x20
};
struct ConvN16chwF1s1PostOps {
  int32_t flags;         // bit 0 ReLU, bit 1 add, bit 5 output in a channel slice
  int32_t reserved;      // not read
  int32_t store_choice;  // -1 automatic, 0 ordinary stores, other values streaming stores
  ConvN16chwF1s1PostData data;
};
#pragma pack(pop)

enum ConvN16chwF1s1Post { kBlk1x6None = 0, kBlk1x6Relu = 1, kBlk1x6Add = 2, kBlk1x6AddRelu = 3 };

using ConvN16chwF1s1MicroFn = void (*)(YNCR_BLK1X6_MK_ARGS);
using ConvN16chwF1s1SelectFn = void (*)(YNCR_BLK1X6_SELECT_ARGS);
using ConvN16chwF1s1DriverFn = void (*)(YNCR_BLK1X6_DRIVER_ARGS);

#define YNCR_BLK1X6(set, stores, post, R, w, form) \
  void YNCR_BLK1X6_NAME(stores, post, R, w, form)(YNCR_BLK1X6_MK_ARGS);
#include "yew/neuron/runtime/x86/generated/conv/conv_n16chw_direct_f1s1_blk1x6_kernels.inc"
#undef YNCR_BLK1X6
#define YNCR_BLK1X6_DECLARE(stores, post)                                 \
  void YNCR_BLK1X6_VARIANT(stores, post)(YNCR_BLK1X6_DRIVER_ARGS);        \
  void YNCR_BLK1X6_SELECT_NAME(stores, post)(YNCR_BLK1X6_SELECT_ARGS);
YNCR_BLK1X6_VARIANTS(YNCR_BLK1X6_DECLARE)
#undef YNCR_BLK1X6_DECLARE

// One micro-kernel: its variant (streaming stores, post-operation), tile and form.
struct ConvN16chwF1s1Member {
  const char *name;
  bool nt;
  ConvN16chwF1s1Post post;
  int R, w;
  bool ic16;
  ConvN16chwF1s1MicroFn fn;
};
extern const ConvN16chwF1s1Member kConvN16chwF1s1Members[];
extern const int kConvN16chwF1s1MemberCount;

// One driver with its selector.
struct ConvN16chwF1s1Driver {
  const char *name, *select_name;
  bool nt;
  ConvN16chwF1s1Post post;
  ConvN16chwF1s1DriverFn driver;
  ConvN16chwF1s1SelectFn select;
};
extern const ConvN16chwF1s1Driver kConvN16chwF1s1Drivers[];
extern const int kConvN16chwF1s1DriverCount;

/* Entries */

// (input, output, packed filter, bias, &N, &group, &ic_per_group, &H, &W, &oc_per_group,
// workspace, post-operation record or null). group is not read: one group is computed.
#define YNCR_BLK1X6_EXECUTE(entry)                                                              \
  void entry(const float *input, float *output, const float *filter, const float *bias,         \
             const int32_t *N, const int32_t *group, const int32_t *ic_per_group,               \
             const int32_t *H, const int32_t *W, const int32_t *oc_per_group, float *workspace, \
             const ConvN16chwF1s1PostOps *post)
YNCR_BLK1X6_EXECUTE(conv_n16chw_direct_f1s1_blk1x6_execute);
// The driver the entry runs for this output, record and plan (the store kind and the
// post-operation).
const ConvN16chwF1s1Driver *conv_n16chw_direct_f1s1_blk1x6_choose_driver(
    const float *output, const ConvN16chwF1s1PostOps *post, const int32_t *plan);
// Block plan: input-channel block, output-channel block, pixel block, batch block, streaming
// default, from half the L2 size of the CPU record (262144 when it reads 0).
void conv_n16chw_direct_f1s1_blk1x6_plan_blocks(const int32_t *N, const int32_t *H,
                                                const int32_t *W, const int32_t *ic_per_group,
                                                const int32_t *oc_per_group, int32_t *plan);
// OCr x ICr floats of 16 x 16 blocks (ob, ib) at (ob ceil16(IC) + ib) 256, input channel
// major inside, zero where either channel is padding.
void conv_n16chw_direct_f1s1_blk1x6_pack_filter(const float *filter, const int32_t *oc_per_group,
                                                const int32_t *ic_per_group, float *packed);
int64_t conv_n16chw_direct_f1s1_blk1x6_workspace_bytes(const int32_t *oc_per_group);
int64_t conv_n16chw_direct_f1s1_blk1x6_packed_filter_bytes(const int32_t *oc_per_group,
                                                           const int32_t *ic_per_group);
// (group, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w): the first five 1, the last two 0.
bool conv_n16chw_direct_f1s1_blk1x6_supported(const int32_t *group, const int32_t *kernel_h,
                                              const int32_t *kernel_w, const int32_t *stride_h,
                                              const int32_t *stride_w, const int32_t *pad_h,
                                              const int32_t *pad_w);
// The planner's constants and the L3 size of the CPU record; nothing calls them.
int32_t conv_n16chw_direct_f1s1_blk1x6_pixel_block_ceiling();
float conv_n16chw_direct_f1s1_blk1x6_l2_share();
int64_t conv_n16chw_direct_f1s1_blk1x6_l3_bytes();

}  // namespace yew::generated

#endif
