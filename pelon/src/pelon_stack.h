// A growable stack of plain records for the tree walks, which must not recurse: trees built in
// memory can be far deeper than the parser's nesting limit. Growth failure is a result.
#ifndef PELON_STACK_H
#define PELON_STACK_H

#include <stdlib.h>

#include <type_traits>

template <typename T>
class PelonStack {
  static_assert(std::is_trivially_copyable<T>::value, "plain records only");

 public:
  PelonStack() = default;
  PelonStack(const PelonStack &) = delete;
  PelonStack &operator=(const PelonStack &) = delete;
  ~PelonStack() { free(data_); }

  bool push(const T &value) {
    if (size_ == capacity_) {
      size_t grown = capacity_ ? capacity_ * 2 : 32;
      void *p = realloc(data_, grown * sizeof(T));
      if (!p) return false;
      data_ = static_cast<T *>(p);
      capacity_ = grown;
    }
    data_[size_++] = value;
    return true;
  }
  T &top() { return data_[size_ - 1]; }
  void pop() { --size_; }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

 private:
  T *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

#endif
