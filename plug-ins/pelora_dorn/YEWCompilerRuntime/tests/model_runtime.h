// A runtime made from a model file the way the graph framework makes one: the bytes copied to a
// 64-byte boundary, the builder and the copy gone once the runtime exists.
#pragma once

#include <memory>

#include "model_tool.h"
#include "runtime_test_support.h"
#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/runtime_builder.h"

// The runtime of graph `net`; null when the builder or the runtime cannot be made.
inline std::unique_ptr<yew::neuron::runtime::Runtime> createRuntimeOf(const ModelFile &file,
                                                                      const char *net) {
  namespace rt = yew::neuron::runtime;
  yew_runtime_test::Aligned model(file.bytes);
  std::unique_ptr<rt::RuntimeBuilder> builder(
      rt::createRuntimeBuilderFromBuffer(nullptr, model.data, model.size));
  if (!builder) return nullptr;
  rt::RuntimeOptions options{};
  options.netName = net;
  return std::unique_ptr<rt::Runtime>(builder->createRuntime(&options));
}
