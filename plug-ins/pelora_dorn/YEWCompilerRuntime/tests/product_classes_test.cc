// The product-based kernel classes, made through the registry and run on tensors set up here:
// their private data (exact fit and one byte short), the shapes each reshape gives and the
// shapes and constants it refuses, the arguments each hands its entry (against the entry
// itself and against torch in float64), and tool-written models run through createRuntime.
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
#include "python_reference.h"
#include "reference/product_reference.h"
#include "runtime_test_support.h"
#include "yew/neuron/runtime/x86/generated/ctc.h"
#include "yew/neuron/runtime/x86/generated/local_conv.h"
#include "yew/neuron/runtime/x86/generated/matmul.h"
#include "yew/neuron/runtime/x86/kernels/product_kernels.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace {

namespace rt = yew::neuron::runtime;
namespace x86 = yew::neuron::runtime::x86;
using yew_gen_test::hasFma;
using yew_gen_test::randomFloats;
using yew_gen_test::sameValue;
using yew_x86_test::pythonReference;
using yew_x86_test::Values;

// A tensor whose buffer is guarded floats of exactly its byte size (or `count` of them).
struct Box : yew_runtime_test::GuardedTensor {
  // reshape replaces the dims of an output, so an output Box starts with placeholder dims and
  // needs allocate afterwards to get a buffer of the new size. A count of -1 sizes the buffer from
  // the shape; another count makes it deliberately short or exact.
  explicit Box(std::vector<int64_t> dims, int64_t count = -1) {
    tensor.shape.dimCount = static_cast<int32_t>(dims.size());
    for (size_t i = 0; i < dims.size(); ++i) tensor.shape.dims[i] = dims[i];
    tensor.shape.dataFormat = rt::kFormatNchw;
    tensor.shape.dataType = rt::kDataTypeFloat32;
    allocate(count);
  }
  void allocate(int64_t count = -1) {
    uint64_t bytes = 0;
    EXPECT_TRUE(rt::paddedByteSize(tensor.shape, &bytes));
    const size_t n = count >= 0 ? size_t(count) : size_t(bytes / 4);
    // The buffer holds at least one float, while the byte size given to the tensor stays n * 4. A
    // count of 0 is thus a tensor of no bytes that still has a valid address.
    point(std::max<size_t>(n, 1), n * 4);
    // The fill marks untouched memory: tests that expect nothing to be written look for 5.0
    // afterwards.
    std::fill(floats->data(), floats->data() + floats->size(), 5.0f);
  }
  void set(const std::vector<float> &v) {
    // A shorter vector is allowed and leaves the remaining floats at the fill value; a longer one
    // fails before the copy.
    ASSERT_LE(v.size(), floats->size());
    std::copy(v.begin(), v.end(), floats->data());
  }
  std::vector<float> values(size_t n) const {
    EXPECT_LE(n, floats->size());
    // The expectation above does not stop the function, so the length is cut here as well and a
    // wrong n cannot read past the buffer.
    return std::vector<float>(floats->data(), floats->data() + std::min(n, floats->size()));
  }
  std::vector<int64_t> dims() const {
    return std::vector<int64_t>(tensor.shape.dims, tensor.shape.dims + tensor.shape.dimCount);
  }
};

// Private data is loaded as 32-bit words, so a float field has to travel as its bit pattern; a
// numeric conversion would turn 0.5 into 0.
int32_t bitsOf(float v) {
  int32_t b;
  memcpy(&b, &v, 4);
  return b;
}

template <class K>
using Made = yew_runtime_test::MadeKernel<Box, int32_t, K>;

// Each class's own block cut inside each field and inside the mask: -4; the exact block: 0.
TEST(ProductClasses, PrivateDataIsTheBlockThenTheMask) {
  // The number is the count of 32-bit fields before the mask. It has to be raised with the class
  // when a field is added, otherwise the exact block is refused.
  const std::pair<const char *, int> rows[] = {
      {"fc", 5},  {"fc.original_filter", 5}, {"matmul", 1},           {"gru", 10},
      {"chain_crf", 7}, {"ctc", 2},          {"deconvolution.gemm", 13}, {"local_convolution", 4},
      {"correlation2d", 1}};
  for (const auto &[type, words] : rows) {
    const std::vector<uint8_t> full = yew_runtime_test::fieldsThenMask(std::vector<int32_t>(size_t(words), 1), 0x101);
    // The sizes are the whole block, one byte less, the fields without a mask, a cut inside the
    // last field, and nothing. For fc with 5 fields the middle cuts are 20 and 19 bytes.
    for (uint32_t size : {uint32_t(full.size()), uint32_t(full.size() - 1), uint32_t(4 * words),
                          uint32_t(4 * words - 1), 0u}) {
      SCOPED_TRACE(std::string(type) + " with " + std::to_string(size) + " bytes");
      Made<x86::Kernel> m(type);
      EXPECT_EQ(size == full.size() ? 0 : -4, m.kernel->loadPrivateData(full.data(), size));
    }
  }
}

// fc: the output by axis and dim count, K from the axis, and the constants held against
// num_output x K; what execute writes is the level's entry on the same operands.
TEST(ProductClasses, FullyConnectedShapesConstantsAndEntry) {
  struct Row {
    std::vector<int64_t> in;
    int32_t axis, N;
    int64_t weights, bias;  // counts given to the class
    int32_t code;
    std::vector<int64_t> out;
  };
  // K is the product of the dims from the axis on: 64 * 7 * 7 = 3136 at axis 1 and 7 * 7 = 49 at
  // axis 2. The weights must number exactly N * K and the bias N or 0. An axis equal to the dim
  // count and a three-dim input are refused too.
  const Row rows[] = {
      {{2, 64, 7, 7}, 1, 10, 10 * 3136, 10, 0, {2, 10, 1, 1}},
      {{2, 64, 7, 7}, 2, 10, 10 * 49, 10, 0, {2, 1, 10, 1}},
      {{3, 4, 5, 6}, 3, 7, 7 * 6, 0, 0, {3, 1, 1, 7}},
      {{2, 3, 4, 5, 1}, 1, 4, 4 * 60, 4, 0, {2, 4, 1, 1, 1}},
      {{2, 64, 7, 7}, 1, 10, 10 * 49, 10, -11, {}},    // weights of axis 2 at axis 1
      {{2, 64, 7, 7}, 1, 10, 10 * 3136, 9, -11, {}},   // a bias one short
      {{2, 64, 7, 7}, 1, 10, 10 * 3136, 11, -11, {}},  // one past
      {{2, 64, 7, 7}, 4, 10, 10, 10, -11, {}},
      {{2, 64, 7}, 1, 10, 10 * 448, 10, -11, {}},
  };
  for (const Row &row : rows)
    for (uint64_t mask : {uint64_t{1}, uint64_t{0x100}}) {
      // The mask 0x100 selects the FMA level, which cannot be executed on a CPU without FMA.
      if (mask == 0x100 && !hasFma()) continue;
      SCOPED_TRACE("axis " + std::to_string(row.axis) + " weights " + std::to_string(row.weights) +
                   " bias " + std::to_string(row.bias) + " mask " + std::to_string(mask));
      Made<x86::fc_kernel> m("fc");
      ASSERT_EQ(0, m.load({0, row.axis, row.N, 0, 1}, mask));
      const std::vector<float> W = randomFloats(size_t(row.weights), 3);
      const std::vector<float> bias = randomFloats(size_t(row.bias), 4);
      // The constants are set on the kernel by hand. The class keeps bare pointers, so the vectors
      // have to stay alive and unresized until execute returns.
      m.kernel->weights = W.data(), m.kernel->weightCount = W.size();
      m.kernel->bias = row.bias ? bias.data() : nullptr, m.kernel->biasCount = bias.size();
      Box in(row.in), out({1, 1, 1, 1});
      in.set(randomFloats(in.floats->size(), 5));
      m.wire({&in}, {&out});
      EXPECT_EQ(row.code, m.kernel->reshape());
      if (row.code != 0) continue;
      EXPECT_EQ(row.out, out.dims());
      // This has to follow reshape: the first buffer was made for dims of 1, and execute would
      // find it too small for the new ones.
      out.allocate();
      m.workspace();
      // The sizes are those of the two level entries plus 64 bytes that the class asks for itself.
      // The direct call below gets 479232 bytes, enough for either entry, without the extra 64.
      EXPECT_EQ(mask == 1 ? 442368u + 64 : 479232u + 64, m.kernel->getWorkspaceSize());
      ASSERT_EQ(0, m.kernel->execute());
      // M is dim 0 alone, even when the axis is 2 or 3. For {2, 64, 7, 7} at axis 2 the entry
      // takes 2 rows of 49 floats, and the dims between the batch and the axis add no rows.
      const int32_t M = int32_t(row.in[0]), K = int32_t(row.weights / row.N);
      std::vector<float> want(size_t(M) * row.N);
      std::vector<uint8_t> ws(479232);
      (mask == 1 ? x86::fc_fp32_sse : x86::fc_fp32_fma)(in.floats->data(), want.data(), ws.data(),
                                                        W.data(), row.bias ? bias.data() : nullptr,
                                                        &M, &K, &row.N);
      for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(sameValue(want[i], (*out.floats)[i])) << i;
    }
}

// The level above FMA computes nothing, but the class clears the whole output first.
TEST(ProductClasses, FullyConnectedAboveFmaLeavesTheClearedOutput) {
  // The flags are set before the kernel is made, so that the level of mask 0x1000 can be chosen
  // whatever CPU the test runs on.
  yew_runtime_test::CpuFlags cpu(0x1141);
  Made<x86::fc_kernel> m("fc");
  ASSERT_EQ(0, m.load({1, 1, 33, 0, 1}, 0x1000));
  const std::vector<float> W(33 * 12, 1.0f);
  m.kernel->weights = W.data(), m.kernel->weightCount = W.size();
  Box in({2, 3, 2, 2}), out({1, 1, 1, 1});
  m.wire({&in}, {&out});
  ASSERT_EQ(0, m.kernel->reshape());
  out.allocate();
  EXPECT_EQ(704u + 64, m.kernel->getWorkspaceSize());
  m.workspace();
  ASSERT_EQ(0, m.kernel->execute());
  // Input {2, 3, 2, 2} at axis 1 has 2 rows and 33 outputs, 66 floats. allocate filled them with
  // 5.0, so zeros can come only from execute, and neither the unit weights nor the input leave a
  // trace.
  EXPECT_EQ(std::vector<float>(66, 0.0f), out.values(66));
}

// matmul: m, n, k of each mode from the operands (not A's dims 1, B's dims 2 and A's dims 2 for
// every mode), batches that broadcast, and the refusals.
TEST(ProductClasses, MatmulShapesByModeAndBatch) {
  struct Row {
    int32_t mode;
    std::vector<int64_t> a, b;
    int32_t code;
    std::vector<int64_t> out;
  };
  // Mode 3 as an example: A {1, 3, 2} is read transposed, so m is 2 and k is 3; B {6, 3, 5} gives
  // n 5; a batch of 1 against 6 gives 6. The result is {6, 2, 5, 1}. Batches that differ with
  // neither being 1 are refused.
  const Row rows[] = {
      {2, {1, 5, 8}, {1, 3, 8}, 0, {1, 5, 3, 1}},  {1, {4, 2, 3}, {1, 3, 6}, 0, {4, 2, 6, 1}},
      {3, {1, 3, 2}, {6, 3, 5}, 0, {6, 2, 5, 1}},  {4, {2, 7, 4}, {2, 9, 7}, 0, {2, 4, 9, 1}},
      {1, {3, 2, 3}, {2, 3, 4}, -11, {}},           // batches 3 and 2
      {2, {1, 5, 8}, {1, 3, 7}, -11, {}},           // inner extents 8 and 7
      {7, {1, 5, 8}, {1, 3, 8}, 0, {9, 9, 9, 9}},  // another mode keeps the shape
  };
  for (const Row &row : rows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode));
    Made<x86::matmul_kernel> m("matmul");
    ASSERT_EQ(0, m.load({row.mode}, 1));
    Box a(row.a), b(row.b), out({9, 9, 9, 9});
    a.set(randomFloats(a.floats->size(), 6));
    b.set(randomFloats(b.floats->size(), 7));
    m.wire({&a, &b}, {&out});
    EXPECT_EQ(row.code, m.kernel->reshape());
    if (row.code != 0) continue;
    EXPECT_EQ(row.out, out.dims());
    out.allocate();
    m.workspace();
    const std::vector<float> before = out.values(out.floats->size());
    ASSERT_EQ(0, m.kernel->execute());
    // For a mode above 4 reshape succeeds but leaves the dims alone, and execute succeeds without
    // touching the output; both halves are held here.
    if (row.mode > 4) {
      EXPECT_EQ(before, out.values(out.floats->size()));
      continue;
    }
    // Modes 1 to 4 run through NN, NT, TN, TT: the upper pair transposes A, the even ones
    // transpose B.
    const char ta = row.mode <= 2 ? 'N' : 'T', tb = row.mode % 2 ? 'N' : 'T';
    const int32_t M = int32_t(row.out[1]), N = int32_t(row.out[2]);
    const int32_t K = int32_t(ta == 'N' ? row.a[2] : row.a[1]);
    for (int64_t i = 0; i < row.out[0]; ++i) {
      std::vector<float> want(size_t(M) * N);
      // An operand with a batch of 1 is read from its start for each item, while the other moves
      // on by one matrix. That is the broadcast that the class has to reproduce.
      yew_ref::matmulItem(ta, tb, a.floats->data() + (row.a[0] == 1 ? 0 : i * M * K),
                          b.floats->data() + (row.b[0] == 1 ? 0 : i * K * N), M, N, K, want.data(),
                          false);
      for (size_t j = 0; j < want.size(); ++j)
        ASSERT_TRUE(sameValue(want[j], (*out.floats)[size_t(i) * M * N + j])) << i << " " << j;
    }
  }
}

// A tensor buffer one float short of what the entry would touch: -11, nothing written.
TEST(ProductClasses, ShortBuffersAreRefusedBeforeTheEntry) {
  Made<x86::matmul_kernel> m("matmul");
  ASSERT_EQ(0, m.load({1}, 1));
  // B needs 2 * 4 * 5 = 40 floats and gets 39. Its dims are correct, so reshape passes and the
  // shortage is found by execute.
  Box a({2, 3, 4}), b({2, 4, 5}, 39), out({1, 1, 1, 1});
  m.wire({&a, &b}, {&out});
  ASSERT_EQ(0, m.kernel->reshape());
  out.allocate();
  m.workspace();
  EXPECT_EQ(-11, m.kernel->execute());
  EXPECT_EQ(std::vector<float>(30, 5.0f), out.values(30));
  b.allocate(40);  // exact fit
  EXPECT_EQ(0, m.kernel->execute());
  // The workspace is held to the same exact check: one byte less is refused even though the
  // tensors fit again.
  m.wsBuffer.size -= 1;
  EXPECT_EQ(-11, m.kernel->execute());
}

TEST(ProductClasses, GruShapesAndWeightsAgainstTheirShapes) {
  for (bool wrong : {false, true}) {
    Made<x86::gru_kernel> m("gru");
    ASSERT_EQ(0, m.load({4, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 1));
    // With 4 states the three gates make 12 rows. W has 12 x 6 values because the last two input
    // dims, 2 and 3, are taken together as 6 features; R has 12 x 4 and the two biases 12 each.
    std::vector<std::vector<float>> w = {std::vector<float>(12 * 6), std::vector<float>(12 * 4),
                                         std::vector<float>(12), std::vector<float>(wrong ? 11 : 12)};
    // Slots 0 to 3 belong to the forward direction and 4 to 7 to the reverse one. Both directions
    // share the same four vectors, so the short bias is wrong in each.
    for (int d = 0; d < 8; ++d) {
      m.kernel->weights[d] = w[d % 4].data();
      m.kernel->counts[d] = w[d % 4].size();
    }
    Box x({3, 2, 2, 3}), y({1, 1, 1, 1}), yh({1, 1, 1, 1});
    m.wire({&x}, {&y, &yh});
    ASSERT_EQ(wrong ? -11 : 0, m.kernel->reshape());
    if (wrong) continue;
    // The states come out as steps, batch, directions, hidden size, and the last state as
    // directions, batch, hidden size.
    EXPECT_EQ(std::vector<int64_t>({3, 2, 2, 4}), y.dims());
    EXPECT_EQ(std::vector<int64_t>({2, 2, 4}), yh.dims());
  }
}

TEST(ProductClasses, CtcIndicatorsFollowEveryReshape) {
  Made<x86::ctc_kernel> m("ctc");
  Box probs({5, 2, 3}), labels({1, 1, 1, 1});
  // The input is wired before load here, because the indicators are checked straight after it: 5
  // steps by 2 sequences make 10.
  m.wire({&probs}, {&labels});
  ASSERT_EQ(0, m.load({bitsOf(0.5f), 0}, 1));
  ASSERT_EQ(10, m.kernel->indicatorCount);
  // The first step of each sequence holds minus the step count, the later steps hold 1. A stale
  // array would keep -5 after the input has grown to 7 steps.
  EXPECT_EQ(-5.0f, m.kernel->indicators[0]);
  EXPECT_EQ(-5.0f, m.kernel->indicators[1]);
  EXPECT_EQ(1.0f, m.kernel->indicators[2]);
  // Grown input: the array is made again for the new dims.
  probs.tensor.shape.dims[0] = 7;
  probs.tensor.shape.dims[1] = 3;
  probs.allocate();
  ASSERT_EQ(0, m.kernel->reshape());
  ASSERT_EQ(21, m.kernel->indicatorCount);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(i < 3 ? -7.0f : 1.0f, m.kernel->indicators[i]) << i;
  EXPECT_EQ(std::vector<int64_t>({1, 1, 7, 3}), labels.dims());
  labels.allocate();
  // The 0.8 moves on by one class per step and starts one class later in each sequence, so the
  // three sequences decode differently and a mix-up of step and sequence would show.
  for (int t = 0; t < 7; ++t)
    for (int n = 0; n < 3; ++n)
      for (int c = 0; c < 3; ++c) (*probs.floats)[(t * 3 + n) * 3 + c] = c == (t + n) % 3 ? 0.8f : 0.1f;
  ASSERT_EQ(0, m.kernel->execute());
  // The expected buffer starts at -1 and the class's output at 5.0, so a slot that neither the
  // class nor the entry writes would show up as a difference.
  std::vector<float> want(21, -1.0f);
  std::vector<float> ind(21, 1.0f);
  for (int n = 0; n < 3; ++n) ind[n] = -7.0f;
  x86::ctc_fp32(7, 3, 3, 0, 0.5f, ind.data(), probs.floats->data(), want.data(), nullptr, nullptr);
  EXPECT_EQ(want, labels.values(21));
}

TEST(ProductClasses, LocalConvRefusesWindowsOutsideThePaddedInput) {
  struct Row {
    int32_t window, step, pad, code;
  };
  // The padding has to cover half the window: 5 needs pad 2, so pad 1 is refused, while window 1
  // does with pad 0. A step of 0, a window of 0 and a negative pad are refused as well.
  const Row rows[] = {{3, 1, 1, 0}, {5, 1, 2, 0}, {5, 1, 1, -11}, {3, 0, 1, -11},
                      {3, 1, -1, -11}, {0, 1, 0, -11}, {1, 1, 0, 0}};
  for (const Row &row : rows) {
    SCOPED_TRACE("window " + std::to_string(row.window) + " pad " + std::to_string(row.pad));
    Made<x86::local_conv_kernel> m("local_convolution");
    ASSERT_EQ(0, m.load({row.window, row.step, row.pad, 1}, 1));
    // The weights hold one value for each channel, window cell and output position, then one bias
    // for each position. Window 3 on 2 channels of 5 x 6 makes 2 * 9 * 30 + 30 = 570.
    Box in({1, 2, 5, 6}), w({1, 1, 1, 2 * row.window * row.window * 30 + 30}), out({1, 1, 1, 1});
    in.set(randomFloats(60, 8));
    w.set(randomFloats(w.floats->size(), 9));
    m.wire({&in, &w}, {&out});
    EXPECT_EQ(row.code, m.kernel->reshape());
    if (row.code != 0) continue;
    // The output takes the dims of the input, both channels included, but the comparison below
    // covers the first plane of 30 floats.
    EXPECT_EQ(in.dims(), out.dims());
    out.allocate();
    m.workspace();
    ASSERT_EQ(0, m.kernel->execute());  // mask 1: the plain entry, no -10
    std::vector<float> want(30), ws(size_t(m.kernel->getWorkspaceSize() / 4));
    x86::local_conv_fp32(5, 6, 2, 0, 0, 0, 5, 6, row.window, row.pad, 1, 1, 1, 1,
                         in.floats->data(), w.floats->data(), 1, ws.data(), want.data());
    EXPECT_EQ(want, out.values(30));
  }
}

TEST(ProductClasses, CorrelationAndDeconvolutionShapes) {
  {
    Made<x86::correlation2d_kernel> m("correlation2d");
    ASSERT_EQ(0, m.load({1}, 1));
    // Without padding the extent is 20 - 4 + 1 = 17, and 256 filter channels over 256 data
    // channels give a single output channel.
    Box f({1, 256, 4, 4}), x({1, 256, 20, 20}), out({1, 1, 1, 1});
    m.wire({&f, &x}, {&out});
    ASSERT_EQ(0, m.kernel->reshape());
    EXPECT_EQ(std::vector<int64_t>({1, 1, 17, 17}), out.dims());
    f.tensor.shape.dims[2] = 21;  // filters taller than the data
    EXPECT_EQ(-11, m.kernel->reshape());
  }
  {
    Made<x86::correlation2d_kernel> m("correlation2d");
    // Channel counts are divided by the group count, so 0 has to be refused in reshape before it
    // is used.
    ASSERT_EQ(0, m.load({0}, 1));  // no groups
    Box f({1, 4, 1, 1}), x({1, 4, 3, 3}), out({1, 1, 1, 1});
    m.wire({&f, &x}, {&out});
    EXPECT_EQ(-11, m.kernel->reshape());
  }
  struct Row {
    int32_t k, s, p, weights, code, out;
  };
  // The extent is (4 - 1) * s + k - 2 * p: 6 + 4 - 2 = 8 for the first row and 3 + 1 - 4 = 0 for
  // the last, which is refused although its 15 weights fit. The second row is one weight short of
  // 3 * 5 * 16 = 240.
  for (const Row &row : {Row{4, 2, 1, 3 * 5 * 16, 0, 8}, Row{4, 2, 1, 3 * 5 * 16 - 1, -11, 0},
                         Row{1, 1, 0, 15, 0, 4}, Row{1, 1, 2, 15, -11, 0}}) {
    SCOPED_TRACE("k" + std::to_string(row.k) + " p" + std::to_string(row.p));
    Made<x86::deconv_gemm_kernel> m("deconvolution.gemm");
    ASSERT_EQ(0, m.load({row.k, row.k, row.s, row.s, row.p, row.p, 1, 1, 1, 5, 0, 0, 1}, 1));
    const std::vector<float> W(size_t(row.weights), 0.25f);
    m.kernel->filter = W.data(), m.kernel->filterCount = W.size();
    Box x({2, 3, 4, 4}), out({1, 1, 1, 1});
    m.wire({&x}, {&out});
    ASSERT_EQ(row.code, m.kernel->reshape());
    if (row.code == 0) { EXPECT_EQ(std::vector<int64_t>({2, 5, row.out, row.out}), out.dims()); }
  }
}

// ---- torch in float64 ----

std::vector<double> asDouble(const std::vector<float> &v) { return {v.begin(), v.end()}; }

void expectNear(const std::vector<float> &got, const Values &want, const std::string &what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  // The bound is absolute up to magnitude 1 and relative above it: a wanted value of 250 may be
  // off by 0.0025.
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(want[i], got[i], 1e-5 * std::max(1.0, std::fabs(want[i]))) << what << " at " << i;
}

TEST(ProductClasses, FullyConnectedAndMatmulAgainstTorch) {
  // fc at axes 1 and 2 on a (3, 4, 5, 6) input.
  for (int32_t axis : {1, 2}) {
    // The input {3, 4, 5, 6} gives K = 4 * 5 * 6 = 120 at axis 1 and 5 * 6 = 30 at axis 2.
    const int32_t N = 9, K = axis == 1 ? 120 : 30;
    Made<x86::fc_kernel> m("fc");
    ASSERT_EQ(0, m.load({0, axis, N, 0, 1}, hasFma() ? 0x100 : 1));
    const std::vector<float> W = randomFloats(size_t(N) * K, 11), bias = randomFloats(size_t(N), 12);
    m.kernel->weights = W.data(), m.kernel->weightCount = W.size();
    m.kernel->bias = bias.data(), m.kernel->biasCount = bias.size();
    Box in({3, 4, 5, 6}), out({1, 1, 1, 1});
    const std::vector<float> x = randomFloats(360, 13);
    in.set(x);
    m.wire({&in}, {&out});
    ASSERT_EQ(0, m.kernel->reshape());
    out.allocate();
    m.workspace();
    ASSERT_EQ(0, m.kernel->execute());
    const std::vector<Values> ref = pythonReference(
        "import torch\nK = " + std::to_string(K) + "\n"
        // M is dim 0 alone and the rows are dense: at axis 2 the first 3 K floats.
        "x = torch.tensor(inputs[0], dtype=torch.float64)[:3 * K].reshape(3, K)\n"
        "w = torch.tensor(inputs[1], dtype=torch.float64).reshape(-1, K)\n"
        "b = torch.tensor(inputs[2], dtype=torch.float64)\n"
        "outputs.append(torch.nn.functional.linear(x, w, b).flatten().numpy())\n",
        {asDouble(x), asDouble(W), asDouble(bias)});
    // Helpers can fail fatally without ending the test, so this comes before ref[0] is touched.
    if (HasFatalFailure()) return;
    ASSERT_EQ(1u, ref.size());
    expectNear(out.values(ref[0].size()), ref[0], "fc axis " + std::to_string(axis));
  }
  // matmul, each mode, with B broadcast over A's batch of 3.
  for (int32_t mode = 1; mode <= 4; ++mode) {
    const int M = 5, N = 6, K = 7;
    const bool ta = mode >= 3, tb = mode % 2 == 0;
    Made<x86::matmul_kernel> m("matmul");
    ASSERT_EQ(0, m.load({mode}, hasFma() ? 0x100 : 1));
    // The stored dims are swapped for a transposed operand, so the product has the same M, N and K
    // in each mode.
    Box a({3, ta ? K : M, ta ? M : K}), b({1, tb ? N : K, tb ? K : N}), out({1, 1, 1, 1});
    const std::vector<float> av = randomFloats(3 * M * K, 14), bv = randomFloats(K * N, 15);
    a.set(av), b.set(bv);
    m.wire({&a, &b}, {&out});
    ASSERT_EQ(0, m.kernel->reshape());
    out.allocate();
    m.workspace();
    ASSERT_EQ(0, m.kernel->execute());
    // The shapes in the program are written as numbers and must follow M 5, N 6 and K 7 above.
    // Torch broadcasts the single B over the three items by itself.
    const std::vector<Values> ref = pythonReference(
        std::string("import torch\n") +
            "a = torch.tensor(inputs[0], dtype=torch.float64).reshape(3, " +
            (ta ? "7, 5" : "5, 7") + ")\n" + (ta ? "a = a.transpose(1, 2)\n" : "") +
            "b = torch.tensor(inputs[1], dtype=torch.float64).reshape(1, " +
            (tb ? "6, 7" : "7, 6") + ")\n" + (tb ? "b = b.transpose(1, 2)\n" : "") +
            "outputs.append(torch.matmul(a, b).flatten().numpy())\n",
        {asDouble(av), asDouble(bv)});
    if (HasFatalFailure()) return;
    expectNear(out.values(3 * M * N), ref[0], "matmul mode " + std::to_string(mode));
  }
}

// nn.GRU: W, R, Wb, Rb are its weight_ih, weight_hh, bias_ih, bias_hh unchanged.
TEST(ProductClasses, GruAgainstTorch) {
  struct Case {
    int T, B, H;
    bool bidirectional, h0;
  };
  // The cases cross one step with many, one sequence with three, one direction with two, and a
  // given start state with none.
  const Case cases[] = {{1, 1, 8, false, true},  {50, 3, 8, true, false}, {50, 1, 64, false, true},
                        {1, 3, 64, true, true},   {50, 3, 64, true, true}};
  const int I = 5;
  for (const Case &c : cases) {
    SCOPED_TRACE("T" + std::to_string(c.T) + " B" + std::to_string(c.B) + " H" + std::to_string(c.H));
    const int D = c.bidirectional ? 2 : 1;
    Made<x86::gru_kernel> m("gru");
    ASSERT_EQ(0, m.load({c.H, c.bidirectional, 0, 0, 0, 0, 0, 0, 0, 0}, hasFma() ? 0x100 : 1));
    std::vector<std::vector<float>> w;
    std::vector<Values> inputs;
    for (int d = 0; d < D; ++d)
      for (int i = 0; i < 4; ++i) {
        // For H 8 this gives 24 * 5 = 120 values for W, 24 * 8 = 192 for R and 24 for each bias.
        const size_t n = size_t(3 * c.H) * (i == 0 ? I : i == 1 ? c.H : 1);
        w.push_back(randomFloats(n, 20 + 4 * d + i, -0.3f, 0.3f));
        // The pointer survives later growth of w, because a vector that is moved keeps its heap
        // buffer. Copying the inner vectors on growth would leave the kernel with dangling
        // pointers.
        m.kernel->weights[4 * d + i] = w.back().data();
        m.kernel->counts[4 * d + i] = n;
        inputs.push_back(asDouble(w.back()));
      }
    Box x({c.T, c.B, 1, I}), h0({D, c.B, c.H}), y({1, 1, 1, 1}), yh({1, 1, 1, 1});
    const std::vector<float> xv = randomFloats(size_t(c.T) * c.B * I, 30), hv = randomFloats(size_t(D) * c.B * c.H, 31);
    x.set(xv), h0.set(hv);
    // The start state is an optional second input. Without it torch begins from zeros, and the
    // class must do the same to agree.
    if (c.h0)
      m.wire({&x, &h0}, {&y, &yh});
    else
      m.wire({&x}, {&y, &yh});
    ASSERT_EQ(0, m.kernel->reshape());
    y.allocate(), yh.allocate();
    m.workspace();
    ASSERT_EQ(0, m.kernel->execute());
    // The program reads x at 4 * D and h0 at 4 * D + 1, right after the weights. h0 is sent even
    // when the case does not use it, so the positions stay the same.
    inputs.push_back(asDouble(xv));
    inputs.push_back(asDouble(hv));
    const std::string program =
        "import torch\nT, B, H, I, D, use_h0 = " + std::to_string(c.T) + ", " + std::to_string(c.B) +
        ", " + std::to_string(c.H) + ", " + std::to_string(I) + ", " + std::to_string(D) + ", " +
        (c.h0 ? "True" : "False") + R"(
g = torch.nn.GRU(I, H, bidirectional=D == 2).double()
names = ['weight_ih_l0', 'weight_hh_l0', 'bias_ih_l0', 'bias_hh_l0']
with torch.no_grad():
    for d in range(D):
        for i, n in enumerate(names):
            p = getattr(g, n + ('_reverse' if d else ''))
            p.copy_(torch.tensor(inputs[4 * d + i], dtype=torch.float64).reshape(p.shape))
    x = torch.tensor(inputs[4 * D], dtype=torch.float64).reshape(T, B, I)
    h0 = torch.tensor(inputs[4 * D + 1], dtype=torch.float64).reshape(D, B, H)
    y, hn = g(x, h0) if use_h0 else g(x)
outputs.append(y.flatten().numpy())
outputs.append(hn.flatten().numpy())
)";
    const std::vector<Values> ref = pythonReference(program, inputs);
    if (HasFatalFailure()) return;
    ASSERT_EQ(2u, ref.size());
    // torch returns y as steps, batch and then the directions side by side, the same float order
    // as the class's separate direction dim, so both can be compared flat.
    expectNear(y.values(ref[0].size()), ref[0], "Y");
    expectNear(yh.values(ref[1].size()), ref[1], "Y_h");
  }
}

TEST(ProductClasses, ConvolutionLikeClassesAgainstTorch) {
  const uint64_t mask = hasFma() ? 0x141 : 1;
  // conv_transpose2d: kernel 2 s2, 3 s2, 1 s1.
  for (auto [k, s] : {std::pair<int, int>{2, 2}, {3, 2}, {1, 1}}) {
    SCOPED_TRACE("deconvolution k" + std::to_string(k) + " s" + std::to_string(s));
    // These extents appear again as plain numbers in the program below and have to be changed
    // together with it.
    const int N = 2, Ci = 3, Co = 4, H = 5, W = 6;
    Made<x86::deconv_gemm_kernel> m("deconvolution.gemm");
    ASSERT_EQ(0, m.load({k, k, s, s, 0, 0, 1, 1, 1, Co, 0, 0, 1}, mask));
    // The filter is laid out input channels first, then output channels, which is the order
    // conv_transpose2d takes without any rearranging.
    const std::vector<float> Wt = randomFloats(size_t(Ci) * Co * k * k, 40), b = randomFloats(Co, 41);
    m.kernel->filter = Wt.data(), m.kernel->filterCount = Wt.size();
    m.kernel->bias = b.data(), m.kernel->biasCount = b.size();
    Box x({N, Ci, H, W}), out({1, 1, 1, 1});
    const std::vector<float> xv = randomFloats(size_t(N) * Ci * H * W, 42);
    x.set(xv);
    m.wire({&x}, {&out});
    ASSERT_EQ(0, m.kernel->reshape());
    out.allocate();
    m.workspace();
    ASSERT_EQ(0, m.kernel->execute());
    const std::vector<Values> ref = pythonReference(
        "import torch\nk, s = " + std::to_string(k) + ", " + std::to_string(s) + R"(
x = torch.tensor(inputs[0], dtype=torch.float64).reshape(2, 3, 5, 6)
w = torch.tensor(inputs[1], dtype=torch.float64).reshape(3, 4, k, k)
b = torch.tensor(inputs[2], dtype=torch.float64)
outputs.append(torch.nn.functional.conv_transpose2d(x, w, b, stride=s).flatten().numpy())
)",
        {asDouble(xv), asDouble(Wt), asDouble(b)});
    if (HasFatalFailure()) return;
    expectNear(out.values(ref[0].size()), ref[0], "deconvolution");
  }
  {  // correlation as conv2d with input 0 as the filter: two groups, two images per filter set.
    Made<x86::correlation2d_kernel> m("correlation2d");
    ASSERT_EQ(0, m.load({2}, mask));
    // Two groups split the 4 data channels into 2 each, so 12 filter channels make 6 outputs; the
    // extents are 7 - 3 + 1 and 6 - 2 + 1, both 5. Four images over two filter sets mean that
    // images 0 and 1 use set 0 and images 2 and 3 use set 1.
    Box f({2, 12, 3, 2}), x({4, 4, 7, 6}), out({1, 1, 1, 1});
    const std::vector<float> fv = randomFloats(f.floats->size(), 43), xv = randomFloats(x.floats->size(), 44);
    f.set(fv), x.set(xv);
    m.wire({&f, &x}, {&out});
    ASSERT_EQ(0, m.kernel->reshape());
    EXPECT_EQ(std::vector<int64_t>({4, 6, 5, 5}), out.dims());
    out.allocate();
    m.workspace();
    ASSERT_EQ(0, m.kernel->execute());
    const std::vector<Values> ref = pythonReference(R"(
import torch
f = torch.tensor(inputs[0], dtype=torch.float64).reshape(2, 6, 2, 3, 2)
x = torch.tensor(inputs[1], dtype=torch.float64).reshape(4, 4, 7, 6)
res = [torch.nn.functional.conv2d(x[n:n + 1], f[n // 2], groups=2) for n in range(4)]
outputs.append(torch.cat(res).flatten().numpy())
)",
                                                    {asDouble(fv), asDouble(xv)});
    if (HasFatalFailure()) return;
    expectNear(out.values(ref[0].size()), ref[0], "correlation");
  }
  {  // the local filter as unfold and a weighted sum, with the bias plane.
    Made<x86::local_conv_kernel> m("local_convolution");
    ASSERT_EQ(0, m.load({3, 1, 1, 1}, mask));
    // The weights are nine planes of 240, one per window cell, followed by the bias plane. unfold
    // yields its columns in the same arrangement, so the program can multiply the two element by
    // element.
    Box in({1, 1, 6, 40}), w({1, 1, 1, 9 * 240 + 240}), out({1, 1, 1, 1});
    const std::vector<float> iv = randomFloats(240, 45), wv = randomFloats(w.floats->size(), 46);
    in.set(iv), w.set(wv);
    m.wire({&in, &w}, {&out});
    ASSERT_EQ(0, m.kernel->reshape());
    out.allocate();
    m.workspace();
    ASSERT_EQ(0, m.kernel->execute());
    const std::vector<Values> ref = pythonReference(R"(
import torch
x = torch.tensor(inputs[0], dtype=torch.float64).reshape(1, 1, 6, 40)
w = torch.tensor(inputs[1], dtype=torch.float64)
cols = torch.nn.functional.unfold(x, 3, padding=1).reshape(9, 240)
outputs.append(((cols * w[:9 * 240].reshape(9, 240)).sum(0) + w[9 * 240:]).numpy())
)",
                                                    {asDouble(iv), asDouble(wv)});
    if (HasFatalFailure()) return;
    expectNear(out.values(240), ref[0], "local filter");
  }
}

// Chain CRF through the class: L 5, 6 and 8, both forms, masks of 0 and 0.5, against numpy.
TEST(ProductClasses, ChainCrfAgainstNumpy) {
  for (int32_t L : {5, 6, 8})
    for (int32_t pairwise : {0, 1}) {
      SCOPED_TRACE("L" + std::to_string(L) + (pairwise ? " pairwise" : ""));
      const int32_t d0 = 2, d1 = 3, K = 9, P = d0 * d1;
      Made<x86::chain_crf_kernel> m("chain_crf");
      ASSERT_EQ(0, m.load({L, pairwise, 0, 0, 0, 0, 0}, hasFma() ? 0x100 : 1));
      // In order: unary weights L x K, unary bias L, pair weights L * L x K, pair bias L * L, and
      // fixed transitions L * L. The pairwise form uses the third and fourth, the other form the
      // fifth, but all five are supplied in both.
      const std::vector<float> sizes = {float(L * K), float(L), float(L * L * K), float(L * L),
                                        float(L * L)};
      std::vector<std::vector<float>> c;
      std::vector<Values> inputs;
      for (int i = 0; i < 5; ++i) {
        c.push_back(randomFloats(size_t(sizes[i]), 80 + i));
        // The address stays good while c grows, since moving the inner vector keeps its buffer.
        m.kernel->data[i] = c.back().data();
        m.kernel->counts[i] = c.back().size();
        inputs.push_back(asDouble(c.back()));
      }
      // The mask is flat, one value for each of the 6 positions, while the input keeps its two
      // leading dims.
      Box x({d0, d1, K}), mask({P}), out({1, 1, 1, 1});
      const std::vector<float> xv = randomFloats(size_t(P) * K, 90);
      std::vector<float> mv = randomFloats(size_t(P), 91, 0.5f, 1.5f);
      // Position 0 tests the mask value 0 and position 3 a fractional one. The mask scales the
      // whole energy block of its position; it is not treated as on or off.
      mv[0] = 0.0f, mv[3] = 0.5f;
      x.set(xv), mask.set(mv);
      m.wire({&x, &mask}, {&out});
      ASSERT_EQ(0, m.kernel->reshape());
      EXPECT_EQ(std::vector<int64_t>({d0, d1, L, L}), out.dims());
      out.allocate();
      m.workspace();
      ASSERT_EQ(0, m.kernel->execute());
      inputs.push_back(asDouble(xv));
      inputs.push_back(asDouble(mv));
      const std::vector<Values> ref = pythonReference(
          "import numpy as np\nL, K, pairwise = " + std::to_string(L) + ", " + std::to_string(K) +
              ", " + std::to_string(pairwise) + R"(
x = np.array(inputs[5]).reshape(-1, K)
u = x @ np.array(inputs[0]).reshape(L, K).T + np.array(inputs[1])
if pairwise:
    t = (x @ np.array(inputs[2]).reshape(L * L, K).T + np.array(inputs[3])).reshape(-1, L, L)
else:
    t = np.broadcast_to(np.array(inputs[4]).reshape(L, L), (x.shape[0], L, L))
outputs.append(((t + u[:, None, :]) * np.array(inputs[6])[:, None, None]).flatten())
)",
          inputs);
      if (HasFatalFailure()) return;
      expectNear(out.values(ref[0].size()), ref[0], "energies");
      // The tolerance above would accept tiny leftovers, so the block of position 0 is also held
      // to exact zeros.
      for (int i = 0; i < L * L; ++i) ASSERT_EQ(0.0f, (*out.floats)[i]);  // mask 0: all zeros
    }
}

// ---- tool-written models ----

std::string floatList(const std::vector<float> &v) {
  // The result goes into the model text as a JSON array; the separator is left out before the
  // first value, since a stray comma would make the text invalid.
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + yew_x86_test::pyFloat(v[i]);
  return s + "]";
}

// fc -> GRU -> fc and a matmul beside them, through createRuntime, prepare and run: the fc
// at axis 2 gives the GRU T rows of E features, the GRU's states feed the fc at axis 3.
TEST(ProductClasses, ToolWrittenModelRunsAgainstTorch) {
  // The same extents stand as numbers in the tensor dims of the model and in the torch program, so
  // all three have to change together.
  const int T = 6, F = 5, E = 4, H = 8, O = 3;
  const std::vector<float> w1 = randomFloats(E * F, 60), b1 = randomFloats(E, 61);
  const std::vector<float> W = randomFloats(3 * H * E, 62, -0.4f, 0.4f),
                           R = randomFloats(3 * H * H, 63, -0.4f, 0.4f),
                           Wb = randomFloats(3 * H, 64), Rb = randomFloats(3 * H, 65);
  const std::vector<float> w2 = randomFloats(O * H, 66), b2 = randomFloats(O, 67);
  // A mask in hexadecimal has to be quoted in JSON, whereas 1 can stand as a plain number.
  const std::string isa = hasFma() ? "\"0x141\"" : "1";
  std::string constants;
  const std::pair<const char *, const std::vector<float> *> named[] = {
      {"w1", &w1}, {"b1", &b1}, {"W", &W}, {"R", &R}, {"Wb", &Wb}, {"Rb", &Rb}, {"w2", &w2}, {"b2", &b2}};
  // Each constant gets a name, and the kernels refer to it by that name in their index parameters.
  // The reverse GRU constants are -1 in the model, as it runs in one direction.
  for (const auto &[name, values] : named)
    constants += std::string(constants.empty() ? "" : ", ") + R"({"name": ")" + name +
                 R"(", "data": )" + floatList(*values) + "}";
  const ModelFile f = writeModel(R"({"constants": [)" + constants + R"(], "graphs": [{"name": "net", "isa": 1,
    "tensors": [{"name": "x", "dims": [6, 1, 5, 1]}, {"name": "e", "dims": [6, 1, 4, 1]},
                {"name": "y", "dims": [6, 1, 1, 8]}, {"name": "z", "dims": [6, 1, 1, 3]},
                {"name": "a", "dims": [2, 3, 4, 1]}, {"name": "b", "dims": [1, 4, 5, 1]},
                {"name": "c", "dims": [2, 3, 5, 1]}],
    "inputs": ["x", "a", "b"], "outputs": ["z", "c"],
    "kernels": [
      {"type": "YEW3.x86.fp32.fc", "inputs": ["x"], "outputs": ["e"], "isa_mask": )" + isa + R"(,
       "params": {"aux_flag": 0, "axis": 2, "num_output": 4, "filter_index": "w1", "bias_index": "b1"}},
      {"type": "YEW3.x86.fp32.gru", "inputs": ["e"], "outputs": ["y"], "isa_mask": )" + isa + R"(,
       "params": {"num_output": 8, "bidirectional": 0, "w_forward": "W", "r_forward": "R",
                  "wb_forward": "Wb", "rb_forward": "Rb", "w_reverse": -1, "r_reverse": -1,
                  "wb_reverse": -1, "rb_reverse": -1}},
      {"type": "YEW3.x86.fp32.fc.original_filter", "inputs": ["y"], "outputs": ["z"],
       "isa_mask": )" + isa + R"(,
       "params": {"aux_flag": 0, "axis": 3, "num_output": 3, "filter_index": "w2", "bias_index": "b2"}},
      {"type": "YEW3.x86.fp32.matmul", "inputs": ["a", "b"], "outputs": ["c"], "isa_mask": )" + isa + R"(,
       "params": {"mode": 1}}
    ]}]})");
  ASSERT_TRUE(f.ok) << f.error;
  std::unique_ptr<rt::Runtime> runtime = createRuntimeOf(f, "net");
  ASSERT_NE(nullptr, runtime);
  ASSERT_EQ(0, runtime->prepare());
  const std::vector<float> x = randomFloats(T * F, 68), a = randomFloats(24, 69), b = randomFloats(20, 70);
  // Inputs are numbered by the model's list x, a, b, and the outputs below by z, c. Reordering
  // either list in the model changes what these indices mean.
  runtime->getInput(0)->importNchw(x.data());
  runtime->getInput(1)->importNchw(a.data());
  runtime->getInput(2)->importNchw(b.data());
  ASSERT_EQ(0, runtime->run());
  std::vector<float> z(T * O), c(30);
  runtime->getOutput(0)->exportNchw(z.data());
  runtime->getOutput(1)->exportNchw(c.data());
  // The positions 0 to 10 follow the list of vectors at the end of the call: x, the eight
  // constants in order, then a and b. The helper t turns position i into a tensor of the given
  // shape.
  const std::vector<Values> ref = pythonReference(R"(
import torch
t = lambda i, *s: torch.tensor(inputs[i], dtype=torch.float64).reshape(*s)
e = torch.nn.functional.linear(t(0, 6, 5), t(1, 4, 5), t(2, 4)).reshape(6, 1, 4)
g = torch.nn.GRU(4, 8).double()
with torch.no_grad():
    g.weight_ih_l0.copy_(t(3, 24, 4)); g.weight_hh_l0.copy_(t(4, 24, 8))
    g.bias_ih_l0.copy_(t(5, 24)); g.bias_hh_l0.copy_(t(6, 24))
    y, _ = g(e)
z = torch.nn.functional.linear(y.reshape(6, 8), t(7, 3, 8), t(8, 3))
outputs.append(z.flatten().numpy())
outputs.append(torch.matmul(t(9, 2, 3, 4), t(10, 1, 4, 5)).flatten().numpy())
)",
                                                  {asDouble(x), asDouble(w1), asDouble(b1), asDouble(W),
                                                   asDouble(R), asDouble(Wb), asDouble(Rb), asDouble(w2),
                                                   asDouble(b2), asDouble(a), asDouble(b)});
  if (HasFatalFailure()) return;
  expectNear(z, ref[0], "fc -> GRU -> fc");
  expectNear(c, ref[1], "matmul");
}

// A model whose fc weights do not fit its input is refused when the runtime prepares.
TEST(ProductClasses, ToolWrittenModelWithWrongWeightsFailsToPrepare) {
  // Input {2, 3, 1, 1} at axis 1 has K 3, so 2 outputs need 6 weights and the model gives 5. A
  // bias index of -1 means that there is no bias.
  const ModelFile f = writeModel(R"({"constants": [{"name": "w", "data": [1, 2, 3, 4, 5]}],
    "graphs": [{"name": "net", "isa": 1,
    "tensors": [{"name": "x", "dims": [2, 3, 1, 1]}, {"name": "y", "dims": [2, 2, 1, 1]}],
    "inputs": ["x"], "outputs": ["y"],
    "kernels": [{"type": "YEW3.x86.fp32.fc", "inputs": ["x"], "outputs": ["y"], "isa_mask": 1,
       "params": {"aux_flag": 0, "axis": 1, "num_output": 2, "filter_index": "w", "bias_index": -1}}
    ]}]})");
  ASSERT_TRUE(f.ok) << f.error;
  std::unique_ptr<rt::Runtime> runtime = createRuntimeOf(f, "net");
  // Creating the runtime succeeds: the weight count can be judged only once the input dims are
  // looked at, which happens in prepare.
  ASSERT_NE(nullptr, runtime);
  EXPECT_EQ(-11, runtime->prepare());
}

}  // namespace
