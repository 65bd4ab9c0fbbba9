// The data-movement and resampling classes, made through the registry on tensors of their own:
// the reshape rules as a table, private data refused at load, execute kept inside its tensors,
// and tool-written models run through createRuntime against numpy and torch.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "class_test_support.h"
#include "generated_test_support.h"
#include "model_runtime.h"
#include "model_tool.h"
#include "python_reference.h"
#include "reference/movement_reference.h"
#include "runtime_test_support.h"
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace {

namespace rt = yew::neuron::runtime;
namespace x86 = yew::neuron::runtime::x86;
using yew_gen_test::hasFma;
using yew_gen_test::sameValue;
using Dims4 = std::vector<int64_t>;
using Ints = std::vector<int32_t>;

// A tensor over guarded floats of exactly its byte size (or `count` when given).
struct Box : yew_runtime_test::GuardedTensor {
  // Sets the shape first, because the padded byte size depends on its format: {1, 5, 2, 2} takes
  // 20 floats in nchw but 64 in n16chw, where channels round up to 16. A count of 0 or more
  // overrides that size, which lets a test hand over a buffer shorter or longer than the dims say.
  explicit Box(Dims4 dims, uint32_t format = rt::kFormatNchw, int64_t count = -1) {
    tensor.shape = {};
    tensor.shape.dataType = rt::kDataTypeFloat32;
    tensor.shape.dataFormat = format;
    rt::setShape4d(tensor.shape, dims[0], dims[1], dims[2], dims[3]);
    uint64_t bytes = 0;
    EXPECT_TRUE(rt::paddedByteSize(tensor.shape, &bytes));
    const uint64_t n = count >= 0 ? uint64_t(count) : bytes / 4;
    // With n = 0 one float is still asked for, while the byte size passed along is 0.
    point(n ? n : 1, 4 * n);
    for (uint64_t i = 0; i < n; ++i) (*floats)[i] = 0.5f * float(i) + 1.0f;
  }
  Dims4 dims() const {
    return {tensor.shape.dims[0], tensor.shape.dims[1], tensor.shape.dims[2],
            tensor.shape.dims[3]};
  }
  // Reads as many floats as the buffer's byte size holds, not what the dims say, so n16chw padding
  // lanes are included and a box built with a larger count returns all of it.
  std::vector<float> values() const {
    return std::vector<float>(floats->data(), floats->data() + buffer.size / 4);
  }
};

using Made = yew_runtime_test::MadeKernel<Box, int32_t>;

// ---------------------------------------------------------------------------------------------
// Reshape rules

struct ShapeRow {
  // The class name without the prefix that models write: concat.n16chw here is
  // YEW3.x86.fp32.concat.n16chw in a model description.
  const char *type;
  // The int32 fields in load order. Lists carry their own count, so {1, 2, 3, 7} for a slice is
  // axis 1, two points, then the points 3 and 7.
  Ints fields;
  std::vector<Dims4> inputs;
  size_t outputCount;
  // What reshape() must return: 0, or -11 when the fields loaded but do not fit the input shapes.
  int32_t code;
  std::vector<Dims4> outputs;  // when code is 0
};

// For reshape.nchw the fields are first axis, number of axes replaced (-1 for all that remain),
// entry count and entries, where 0 keeps the input's extent and -1 is inferred. From {2, 3, 4, 5},
// the entries 0, -1, 20 give 2, 120 / (2 * 20) = 3 and 20, and unused places become 1. With {1, 2,
// 1, -1} only axes 1 and 2 are merged, 3 * 4 = 12, and the 5 stays. A first axis of -3 counts from
// the end and means axis 1.
TEST(MovementClasses, ReshapeRules) {
  // The interp fields are width, height, zoom, shrink, begin pad, end pad, align flag and size
  // mode. Mode 1 with zoom 2 turns 5 into 5 + (5 - 1) * (2 - 1) = 9, mode 2 with shrink 2 into (5
  // - 1) / 2 + 1 = 3, and mode 0 takes the given size or that of a second input. Negative pads
  // trim the input first: -1 and -1 leave 3, which zoom 2 makes 5, while -3 and -2 leave nothing
  // and are refused.
  const ShapeRow rows[] = {
      {"concat", {1}, {{1, 3, 4, 4}, {1, 5, 4, 4}}, 1, 0, {{1, 8, 4, 4}}},
      {"concat", {1}, {{1, 3, 4, 4}, {1, 5, 4, 2}}, 1, -11, {}},
      {"concat", {3}, {{2, 3, 4, 2}, {2, 3, 4, 3}}, 1, 0, {{2, 3, 4, 5}}},
      {"concat.n16chw", {1, 0}, {{1, 20, 2, 2}, {1, 12, 2, 2}}, 1, 0, {{1, 32, 2, 2}}},
      {"slice.nchw", {1, 2, 3, 7}, {{1, 10, 2, 2}}, 3, 0, {{1, 3, 2, 2}, {1, 4, 2, 2}, {1, 3, 2, 2}}},
      {"slice.nchw", {1, 0}, {{1, 10, 2, 2}}, 2, 0, {{1, 5, 2, 2}, {1, 5, 2, 2}}},
      {"slice.nchw", {1, 0}, {{1, 10, 2, 2}}, 3, -11, {}},
      {"slice.nchw", {1, 2, 3, 7}, {{1, 10, 2, 2}}, 2, -11, {}},
      {"slice.nchw", {1, 1, 10}, {{1, 10, 2, 2}}, 2, 0, {{1, 10, 2, 2}, {1, 0, 2, 2}}},
      {"slice.nchw", {1, 1, 11}, {{1, 10, 2, 2}}, 2, -11, {}},  // one past the extent
      {"slice.n16chw", {2, 1, 1}, {{1, 20, 3, 2}}, 2, 0, {{1, 20, 1, 2}, {1, 20, 2, 2}}},
      {"reshape.nchw", {0, -1, 3, 0, -1, 20}, {{2, 3, 4, 5}}, 1, 0, {{2, 3, 20, 1}}},
      {"reshape.nchw", {0, -1, 2, -1, -1}, {{2, 3, 4, 5}}, 1, -11, {}},
      {"reshape.nchw", {0, -1, 2, -2, 60}, {{2, 3, 4, 5}}, 1, -11, {}},
      {"reshape.nchw", {1, 2, 1, -1}, {{2, 3, 4, 5}}, 1, 0, {{2, 12, 5, 1}}},
      {"reshape.nchw", {-3, 2, 1, -1}, {{2, 3, 4, 5}}, 1, 0, {{2, 12, 5, 1}}},
      // An inferred extent that leaves elements over, or has nothing to divide by.
      {"reshape.nchw", {0, -1, 2, 7, -1}, {{2, 3, 4, 5}}, 1, -11, {}},
      {"reshape.nchw", {0, -1, 2, 0, -1}, {{0, 3, 4, 5}}, 1, -11, {}},
      {"reshape.nchw", {0, -1, 2, 4, 30}, {{2, 3, 4, 5}}, 1, 0, {{4, 30, 1, 1}}},
      {"flatten.nchw", {1, 3}, {{2, 3, 4, 5}}, 1, 0, {{2, 60, 1, 1}}},
      {"flatten.nchw", {0, 1}, {{2, 3, 4, 5}}, 1, 0, {{6, 4, 5, 1}}},
      {"flatten.nchw", {2, 2}, {{2, 3, 4, 5}}, 1, 0, {{2, 3, 4, 5}}},
      {"transpose.nchw", {0, 2, 3, 1}, {{1, 3, 4, 5}}, 1, 0, {{1, 4, 5, 3}}},
      {"exchange", {}, {{1, 3, 4, 5}}, 1, 0, {{5, 1, 3, 4}}},
      {"subpixeldown.nchw", {2}, {{1, 3, 8, 8}}, 1, 0, {{1, 12, 4, 4}}},
      {"subpixelup.nchw", {2}, {{1, 12, 4, 4}}, 1, 0, {{1, 3, 8, 8}}},
      {"nnupsample.nchw", {3}, {{2, 3, 2, 5}}, 1, 0, {{2, 3, 6, 15}}},
      {"interp", {0, 0, 2, 0, 0, 0, 0, 1}, {{1, 3, 5, 5}}, 1, 0, {{1, 3, 9, 9}}},
      {"interp", {0, 0, 0, 2, 0, 0, 0, 2}, {{1, 3, 5, 5}}, 1, 0, {{1, 3, 3, 3}}},
      {"interp", {0, 0, 0, 2, 0, 0, 0, 0}, {{1, 3, 5, 5}, {1, 1, 7, 11}}, 1, 0, {{1, 3, 7, 11}}},
      {"interp", {4, 6, 0, 0, 0, 0, 1, 0}, {{2, 3, 5, 5}}, 1, 0, {{2, 3, 6, 4}}},
      {"interp", {0, 0, 2, 0, -1, -1, 0, 1}, {{1, 3, 5, 5}}, 1, 0, {{1, 3, 5, 5}}},
      {"interp", {0, 0, 0, 0, 0, 0, 0, 2}, {{1, 3, 5, 5}}, 1, -11, {}},  // shrink by 0
      {"interp", {0, 0, 2, 0, -2, -2, 0, 1}, {{1, 3, 5, 5}}, 1, 0, {{1, 3, 1, 1}}},
      {"interp", {0, 0, 2, 0, -3, -2, 0, 1}, {{1, 3, 5, 5}}, 1, -11, {}},  // no window left
      {"interp", {-1, 4, 0, 0, 0, 0, 0, 0}, {{1, 3, 5, 5}}, 1, -11, {}},
      {"reflection_pad.nchw", {2, 1}, {{1, 3, 4, 4}}, 1, 0, {{1, 3, 8, 6}}},
      {"reflection_pad.nchw", {3, 3}, {{1, 3, 4, 4}}, 1, 0, {{1, 3, 10, 10}}},  // exact fit
      {"reflection_pad.nchw", {4, 1}, {{1, 3, 4, 4}}, 1, -11, {}},              // one past
      {"reflection_pad.nchw", {1, 4}, {{1, 3, 4, 4}}, 1, -11, {}},
      {"crop.center", {2, 3, 0}, {{1, 2, 5, 5}}, 1, 0, {{1, 2, 2, 3}}},
      {"crop.center", {5, 5, 0}, {{1, 2, 5, 5}}, 1, 0, {{1, 2, 5, 5}}},
      {"crop.center", {6, 5, 0}, {{1, 2, 5, 5}}, 1, -11, {}},
      {"crop.center", {5, 6, 0}, {{1, 2, 5, 5}}, 1, -11, {}},
      {"mirror.nchw", {}, {{2, 3, 4, 5}}, 1, 0, {{2, 3, 4, 5}}},
      {"channel_shuffle.nchw", {2}, {{2, 6, 4, 5}}, 1, 0, {{2, 6, 4, 5}}},
  };
  for (const ShapeRow &r : rows) {
    std::ostringstream what;
    what << r.type << " fields";
    for (int32_t f : r.fields) what << " " << f;
    SCOPED_TRACE(what.str());
    Made m(r.type);
    std::vector<std::unique_ptr<Box>> in, out;
    for (const Dims4 &d : r.inputs) in.push_back(std::make_unique<Box>(d));
    // Outputs start at {1, 1, 1, 1}, so the last check can also see that a refused reshape left
    // their dims alone.
    for (size_t i = 0; i < r.outputCount; ++i) out.push_back(std::make_unique<Box>(Dims4{1, 1, 1, 1}));
    // Tensors are attached before the load, and reshape comes last because it needs both the input
    // dims and the fields.
    for (auto &b : in) ASSERT_EQ(0, m.kernel->addInput(&b->tensor));
    for (auto &b : out) ASSERT_EQ(0, m.kernel->addOutput(&b->tensor));
    ASSERT_EQ(0, m.load(r.fields));
    EXPECT_EQ(r.code, m.kernel->reshape());
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(r.code == 0 ? r.outputs[i] : Dims4({1, 1, 1, 1}), out[i]->dims()) << "output " << i;
  }
}

TEST(MovementClasses, ConcatTablesAndTheEntryCountZeroReshape) {
  Made m("concat");
  Box a({1, 3, 4, 4}), b({1, 5, 4, 4}), o({1, 8, 4, 4});
  m.wire({&a, &b}, {&o});
  ASSERT_EQ(0, m.load({1}));
  ASSERT_EQ(0, m.kernel->reshape());
  // Axis 1 of {1, 3, 4, 4} leaves an outer count of 1 before it and an inner run of 4 * 4 = 16
  // floats after it. The table holds the extents 3 and 5, then the offsets 0 and 3 at which the
  // inputs start in the output.
  auto *c = static_cast<x86::concat_kernel *>(m.kernel);
  EXPECT_EQ(Ints({3, 5, 0, 3}), Ints(c->table, c->table + 4));
  EXPECT_EQ(1, c->outer);
  EXPECT_EQ(16, c->inner);
  EXPECT_EQ(0u, m.kernel->getWorkspaceSize());
  // No entries: the reader stops after the count and the mask stays 1.
  Made r("reshape.nchw");
  // Axis 0, all axes, no entries: 12 bytes in all. The block is built by hand because
  // fieldsThenMask would put a mask behind the fields.
  const Ints head = {0, -1, 0};
  std::vector<uint8_t> bytes(12);
  memcpy(bytes.data(), head.data(), 12);
  EXPECT_EQ(0, r.kernel->loadPrivateData(bytes.data(), 12));
  EXPECT_EQ(1u, r.kernel->isaMask);
}

// ---------------------------------------------------------------------------------------------
// Private data

TEST(MovementClasses, PrivateDataExactFitLoadsAndOneByteShortIsRefused) {
  struct Row {
    const char *type;
    Ints fields;
  };
  const Row rows[] = {
      {"concat", {1}}, {"concat.n16chw", {1, 0}}, {"slice.nchw", {1, 2, 3, 7}},
      {"slice.nchw16", {1, 1, 16}}, {"reshape.nchw", {0, -1, 2, 0, -1}}, {"flatten.nchw", {1, 3}},
      {"transpose.nchw", {3, 2, 1, 0}}, {"channel_shuffle.nchw", {2}},
      {"channel_shuffle.n16chw", {3}}, {"crop.center", {2, 2, 9}}, {"reflection_pad.nchw", {1, 1}},
      {"subpixeldown.nchw", {2}}, {"subpixelup.nchw", {2}}, {"nnupsample.nchw", {2}},
      {"interp", {4, 4, 0, 0, 0, 0, 1, 0}}, {"exchange", {}}, {"mirror.nchw", {}},
      {"reorder.nchw.n16chw", {}}, {"reorder.n16chw.nchw", {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type);
    // The mask follows the fields as the last word, so for the classes without fields the block is
    // the mask alone.
    const std::vector<uint8_t> b = yew_runtime_test::fieldsThenMask(r.fields, 0x41);
    Made exact(r.type);
    EXPECT_EQ(0, exact.kernel->loadPrivateData(b.data(), uint32_t(b.size())));
    // The kernel keeps only the mask bits that the CPU also reports, so the expected value depends
    // on the machine.
    EXPECT_EQ(0x41 & yew::common::getCpuInfo()->flags, exact.kernel->isaMask);
    Made shortBy1(r.type);
    // Dropping one byte cuts into the mask, not the fields, so this shows that the reader checks
    // the length up to the very end of the block.
    EXPECT_EQ(-4, shortBy1.kernel->loadPrivateData(b.data(), uint32_t(b.size() - 1)));
  }
}

// Private data that would take an entry outside its tensors whatever the shapes.
TEST(MovementClasses, PrivateDataOutsideTheEntriesDomainIsRefused) {
  struct Row {
    const char *type;
    Ints fields;
    const char *why;
  };
  // These fail in the load with -4, before a tensor is attached. Misfits that depend on the
  // shapes, such as a slice point of 11 on 10 channels, load and then fail in reshape with -11.
  // For reshape.nchw, {0, 2, 3, 1, 1, 1} replaces two axes with three entries and keeps two dims,
  // 3 + 2 = 5 places, and {1, 4, 1, 1} would need axes 1 to 4 when the last is 3.
  const Row rows[] = {
      {"reshape.nchw", {0, -1, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "nine entries"},
      {"reshape.nchw", {0, 2, 3, 1, 1, 1}, "entries and kept dims past four places"},
      {"reshape.nchw", {5, -1, 1, 1}, "axis past the dims"},
      {"reshape.nchw", {-5, -1, 1, 1}, "negative axis past the dims"},
      {"reshape.nchw", {1, 4, 1, 1}, "axes past the dims"},
      {"concat", {4}, "axis 4"},
      {"concat", {-1}, "axis -1"},
      {"concat.n16chw", {0, 0}, "the blocked entry takes channels only"},
      {"slice.nchw", {4, 1, 2}, "axis 4"},
      {"slice.nchw", {-1, 1, 2}, "axis -1"},
      {"slice.nchw16", {1, 2, 5, 5}, "points that do not increase"},
      {"slice.nchw16", {1, 2, 7, 3}, "decreasing points"},
      {"slice.nchw", {1, 1, -1}, "a negative point"},
      {"flatten.nchw", {1, 4}, "last axis 4"},
      {"flatten.nchw", {-1, 2}, "first axis -1"},
      {"flatten.nchw", {3, 0}, "first past last"},
      {"transpose.nchw", {0, 1, 1, 3}, "a repeated dim"},
      {"transpose.nchw", {0, 1, 2, 4}, "dim 4"},
      {"interp", {4, 4, 0, 0, 1, 0, 0, 0}, "positive pad begin"},
      {"interp", {4, 4, 0, 0, 0, 1, 0, 0}, "positive pad end"},
      {"reflection_pad.nchw", {-1, 0}, "negative pad"},
      {"channel_shuffle.nchw", {-2}, "negative group"},
      {"subpixeldown.nchw", {0}, "factor 0"},
      {"subpixelup.nchw", {-1}, "negative factor"},
      {"nnupsample.nchw", {0}, "factor 0"},
      {"parameter", {0, 1, 1, 1, 1}, "no runtime to hold the constant"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.type) + ": " + r.why);
    Made m(r.type);
    EXPECT_EQ(-4, m.load(r.fields));
  }
  // A slice whose count names more points than the block holds.
  Made s("slice.nchw");
  // Axis 1 and a count of 3, but 16 bytes leave room for just the points 4 and 5.
  const Ints f = {1, 3, 4, 5};
  std::vector<uint8_t> bytes(16);
  memcpy(bytes.data(), f.data(), 16);
  EXPECT_EQ(-4, s.kernel->loadPrivateData(bytes.data(), 16));
}

// ---------------------------------------------------------------------------------------------
// Execute

TEST(MovementClasses, SliceWithoutPointsSplitsEvenlyInReshapeAndExecute) {
  for (bool isBlocked : {false, true}) {
    SCOPED_TRACE(isBlocked ? "n16chw" : "nchw");
    const uint32_t format = isBlocked ? rt::kFormatN16chw : rt::kFormatNchw;
    Made m(isBlocked ? "slice.n16chw" : "slice.nchw");
    // The outputs are declared {1, 1, 1, 1} but own room for the {2, 10, 2, 3} that reshape will
    // give them: 2 * 10 * 6 = 120 floats in nchw, and 2 * 16 * 6 = 192 in n16chw, where 10
    // channels fill a 16-lane block.
    Box in({2, 20, 2, 3}, format), o0({1, 1, 1, 1}, format, 2 * (isBlocked ? 16 : 10) * 6),
        o1({1, 1, 1, 1}, format, 2 * (isBlocked ? 16 : 10) * 6);
    m.wire({&in}, {&o0, &o1});
    // A point count of 0 asks for equal parts, here 20 / 2 = 10 channels; the reference is given
    // the point 10 explicitly.
    ASSERT_EQ(0, m.load({1, 0}));
    ASSERT_EQ(0, m.kernel->reshape());
    EXPECT_EQ(Dims4({2, 10, 2, 3}), o0.dims());
    ASSERT_EQ(0, m.kernel->execute());
    // Starts from the outputs as execute left them and lets the reference write over them, so the
    // comparison judges the elements the reference defines.
    std::vector<std::vector<float>> want = {o0.values(), o1.values()};
    const yew_ref::Dims d{2, 20, 2, 3};
    (isBlocked ? yew_ref::sliceN16chw : yew_ref::sliceNchw)(in.values(), d, 1, {10}, want);
    for (size_t i = 0; i < 2; ++i) {
      const std::vector<float> got = (i ? o1 : o0).values();
      for (size_t e = 0; e < got.size(); ++e)
        ASSERT_TRUE(sameValue(want[i][e], got[e])) << i << " " << e;
    }
  }
}

TEST(MovementClasses, ExecuteRefusesBuffersShorterThanTheEntrysReach) {
  {  // concat: an input one float short
    Made m("concat.n16chw");
    // Five channels take a whole block per pixel, 16 * 4 = 64 floats, so 63 is refused although
    // the last real channel value sits at index 52.
    Box a({1, 5, 2, 2}, rt::kFormatN16chw, 16 * 4 - 1), b({1, 5, 2, 2}, rt::kFormatN16chw),
        o({1, 10, 2, 2}, rt::kFormatN16chw);
    m.wire({&a, &b}, {&o});
    ASSERT_EQ(0, m.load({1, 0}));
    ASSERT_EQ(0, m.kernel->reshape());
    EXPECT_EQ(-11, m.kernel->execute());
  }
  {  // concat: the skipped input is not read, so its buffer may be short
    Made m("concat.n16chw");
    Box a({1, 5, 2, 2}, rt::kFormatN16chw, 0), b({1, 5, 2, 2}, rt::kFormatN16chw),
        o({1, 10, 2, 2}, rt::kFormatN16chw);
    m.wire({&a, &b}, {&o});
    // The second field is the skip mask; bit 0 leaves out input a.
    ASSERT_EQ(0, m.load({1, 1}));
    ASSERT_EQ(0, m.kernel->reshape());
    // Taken before execute, so the lanes of the skipped input are expected to keep their starting
    // values.
    std::vector<float> want = o.values();
    std::vector<std::vector<float>> ins = {std::vector<float>(64), b.values()};
    yew_ref::concatN16chw(ins, {{1, 5, 2, 2}, {1, 5, 2, 2}}, 1, want);
    EXPECT_EQ(0, m.kernel->execute());
    const std::vector<float> got = o.values();
    for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(sameValue(want[i], got[i])) << i;
  }
  struct Row {
    const char *type;
    Ints fields;
    Dims4 in, out;
    // One float fewer than the output needs, padding included: {1, 2, 4, 3} needs 24, so 23, and 6
    // blocked channels on 2 x 2 pixels need 64, so 63.
    int64_t outFloats;
  };
  const Row rows[] = {
      {"slice.nchw", {1, 1, 4}, {1, 6, 2, 2}, {1, 4, 2, 2}, 15},
      {"transpose.nchw", {0, 1, 3, 2}, {1, 2, 3, 4}, {1, 2, 4, 3}, 23},
      {"exchange", {}, {1, 2, 3, 4}, {4, 1, 2, 3}, 23},
      {"channel_shuffle.n16chw", {2}, {1, 6, 2, 2}, {1, 6, 2, 2}, 63},
      {"crop.center", {2, 2, 0}, {1, 2, 5, 5}, {1, 2, 2, 2}, 7},
      {"reflection_pad.nchw", {1, 1}, {1, 1, 3, 3}, {1, 1, 5, 5}, 24},
      {"mirror.nchw", {}, {1, 1, 3, 3}, {1, 1, 3, 3}, 8},
      {"reorder.nchw.n16chw", {}, {1, 3, 2, 2}, {1, 3, 2, 2}, 63},
      {"subpixeldown.nchw", {2}, {1, 1, 4, 4}, {1, 4, 2, 2}, 15},
      {"subpixelup.nchw", {2}, {1, 4, 2, 2}, {1, 1, 4, 4}, 15},
      {"nnupsample.nchw", {2}, {1, 1, 2, 2}, {1, 1, 4, 4}, 15},
      {"interp", {3, 3, 0, 0, 0, 0, 0, 0}, {1, 2, 2, 2}, {1, 2, 3, 3}, 17},
      {"reshape.nchw", {0, -1, 1, -1}, {1, 2, 3, 4}, {24, 1, 1, 1}, 23},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type);
    const uint32_t outFormat =
        std::string(r.type).find("n16chw") != std::string::npos ? rt::kFormatN16chw : rt::kFormatNchw;
    // A reorder to n16chw has a plain input and a blocked output, so the input format cannot be
    // read off the name as the output's is.
    const uint32_t inFormat = std::string(r.type) == "channel_shuffle.n16chw" ? rt::kFormatN16chw
                                                                              : rt::kFormatNchw;
    for (int64_t extra : {1, 0}) {  // exact fit runs, one float short is refused
      Made m(r.type);
      Box in(r.in, inFormat), out(r.out, outFormat, r.outFloats + extra);
      std::vector<std::unique_ptr<Box>> rest;
      std::vector<Box *> outs = {&out};
      // One slice point makes two outputs. The second, channels 4 and 5, gets its full size so
      // that only the first can cause a refusal.
      if (std::string(r.type) == "slice.nchw") {
        rest.push_back(std::make_unique<Box>(Dims4{1, 2, 2, 2}));
        outs.push_back(rest.back().get());
      }
      m.wire({&in}, outs);
      ASSERT_EQ(0, m.load(r.fields));
      ASSERT_EQ(0, m.kernel->reshape());
      EXPECT_EQ(r.out, out.dims());
      EXPECT_EQ(extra ? 0 : -11, m.kernel->execute()) << "output of " << r.outFloats + extra;
    }
  }
}

TEST(MovementClasses, InterpChoosesItsLevelByTheMask) {
  Box in({1, 3, 4, 4}, rt::kFormatN16chw), out({1, 3, 8, 8}, rt::kFormatN16chw);
  {
    Made m("interp");
    m.wire({&in}, {&out});
    // With mask 0x41 the load and reshape still succeed on blocked tensors; the missing level
    // shows up in execute, which logs the reason and returns -10.
    ASSERT_EQ(0, m.load({8, 8, 0, 0, 0, 0, 0, 0}, 0x41));
    ASSERT_EQ(0, m.kernel->reshape());
    yew_runtime_test::Logs logs;
    EXPECT_EQ(-10, m.kernel->execute());
    ASSERT_FALSE(logs.records.empty());
    EXPECT_EQ("unsupported isa", logs.records.back().text);
    EXPECT_EQ(64u, m.kernel->getWorkspaceSize());
  }
  if (hasFma()) {
    Made m("interp");
    m.wire({&in}, {&out});
    // The extra bit 0x100 is what lets the n16chw entry run, on a CPU with FMA.
    ASSERT_EQ(0, m.load({8, 8, 0, 0, 0, 0, 0, 0}, 0x141));
    ASSERT_EQ(0, m.kernel->reshape());
    EXPECT_EQ(0, m.kernel->execute());
    std::vector<float> want = out.values();
    yew_ref::interp(in.values(), {1, 3, 4, 4}, 8, 8, 0, 0, false, true, want);
    const std::vector<float> got = out.values();
    for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(sameValue(want[i], got[i])) << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Models

// n16chw concat of 5 and 7 channels, a slice at channel 3, bilinear x1.5 of the second part,
// back to nchw and reflection padding, against numpy and torch.
TEST(MovementClasses, ToolWrittenChainRunsAgainstNumpy) {
  if (!hasFma()) GTEST_SKIP() << "the n16chw interpolation needs FMA";
  // Tensors with format 4 are n16chw; n and p leave it out and are nchw. Channels go 5 + 7 = 12,
  // then 3 and 9, so the cut falls inside the first 16-lane block. The 6 x 4 plane becomes 9 x 6
  // and, with 2 rows and 1 column on each side, 13 x 8. Each kernel is listed after the one that
  // makes its input.
  const ModelFile f = writeModel(R"({"graphs": [{"name": "net",
    "tensors": [{"name": "a", "dims": [2, 5, 6, 4], "format": 4},
                {"name": "b", "dims": [2, 7, 6, 4], "format": 4},
                {"name": "ab", "dims": [2, 12, 6, 4], "format": 4},
                {"name": "s0", "dims": [2, 3, 6, 4], "format": 4},
                {"name": "s1", "dims": [2, 9, 6, 4], "format": 4},
                {"name": "i", "dims": [2, 9, 9, 6], "format": 4},
                {"name": "n", "dims": [2, 9, 9, 6]},
                {"name": "p", "dims": [2, 9, 13, 8]}],
    "inputs": ["a", "b"], "outputs": ["s0", "p"],
    "kernels": [
      {"type": "YEW3.x86.fp32.concat.n16chw", "inputs": ["a", "b"], "outputs": ["ab"],
       "params": {"axis": 1, "skip_mask": 0}},
      {"type": "YEW3.x86.fp32.slice.n16chw", "inputs": ["ab"], "outputs": ["s0", "s1"],
       "params": {"axis": 1, "slice_point": [3]}},
      {"type": "YEW3.x86.fp32.interp", "inputs": ["s1"], "outputs": ["i"],
       "params": {"width": 6, "height": 9, "zoom_factor": 0, "shrink_factor": 0, "pad_beg": 0,
                  "pad_end": 0, "align_corners": 0, "size_mode": 0}},
      {"type": "YEW3.x86.fp32.reorder.n16chw.nchw", "inputs": ["i"], "outputs": ["n"]},
      {"type": "YEW3.x86.fp32.reflection_pad.nchw", "inputs": ["n"], "outputs": ["p"],
       "params": {"pad_h": 2, "pad_w": 1}}
    ]}]})");
  ASSERT_TRUE(f.ok) << f.error;
  std::unique_ptr<rt::Runtime> runtime = createRuntimeOf(f, "net");
  ASSERT_NE(nullptr, runtime);
  ASSERT_EQ(0, runtime->prepare());
  const std::vector<float> a = yew_gen_test::randomFloats(2 * 5 * 24, 3, -2.0f, 2.0f);
  const std::vector<float> b = yew_gen_test::randomFloats(2 * 7 * 24, 4, -2.0f, 2.0f);
  // importNchw and exportNchw take plain nchw values, although a, b and s0 are stored in blocks of
  // 16 channels, so the arrays match numpy's layout.
  runtime->findTensor("a")->importNchw(a.data());
  runtime->findTensor("b")->importNchw(b.data());
  ASSERT_EQ(0, runtime->run());
  std::vector<float> s0(2 * 3 * 24), p(2 * 9 * 13 * 8);
  runtime->findTensor("s0")->exportNchw(s0.data());
  runtime->findTensor("p")->exportNchw(p.data());
  const std::vector<yew_x86_test::Values> want = yew_x86_test::pythonReference(
      "import numpy as np\nimport torch\nimport torch.nn.functional as F\n"
      "a = np.array(inputs[0], dtype=np.float32).reshape(2, 5, 6, 4)\n"
      "b = np.array(inputs[1], dtype=np.float32).reshape(2, 7, 6, 4)\n"
      "s0, s1 = np.split(np.concatenate([a, b], axis=1), [3], axis=1)\n"
      "i = F.interpolate(torch.from_numpy(s1).double(), size=(9, 6), mode='bilinear',\n"
      "                  align_corners=False).numpy()\n"
      "outputs.append(s0)\n"
      "outputs.append(np.pad(i, ((0, 0), (0, 0), (2, 2), (1, 1)), mode='reflect'))\n",
      {yew_x86_test::Values(a.begin(), a.end()), yew_x86_test::Values(b.begin(), b.end())});
  ASSERT_EQ(2u, want.size());
  ASSERT_EQ(s0.size(), want[0].size());
  // s0 was only moved, so it must match exactly; p passed through float interpolation while torch
  // worked in double, hence its tolerance.
  for (size_t i = 0; i < s0.size(); ++i) ASSERT_EQ(want[0][i], double(s0[i])) << i;
  ASSERT_EQ(p.size(), want[1].size());
  for (size_t i = 0; i < p.size(); ++i) ASSERT_NEAR(want[1][i], double(p[i]), 1e-5) << i;
}

// The parameter class copies its constant when it holds the stored extents; a constant short of
// them fails the load.
TEST(MovementClasses, ParameterCopiesAConstantThatHoldsItsExtents) {
  // With c = 1 the kernel needs 1 * 1 * 2 * 3 = 6 floats, just what the constant has; with c = 2
  // it needs 12. The test never fills x, as y comes from the constant alone.
  const char *model = R"({"constants": [{"name": "k", "data": [1, 2, 3, 4, 5, 6]}],
    "graphs": [{"name": "net", "tensors": [{"name": "x", "dims": [1, 1, 2, 3]},
                                           {"name": "y", "dims": [1, 1, 2, 3]}],
      "inputs": ["x"], "outputs": ["y"],
      "kernels": [{"type": "YEW3.x86.fp32.parameter", "inputs": ["x"], "outputs": ["y"],
                   "params": {"data_index": "k", "n": 1, "c": %C, "h": 2, "w": 3}}]}]})";
  std::vector<std::string> descriptions;
  for (const char *c : {"1", "2"}) {
    std::string d = model;
    d.replace(d.find("%C"), 2, c);
    descriptions.push_back(d);
  }
  const std::vector<ModelFile> files = writeModels(descriptions);
  ASSERT_EQ(2u, files.size());
  // Both files must be written without error, so that the null runtime at the end comes from the
  // loader and not from the tool.
  ASSERT_TRUE(files[0].ok) << files[0].error;
  ASSERT_TRUE(files[1].ok) << files[1].error;
  std::unique_ptr<rt::Runtime> runtime = createRuntimeOf(files[0], "net");
  ASSERT_NE(nullptr, runtime);
  ASSERT_EQ(0, runtime->prepare());
  ASSERT_EQ(0, runtime->run());
  std::vector<float> y(6);
  runtime->findTensor("y")->exportNchw(y.data());
  EXPECT_EQ(std::vector<float>({1, 2, 3, 4, 5, 6}), y);
  EXPECT_EQ(nullptr, createRuntimeOf(files[1], "net"));
}

// The builder fuzz target's movement seed loads, prepares and runs every class it names (the
// fuzz target only walks what loads).
TEST(MovementClasses, FuzzSeedRunsEveryClass) {
  if (!hasFma()) GTEST_SKIP() << "the seed's n16chw interpolation needs FMA";
  const std::string path = YNCR_MOVEMENT_SEED;
  FILE *file = fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, file) << path;
  std::string description;
  char chunk[4096];
  // A return of 0 ends the loop, and a short last chunk is appended by its real length.
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) description.append(chunk, n);
  fclose(file);
  const ModelFile f = writeModel(description);
  ASSERT_TRUE(f.ok) << f.error;
  std::unique_ptr<rt::Runtime> runtime = createRuntimeOf(f, "net");
  ASSERT_NE(nullptr, runtime);
  ASSERT_EQ(0, runtime->prepare());
  std::vector<float> x(4 * 36);
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(i);
  runtime->findTensor("x")->importNchw(x.data());
  EXPECT_EQ(0, runtime->run());
  // The kernel list is reached through the x86 runtime class, hence the cast. The 20 is the number
  // of kernels the seed builds, so a kernel added to the seed must raise it too.
  auto *r = dynamic_cast<x86::Runtime *>(runtime.get());
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(20u, r->kernels.count());
}

}  // namespace
