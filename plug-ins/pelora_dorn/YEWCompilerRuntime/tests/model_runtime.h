// A runtime made from a model file the way the graph framework makes one: the bytes copied to a
// 64-byte boundary, the builder and the copy gone once the runtime exists.
#pragma once

#include <memory>

#include "model_tool.h"
#include "runtime_test_support.h"
#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/runtime_builder.h"

// The builder of a model file over its bytes at a 64-byte boundary; both live as long as this.
struct ModelBuilder {
  explicit ModelBuilder(const ModelFile &file)
      : model(file.bytes),
        builder(yew::neuron::runtime::createRuntimeBuilderFromBuffer(nullptr, model.data,
                                                                     model.size)) {}
  // The runtime of graph `net`; null without a builder or when it cannot make one.
  std::unique_ptr<yew::neuron::runtime::Runtime> runtime(const char *net) const {
    if (!builder) return nullptr;
    yew::neuron::runtime::RuntimeOptions options{};
    options.netName = net;
    return std::unique_ptr<yew::neuron::runtime::Runtime>(builder->createRuntime(&options));
  }
  yew_runtime_test::Aligned model;
  std::unique_ptr<yew::neuron::runtime::RuntimeBuilder> builder;
};

// The runtime of graph `net`; null when the builder or the runtime cannot be made.
inline std::unique_ptr<yew::neuron::runtime::Runtime> createRuntimeOf(const ModelFile &file,
                                                                      const char *net) {
  return ModelBuilder(file).runtime(net);
}
