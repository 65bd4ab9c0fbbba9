// Shared by the kernel-class tests: a class made through the registry of a runtime of its own,
// its private data (four-byte fields, then the ISA mask), tensors and a workspace over guarded
// floats.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "x86_test_support.h"
#include "yew/neuron/runtime/x86/x86_kernel.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew_runtime_test {

// Four-byte fields (ints, or floats by their bits) and then the 8-byte mask.
template <class Field>
std::vector<uint8_t> fieldsThenMask(const std::vector<Field> &fields, uint64_t mask) {
  static_assert(sizeof(Field) == 4, "private data fields are four bytes");
  std::vector<uint8_t> b(4 * fields.size() + 8);
  if (!fields.empty()) memcpy(b.data(), fields.data(), 4 * fields.size());
  memcpy(b.data() + 4 * fields.size(), &mask, 8);
  return b;
}

// A tensor over guarded floats, under the tests' own tensor holders: they set the shape and
// the values; point puts `count` floats under the buffer and records `bytes` as its size.
struct GuardedTensor {
  void point(size_t count, uint64_t bytes) {
    floats = std::make_unique<yew_x86_test::GuardedBuffer<float>>(count);
    buffer.data = floats->data();
    buffer.size = bytes;
    tensor.buffer = &buffer;
  }
  yew::neuron::runtime::x86::Tensor tensor;
  yew::neuron::runtime::x86::Buffer buffer;
  std::unique_ptr<yew_x86_test::GuardedBuffer<float>> floats;
};

// Class `type` (after "YEW3.x86.fp32.") as a K, destroyed with its runtime; Box is the test's
// tensor holder (its `tensor` is wired), Field the type of its private data's fields.
template <class Box, class Field, class K = yew::neuron::runtime::x86::Kernel>
struct MadeKernel {
  explicit MadeKernel(const std::string &type) {
    kernel = dynamic_cast<K *>(runtime.createKernel(("YEW3.x86.fp32." + type).c_str()));
    EXPECT_NE(nullptr, kernel) << type;
    if (kernel) runtime.kernels.pushBack(kernel);
  }
  int32_t load(const std::vector<Field> &fields, uint64_t mask = 1) {
    const std::vector<uint8_t> b = fieldsThenMask(fields, mask);
    return kernel->loadPrivateData(b.data(), static_cast<uint32_t>(b.size()));
  }
  void wire(std::vector<Box *> in, std::vector<Box *> out) {
    for (Box *b : in) ASSERT_EQ(0, kernel->addInput(&b->tensor));
    for (Box *b : out) ASSERT_EQ(0, kernel->addOutput(&b->tensor));
  }
  // The workspace the class asks for, guarded.
  void workspace() {
    const uint64_t bytes = kernel->getWorkspaceSize();
    ws = std::make_unique<yew_x86_test::GuardedBuffer<float>>(
        std::max<uint64_t>((bytes + 3) / 4, 1));
    wsBuffer.data = ws->data();
    wsBuffer.size = bytes;
    kernel->workspaceBuffer = &wsBuffer;
  }
  yew::neuron::runtime::x86::Runtime runtime;
  K *kernel = nullptr;
  std::unique_ptr<yew_x86_test::GuardedBuffer<float>> ws;
  yew::neuron::runtime::x86::Buffer wsBuffer;
};

}  // namespace yew_runtime_test
