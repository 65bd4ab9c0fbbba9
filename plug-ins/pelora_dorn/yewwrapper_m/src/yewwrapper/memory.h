// The block of bytes behind a tensor. Backend models create the concrete classes, so tensors
// and the network engine only ever see this interface.
#ifndef PELORA_DORN_YEWWRAPPER_MEMORY_H
#define PELORA_DORN_YEWWRAPPER_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace hpc {
namespace yewwrapper {

class Memory {
 public:
  Memory() = default;
  Memory(const Memory &) = delete;
  Memory &operator=(const Memory &) = delete;
  virtual ~Memory();

  // Host address of the block, null when there is none.
  virtual void *getData() = 0;
  // Capacity in bytes.
  virtual uint64_t getSize() = 0;
  // Makes the block at least this large; the contents of a new block are undefined.
  virtual void allocate(uint64_t bytes) = 0;
  virtual void allocateRequired();
  // Frees the block: address null, capacity 0.
  virtual void release() = 0;
  // Byte counts are the caller's limit: nothing here checks them against the capacity.
  virtual void copyFrom(const void *src, uint64_t bytes) = 0;
  virtual void copyTo(void *dst, uint64_t bytes) = 0;
  virtual void zero(uint64_t bytes) = 0;
  // A host staging buffer of bytes; mode 1 when the caller reads the block through it, 0 when
  // it writes. The base hands out a plain heap buffer and ignores the mode.
  virtual void *map(uint64_t bytes, int mode);
  virtual void unmap(void *staging);

  // Raises the recorded requirement; never lowers it.
  void reserve(uint64_t bytes) {
    if (bytes > required) required = bytes;
  }

  uint64_t required = 0;
};

// A block of host memory: what the host backends' memory classes share. They differ in how
// they allocate and free the block.
class HostMemory : public Memory {
 public:
  void *getData() override { return data; }
  uint64_t getSize() override { return capacity; }
  void copyFrom(const void *src, uint64_t bytes) override;
  void copyTo(void *dst, uint64_t bytes) override;
  void zero(uint64_t bytes) override;

  void *data = nullptr;
  uint64_t capacity = 0;  // the size last requested, not a rounded one
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
