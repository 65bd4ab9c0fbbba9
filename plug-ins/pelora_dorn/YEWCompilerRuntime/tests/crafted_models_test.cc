// Crafted models at the runtime's bounds: for each fault a model that would read or write past a
// tensor, wrap an int32 or take gigabytes or hours for a few bytes, beside its neighbour that
// runs. Every row is a case of its own, so that each runs in a process of its own; the memory
// rows run under an address-space cap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "model_runtime.h"
#include "model_tool.h"
#include "reference/norm_reference.h"
#include "runtime_test_support.h"
#include "testing/sanitizers.h"
#include "yew/neuron/runtime/model_file.h"
#include "yew/neuron/runtime/runtime_builder.h"
#include "yew/neuron/runtime/x86/x86_kernel.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

PELORA_TEST_ALLOCATIONS_MAY_FAIL()

namespace {

namespace rt = yew::neuron::runtime;
using namespace yew_runtime_test;
using pelora_testing::expectCappedChildSucceeds;

constexpr size_t kCap = size_t{1} << 30;  // no allocation above 1 GiB in the capped rows
constexpr int32_t kMax = 2147483647;

bool hasFma() { return (yew::common::getCpuInfo()->flags & 0x100) != 0; }

std::vector<float> values(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (float &x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;  // [-1, 1)
  }
  return v;
}

bool anyRecordHas(const std::vector<Record> &records, const std::string &part) {
  for (const Record &r : records)
    if (r.text.find(part) != std::string::npos) return true;
  return false;
}

std::string allRecords(const std::vector<Record> &records) {
  std::string s;
  for (const Record &r : records) s += r.text + "\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// Convolutions: one kernel, input x (and addend a), output y.

struct Conv {
  std::string type;
  int c = 16, h = 9, w = 9, numOutput = 16, kh = 3, kw = 3, sh = 1, sw = 1, ph = 1, pw = 1,
      dh = 1, dw = 1, group = 1;
  bool bias = true;
  int useOriginal = 1;
  uint32_t fuse = 0;
  uint32_t inFormat = 1, outFormat = 1, addFormat = 1;
  std::string biasConstant;        // the bias constant's description; empty: plain values
  std::vector<float> biasStored;   // the values it decodes to; empty: drawn
  size_t filterValues = 0;         // stored in the model; 0: what the convolution reads
  int oh() const { return int((h + 2 * ph - dh * (int64_t{kh} - 1) - 1) / sh + 1); }
  int ow() const { return int((w + 2 * pw - dw * (int64_t{kw} - 1) - 1) / sw + 1); }
  size_t filterCount() const {
    return size_t(numOutput) * (c / group) * size_t(kh) * size_t(kw);
  }
  std::vector<float> filter() const { return values(filterCount(), 11); }
  std::vector<float> biasValues() const {
    if (!bias) return std::vector<float>(numOutput, 0.0f);
    return biasStored.empty() ? values(numOutput, 23) : biasStored;
  }
};

std::string describe(const Conv &k) {
  const std::vector<float> f = k.filterValues ? values(k.filterValues, 11) : k.filter();
  std::string d = R"({"constants": [{"name": "filter", "data": )" + jsonFloats(f) + "}";
  if (k.bias)
    d += ", " + (k.biasConstant.empty()
                     ? R"({"name": "bias", "data": )" + jsonFloats(k.biasValues()) + "}"
                     : k.biasConstant);
  const bool add = (k.fuse & 2) != 0;
  auto dims = [](int c, int h, int w) {
    return "[1, " + std::to_string(c) + ", " + std::to_string(h) + ", " + std::to_string(w) + "]";
  };
  d += R"(], "graphs": [{"name": "net", "tensors": [)";
  d += R"({"name": "x", "dims": )" + dims(k.c, k.h, k.w) + R"(, "format": )" +
       std::to_string(k.inFormat) + "}";
  d += R"(, {"name": "y", "dims": )" + dims(k.numOutput, std::max(k.oh(), 1), std::max(k.ow(), 1)) +
       R"(, "format": )" + std::to_string(k.outFormat) + "}";
  if (add)
    d += R"(, {"name": "a", "dims": )" + dims(k.numOutput, k.oh(), k.ow()) + R"(, "format": )" +
         std::to_string(k.addFormat) + "}";
  d += std::string(R"(], "inputs": ["x")") + (add ? R"(, "a")" : "") +
       R"(], "outputs": ["y"], "kernels": [{"type": "YEW3.x86.fp32.)" + k.type +
       R"(", "name": "conv", "inputs": ["x")" + (add ? R"(, "a")" : "") +
       R"(], "outputs": ["y"], "params": {)";
  const std::pair<const char *, int64_t> fields[] = {
      {"kernel_h", k.kh},      {"kernel_w", k.kw},      {"stride_h", k.sh},
      {"stride_w", k.sw},      {"pad_h", k.ph},         {"pad_w", k.pw},
      {"dilation_h", k.dh},    {"dilation_w", k.dw},    {"group", k.group},
      {"num_output", k.numOutput}, {"aux_flag", 0},     {"fuse_data_index", -1},
      {"fuse_flags", k.fuse},  {"fuse_word", 0},        {"output_offset", 0},
      {"output_image_stride", 0}, {"use_original_filter", k.useOriginal}};
  d += R"("filter_index": "filter", "bias_index": )" + std::string(k.bias ? R"("bias")" : "null");
  for (const auto &f2 : fields) d += ", \"" + std::string(f2.first) + "\": " + std::to_string(f2.second);
  for (int i = 0; i < 32; ++i) d += R"(, "post_op_)" + std::to_string(i) + R"(": 0)";
  return d + "}}]}]}";
}

// The convolution in double, in order: bias, then input channels, rows and columns of taps.
std::vector<float> reference(const Conv &k, const std::vector<float> &in,
                             const std::vector<float> *addend) {
  const std::vector<float> f = k.filter(), b = k.biasValues();
  const int cin = k.c / k.group, cout = k.numOutput / k.group, oh = k.oh(), ow = k.ow();
  std::vector<float> out(size_t(k.numOutput) * oh * ow);
  for (int o = 0; o < k.numOutput; ++o)
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        double s = b[o];
        const int g = o / cout;
        for (int i = 0; i < cin; ++i)
          for (int ky = 0; ky < k.kh; ++ky)
            for (int kx = 0; kx < k.kw; ++kx) {
              const int64_t iy = int64_t(y) * k.sh - k.ph + int64_t(ky) * k.dh;
              const int64_t ix = int64_t(x) * k.sw - k.pw + int64_t(kx) * k.dw;
              if (iy < 0 || iy >= k.h || ix < 0 || ix >= k.w) continue;
              s += double(in[(size_t(g * cin + i) * k.h + iy) * k.w + ix]) *
                   f[((size_t(o) * cin + i) * k.kh + ky) * k.kw + kx];
            }
        const size_t at = (size_t(o) * oh + y) * ow + x;
        if (addend) s += (*addend)[at];
        out[at] = float(s);
      }
  return out;
}

struct ConvRun {
  bool created = false;
  int32_t prepare = 1, run = 1;
  std::vector<float> input, addend, out;
  std::vector<Record> records;
};

ConvRun runConv(const Conv &k, const ModelFile &file) {
  ConvRun r;
  Logs logs;
  std::unique_ptr<rt::Runtime> runtime = createRuntimeOf(file, "net");
  r.created = runtime != nullptr;
  if (runtime && (r.prepare = runtime->prepare()) == 0) {
    r.input = values(size_t(k.c) * k.h * k.w, 5);
    runtime->getInput(0)->importNchw(r.input.data());
    if (k.fuse & 2) {
      r.addend = values(size_t(k.numOutput) * k.oh() * k.ow(), 7);
      runtime->getInput(1)->importNchw(r.addend.data());
    }
    if ((r.run = runtime->run()) == 0) {
      r.out.resize(size_t(k.numOutput) * k.oh() * k.ow());
      runtime->getOutput(0)->exportNchw(r.out.data());
    }
  }
  r.records = logs.records;
  return r;
}

// Within a few units in the last place of the sum's magnitude (the Winograd transforms lose
// a few bits more than direct sums).
bool matchesReference(const Conv &k, const ConvRun &r) {
  const std::vector<float> want = reference(k, r.input, (k.fuse & 2) ? &r.addend : nullptr);
  if (r.out.size() != want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i)
    if (!(std::fabs(r.out[i] - want[i]) <= 2e-3f * (1.0f + std::fabs(want[i])))) {
      ADD_FAILURE() << "output " << i << ": " << r.out[i] << ", reference " << want[i];
      return false;
    }
  return true;
}

// The outcome a row expects: it computes (against the reference), or it is refused at create
// or at prepare with a log line that holds `names`.
enum class Outcome { computes, refusedAtCreate, refusedAtPrepare };

struct ConvRow {
  const char *name;
  Conv conv;
  Outcome outcome;
  const char *names;  // a part of the refusal's line
};

// Rows print as their names (in the case lists too).
void PrintTo(const ConvRow &row, std::ostream *os) { *os << row.name; }

void expectOutcome(const ConvRow &row, const ConvRun &r) {
  switch (row.outcome) {
    case Outcome::computes:
      ASSERT_TRUE(r.created) << allRecords(r.records);
      ASSERT_EQ(0, r.prepare) << allRecords(r.records);
      ASSERT_EQ(0, r.run);
      EXPECT_TRUE(matchesReference(row.conv, r));
      break;
    case Outcome::refusedAtCreate:
      EXPECT_FALSE(r.created);
      EXPECT_TRUE(anyRecordHas(r.records, row.names)) << allRecords(r.records);
      break;
    case Outcome::refusedAtPrepare:
      ASSERT_TRUE(r.created) << allRecords(r.records);
      EXPECT_EQ(-11, r.prepare);
      EXPECT_TRUE(anyRecordHas(r.records, row.names)) << allRecords(r.records);
      break;
  }
}

class ConvRows : public testing::TestWithParam<ConvRow> {};

TEST_P(ConvRows, RefusedOrComputed) {
  const ConvRow &row = GetParam();
  if (!hasFma()) GTEST_SKIP() << "the classes' families are built for FMA";
  const ModelFile f = writeModel(describe(row.conv));
  ASSERT_TRUE(f.ok);
  expectOutcome(row, runConv(row.conv, f));
}

std::string rowName(const testing::TestParamInfo<ConvRow> &info) { return info.param.name; }

Conv blocked(const char *type, uint32_t in, uint32_t out, uint32_t fuse = 0, uint32_t add = 4) {
  Conv k;
  k.type = type;
  k.c = 20;  // a tail block
  k.numOutput = 24;
  k.inFormat = in;
  k.outFormat = out;
  k.fuse = fuse;
  k.addFormat = add;
  return k;
}

Conv dilated(uint32_t in) {
  Conv k = blocked("convolution.general_direct.blk2x3.dilation.n16chw", in, 4);
  k.dh = k.dw = 2;
  k.ph = k.pw = 2;
  return k;
}

Conv depthwise(uint32_t in) {
  Conv k = blocked("convolution.general_ds.blk2x3.n16chw", in, 4);
  k.c = k.numOutput = k.group = 20;
  return k;
}

// The blocked classes step over blocks of 16 channels in every operand but the plain input of
// the nchw_in classes: a plain operand is refused at prepare, naming it; blocked ones compute.
constexpr const char *kBlk2x3 = "convolution.general_direct.blk2x3.n16chw";
constexpr const char *kBlk1x7 = "convolution.general_direct.blk1x7.n16chw";
constexpr const char *kWinograd = "convolution.fused_winograd.blk4x4_f3x3.n16chw";
INSTANTIATE_TEST_SUITE_P(
    BlockedOperands, ConvRows,
    testing::Values(
        ConvRow{"blk2x3_blocked", blocked(kBlk2x3, 4, 4), Outcome::computes, ""},
        ConvRow{"blk2x3_plain_input", blocked(kBlk2x3, 1, 4), Outcome::refusedAtPrepare,
                "input tensor x has data format 1"},
        ConvRow{"blk2x3_plain_output", blocked(kBlk2x3, 4, 1), Outcome::refusedAtPrepare,
                "output tensor y has data format 1"},
        ConvRow{"blk2x3_blocked_addend", blocked(kBlk2x3, 4, 4, 2, 4), Outcome::computes, ""},
        ConvRow{"blk2x3_plain_addend", blocked(kBlk2x3, 4, 4, 2, 1), Outcome::refusedAtPrepare,
                "added tensor a has data format 1"},
        ConvRow{"blk1x7_blocked", blocked(kBlk1x7, 4, 4), Outcome::computes, ""},
        ConvRow{"blk1x7_plain_input", blocked(kBlk1x7, 1, 4), Outcome::refusedAtPrepare,
                "input tensor x"},
        ConvRow{"dilated_blocked", dilated(4), Outcome::computes, ""},
        ConvRow{"dilated_plain_input", dilated(1), Outcome::refusedAtPrepare, "input tensor x"},
        ConvRow{"winograd4x4_blocked", blocked(kWinograd, 4, 4), Outcome::computes, ""},
        ConvRow{"winograd4x4_plain_input", blocked(kWinograd, 1, 4), Outcome::refusedAtPrepare,
                "input tensor x"},
        ConvRow{"depthwise_blocked", depthwise(4), Outcome::computes, ""},
        ConvRow{"depthwise_plain_input", depthwise(1), Outcome::refusedAtPrepare,
                "input tensor x"}),
    rowName);

Conv direct(int group) {
  Conv k;
  k.type = "convolution.direct";
  k.c = k.numOutput = 4;
  k.group = group;
  return k;
}

// The direct family computes one group over all input channels: more groups are refused.
INSTANTIATE_TEST_SUITE_P(
    DirectGroups, ConvRows,
    testing::Values(ConvRow{"group_1", direct(1), Outcome::computes, ""},
                    ConvRow{"group_2", direct(2), Outcome::refusedAtCreate,
                            "conv_direct_kernel: group 2 is not 1"}),
    rowName);

Conv gemm(int kernel) {
  Conv k;
  k.type = "convolution.gemm";
  k.c = k.numOutput = 4;
  k.kh = kernel;
  if (kernel < 1) k.filterValues = 4 * 4 * 3;
  return k;
}

// The GEMM class's own size check ran before the block was validated and formed kernel_h - 1
// of INT32_MIN in 32 bits; the block is refused as invalid.
INSTANTIATE_TEST_SUITE_P(
    GemmKernelExtent, ConvRows,
    testing::Values(ConvRow{"kernel_3", gemm(3), Outcome::computes, ""},
                    ConvRow{"kernel_int32_min", gemm(-kMax - 1), Outcome::refusedAtCreate,
                            "init kernel[conv] private data failed: -4"}),
    rowName);

Conv implicitGemm(int strideW) {
  Conv k;
  k.type = "convolution.implict_gemm";
  k.c = 3;
  k.numOutput = 20;
  k.sw = strideW;
  return k;
}

// The implicit GEMM's ceiling division of the pad offset by the stride wrapped for a stride near
// INT32_MAX: the one output column is computed.
INSTANTIATE_TEST_SUITE_P(ImplicitGemmStride, ConvRows,
                         testing::Values(ConvRow{"stride_2", implicitGemm(2), Outcome::computes, ""},
                                         ConvRow{"stride_int32_max", implicitGemm(kMax),
                                                 Outcome::computes, ""}),
                         rowName);

// ---------------------------------------------------------------------------------------------
// reshape.nchw: axis + axes was formed in int32, so an axes near INT32_MAX passed the check and
// dims were copied from about -2^31.

struct ReshapeRow {
  const char *name;
  int32_t axes;
  bool loads;
};

void PrintTo(const ReshapeRow &row, std::ostream *os) { *os << row.name; }

class ReshapeAxes : public testing::TestWithParam<ReshapeRow> {};

TEST_P(ReshapeAxes, RefusedOrReshaped) {
  const ReshapeRow &row = GetParam();
  const ModelFile f = writeModel(
      R"({"graphs": [{"name": "net", "tensors": [{"name": "x", "dims": [1, 2, 3, 4]},
          {"name": "y", "dims": [1, 2, 12, 1]}], "inputs": ["x"], "outputs": ["y"],
          "kernels": [{"type": "YEW3.x86.fp32.reshape.nchw", "inputs": ["x"], "outputs": ["y"],
                       "params": {"axis": 2, "num_axes": )" +
      std::to_string(row.axes) + R"(, "shape": [-1]}}]}]})");
  ASSERT_TRUE(f.ok);
  Logs logs;
  std::unique_ptr<rt::Runtime> runtime = createRuntimeOf(f, "net");
  ASSERT_EQ(row.loads, runtime != nullptr) << allRecords(logs.records);
  if (!runtime) return;
  ASSERT_EQ(0, runtime->prepare());
  const std::vector<float> in = values(24, 3);
  runtime->getInput(0)->importNchw(in.data());
  ASSERT_EQ(0, runtime->run());
  const rt::TensorShape &s = runtime->getOutput(0)->shape;
  EXPECT_EQ(12, s.dims[2]);
  EXPECT_EQ(2, s.dims[1]);
  std::vector<float> out(24);
  runtime->getOutput(0)->exportNchw(out.data());
  EXPECT_EQ(in, out);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReshapeAxes,
                         testing::Values(ReshapeRow{"axes_to_the_end", -1, true},
                                         ReshapeRow{"axes_int32_max", kMax, false}),
                         [](const testing::TestParamInfo<ReshapeRow> &i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// Constants: what a kernel is handed, and what a model's constants may cost.

// Records the alignment and the values of what one uncounted request for entry 0 hands over.
struct Seen {
  bool got = false;
  uintptr_t address = 0;
  std::vector<float> floats;
};
Seen g_seen;

class ProbeKernel : public rt::x86::Kernel {
 public:
  int32_t loadPrivateData(const uint8_t *, uint32_t) override {
    const rt::ConstantData d = owner->getConstantData32Shared(0, true);
    g_seen.got = d.data != nullptr;
    g_seen.address = reinterpret_cast<uintptr_t>(d.data);
    if (d.data) {
      g_seen.floats.resize(d.count);
      memcpy(g_seen.floats.data(), d.data, d.count * 4);
    }
    return 0;
  }
};

class ProbeRuntime : public rt::x86::Runtime {
 public:
  rt::KernelImp *createKernel(const char *typeName) override {
    if (strcmp(typeName, "test.probe") != 0) return rt::x86::Runtime::createKernel(typeName);
    void *memory = nullptr;
    allocator.allocAligned(sizeof(ProbeKernel), 8, &memory);
    return memory ? new (memory) ProbeKernel() : nullptr;
  }
};

class PlainOffset : public testing::TestWithParam<uint64_t> {};

// A plain entry may start at any offset; floats used in place must be 4-byte aligned, so one at
// an unaligned offset is handed over as an aligned copy with the same values.
TEST_P(PlainOffset, FloatsAreHandedOverAligned) {
  const std::vector<float> stored = {1.5f, -2.0f, 0.25f, 3.0f, 7.0f};
  ModelFile f = writeModel(R"({"constants": [{"name": "w", "data": )" + jsonFloats(stored) +
                               R"(}], "graphs": [{"name": "net", "tensors": [{"dims": [4]}],
       "kernels": [{"type": "test.probe", "inputs": [0], "outputs": [0], "private": ""}]}]})",
                           true);
  ASSERT_TRUE(f.ok);
  // The entry's bytes again at the file's end, `shift` bytes past a 64-byte boundary.
  const uint64_t shift = GetParam();
  f.bytes.resize((f.bytes.size() + 63) / 64 * 64 + shift);
  const uint64_t at = f.bytes.size();
  f.bytes.resize(at + 4 * stored.size());
  memcpy(f.bytes.data() + at, stored.data(), 4 * stored.size());
  f.put64(f.at("data.0.offset"), at);
  Aligned model(f.bytes);
  std::unique_ptr<rt::RuntimeBuilder> b(
      rt::createRuntimeBuilderFromBuffer(nullptr, model.data, model.size));
  ASSERT_NE(nullptr, b);
  const uint8_t *entry = static_cast<rt::RuntimeBuilderImp *>(b.get())->graphTable;
  ProbeRuntime runtime;
  g_seen = {};
  ASSERT_EQ(0, runtime.init(nullptr, static_cast<rt::RuntimeBuilderImp *>(b.get()), nullptr,
                            model.data + rt::model::readU64(entry + rt::model::kGraphBlobOffsetOffset),
                            rt::model::readU64(entry + rt::model::kGraphBlobSizeOffset)));
  ASSERT_TRUE(g_seen.got);
  EXPECT_EQ(0u, g_seen.address % alignof(float));
  EXPECT_EQ(stored, g_seen.floats);
  // In place exactly when it can be.
  EXPECT_EQ(shift % 4 == 0, g_seen.address == reinterpret_cast<uintptr_t>(model.data + at));
}

INSTANTIATE_TEST_SUITE_P(Shifts, PlainOffset, testing::Values(0, 1, 2, 3));

// A model whose constants could cost far more than they hold, beside its neighbour: loaded (and
// run) in a child whose address space is capped at what it uses plus 1 GiB.
struct Costed {
  bool created = false, ran = false, matches = false;  // matches: what its class computes
  std::vector<Record> records;
};

struct CostRow {
  const char *name;
  std::string model;                              // the description
  std::function<Costed(const ModelFile &)> run;   // in the child
  const char *refusal;   // a part of the refusal's line; null: the model computes
  bool needsFma;
};

void PrintTo(const CostRow &row, std::ostream *os) { *os << row.name; }

class ConstantCost : public testing::TestWithParam<CostRow> {};

TEST_P(ConstantCost, NoMoreThanTheKernelsUse) {
  const CostRow &row = GetParam();
  if (row.needsFma && !hasFma()) GTEST_SKIP() << "the GEMM class's level here is FMA";
  const ModelFile f = writeModel(row.model);
  ASSERT_TRUE(f.ok);
  expectCappedChildSucceeds(kCap, [] {}, [&] {
    const Costed r = row.run(f);
    if (anyRecordHas(r.records, "allocate memory failed")) return 10;
    if (row.refusal) return !r.created && anyRecordHas(r.records, row.refusal) ? 0 : 11;
    if (!r.created || !r.ran) return 12;
    return r.matches ? 0 : 13;
  });
}

CostRow convCost(const char *name, const Conv &k, const char *refusal) {
  auto run = [k](const ModelFile &f) {
    const ConvRun r = runConv(k, f);
    Costed c{r.created, r.prepare == 0 && r.run == 0, false, r.records};
    if (!c.ran) return c;
    const std::vector<float> want = reference(k, r.input, nullptr);
    c.matches = r.out.size() == want.size();
    for (size_t i = 0; c.matches && i < want.size(); ++i)
      c.matches = std::fabs(r.out[i] - want[i]) <= 1e-4f * (1.0f + std::fabs(want[i]));
    return c;
  };
  return {name, describe(k), run, refusal, true};
}

// Without a bias; with filterValues a filter of that many values, on a 1x1 map (so that the
// output's stored shape stays within what the kernels take).
Conv unbiased(int numOutput, size_t filterValues = 0) {
  Conv k = direct(1);
  k.bias = false;
  k.numOutput = numOutput;
  k.h = k.w = filterValues ? 1 : 5;
  k.filterValues = filterValues;
  return k;
}

// A constant's description: its values plain, in the codec form, or as a codec entry of 20
// stored bytes declaring 2^30 - 1 floats (4 GiB).
enum class Stored { plain, codec, declaring4Gib };

std::string constant(const char *name, const std::vector<float> &v, Stored how) {
  const std::string d = std::string(R"({"name": ")") + name + "\"";
  if (how == Stored::declaring4Gib)
    return d + R"(, "form": "codec", "raw": "AAAAAAAAAAAAAAAAAAAAAAAAAAA=", "count": 1073741823})";
  const char *form = how == Stored::codec
                         ? R"(, "form": "codec", "fraction_bits": 23, "max_exp_bits": 8)"
                         : "";
  return d + form + R"(, "data": )" + jsonFloats(v) + "}";
}

// A bias of four values as a codec entry.
Conv codecBias(Stored how) {
  Conv k = gemm(3);
  k.biasStored = {0.5f, -1.0f, 2.0f, 0.25f};
  k.biasConstant = constant("bias", k.biasStored, how);
  return k;
}

// scale.nchw over the 3 channels, or affine layernorm.nchw over rows of 4 x 5, of a 2x3x4x5
// input; its scale (gamma) is data[0], its bias (beta) data[1].
CostRow normCost(const char *name, bool layer, Stored first, Stored second,
                 const char *refusal) {
  const size_t count = layer ? 20 : 3;
  const std::vector<float> s = values(count, 29), b = values(count, 31);
  const std::string model =
      R"({"constants": [)" + constant("s", s, first) + ", " + constant("b", b, second) +
      R"(], "graphs": [{"name": "net", "tensors": [{"name": "x", "dims": [2, 3, 4, 5]},
          {"name": "y", "dims": [2, 3, 4, 5]}], "inputs": ["x"], "outputs": ["y"],
          "kernels": [{"type": "YEW3.x86.fp32.)" +
      (layer ? R"(layernorm.nchw", "inputs": ["x"], "outputs": ["y"], "params": {"affine": 1,
               "axis": 2, "eps": 0.001, "gamma_index": "s", "beta_index": "b"}}]}]})"
             : R"(scale.nchw", "inputs": ["x"], "outputs": ["y"], "params": {"scale_index": "s",
               "bias_index": "b", "axis": 1, "axes": 1}}]}]})");
  auto run = [=](const ModelFile &f) {
    Costed c;
    Logs logs;
    std::unique_ptr<rt::Runtime> runtime = createRuntimeOf(f, "net");
    c.created = runtime != nullptr;
    const std::vector<float> x = values(120, 37);
    std::vector<float> y(x.size());
    if (runtime && runtime->prepare() == 0) {
      runtime->getInput(0)->importNchw(x.data());
      c.ran = runtime->run() == 0;
      if (c.ran) runtime->getOutput(0)->exportNchw(y.data());
    }
    c.records = logs.records;
    const std::vector<float> want = layer ? yew_ref::layerNorm(6, 20, x, 0.001f, &s, &b)
                                          : yew_ref::scaleNchw(2, 3, 20, x, s, &b);
    c.matches = c.ran && y == want;
    return c;
  };
  return {name, model, run, refusal, false};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConstantCost,
    testing::Values(
        // Without a bias num_output zeros were made before the filter was compared.
        convCost("no_bias_fitting_filter", unbiased(4), nullptr),
        convCost("no_bias_num_output_int32_max", unbiased(kMax, 4 * 4 * 9),
                 "the stored filter holds 144 values"),
        // A codec entry of 20 bytes declaring 4 GiB was decoded before any size was compared.
        convCost("codec_bias_exact", codecBias(Stored::codec), nullptr),
        convCost("codec_bias_declaring_4_gib", codecBias(Stored::declaring4Gib),
                 "decodes to 1073741823 floats, 4 expected"),
        // Scale reads a value per channel, layer norm one per value of a row: at that count a
        // codec entry is decoded, past it refused before anything is allocated.
        normCost("scale_codec_exact", false, Stored::codec, Stored::codec, nullptr),
        normCost("scale_codec_scale_declaring_4_gib", false, Stored::declaring4Gib,
                 Stored::plain, "data[0] decodes to 1073741823 floats, 3 expected"),
        normCost("scale_codec_bias_declaring_4_gib", false, Stored::plain,
                 Stored::declaring4Gib, "data[1] decodes to 1073741823 floats, 3 expected"),
        normCost("layernorm_codec_exact", true, Stored::codec, Stored::codec, nullptr),
        normCost("layernorm_codec_gamma_declaring_4_gib", true, Stored::declaring4Gib,
                 Stored::plain, "data[0] decodes to 1073741823 floats, 20 expected"),
        normCost("layernorm_codec_beta_declaring_4_gib", true, Stored::plain,
                 Stored::declaring4Gib, "data[1] decodes to 1073741823 floats, 20 expected")),
    [](const testing::TestParamInfo<CostRow> &i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// ROI align pooling: the samples of a bin are bounded by the feature map.

struct RoiRow {
  const char *name;
  const char *type;
  int32_t sampleNum;
  float x1, y1, x2, y2;  // the ROI, in map pixels (spatial scale 1)
  bool loads;
  bool exact;  // the averaging form's bins on the map f(y, x) = x: each the bin's centre
};

void PrintTo(const RoiRow &row, std::ostream *os) { *os << row.name; }

class RoiSamples : public testing::TestWithParam<RoiRow> {};

TEST_P(RoiSamples, BoundedByTheMap) {
  const RoiRow &row = GetParam();
  constexpr int kC = 2, kH = 12, kW = 16, kP = 3;
  const ModelFile f = writeModel(
      std::string(R"({"graphs": [{"name": "net", "tensors": [
          {"name": "features", "dims": [1, 2, 12, 16]}, {"name": "rois", "dims": [1, 5, 1, 1]},
          {"name": "out", "dims": [1, 2, 3, 3]}], "inputs": ["features", "rois"],
          "outputs": ["out"], "kernels": [{"type": "YEW3.x86.fp32.)") +
      row.type + R"(", "inputs": ["features", "rois"], "outputs": ["out"],
          "params": {"pooled_h": 3, "pooled_w": 3, "spatial_scale": 1.0, "sample_num": )" +
      std::to_string(row.sampleNum) + "}}]}]}");
  ASSERT_TRUE(f.ok);
  Logs logs;
  std::unique_ptr<rt::Runtime> runtime = createRuntimeOf(f, "net");
  ASSERT_EQ(row.loads, runtime != nullptr) << allRecords(logs.records);
  if (!runtime) {
    EXPECT_TRUE(anyRecordHas(logs.records, "sample_num " + std::to_string(row.sampleNum)))
        << allRecords(logs.records);
    return;
  }
  ASSERT_EQ(0, runtime->prepare());
  std::vector<float> map(size_t(kC) * kH * kW);
  for (size_t i = 0; i < map.size(); ++i) map[i] = float(i % kW);
  const float roi[5] = {0.0f, row.x1, row.y1, row.x2, row.y2};
  runtime->getInput(0)->importNchw(map.data());
  runtime->getInput(1)->importNchw(roi);
  ASSERT_EQ(0, runtime->run());
  std::vector<float> out(size_t(kC) * kP * kP);
  runtime->getOutput(0)->exportNchw(out.data());
  const float bin = std::max(row.x2 - row.x1, 1.0f) / kP;
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_TRUE(std::isfinite(out[i])) << i;
    if (row.exact) {
      EXPECT_NEAR(row.x1 + (float(i % kP) + 0.5f) * bin, out[i], 1e-4f) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RoiSamples,
    testing::Values(
        RoiRow{"pod_sample_num_2", "roialignpoolingpod.nchw", 2, 1, 2, 13, 10, true, true},
        RoiRow{"pod_sample_num_at_the_height", "roialignpoolingpod.nchw", 12, 1, 2, 13, 10, true,
               true},
        RoiRow{"pod_sample_num_past_the_height", "roialignpoolingpod.nchw", 13, 1, 2, 13, 10,
               false, false},
        RoiRow{"pod_sample_num_int32_max", "roialignpoolingpod.nchw", kMax, 1, 2, 13, 10, false,
               false},
        RoiRow{"max_sample_num_2", "roialignpooling.nchw", 2, 1, 2, 13, 10, true, false},
        RoiRow{"max_sample_num_4096", "roialignpooling.nchw", 4096, 1, 2, 13, 10, false, false},
        // The adaptive grid: bins of a ROI inside the map keep their rounded-up extent...
        RoiRow{"pod_adaptive_inside", "roialignpoolingpod.nchw", 0, 0.5f, 1, 14, 11, true, true},
        // ...and one a tensor makes far wider takes at most the map's extent (without the cap
        // 2^31 - 1 columns a bin: hours).
        RoiRow{"pod_adaptive_far_past", "roialignpoolingpod.nchw", 0, 0, 0, 1e10f, 11, true,
               false}),
    [](const testing::TestParamInfo<RoiRow> &i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// Kernel lists: a kernel with many outputs loads every one, in their order (the load time is the
// benchmark's to show: BM_YncrWideKernelCreate).

class ManyOutputs : public testing::TestWithParam<int> {};

TEST_P(ManyOutputs, LoadInOrder) {
  const int n = GetParam();
  std::string tensors = R"({"dims": [1]})", outputs;
  for (int i = 1; i <= n; ++i) {
    tensors += R"(, {"dims": [1]})";
    outputs += (i > 1 ? ", " : "") + std::to_string(i);
  }
  const ModelFile f = writeModel(R"({"graphs": [{"name": "net", "tensors": [)" + tensors +
                                 R"(], "kernels": [{"type": "YEW3.x86.fp32.relu", "inputs": [0],
                                 "outputs": [)" + outputs + "]}]}]}");
  ASSERT_TRUE(f.ok);
  std::unique_ptr<rt::Runtime> runtime = createRuntimeOf(f, "net");
  ASSERT_NE(nullptr, runtime);
  auto *r = dynamic_cast<rt::x86::Runtime *>(runtime.get());
  ASSERT_NE(nullptr, r);
  rt::KernelImp *k = r->kernels[0];
  ASSERT_EQ(uint64_t(n), k->outputs.count());
  for (int i = 0; i < n; ++i) ASSERT_EQ(r->tensors[i + 1], k->outputs[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Counts, ManyOutputs, testing::Values(2000, 150000));

}  // namespace
