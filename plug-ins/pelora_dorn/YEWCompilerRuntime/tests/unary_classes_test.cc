// The single-input element-wise kernel classes and dropout, made through the registry and run on
// tensors set up here: their private data (exact fit and one byte short per field), the entry
// each runs with its parameters, the ReLU's choice by ISA mask, and the reshape and execute
// checks that keep an entry inside both tensors.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "class_test_support.h"
#include "generated_test_support.h"
#include "model_runtime.h"
#include "model_tool.h"
#include "runtime_test_support.h"
#include "yew/neuron/runtime/x86/generated/unary.h"
#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"
#include "yew/neuron/runtime/runtime_builder.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace {

namespace rt = yew::neuron::runtime;
namespace x86 = yew::neuron::runtime::x86;
using x86::UnaryOp;
using yew_gen_test::hasAvx;
using yew_gen_test::sameValue;

// A tensor with its buffer over guarded floats of exactly its byte size.
struct Box : yew_runtime_test::GuardedTensor {
  Box(std::vector<int64_t> dims, uint32_t format = rt::kFormatNchw,
      uint32_t dataType = rt::kDataTypeFloat32, int16_t padChannels = 0) {
    tensor.shape.dimCount = static_cast<int32_t>(dims.size());
    for (size_t i = 0; i < dims.size(); ++i) tensor.shape.dims[i] = dims[i];
    tensor.shape.dataFormat = format;
    tensor.shape.dataType = dataType;
    tensor.shape.padEnd[1] = padChannels;
    allocate();
  }
  void allocate() {
    uint64_t bytes = 0;
    EXPECT_TRUE(rt::paddedByteSize(tensor.shape, &bytes));
    point((bytes + 3) / 4, buffer.size);  // the size as it was: these classes go by the shape
  }
  size_t size() const { return floats->size(); }
  float &operator[](size_t i) { return (*floats)[i]; }
  void fill(float from, float step) {
    for (size_t i = 0; i < size(); ++i) (*this)[i] = from + step * static_cast<float>(i);
  }
};

using Made = yew_runtime_test::MadeKernel<Box, float>;

struct ClassRow {
  const char *type;
  UnaryOp op;
  std::vector<float> fields;
  std::vector<float> entryParams;  // what the class hands its entry
};

const std::vector<ClassRow> &classRows() {
  static const std::vector<ClassRow> rows = {
      {"abs", UnaryOp::abs, {}, {}},
      {"sqrt", UnaryOp::sqrt, {}, {}},
      {"relu", UnaryOp::relu, {}, {}},
      {"hsigmoid", UnaryOp::hsigmoid, {}, {}},
      {"hswish", UnaryOp::hswish, {}, {}},
      {"sigmoid", UnaryOp::sigmoid, {}, {}},
      {"relu6", UnaryOp::relu6, {0.25f}, {0.25f}},
      {"power", UnaryOp::power, {1.5f, 0.5f, 2.0f}, {1.5f, 0.5f, 2.0f, 1.0f, 0.0f}},
      {"log", UnaryOp::log_nchw, {10.0f, 2.0f, 3.0f}, {10.0f, 2.0f, 3.0f}},
  };
  return rows;
}

// A block cut inside each field, and inside the mask: -4; the exact block: 0 with every field.
TEST(UnaryClasses, PrivateDataIsExactlyTheFieldsThenTheMask) {
  yew_runtime_test::CpuFlags cpu(0x141);
  std::vector<ClassRow> rows = classRows();
  rows.push_back({"dropout", UnaryOp::abs, {}, {}});
  for (const ClassRow &row : rows) {
    const std::vector<uint8_t> full = yew_runtime_test::fieldsThenMask(row.fields, 0x41);
    for (uint32_t size = 0; size <= full.size(); ++size) {
      SCOPED_TRACE(std::string(row.type) + " with " + std::to_string(size) + " of " +
                   std::to_string(full.size()) + " bytes");
      Made m(row.type);
      const bool exact = size == full.size();
      EXPECT_EQ(exact ? 0 : -4, m.kernel->loadPrivateData(full.data(), size));
      EXPECT_EQ(exact ? 0x41u : 1u, m.kernel->isaMask);
      // The fields wholly inside the block were read.
      const float *fields = nullptr;
      if (auto *k = dynamic_cast<x86::relu6_kernel *>(m.kernel)) fields = &k->slope;
      if (auto *k = dynamic_cast<x86::power_kernel *>(m.kernel)) fields = &k->power;
      if (auto *k = dynamic_cast<x86::log_kernel *>(m.kernel)) fields = &k->base;
      ASSERT_EQ(fields != nullptr, !row.fields.empty());
      for (size_t f = 0; f < row.fields.size(); ++f)
        EXPECT_EQ(4 * (f + 1) <= size ? row.fields[f] : 0.0f, fields[f]) << "field " << f;
    }
  }
  // Bytes after the mask are not read.
  Made m("relu6");
  std::vector<uint8_t> longer = yew_runtime_test::fieldsThenMask<float>({0.5f}, 0x1);
  longer.resize(longer.size() + 5, 0xee);
  EXPECT_EQ(0, m.kernel->loadPrivateData(longer.data(), static_cast<uint32_t>(longer.size())));
  EXPECT_EQ(1u, m.kernel->isaMask);
}

// Each class gives output 0 input 0's shape and writes what its entry gives with the class's
// parameters, copying and in place; the classes without a level test run whatever the mask.
TEST(UnaryClasses, EveryClassRunsItsEntryWithItsParameters) {
  for (const ClassRow &row : classRows())
    for (uint64_t mask : {uint64_t{0x41}, uint64_t{0x1}})
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(std::string(row.type) + " mask " + std::to_string(mask) +
                     (inPlace ? " in place" : ""));
        Made m(row.type);
        ASSERT_EQ(0, m.load(row.fields, mask));
        Box in({2, 3, 5, 7}), out({9, 9, 9, 9});
        in.fill(-9.5f, 0.09f);
        const std::vector<float> input(in.floats->data(), in.floats->data() + in.size());
        ASSERT_EQ(0, m.kernel->addInput(&in.tensor));
        ASSERT_EQ(0, m.kernel->addOutput(inPlace ? &in.tensor : &out.tensor));
        ASSERT_EQ(0, m.kernel->reshape());
        Box &result = inPlace ? in : out;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(in.tensor.shape.dims[i], result.tensor.shape.dims[i]);
        if (!inPlace) {
          ASSERT_EQ(4, out.tensor.shape.dimCount);
          out.allocate();
        }
        ASSERT_EQ(0, m.kernel->execute());
        const x86::UnaryKernelRow *entry = x86::bestUnaryRow(row.op, m.kernel->isaMask);
        ASSERT_NE(nullptr, entry);
        std::vector<float> want(input.size()), params = row.entryParams;
        params.resize(5);
        const int64_t count = static_cast<int64_t>(input.size());
        entry->call(input.data(), want.data(), &count, params.data());
        for (size_t i = 0; i < want.size(); ++i)
          ASSERT_TRUE(sameValue(want[i], result[i])) << i;
      }
}

// ReLU: AVX where the mask (ANDed with the processor's levels) has 0x40, else the 128-bit
// entry where it has 1, else -10 with the output untouched. Thirteen elements with a NaN last
// tell the two apart: the AVX tail keeps it, the 128-bit tail gives 0.
TEST(UnaryClasses, ReluChoosesItsEntryByTheMask) {
  struct Row {
    uint32_t cpu;
    uint64_t mask;
    int32_t code;
    const char *entry;  // null: nothing written
  };
  std::vector<Row> rows = {
      {0x141, 0x1, 0, "sse"},   {0x1, 0x41, 0, "sse"},     {0x141, 0x100, -10, nullptr},
      {0x141, 0x0, -10, nullptr}, {0x0, 0x41, -10, nullptr}, {0x141, 0x1000, -10, nullptr},
  };
  if (hasAvx()) {
    rows.push_back({0x141, 0x41, 0, "avx"});
    rows.push_back({0x141, 0x40, 0, "avx"});
    rows.push_back({0x41, 0x1141, 0, "avx"});
  }
  for (const Row &row : rows) {
    SCOPED_TRACE("cpu " + std::to_string(row.cpu) + " mask " + std::to_string(row.mask));
    yew_runtime_test::CpuFlags cpu(row.cpu);
    Made m("relu");
    ASSERT_EQ(0, m.load({}, row.mask));
    Box in({1, 1, 1, 13}), out({1, 1, 1, 13});
    in.fill(-3.0f, 0.5f);
    in[12] = std::nanf("");
    for (size_t i = 0; i < out.size(); ++i) out[i] = 55.0f;
    ASSERT_EQ(0, m.kernel->addInput(&in.tensor));
    ASSERT_EQ(0, m.kernel->addOutput(&out.tensor));
    ASSERT_EQ(0, m.kernel->reshape());
    EXPECT_EQ(row.code, m.kernel->execute());
    if (!row.entry) {
      for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(55.0f, out[i]);
      continue;
    }
    EXPECT_EQ(std::string(row.entry) == "avx", std::isnan(out[12]));
    EXPECT_EQ(0.0f, out[0]);
    EXPECT_EQ(2.5f, out[11]);
  }
}

// Reshape and execute keep the entries inside both tensors: -11 where a tensor is missing or
// holds fewer floats than input 0's padded element count, with an exact-fit row beside each
// one-short row.
TEST(UnaryClasses, TensorsThatCannotHoldTheCountAreRefused) {
  struct Row {
    const char *what;
    std::vector<int64_t> inDims, outDims;
    uint32_t inFormat, outFormat, outType;
    int16_t inPadW, outPadW;
    int32_t code;
  };
  const uint32_t f32 = rt::kDataTypeFloat32, nchw = rt::kFormatNchw, blocked = rt::kFormatN16chw;
  const std::vector<Row> rows = {
      {"same shape", {1, 3, 4, 5}, {1, 1, 1, 1}, nchw, nchw, f32, 0, 0, 0},
      {"padded input, output padded alike (exact fit)", {1, 3, 4, 5}, {1}, nchw, nchw, f32, 2, 2, 0},
      {"padded input, output one column short", {1, 3, 4, 5}, {1}, nchw, nchw, f32, 2, 1, -11},
      {"blocked input into a plain output", {1, 3, 2, 2}, {1}, blocked, nchw, f32, 0, 0, -11},
      {"plain input into a blocked output", {1, 3, 2, 2}, {1}, nchw, blocked, f32, 0, 0, 0},
      {"half-precision output", {1, 3, 4, 5}, {1}, nchw, nchw, 0x210, 0, 0, -11},
      {"five axes into four", {1, 3, 4, 5, 2}, {1}, nchw, nchw, f32, 0, 0, -11},
      {"no elements", {1, 0, 4, 5}, {1}, nchw, nchw, 0x210, 0, 0, 0},
  };
  for (const char *type : {"relu", "sigmoid", "log", "power"})
    for (const Row &row : rows) {
      SCOPED_TRACE(std::string(type) + ": " + row.what);
      Made m(type);
      Box in(row.inDims, row.inFormat, f32, row.inFormat == blocked ? 13 : 0);
      in.tensor.shape.padEnd[3] = row.inPadW;
      in.allocate();
      in.fill(1.0f, 0.25f);
      Box out(row.outDims, row.outFormat, row.outType);
      out.tensor.shape.padEnd[3] = row.outPadW;
      ASSERT_EQ(0, m.kernel->addInput(&in.tensor));
      ASSERT_EQ(0, m.kernel->addOutput(&out.tensor));
      // The logarithm walks a blocked output's layout over the plain input: past its end.
      const int32_t code =
          std::string(type) == "log" && row.outFormat == blocked && row.inFormat == nchw ? -11
                                                                                        : row.code;
      EXPECT_EQ(code, m.kernel->reshape());
      out.allocate();  // as the plan would, from the shape reshape left
      EXPECT_EQ(code, m.kernel->execute());
    }
  // Without its tensors a class refuses rather than reading nothing.
  for (const char *type : {"abs", "relu", "log", "dropout"}) {
    SCOPED_TRACE(type);
    Made bare(type), noOutput(type);
    EXPECT_EQ(-11, bare.kernel->reshape());
    EXPECT_EQ(-11, bare.kernel->execute());
    Box in({1, 1, 1, 4});
    ASSERT_EQ(0, noOutput.kernel->addInput(&in.tensor));
    EXPECT_EQ(-11, noOutput.kernel->reshape());
    EXPECT_EQ(-11, noOutput.kernel->execute());
  }
  // Tensors whose buffers have no data yet.
  Made m("sqrt");
  Box in({1, 1, 1, 4}), out({1, 1, 1, 4});
  out.buffer.data = nullptr;
  ASSERT_EQ(0, m.kernel->addInput(&in.tensor));
  ASSERT_EQ(0, m.kernel->addOutput(&out.tensor));
  EXPECT_EQ(0, m.kernel->reshape());
  EXPECT_EQ(-11, m.kernel->execute());
}

// The logarithm picks its entry by output 0's format: n16chw walks the valid lanes of input 0's
// channels and leaves the output's padding lanes; the blocked walk must fit both tensors.
TEST(UnaryClasses, LogarithmTakesTheBlockedEntryForBlockedOutputs) {
  const float fields[] = {2.0f, 1.0f, 0.5f};
  for (uint32_t format : {rt::kFormatNchw, rt::kFormatN16chw}) {
    SCOPED_TRACE(format);
    Made m("log");
    ASSERT_EQ(0, m.load({fields[0], fields[1], fields[2]}, 0x41));
    const bool blocked = format == rt::kFormatN16chw;
    Box in({2, 20, 2, 3}, format, rt::kDataTypeFloat32, blocked ? 12 : 0);
    Box out({2, 20, 2, 3}, format, rt::kDataTypeFloat32, blocked ? 12 : 0);
    in.fill(0.5f, 0.125f);
    for (size_t i = 0; i < out.size(); ++i) out[i] = -1.0f;
    ASSERT_EQ(0, m.kernel->addInput(&in.tensor));
    ASSERT_EQ(0, m.kernel->addOutput(&out.tensor));
    ASSERT_EQ(0, m.kernel->reshape());
    ASSERT_EQ(0, m.kernel->execute());
    const float params[5] = {fields[0], fields[1], fields[2]};
    for (size_t i = 0; i < out.size(); ++i) {
      const bool padding = blocked && (i / 16 / 6) % 2 == 1 && i % 16 >= 4;
      float want = -1.0f;
      if (!padding) {
        const int64_t one = 1;
        x86::bestUnaryRow(UnaryOp::log_nchw, 0)->call(&in[i], &want, &one, params);
      }
      ASSERT_TRUE(sameValue(want, out[i])) << i << (padding ? " (padding)" : "");
    }
  }
  // A blocked output over a plain input: the walk would read past the input.
  Made m("log");
  Box in({1, 20, 2, 2}), out({1, 20, 2, 2}, rt::kFormatN16chw, rt::kDataTypeFloat32, 12);
  ASSERT_EQ(0, m.kernel->addInput(&in.tensor));
  ASSERT_EQ(0, m.kernel->addOutput(&out.tensor));
  EXPECT_EQ(-11, m.kernel->reshape());
  EXPECT_EQ(-11, m.kernel->execute());
}

// Dropout copies input 0's padded bytes, whatever its element type, unless both are one buffer.
TEST(UnaryClasses, DropoutCopiesOrLeavesTheSharedBuffer) {
  for (uint32_t type : {rt::kDataTypeFloat32, uint32_t{0x210}}) {
    SCOPED_TRACE(type);
    Made m("dropout");
    ASSERT_EQ(0, m.load({}, 0));
    Box in({1, 3, 4, 4}, rt::kFormatNchw, type), out({1, 1, 1, 1}, rt::kFormatNchw, type);
    in.fill(-2.0f, 0.5f);
    ASSERT_EQ(0, m.kernel->addInput(&in.tensor));
    ASSERT_EQ(0, m.kernel->addOutput(&out.tensor));
    ASSERT_EQ(0, m.kernel->reshape());
    out.allocate();
    ASSERT_EQ(0, m.kernel->execute());
    ASSERT_EQ(in.size(), out.size());
    EXPECT_EQ(0, memcmp(in.floats->data(), out.floats->data(), 4 * in.size()));
  }
  Made same("dropout");
  Box both({1, 2, 2, 2});
  both.fill(3.0f, 1.0f);
  ASSERT_EQ(0, same.kernel->addInput(&both.tensor));
  ASSERT_EQ(0, same.kernel->addOutput(&both.tensor));
  ASSERT_EQ(0, same.kernel->reshape());
  EXPECT_EQ(0, same.kernel->execute());
  for (size_t i = 0; i < both.size(); ++i) EXPECT_EQ(3.0f + i, both[i]);
  // An output one element short of the input's padded count.
  Made shortOut("dropout");
  Box in({1, 1, 1, 6}), out({1, 1, 1, 6});
  in.tensor.shape.padEnd[3] = 1;
  in.allocate();
  out.tensor.shape.padEnd[3] = 0;
  ASSERT_EQ(0, shortOut.kernel->addInput(&in.tensor));
  ASSERT_EQ(0, shortOut.kernel->addOutput(&out.tensor));
  EXPECT_EQ(-11, shortOut.kernel->reshape());
  EXPECT_EQ(-11, shortOut.kernel->execute());
}

// The model writer's records of these classes are what the classes read: a chain of all ten
// through createRuntime gives each its fields and mask.
TEST(UnaryClasses, ToolWrittenModelsLoadEveryClassWithItsFields) {
  const ModelFile f = writeModel(R"({"graphs": [{"name": "net",
    "tensors": [{"name": "t0", "dims": [1, 3, 4, 4]}, {"name": "t1", "dims": [1, 3, 4, 4]},
                {"name": "t2", "dims": [1, 3, 4, 4]}, {"name": "t3", "dims": [1, 3, 4, 4]},
                {"name": "t4", "dims": [1, 3, 4, 4]}, {"name": "t5", "dims": [1, 3, 4, 4]},
                {"name": "t6", "dims": [1, 3, 4, 4]}, {"name": "t7", "dims": [1, 3, 4, 4]},
                {"name": "t8", "dims": [1, 3, 4, 4]}, {"name": "t9", "dims": [1, 3, 4, 4]},
                {"name": "t10", "dims": [1, 3, 4, 4]}],
    "inputs": ["t0"], "outputs": ["t10"],
    "kernels": [
      {"type": "YEW3.x86.fp32.abs", "inputs": ["t0"], "outputs": ["t1"], "isa_mask": 1},
      {"type": "YEW3.x86.fp32.sqrt", "inputs": ["t1"], "outputs": ["t2"], "isa_mask": 1},
      {"type": "YEW3.x86.fp32.relu", "inputs": ["t2"], "outputs": ["t3"], "isa_mask": "0x41"},
      {"type": "YEW3.x86.fp32.relu6", "inputs": ["t3"], "outputs": ["t4"],
       "params": {"slope": 0.125}, "isa_mask": 1},
      {"type": "YEW3.x86.fp32.hsigmoid", "inputs": ["t4"], "outputs": ["t5"], "isa_mask": 1},
      {"type": "YEW3.x86.fp32.hswish", "inputs": ["t5"], "outputs": ["t6"], "isa_mask": 1},
      {"type": "YEW3.x86.fp32.sigmoid", "inputs": ["t6"], "outputs": ["t7"], "isa_mask": 1},
      {"type": "YEW3.x86.fp32.power", "inputs": ["t7"], "outputs": ["t8"],
       "params": {"power": 2.0, "scale": 0.5, "shift": -1.0}, "isa_mask": 1},
      {"type": "YEW3.x86.fp32.log", "inputs": ["t8"], "outputs": ["t9"],
       "params": {"base": 10.0, "scale": 3.0, "shift": 0.25}, "isa_mask": 1},
      {"type": "YEW3.x86.fp32.dropout", "inputs": ["t9"], "outputs": ["t10"], "isa_mask": 1}
    ]}]})");
  ASSERT_TRUE(f.ok) << f.error;
  const ModelBuilder made(f);
  ASSERT_NE(nullptr, made.builder);
  std::unique_ptr<rt::Runtime> runtime = made.runtime("net");
  ASSERT_NE(nullptr, runtime);
  auto *r = dynamic_cast<x86::Runtime *>(runtime.get());
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(10u, r->kernels.count());
  const uint64_t cpu = yew::common::getCpuInfo()->flags;
  EXPECT_EQ(0x41 & cpu, static_cast<x86::Kernel *>(r->kernels[2])->isaMask);
  auto *relu6 = dynamic_cast<x86::relu6_kernel *>(r->kernels[3]);
  ASSERT_NE(nullptr, relu6);
  EXPECT_EQ(0.125f, relu6->slope);
  EXPECT_EQ(1u, relu6->isaMask);
  auto *power = dynamic_cast<x86::power_kernel *>(r->kernels[7]);
  ASSERT_NE(nullptr, power);
  EXPECT_EQ(std::vector<float>({2.0f, 0.5f, -1.0f}),
            std::vector<float>({power->power, power->scale, power->shift}));
  auto *log = dynamic_cast<x86::log_kernel *>(r->kernels[8]);
  ASSERT_NE(nullptr, log);
  EXPECT_EQ(std::vector<float>({10.0f, 3.0f, 0.25f}),
            std::vector<float>({log->base, log->scale, log->shift}));
  EXPECT_NE(nullptr, dynamic_cast<x86::dropout_kernel *>(r->kernels[9]));
}

}  // namespace
