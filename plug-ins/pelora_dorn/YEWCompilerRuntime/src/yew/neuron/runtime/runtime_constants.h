// The constant data of a loaded graph: each local entry with the runtime's decoded copy, and a
// constant as a kernel class receives it (RuntimeImp's getters, runtime_constants.cc).
#ifndef YEW_NEURON_RUNTIME_RUNTIME_CONSTANTS_H
#define YEW_NEURON_RUNTIME_RUNTIME_CONSTANTS_H

#include <stdint.h>

namespace yew::neuron::runtime {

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

}  // namespace yew::neuron::runtime

#endif
