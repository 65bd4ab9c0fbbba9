// What createRuntime hands out (a runtime of one graph), the options that ask for it, and the
// device-independent runtime that loads a graph blob into tensors, kernels and constant data.
#ifndef YEW_NEURON_RUNTIME_RUNTIME_H
#define YEW_NEURON_RUNTIME_RUNTIME_H

#include <stdarg.h>
#include <stdint.h>

#include "yew/neuron/runtime/array.h"
#include "yew/neuron/runtime/kernel.h"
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

// The caller's view of a loaded graph; destroyed through its destructor.
class Runtime {
 public:
  virtual ~Runtime();
};

// One local constant-data entry of the graph and the runtime's decoded copy of it.
struct ConstantDataRecord {
  uint32_t flags;     // bit 1 half precision, bit 0 codec
  uint32_t refCount;  // counted requests
  const uint8_t *source;  // inside the model; read only while loading
  uint64_t storedSize;
  uint64_t decodedSize;
  void *materialized;  // owned, 64-byte aligned; null until asked for
};

// A constant handed to a kernel: the data and its element count ({null, 0} when unavailable).
struct ConstantData {
  const void *data;
  uint64_t count;
};

// One kernel's private data while the body loads: a 64-byte aligned copy.
struct PrivateDataSlot {
  uint8_t *data;
  uint32_t length;
};

// Reads a uint32 count and locates count elements behind it (used in place); 0 or -4. With
// advance the cursor moves past them.
int32_t readCountedArray(const uint8_t *&cursor, uint64_t &remaining, uint64_t elementSize,
                         const uint8_t **elements, uint32_t *count, bool advance);

class RuntimeImp : public Runtime {
 public:
  RuntimeImp();
  ~RuntimeImp() override;

  // Loads the blob of the chosen graph; 0 or a status code. Afterwards the runtime refers
  // neither to the blob nor to the builder.
  int32_t init(yew::common::LogSink *sink, RuntimeBuilderImp *builder,
               const RuntimeOptions *options, const uint8_t *blob, uint64_t blobSize);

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
  virtual int32_t configure(int32_t option, va_list args) = 0;
  virtual int32_t loadGraphBody(const uint8_t *body, uint64_t bodySize);

  // Constants for kernel classes while their loadPrivateData runs. Counted requests keep the
  // decoded copy for the runtime's life; an uncounted one is freed after the kernel has loaded
  // (a plain entry is then handed over in place, inside the model).
  ConstantData getConstantData32(uint32_t index);
  ConstantData getConstantData32Shared(uint32_t index, bool shared);
  ConstantData getConstantData16(uint32_t index);
  ConstantData getConstantDataBytes(uint32_t index);
  // The local name at a string table offset; null outside the table.
  const char *localName(uint32_t offset) const;

  yew::common::LogSink *sink = nullptr;
  int32_t planMode = 1;  // not 0: shared planning of activation memory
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
