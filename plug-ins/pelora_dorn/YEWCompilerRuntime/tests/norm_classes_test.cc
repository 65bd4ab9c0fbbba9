// The normalisation, softmax, reduction and arg classes: their refusals at load and reshape,
// workspace sizes, output shapes and ISA choices on kernels of a tool-written model, and a
// graph run through createRuntime and run against numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "model_runtime.h"
#include "model_tool.h"
#include "python_reference.h"
#include "reference/norm_reference.h"
#include "runtime_test_support.h"
#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/runtime_builder.h"
#include "yew/neuron/runtime/x86/kernels/kernel_classes.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace norm_classes_test {

namespace rt = yew::neuron::runtime;
using Bytes = std::vector<uint8_t>;

// Packs the fields as consecutive little-endian 32-bit words and then the 8-byte ISA mask, so n
// fields give 4n + 8 bytes: record({3}) is 03 00 00 00 41 01 00 00 00 00 00 00. Field order has to
// match what the kernel class reads; the params of kModel below show the same orders by name.
Bytes record(std::initializer_list<int32_t> fields, uint64_t mask = 0x141) {
  Bytes b;
  // Going through uint32_t makes the shifts act on an unsigned value, so a negative field keeps
  // its two's complement bytes: -1 becomes four ff bytes.
  for (int32_t f : fields)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(f) >> (8 * i)));
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(mask >> (8 * i)));
  return b;
}

// A registry kernel with `inputs` nchw inputs of (2, 3, 4, 5) and one output.
struct Lone {
  // The kernel is given pointers to the tensors in t, so a Lone has to stay where it was built; a
  // copy's kernel would still point at the first one's tensors.
  rt::x86::Runtime runtime;
  rt::x86::Tensor t[3];
  rt::x86::Kernel *k = nullptr;
  Lone(const char *type, int inputs = 1) {
    // k stays null when the registry has no such type, which is why the table test asserts on it
    // before loading.
    k = static_cast<rt::x86::Kernel *>(runtime.createKernel((std::string("YEW3.x86.fp32.") + type).c_str()));
    if (!k) return;
    runtime.kernels.pushBack(k);
    for (auto &x : t) {
      x.shape.dataType = rt::kDataTypeFloat32;
      x.shape.dataFormat = 1;
      rt::setShape4d(x.shape, 2, 3, 4, 5);
    }
    // Inputs fill t from the front while the output is t[2] whatever their number, so inputs may
    // be at most 2; a third would alias the output. With one input, t[1] is not wired to the
    // kernel.
    for (int i = 0; i < inputs; ++i) k->addInput(&t[i]);
    k->addOutput(&t[2]);
  }
  // Returns the class's own code: 0 when it accepts the record, -4 in the refusals tabled below.
  int32_t load(const Bytes &b) { return k->loadPrivateData(b.data(), uint32_t(b.size())); }
};

// Loading is tested without reshape or execute, so a refusal here rests on the record and the
// wiring alone. Byte strings of odd length stop one short of the last field: Bytes(11) for the
// three words of argmax, Bytes(19) for the five of variance.
TEST(NormClasses, LoadRefusesRecordsThatWouldSendEntriesAstray) {
  struct Row {
    const char *type;
    int inputs;
    Bytes data;
    int32_t code;
  };
  // Axes are tried on both sides of their range, 0 to 3 for four dims. For mean and variance the
  // first word is not an axis flag; the next four are, one per dim, each 0 or 1, and variance
  // refuses flags that mark two separate runs. For scale the words are scale index, bias index,
  // first axis and number of axes, where INT32_MAX axes from axis 1 would overflow an int32 sum.
  const Row rows[] = {
      {"softmax", 1, record({3}), 0},
      {"softmax", 1, record({4}), -4},  // would write nothing and report success
      {"softmax", 1, record({-1}), -4},
      {"softmax", 1, Bytes(3), -4},
      {"argmax", 1, record({0, 3, 1}), 0},
      {"argmax", 1, record({0, 4, 1}), -4},
      {"argmin", 1, record({0, -1, 1}), -4},
      {"argmin", 1, record({0, 1, -1}), -4},
      {"argmax", 1, Bytes(11), -4},
      {"lrn", 1, record({1, 0, 0, 0, 0}), 0},
      {"lrn", 1, record({0, 0, 0, 0, 0}), -4},
      {"mean", 1, record({0, 0, 1, 1, 0}), 0},
      {"mean", 1, record({0, 0, 0, 0, 0}), 0},
      {"variance", 1, record({0, 1, 0, 1, 0}), -4},  // two runs
      {"variance", 1, record({0, 0, 2, 0, 0}), -4},
      {"variance", 1, Bytes(19), -4},
      {"scale.nchw", 2, record({-1, -1, 1, 1}), 0},  // input 1 is the scale
      {"scale.nchw", 1, record({-1, -1, 1, 1}), -4},  // no scale at all
      {"scale.n16chw", 1, record({-1, -1, 1, 1}), -4},
      {"scale.nchw", 2, record({-1, -1, 5, 1}), -4},
      {"scale.nchw", 2, record({-1, -1, 1, -1}), -4},
      {"scale.nchw", 2, record({-1, -1, 1, INT32_MAX}), 0},  // the axes run to the fourth
      {"scales", 1, record({0, 0}), 0},
      {"scales", 1, Bytes(7), -4},
      {"layernorm.nchw", 1, record({0, 3, 0, 0, 0}), 0},
      {"layernorm.nchw", 1, record({0, -1, 0, 0, 0}), -4},
      {"layernorm.nchw", 1, Bytes(19), -4},
      {"group_norm.nchw", 1, record({0, 0, 0, 0, 0, 0}), -4},
  };
  for (const Row &r : rows) {
    Lone l(r.type, r.inputs);
    ASSERT_NE(nullptr, l.k) << r.type;
    // r is a reference into rows, so the pointer difference is the row's index, which tells apart
    // failing rows of one type.
    EXPECT_EQ(r.code, l.load(r.data)) << r.type << " " << &r - rows;
  }
}

TEST(NormClasses, ArgReshapeRefusesATopKPastTheAxis) {
  // The record asks for the k largest along axis 2, which has four entries. Load accepts both
  // since it has no need of the shape; the limit shows at reshape, with -11 instead of load's -4.
  for (int32_t k : {4, 5}) {
    Lone l("argmax");
    rt::setShape4d(l.t[0].shape, 1, 10, 4, 4);
    ASSERT_EQ(0, l.load(record({0, 2, k})));
    EXPECT_EQ(k == 4 ? 0 : -11, l.k->reshape()) << k;  // exact fit, one past
  }
}

TEST(NormClasses, LrnReshapeRefusesWorkspacesPastTheEntrysInt32Products) {
  // C = INT32_MAX channels of one pixel: a window of 1 keeps the squares at INT32_MAX planes'
  // worth, a window of 2 is one past.
  for (int32_t size : {1, 2}) {
    Lone l("lrn");
    // Only the shape is this large: the test stops at reshape, so no buffer of that size is ever
    // allocated.
    rt::setShape4d(l.t[0].shape, 1, INT32_MAX, 1, 1);
    ASSERT_EQ(0, l.load(record({size, 0, 0, 0, 0})));
    EXPECT_EQ(size == 1 ? 0 : -11, l.k->reshape()) << size;
  }
}

TEST(NormClasses, ReduceShapesFollowTheirFlags) {
  struct Row {
    const char *type;
    // Aggregate initialisation keeps the list's backing array alive as long as rows. A constructor
    // on Row that took the list and copied it into this member would leave it dangling.
    std::initializer_list<int32_t> flags;
    std::vector<int64_t> out;
  };
  // A flagged dim becomes 1 and the others keep their size: flags (0, 1, 1, 0) turn (2, 3, 4, 5)
  // into (2, 1, 1, 5). With no flag the shape passes through unchanged.
  const Row rows[] = {{"mean", {0, 0, 1, 1, 0}, {2, 1, 1, 5}},
                      {"variance", {0, 1, 0, 0, 0}, {1, 3, 4, 5}},
                      {"mean", {0, 0, 0, 0, 0}, {2, 3, 4, 5}}};
  for (const Row &r : rows) {
    Lone l(r.type);
    ASSERT_EQ(0, l.load(record(r.flags)));
    ASSERT_EQ(0, l.k->reshape());
    EXPECT_EQ(r.out, std::vector<int64_t>(l.t[2].shape.dims, l.t[2].shape.dims + 4)) << r.type;
  }
  Lone l("variance");
  ASSERT_EQ(0, l.load(record({0, 0, 1, 0, 0})));
  // The record is valid and loads, so the refusal has to come from reshape, where the dim count is
  // first known.
  l.t[0].shape.dimCount = 3;  // fewer than four dims
  EXPECT_EQ(-11, l.k->reshape());
  // get_sum has no fields, so its record is just the mask; it keeps the first dim and collapses
  // the other three.
  Lone s("get_sum");
  ASSERT_EQ(0, s.load(record({})));
  ASSERT_EQ(0, s.k->reshape());
  EXPECT_EQ((std::vector<int64_t>{2, 1, 1, 1}), std::vector<int64_t>(s.t[2].shape.dims, s.t[2].shape.dims + 4));
}

// A registry kernel on tensors with buffers: input 0 of dims (nchw), an optional second input,
// one output; buffers sized after reshape (the output starts at -9).
struct Wired {
  // The tensors in l point at the buffers in b, and those at the vectors, so a Wired must not be
  // copied or moved once go has run.
  Lone l;
  std::vector<float> in0, in1, out, ws;
  rt::x86::Buffer b[4];
  Wired(const char *type, std::vector<int64_t> dims, int inputs = 1) : l(type, inputs) {
    // All three tensors get the dims, a second input's included, whatever the length of the values
    // later given to go. Reshape then replaces the output's shape where the kernel changes it.
    for (auto &t : l.t) rt::setShape4d(t.shape, dims[0], dims[1], dims[2], dims[3]);
  }
  // Runs load, reshape and execute in that order and returns the first non-zero code. After a
  // refusal at load or reshape, out is still empty, so callers assert on the code before
  // comparing.
  int32_t go(const Bytes &record, const std::vector<float> &x, const std::vector<float> &second = {}) {
    int32_t code = l.load(record);
    if (code == 0) code = l.k->reshape();
    if (code != 0) return code;
    in0 = x;
    in1 = second;
    // Sized from the output shape reshape has just set, padding included. The -9 fill makes an
    // element the kernel skipped show up as a mismatch.
    out.assign(size_t(rt::paddedElementCount(l.t[2].shape)), -9.0f);
    // The workspace size is in bytes and the vector holds floats, hence the division by 4.
    ws.assign(size_t(l.k->getWorkspaceSize() / 4), 0.0f);
    // The order matters: the first three entries line up with l.t[0..2] and the fourth is the
    // workspace. Addresses are taken only after the vectors have their final size, as a later
    // assign could reallocate them.
    std::vector<float> *v[] = {&in0, &in1, &out, &ws};
    for (int i = 0; i < 4; ++i) {
      b[i].data = v[i]->data();
      b[i].size = v[i]->size() * 4;
    }
    for (int i = 0; i < 3; ++i) l.t[i].buffer = &b[i];
    l.k->workspaceBuffer = &b[3];
    return l.k->execute();
  }
};

// The ASSERT macros return from this helper, not from the calling test, so a mismatch reports its
// first index and the caller carries on. The size check comes first so that the loop cannot index
// past got.
void expectSame(const std::vector<float> &want, const std::vector<float> &got, const char *what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_TRUE(yew_gen_test::sameValue(want[i], got[i])) << what << " " << i;
}

// The references take an outer count, a reduced count and an inner count, so each block checks how
// the class folds four dims into three.
TEST(NormClasses, ClassesHandTheirEntriesTheCountsOfTheirRecords) {
  const std::vector<float> x = yew_x86_test::randomFloats(120, 12, -4, 4);
  {
    Wired r("softmax", {2, 3, 4, 5});
    ASSERT_EQ(0, r.go(record({1}), x));
    // Axis 1 of (2, 3, 4, 5) gives 2 outer blocks, 3 channels and 4 * 5 = 20 inner positions.
    expectSame(yew_ref::softmax(2, 3, 20, x), r.out, "softmax axis 1");
  }
  {
    Wired r("mean", {2, 3, 4, 5});
    ASSERT_EQ(0, r.go(record({1, 0, 1, 1, 0}), x));
    // The flagged run covers dims 1 and 2, so 3 * 4 = 12 values are averaged for each of 2 * 5
    // outputs.
    expectSame(yew_ref::reduce(false, 2, 12, 5, x), r.out, "mean (0, 1, 1, 0)");
  }
  {
    Wired r("variance", {2, 3, 4, 5});
    ASSERT_EQ(0, r.go(record({0, 1, 0, 0, 0}), x));
    // Flagging the first dim leaves nothing outside it: outer count 1, two values per variance, 3
    // * 4 * 5 = 60 outputs.
    expectSame(yew_ref::reduce(true, 1, 2, 60, x), r.out, "variance (1, 0, 0, 0)");
  }
  {
    Wired r("variance", {2, 3, 4, 5});  // no flag: a copy's variance, 0 / 0 everywhere
    ASSERT_EQ(0, r.go(record({0, 0, 0, 0, 0}), x));
    // NaN compares unequal to itself, so an equality check could not pass here.
    for (float v : r.out) EXPECT_TRUE(std::isnan(v));
  }
  // Normalisation runs from the axis to the last dim: axis 0 makes one row of 120 values, axis 3
  // makes 24 rows of 5. The third word is eps as float bits, 0 being 0.0f, and affine is 0, so the
  // reference gets no gamma or beta.
  for (int32_t axis : {0, 3}) {
    Wired r("layernorm.nchw", {2, 3, 4, 5});
    ASSERT_EQ(0, r.go(record({0, axis, 0, 0, 0}), x));
    expectSame(axis == 0 ? yew_ref::layerNorm(1, 120, x, 0.0f, nullptr, nullptr)
                         : yew_ref::layerNorm(24, 5, x, 0.0f, nullptr, nullptr),
               r.out, "layer norm");
  }
  {
    Wired r("get_sum", {2, 3, 4, 5});
    ASSERT_EQ(0, r.go(record({}), x));
    ASSERT_EQ(2u, r.out.size());
    for (int i = 0; i < 2; ++i) {
      float s = 0;
      // The comparison below is exact, so this adds in float and in storage order; another order
      // or a wider type could round differently.
      for (int j = 0; j < 60; ++j) s = s + x[size_t(60 * i + j)];
      EXPECT_EQ(s, r.out[size_t(i)]);
    }
  }
  // The first field picks what is written: 0 gives the indices as floats, 1 gives the values
  // themselves.
  for (int values : {0, 1}) {
    const std::vector<float> a = yew_x86_test::randomFloats(160, 13, -4, 4);
    Wired r("argmax", {1, 10, 4, 4});
    ASSERT_EQ(0, r.go(record({values, 1, 2}), a));
    ASSERT_EQ(32u, r.out.size());
    for (int p = 0; p < 16; ++p) {
      std::vector<float> line;
      // Channels lie 16 floats apart, so position p of channel ch is at ch * 16 + p. The output
      // uses the same layout with the rank k in place of the channel.
      for (int ch = 0; ch < 10; ++ch) line.push_back(a[size_t(ch * 16 + p)]);
      const std::vector<int> top = yew_ref::topIndices(line, 2, true);
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(values ? line[size_t(top[size_t(k)])] : float(top[size_t(k)]), r.out[size_t(k * 16 + p)]);
    }
  }
  {
    // Two inputs: input 1 is the scale, one value per channel.
    Wired r("scale.nchw", {2, 3, 4, 5}, 2);
    const std::vector<float> s = {0.5f, -2, 3};
    ASSERT_EQ(0, r.go(record({-1, -1, 1, 1}), x, s));
    expectSame(yew_ref::scaleNchw(2, 3, 20, x, s, nullptr), r.out, "scale by input 1");
    // Load and reshape see exactly what they saw in the passing case, as the shapes are the same
    // and buffers are attached later. The -11 therefore comes from execute, which has to look at
    // the size of the scale's buffer.
    Wired short_("scale.nchw", {2, 3, 4, 5}, 2);
    EXPECT_EQ(-11, short_.go(record({-1, -1, 1, 1}), x, {0.5f, -2}));  // two scales, three channels
  }
  {
    // scales runs over the stored floats, the channel padding of n16chw included.
    Wired r("scales", {1, 3, 1, 2});
    // Three channels are stored as a block of 16, so two pixels take 32 floats.
    for (auto &t : r.l.t) {
      t.shape.dataFormat = 4;
      rt::setShape4d(t.shape, 1, 3, 1, 2);
    }
    std::vector<float> in(32, 0.0f);
    in[0] = 2;
    // Both fields are float bits: 2 * 3 + 0.5 gives the 6.5 checked below, and the zeros, padding
    // among them, give 0.5.
    ASSERT_EQ(0, r.go(record({0x40400000 /* 3.0f */, 0x3f000000 /* 0.5f */}), in));
    ASSERT_EQ(32u, r.out.size());
    EXPECT_EQ(6.5f, r.out[0]);
    for (size_t i = 1; i < 32; ++i) EXPECT_EQ(0.5f, r.out[i]);
  }
}

// Group normalisation's class takes the AVX entry, else the 128-bit one, else the plain one:
// each mask's output matches the reference of that scheme's sums (which differ on this data).
TEST(NormClasses, GroupNormTakesTheSumsItsMaskAdmits) {
  std::string kernels;
  // The masks are in the order of the reference's lanes further down (1, 4, 8), so kernel i is
  // compared with want[i]; keep the two lists in step.
  for (const char *mask : {"0", "1", "64"})
    kernels += std::string(kernels.empty() ? "" : ",") +
               R"({"type": "YEW3.x86.fp32.group_norm.nchw", "inputs": ["x"], "outputs": ["y"],
                   "isa_mask": )" + mask + R"(, "params": {"gamma_index": "g", "beta_index": "b",
                   "eps": 0.001, "unused": 0, "flag": 0, "group": 2}})";
  const ModelFile f = writeModel(R"({"constants": [{"name": "g", "data": [1.5, -0.5, 2, 0.25]},
      {"name": "b", "data": [0.1, 0.2, -0.3, 0.4]}],
    "graphs": [{"name": "net", "data_relocs": true,
      "tensors": [{"name": "x", "dims": [2, 4, 13, 3]}, {"name": "y", "dims": [2, 4, 13, 3]}],
      "inputs": ["x"], "outputs": ["y"], "kernels": [)" + kernels + "]}]}");
  ASSERT_TRUE(f.ok) << f.error;
  std::unique_ptr<rt::Runtime> runtime = createRuntimeOf(f, "net");
  auto *r = dynamic_cast<rt::x86::Runtime *>(runtime.get());
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(3u, r->kernels.count());
  // Values between 100 and 101 have a large mean and a small spread, so the rounding of the sums
  // shows in the result and separates the schemes. A group holds 2 * 39 = 78 values, a multiple of
  // neither 4 nor 8, so the tails are exercised too.
  std::vector<float> x = yew_x86_test::randomFloats(312, 21, 100, 101), y(312);
  rt::x86::Buffer bx, by;
  bx.data = x.data();
  bx.size = by.size = 312 * 4;
  by.data = y.data();
  r->tensors[0]->buffer = &bx;
  r->tensors[1]->buffer = &by;
  const std::vector<float> gamma = {1.5f, -0.5f, 2, 0.25f}, beta = {0.1f, 0.2f, -0.3f, 0.4f};
  std::vector<std::vector<float>> want;
  for (int lanes : {1, 4, 8}) {
    want.emplace_back(312, 0.0f);
    yew_ref::groupNorm(lanes, 2, 4, 39, 2, x, 0.001f, gamma, beta, want.back());
  }
  // Guards the test itself: if neighbouring schemes agreed on this data, a kernel that took the
  // wrong entry could still pass.
  ASSERT_NE(want[0], want[1]);
  ASSERT_NE(want[1], want[2]);
  for (int i = 0; i < 3; ++i) {
    // Mask 64 admits the AVX entry, which can be expected only on a machine that has it.
    if (i == 2 && !yew_gen_test::hasAvx()) continue;
    auto *k = static_cast<rt::x86::Kernel *>(r->kernels[uint64_t(i)]);
    ASSERT_EQ(0, k->reshape());
    ASSERT_EQ(0, k->execute());
    // The kernels share y, so it has to be compared before the next one overwrites it.
    expectSame(want[size_t(i)], y, "group norm");
  }
}

// Kernels of one model on tensors the test gives buffers to.
const char kModel[] = R"({
  "constants": [{"name": "c3", "data": [0.5, 1.5, 2.5]},
                {"name": "c2", "data": [1, 2]},
                {"name": "c17", "data": [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]}],
  "graphs": [{"name": "net", "data_relocs": true,
    "tensors": [{"name": "x", "dims": [1, 3, 2, 2]}, {"name": "y", "dims": [1, 3, 2, 2]},
                {"name": "xb", "dims": [1, 17, 1, 1], "format": 4},
                {"name": "yb", "dims": [1, 17, 1, 1], "format": 4},
                {"name": "a", "dims": [1, 10, 4, 4]}, {"name": "ao", "dims": [1, 10, 4, 4]},
                {"name": "l", "dims": [1, 8, 2, 2]}, {"name": "lo", "dims": [1, 8, 2, 2]}],
    "inputs": ["x"], "outputs": ["y"],
    "kernels": [
      {"type": "YEW3.x86.fp32.bn.nchw", "inputs": ["x"], "outputs": ["y"],
       "params": {"mean_index": null, "variance_index": null, "scale_index": "c3",
                  "bias_index": "c3", "eps": 0.001, "use_global_stats": 0, "unused": 0}},
      {"type": "YEW3.x86.fp32.bn.nchw", "inputs": ["x"], "outputs": ["y"],
       "params": {"mean_index": "c3", "variance_index": "c3", "scale_index": "c3",
                  "bias_index": "c3", "eps": 0.001, "use_global_stats": 1, "unused": 0}},
      {"type": "YEW3.x86.fp32.bn.n16chw", "inputs": ["xb"], "outputs": ["yb"],
       "params": {"mean_index": "c17", "variance_index": "c17", "scale_index": "c17",
                  "bias_index": "c17", "eps": 0.001, "use_global_stats": 0, "unused": 0}},
      {"type": "YEW3.x86.fp32.argmax", "inputs": ["a"], "outputs": ["ao"],
       "params": {"out_max_val": 0, "axis": 1, "top_k": 2}},
      {"type": "YEW3.x86.fp32.lrn", "inputs": ["l"], "outputs": ["lo"],
       "params": {"local_size": 5, "alpha": 0.1, "beta": 0.75, "k": 1, "unused": 0}},
      {"type": "YEW3.x86.fp32.batch_norm.nchw", "inputs": ["x"], "outputs": ["y"],
       "params": {"mean_index": "c2", "variance_index": "c3", "eps": 0.001, "unused": 0}},
      {"type": "YEW3.x86.fp32.group_norm.nchw", "inputs": ["x"], "outputs": ["y"],
       "params": {"gamma_index": "c3", "beta_index": "c2", "eps": 0.001, "unused": 0, "flag": 0,
                  "group": 3}},
      {"type": "YEW3.x86.fp32.scale.nchw", "inputs": ["x"], "outputs": ["y"],
       "params": {"scale_index": "c3", "bias_index": "c2", "axis": 1, "axes": 1}},
      {"type": "YEW3.x86.fp32.batch_norm.nchw", "inputs": ["x"], "outputs": ["y"], "isa_mask": 0,
       "params": {"mean_index": "c3", "variance_index": "c3", "eps": 0.001, "unused": 0}},
      {"type": "YEW3.x86.fp32.layernorm.nchw", "inputs": ["x"], "outputs": ["y"], "isa_mask": 0,
       "params": {"affine": 0, "axis": 1, "eps": 0.001, "gamma_index": null, "beta_index": null}},
      {"type": "YEW3.x86.fp32.layernorm.nchw", "inputs": ["x"], "outputs": ["y"],
       "params": {"affine": 1, "axis": 2, "eps": 0.001, "gamma_index": "c3", "beta_index": "c3"}},
      {"type": "YEW3.x86.fp32.scale.nchw", "inputs": ["x"], "outputs": ["y"],
       "params": {"scale_index": "c3", "bias_index": null, "axis": 1, "axes": 1}}]}]})";

TEST(NormClasses, WorkspacesShapesChannelChecksAndLevelsOfModelKernels) {
  const ModelFile f = writeModel(kModel);
  ASSERT_TRUE(f.ok) << f.error;
  std::unique_ptr<rt::Runtime> runtime = createRuntimeOf(f, "net");
  auto *x86 = dynamic_cast<rt::x86::Runtime *>(runtime.get());
  // dynamic_cast of a null pointer is null, so this one check covers both a runtime that was not
  // created and one of another kind.
  ASSERT_NE(nullptr, x86);
  rt::x86::Runtime &r = *x86;
  ASSERT_EQ(12u, r.kernels.count());
  auto k = [&](uint64_t i) { return static_cast<rt::x86::Kernel *>(r.kernels[i]); };
  for (uint64_t i = 0; i < 5; ++i) ASSERT_EQ(0, k(i)->reshape()) << i;
  // Sizes are in bytes. Kernel 0 computes its own statistics: 3 means and 3 variances, 6 floats.
  EXPECT_EQ(24u, k(0)->getWorkspaceSize());
  // Stored statistics need no workspace.
  EXPECT_EQ(0u, k(1)->getWorkspaceSize());
  // The blocked layout rounds 17 channels up to 32, so two sets of 32 floats make 256 bytes.
  EXPECT_EQ(256u, k(2)->getWorkspaceSize());
  EXPECT_EQ(80u, k(3)->getWorkspaceSize());
  EXPECT_EQ(448u, k(4)->getWorkspaceSize());
  EXPECT_EQ((std::vector<int64_t>{1, 2, 4, 4}), std::vector<int64_t>(r.tensors[5]->shape.dims, r.tensors[5]->shape.dims + 4));
  // Two means for three channels; two biases for three channels; one group per channel fits.
  EXPECT_EQ(-11, k(5)->reshape());
  EXPECT_EQ(-11, k(6)->reshape());
  EXPECT_EQ(-11, k(7)->reshape());
  // Without buffers nothing runs.
  EXPECT_EQ(-11, k(1)->execute());
  // Buffers, then the ISA choices: batch_norm with no level writes nothing and returns 0,
  // layer norm returns -10.
  std::vector<std::vector<float>> data;
  // Held by pointer because the tensors keep the addresses; growing a vector of plain Buffers
  // would move them. The floats in data stay put, since moving an inner vector keeps its storage.
  std::vector<std::unique_ptr<rt::x86::Buffer>> buffers;
  // This comes after the reshapes above, so ao's buffer is sized for its two channels.
  for (uint64_t i = 0; i < r.tensors.count(); ++i) {
    data.emplace_back(size_t(rt::paddedElementCount(r.tensors[i]->shape)), 3.0f);
    buffers.push_back(std::make_unique<rt::x86::Buffer>());
    buffers.back()->data = data.back().data();
    buffers.back()->size = data.back().size() * 4;
    r.tensors[i]->buffer = buffers.back().get();
  }
  // Tensor 1 is y. The fill differs from the 3 in x, so a write by kernel 8 would be visible.
  for (float &v : data[1]) v = -5.0f;
  ASSERT_EQ(0, k(8)->reshape());
  EXPECT_EQ(0, k(8)->execute());
  for (float v : data[1]) EXPECT_EQ(-5.0f, v);
  EXPECT_EQ(-10, k(9)->execute());
  // Layer norm from axis 2 with gamma of three values: rows of four values need four.
  EXPECT_EQ(-11, k(10)->reshape());
  // Batch statistics need their workspace.
  EXPECT_EQ(-11, k(0)->execute());
  std::vector<float> ws(6);
  rt::x86::Buffer wsBuffer;
  wsBuffer.data = ws.data();
  wsBuffer.size = 24;
  k(0)->workspaceBuffer = &wsBuffer;
  // Channel 0 gets 0 to 3, channel 1 gets 4 to 7 and channel 2 gets 8 to 11.
  for (int i = 0; i < 12; ++i) data[0][size_t(i)] = float(i);
  ASSERT_EQ(0, k(0)->execute());
  EXPECT_EQ(1.5f, ws[0]);  // channel 0 holds 0, 1, 2, 3
  // The three variances follow the three means, so channel 0's is at index 3. It divides by the
  // count: (2.25 + 0.25 + 0.25 + 2.25) / 4 = 1.25.
  EXPECT_EQ(1.25f, ws[3]);
  // The storage behind it is still 24 bytes; what is tested is the check on the declared size.
  wsBuffer.size = 23;  // one short
  EXPECT_EQ(-11, k(0)->execute());
  // scale without bias: x * scale exactly.
  ASSERT_EQ(0, k(11)->reshape());
  ASSERT_EQ(0, k(11)->execute());
  // x still holds 0 to 11, and i / 4 is an integer division giving the channel, so the factor is
  // 0.5, 1.5 or 2.5: element 5 becomes 5 * 1.5 = 7.5. These products are exact in float, which
  // allows the strict comparison.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(float(i) * (0.5f + float(i / 4)), data[1][size_t(i)]) << i;
}

// bn (stored statistics) -> scale -> softmax over the channels, and an argmax of the softmax
// along the channels, through createRuntime, prepare and run, against numpy.
const char kChain[] = R"({
  "constants": [{"name": "mean", "data": [0.1, -0.2, 0.3]}, {"name": "var", "data": [1.5, 0.5, 2.0]},
                {"name": "gamma", "data": [1.0, 2.0, -0.5]}, {"name": "beta", "data": [0.0, 0.25, 1.0]},
                {"name": "s", "data": [0.5, -1.5, 2.0]}, {"name": "t", "data": [1.0, 0.0, -1.0]}],
  "graphs": [{"name": "net", "data_relocs": true,
    "tensors": [{"name": "x", "dims": [2, 3, 4, 5]}, {"name": "b", "dims": [2, 3, 4, 5]},
                {"name": "c", "dims": [2, 3, 4, 5]}, {"name": "y", "dims": [2, 3, 4, 5]},
                {"name": "i", "dims": [2, 1, 4, 5]}],
    "inputs": ["x"], "outputs": ["y", "i"],
    "kernels": [
      {"type": "YEW3.x86.fp32.bn.nchw", "inputs": ["x"], "outputs": ["b"],
       "params": {"mean_index": "mean", "variance_index": "var", "scale_index": "gamma",
                  "bias_index": "beta", "eps": 0.001, "use_global_stats": 1, "unused": 0}},
      {"type": "YEW3.x86.fp32.scale.nchw", "inputs": ["b"], "outputs": ["c"],
       "params": {"scale_index": "s", "bias_index": "t", "axis": 1, "axes": 1}},
      {"type": "YEW3.x86.fp32.softmax", "inputs": ["c"], "outputs": ["y"], "params": {"axis": 1}},
      {"type": "YEW3.x86.fp32.argmax", "inputs": ["y"], "outputs": ["i"],
       "params": {"out_max_val": 0, "axis": 1, "top_k": 1}}]}]})";

TEST(NormClasses, ChainRunsThroughTheRuntimeAgainstNumpy) {
  const std::vector<float> x = yew_x86_test::randomFloats(120, 31, -3, 3);
  // The script repeats the constants and eps of kChain by hand, so a change to one needs the same
  // change in the other. Subtracting the channel maximum before exp leaves the softmax unchanged
  // and keeps the exponentials at most 1. Outputs are appended in the order they are compared:
  // softmax, then indices.
  const std::vector<yew_x86_test::Values> want = yew_x86_test::pythonReference(
      "import numpy as np\n"
      "x = np.array(inputs[0]).reshape(2, 3, 4, 5)\n"
      "r = lambda v: np.array(v).reshape(1, 3, 1, 1)\n"
      "b = (x - r([0.1, -0.2, 0.3])) * r([1.0, 2.0, -0.5]) / np.sqrt(r([1.5, 0.5, 2.0]) + 0.001) + r([0.0, 0.25, 1.0])\n"
      "c = b * r([0.5, -1.5, 2.0]) + r([1.0, 0.0, -1.0])\n"
      "e = np.exp(c - c.max(axis=1, keepdims=True))\n"
      "y = e / e.sum(axis=1, keepdims=True)\n"
      "outputs.append(y.flatten())\n"
      "outputs.append(y.argmax(axis=1).astype(np.float64).flatten())\n",
      {yew_x86_test::Values(x.begin(), x.end())});
  ASSERT_EQ(2u, want.size());
  const ModelFile f = writeModel(kChain);
  ASSERT_TRUE(f.ok) << f.error;
  std::unique_ptr<rt::Runtime> r = createRuntimeOf(f, "net");
  ASSERT_NE(nullptr, r);
  // prepare comes before the import and run before the exports, each step relying on the one
  // before it.
  ASSERT_EQ(0, r->prepare());
  r->findTensor("x")->importNchw(x.data());
  ASSERT_EQ(0, r->run());
  std::vector<float> y(120), idx(40);
  r->findTensor("y")->exportNchw(y.data());
  r->findTensor("i")->exportNchw(idx.data());
  // The reference works in double precision and the kernels in float, hence the tolerance; the
  // indices are small whole numbers and have to match exactly.
  for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(want[0][i], y[i], 1e-6) << i;
  for (size_t i = 0; i < idx.size(); ++i) EXPECT_EQ(want[1][i], idx[i]) << i;
}

}  // namespace norm_classes_test
