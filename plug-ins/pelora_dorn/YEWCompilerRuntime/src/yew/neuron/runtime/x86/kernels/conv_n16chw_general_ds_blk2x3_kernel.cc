// The conv_n16chw_general_ds_blk2x3 convolution class on 16-channel blocked tensors
// (conv_n16chw_shared.h holds what the blocked classes share).
#include "yew/neuron/runtime/x86/kernels/conv_n16chw_shared.h"

namespace yew::neuron::runtime::x86 {

namespace {

// The depthwise 2x3 family writes nothing for a kernel or stride outside its drivers and sums at
// most kDsBlk2x3MaxExtra extra inputs, forms the output image stride and its row pitches in 32
// bits, writes whole 16-channel blocks from a slice's start, and addresses the extra inputs with
// the destination's image stride: such models are refused, not run.
int32_t dsBlk2x3Check(const ConvKernel &k) {
  const ConvParam &p = k.param;
  auto *sink = k.owner ? k.owner->sink : nullptr;
  const char *cls = "conv_n16chw_general_ds_blk2x3_kernel";
  const int32_t one = 1, zero = 0;
  if (!gen::conv_n16chw_general_ds_blk2x3_supported(&one, &one, &p.kernel_h, &p.kernel_w,
                                                    &p.stride_h, &p.stride_w, &zero, &zero) ||
      (p.kernel_h > 1 && (p.dilation_h != 1 || p.dilation_w != 1))) {
    YEW_LOG(4, sink) << cls << " takes an odd square kernel up to 11, undilated, at equal "
                        "strides 1 or 2, not "
                     << p.kernel_h << "x" << p.kernel_w << " stride " << p.stride_h << ","
                     << p.stride_w << " dilation " << p.dilation_h << "," << p.dilation_w;
    return -4;
  }
  if (k.inputs.count() == 0 || k.inputs[0]->shape.dimCount != 4) return 0;
  const TensorShape &in = k.inputs[0]->shape;
  const int64_t n = in.dims[0], c = in.dims[1], h = in.dims[2], w = in.dims[3];
  if (c != p.group || p.num_output != p.group) {
    YEW_LOG(4, sink) << cls << ": group " << p.group << " and num_output " << p.num_output
                     << " must equal the " << c << " input channels";
    return -4;
  }
  const uint32_t fuse = p.fuse_flags;
  const uint64_t extra = k.inputs.count() - 1;
  if ((fuse & kFuseAdd) && extra > static_cast<uint64_t>(gen::kDsBlk2x3MaxExtra)) {
    YEW_LOG(4, sink) << cls << " sums at most " << gen::kDsBlk2x3MaxExtra << " extra inputs, not "
                     << extra;
    return -4;
  }
  if ((fuse & kFuseAdd) && (fuse & kFuseSlice) && n > 1) {
    YEW_LOG(4, sink) << cls << ": a weighted sum into a channel slice of " << n
                     << " images would read the extra inputs at the destination's image stride";
    return -4;
  }
  if (h < 0 || w < 0 || c < 0 || h > INT32_MAX || w > INT32_MAX || c > INT32_MAX) return 0;
  const int64_t hp = h + 2 * int64_t{p.pad_h}, wp = w + 2 * int64_t{p.pad_w};
  const int64_t oh = (hp - p.kernel_h) / p.stride_h + 1, ow = (wp - p.kernel_w) / p.stride_w + 1;
  const int64_t cpad = round16(c);
  int64_t image = 0;
  if (hp > INT32_MAX || wp * 16 > INT32_MAX || cpad > INT32_MAX ||
      (oh > 0 && ow > 0 &&
       (__builtin_mul_overflow(oh * ow, cpad, &image) || image > INT32_MAX))) {
    YEW_LOG(4, sink) << cls << ": " << h << "x" << w << " pixels of " << c << " channels padded by "
                     << p.pad_h << "," << p.pad_w << " leave 32 bits";
    return -4;
  }
  if ((fuse & kFuseSlice) && oh > 0 && ow > 0 &&
      (p.output_offset % (16 * oh * ow) != 0 || p.output_image_stride % (16 * oh * ow) != 0)) {
    YEW_LOG(4, sink) << cls << ": the slice at " << p.output_offset << " with image stride "
                     << p.output_image_stride << " does not start on a 16-channel block of "
                     << oh << "x" << ow;
    return -4;
  }
  return coefficientsCheck(k, cls);
}

}  // namespace

YEW_CONV_INFO(conv_n16chw_general_ds_blk2x3_kernel, "conv_n16chw_general_ds_blk2x3", {kTop, kFma},
              0, kIfOriginal, kIfOriginal, false, true, false, false, true, true, false, false,
              false, kShort, 64, dsBlk2x3Check, dsBlk2x3Run)

}  // namespace yew::neuron::runtime::x86
