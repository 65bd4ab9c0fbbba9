/*
 * Shape arithmetic and host copies shared by tensors. Extents and pads are multiplied in one
 * checked 64-bit helper; the element count, the byte size and the kernel limit test all build on
 * it, so an overflow shows as INT64_MAX or false rather than as a wrapped number. Host copies
 * first test the descriptor, then hand its data pointer to the virtual nchw import or export of
 * the concrete tensor.
 */
#include "yew/neuron/runtime/tensor.h"

#include <string.h>

namespace yew::neuron::runtime {

namespace {

// Multiplies the extents with their pads in 64 bits; false on overflow or a negative factor.
bool paddedCount(const TensorShape &s, uint64_t *count) {
  uint64_t product = s.dimCount > 0 ? 1 : 0;
  for (int32_t i = 0; i < s.dimCount && i < kMaxDims; ++i) {
    const int64_t pads = int64_t{s.padBegin[i]} + s.padEnd[i];
    if (s.dims[i] < 0 || (pads > 0 && s.dims[i] > INT64_MAX - pads)) return false;
    const int64_t extent = s.dims[i] + pads;
    if (extent < 0) return false;
    // A zero extent skips the division and leaves the product at 0, so no later extent can
    // overflow it.
    if (extent != 0 && product > UINT64_MAX / static_cast<uint64_t>(extent)) return false;
    product *= static_cast<uint64_t>(extent);
  }
  *count = product;
  return true;
}

}  // namespace

int64_t paddedElementCount(const TensorShape &shape) {
  uint64_t count;
  if (!paddedCount(shape, &count) || count > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(count);
}

bool paddedByteSize(const TensorShape &shape, uint64_t *bytes) {
  uint64_t count;
  const uint64_t element = elementSize(shape.dataType);
  // An element size of 0 skips the division, and the byte size then comes out as 0.
  if (!paddedCount(shape, &count) || (element != 0 && count > UINT64_MAX / element)) {
    *bytes = UINT64_MAX;
    return false;
  }
  *bytes = count * element;
  return true;
}

int32_t channelBlock(uint32_t dataFormat) {
  switch (dataFormat) {
    case 1: return 1;
    case 2: return 4;
    case 3: return 8;
    case 4: return 16;
    case 6: return 32;
    case 7: return 2;
    default: return 0;
  }
}

void applyChannelPadding(TensorShape &shape) {
  const int32_t b = channelBlock(shape.dataFormat);
  if (b == 0) return;
  // 16-bit arithmetic: the padding only depends on the channel count modulo the block.
  const uint16_t c = static_cast<uint16_t>(shape.dims[1]);
  // The mask needs a power-of-two block. With block 16, c = 5 rounds to 16 and pads 11; c = 65530
  // rounds to 65536, wraps to 0, and 0 - 65530 wraps back to 6.
  const uint16_t rounded = static_cast<uint16_t>((c + b - 1) & ~(b - 1));
  shape.padEnd[1] = static_cast<int16_t>(static_cast<uint16_t>(rounded - c));
}

bool withinKernelLimits(const TensorShape &shape) {
  for (int32_t i = 0; i < shape.dimCount && i < kMaxDims; ++i) {
    // The pads move to the cap's side because adding them to a huge extent could overflow.
    const int64_t pads = int64_t{shape.padBegin[i]} + shape.padEnd[i];
    if (shape.dims[i] > kMaxTensorExtent - pads) return false;
  }
  return paddedElementCount(shape) <= kMaxTensorElements;
}

Buffer::~Buffer() = default;

Tensor::Tensor() : quantisation{0, 1.0f, 0, 65536.0f, 0, 16} { memset(&shape, 0, sizeof shape); }
Tensor::~Tensor() = default;

const char *TensorImp::getName() { return name; }

namespace {

bool hostDescUsable(const HostTensorDesc *desc) {
  return desc && (desc->flags & 1) == 0 && desc->dataType == kDataTypeFloat32 &&
         desc->dataFormat == kFormatNchw;
}

}  // namespace

int32_t TensorImp::copyFromHost(const HostTensorDesc *desc) {
  if (!hostDescUsable(desc)) return -10;
  importNchw(desc->data);
  return 0;
}

int32_t TensorImp::copyToHost(const HostTensorDesc *desc) {
  if (!hostDescUsable(desc)) return -10;
  exportNchw(desc->data);
  return 0;
}

}  // namespace yew::neuron::runtime
