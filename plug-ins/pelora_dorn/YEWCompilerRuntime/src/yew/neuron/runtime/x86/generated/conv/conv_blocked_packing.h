// The filter packers, packed sizes and workspace sizes of the three blocked families that have
// no computing body (1x1 stride-1 n16chw in 48 x 16 blocks, the n16chw fully connected layer in
// 64 x 16 blocks, the n16chw general direct convolution in L2-sized input blocks of 32-channel
// output blocks), their empty execute entries and the small queries nothing calls. Integers by
// address unless stated; byte counts are 64-bit.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_CONV_CONV_BLOCKED_PACKING_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_CONV_CONV_BLOCKED_PACKING_H

#include <stdint.h>

namespace yew::generated {

// 1x1 stride-1 on n16chw: block (a, b) of 48 outputs x 16 inputs at a x ceil(ic / 16) + b,
// element k x 48 + o; zeros outside the filter.
void conv_n16chw_direct_f1s1_blk1x9_execute_isa4096(const float *src, float *dst,
                                                    const float *filter, const float *bias,
                                                    const int *batch, const int *group,
                                                    const int *ic_per_group, const int *in_h,
                                                    const int *in_w, const int *oc_per_group,
                                                    void *workspace, const void *post_op);
void conv_n16chw_direct_f1s1_blk1x9_pack_filter(const float *source, const int *oc_per_group,
                                                const int *ic_per_group, float *destination);
int64_t conv_n16chw_direct_f1s1_blk1x9_packed_filter_bytes(const int *oc_per_group,
                                                           const int *ic_per_group);
int64_t conv_n16chw_direct_f1s1_blk1x9_workspace_bytes(const int *oc_per_group);
bool conv_n16chw_direct_f1s1_blk1x9_query();

// The n16chw fully connected layer; its original-filter variant packs 64 outputs x 16 inputs.
void fc_n16chw_execute_isa4096(const float *src, float *dst, const float *filter,
                               const float *bias, const int *batch, const int *channels,
                               const int *num_output, void *workspace, const void *post_op);
void fc_n16chw_original_filter_pack_filter(const float *source, const int *num_output,
                                           const int *K, float *destination);
int64_t fc_n16chw_original_filter_packed_filter_bytes(const int *num_output, const int *K);
bool fc_n16chw_supported(const int *a1, const int *a2, const int *a3, const int *a4,
                         const int *a5, const int *a6, const int *a7, const int *a8,
                         const int *a9, const int *a10, const int *a11);
int64_t fc_n16chw_channel_block(const int *a, const int *b, const int *c);
float fc_n16chw_cache_share();
uint64_t fc_n16chw_round_up(const uint64_t *x, const int *m);
uint64_t fc_n16chw_round_up_u64(const uint64_t *x, const uint64_t *m);
uint64_t fc_n16chw_round_up_by_value(uint64_t x, uint64_t m);

// The n16chw general direct convolution with 1x14 tiles.
void conv_nchw16_general_direct_blk1x14_execute_isa4096(
    const float *src, const int *batch, const int *ic_per_group, const int *group,
    const int *in_h, const int *in_w, const int *oc_per_group, const int *kernel_h,
    const int *kernel_w, const int *stride_h, const int *stride_w, const int *pad_h,
    const int *pad_w, const float *filter, const float *bias, void *workspace, float *dst,
    const void *post_op);
void conv_nchw16_general_direct_blk1x14_pack_filter(const float *source, const int *group,
                                                    const int *oc_per_group,
                                                    const int *ic_per_group,
                                                    const int *kernel_h, const int *kernel_w,
                                                    float *destination);
int64_t conv_nchw16_general_direct_blk1x14_packed_filter_bytes(const int *group,
                                                               const int *ic_per_group,
                                                               const int *oc_per_group,
                                                               const int *kernel_h,
                                                               const int *kernel_w);
int64_t conv_nchw16_general_direct_blk1x14_group_filter_bytes(const int *ic_per_group,
                                                              const int *oc_per_group,
                                                              const int *kernel_h,
                                                              const int *kernel_w);
#define YNCR_BLK1X14_BLOCK(entry)                                                      \
  int64_t entry(const int *oc_per_group, const int *ic_per_group, const int *kernel_h, \
                const int *kernel_w)
// ceil16(ic) while the group's filter is below the L2 size, else at most 128 (256 for 1x1).
YNCR_BLK1X14_BLOCK(conv_nchw16_general_direct_blk1x14_ic_block);
YNCR_BLK1X14_BLOCK(conv_nchw16_general_direct_blk1x14_oc_block);
int64_t conv_nchw16_general_direct_blk1x14_workspace_bytes(
    const int *group, const int *oc_per_group, const int *ic_per_group, const int *kernel_h,
    const int *kernel_w, const int *in_h, const int *in_w, const int *stride_h,
    const int *stride_w, const int *pad_h, const int *pad_w);
int64_t conv_nchw16_general_direct_blk1x14_workspace_bytes_alt(const int *a, const int *b,
                                                               const int *c, const int *d,
                                                               const int *e, const int *f,
                                                               const int *g);
bool conv_nchw16_general_direct_blk1x14_query();

// The n16chw general direct convolution with 1x6 blocks: first argument 1, a listed kernel
// shape (3rd height, 4th width) and equal strides 1 or 2 (7th, 8th).
bool conv_n16chw_general_direct_blk1x6_supported(const int *a1, const int *a2, const int *a3,
                                                 const int *a4, const int *a5, const int *a6,
                                                 const int *a7, const int *a8);

}  // namespace yew::generated

#endif
