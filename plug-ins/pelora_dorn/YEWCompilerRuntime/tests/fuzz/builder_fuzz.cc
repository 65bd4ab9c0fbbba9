// The runtime builder over arbitrary model bytes: the header and table checks, then the graph
// choice and the blob handed to the runtime, which is read whole so that a range the checks let
// through past the end shows.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "yew/common/logger.h"
#include "yew/neuron/runtime/runtime_builder.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace {

namespace rt = yew::neuron::runtime;

struct Discard : yew::common::LogSink {
  void write(const char *, int32_t, const char *, int32_t, const char *, uint64_t) override {}
};

volatile uint8_t g_sink;

void touch(const rt::Runtime *runtime) {
  auto *x86 = dynamic_cast<const rt::x86::Runtime *>(runtime);
  if (!x86) return;
  uint8_t sum = 0;
  for (uint64_t i = 0; i < x86->blobSize; ++i) sum += x86->blob[i];
  g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Discard discard;
  yew::common::setLogSink(&discard);
  // The model at a 64-byte boundary, as the graph framework hands it over.
  uint8_t *copy = static_cast<uint8_t *>(aligned_alloc(64, (size + 64) / 64 * 64));
  if (size) memcpy(copy, data, size);
  if (rt::RuntimeBuilder *builder = rt::createRuntimeBuilderFromBuffer(&discard, copy, size)) {
    const char *names[] = {nullptr, "net", ""};
    const uint32_t devices[] = {0, 0x00020000, 0x00030004};
    for (const char *name : names)
      for (uint32_t device : devices) {
        rt::RuntimeOptions options{};
        options.netName = name;
        options.deviceType = device;
        rt::Runtime *runtime = builder->createRuntime(&options);
        touch(runtime);
        delete runtime;
      }
    delete builder;
  }
  free(copy);
  return 0;
}
