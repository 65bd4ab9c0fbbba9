// Reads a kernel class's own parameters from the front of its private data: little-endian fields
// packed without gaps. A read that needs more bytes than remain fails and moves nothing, so a
// class returns -4 on the first false and hands rest() to the base for the ISA mask.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_PRIVATE_DATA_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_PRIVATE_DATA_H

#include <stdint.h>
#include <string.h>

#include <type_traits>

namespace yew::neuron::runtime::x86 {

class PrivateDataReader {
 public:
  PrivateDataReader(const uint8_t *data, uint32_t size)
      : cursor_(data), remaining_(data ? size : 0) {}

  template <class T>
  bool read(T *value) {
    static_assert(std::is_trivially_copyable<T>::value, "fields are plain values");
    if (remaining_ < sizeof(T)) return false;
    memcpy(value, cursor_, sizeof(T));
    skip(sizeof(T));
    return true;
  }
  // Fields in stored order; false at the first that does not fit (those before it are read).
  template <class... T>
  bool readAll(T *...values) {
    return (read(values) && ...);
  }
  // count fields of one type into values.
  template <class T>
  bool readArray(T *values, uint64_t count) {
    if (count > remaining_ / sizeof(T)) return false;
    if (count) memcpy(values, cursor_, count * sizeof(T));
    skip(count * sizeof(T));
    return true;
  }
  const uint8_t *rest() const { return cursor_; }
  uint32_t remaining() const { return remaining_; }

 private:
  void skip(uint64_t bytes) {
    cursor_ += bytes;
    remaining_ -= static_cast<uint32_t>(bytes);
  }
  const uint8_t *cursor_;
  uint32_t remaining_;
};

}  // namespace yew::neuron::runtime::x86

#endif
