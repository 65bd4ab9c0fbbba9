// What createRuntime hands out (a runtime of one graph), the options that ask for it, and the
// device-independent runtime that loads a graph blob into tensors, kernels and constant data,
// prepares (reshapes and plans activation memory), runs and configures it.
#ifndef YEW_NEURON_RUNTIME_RUNTIME_H
#define YEW_NEURON_RUNTIME_RUNTIME_H

#include <stdarg.h>
#include <stdint.h>

#include "yew/neuron/runtime/array.h"
#include "yew/neuron/runtime/kernel.h"
#include "yew/neuron/runtime/runtime_constants.h"
#include "yew/neuron/runtime/runtime_loader.h"
#include "yew/neuron/runtime/tensor.h"

namespace yew::common {
class LogSink;
}

namespace yew::neuron::runtime {

class RuntimeBuilderImp;
class Scheduler;

struct RuntimeOptions {
  const char *netName;  // null: any name
  uint32_t deviceType;  // a DeviceType code; 0: any device
  // Further members the builder hands on to the device untouched.
  uint8_t reserved[52];
};

// The caller's view of a loaded graph; destroyed through its destructor. One thread at a time.
class Runtime {
 public:
  virtual ~Runtime();
  // Reshapes every kernel in order and plans activation memory anew; 0 or the first failure
  // (-11 for a shape past what the kernels take).
  virtual int32_t prepare() = 0;
  // The kernels between the begin and end kernels that the begin kernels reach; -11 without
  // such a range or before a successful prepare.
  virtual int32_t runPartial(Kernel *const *begin, int32_t beginCount, Kernel *const *end,
                             int32_t endCount) = 0;
  // Every kernel in stored order; 0, the first failed execute, or -11 before a successful
  // prepare.
  virtual int32_t run() = 0;
  // The model's lists, in model order; an index outside the list gives null.
  virtual uint32_t getInputCount() = 0;
  virtual Tensor *getInput(int32_t index) = 0;
  virtual uint32_t getOutputCount() = 0;
  virtual Tensor *getOutput(int32_t index) = 0;
  virtual uint32_t getMarkedOutputCount() = 0;
  virtual Tensor *getMarkedOutput(int32_t index) = 0;
  // Option 0 (one int32): the memory planning, shared when not 0, from the next prepare on;
  // options from 1 go to the device; -10 for what nobody takes.
  virtual int32_t configure(int32_t option, ...) = 0;
  // The first kernel, the last tensor, whose name equals name; null for none or a null name.
  virtual Kernel *findKernel(const char *name) = 0;
  virtual Tensor *findTensor(const char *name) = 0;
  virtual void *reservedQuery() = 0;  // always null
};

class RuntimeImp : public Runtime {
 public:
  RuntimeImp();
  ~RuntimeImp() override;

  // Loads the blob of the chosen graph; 0 or a status code. Afterwards the runtime refers
  // neither to the blob nor to the builder.
  int32_t init(yew::common::LogSink *sink, RuntimeBuilderImp *builder,
               const RuntimeOptions *options, const uint8_t *blob, uint64_t blobSize);

  int32_t prepare() override;
  int32_t runPartial(Kernel *const *begin, int32_t beginCount, Kernel *const *end,
                     int32_t endCount) override;
  int32_t run() override;
  uint32_t getInputCount() override;
  Tensor *getInput(int32_t index) override;
  uint32_t getOutputCount() override;
  Tensor *getOutput(int32_t index) override;
  uint32_t getMarkedOutputCount() override;
  Tensor *getMarkedOutput(int32_t index) override;
  int32_t configure(int32_t option, ...) override;
  Kernel *findKernel(const char *name) override;
  Tensor *findTensor(const char *name) override;
  void *reservedQuery() override;

  // The device interface.
  virtual bool isSupportedDevice(uint16_t major, uint16_t minor) = 0;
  virtual BufferImp *createBuffer() = 0;
  virtual TensorImp *createTensor(uint32_t attribute) = 0;
  virtual KernelImp *createKernel(const char *typeName) = 0;
  virtual uint32_t getAlignment() = 0;
  virtual int32_t initDevice(const RuntimeOptions *options);
  virtual int32_t allocConstantBlock() = 0;
  virtual void freeConstantBlock() = 0;
  virtual int32_t allocActivationBlock() = 0;
  virtual void freeActivationBlock() = 0;
  virtual Scheduler *createScheduler() = 0;
  // Device options (1 and above); a name of its own, so that no call of configure with a null
  // argument can land here.
  virtual int32_t configureDevice(int32_t option, va_list args) = 0;
  virtual int32_t loadGraphBody(const uint8_t *body, uint64_t bodySize);

  // Constants for kernel classes while their loadPrivateData runs. Counted requests keep the
  // decoded copy for the runtime's life; an uncounted one is freed after the kernel has loaded
  // (a plain entry is then handed over in place, inside the model).
  ConstantData getConstantData32(uint32_t index);
  ConstantData getConstantData32Shared(uint32_t index, bool shared);
  ConstantData getConstantData16(uint32_t index);
  ConstantData getConstantDataBytes(uint32_t index);
  // As the 32-bit getters, for a kernel that reads `need` floats: {null, 0}, logged and with
  // nothing allocated, for a codec entry of another decoded size (decoding allocates what the
  // entry declares, which a few stored bytes can make gigabytes). Plain and half entries are
  // handed over whatever their count, which the kernel compares.
  ConstantData getConstantData32(uint32_t index, uint64_t need);
  ConstantData getConstantData32Shared(uint32_t index, bool shared, uint64_t need);
  // False (logged) only for a codec entry at index that does not decode to need floats.
  bool constantFits(uint32_t index, uint64_t need) const;
  // The local name at a string table offset; null outside the table.
  const char *localName(uint32_t offset) const;
  // Runs a buffer's destructor and gives its memory back (for the schedulers).
  void destroyBuffer(BufferImp *buffer) { destroyObject(buffer); }

  yew::common::LogSink *sink = nullptr;
  int32_t planMode = 1;  // not 0: shared planning of activation memory
  bool prepared = false;  // the last prepare succeeded: the activation buffers exist
  RuntimeBuilderImp *builder = nullptr;  // only during init
  Scheduler *scheduler = nullptr;
  yew::core::DefaultAllocator allocator;
  yew::core::Array<BufferImp *> constantBuffers;
  yew::core::Array<BufferImp *> activationBuffers;
  yew::core::Array<TensorImp *> tensors;
  yew::core::Array<KernelImp *> kernels;
  yew::core::Array<TensorImp *> inputs;
  yew::core::Array<TensorImp *> outputs;
  yew::core::Array<TensorImp *> markedOutputs;
  char *localStringTable = nullptr;
  uint32_t localStringTableSize = 0;
  ConstantDataRecord *dataRecords = nullptr;
  uint32_t dataRecordCount = 0;

 protected:
  // Runs the destructor and gives the memory back to the allocator.
  template <class T>
  void destroyObject(T *object) {
    if (!object) return;
    object->~T();
    allocator.free(object);
  }

 private:
  int32_t buildLocalStringTable(const uint8_t *blob, uint64_t blobSize);
  int32_t buildDataRecords(const uint8_t *blob, uint64_t blobSize);
  int32_t parseGraphBody(const uint8_t *body, uint64_t bodySize,
                         yew::core::Array<PrivateDataSlot> &slots);
  int32_t createTensors(const uint8_t *entries, uint32_t count);
  int32_t createKernels(const uint8_t *entries, uint32_t count);
  int32_t readTensorShape(const uint8_t *&cursor, uint64_t &remaining, TensorShape &shape);
  int32_t readKernelRecord(const uint8_t *&cursor, uint64_t &remaining, KernelImp *kernel,
                           PrivateDataSlot &slot);
  int32_t bindConstantBuffers(yew::core::Array<PrivateDataSlot> &slots);
  ConstantData materializeData(uint32_t index, bool shared);
  void releaseUncountedCopies();
};

}  // namespace yew::neuron::runtime

#endif
