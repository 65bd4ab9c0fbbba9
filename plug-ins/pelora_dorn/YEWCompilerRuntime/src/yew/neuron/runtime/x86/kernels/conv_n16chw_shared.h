// What the convolution classes on 16-channel blocked tensors share: they honour ReLU (bit 0), the
// addition of input 1 (bit 1) and the write into a channel slice of output 1 (bit 5), through the
// fusion record each family reads.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_CONV_N16CHW_SHARED_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_CONV_N16CHW_SHARED_H

#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

#include <stdint.h>

#include <algorithm>

#include "yew/common/logger.h"
#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_blocked_packing.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_n16chw_direct_f1s1_blk1x6_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6/conv_n16chw_general_direct_blk1x6_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6_nchw_in/conv_n16chw_general_direct_blk1x6_nchw_in_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_ds_blk2x3/conv_n16chw_general_ds_blk2x3_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3/conv_n16chw_general_direct_blk2x3_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3_dilation/conv_n16chw_general_direct_blk2x3_dilation_table.h"

namespace yew::neuron::runtime::x86 {

namespace gen = yew::generated;

inline constexpr ConvRecord kLong = ConvRecord::longForm, kLongPostOp = ConvRecord::longPostOp,
                     kShort = ConvRecord::shortForm;

inline constexpr uint64_t kTop = isa::isa4096, kFma = isa::avx_fma;

inline int64_t round16(int64_t v) { return (v + 15) / 16 * 16; }

// Whether n images of an addend (addImage floats each) share storage with n output images of
// outImage floats, outStride apart.
inline bool addendOverlapsOutput(const float *addend, const float *output, int64_t n,
                                 int64_t addImage, int64_t outImage, int64_t outStride) {
  const uintptr_t out = reinterpret_cast<uintptr_t>(output),
                  outEnd = out + static_cast<uintptr_t>(((n - 1) * outStride + outImage) * 4);
  const uintptr_t add = reinterpret_cast<uintptr_t>(addend),
                  addEnd = add + static_cast<uintptr_t>(n * addImage * 4);
  return add < outEnd && out < addEnd;
}

// What the blocked tile families cannot compute while they report success, refused at load
// naming the field: more than one group, a shape or stride pair outside the family (shapeOk),
// dilation over a kernel extent above 1, no input channel, a per-group packed count past 32
// bits (input channels in blocks of at most icBlockCap), and a channel slice the family would
// write wrongly: all 16 lanes of the last output block land in the next slice's channels unless
// num_output and the offset are whole blocks, and the residual steps by the destination's
// image stride, so with it only one image is taken.
inline int32_t blockedTileCheck(const ConvKernel &k, const char *cls, bool shapeOk,
                                int64_t icBlockCap) {
  const ConvParam &p = k.param;
  auto *sink = k.owner ? k.owner->sink : nullptr;
  auto refuse = [sink, cls](const char *field, int64_t value, const char *why) {
    YEW_LOG(4, sink) << cls << ": " << field << " " << value << " " << why;
    return -4;
  };
  if (p.group != 1) return refuse("group", p.group, "is not 1");
  if (!shapeOk) {
    YEW_LOG(4, sink) << cls << ": kernel " << p.kernel_h << "x" << p.kernel_w << " stride "
                     << p.stride_h << "," << p.stride_w
                     << " is not one of its shapes at equal strides 1 or 2";
    return -4;
  }
  if (p.dilation_h != 1 && p.kernel_h != 1) return refuse("dilation_h", p.dilation_h, "is not 1");
  if (p.dilation_w != 1 && p.kernel_w != 1) return refuse("dilation_w", p.dilation_w, "is not 1");
  if (k.inputs.count() == 0 || k.inputs[0]->shape.dimCount != 4) return 0;
  const TensorShape &in = k.inputs[0]->shape;
  const int64_t n = in.dims[0], ic = in.dims[1], oc = p.num_output;
  if (ic < 1) return refuse("input channels", ic, "leave no input channel");
  const int64_t kh = p.kernel_h, kw = p.kernel_w;
  const int64_t block = std::min<int64_t>(ic, icBlockCap);
  const int64_t packed = (ic + block - 1) / block * round16(oc) * kh * kw * block;
  if (packed > INT32_MAX || oc * ic * kh * kw > INT32_MAX)
    return refuse("packed filter floats", packed, "leave 32 bits");
  if (p.fuse_flags & kFuseSlice) {
    if (oc % 16 != 0) return refuse("num_output", oc, "is not a multiple of 16 in a channel slice");
    const int64_t oh = (in.dims[2] + 2 * int64_t{p.pad_h} - kh) / p.stride_h + 1;
    const int64_t ow = (in.dims[3] + 2 * int64_t{p.pad_w} - kw) / p.stride_w + 1;
    if (oh > 0 && ow > 0 && p.output_offset % (16 * oh * ow) != 0)
      return refuse("output_offset", p.output_offset, "is not a multiple of 16 channels");
    if (oh > 0 && ow > 0 && p.output_image_stride % (16 * oh * ow) != 0)
      return refuse("output_image_stride", p.output_image_stride,
                    "is not a multiple of 16 channels");
    if ((p.fuse_flags & kFuseAdd) && n > 1)
      return refuse("batch", n, "is above 1 with a residual into a channel slice");
  }
  return 0;
}

// With IC above one input-channel chunk the partial sums land in the output before the last
// chunk reads the residual: a residual in the output's storage would be read overwritten.
inline int32_t generalBlk1x6Run(const ConvKernel &k, const ConvCall &c) {
  const auto *rec = static_cast<const FusionArgs *>(c.record);
  if (!rec || !(rec->flags & kFuseAdd) || !rec->addends || !rec->addends[0] || c.n <= 0) return 0;
  if (c.cin <= gen::conv_n16chw_general_direct_blk1x6_ic_block(&c.cin, &k.param.kernel_h,
                                                               &k.param.kernel_w))
    return 0;
  const int64_t image = round16(c.cout) * int64_t{c.outH} * c.outW;
  const int64_t stride = (rec->flags & kFuseSlice) ? rec->outputImageStride : image;
  if (addendOverlapsOutput(rec->addends[0], c.output, c.n, image, image, stride)) {
    YEW_LOG(4, k.owner ? k.owner->sink : nullptr)
        << "conv_n16chw_general_direct_blk1x6_kernel: the residual shares the output's storage "
           "while the input channels span several chunks";
    return -10;
  }
  return 0;
}

inline int32_t blk2x3Check(const ConvKernel &k) {
  const ConvParam &p = k.param;
  const bool shapeOk = p.stride_h == p.stride_w &&
                       gen::conv_n16chw_general_direct_blk2x3_table(p.kernel_h, p.kernel_w,
                                                                    p.stride_h) != nullptr;
  return blockedTileCheck(k, "conv_n16chw_general_direct_blk2x3_kernel", shapeOk, 64);
}

// The blocked family with 1x6 tiles: its listed shapes at equal strides 1 or 2, input channels
// in blocks of 64 (512 for 1x1).
inline int32_t generalBlk1x6Check(const ConvKernel &k) {
  const ConvParam &p = k.param;
  const bool shapeOk = gen::conv_n16chw_general_direct_blk1x6_supported(
      &p.group, nullptr, &p.kernel_h, &p.kernel_w, nullptr, nullptr, &p.stride_h, &p.stride_w);
  return blockedTileCheck(k, "conv_n16chw_general_direct_blk1x6_kernel", shapeOk,
                          p.kernel_h == 1 && p.kernel_w == 1 ? 512 : 64);
}

// What the 1x7 family computes wrongly or not at all while the class would report success: one
// group only, square kernels 1..11 odd at equal strides 1 or 2, no dilation, a slice of whole
// 16-channel blocks, the addend stepped by its own image size (so no slice with several images
// and the addition), and a packed filter whose byte count, formed in 32 bits, stays below 2^31.
inline int32_t blk1x7Check(const ConvKernel &k) {
  const ConvParam &p = k.param;
  auto *sink = k.owner ? k.owner->sink : nullptr;
  const char *name = "conv_n16chw_general_direct_blk1x7_kernel";
  if (p.group != 1) {
    YEW_LOG(4, sink) << name << " computes one group, not group " << p.group;
    return -4;
  }
  const bool size = p.kernel_h == p.kernel_w && p.kernel_h >= 1 && p.kernel_h <= 11 &&
                    p.kernel_h % 2 == 1;
  if (!size || p.stride_h != p.stride_w || (p.stride_h != 1 && p.stride_h != 2)) {
    YEW_LOG(4, sink) << name << " takes square kernels 1 to 11 odd at strides 1,1 or 2,2, not "
                     << p.kernel_h << "x" << p.kernel_w << " stride " << p.stride_h << ","
                     << p.stride_w;
    return -4;
  }
  if (p.kernel_h > 1 && (p.dilation_h != 1 || p.dilation_w != 1)) {
    YEW_LOG(4, sink) << name << " computes no dilation, not dilation " << p.dilation_h << ","
                     << p.dilation_w;
    return -4;
  }
  const int64_t n = k.inputs.count() ? k.inputs[0]->shape.dims[0] : 0;
  const int64_t c = k.inputs.count() ? k.inputs[0]->shape.dims[1] : 0;
  if (p.fuse_flags & kFuseSlice) {
    int64_t plane = 0;
    if (k.outputs.count() && k.outputs[0]->shape.dimCount == 4 &&
        __builtin_mul_overflow(k.outputs[0]->shape.dims[2], k.outputs[0]->shape.dims[3], &plane))
      plane = 0;
    if (plane > 0 && (p.output_offset % (16 * plane) != 0 || p.output_image_stride % (16 * plane) != 0)) {
      YEW_LOG(4, sink) << name << ": output_offset " << p.output_offset << " and output_image_stride "
                       << p.output_image_stride << " must be whole 16-channel blocks of "
                       << plane << " pixels";
      return -4;
    }
    if ((p.fuse_flags & kFuseAdd) && n > 1) {
      YEW_LOG(4, sink) << name << " adds an input into a channel slice of one image only, not "
                       << n;
      return -4;
    }
  }
  if (c >= 1 && c <= INT32_MAX) {
    const int64_t lim = p.kernel_h == 1 && p.kernel_w == 1 ? 256 : 64, m = std::min(c, lim);
    const int64_t group = ((c + m - 1) / m) * m * round16(p.num_output) * p.kernel_h * p.kernel_w;
    if (group >= (int64_t{1} << 29) - 16) {
      YEW_LOG(4, sink) << name << ": a packed filter of " << c << " to " << p.num_output
                       << " channels, " << p.kernel_h << "x" << p.kernel_w
                       << ", reaches 2^31 bytes";
      return -4;
    }
  }
  return 0;
}

// What the dilated family would compute wrongly while reporting success, refused naming the
// field: counts it divides or steps by below 1; groups other than at 16-channel block boundaries
// (with several groups and a per-group count that is no multiple of 16 the execute's
// block-aligned groups are not the tensor's); an effective kernel past the padded input; any of
// its 32-bit quantities leaving int32; and a channel slice it would write past (all lanes of a
// 16-channel block land in the slice's neighbours unless the slice is whole blocks).
inline int32_t blk2x3DilationCheck(const ConvKernel &k) {
  const ConvParam &p = k.param;
  auto *sink = k.owner ? k.owner->sink : nullptr;
  const char *cls = "conv_n16chw_general_direct_blk2x3_dilation_kernel";
  auto refuse = [sink, cls](const char *field, int64_t value, const char *why) {
    YEW_LOG(4, sink) << cls << ": " << field << " " << value << " " << why;
    return -4;
  };
  const struct {
    const char *field;
    int64_t value;
  } counts[] = {{"kernel_h", p.kernel_h},     {"kernel_w", p.kernel_w},
                {"stride_h", p.stride_h},     {"stride_w", p.stride_w},
                {"dilation_h", p.dilation_h}, {"dilation_w", p.dilation_w},
                {"group", p.group},           {"num_output", p.num_output}};
  for (const auto &c : counts)
    if (c.value < 1) return refuse(c.field, c.value, "is below 1");
  if (p.pad_h < 0) return refuse("pad_h", p.pad_h, "is below 0");
  if (p.pad_w < 0) return refuse("pad_w", p.pad_w, "is below 0");
  if (k.inputs.count() == 0 || k.inputs[0]->shape.dimCount != 4) return 0;
  const TensorShape &in = k.inputs[0]->shape;
  const int64_t c = in.dims[1], h = in.dims[2], w = in.dims[3];
  if (c < 1) return refuse("input channels", c, "leave no input channel");
  if (c % p.group != 0 || p.num_output % p.group != 0) return 0;  // refused by the base
  const int32_t icg = static_cast<int32_t>(std::min<int64_t>(c / p.group, INT32_MAX)),
                ocg = p.num_output / p.group;
  if (!gen::conv_n16chw_general_direct_blk2x3_dilation_blocks_aligned(&p.group, &icg, &ocg)) {
    YEW_LOG(4, sink) << cls << ": group " << p.group << " with " << c / p.group << " input and "
                     << ocg << " output channels per group is not on 16-channel blocks";
    return -4;
  }
  const int64_t ekh = (int64_t{p.kernel_h} - 1) * p.dilation_h + 1,
                ekw = (int64_t{p.kernel_w} - 1) * p.dilation_w + 1;
  const int64_t hp = h + 2 * int64_t{p.pad_h}, wp = w + 2 * int64_t{p.pad_w};
  if (ekh > hp) return refuse("effective kernel_h", ekh, "is past the padded input rows");
  if (ekw > wp) return refuse("effective kernel_w", ekw, "is past the padded input pixels");
  const int64_t oh = (hp - ekh) / p.stride_h + 1, ow = (wp - ekw) / p.stride_w + 1;
  const int64_t g = p.group, icPad = round16(c / p.group), ocPad = round16(ocg);
  const int64_t icBlk = std::min<int64_t>(icPad, 64), taps = int64_t{p.kernel_h} * p.kernel_w;
  const struct {
    const char *what;
    long double value;  // products of int32 values cannot overflow it
  } sizes[] = {
      // A block of the panel or input, and the row and tap steps within it.
      {"input block floats",
       static_cast<long double>(wp + 1) * 16 * std::max<int64_t>({p.stride_h, p.dilation_h, hp})},
      {"input image floats", static_cast<long double>(g) * icPad * h * w},
      {"output image floats", static_cast<long double>(g) * ocPad * oh * ow},
      {"packed filter floats",
       static_cast<long double>(g) * ((icPad + icBlk - 1) / icBlk) * icBlk * taps * ocPad},
      {"filter block floats", static_cast<long double>(16) * taps * icBlk},
      {"effective kernel", static_cast<long double>(std::max(ekh, ekw))},
  };
  for (const auto &s : sizes)
    if (s.value > INT32_MAX) {
      YEW_LOG(4, sink) << cls << ": " << s.what << " leave 32 bits";
      return -4;
    }
  if (p.fuse_flags & kFuseSlice) {
    if (p.num_output % 16 != 0)
      return refuse("num_output", p.num_output, "is not a multiple of 16 in a channel slice");
    if (p.output_offset % (16 * oh * ow) != 0)
      return refuse("output_offset", p.output_offset, "is not a multiple of 16 channels");
    if (p.output_image_stride % (16 * oh * ow) != 0)
      return refuse("output_image_stride", p.output_image_stride,
                    "is not a multiple of 16 channels");
  }
  return 0;
}

// Once, at load (packing has not run): a weighted sum of the short record reads one
// coefficient per extra input from the fuse constant.
inline int32_t coefficientsCheck(const ConvKernel &k, const char *cls) {
  const uint64_t extra = k.inputs.count() - 1;
  if (k.loadedC != 0 || !(k.param.fuse_flags & kFuseAdd) || !k.owner) return 0;
  const ConstantData coefficients =
      k.owner->getConstantData32(static_cast<uint32_t>(k.param.fuse_data_index), extra);
  if (coefficients.data && coefficients.count >= extra) return 0;
  YEW_LOG(4, k.owner->sink) << cls << ": " << extra << " extra inputs need as many coefficients, "
                            << "the constant holds " << coefficients.count;
  return -4;
}

#define YEW_DS(cls, family)                                                                       \
  YEW_CONV_INFO(cls, family, {}, kTop, kIfOriginal, kIfOriginal, false, true, false, false, true, \
                true, false, false, false, kShort, 0)

// Every extra input is read over the output's whole extent, not only input 1.
inline int32_t dsBlk2x3Run(const ConvKernel &k, const ConvCall &) {
  if (!(k.param.fuse_flags & kFuseAdd)) return 0;
  const TensorShape &o = k.outputs[0]->shape;
  const int64_t need = paddedElementCount(o);
  for (uint64_t i = 1; i < k.inputs.count(); ++i) {
    const TensorShape &a = k.inputs[i]->shape;
    const auto *buffer = static_cast<const BufferImp *>(k.inputs[i]->buffer);
    bool same = a.dimCount == o.dimCount && paddedElementCount(a) >= need;
    for (int d = 0; d < 4 && same; ++d) same = a.dims[d] == o.dims[d];
    if (!same || !buffer || !static_cast<const Buffer *>(k.inputs[i]->buffer)->data ||
        (buffer->size != 0 && buffer->size / 4 < static_cast<uint64_t>(need)))
      return -11;
  }
  return 0;
}

// The fused Winograd families compute one group of a 3x3 stride-1 undilated filter and read
// group 0 only: any other convolution is refused, not run with wrong results.
inline int32_t fusedWinogradCheck(const ConvKernel &k) {
  const ConvParam &p = k.param;
  if (p.group == 1 && p.kernel_h == 3 && p.kernel_w == 3 && p.stride_h == 1 && p.stride_w == 1 &&
      p.dilation_h == 1 && p.dilation_w == 1)
    return 0;
  YEW_LOG(4, k.owner ? k.owner->sink : nullptr)
      << k.info().className << " takes a 3x3 filter at stride 1 without dilation in one group, not "
      << p.kernel_h << "x" << p.kernel_w << " stride " << p.stride_h << "," << p.stride_w
      << " dilation " << p.dilation_h << "," << p.dilation_w << " group " << p.group;
  return -4;
}

// The families read the added tensor at the destination's image stride: with a channel slice of
// a wider output that reaches past a dense addend of the output's shape (checked for N images).
inline int32_t fusedWinogradRun(const ConvKernel &k, const ConvCall &c) {
  const auto *rec = static_cast<const FusionArgs *>(c.record);
  if (!rec || (rec->flags & (kFuseAdd | kFuseSlice)) != (kFuseAdd | kFuseSlice) || c.n <= 1)
    return 0;
  const int64_t image = round16(c.cout) * int64_t{c.outH} * c.outW;
  if (int64_t{rec->outputImageStride} <= image) return 0;
  YEW_LOG(4, k.owner ? k.owner->sink : nullptr)
      << k.info().className << ": the added tensor would be read at the slice's image stride "
      << rec->outputImageStride << ", past its " << image << " floats per image";
  return -11;
}

#define YEW_WINOGRAD(cls, family)                                                               \
  YEW_CONV_INFO(cls, family, {kTop, kFma}, 0, kAlways, kAlways, true, true, false, false, true, \
                false, false, false, true, kLong, 64, fusedWinogradCheck, fusedWinogradRun)

}  // namespace yew::neuron::runtime::x86

#endif
