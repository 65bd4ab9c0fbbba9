// The allocator interface every runtime object and list takes its memory from, the default
// allocator over the aligned blocks, and the growable array used for every list.
#ifndef YEW_NEURON_RUNTIME_ARRAY_H
#define YEW_NEURON_RUNTIME_ARRAY_H

#include <stdint.h>
#include <string.h>

#include <type_traits>

namespace yew::core {

class Allocator {
 public:
  virtual ~Allocator();
  // Each stores the new block (or null) in *out and returns it.
  virtual void *alloc(uint64_t size, void **out) = 0;
  virtual void *allocAligned(uint64_t size, uint32_t alignment, void **out) = 0;
  virtual void free(void *p) = 0;
};

// Stateless: blocks at 8 bytes (alloc) or the given alignment, from the aligned-block service.
class DefaultAllocator : public Allocator {
 public:
  void *alloc(uint64_t size, void **out) override;
  void *allocAligned(uint64_t size, uint32_t alignment, void **out) override;
  void free(void *p) override;
};

// Elements are plain values (pointers, fixed slots), copied bytewise when the block grows. A
// failed growth leaves the array as it was. The runtime's arrays hold a DefaultAllocator; the
// parameter lets a test make growth fail.
template <class T, class A = DefaultAllocator>
class Array {
  static_assert(std::is_trivially_copyable<T>::value, "Array elements are copied bytewise");

 public:
  Array() = default;
  ~Array() {
    if (items_) allocator_.free(items_);
  }
  Array(const Array &) = delete;
  Array &operator=(const Array &) = delete;

  // Capacity doubles from the old one (2 when it was 0) at least once until it holds n.
  bool reserve(uint64_t n) {
    if (n <= capacity_) return true;
    constexpr uint64_t kMaxCount = UINT64_MAX / sizeof(T);
    uint64_t c = capacity_ ? capacity_ : 2;
    do {
      if (c > kMaxCount / 2) return false;  // the byte size would not fit 64 bits
      c *= 2;
    } while (c < n);
    void *block = nullptr;
    allocator_.alloc(c * sizeof(T), &block);
    if (!block) return false;
    if (count_) memcpy(block, items_, count_ * sizeof(T));
    if (items_) allocator_.free(items_);
    items_ = static_cast<T *>(block);
    capacity_ = c;
    return true;
  }

  bool pushBack(const T &element) {
    if (count_ == capacity_ && !reserve(count_ + 1)) return false;
    items_[count_++] = element;
    return true;
  }

  // Sets the count to n; elements added this way are zero bytes.
  bool resize(uint64_t n) {
    if (!reserve(n)) return false;
    if (n > count_) memset(static_cast<void *>(items_ + count_), 0, (n - count_) * sizeof(T));
    count_ = n;
    return true;
  }

  // Sets the count to n, leaving added elements unset: for callers that write them all next.
  bool resizeForOverwrite(uint64_t n) {
    if (!reserve(n)) return false;
    count_ = n;
    return true;
  }

  void clear() { count_ = 0; }

  void swap(Array &other) {
    T *items = items_;
    items_ = other.items_;
    other.items_ = items;
    const uint64_t count = count_, capacity = capacity_;
    count_ = other.count_;
    capacity_ = other.capacity_;
    other.count_ = count;
    other.capacity_ = capacity;
  }

  T *items() { return items_; }
  const T *items() const { return items_; }
  uint64_t count() const { return count_; }
  uint64_t capacity() const { return capacity_; }
  A &allocator() { return allocator_; }
  T &operator[](uint64_t i) { return items_[i]; }
  const T &operator[](uint64_t i) const { return items_[i]; }

 private:
  T *items_ = nullptr;
  uint64_t count_ = 0;
  uint64_t capacity_ = 0;
  A allocator_;
};

}  // namespace yew::core

#endif
