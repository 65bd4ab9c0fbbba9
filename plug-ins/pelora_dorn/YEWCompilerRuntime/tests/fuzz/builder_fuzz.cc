// The runtime builder and the runtime core over arbitrary model bytes: the header and table
// checks, the graph choice, loading the chosen graph into tensors, kernels and constants, and
// for graphs of a few megabytes the memory plan and a run. The model copy is freed right after
// createRuntime, so anything the runtime kept pointing into it shows when the loaded runtime is
// walked.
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

volatile uint64_t g_sink;

uint64_t textSum(const char *text) {
  uint64_t sum = 0;
  if (text)
    for (; *text; ++text) sum += static_cast<uint8_t>(*text);
  return sum;
}

// Reads every name, shape, list and constant buffer of a loaded runtime.
void walk(rt::Runtime *runtime) {
  auto *x86 = dynamic_cast<rt::x86::Runtime *>(runtime);
  if (!x86) return;
  uint64_t sum = 0;
  for (uint64_t i = 0; i < x86->tensors.count(); ++i) {
    rt::TensorImp *t = x86->tensors[i];
    sum += textSum(t->name) + t->getByteSize() + t->producerCount + t->consumerCount;
  }
  for (uint64_t i = 0; i < x86->kernels.count(); ++i) {
    rt::KernelImp *k = x86->kernels[i];
    sum += textSum(k->name) + textSum(k->typeName) + k->inputs.count() + k->outputs.count() +
           k->predecessors.count() + k->successors.count();
    for (uint64_t j = 0; j < k->inputs.count(); ++j) sum += k->inputs[j]->shape.dimCount;
    sum += static_cast<uint64_t>(k->reshape());
  }
  for (uint64_t i = 0; i < x86->constantBuffers.count(); ++i) {
    auto *b = static_cast<rt::x86::Buffer *>(x86->constantBuffers[i]);
    for (uint64_t j = 0; b->data && j < b->size; ++j) sum += static_cast<uint8_t *>(b->data)[j];
  }
  g_sink = sum;
}

// Prepares and runs a walked runtime whose tensors (as the walk's reshapes left them, which are
// the shapes prepare computes) come to at most 16 MB, then reads every output.
void prepareAndRun(rt::Runtime *runtime) {
  auto *x86 = dynamic_cast<rt::x86::Runtime *>(runtime);
  if (!x86) return;
  uint64_t total = 0;
  for (uint64_t i = 0; i < x86->tensors.count(); ++i) {
    const uint64_t bytes = x86->tensors[i]->getByteSize();
    if (bytes > (uint64_t{16} << 20) - total) return;
    total += bytes;
  }
  if (runtime->prepare() != 0) return;
  g_sink = g_sink + static_cast<uint64_t>(runtime->run());
  for (uint32_t i = 0; i < runtime->getOutputCount(); ++i) {
    auto *b = static_cast<rt::x86::Buffer *>(x86->outputs[i]->buffer);
    for (uint64_t j = 0; b && b->data && j < b->size; j += 64)
      g_sink = g_sink + static_cast<uint8_t *>(b->data)[j];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Discard discard;
  yew::common::setLogSink(&discard);
  const char *names[] = {nullptr, "net", ""};
  const uint32_t devices[] = {0, 0x00020000, 0x00030004};
  for (const char *name : names)
    for (uint32_t device : devices) {
      // The model at a 64-byte boundary, as the graph framework hands it over, and gone (with
      // its builder) before the runtime is used.
      uint8_t *copy = static_cast<uint8_t *>(aligned_alloc(64, (size + 64) / 64 * 64));
      if (size) memcpy(copy, data, size);
      rt::Runtime *runtime = nullptr;
      if (rt::RuntimeBuilder *builder = rt::createRuntimeBuilderFromBuffer(&discard, copy, size)) {
        rt::RuntimeOptions options{};
        options.netName = name;
        options.deviceType = device;
        runtime = builder->createRuntime(&options);
        delete builder;
      }
      memset(copy, 0xA5, size);
      free(copy);
      walk(runtime);
      prepareAndRun(runtime);
      delete runtime;
    }
  return 0;
}
