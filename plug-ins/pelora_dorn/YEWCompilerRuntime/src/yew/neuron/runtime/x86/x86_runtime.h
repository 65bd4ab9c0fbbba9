// The x86 runtime. Until graphs load into tensors and kernels it is a stand-in whose init only
// records the blob it was handed, so that the builder's graph choice can be seen.
#ifndef YEW_NEURON_RUNTIME_X86_X86_RUNTIME_H
#define YEW_NEURON_RUNTIME_X86_X86_RUNTIME_H

#include <stdint.h>

#include "yew/neuron/runtime/runtime.h"

namespace yew::neuron::runtime::x86 {

class Runtime : public RuntimeImp {
 public:
  int32_t init(yew::common::LogSink *sink, RuntimeBuilderImp *builder,
               const RuntimeOptions *options, const uint8_t *blob, uint64_t size) override;

  // The blob of the last init, and its size.
  const uint8_t *blob = nullptr;
  uint64_t blobSize = 0;
};

// Steers the stand-in from tests: init's result, and whether creation yields null.
struct StandInControl {
  int32_t initResult = 0;
  bool failCreation = false;
};
extern StandInControl standInControl;

}  // namespace yew::neuron::runtime::x86

#endif
