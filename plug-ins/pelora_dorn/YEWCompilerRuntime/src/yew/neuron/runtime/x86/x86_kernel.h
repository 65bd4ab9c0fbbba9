// The base of the x86 kernel classes: the ISA mask that chooses among a class's instruction-set
// variants, and the default of every operation.
#ifndef YEW_NEURON_RUNTIME_X86_X86_KERNEL_H
#define YEW_NEURON_RUNTIME_X86_X86_KERNEL_H

#include <stdint.h>
#include <string.h>

#include <new>

#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/kernel.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

// The levels of an ISA mask by the names of their sets (isa::sse, isa::avx, isa::avx_fma,
// isa::isa4096).
namespace isa = yew::common::isa;

class Kernel : public KernelImp {
 public:
  Kernel() = default;
  ~Kernel() override;
  int32_t reshape() override;  // output i gets input 0's four dims and its own channel padding
  int32_t execute() override;  // 0, doing nothing
  uint64_t getWorkspaceSize() override;
  uint64_t getConstantSize(const uint8_t *privateData, uint32_t size) override;
  // -4 below 8 bytes; else the first 8 bytes, ANDed with the processor's levels, become the ISA
  // mask (so no variant the processor lacks, nor the level above FMA, is ever chosen). -10
  // when the class calls an untested entry of a level the processor lacks.
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  virtual int32_t reservedHook();

  bool checkIsa(uint64_t flag) const { return (isaMask & flag) != 0; }

  uint64_t isaMask = 1;

 protected:
  // The level of the entry that execute calls without testing the mask; 0 when it tests.
  uint64_t untestedEntryLevel = 0;

  // The class's fields in stored order, then the base's ISA mask; -4 where a field does not fit
  // (the fields read before it keep their values), or when valid() is false once they are read.
  template <class Valid, class... T>
  int32_t loadValidFields(const uint8_t *data, uint32_t size, Valid valid, T *...fields) {
    PrivateDataReader reader(data, size);
    if (!reader.readAll(fields...) || !valid()) return -4;
    return Kernel::loadPrivateData(reader.rest(), reader.remaining());
  }
  template <class... T>
  int32_t loadFields(const uint8_t *data, uint32_t size, T *...fields) {
    return loadValidFields(data, size, [] { return true; }, fields...);
  }
};

// A registry creation function: zero bytes, then the class built in them; null memory gives null.
template <class T>
yew::neuron::runtime::Kernel *createKernelObject(void *memory) {
  if (!memory) return nullptr;
  memset(memory, 0, sizeof(T));
  return new (memory) T();
}

// A class's registry creation function, declared in the class body.
#define YEW_KERNEL_CREATE(cls)                                            \
  static yew::neuron::runtime::Kernel *create(void *memory, uint64_t) { \
    return createKernelObject<cls>(memory);                               \
  }

// A registry class that is its base with fixed constructor arguments: the class, its creation
// function and the destructor that anchors it in its own source file.
#define YEW_KERNEL_VARIANT(cls, base, ...) \
  class cls : public base {                \
   public:                                 \
    cls() : base(__VA_ARGS__) {}           \
    YEW_KERNEL_CREATE(cls)                 \
    ~cls() override;                       \
  };

// Registry classes that add only their own execute (and reshape), or only a constructor that
// hands their base its entries, to their base.
#define YEW_EXECUTE_KERNEL(cls, base) \
  class cls : public base {           \
   public:                            \
    YEW_KERNEL_CREATE(cls)            \
    int32_t execute() override;       \
  };
#define YEW_RESHAPE_EXECUTE_KERNEL(cls, base) \
  class cls : public base {                   \
   public:                                    \
    YEW_KERNEL_CREATE(cls)                    \
    int32_t reshape() override;               \
    int32_t execute() override;               \
  };
#define YEW_CONSTRUCTED_KERNEL(cls, base) \
  class cls : public base {               \
   public:                                \
    cls();                                \
    YEW_KERNEL_CREATE(cls)                \
  };

}  // namespace yew::neuron::runtime::x86

#endif
