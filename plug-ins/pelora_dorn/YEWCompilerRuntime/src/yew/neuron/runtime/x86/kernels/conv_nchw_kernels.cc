// The convolution classes on plain nchw tensors: they honour ReLU (bit 0) only and always write
// output 0 from its start. Direct, depthwise and implicit GEMM run their ReLU as a pass over the
// output; the other families have ReLU variants of their own.
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

namespace yew::neuron::runtime::x86 {

namespace {

// className, family, levels, untested, packFma, packOther, baseFirst, blocked, reluPass, nchwIn,
// sharedFilter, depthwise, undilated, refuseOriginal, levelAtLoad, record, workspaceExtra
const ConvClassInfo kDirectF1sn = {"conv_direct_f1sn_kernel", "conv_direct_f1sn", {}, 0x100,
    kAlways, kAlways, false, false, false, false, true, false, false, false, false, kNoRecord, 0};
const ConvClassInfo kDirect = {"conv_direct_kernel", "conv_direct", {}, 0x100,
    kIfOriginal, kIfOriginal, false, false, true, false, true, false, true, false, false,
    kNoRecord, 0};
const ConvClassInfo kDs = {"conv_ds_kernel", "conv_ds", {}, 0x100,
    kIfOriginal, kIfOriginal, false, false, true, false, true, true, true, false, false,
    kNoRecord, 0};
const ConvClassInfo kGemm = {"conv_gemm_kernel", "conv_gemm", {0x1000, 0x100, 0x1}, 0,
    kIfOriginal, kIfOriginal, false, false, false, false, true, false, false, false, false,
    kNoRecord, 0};
const ConvClassInfo kGeneralDirect = {"conv_general_direct_kernel", "conv_general_direct",
    {0x1000, 0x100}, 0, kIfOriginal, kIfOriginal, true, false, false, false, true, false, false,
    false, false, kNoRecord, 0};
const ConvClassInfo kImplictGemm = {"conv_implict_gemm_kernel", "conv_implict_gemm", {}, 0x100,
    kIfOriginal, kIfOriginal, false, false, true, false, true, false, true, false, false,
    kNoRecord, 0};
const ConvClassInfo kWinograd2x3 = {"conv_winograd_2x3_kernel", "conv_winograd_2x3", {}, 0x40,
    kIfOriginal, kIfOriginal, false, false, false, false, true, false, false, false, false,
    kNoRecord, 0};
const ConvClassInfo kWinograd6x3 = {"conv_winograd_6x3_kernel", "conv_winograd_6x3", {}, 0x40,
    kIfOriginal, kIfOriginal, false, false, false, false, true, false, false, false, false,
    kNoRecord, 0};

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
