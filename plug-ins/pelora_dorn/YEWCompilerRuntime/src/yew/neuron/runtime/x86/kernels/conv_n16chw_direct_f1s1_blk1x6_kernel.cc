// The conv_n16chw_direct_f1s1_blk1x6 convolution class on 16-channel blocked tensors
// (conv_n16chw_shared.h holds what the blocked classes share).
#include "yew/neuron/runtime/x86/kernels/conv_n16chw_shared.h"

namespace yew::neuron::runtime::x86 {

namespace {

// The 1x1 n16chw family computes one group of a 1x1 stride-1 unpadded filter and writes nothing
// for any other (reporting nothing), and takes HW and its products with the channel counts as
// 32-bit values: such a convolution is refused, not run.
int32_t blk1x6Check(const ConvKernel &k) {
  const ConvParam &p = k.param;
  auto *sink = k.owner ? k.owner->sink : nullptr;
  if (!gen::conv_n16chw_direct_f1s1_blk1x6_supported(&p.group, &p.kernel_h, &p.kernel_w,
                                                     &p.stride_h, &p.stride_w, &p.pad_h, &p.pad_w)) {
    YEW_LOG(4, sink) << "conv_n16chw_direct_f1s1_blk1x6_kernel takes a 1x1 filter at stride 1 "
                        "without padding in one group, not "
                     << p.kernel_h << "x" << p.kernel_w << " stride " << p.stride_h << ","
                     << p.stride_w << " pad " << p.pad_h << "," << p.pad_w << " group " << p.group;
    return -4;
  }
  if (k.inputs.count() == 0 || k.inputs[0]->shape.dimCount != 4) return 0;
  const TensorShape &in = k.inputs[0]->shape;
  const int64_t h = in.dims[2], w = in.dims[3], c = in.dims[1];
  if (h < 0 || w < 0 || c < 0 || h > INT32_MAX || w > INT32_MAX || c > INT32_MAX) return 0;
  const int64_t hw = h * w, icr = round16(c), ocr = round16(p.num_output);
  for (int64_t v : {hw, icr * hw, ocr * hw, icr * ocr})
    if (v > INT32_MAX) {
      YEW_LOG(4, sink) << "conv_n16chw_direct_f1s1_blk1x6_kernel: " << h << "x" << w << " pixels of "
                       << c << " to " << p.num_output << " channels leave 32 bits";
      return -4;
    }
  return 0;
}

// With IC above the input-channel block the partial sums land in the output before the last
// block reads the add operand: an operand in the output's storage would be read overwritten.
int32_t blk1x6Run(const ConvKernel &k, const ConvCall &c) {
  const auto *rec = static_cast<const DirectFusionArgs *>(c.record);
  if (!rec || !(rec->flags & kFuseAdd) || !rec->addend || c.n <= 0) return 0;
  int32_t plan[5];
  gen::conv_n16chw_direct_f1s1_blk1x6_plan_blocks(&c.n, &c.h, &c.w, &c.cin, &c.cout, plan);
  if (c.cin <= plan[0]) return 0;
  const int64_t image = round16(c.cout) * int64_t{c.h} * c.w;
  const int64_t stride = (rec->flags & kFuseSlice) ? rec->outputImageStride : image;
  if (addendOverlapsOutput(rec->addend, c.output, c.n, image, image, stride)) {
    YEW_LOG(4, k.owner ? k.owner->sink : nullptr)
        << "conv_n16chw_direct_f1s1_blk1x6_kernel: the add operand shares the output's storage "
           "while the input channels span several blocks";
    return -10;
  }
  return 0;
}

}  // namespace

YEW_CONV_INFO(conv_n16chw_direct_f1s1_blk1x6_kernel, "conv_n16chw_direct_f1s1_blk1x6", {}, kFma,
              kIfOriginal, kIfOriginal, false, true, false, false, true, false, false, false, false,
              ConvRecord::direct, 0, blk1x6Check, blk1x6Run)

}  // namespace yew::neuron::runtime::x86
