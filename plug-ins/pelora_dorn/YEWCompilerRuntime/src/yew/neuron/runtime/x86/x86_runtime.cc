#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {

StandInControl standInControl;

int32_t Runtime::init(yew::common::LogSink *, RuntimeBuilderImp *, const RuntimeOptions *,
                      const uint8_t *blobBytes, uint64_t size) {
  blob = blobBytes;
  blobSize = size;
  return standInControl.initResult;
}

}  // namespace yew::neuron::runtime::x86
