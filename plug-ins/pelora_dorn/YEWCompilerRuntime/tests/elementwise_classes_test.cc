// The broadcasting, eltwise, PReLU, exp, tanh and GELU kernel classes: the broadcaster against
// numpy, each class's choice of entry by format and ISA mask, its refusals (log lines and
// codes), the length checks that keep entries inside their buffers, and classes loaded from
// tool-written models with their parameters and constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "float_bits.h"
#include "generated_test_support.h"
#include "model_tool.h"
#include "python_reference.h"
#include "runtime_test_support.h"
#include "yew/neuron/runtime/runtime_builder.h"
#include "yew/neuron/runtime/x86/generated/broadcast.h"
#include "yew/neuron/runtime/x86/generated/elementwise.h"
#include "yew/neuron/runtime/x86/kernels/broadcaster.h"
#include "yew/neuron/runtime/x86/kernels/kernel_classes.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace elementwise_classes_test {

namespace rt = yew::neuron::runtime;
using yew_runtime_test::Aligned;
using yew_runtime_test::Bytes;
using yew_runtime_test::Logs;
using yew_runtime_test::Record;

// Value-initialises the record, so fields not set here stay zero. setShape4d runs last and only
// for four dims, after the format is in place; a shape of any other rank keeps zero padding
// whatever its format.
rt::TensorShape shapeOf(std::vector<int64_t> dims, uint32_t format = 1) {
  rt::TensorShape s{};
  s.dimCount = static_cast<int32_t>(dims.size());
  for (size_t i = 0; i < dims.size(); ++i) s.dims[i] = dims[i];
  s.dataType = rt::kDataTypeFloat32;
  s.dataFormat = format;
  if (dims.size() == 4) rt::setShape4d(s, dims[0], dims[1], dims[2], dims[3]);
  return s;
}

// Stops at dimCount, so two shapes of different rank compare as vectors of different length and
// entries past the rank never matter.
std::vector<int64_t> dimsOf(const rt::TensorShape &s) {
  return std::vector<int64_t>(s.dims, s.dims + s.dimCount);
}

// A kernel from the registry with tensors whose buffers the test owns.
struct Bench {
  rt::x86::Runtime runtime;
  // Tensors hold raw pointers to these Buffer objects, so each sits in its own allocation and
  // keeps its address while the vector grows.
  std::vector<std::unique_ptr<rt::x86::Buffer>> buffers;
  std::vector<std::unique_ptr<std::vector<float>>> storage;

  // Adds the type prefix, so tests pass only the tail, such as "eltwise.add". The kernel joins
  // runtime.kernels. The check is an EXPECT because gtest's ASSERT macros need a function that
  // returns void.
  rt::x86::Kernel *kernel(const char *type) {
    rt::KernelImp *k = runtime.createKernel((std::string("YEW3.x86.fp32.") + type).c_str());
    EXPECT_NE(nullptr, k) << type;
    runtime.kernels.pushBack(k);
    return static_cast<rt::x86::Kernel *>(k);
  }
  // A tensor of the shape; its buffer holds `floats` floats (-1: what the shape stores).
  rt::TensorImp *tensor(const rt::TensorShape &shape, int64_t floats = -1) {
    rt::TensorImp *t = runtime.createTensor(0);
    runtime.tensors.pushBack(t);
    t->shape = shape;
    // The default size counts padding too: {2, 3, 4, 5} in format 4 stores 2 * 16 * 4 * 5 = 640
    // floats, against 120 in format 1.
    attach(t, floats < 0 ? rt::paddedElementCount(shape) : floats);
    return t;
  }
  // May be called again for the same tensor: the tensor then points at the new buffer, while the
  // old one stays allocated until the Bench goes. The -9 fill lets a test see that an output was
  // left untouched.
  void attach(rt::TensorImp *t, int64_t floats) {
    storage.push_back(std::make_unique<std::vector<float>>(static_cast<size_t>(floats), -9.0f));
    buffers.push_back(std::make_unique<rt::x86::Buffer>());
    buffers.back()->data = storage.back()->data();
    // The size is in bytes, four per float; the kernels' length checks are tested through this
    // field, not through the length of the vector.
    buffers.back()->size = static_cast<uint64_t>(floats) * 4;
    t->buffer = buffers.back().get();
  }
  // Valid only after attach has given the tensor an x86 Buffer; the casts check nothing.
  static float *data(rt::TensorImp *t) {
    return static_cast<float *>(static_cast<rt::x86::Buffer *>(t->buffer)->data);
  }
};

// Appends the ISA mask as eight little-endian bytes behind the class's own parameters, the order
// the records in these tests have. With an empty head, 0x141 becomes 41 01 followed by six zero
// bytes.
Bytes mask(uint64_t isa, Bytes head = {}) {
  for (int i = 0; i < 8; ++i) head.push_back(static_cast<uint8_t>(isa >> (8 * i)));
  return head;
}

// Writes each float's bit pattern low byte first, so 1.0f (0x3f800000) becomes 00 00 80 3f.
Bytes floatsBytes(std::initializer_list<float> values) {
  Bytes b;
  for (float v : values) {
    const uint32_t u = yew_runtime_test::bitsOf(v);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  return b;
}

// Each pair goes to numpy and to the broadcaster, and both must agree on the shape or on the
// refusal. Extents pair up from the right, so {3, 1, 7} with {6, 1} gives {3, 6, 7}, while {2, 3}
// with {3, 2} has no result.
TEST(BroadCaster, ShapesAgreeWithNumpy) {
  struct Case {
    std::vector<int64_t> a, b;
  } cases[] = {{{2, 3, 4, 5}, {4, 1}},
               {{4, 1}, {2, 3, 4, 5}},
               {{1, 3, 1, 5}, {2, 1, 4, 1}},
               {{2, 3}, {3, 2}},
               {{5}, {1}},
               {{3, 1, 7}, {6, 1}},
               {{2, 1}, {8, 4, 3}},
               {{1}, {1, 1, 1, 1, 1, 1}}};
  // Builds a Python list of shape pairs. The comma after each extent is needed: "(5,)" is a tuple
  // of one, while "(5)" would be a plain number.
  std::string program = "import numpy as np\nshapes = [";
  for (const Case &c : cases) {
    program += "((";
    for (int64_t d : c.a) program += std::to_string(d) + ",";
    program += "),(";
    for (int64_t d : c.b) program += std::to_string(d) + ",";
    program += ")),";
  }
  // A pair numpy rejects yields the single value -1, which no real extent can equal, so the
  // outputs stay in step with the cases.
  program +=
      "]\nfor a, b in shapes:\n"
      "    try:\n        outputs.append(np.array(np.broadcast_shapes(a, b), dtype=float))\n"
      "    except ValueError:\n        outputs.append(np.array([-1.0]))\n";
  const std::vector<yew_x86_test::Values> want = yew_x86_test::pythonReference(program, {});
  ASSERT_EQ(std::size(cases), want.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A has format 4 and B format 1, so the format of the output tells which operand's record it
    // was made from.
    yew::neuron::MultiDirectionalBroadCaster caster(shapeOf(cases[i].a, 4), shapeOf(cases[i].b));
    caster.broadcast();
    if (want[i] == yew_x86_test::Values{-1.0}) {
      EXPECT_FALSE(caster.canBroadcast()) << i;
      continue;
    }
    ASSERT_TRUE(caster.canBroadcast()) << i;
    const rt::TensorShape &out = caster.getOutputShape();
    EXPECT_EQ(std::vector<int64_t>(want[i].begin(), want[i].end()), dimsOf(out)) << i;
    // The output keeps A's record but for its dims.
    EXPECT_EQ(4u, out.dataFormat);
    rt::TensorShape copy, a, b;
    // The overload that fills a caller's record must agree with the one that returns a reference.
    EXPECT_EQ(dimsOf(out), dimsOf(*caster.getOutputShape(&copy)));
    caster.getAlignedShapeA(&a);
    caster.getAlignedShapeB(&b);
    ASSERT_EQ(out.dimCount, a.dimCount);
    ASSERT_EQ(out.dimCount, b.dimCount);
    // After alignment both operands have the output's rank, and each extent is either the output's
    // or 1. An entry can therefore walk both inputs with one set of loops, repeating where the
    // extent is 1.
    for (int32_t d = 0; d < out.dimCount; ++d) {
      EXPECT_TRUE(a.dims[d] == out.dims[d] || a.dims[d] == 1);
      EXPECT_TRUE(b.dims[d] == out.dims[d] || b.dims[d] == 1);
    }
  }
  // A shape of rank zero is refused on either side, though numpy would treat an empty shape as a
  // scalar.
  rt::TensorShape none{};
  yew::neuron::MultiDirectionalBroadCaster empty(none, shapeOf({2}));
  empty.broadcast();
  EXPECT_FALSE(empty.canBroadcast());
  yew::neuron::MultiDirectionalBroadCaster emptyB(shapeOf({2}), none);
  emptyB.broadcast();
  EXPECT_FALSE(emptyB.canBroadcast());
}

// A two-input class: reshape gives the broadcast shape, execute the entry's result, with B of
// a lower rank right-aligned (the entries see four extents each).
TEST(BinaryKernels, ReshapeAndExecuteBroadcastRightAligned) {
  const char *types[] = {"add", "sub", "mul", "div"};
  for (uint32_t format : {1u, 4u})
    for (int t = 0; t < 4; ++t) {
      SCOPED_TRACE(std::string(types[t]) + " format " + std::to_string(format));
      Bench b;
      rt::x86::Kernel *k = b.kernel(types[t]);
      rt::TensorImp *x = b.tensor(shapeOf({2, 3, 4, 5}, format));
      // In format 1, {4, 1} aligns to {1, 1, 4, 1} and gives one value per row. In format 4, B has
      // one value per channel, held in the lanes of a single block of 16.
      rt::TensorImp *y =
          format == 1 ? b.tensor(shapeOf({4, 1})) : b.tensor(shapeOf({1, 3, 1, 1}, 4));
      // The output starts as {1}, so the right shape can only come from reshape. Its buffer
      // already fits the larger of the two layouts, 640 floats.
      rt::TensorImp *out = b.tensor(shapeOf({1}), 2 * 16 * 4 * 5);
      k->addInput(x);
      k->addInput(y);
      k->addOutput(out);
      ASSERT_EQ(0, k->loadPrivateData(mask(0x41).data(), 8));
      ASSERT_EQ(0, k->reshape());
      EXPECT_EQ((std::vector<int64_t>{2, 3, 4, 5}), dimsOf(out->shape));
      EXPECT_EQ(format, out->shape.dataFormat);
      // Three channels are filled up to a block of 16, hence 13 padding channels in format 4 and
      // none in format 1.
      EXPECT_EQ(format == 4 ? 13 : 0, out->shape.padEnd[1]);
      const int64_t xs = rt::paddedElementCount(x->shape), ys = rt::paddedElementCount(y->shape);
      // The values of x run from -2.5 to 3.5 in whole steps, and y starts at 1, so division never
      // meets a zero divisor.
      for (int64_t i = 0; i < xs; ++i) Bench::data(x)[i] = static_cast<float>(i % 7) - 2.5f;
      for (int64_t i = 0; i < ys; ++i) Bench::data(y)[i] = static_cast<float>(i) + 1.0f;
      ASSERT_EQ(0, k->execute());
      for (int64_t n = 0; n < 2; ++n)
        for (int64_t c = 0; c < 3; ++c)
          for (int64_t h = 0; h < 4; ++h)
            for (int64_t w = 0; w < 5; ++w) {
              // Position of (n, c, h, w) in each layout. For (1, 2, 3, 4), format 1 gives ((1 * 3
              // + 2) * 4 + 3) * 5 + 4 = 119 and format 4 gives ((1 * 4 + 3) * 5 + 4) * 16 + 2 =
              // 626.
              const int64_t ix =
                  format == 1 ? ((n * 3 + c) * 4 + h) * 5 + w : ((n * 4 + h) * 5 + w) * 16 + c;
              const int64_t iy = format == 1 ? h : c;
              const float a = Bench::data(x)[ix], bv = Bench::data(y)[iy];
              const float want = t == 0 ? a + bv : t == 1 ? a - bv : t == 2 ? a * bv : a / bv;
              // Exact equality holds because each result is one rounded operation. Only the three
              // real channels are compared; padding lanes are not looked at.
              ASSERT_EQ(want, Bench::data(out)[ix]) << n << c << h << w;
            }
    }
}

TEST(BinaryKernels, RefusalsLogAndReturnTheirCodes) {
  struct Case {
    const char *what;
    std::vector<int64_t> a, b;
    uint32_t format;
    uint64_t isa;
    int64_t outFloats;  // -1: what the output's shape stores
    // The execute code counts only when reshape returns 0; a case that fails in reshape never
    // reaches execute.
    int32_t reshape, execute;
    const char *log;
  } cases[] = {
      {"shapes that do not broadcast", {2, 3}, {3, 2}, 1, 0x41, -1, -1, 0, "cannot broadcast."},
      {"a format of 4-channel blocks computes nothing",
       {1, 4, 2, 2},
       {1, 4, 2, 2},
       2,
       0x41,
       -1,
       0,
       -10,
       nullptr},
      {"FMA alone admits no level of these entries",
       {1, 2},
       {1, 2},
       1,
       0x100,
       -1,
       0,
       -1,
       "unsupported isa."},
      {"mask without levels", {1, 2}, {1, 2}, 1, 0, -1, 0, -1, "unsupported isa."},
      {"output buffer one float short", {2, 3}, {3}, 1, 0x41, 5, 0, -11, nullptr},
      {"output buffer exact fit", {2, 3}, {3}, 1, 0x41, 6, 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Logs logs;
    Bench b;
    rt::x86::Kernel *k = b.kernel("add");
    rt::TensorShape sa = shapeOf(c.a, c.format), sb = shapeOf(c.b, c.format);
    k->addInput(b.tensor(sa));
    k->addInput(b.tensor(sb));
    // One float is enough for now, since the size the output needs is known only once reshape has
    // written its shape.
    rt::TensorImp *out = b.tensor(shapeOf({1}), 1);
    k->addOutput(out);
    ASSERT_EQ(0, k->loadPrivateData(mask(c.isa).data(), 8));
    ASSERT_EQ(c.reshape, k->reshape());
    if (c.reshape != 0) {
      EXPECT_EQ((std::vector<int64_t>{1}), dimsOf(out->shape));  // left as it was
    } else {
      // Replaces the one-float buffer before execute. {2, 3} with {3} needs six floats, so five
      // must give -11 and six must pass.
      b.attach(out, c.outFloats < 0 ? rt::paddedElementCount(out->shape) : c.outFloats);
      EXPECT_EQ(c.execute, k->execute());
    }
    const std::vector<Record> want =
        c.log ? std::vector<Record>{{'d', 4, c.log}} : std::vector<Record>{};
    // Compares the whole log, so an extra record fails as well. The -10 and -11 results must come
    // without any log line.
    EXPECT_EQ(want, logs.records);
  }
}

// Input buffers shorter than the shapes say are refused, never read past.
TEST(ElementwiseClasses, ShortBuffersAreRefused) {
  const char *flat[] = {"exp",         "tanh",        "gelu",         "prelu.channel_shared",
                        "eltwise.add", "eltwise.max", "eltwise.prod", "add"};
  for (const char *type : flat)
    for (int64_t shortBy : {0, 1}) {
      SCOPED_TRACE(std::string(type) + (shortBy ? " one short" : " exact fit"));
      Bench b;
      rt::x86::Kernel *k = b.kernel(type);
      const rt::TensorShape s = shapeOf({1, 3, 2, 3});
      // The eltwise classes and add get two inputs here; the others get one.
      const bool two = std::string(type).find("eltwise") == 0 || std::string(type) == "add";
      k->addInput(b.tensor(s));
      if (two) k->addInput(b.tensor(s, 18 - shortBy));
      // A class with two inputs has its second input shortened; a class with one input has its
      // output shortened instead. The shape stores 1 * 3 * 2 * 3 = 18 floats, so the short buffer
      // holds 17.
      rt::TensorImp *out = b.tensor(s, two ? 18 : 18 - shortBy);
      k->addOutput(out);
      Bytes head;
      // The parameters that precede the mask differ by class: scale and shift for exp, one slope
      // for the shared PReLU, one coefficient per input for eltwise.add. The remaining classes
      // take the mask alone.
      if (std::string(type) == "exp") head = floatsBytes({1, 0});
      if (std::string(type) == "prelu.channel_shared") head = floatsBytes({0.5f});
      if (std::string(type) == "eltwise.add") head = floatsBytes({1, 1});
      // 0x141 combines 0x100 and 0x41. Both parts are needed for one mask to serve the whole list:
      // add refuses 0x100 alone, and so does the shared PReLU.
      const Bytes data = mask(0x141, head);
      ASSERT_EQ(0, k->loadPrivateData(data.data(), static_cast<uint32_t>(data.size())));
      // Reshape is not called, so the length check has to be made by execute itself from the
      // shapes as they stand.
      EXPECT_EQ(shortBy ? -11 : 0, k->execute());
    }
}

TEST(ElementwiseClasses, EltwiseSumTakesOneCoefficientPerInput) {
  for (uint64_t isa : {0x100ull, 0x40ull, 0x1ull, 0ull}) {
    SCOPED_TRACE(isa);
    Bench b;
    rt::x86::Kernel *k = b.kernel("eltwise.add");
    const rt::TensorShape s = shapeOf({1, 1, 1, 11});
    rt::TensorImp *in[3];
    for (int j = 0; j < 3; ++j) {
      in[j] = b.tensor(s);
      // Small multiples of one half make every step exact, so fused and unfused levels must agree.
      // The expected sum reduces to 0.5 * i - 1.5, which is 3.5 at i = 10. Eleven elements leave a
      // remainder after blocks of four or eight.
      for (int i = 0; i < 11; ++i) Bench::data(in[j])[i] = static_cast<float>(i * (j + 1)) - 3.0f;
      k->addInput(in[j]);
    }
    rt::TensorImp *out = b.tensor(s);
    k->addOutput(out);
    // 11 bytes for three coefficients: refused; 12 and the mask: loaded.
    const Bytes full = mask(isa, floatsBytes({1, -1, 0.5f}));
    // The record needs 3 * 4 bytes of coefficients and 8 of mask, 20 in all, so 19 is refused too.
    // That length depends on the input count, which is why the inputs are added first.
    EXPECT_EQ(-4, k->loadPrivateData(full.data(), 11));
    EXPECT_EQ(-4, k->loadPrivateData(full.data(), 19));
    ASSERT_EQ(0, k->loadPrivateData(full.data(), 20));
    EXPECT_EQ(0u, k->getWorkspaceSize());
    if (isa == 0) {
      EXPECT_EQ(-10, k->execute());
      // The fill value is still there, so the refusal came before the first element was written.
      EXPECT_EQ(-9.0f, Bench::data(out)[0]);
      continue;
    }
    ASSERT_EQ(0, k->execute());
    for (int i = 0; i < 11; ++i) {
      const float a = Bench::data(in[0])[i], bv = Bench::data(in[1])[i], c = Bench::data(in[2])[i];
      EXPECT_EQ(a - bv + 0.5f * c, Bench::data(out)[i]) << i;
    }
  }
}

TEST(ElementwiseClasses, EachClassTakesTheEntryItsMaskAdmits) {
  // Nine elements: one block of eight and one library element, where the FMA entry's block
  // gives a finite value for 100 and the library path infinity.
  for (uint64_t isa : {0x100ull, 0x41ull}) {
    Bench b;
    rt::x86::Kernel *k = b.kernel("exp");
    const rt::TensorShape s = shapeOf({1, 1, 1, 9});
    rt::TensorImp *in = b.tensor(s), *out = b.tensor(s);
    for (int i = 0; i < 9; ++i) Bench::data(in)[i] = 100.0f;
    k->addInput(in);
    k->addOutput(out);
    const Bytes data = mask(isa, floatsBytes({1, 0}));
    ASSERT_EQ(0, k->loadPrivateData(data.data(), static_cast<uint32_t>(data.size())));
    ASSERT_EQ(0, k->execute());
    // The mask alone is not enough: the processor must report the flag too. Without it execute
    // must still return 0, with the first element infinite as on the library path.
    const bool fma = (yew::common::getCpuInfo()->flags & 0x100) && isa == 0x100;
    EXPECT_EQ(fma, std::isfinite(Bench::data(out)[0])) << isa;
    // The ninth element lies past the only full block, so it takes the library path under either
    // mask, and exp(100) is beyond the largest float.
    EXPECT_TRUE(std::isinf(Bench::data(out)[8]));
  }
  // PReLU with one slope: -10 without a level.
  Bench b;
  rt::x86::Kernel *k = b.kernel("prelu.channel_shared");
  const rt::TensorShape s = shapeOf({1, 1, 1, 3});
  rt::TensorImp *in = b.tensor(s), *out = b.tensor(s);
  k->addInput(in);
  k->addOutput(out);
  // This mask does have a bit set, but not one that the shared-slope class has an entry for. The
  // record is four bytes of slope and eight of mask.
  const Bytes none = mask(0x100, floatsBytes({0.25f}));
  ASSERT_EQ(0, k->loadPrivateData(none.data(), 12));
  EXPECT_EQ(-10, k->execute());
  EXPECT_EQ(-4, k->loadPrivateData(none.data(), 11));
}

// Classes loaded from a model: parameters, the per-channel slopes from constant data, and the
// slope count held against the channels.
const char kModel[] = R"({
  "constants": [{"name": "slopes", "data": [0.1, 0.2, 0.3]}],
  "graphs": [{"name": "net", "data_relocs": true,
    "tensors": [{"name": "x", "dims": [2, 3, 2, 2]}, {"name": "y", "dims": [2, 3, 2, 2]},
                {"name": "xb", "dims": [2, 3, 2, 2], "format": 4},
                {"name": "yb", "dims": [2, 3, 2, 2], "format": 4},
                {"name": "wide", "dims": [1, 4, 1, 1]}, {"name": "wide_out", "dims": [1, 4, 1, 1]}],
    "inputs": ["x"], "outputs": ["y"],
    "kernels": [{"type": "YEW3.x86.fp32.prelu.per_channel.nchw", "inputs": ["x"], "outputs": ["y"],
                 "params": {"slope_index": "slopes"}},
                {"type": "YEW3.x86.fp32.prelu.per_channel.nchw16", "inputs": ["xb"], "outputs": ["yb"],
                 "params": {"slope_index": "slopes"}},
                {"type": "YEW3.x86.fp32.prelu.per_channel.nchw", "inputs": ["wide"],
                 "outputs": ["wide_out"], "params": {"slope_index": "slopes"}},
                {"type": "YEW3.x86.fp32.eltwise.add", "inputs": ["x", "x", "x"], "outputs": ["y"],
                 "params": {"coefficients": [1, -1, 0.5]}},
                {"type": "YEW3.x86.fp32.exp", "inputs": ["x"], "outputs": ["y"],
                 "params": {"scale": 2, "shift": 1}}]}]})";

// The runtime is declared after its builder and so is destroyed before it. Tests keep the Aligned
// model in scope for as long as the Loaded.
struct Loaded {
  std::unique_ptr<rt::RuntimeBuilder> builder;
  std::unique_ptr<rt::Runtime> runtime;
  // Gives null both when no runtime was created and when it is of another kind, so one null check
  // in the test covers both.
  rt::x86::Runtime *x86() const { return dynamic_cast<rt::x86::Runtime *>(runtime.get()); }
};

// A builder that could not be made leaves runtime null as well; callers test the runtime before
// using it.
Loaded load(const Aligned &model) {
  Loaded l;
  l.builder.reset(rt::createRuntimeBuilderFromBuffer(nullptr, model.data, model.size));
  if (!l.builder) return l;
  rt::RuntimeOptions options{};
  l.runtime.reset(l.builder->createRuntime(&options));
  return l;
}

TEST(ElementwiseClasses, ModelParametersAndSlopesReachTheEntries) {
  const ModelFile f = writeModel(kModel);
  const Aligned model(f.bytes);
  Loaded l = load(model);
  ASSERT_NE(nullptr, l.x86());
  rt::x86::Runtime &r = *l.x86();
  ASSERT_EQ(5u, r.kernels.count());
  Bench b;  // owns the buffers given to the model's tensors
  // This test never calls prepare, so every tensor gets a buffer by hand, sized with its padding.
  for (uint64_t i = 0; i < r.tensors.count(); ++i)
    b.attach(r.tensors[i], rt::paddedElementCount(r.tensors[i]->shape));
  // The indices follow the order of the "tensors" list in kModel.
  rt::TensorImp *x = r.tensors[0], *y = r.tensors[1], *xb = r.tensors[2], *yb = r.tensors[3];
  for (int i = 0; i < 24; ++i) Bench::data(x)[i] = -10.0f;
  // Two images of four pixels with 16 lanes each. The 13 padding lanes hold -10 as well, so a
  // slope other than 0 there would show in the output.
  for (int i = 0; i < 2 * 16 * 4; ++i) Bench::data(xb)[i] = -10.0f;
  // Per channel, both layouts: -10 gives -1, -2, -3 by channel; padding lanes give 0.
  ASSERT_EQ(0, r.kernels[0]->reshape());
  ASSERT_EQ(0, r.kernels[0]->execute());
  // Four pixels per channel and three channels per image: i = 17 gives 17 / 4 = 4, 4 % 3 = 1, so
  // channel 1 and -2.
  for (int i = 0; i < 24; ++i) EXPECT_FLOAT_EQ(-(i / 4 % 3 + 1), Bench::data(y)[i]) << i;
  ASSERT_EQ(0, r.kernels[1]->reshape());
  ASSERT_EQ(0, r.kernels[1]->execute());
  for (int i = 0; i < 2 * 16 * 4; ++i)
    EXPECT_FLOAT_EQ(i % 16 < 3 ? -(i % 16 + 1) : 0.0f, Bench::data(yb)[i]) << i;
  // Four channels, three slopes: refused before any entry reads past the slopes.
  EXPECT_EQ(-11, r.kernels[2]->reshape());
  // Execute makes the check again, so a caller that ignores the failed reshape is still refused.
  EXPECT_EQ(-11, r.kernels[2]->execute());
  // Three inputs with coefficients 1, -1, 0.5 (all x): 0.5 x.
  for (int i = 0; i < 24; ++i) Bench::data(x)[i] = static_cast<float>(i) - 7.0f;
  ASSERT_EQ(0, r.kernels[3]->execute());
  // x - x + 0.5 * x is exact for these values, so equality is tested without a tolerance. This
  // kernel writes the same y as the first one, whose results were checked before.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(0.5f * (static_cast<float>(i) - 7.0f), Bench::data(y)[i]);
  // exp(2x + 1) at x = 0 gives e.
  for (int i = 0; i < 24; ++i) Bench::data(x)[i] = 0.0f;
  ASSERT_EQ(0, r.kernels[4]->execute());
  for (int i = 0; i < 24; ++i) EXPECT_NEAR(2.7182817f, Bench::data(y)[i], 1e-6f);
}

TEST(ElementwiseClasses, PerChannelSlopesMustNameAConstant) {
  Bench b;
  rt::x86::Kernel *k = b.kernel("prelu.per_channel.nchw");
  // Four bytes of slope index and eight of mask: the length is complete, so the first refusal
  // below is not about size.
  const Bytes data = mask(1, {0, 0, 0, 0});
  // No runtime to resolve the index against, and a record shorter than the index.
  EXPECT_EQ(-4, k->loadPrivateData(data.data(), 12));
  EXPECT_EQ(-4, k->loadPrivateData(data.data(), 3));
}

// A graph through createRuntime, prepare and run, fed with importNchw and read with exportNchw:
// an add with a per-channel operand, a three-input eltwise sum, a per-channel PReLU and a GELU,
// in nchw and in n16chw, against numpy.
std::string chainModel(int format) {
  // The format number is spliced into every tensor. t1 is declared as {1} and must grow when add
  // is reshaped. The blocked PReLU is named n16chw here and nchw16 in kModel, so both names have
  // to resolve.
  const std::string f = std::to_string(format);
  return R"({"constants": [{"name": "slopes", "data": [0.1, 0.2, 0.3]}],
  "graphs": [{"name": "net", "data_relocs": true,
    "tensors": [{"name": "x", "dims": [2, 3, 4, 5], "format": )" +
         f + R"(},
                {"name": "pc", "dims": [1, 3, 1, 1], "format": )" +
         f + R"(},
                {"name": "z", "dims": [2, 3, 4, 5], "format": )" +
         f + R"(},
                {"name": "t1", "dims": [1], "format": )" +
         f + R"(},
                {"name": "t2", "dims": [2, 3, 4, 5], "format": )" +
         f + R"(},
                {"name": "t3", "dims": [2, 3, 4, 5], "format": )" +
         f + R"(},
                {"name": "y", "dims": [2, 3, 4, 5], "format": )" +
         f + R"(}],
    "inputs": ["x", "pc", "z"], "outputs": ["y"],
    "kernels": [{"type": "YEW3.x86.fp32.add", "inputs": ["x", "pc"], "outputs": ["t1"]},
                {"type": "YEW3.x86.fp32.eltwise.add", "inputs": ["t1", "x", "z"], "outputs": ["t2"],
                 "params": {"coefficients": [1, -1, 0.5]}},
                {"type": "YEW3.x86.fp32.prelu.per_channel.)" +
         (format == 4 ? std::string("n16chw") : std::string("nchw")) + R"(",
                 "inputs": ["t2"], "outputs": ["t3"], "params": {"slope_index": "slopes"}},
                {"type": "YEW3.x86.fp32.gelu", "inputs": ["t3"], "outputs": ["y"]}]}]})";
}

TEST(ElementwiseClasses, ChainRunsThroughTheRuntimeInBothLayouts) {
  const std::vector<float> x = yew_x86_test::randomFloats(120, 5, -4, 4);
  const std::vector<float> pc = {0.5f, -1.25f, 2.0f};
  const std::vector<float> z = yew_x86_test::randomFloats(120, 6, -4, 4);
  // The steps up to t3 are done in float32, with each operation rounded as numpy does it, and the
  // GELU in double. The slopes are cast to float32 before use, as the model's constants are
  // floats.
  const std::vector<yew_x86_test::Values> want = yew_x86_test::pythonReference(
      "import numpy as np\n"
      "f = np.float32\n"
      "x = inputs[0].astype(f).reshape(2, 3, 4, 5)\n"
      "pc = inputs[1].astype(f).reshape(1, 3, 1, 1)\n"
      "z = inputs[2].astype(f).reshape(2, 3, 4, 5)\n"
      "t1 = x + pc\n"
      "t2 = (t1 * f(1) + x * f(-1)) + z * f(0.5)\n"
      "s = np.array([0.1, 0.2, 0.3], dtype=f).reshape(1, 3, 1, 1)\n"
      "t3 = np.maximum(t2, f(0)) + np.minimum(t2, f(0)) * s\n"
      "a = t3.astype(np.float64)\n"
      "outputs.append(0.5 * a * (1 + np.tanh(0.797885 * (a + 0.044715 * a ** 3))))\n",
      {yew_x86_test::Values(x.begin(), x.end()), yew_x86_test::Values(pc.begin(), pc.end()),
       yew_x86_test::Values(z.begin(), z.end())});
  ASSERT_EQ(1u, want.size());
  for (int format : {1, 4}) {
    SCOPED_TRACE(format);
    const ModelFile f = writeModel(chainModel(format));
    ASSERT_TRUE(f.ok) << f.error;
    const Aligned model(f.bytes);
    Loaded l = load(model);
    ASSERT_NE(nullptr, l.runtime);
    rt::Runtime &r = *l.runtime;
    ASSERT_EQ(0, r.prepare());
    // importNchw takes plain nchw order whatever the tensor's format, so the same arrays feed both
    // runs and exportNchw gives results that compare with one reference.
    r.findTensor("x")->importNchw(x.data());
    r.findTensor("pc")->importNchw(pc.data());
    r.findTensor("z")->importNchw(z.data());
    ASSERT_EQ(0, r.run());
    rt::Tensor *y = r.getOutput(0);
    ASSERT_NE(nullptr, y);
    // t1 was declared with one element; this shows that its shape was worked out on the way to
    // run.
    EXPECT_EQ((std::vector<int64_t>{2, 3, 4, 5}), dimsOf(r.findTensor("t1")->shape));
    // The -99 fill makes an element that exportNchw skipped fail the comparison.
    std::vector<float> got(120, -99.0f);
    y->exportNchw(got.data());
    // The tolerance is absolute for results up to 1 and relative above: 1e-6 at 0.3, but 4e-6 at
    // 4.
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(want[0][i], got[i], 1e-6 * std::max(1.0, std::fabs(want[0][i]))) << i;
  }
}

}  // namespace elementwise_classes_test
