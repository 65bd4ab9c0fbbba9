// Buffers and tensors of the compiled-graph runtime: the shape record with its data type and
// format codes, the buffer and tensor bases, and the shape arithmetic kernels use.
#ifndef YEW_NEURON_RUNTIME_TENSOR_H
#define YEW_NEURON_RUNTIME_TENSOR_H

#include <stdint.h>

namespace yew::neuron::runtime {

constexpr int32_t kMaxDims = 6;
constexpr uint32_t kDataTypeFloat32 = 0x420;
constexpr uint32_t kFormatNchw = 1;
constexpr uint32_t kFormatN16chw = 4;

struct TensorShape {
  int64_t dims[kMaxDims];
  int16_t padBegin[kMaxDims];
  int16_t padEnd[kMaxDims];
  int32_t dimCount;
  uint32_t dataType;
  uint32_t dataFormat;
};

// Bytes of one element of a data type code.
inline uint32_t elementSize(uint32_t dataType) { return (dataType >> 3) & 31; }
// The product over the dims in use of extent + pads (0 without dims); INT64_MAX when the product
// does not fit.
int64_t paddedElementCount(const TensorShape &shape);
// The same product as bytes in checked arithmetic: false (and *bytes UINT64_MAX) on overflow.
bool paddedByteSize(const TensorShape &shape, uint64_t *bytes);
// The channel block of a data format: 1 for nchw, 0 for a code without channel padding rule.
int32_t channelBlock(uint32_t dataFormat);
// padEnd[1] pads dims[1] up to the format's channel block; other formats keep it.
void applyChannelPadding(TensorShape &shape);

// Largest element count and extent (with its pads) a kernel can be handed: kernels take 32-bit
// extents and counts.
constexpr int64_t kMaxTensorElements = INT32_MAX;
constexpr int64_t kMaxTensorExtent = INT32_MAX;
// False when an extent with its pads or the padded element count exceeds those caps.
bool withinKernelLimits(const TensorShape &shape);

class Buffer {
 public:
  virtual ~Buffer();
};

class BufferImp : public Buffer {
 public:
  uint64_t size = 0;    // bytes the buffer needs
  uint64_t offset = 0;  // inside the activation block, from the memory plan
};

// The caller's host memory for copyFromHost / copyToHost.
struct HostTensorDesc {
  uint32_t flags;  // bit 0 must be clear
  uint32_t dataType;
  uint32_t dataFormat;
  uint32_t reserved;
  void *data;
};

class Tensor {
 public:
  Tensor();
  virtual ~Tensor();
  virtual void importNchw(const void *source) = 0;
  virtual void exportNchw(void *destination) = 0;
  virtual const char *getName() = 0;
  virtual int32_t copyFromHost(const HostTensorDesc *desc) = 0;
  virtual int32_t copyToHost(const HostTensorDesc *desc) = 0;

  // Quantisation record; the x86 runtime neither reads nor changes it.
  struct {
    uint8_t kind;
    float scale;
    uint32_t zero;
    float range;
    uint32_t reserved;
    uint8_t bits;
  } quantisation;
  TensorShape shape;
};

class TensorImp : public Tensor {
 public:
  const char *getName() override;
  int32_t copyFromHost(const HostTensorDesc *desc) override;
  int32_t copyToHost(const HostTensorDesc *desc) override;
  virtual uint64_t getByteSize() = 0;

  uint64_t producerCount = 0;  // kernel output positions that write it
  uint64_t consumerCount = 0;  // kernel input positions that read it
  Buffer *buffer = nullptr;
  const char *name = nullptr;  // in the graph's local string table
};

}  // namespace yew::neuron::runtime

#endif
