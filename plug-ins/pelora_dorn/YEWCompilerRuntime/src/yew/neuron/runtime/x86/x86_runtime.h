// The x86 runtime: buffers, tensors and kernels (through the kernel registry) for graphs of the
// x64 device, the one block of constant buffers and the one block of activation buffers, and
// the device options.
#ifndef YEW_NEURON_RUNTIME_X86_X86_RUNTIME_H
#define YEW_NEURON_RUNTIME_X86_X86_RUNTIME_H

#include <stdint.h>

#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/scheduler.h"

namespace yew::neuron::runtime::x86 {

class Buffer : public BufferImp {
 public:
  void *data = nullptr;  // inside the constant or the activation block; owned by neither
};

class Tensor : public TensorImp {
 public:
  // Plain float32 data in and out: format 1 copied, format 4 reordered, others untouched.
  void importNchw(const void *source) override;
  void exportNchw(void *destination) override;
  uint64_t getByteSize() override;  // UINT64_MAX when the padded size does not fit
};

class Runtime : public RuntimeImp {
 public:
  ~Runtime() override;

  bool isSupportedDevice(uint16_t major, uint16_t minor) override;
  BufferImp *createBuffer() override;
  TensorImp *createTensor(uint32_t attribute) override;
  KernelImp *createKernel(const char *typeName) override;
  uint32_t getAlignment() override;
  int32_t allocConstantBlock() override;
  void freeConstantBlock() override;
  int32_t allocActivationBlock() override;
  void freeActivationBlock() override;
  Scheduler *createScheduler() override;  // a CompactMemScheduler bound to this runtime
  int32_t configureDevice(int32_t option, va_list args) override;

  uint8_t *constantBlock = nullptr;
  uint64_t constantBlockSize = 0;
  uint8_t *activationBlock = nullptr;
  uint64_t activationBlockSize = 0;
};

// Object sizes and alignment (8) of buffers and tensors, and building one in given memory:
// 0, or -1 when room is smaller than the object (or there is no memory).
uint64_t bufferObjectSize();
uint64_t tensorObjectSize();
uint32_t objectAlignment();
int32_t constructBuffer(void *memory, uint64_t room, BufferImp **out);
int32_t constructTensor(void *memory, uint64_t room, TensorImp **out);

// Lets tests make the runtime's creation fail.
struct CreationControl {
  bool failCreation = false;
};
extern CreationControl creationControl;

}  // namespace yew::neuron::runtime::x86

#endif
