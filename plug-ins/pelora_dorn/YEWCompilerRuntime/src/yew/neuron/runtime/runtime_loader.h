// What loading a graph body works with (RuntimeImp's loading members, runtime_loader.cc): a
// kernel's private data while the body loads, and the counted arrays of the records.
#ifndef YEW_NEURON_RUNTIME_RUNTIME_LOADER_H
#define YEW_NEURON_RUNTIME_RUNTIME_LOADER_H

#include <stdint.h>

namespace yew::neuron::runtime {

// One kernel's private data while the body loads: a 64-byte aligned copy.
struct PrivateDataSlot {
  uint8_t *data;
  uint32_t length;
};

// Reads a uint32 count and locates count elements behind it (used in place); 0 or -4. With
// advance the cursor moves past them.
int32_t readCountedArray(const uint8_t *&cursor, uint64_t &remaining, uint64_t elementSize,
                         const uint8_t **elements, uint32_t *count, bool advance);

}  // namespace yew::neuron::runtime

#endif
