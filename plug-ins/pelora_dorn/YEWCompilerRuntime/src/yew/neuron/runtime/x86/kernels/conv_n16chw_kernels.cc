// The convolution classes on 16-channel blocked tensors: they honour ReLU (bit 0), the addition
// of input 1 (bit 1) and the write into a channel slice of output 1 (bit 5), through the fusion
// record each family reads.
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

namespace yew::neuron::runtime::x86 {

namespace {

// Each row's record value selects the fusion record layout its family reads. The run hooks in
// conv_n16chw_shared.h turn the call's record into FusionArgs or DirectFusionArgs with an
// unchecked static_cast, so a row must name the form its family expects. Here kLong goes to the
// general 1x6 and Winograd rows, kLongPostOp to 1x7, 2x3 and 1x14, and kShort to the plain-input
// and depthwise rows.
constexpr ConvRecord kLong = ConvRecord::longForm, kLongPostOp = ConvRecord::longPostOp,
                     kShort = ConvRecord::shortForm;
// Two distinct single bits (4096 and 256). A row gives them in one of two ways: as the levels list
// {kTop, kFma} with untested 0, or as an empty list with one of them in untested.
constexpr uint64_t kTop = 0x1000, kFma = 0x100;

// className, family, levels, untested, packFma, packOther, baseFirst, blocked, reluPass, nchwIn,
// sharedFilter, depthwise, undilated, refuseOriginal, levelAtLoad, record, workspaceExtra
#define YEW_DIRECT_1X1(cls, family, level)                                                      \
  const ConvClassInfo k_##cls = {#cls, family, {}, level, kIfOriginal, kIfOriginal, false, true,    \
                             false, false, true, false, false, false, false, ConvRecord::direct, \
                             0};
// The macro argument is used twice: #cls makes the className string and k_##cls the constant's
// name. This line therefore defines k_conv_n16chw_direct_f1s1_blk1x6_kernel with untested 0x100,
// and the next one differs only in its names and in 0x1000.
YEW_DIRECT_1X1(conv_n16chw_direct_f1s1_blk1x6_kernel, "conv_n16chw_direct_f1s1_blk1x6", kFma)
YEW_DIRECT_1X1(conv_n16chw_direct_f1s1_blk1x9_kernel, "conv_n16chw_direct_f1s1_blk1x9", kTop)
#undef YEW_DIRECT_1X1

const ConvClassInfo k_conv_n16chw_fc_kernel = {"conv_n16chw_fc_kernel", "fc_n16chw", {}, kTop, kNever, kNever,
    false, true, false, false, false, false, false, true, false, kNoRecord, 0};
// The initializer is positional, and nine adjacent booleans run from baseFirst to levelAtLoad, so
// two swapped flags still compile. Count them against the field list above: here baseFirst,
// blocked and sharedFilter are true, the other six false.
const ConvClassInfo k_conv_n16chw_general_direct_blk1x6_kernel = {"conv_n16chw_general_direct_blk1x6_kernel",
    "conv_n16chw_general_direct_blk1x6", {}, kFma, kAlways, kAlways, true, true, false, false,
    true, false, false, false, false, kLong, 0};
// packFma and packOther differ only in this row and the blk2x3 one below: kAlways for the first,
// kIfOriginal for the second. The last boolean, levelAtLoad, is set as well, alongside a filled
// levels list.
const ConvClassInfo k_conv_n16chw_general_direct_blk1x7_kernel = {"conv_n16chw_general_direct_blk1x7_kernel",
    "conv_n16chw_general_direct_blk1x7", {kTop, kFma}, 0, kAlways, kIfOriginal, true, true,
    false, false, true, false, false, false, true, kLongPostOp, 0};
// Apart from its names this row equals the blk1x7 one, so a change to what both families share has
// to be made in both places.
const ConvClassInfo k_conv_n16chw_general_direct_blk2x3_kernel = {"conv_n16chw_general_direct_blk2x3_kernel",
    "conv_n16chw_general_direct_blk2x3", {kTop, kFma}, 0, kAlways, kIfOriginal, true, true,
    false, false, true, false, false, false, true, kLongPostOp, 0};
// Unlike the other general direct rows, sharedFilter is false here, and the record is the dilation
// form, which no other row uses.
const ConvClassInfo k_conv_n16chw_general_direct_blk2x3_dilation_kernel = {"conv_n16chw_general_direct_blk2x3_dilation_kernel",
    "conv_n16chw_general_direct_blk2x3_dilation", {kTop, kFma}, 0, kIfOriginal, kIfOriginal,
    true, true, false, false, false, false, false, false, true, ConvRecord::dilation, 0};
// It takes the same kLongPostOp record as blk1x7 and blk2x3, but with an empty levels list, kTop
// as untested, levelAtLoad false and kAlways in both packing fields.
const ConvClassInfo k_conv_nchw16_general_direct_blk1x14_kernel = {"conv_nchw16_general_direct_blk1x14_kernel",
    "conv_nchw16_general_direct_blk1x14", {}, kTop, kAlways, kAlways, true, true, false, false,
    true, false, false, false, false, kLongPostOp, 0};

// blocked and nchwIn are both true: the class still counts as a blocked one although its input is
// in plain channel order. Only the names and the untested level vary between the two uses.
#define YEW_NCHW_IN(cls, family, level)                                                    \
  const ConvClassInfo k_##cls = {#cls, family, {}, level, kIfOriginal, kIfOriginal, false, true, \
                             false, true, true, false, false, false, false, kShort, 0};
// The family string is passed separately because it is not the class name: it lacks the _kernel
// suffix.
YEW_NCHW_IN(conv_n16chw_general_direct_blk1x6_nchw_in_kernel,
            "conv_n16chw_general_direct_blk1x6_nchw_in", kFma)
YEW_NCHW_IN(conv_n16chw_general_direct_blk2x3_nchw_in_kernel,
            "conv_n16chw_general_direct_blk2x3_nchw_in", kTop)
#undef YEW_NCHW_IN

#define YEW_DS(cls, family)                                                               \
  const ConvClassInfo k_##cls = {#cls, family, {}, kTop, kIfOriginal, kIfOriginal, false, true, \
                             false, false, true, true, false, false, false, kShort, 0};
YEW_DS(conv_n16chw_general_ds_blk1x7_kernel, "conv_n16chw_general_ds_blk1x7")
YEW_DS(conv_n16chw_general_ds_blk2x7_kernel, "conv_n16chw_general_ds_blk2x7")
YEW_DS(conv_n16chw_general_ds_blk4x5_kernel, "conv_n16chw_general_ds_blk4x5")
YEW_DS(conv_n16chw_general_ds_blk2x3_dilation_kernel, "conv_n16chw_general_ds_blk2x3_dilation")
#undef YEW_DS
const ConvClassInfo k_conv_n16chw_general_ds_blk2x3_kernel = {"conv_n16chw_general_ds_blk2x3_kernel",
    "conv_n16chw_general_ds_blk2x3", {kTop, kFma}, 0, kIfOriginal, kIfOriginal, false, true,
    false, false, true, true, false, false, false, kShort, 64};

// The closing 64 is workspaceExtra, which is otherwise nonzero only for
// conv_n16chw_general_ds_blk2x3_kernel. All four Winograd classes share these settings, so an edit
// here changes every one of them.
#define YEW_WINOGRAD(cls, family)                                                           \
  const ConvClassInfo k_##cls = {#cls, family, {kTop, kFma}, 0, kAlways, kAlways, true, true,    \
                             false, false, true, false, false, false, true, kLong, 64};
// Tile size and the distributed variant show up only in the two names; no field of the row carries
// them.
YEW_WINOGRAD(conv_nchw16_fused_winograd_blk2x2_f3x3_kernel,
             "conv_nchw16_fused_winograd_blk2x2_f3x3")
YEW_WINOGRAD(conv_nchw16_fused_winograd_blk4x4_f3x3_kernel,
             "conv_nchw16_fused_winograd_blk4x4_f3x3")
YEW_WINOGRAD(conv_nchw16_fused_winograd_blk6x6_f3x3_kernel,
             "conv_nchw16_fused_winograd_blk6x6_f3x3")
YEW_WINOGRAD(conv_nchw16_fused_distributed_winograd_blk4x4_f3x3_kernel,
             "conv_nchw16_fused_distributed_winograd_blk4x4_f3x3")
#undef YEW_WINOGRAD

}  // namespace

// These lines stand outside the unnamed namespace, while the k_ rows inside it are visible to this
// source file alone. Each line ties a class to its row, so a new class needs both, with the row
// defined first. The pairing is written by hand: a line naming another class's k_ constant would
// give the class that row's settings.
YEW_CONV_INFO(conv_n16chw_direct_f1s1_blk1x6_kernel, k_conv_n16chw_direct_f1s1_blk1x6_kernel)
YEW_CONV_INFO(conv_n16chw_direct_f1s1_blk1x9_kernel, k_conv_n16chw_direct_f1s1_blk1x9_kernel)
YEW_CONV_INFO(conv_n16chw_fc_kernel, k_conv_n16chw_fc_kernel)
YEW_CONV_INFO(conv_n16chw_general_direct_blk1x6_kernel, k_conv_n16chw_general_direct_blk1x6_kernel)
YEW_CONV_INFO(conv_n16chw_general_direct_blk1x6_nchw_in_kernel, k_conv_n16chw_general_direct_blk1x6_nchw_in_kernel)
YEW_CONV_INFO(conv_n16chw_general_direct_blk1x7_kernel, k_conv_n16chw_general_direct_blk1x7_kernel)
YEW_CONV_INFO(conv_n16chw_general_direct_blk2x3_kernel, k_conv_n16chw_general_direct_blk2x3_kernel)
YEW_CONV_INFO(conv_n16chw_general_direct_blk2x3_dilation_kernel, k_conv_n16chw_general_direct_blk2x3_dilation_kernel)
YEW_CONV_INFO(conv_n16chw_general_direct_blk2x3_nchw_in_kernel, k_conv_n16chw_general_direct_blk2x3_nchw_in_kernel)
YEW_CONV_INFO(conv_nchw16_general_direct_blk1x14_kernel, k_conv_nchw16_general_direct_blk1x14_kernel)
YEW_CONV_INFO(conv_n16chw_general_ds_blk1x7_kernel, k_conv_n16chw_general_ds_blk1x7_kernel)
YEW_CONV_INFO(conv_n16chw_general_ds_blk2x3_kernel, k_conv_n16chw_general_ds_blk2x3_kernel)
YEW_CONV_INFO(conv_n16chw_general_ds_blk2x3_dilation_kernel, k_conv_n16chw_general_ds_blk2x3_dilation_kernel)
YEW_CONV_INFO(conv_n16chw_general_ds_blk2x7_kernel, k_conv_n16chw_general_ds_blk2x7_kernel)
YEW_CONV_INFO(conv_n16chw_general_ds_blk4x5_kernel, k_conv_n16chw_general_ds_blk4x5_kernel)
YEW_CONV_INFO(conv_nchw16_fused_winograd_blk2x2_f3x3_kernel, k_conv_nchw16_fused_winograd_blk2x2_f3x3_kernel)
YEW_CONV_INFO(conv_nchw16_fused_winograd_blk4x4_f3x3_kernel, k_conv_nchw16_fused_winograd_blk4x4_f3x3_kernel)
YEW_CONV_INFO(conv_nchw16_fused_winograd_blk6x6_f3x3_kernel, k_conv_nchw16_fused_winograd_blk6x6_f3x3_kernel)
YEW_CONV_INFO(conv_nchw16_fused_distributed_winograd_blk4x4_f3x3_kernel, k_conv_nchw16_fused_distributed_winograd_blk4x4_f3x3_kernel)

}  // namespace yew::neuron::runtime::x86
