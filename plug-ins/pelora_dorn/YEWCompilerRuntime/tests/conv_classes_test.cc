// The convolution kernel classes through tool-written models: the parameter block, the output
// shape and its bit-5 rescaling, the built families (direct, depthwise, implicit GEMM) against
// their entries and torch, the fusion records through a recording family, and the checks that
// keep a family inside its tensors.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "model_runtime.h"
#include "model_tool.h"
#include "reference/gemm_reference.h"
#include "runtime_test_support.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_direct.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_ds.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_gemm.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_implict_gemm.h"
#include "yew/neuron/runtime/x86/generated/conv/winograd_nchw.h"
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct.h"
#include "reference/blocked_reference.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3/conv_n16chw_general_direct_blk2x3_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3_dilation/conv_n16chw_general_direct_blk2x3_dilation_table.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_ds_blk2x3/conv_n16chw_general_ds_blk2x3_table.h"
#include "conv_pointwise_support.h"
#include "reference/conv_kit.h"
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace {

namespace rt = yew::neuron::runtime;
namespace x86 = yew::neuron::runtime::x86;
using yew_gen_test::hasFma;
using yew_gen_test::randomFloats;
using yew_gen_test::sameValue;

// One convolution kernel in a model: its block, its tensors and its constants.
struct Conv {
  std::string type = "convolution.implict_gemm";
  int n = 1, c = 3, h = 8, w = 8;
  int kh = 3, kw = 3, sh = 1, sw = 1, ph = 1, pw = 1, dh = 1, dw = 1, group = 1, numOutput = 4;
  uint32_t fuse = 0;
  int offset = 0, imageStride = 0, useOriginal = 1, fuseWord = 0;
  uint32_t postOp0 = 0;
  bool bias = true;
  std::string isa = "0x141";
  int format = 1;
  int inputs = 1;  // input 0 and inputs - 1 addends of the output's shape
  std::vector<int64_t> sliceDims;  // output 1 with bit 5
  std::vector<float> filter, biasValues;  // default: seeded values of the unpacked counts
  std::string filterForm = "plain";
  std::vector<int64_t> outDims;  // default: the output shape of the block

  int oh() const { return (2 * ph - (dh - 1) * (kh - 1) + h - kh) / sh + 1; }
  int ow() const { return (2 * pw - (dw - 1) * (kw - 1) + w - kw) / sw + 1; }
  size_t filterCount() const {
    return static_cast<size_t>(numOutput) * (c / group) * kh * kw;
  }
};


std::string dims(const std::vector<int64_t> &d) {
  std::string s = "[";
  for (size_t i = 0; i < d.size(); ++i) s += (i ? "," : "") + std::to_string(d[i]);
  return s + "]";
}

void seed(Conv &k, unsigned s) {
  if (k.filter.empty()) k.filter = randomFloats(k.filterCount(), s);
  if (k.biasValues.empty()) k.biasValues = randomFloats(static_cast<size_t>(k.numOutput), s + 1);
}

std::string describe(Conv k) {
  seed(k, 7);
  std::ostringstream o;
  o << R"({"constants": [{"name": "filter", "form": ")" << k.filterForm
    << R"(", "data": )" << jsonFloats(k.filter) << "}, "
    << R"({"name": "bias", "data": )" << jsonFloats(k.biasValues) << "}, "
    << R"({"name": "fuse", "data": [1, 2, 3, 4]}],)"
    << R"("graphs": [{"name": "net", "tensors": [)";
  const std::vector<int64_t> out =
      k.outDims.empty() ? std::vector<int64_t>{k.n, k.numOutput, k.oh(), k.ow()} : k.outDims;
  o << R"({"name": "x", "format": )" << (k.type.find("nchw_in") != std::string::npos ? 1 : k.format)
    << R"(, "dims": )" << dims({k.n, k.c, k.h, k.w}) << "},";
  o << R"({"name": "y", "format": )" << k.format << R"(, "dims": )" << dims(out) << "}";
  for (int i = 1; i < k.inputs; ++i)
    o << R"(, {"name": "a)" << i << R"(", "format": )" << k.format << R"(, "dims": )"
      << dims(out) << "}";
  if (!k.sliceDims.empty())
    o << R"(, {"name": "s", "format": )" << k.format << R"(, "dims": )" << dims(k.sliceDims)
      << "}";
  o << R"(], "inputs": ["x")";
  for (int i = 1; i < k.inputs; ++i) o << R"(, "a)" << i << R"(")";
  o << R"(], "outputs": [")" << (k.sliceDims.empty() ? "y" : "s") << R"("], "kernels": [)"
    << R"({"type": "YEW3.x86.fp32.)" << k.type << R"(", "name": "conv", "inputs": ["x")";
  for (int i = 1; i < k.inputs; ++i) o << R"(, "a)" << i << R"(")";
  o << R"(], "outputs": ["y")" << (k.sliceDims.empty() ? "" : R"(, "s")") << R"(], "isa_mask": ")"
    << k.isa << R"(", "params": {)";
  o << R"("kernel_h": )" << k.kh << R"(, "kernel_w": )" << k.kw << R"(, "stride_h": )" << k.sh
    << R"(, "stride_w": )" << k.sw << R"(, "pad_h": )" << k.ph << R"(, "pad_w": )" << k.pw
    << R"(, "dilation_h": )" << k.dh << R"(, "dilation_w": )" << k.dw << R"(, "group": )"
    << k.group << R"(, "num_output": )" << k.numOutput << R"(, "aux_flag": 1)"
    << R"(, "filter_index": "filter", "bias_index": )" << (k.bias ? R"("bias")" : "null")
    << R"(, "fuse_data_index": 2, "fuse_flags": )" << k.fuse << R"(, "fuse_word": )"
    << k.fuseWord << R"(, "output_offset": )" << k.offset << R"(, "output_image_stride": )"
    << k.imageStride << R"(, "use_original_filter": )" << k.useOriginal;
  for (int i = 0; i < 32; ++i) o << R"(, "post_op_)" << i << R"(": )" << (i ? 0 : k.postOp0);
  o << "}}]}]}";
  return o.str();
}

struct Loaded {
  std::unique_ptr<rt::Runtime> runtime;
  x86::Runtime *r = nullptr;
  x86::ConvKernel *kernel = nullptr;
};

Loaded loadFile(const ModelFile &f) {
  Loaded l;
  EXPECT_TRUE(f.ok) << f.error;
  l.runtime = createRuntimeOf(f, "net");
  l.r = dynamic_cast<x86::Runtime *>(l.runtime.get());
  if (l.r && l.r->kernels.count() == 1) l.kernel = dynamic_cast<x86::ConvKernel *>(l.r->kernels[0]);
  return l;
}

// The files written so far, by description: the refusal tables load their base model again
// after every row, and each run of the writer costs a python start.
std::map<std::string, ModelFile> &writtenFiles() {
  static std::map<std::string, ModelFile> files;
  return files;
}

// The models not yet written, through one run of the writer.
void writeAhead(const std::vector<Conv> &models) {
  std::vector<std::string> descriptions;
  for (const Conv &k : models) {
    std::string d = describe(k);
    if (!writtenFiles().count(d) &&
        std::find(descriptions.begin(), descriptions.end(), d) == descriptions.end())
      descriptions.push_back(std::move(d));
  }
  if (descriptions.empty()) return;
  std::vector<ModelFile> files = writeModels(descriptions);
  ASSERT_EQ(descriptions.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) writtenFiles()[descriptions[i]] = std::move(files[i]);
}

// A refusal table's base and changed models through one run of the writer.
template <typename Row, size_t N>
void writeAhead(const Conv &base, const Row (&rows)[N]) {
  std::vector<Conv> models{base};
  for (const Row &r : rows) {
    models.push_back(base);
    r.change(models.back());
  }
  writeAhead(models);
}

Loaded load(const Conv &k) {
  const std::string d = describe(k);
  auto it = writtenFiles().find(d);
  if (it == writtenFiles().end()) it = writtenFiles().emplace(d, writeModel(d)).first;
  return loadFile(it->second);
}

float *dataOf(rt::TensorImp *t) { return static_cast<float *>(static_cast<x86::Buffer *>(t->buffer)->data); }

// ---------------------------------------------------------------------------------------------
// The parameter block and the output shape.

TEST(ConvParam, BlockOrderAndItsLength) {
  std::vector<uint8_t> b(x86::kConvParamBytes);
  for (int i = 0; i < 19; ++i) {
    const int32_t v = 100 + i;
    memcpy(b.data() + 4 * i, &v, 4);
  }
  b[0x4c] = 0x5a;
  x86::ConvParam p{};
  EXPECT_EQ(-4, x86::readConvParam(&p, b.data(), 203));
  ASSERT_EQ(204, x86::readConvParam(&p, b.data(), 204));
  EXPECT_EQ(100, p.kernel_h);
  EXPECT_EQ(109, p.num_output);
  EXPECT_TRUE(p.aux_flag);
  EXPECT_EQ(114u, p.fuse_flags);
  EXPECT_EQ(116, p.output_offset);  // the file's 0x40
  EXPECT_EQ(117, p.output_image_stride);
  EXPECT_EQ(118, p.use_original_filter);
  EXPECT_EQ(0x5a, p.post_ops[0]);
}

// The base's eight bytes follow the block: after 204 + 7 bytes no mask is read, after 204 + 8 it
// is (a class that reads it first shows it).
TEST(ConvParam, TheIsaMaskFollowsTheBlock) {
  std::vector<uint8_t> b(212, 0);
  const int32_t one = 1;
  for (int i = 0; i < 10; ++i) memcpy(b.data() + 4 * i, &one, 4);
  const uint64_t mask = 0x41;
  memcpy(b.data() + 204, &mask, 8);
  for (uint32_t size : {211u, 212u}) {
    x86::Runtime runtime;
    auto *k = static_cast<x86::ConvKernel *>(
        runtime.createKernel("YEW3.x86.fp32.convolution.general_direct.blk1x7.n16chw"));
    ASSERT_NE(nullptr, k);
    runtime.kernels.pushBack(k);
    EXPECT_EQ(-4, k->loadPrivateData(b.data(), size)) << size;
    EXPECT_EQ(size == 212 ? (0x41 & yew::common::getCpuInfo()->flags) : 1u, k->isaMask) << size;
  }
}

// Each convolution family row's class describes itself as that row's class calling that row's
// family, and the family has a row at every level the class may call.
TEST(ConvParam, EachFamilyRowsClassCallsItsFamily) {
  const char *const rows[][3] = {
#define YEW_CONV_FAMILY(name, cls, family, ...) {"YEW3.x86.fp32." name, #cls, #family},
#include "runtime/conv_families.inc"
#undef YEW_CONV_FAMILY
  };
  x86::Runtime runtime;
  for (const auto &row : rows) {
    SCOPED_TRACE(row[0]);
    auto *k = static_cast<x86::ConvKernel *>(runtime.createKernel(row[0]));
    ASSERT_NE(nullptr, k);
    runtime.kernels.pushBack(k);
    const x86::ConvClassInfo &info = k->info();
    EXPECT_STREQ(row[1], info.className);
    EXPECT_STREQ(row[2], info.family);
    for (uint64_t level : info.levels) {
      if (level) {
        EXPECT_NE(nullptr, x86::findConvFamily(info.family, level)) << level;
      }
    }
    if (info.untested) {
      EXPECT_NE(nullptr, x86::findConvFamily(info.family, info.untested));
    }
  }
}

struct ShapeRow {
  int h, kh, ph, sh, dh, want;  // want -1: refused
};

TEST(ConvParam, OutputShapeTruncatesTowardZeroAndRefusesNegativeExtents) {
  const ShapeRow rows[] = {
      {6, 1, 0, 1, 1, 6},   // 1x1 keeps the plane
      {7, 3, 1, 2, 1, 4},   // (2 - 0 + 7 - 3) / 2 + 1
      {5, 3, 0, 1, 2, 1},   // dilation 2 covers 5 rows: exact fit
      {4, 3, 0, 1, 2, 0},   // one past: (4 - 5) / 1 + 1 = 0
      {1, 3, 0, 2, 1, 0},   // (1 - 3) / 2 truncates to 0
      {1, 5, 0, 1, 1, -1},  // -4 / 1 + 1 = -3
  };
  for (const ShapeRow &s : rows) {
    SCOPED_TRACE("h " + std::to_string(s.h) + " k " + std::to_string(s.kh));
    x86::Runtime runtime;
    auto *k = static_cast<x86::ConvKernel *>(runtime.createKernel("YEW3.x86.fp32.convolution.gemm"));
    ASSERT_NE(nullptr, k);
    runtime.kernels.pushBack(k);
    x86::Tensor in, out;
    setShape4d(in.shape, 2, 3, s.h, 9);
    ASSERT_EQ(0, k->addInput(&in));
    ASSERT_EQ(0, k->addOutput(&out));
    k->param = {};
    k->param.kernel_h = s.kh;
    k->param.kernel_w = 1;
    k->param.stride_h = s.sh;
    k->param.stride_w = 1;
    k->param.pad_h = s.ph;
    k->param.dilation_h = s.dh;
    k->param.dilation_w = 1;
    k->param.num_output = 5;
    EXPECT_EQ(s.want < 0 ? -11 : 0, x86::reshapeConv(k->param, k));
    if (s.want >= 0) {
      EXPECT_EQ(s.want, out.shape.dims[2]);
      EXPECT_EQ(5, out.shape.dims[1]);
      EXPECT_EQ(9, out.shape.dims[3]);
    }
  }
}

// The channel-slice fields count elements and follow the plane: 56x56 -> 28x28; a field that is
// no multiple of the old plane leaves both alone; an old plane of 0 is refused.
TEST(ConvParam, SliceFieldsFollowThePlaneSize) {
  struct Row {
    int offset, stride, code, wantOffset, wantStride;
  } rows[] = {
      {32 * 56 * 56, 128 * 56 * 56, 0, 32 * 28 * 28, 128 * 28 * 28},
      {32 * 56 * 56 + 1, 128 * 56 * 56, -1, 32 * 56 * 56 + 1, 128 * 56 * 56},
      {32 * 56 * 56, 128 * 56 * 56 + 56, -1, 32 * 56 * 56, 128 * 56 * 56 + 56},
  };
  for (const Row &row : rows) {
    x86::Runtime runtime;
    auto *k = static_cast<x86::ConvKernel *>(runtime.createKernel("YEW3.x86.fp32.convolution.gemm"));
    runtime.kernels.pushBack(k);
    x86::Tensor in, out;
    setShape4d(in.shape, 1, 8, 28, 28);
    setShape4d(out.shape, 1, 32, 56, 56);
    k->addInput(&in);
    k->addOutput(&out);
    k->param = {};
    k->param.kernel_h = k->param.kernel_w = 1;
    k->param.stride_h = k->param.stride_w = k->param.dilation_h = k->param.dilation_w = 1;
    k->param.num_output = 32;
    k->param.fuse_flags = x86::kFuseSlice;
    k->param.output_offset = row.offset;
    k->param.output_image_stride = row.stride;
    EXPECT_EQ(row.code, x86::reshapeConv(k->param, k));
    EXPECT_EQ(row.wantOffset, k->param.output_offset);
    EXPECT_EQ(row.wantStride, k->param.output_image_stride);
    // After an empty output there is no plane to divide by.
    setShape4d(in.shape, 1, 8, 0, 28);
    ASSERT_EQ(row.code, x86::reshapeConv(k->param, k));
    EXPECT_EQ(0, out.shape.dims[2]);
    EXPECT_EQ(-11, x86::reshapeConv(k->param, k));
  }
}

// ---------------------------------------------------------------------------------------------
// The built families through whole models.

struct ModelRun {
  std::vector<float> input, out;
  int32_t code = 0;
};

ModelRun runModel(const Conv &k, unsigned seedValue, const ModelFile *file = nullptr) {
  ModelRun r;
  Loaded l = file ? loadFile(*file) : load(k);
  if (!l.kernel) {
    r.code = 1;
    ADD_FAILURE() << "no runtime";
    return r;
  }
  r.input = randomFloats(static_cast<size_t>(k.n) * k.c * k.h * k.w, seedValue);
  if ((r.code = l.runtime->prepare()) != 0) return r;
  l.runtime->getInput(0)->importNchw(r.input.data());
  if ((r.code = l.runtime->run()) != 0) return r;
  r.out.resize(static_cast<size_t>(k.n) * k.numOutput * k.oh() * k.ow());
  l.runtime->getOutput(0)->exportNchw(r.out.data());
  return r;
}

// The family's own entry on the same data, with the ReLU pass.
std::vector<float> entryResult(Conv k, const std::vector<float> &input) {
  namespace gen = yew::generated;
  seed(k, 7);
  const int cin = k.c / k.group, cout = k.numOutput / k.group;
  std::vector<float> out(static_cast<size_t>(k.n) * k.numOutput * k.oh() * k.ow());
  std::vector<float> bias = k.bias ? k.biasValues : std::vector<float>(k.numOutput, 0.0f);
  if (k.type == "convolution.direct") {
    std::vector<float> packed(gen::conv_direct_packed_filter_bytes(k.c, k.numOutput, k.kh, k.kw) / 4);
    gen::conv_direct_pack_filter(k.filter.data(), k.numOutput, k.c, k.kh, k.kw, k.sh, k.sw, packed.data());
    std::vector<float> ws(gen::conv_direct_workspace_bytes(k.h, k.w, cin, k.sh, k.sw, k.ph, k.pw, k.kh, k.kw, cout) / 4 + 16);
    gen::conv_direct_execute(input.data(), k.n, k.group, k.h, k.w, cin, k.sh, k.sw, k.ph, k.pw, 0,
                             packed.data(), k.kh, k.kw, cout, ws.data(), out.data(), bias.data());
  } else if (k.type == "convolution.ds") {
    std::vector<float> packed(gen::conv_ds_packed_filter_bytes(k.kh, k.kw, k.group) / 4);
    gen::conv_ds_pack_filter(k.filter.data(), k.kh, k.kw, k.group, packed.data());
    int32_t flag = 0, bytes = 0;
    gen::conv_ds_workspace_bytes(k.h, k.w, k.kh, k.kw, k.sh, k.sw, k.ph, k.pw, k.group, &flag, &bytes);
    // The entry's tiles are stored aligned.
    std::vector<float> ws(bytes / 4 + 16);
    float *aligned = reinterpret_cast<float *>((reinterpret_cast<uintptr_t>(ws.data()) + 63) & ~uintptr_t{63});
    gen::conv_ds_execute(k.n, k.group, k.h, k.w, k.oh(), k.ow(), k.kh, k.kw, k.ph, k.pw, k.sh, k.sw,
                         input.data(), 0, packed.data(), bias.data(), aligned, out.data());
  } else {
    const yew_ref::ConvShape s{k.n, k.group, cin, cout, k.h, k.w, k.kh, k.kw, k.sh, k.sw, k.ph, k.pw};
    out = yew_ref::implicitConv(s, input.data(), k.filter.data(), bias.data());
  }
  if (k.fuse & 1)
    for (float &v : out) v = v > 0.0f ? v : 0.0f;
  return out;
}

// The stored filter in the family's packed form, for use_original_filter 0.
std::vector<float> packedForm(Conv k) {
  namespace gen = yew::generated;
  seed(k, 7);
  const int cin = k.c / k.group, cout = k.numOutput / k.group;
  std::vector<float> p;
  if (k.type == "convolution.direct") {
    p.resize(gen::conv_direct_packed_filter_bytes(k.c, k.numOutput, k.kh, k.kw) / 4);
    gen::conv_direct_pack_filter(k.filter.data(), k.numOutput, k.c, k.kh, k.kw, k.sh, k.sw, p.data());
  } else if (k.type == "convolution.ds") {
    p.resize(gen::conv_ds_packed_filter_bytes(k.kh, k.kw, k.group) / 4);
    gen::conv_ds_pack_filter(k.filter.data(), k.kh, k.kw, k.group, p.data());
  } else if (k.type == "convolution.general_direct") {
    const int32_t g = k.group, ci = cin, co = cout, kh = k.kh, kw = k.kw;
    p.resize(gen::conv_general_direct_packed_filter_bytes(&g, &ci, &co, &kh, &kw) / 4);
    gen::conv_general_direct_pack_filter(k.filter.data(), &g, &co, &ci, &kh, &kw, p.data());
  } else {
    p.resize(gen::conv_implict_gemm_packed_filter_bytes(cin, cout, k.kh, k.kw, k.group) / 4);
    gen::conv_implict_gemm_pack_filter(k.filter.data(), cout, cin, k.kh, k.kw, k.group, k.sh, k.sw, p.data());
  }
  return p;
}

// Shapes with the tails of each family: output channels past the 8/16/32 blocks, widths past the
// tiles, both strides, pads 0 to 2, groups, one and two images.
std::vector<Conv> familyShapes() {
  std::vector<Conv> v;
  const int directOut[] = {1, 9, 33}, directW[] = {5, 13, 17};
  for (int i = 0; i < 6; ++i) {
    Conv k;
    k.type = "convolution.direct";
    k.kh = k.kw = i % 2 ? 5 : 3;
    k.sh = k.sw = 1 + (i / 2) % 2;
    k.ph = k.pw = i % 3;
    k.c = 1 + i;
    k.numOutput = directOut[i % 3];
    k.w = directW[i % 3];
    k.h = 6 + i;
    k.n = 1 + i % 2;
    v.push_back(k);
  }
  const int dsC[] = {1, 8, 13};
  for (int i = 0; i < 6; ++i) {
    Conv k;
    k.type = "convolution.ds";
    k.c = k.group = k.numOutput = dsC[i % 3];
    k.sh = k.sw = 1 + i % 2;
    k.ph = k.pw = (i / 2) % 2;
    k.w = 7 + 3 * i;
    k.h = 5 + i;
    k.n = 1 + (i / 3);
    v.push_back(k);
  }
  const int igOut[] = {1, 16, 17}, igK[] = {1, 3, 5};
  for (int i = 0; i < 6; ++i) {
    Conv k;
    k.type = "convolution.implict_gemm";
    k.group = 1 + i % 2;
    k.c = k.group * (1 + 2 * i);
    k.numOutput = k.group * igOut[i % 3];
    k.kh = igK[i % 3];
    k.kw = igK[(i + 1) % 3];
    k.sh = 1 + i % 2;
    k.sw = 1 + (i / 2) % 2;
    k.ph = i % 3;
    k.pw = (i + 1) % 3;
    k.h = 6 + i;
    k.w = 5 + 2 * i;
    k.n = 1 + i % 2;
    v.push_back(k);
  }
  return v;
}

std::string label(const Conv &k) {
  std::ostringstream o;
  o << k.type << " n " << k.n << " c " << k.c << " -> " << k.numOutput << " g " << k.group << " "
    << k.h << "x" << k.w << " k " << k.kh << "x" << k.kw << " s " << k.sh << "," << k.sw << " p "
    << k.ph << "," << k.pw << " relu " << (k.fuse & 1) << " original " << k.useOriginal;
  return o.str();
}

// Packed at load and stored packed, ReLU fused and not: the family's entry bit for bit.
TEST(ConvBuiltFamilies, ModelsEqualTheirFamilyBitForBit) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  std::vector<Conv> cases, stored;
  unsigned s = 100;
  for (Conv k : familyShapes())
    for (int original : {1, 0})
      for (uint32_t fuse : {0u, 1u}) {
        k.useOriginal = original;
        k.fuse = fuse;
        k.filter.clear();
        k.biasValues.clear();
        seed(k, s += 10);
        cases.push_back(k);
        if (!original) k.filter = packedForm(k);
        stored.push_back(k);
      }
  std::vector<std::string> descriptions;
  for (const Conv &k : stored) descriptions.push_back(describe(k));
  const std::vector<ModelFile> files = writeModels(descriptions);
  ASSERT_EQ(cases.size(), files.size());
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(label(cases[c]));
    const ModelRun r = runModel(stored[c], 5 + c, &files[c]);
    ASSERT_EQ(0, r.code);
    const std::vector<float> want = entryResult(cases[c], r.input);
    ASSERT_EQ(want.size(), r.out.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(sameValue(want[i], r.out[i])) << i;
  }
}

// No bias in the model: the families read num_output zeros.
TEST(ConvBuiltFamilies, AMissingBiasIsZeros) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (const char *type : {"convolution.direct", "convolution.ds", "convolution.implict_gemm"}) {
    Conv k;
    k.type = type;
    if (k.type == "convolution.ds") k.c = k.group = k.numOutput = 8;
    k.bias = false;
    seed(k, 3);
    SCOPED_TRACE(type);
    const ModelRun r = runModel(k, 4);
    ASSERT_EQ(0, r.code);
    const std::vector<float> want = entryResult(k, r.input);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(sameValue(want[i], r.out[i])) << i;
  }
}

TEST(ConvBuiltFamilies, AgreeWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  std::vector<Conv> shapes = familyShapes();
  std::vector<ModelRun> runs;
  std::vector<yew_gen_test::TorchConv> convs;
  std::vector<std::string> descriptions;
  unsigned s = 500;
  for (Conv &k : shapes) {
    seed(k, s += 10);
    descriptions.push_back(describe(k));
  }
  const std::vector<ModelFile> files = writeModels(descriptions);
  ASSERT_EQ(shapes.size(), files.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    runs.push_back(runModel(shapes[i], 3 + i, &files[i]));
    ASSERT_EQ(0, runs.back().code) << label(shapes[i]);
  }
  for (size_t i = 0; i < shapes.size(); ++i) {
    const Conv &k = shapes[i];
    convs.push_back({k.n, k.group, k.c / k.group, k.numOutput / k.group, k.h, k.w, k.kh, k.kw,
                     k.sh, k.sw, k.ph, k.pw, &runs[i].input, &shapes[i].filter,
                     &shapes[i].biasValues});
  }
  const std::vector<yew_x86_test::Values> ref = yew_gen_test::torchConv2d(convs);
  if (HasFatalFailure()) return;
  ASSERT_EQ(2u, ref.size());
  size_t at = 0;
  for (size_t i = 0; i < shapes.size(); ++i)
    for (float v : runs[i].out) {
      ASSERT_LT(at, ref[0].size());
      ASSERT_NEAR(ref[0][at], v, 1e-5 * (1.0 + ref[1][at])) << label(shapes[i]) << " at " << at;
      ++at;
    }
  EXPECT_EQ(ref[0].size(), at);
}

// ---------------------------------------------------------------------------------------------
// Refusals at load and at reshape.

TEST(ConvChecks, UnbuiltFamiliesRefuseToLoadNamingTheFamily) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  // The blocked families that only pack: a model of theirs is refused, never run to stale output.
  struct Unbuilt {
    const char *type, *family;
    int useOriginal;
  } unbuilt[] = {
      {"convolution.direct.f1s1.blk1x9.n16chw", "conv_n16chw_direct_f1s1_blk1x9", 1},
      {"convolution.general_direct.blk1x14.n16chw", "conv_nchw16_general_direct_blk1x14", 1},
      {"convolution.fc.n16chw", "fc_n16chw", 0},
  };
  for (const Unbuilt &u : unbuilt) {
    yew_runtime_test::Logs logs;
    Conv k;
    k.type = u.type;
    k.useOriginal = u.useOriginal;
    EXPECT_EQ(nullptr, load(k).runtime) << u.type;
    bool named = false;
    for (const auto &rec : logs.records)
      named |= rec.level == 4 && rec.text.find(std::string("the generated family ") + u.family +
                                               " is not built") != std::string::npos;
    std::string all;
    for (const auto &rec : logs.records) all += rec.text + "\n";
    EXPECT_TRUE(named) << u.type << "\n" << all;
    k.type = "convolution.implict_gemm";
    k.useOriginal = 1;
    EXPECT_NE(nullptr, load(k).kernel) << "after " << u.type;
  }
  // No admitted level: the class loads, then execute refuses and asks for no workspace.
  Conv general;
  general.type = "convolution.general_direct";
  general.isa = "0x40";
  Loaded l = load(general);
  ASSERT_NE(nullptr, l.kernel);
  EXPECT_EQ(0u, l.kernel->getWorkspaceSize());
  EXPECT_EQ(-10, l.kernel->execute());
}

// A family row without a packer cannot take an unpacked filter, which lives only while loading.
TEST(ConvChecks, AnUnpackedFilterNeedsAPacker) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  x86::ConvFamilyRow *row = x86::findConvFamily("conv_implict_gemm", 0x100);
  ASSERT_NE(nullptr, row);
  const x86::ConvFamilyRow saved = *row;
  row->pack = nullptr;
  Conv k;
  EXPECT_EQ(nullptr, load(k).runtime);
  *row = saved;
  EXPECT_NE(nullptr, load(k).kernel);
}

TEST(ConvChecks, MalformedBlocksAndConstantsAreRefusedAtLoad) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    const char *what;
    void (*change)(Conv &);
  } rows[] = {
      {"stride 0", [](Conv &k) { k.sh = 0; k.outDims = {1, 4, 8, 8}; }},
      {"negative pad", [](Conv &k) { k.pw = -1; }},
      {"group 0", [](Conv &k) { k.filter = randomFloats(108, 1); k.group = 0; }},
      {"channels not in groups", [](Conv &k) { k.group = 2; k.numOutput = 4; }},
      {"filter one short", [](Conv &k) { k.filter = randomFloats(k.filterCount() - 1, 1); }},
      {"filter one long", [](Conv &k) { k.filter = randomFloats(k.filterCount() + 1, 1); }},
      {"bias one short", [](Conv &k) { k.biasValues = randomFloats(k.numOutput - 1, 1); }},
      {"stored packed filter one short", [](Conv &k) {
         k.useOriginal = 0;
         k.filter = packedForm(k);
         k.filter.pop_back();
       }},
      {"depthwise with other output channels", [](Conv &k) {
         k.type = "convolution.ds";
         k.c = k.group = 4;
         k.numOutput = 8;
       }},
  };
  for (const Row &row : rows) {
    Conv k;
    row.change(k);
    EXPECT_EQ(nullptr, load(k).runtime) << row.what;
  }
  Conv exact;
  exact.useOriginal = 0;
  exact.filter = packedForm(exact);
  EXPECT_NE(nullptr, load(exact).kernel) << "stored packed filter, exact fit";
}

// Reshapes the entries cannot follow: another channel count than packing used, a dilation the
// family does not compute, an output shape nobody reshaped.
TEST(ConvChecks, ShapesTheFamilyCannotServeAreRefused) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  Conv k;
  k.type = "convolution.direct";
  Loaded l = load(k);
  ASSERT_NE(nullptr, l.kernel);
  rt::Tensor *in = l.runtime->getInput(0);
  setShape4d(in->shape, 1, 4, 8, 8);
  EXPECT_EQ(-11, l.runtime->prepare());
  setShape4d(in->shape, 2, 3, 12, 10);
  ASSERT_EQ(0, l.runtime->prepare());
  // The output changed behind the kernel's back: execute refuses to write past it.
  setShape4d(l.kernel->inputs[0]->shape, 2, 3, 24, 10);
  EXPECT_EQ(-11, l.kernel->execute());

  Conv d;
  d.type = "convolution.ds";
  d.c = d.group = d.numOutput = 8;
  d.dh = 2;
  Loaded ld = load(d);
  ASSERT_NE(nullptr, ld.kernel);
  EXPECT_EQ(-11, ld.runtime->prepare());
}

// ---------------------------------------------------------------------------------------------
// The blocked classes' records through a recording family.

struct Recorded {
  int calls = 0, packs = 0;
  x86::ConvCall call{};
  std::vector<uint8_t> record;
  std::vector<const float *> addends;
} recorded;
size_t recordBytes = 0;

void recordExecute(const x86::ConvCall &call) {
  ++recorded.calls;
  recorded.call = call;
  const uint8_t *r = static_cast<const uint8_t *>(call.record);
  recorded.record.assign(r, r + (r ? recordBytes : 0));
}
int64_t recordWorkspace(const x86::ConvCall &) { return 256; }
void recordPack(const x86::ConvCall &call, const float *source, float *destination) {
  ++recorded.packs;
  const size_t count = static_cast<size_t>(call.param->num_output) * call.cin * call.param->kernel_h *
                       call.param->kernel_w;
  for (size_t i = 0; i < count; ++i) destination[i] = source[i] + 1000.0f;
}
int64_t recordPacked(const x86::ConvCall &call) {
  return static_cast<int64_t>(call.param->num_output) * call.cin * call.param->kernel_h *
         call.param->kernel_w * 4;
}

// Installs the recording family in a row of the table while it lives.
struct Recording {
  Recording(const char *family, uint64_t level, size_t bytes)
      : row(x86::findConvFamily(family, level)) {
    EXPECT_NE(nullptr, row) << family;
    saved = *row;
    row->execute = recordExecute;
    row->workspaceBytes = recordWorkspace;
    row->pack = recordPack;
    row->packedBytes = recordPacked;
    recorded = Recorded();
    recordBytes = bytes;
  }
  ~Recording() { *row = saved; }
  x86::ConvFamilyRow *row;
  x86::ConvFamilyRow saved;
};

template <class T>
T recordAs() {
  T t{};
  EXPECT_EQ(sizeof(T), recorded.record.size());
  if (recorded.record.size() == sizeof(T)) memcpy(&t, recorded.record.data(), sizeof(T));
  return t;
}

Conv blocked(const char *type) {
  Conv k;
  k.type = type;
  k.format = 4;
  k.c = 16;
  k.numOutput = 16;
  k.h = k.w = 8;
  return k;
}

TEST(ConvFusionRecords, Blk1x7CarriesAllThreeBitsAndEveryAddend) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  Recording rec("conv_n16chw_general_direct_blk1x7", 0x100, sizeof(x86::FusionArgs));
  Conv k = blocked("convolution.general_direct.blk1x7.n16chw");
  k.fuse = 0x23;
  k.inputs = 3;
  k.fuseWord = 77;
  k.postOp0 = 0xabcd;
  k.offset = 16 * 64;
  k.imageStride = 48 * 64;
  k.sliceDims = {1, 48, 8, 8};
  k.useOriginal = 0;  // the FMA level packs whatever the flag says
  Loaded l = load(k);
  ASSERT_NE(nullptr, l.kernel);
  EXPECT_EQ(1, recorded.packs);
  ASSERT_EQ(0, l.runtime->prepare());
  ASSERT_EQ(0, l.runtime->run());
  ASSERT_EQ(1, recorded.calls);
  const x86::FusionArgs a = recordAs<x86::FusionArgs>();
  EXPECT_EQ(0x23, a.flags);
  EXPECT_EQ(0xabcd, a.postOp);
  EXPECT_EQ(2, a.addendCount);
  ASSERT_NE(nullptr, a.addends);
  EXPECT_EQ(dataOf(l.kernel->inputs[1]), a.addends[0]);
  EXPECT_EQ(dataOf(l.kernel->inputs[2]), a.addends[1]);
  EXPECT_EQ(77, a.fuseWord);
  ASSERT_NE(nullptr, a.fuseData);
  EXPECT_EQ(3.0f, a.fuseData[2]);
  EXPECT_EQ(48 * 64, a.outputImageStride);
  EXPECT_EQ(dataOf(l.kernel->outputs[1]) + 16 * 64, recorded.call.output);
  EXPECT_EQ(l.kernel->packedFilter, recorded.call.filter);
  EXPECT_EQ(16, recorded.call.cin);
  // A smaller input: the stride follows the plane (8x8 -> 4x4).
  for (rt::TensorImp *t : {l.kernel->inputs[0], l.kernel->inputs[1], l.kernel->inputs[2]})
    setShape4d(t->shape, 1, 16, 4, 4);
  setShape4d(l.kernel->inputs[0]->shape, 1, 16, 4, 4);
  setShape4d(l.kernel->outputs[1]->shape, 1, 48, 4, 4);
  ASSERT_EQ(0, l.runtime->prepare());
  ASSERT_EQ(0, l.runtime->run());
  EXPECT_EQ(48 * 16, recordAs<x86::FusionArgs>().outputImageStride);
  EXPECT_EQ(dataOf(l.kernel->outputs[1]) + 16 * 16, recorded.call.output);
}

// Bit 5 needs a destination that holds every image's slice; bit 1 an addend of the output's shape.
// Without bit 1 the long form still carries the post-op word, and no addends.
TEST(ConvFusionRecords, PostOpWithoutTheAddition) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  Recording rec("conv_n16chw_general_direct_blk1x7", 0x100, sizeof(x86::FusionArgs));
  Conv k = blocked("convolution.general_direct.blk1x7.n16chw");
  k.fuse = 1;
  k.postOp0 = 9;
  Loaded l = load(k);
  ASSERT_NE(nullptr, l.kernel);
  ASSERT_EQ(0, l.runtime->prepare());
  ASSERT_EQ(0, l.runtime->run());
  const x86::FusionArgs a = recordAs<x86::FusionArgs>();
  EXPECT_EQ(1, a.flags);
  EXPECT_EQ(9, a.postOp);
  EXPECT_EQ(0, a.addendCount);
  EXPECT_EQ(nullptr, a.addends);
  EXPECT_EQ(nullptr, a.fuseData);
  EXPECT_EQ(0, a.outputImageStride);
  EXPECT_EQ(dataOf(l.kernel->outputs[0]), recorded.call.output);
}

TEST(ConvFusionRecords, SlicesAndAddendsMustFit) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  Recording rec("conv_n16chw_general_direct_blk1x7", 0x100, sizeof(x86::FusionArgs));
  struct Row {
    std::vector<int64_t> slice;
    int offset, stride, code;
  } rows[] = {
      {{2, 48, 8, 8}, 32 * 64, 48 * 64, 0},         // exact fit of the last image's slice
      {{2, 48, 8, 8}, 32 * 64 + 16, 48 * 64, -4},  // not whole blocks: refused at load
      {{2, 48, 8, 8}, 33 * 64, 48 * 64, -4},       // the last image one plane past: no block
      {{2, 48, 8, 8}, 48 * 64, 48 * 64, -11},      // the last image one block past
      {{2, 48, 8, 8}, 32 * 64, 49 * 64, -4},       // the image stride one plane past: no block
      {{2, 48, 8, 8}, 32 * 64, 64 * 64, -11},      // the image stride one block past
      {{2, 48, 8, 8}, -64, 48 * 64, -4},           // before the destination, not a block
      {{2, 48, 8, 8}, -1024, 48 * 64, -11},        // one block before the destination
  };
  for (const Row &row : rows) {
    Conv k = blocked("convolution.general_direct.blk1x7.n16chw");
    k.n = 2;
    k.fuse = 0x20;
    k.sliceDims = row.slice;
    k.offset = row.offset;
    k.imageStride = row.stride;
    if (row.code == -4) {
      EXPECT_EQ(nullptr, load(k).runtime) << row.offset << " " << row.stride;
      continue;
    }
    Loaded l = load(k);
    ASSERT_NE(nullptr, l.kernel);
    EXPECT_EQ(row.code, l.runtime->prepare()) << row.offset << " " << row.stride;
  }
  Conv k = blocked("convolution.general_direct.blk1x7.n16chw");
  k.fuse = 2;
  k.inputs = 2;
  k.outDims = {1, 16, 8, 8};
  Loaded ok = load(k);
  EXPECT_NE(nullptr, ok.kernel) << "addend of the output's shape";
  k.inputs = 1;
  EXPECT_EQ(nullptr, load(k).runtime) << "bit 1 without an addend";
}

TEST(ConvFusionRecords, EachBlockedRecordForm) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  {
    Recording rec("conv_n16chw_direct_f1s1_blk1x6", 0x100, sizeof(x86::DirectFusionArgs));
    Conv k = blocked("convolution.direct.f1s1.blk1x6.n16chw");
    k.kh = k.kw = 1;
    k.ph = k.pw = 0;
    k.fuse = 3;
    k.inputs = 2;
    Loaded l = load(k);
    ASSERT_NE(nullptr, l.kernel);
    ASSERT_EQ(0, l.runtime->prepare());
    ASSERT_EQ(0, l.runtime->run());
    const x86::DirectFusionArgs a = recordAs<x86::DirectFusionArgs>();
    EXPECT_EQ(3, a.flags);
    EXPECT_EQ(-1, a.reserved);
    EXPECT_EQ(-1, a.storeMode);
    EXPECT_EQ(dataOf(l.kernel->inputs[1]), a.addend);
    EXPECT_EQ(0, a.outputImageStride);
    EXPECT_EQ(1, recorded.packs) << "packed when use_original_filter is set";
  }
  {
    Recording rec("conv_n16chw_general_direct_blk2x3_dilation", 0x100,
                  sizeof(x86::DilationFusionArgs));
    Conv k = blocked("convolution.general_direct.blk2x3.dilation.n16chw");
    k.dh = k.dw = 2;
    k.ph = k.pw = 2;
    k.fuse = 0x22;
    k.inputs = 2;
    k.offset = 0;
    k.imageStride = 32 * 64;
    k.sliceDims = {1, 32, 8, 8};
    Loaded l = load(k);
    ASSERT_NE(nullptr, l.kernel);
    ASSERT_EQ(0, l.runtime->prepare());
    ASSERT_EQ(0, l.runtime->run());
    const x86::DilationFusionArgs a = recordAs<x86::DilationFusionArgs>();
    EXPECT_EQ(0x22, a.flags);
    EXPECT_EQ(dataOf(l.kernel->inputs[1]), a.addend);
    EXPECT_EQ(32 * 64, a.outputImageStride);
    // Three inputs at the FMA level: the dilated family takes one addend only.
    k.inputs = 3;
    Loaded three = load(k);
    ASSERT_NE(nullptr, three.kernel);
    ASSERT_EQ(0, three.runtime->prepare());
    const int calls = recorded.calls;
    EXPECT_EQ(-10, three.runtime->run());
    EXPECT_EQ(calls, recorded.calls);
  }
  {
    Recording rec("conv_n16chw_general_direct_blk1x6_nchw_in", 0x100, sizeof(x86::FusionArgsShort));
    Conv k = blocked("convolution.general_direct.blk1x6.nchw_in.n16chw");
    k.c = 3;
    k.fuse = 1;
    Loaded l = load(k);
    ASSERT_NE(nullptr, l.kernel);
    ASSERT_EQ(0, l.runtime->prepare());
    ASSERT_EQ(0, l.runtime->run());
    const x86::FusionArgsShort a = recordAs<x86::FusionArgsShort>();
    EXPECT_EQ(1, a.flags);
    EXPECT_EQ(0, a.addendCount);
    EXPECT_EQ(nullptr, a.addends);
    // An n16chw input: -10 and the family is not called.
    l.kernel->inputs[0]->shape.dataFormat = rt::kFormatN16chw;
    const int calls = recorded.calls;
    EXPECT_EQ(-10, l.kernel->execute());
    EXPECT_EQ(calls, recorded.calls);
  }
}

TEST(ConvFusionRecords, LoadRefusalsOfTheBlockedClasses) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  Recording rec("conv_n16chw_general_direct_blk1x7", 0x100, sizeof(x86::FusionArgs));
  Conv k = blocked("convolution.general_direct.blk1x7.n16chw");
  k.isa = "0x1";
  EXPECT_EQ(nullptr, load(k).runtime) << "blk1x7 with mask 1";
  k.isa = "0x141";
  EXPECT_NE(nullptr, load(k).kernel);

  yew_runtime_test::Logs logs;
  Conv fc = blocked("convolution.fc.n16chw");
  fc.kh = fc.kw = 8;
  fc.ph = fc.pw = 0;
  fc.useOriginal = 1;
  EXPECT_EQ(nullptr, load(fc).runtime);
  bool logged = false;
  for (const auto &r : logs.records)
    logged |= r.text.find("use_original_filter is not supported by conv_n16chw_fc_kernel") !=
              std::string::npos;
  EXPECT_TRUE(logged);
  bool failed = false;
  for (const auto &r : logs.records)
    failed |= r.text.find("private data failed: -1") != std::string::npos;
  EXPECT_TRUE(failed) << "the load fails with -1";
}

// ---------------------------------------------------------------------------------------------
// The general direct family: models against the bias-first chain, its levels and its refusals.

Conv generalDirect(int K, int S, int group, int cPer, int outPer, int w, uint32_t fuse) {
  Conv k;
  k.type = "convolution.general_direct";
  k.isa = "0x100";
  k.kh = k.kw = K;
  k.sh = k.sw = S;
  k.ph = k.pw = K / 2;
  k.group = group;
  k.c = cPer * group;
  k.numOutput = outPer * group;
  k.h = 2 * K;
  k.w = w;
  k.fuse = fuse;
  return k;
}

// The model's output against the bias-first chain of its own data (ReLU with bit 0).
void expectChainBits(Conv k, const std::vector<float> *input = nullptr) {
  seed(k, 11);
  Loaded l = load(k);
  ASSERT_NE(nullptr, l.kernel) << describe(k);
  ASSERT_EQ(0, l.runtime->prepare());
  std::vector<float> in = input ? *input : randomFloats(static_cast<size_t>(k.n) * k.c * k.h * k.w, 3);
  l.runtime->getInput(0)->importNchw(in.data());
  ASSERT_EQ(0, l.runtime->run());
  std::vector<float> out(static_cast<size_t>(k.n) * k.numOutput * k.oh() * k.ow());
  l.runtime->getOutput(0)->exportNchw(out.data());
  yew_conv_kit::ConvCase c{k.c / k.group, k.numOutput / k.group, k.h, k.w, k.kh, k.kw};
  c.sh = k.sh, c.sw = k.sw, c.ph = k.ph, c.pw = k.pw, c.groups = k.group, c.N = k.n;
  const std::vector<float> want =
      yew_conv_kit::biasFirstReference(c, in.data(), k.filter.data(), k.biasValues.data(), k.fuse & 1);
  ASSERT_EQ(want.size(), out.size());
  for (size_t i = 0; i < out.size(); ++i)
    ASSERT_TRUE(sameValue(out[i], want[i])) << c.name() << " relu " << (k.fuse & 1) << " at " << i;
}

TEST(ConvGeneralDirect, ModelsGiveTheChainsBits) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  int i = 0;
  for (int K = 1; K <= 11; K += 2)
    for (int S = 1; S <= 2; ++S, ++i) expectChainBits(generalDirect(K, S, 3, 2, 5 + 6 * (i % 3), 7 + i, 0));
  // Fused ReLU at 9 and 11, output widths of every remainder 1..5 mod 6.
  for (int K : {9, 11})
    for (int S = 1; S <= 2; ++S)
      for (int r = 1; r <= 5; ++r) {
        Conv k = generalDirect(K, S, 1, 3, 17, 1, 1);
        while (k.ow() % 6 != r) ++k.w;
        expectChainBits(k);
      }
  // The filter stored packed (use_original_filter 0) gives the same bits.
  Conv packed = generalDirect(3, 1, 3, 2, 7, 13, 1);
  seed(packed, 11);
  const std::vector<float> plain = packed.filter;
  packed.useOriginal = 0;
  packed.filter = packedForm(packed);
  Loaded l = load(packed);
  ASSERT_NE(nullptr, l.kernel);
  packed.useOriginal = 1;
  packed.filter = plain;
  expectChainBits(packed);
}

// A NaN in the input and infinite weights that meet the padding's zeros: the chain's NaN, which
// the ReLU stores as +0.
TEST(ConvGeneralDirect, ReluOfNaNInputsAndInfiniteWeightsOverThePadding) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int K : {9, 11})
    for (uint32_t fuse : {0u, 1u}) {
      Conv k = generalDirect(K, 2, 1, 2, 9, 15, fuse);
      seed(k, 11);
      for (size_t i = 0; i < k.filter.size(); i += 37) k.filter[i] = i % 2 ? INFINITY : -INFINITY;
      std::vector<float> in = randomFloats(static_cast<size_t>(k.c) * k.h * k.w, 5);
      in[k.w + 3] = NAN;
      expectChainBits(k, &in);
    }
}

// Levels: the runtime keeps the mask's bits the processor has, and none offers 0x1000.
TEST(ConvGeneralDirect, MasksChooseTheFmaLevelOrNone) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  Conv k = generalDirect(3, 1, 1, 2, 5, 9, 1);
  k.isa = "0x1100";
  expectChainBits(k);
  for (const char *mask : {"0x1000", "0x0"}) {
    k.isa = mask;
    Loaded l = load(k);
    ASSERT_NE(nullptr, l.kernel) << mask;
    ASSERT_EQ(0, l.runtime->prepare()) << mask;
    EXPECT_EQ(-10, l.runtime->run()) << mask;
  }
}

// The load of a kernel given its tensors directly (no model holds such data), with the first
// ten fields of its block at mask 0x100: a what starting "fits: " passes the checks and no log
// names the rest of it (its missing constants refuse it later); anything else is refused (-4)
// naming what.
void expectBareLoad(const char *type, std::vector<int64_t> inDims, std::vector<int64_t> outDims,
                    const int32_t (&fields)[10], const char *what) {
  yew_runtime_test::Logs logs;
  x86::Runtime runtime;
  auto *k = static_cast<x86::ConvKernel *>(runtime.createKernel(type));
  ASSERT_NE(nullptr, k);
  runtime.kernels.pushBack(k);
  x86::Tensor in, out;
  setShape4d(in.shape, inDims[0], inDims[1], inDims[2], inDims[3]);
  setShape4d(out.shape, outDims[0], outDims[1], outDims[2], outDims[3]);
  ASSERT_EQ(0, k->addInput(&in));
  ASSERT_EQ(0, k->addOutput(&out));
  std::vector<uint8_t> block(212, 0);
  memcpy(block.data(), fields, sizeof fields);
  const uint64_t mask = 0x100;
  memcpy(block.data() + 204, &mask, 8);
  const int32_t code = k->loadPrivateData(block.data(), 212);
  const std::string w(what), fits = "fits: ";
  const bool fitting = w.rfind(fits, 0) == 0;
  const std::string needle = fitting ? w.substr(fits.size()) : w;
  bool named = false;
  for (const auto &rec : logs.records) named |= rec.text.find(needle) != std::string::npos;
  if (fitting) {
    EXPECT_FALSE(named) << what;
  } else {
    EXPECT_EQ(-4, code) << what;
    EXPECT_TRUE(named) << what;
  }
}

TEST(ConvGeneralDirect, GeometriesOutsideTheFamilyAreRefusedNamingTheField) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    const char *field;
    void (*change)(Conv &);
  } rows[] = {
      {"dilation_h 2", [](Conv &k) { k.dh = 2; }},
      {"dilation_w 2", [](Conv &k) { k.dw = 2; }},
      {"kernel_h 4", [](Conv &k) { k.kh = k.kw = 4; }},
      {"kernel_h 13", [](Conv &k) { k.kh = k.kw = 13; k.h = k.w = 20; }},
      {"kernel_w 5", [](Conv &k) { k.kw = 5; }},
      {"stride_h 3", [](Conv &k) { k.sh = k.sw = 3; }},
      {"stride_w 2", [](Conv &k) { k.sw = 2; }},
      {"channels 3", [](Conv &k) { k.c = 3; k.group = 2; k.numOutput = 4; }},
      {"channels 2", [](Conv &k) { k.c = 2; k.group = 3; k.numOutput = 6; }},
      {"num_output 5", [](Conv &k) { k.group = 2; k.c = 4; k.numOutput = 5; }},
      {"stored packed filter", [](Conv &k) { k.useOriginal = 0; }},
  };
  writeAhead(generalDirect(3, 1, 1, 2, 5, 9, 1), rows);
  for (const Row &row : rows) {
    yew_runtime_test::Logs logs;
    Conv k = generalDirect(3, 1, 1, 2, 5, 9, 1);
    row.change(k);
    EXPECT_EQ(nullptr, load(k).runtime) << row.field;
    const std::string field(row.field);
    bool named = field == "stored packed filter";  // the shared check's refusal
    for (const auto &rec : logs.records) named |= rec.text.find(field) != std::string::npos;
    EXPECT_TRUE(named) << row.field;
    EXPECT_NE(nullptr, load(generalDirect(3, 1, 1, 2, 5, 9, 1)).kernel) << "after " << row.field;
  }
  // Sizes past 32 bits, on a kernel given its tensors directly (no model holds such data).
  struct Big {
    const char *what;
    int64_t n, c, h, w;
    int32_t pad, group, num_output;
  } bigs[] = {{"input floats", 1, 3, 40000, 40000, 1, 1, 4},
              {"output floats", 1, 1, 20000, 20000, 1, 1, 16},
              {"padded plane", 1, 1, 1, 1, 30000, 1, 1},
              {"fits: one past none", 1, 1, 1000, 1000, 1, 1, 16}};
  for (const Big &b : bigs) {
    const int32_t fields[] = {3, 3, 1, 1, b.pad, b.pad, 1, 1, b.group, b.num_output};
    expectBareLoad("YEW3.x86.fp32.convolution.general_direct", {b.n, b.c, b.h, b.w},
                   {b.n, b.num_output, b.h + 2 * b.pad - 2, b.w + 2 * b.pad - 2}, fields, b.what);
  }
}

// ---------------------------------------------------------------------------------------------
// The 1x1 n16chw family with 1x6 tiles through models.

// A 1x1 stride-1 model of the family with the given fusion bits; the add operand is input 1.
Conv blk1x6(uint32_t fuse) {
  Conv k = blocked("convolution.direct.f1s1.blk1x6.n16chw");
  k.kh = k.kw = 1;
  k.ph = k.pw = 0;
  k.c = 40;
  k.numOutput = 20;
  k.h = k.w = 3;
  k.fuse = fuse;
  k.inputs = fuse & 2 ? 2 : 1;
  return k;
}

std::vector<float> blk1x6Reference(Conv k, const std::vector<float> &in,
                                   const std::vector<float> &addend) {
  seed(k, 7);
  return yew_conv_kit::pointwiseChain(k.n, k.c, k.numOutput, int64_t{k.h} * k.w, in.data(),
                                      k.filter.data(), k.biasValues.data(),
                                      k.fuse & 2 ? addend.data() : nullptr, k.fuse & 1);
}

TEST(ConvN16chwBlk1x6, ModelsGiveTheSingleChainForEveryPostOperation) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (uint32_t fuse : {0u, 1u, 2u, 3u})
    for (int64_t l2 : {int64_t{0}, int64_t{100}}) {
      yew::common::ForcedCacheSizes forced(l2);
      const Conv k = blk1x6(fuse);
      SCOPED_TRACE(label(k) + " L2 " + std::to_string(l2));
      Loaded l = load(k);
      ASSERT_NE(nullptr, l.kernel);
      ASSERT_EQ(0, l.runtime->prepare());
      const std::vector<float> in = randomFloats(static_cast<size_t>(k.c) * 9, 3),
                               addend = randomFloats(static_cast<size_t>(k.numOutput) * 9, 4);
      l.runtime->getInput(0)->importNchw(in.data());
      if (fuse & 2) l.runtime->getInput(1)->importNchw(addend.data());
      ASSERT_EQ(0, l.runtime->run());
      std::vector<float> out(static_cast<size_t>(k.numOutput) * 9);
      l.runtime->getOutput(0)->exportNchw(out.data());
      const std::vector<float> want = blk1x6Reference(k, in, addend);
      for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(sameValue(want[i], out[i])) << i;
    }
}

// What the family would skip while reporting success is refused at load; the next load works.
TEST(ConvN16chwBlk1x6, ShapesTheFamilySkipsAreRefusedAtLoad) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    const char *what;
    int kh, sh, ph, group;
  };
  for (const Row &r : {Row{"stride 2", 1, 2, 0, 1}, Row{"3x3 filter", 3, 1, 1, 1},
                       Row{"pad 1", 1, 1, 1, 1}, Row{"two groups", 1, 1, 0, 2}}) {
    Conv k = blk1x6(0);
    k.kh = k.kw = r.kh;
    k.sh = k.sw = r.sh;
    k.ph = k.pw = r.ph;
    k.group = r.group;
    k.filter.clear();
    EXPECT_EQ(nullptr, load(k).runtime) << r.what;
    EXPECT_NE(nullptr, load(blk1x6(0)).kernel) << "after " << r.what;
  }
  // A stored (pre-packed) filter shorter than the packed size.
  Conv k = blk1x6(0);
  k.useOriginal = 0;
  k.filter = randomFloats(32 * 48 - 1, 9);
  EXPECT_EQ(nullptr, load(k).runtime) << "short pre-packed filter";
  k.filter.push_back(0.5f);
  EXPECT_NE(nullptr, load(k).kernel) << "pre-packed filter of the packed size";
}

// An add operand in the output's storage is refused (-10, nothing written) once the input
// channels span several blocks; within one block it is an in-place addition.
TEST(ConvN16chwBlk1x6, AnAddOperandInTheOutputAcrossInputBlocksIsRefused) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int64_t l2 : {int64_t{100}, int64_t{0}}) {
    yew::common::ForcedCacheSizes forced(l2);  // input blocks of 32, or one block of 40
    Loaded l = load(blk1x6(3));
    ASSERT_NE(nullptr, l.kernel);
    ASSERT_EQ(0, l.runtime->prepare());
    l.kernel->inputs[1]->buffer = l.kernel->outputs[0]->buffer;
    float *out = dataOf(l.kernel->outputs[0]);
    std::fill(out, out + 32 * 9, 0.5f);
    EXPECT_EQ(l2 == 100 ? -10 : 0, l.kernel->execute()) << "L2 " << l2;
    if (l2 == 100) {
      for (int i = 0; i < 32 * 9; ++i) ASSERT_EQ(out[i], 0.5f);
    }
  }
}

// Bit 5 with a slice one channel in (36 bytes past a 64-byte boundary): ordinary stores (a
// streaming store there would fault), the values at the slice.
TEST(ConvN16chwBlk1x6, AnUnalignedSliceNeverStreams) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  Conv k = blk1x6(1);
  k.fuse = 0x21;
  k.offset = 9;
  k.imageStride = 64 * 9;
  k.sliceDims = {1, 64, 3, 3};
  Loaded l = load(k);
  ASSERT_NE(nullptr, l.kernel);
  ASSERT_EQ(0, l.runtime->prepare());
  const std::vector<float> in = randomFloats(static_cast<size_t>(k.c) * 9, 3);
  l.runtime->getInput(0)->importNchw(in.data());
  ASSERT_EQ(0, l.runtime->run());
  const float *s = dataOf(l.kernel->outputs[1]) + 9;
  ASSERT_NE(0u, reinterpret_cast<uintptr_t>(s) % 32);
  const std::vector<float> want = blk1x6Reference(k, in, {});
  for (int o = 0; o < k.numOutput; ++o)
    for (int q = 0; q < 9; ++q)
      ASSERT_TRUE(sameValue(want[o * 9 + q], s[(o / 16) * 16 * 9 + q * 16 + o % 16])) << o << "," << q;
}

// The convolution by im2col and GEMM: the level the mask and the processor leave, its entries'
// bits, and the counts the GEMM cannot index.

// Runs k and compares output 0 with the entry of the level called on the same data; a NaN-filled
// output shows whether anything was written.
void expectGemmLevel(Conv k, decltype(&yew::generated::conv_gemm_execute_fma) plain,
                     decltype(&yew::generated::conv_gemm_execute_fma) relu) {
  seed(k, 5);
  Loaded l = load(k);
  ASSERT_NE(nullptr, l.kernel) << describe(k);
  ASSERT_EQ(0, l.runtime->prepare());
  const std::vector<float> in = randomFloats(static_cast<size_t>(k.n) * k.c * k.h * k.w, 6);
  l.runtime->getInput(0)->importNchw(in.data());
  const size_t count = static_cast<size_t>(k.n) * k.numOutput * k.oh() * k.ow();
  float *out = dataOf(l.kernel->outputs[0]);
  std::fill(out, out + count, NAN);
  if (!plain) {
    EXPECT_EQ(-10, l.runtime->run()) << k.isa;
    for (size_t i = 0; i < count; ++i) ASSERT_TRUE(std::isnan(out[i])) << k.isa << " wrote " << i;
    return;
  }
  ASSERT_EQ(0, l.runtime->run()) << k.isa;
  std::vector<float> got(count), want(count, NAN);
  l.runtime->getOutput(0)->exportNchw(got.data());
  const int cin = k.c / k.group, cout = k.numOutput / k.group, oh = k.oh(), ow = k.ow();
  std::vector<float> zeros(static_cast<size_t>(k.numOutput), 0.0f);
  std::vector<uint8_t> ws(l.kernel->getWorkspaceSize());
  (k.fuse & 1 ? relu : plain)(in.data(), want.data(), ws.data(), k.filter.data(),
                              k.bias ? k.biasValues.data() : zeros.data(), &k.h, &k.w, &oh, &ow,
                              &k.n, &k.group, &cin, &cout, &k.kh, &k.kw, &k.sh, &k.sw, &k.ph, &k.pw,
                              &k.dh, &k.dw);
  for (size_t i = 0; i < count; ++i)
    ASSERT_TRUE(sameValue(want[i], got[i])) << k.isa << " at " << i << ": " << got[i] << " where " << want[i];
}

TEST(ConvGemmClass, MasksChooseFmaThenSseAndNeverThePackedLevel) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  namespace gen = yew::generated;
  Conv k;
  k.type = "convolution.gemm";
  k.n = 3, k.c = 4, k.h = 11, k.w = 9, k.kh = k.kw = 3, k.sh = k.sw = 2, k.ph = k.pw = 2;
  k.dh = k.dw = 2, k.group = 2, k.numOutput = 10, k.fuse = 1;
  k.isa = "0x1100";
  expectGemmLevel(k, gen::conv_gemm_execute_fma, gen::conv_gemm_relu_execute_fma);
  k.isa = "0x1";
  expectGemmLevel(k, gen::conv_gemm_execute_sse, gen::conv_gemm_relu_execute_sse);
  k.isa = "0x1000";
  expectGemmLevel(k, nullptr, nullptr);
  // No bias: the class hands zeros; without ReLU the product stays; a 1x1 stride-1 filter reads
  // the input planes themselves.
  k.isa = "0x141", k.bias = false, k.fuse = 0;
  expectGemmLevel(k, gen::conv_gemm_execute_fma, gen::conv_gemm_relu_execute_fma);
  k.kh = k.kw = 1, k.sh = k.sw = 1, k.ph = k.pw = 0, k.filter.clear();
  expectGemmLevel(k, gen::conv_gemm_execute_fma, gen::conv_gemm_relu_execute_fma);
  // A filter stored as the levels take it (use_original_filter 0) is used in place.
  k.useOriginal = 0;
  expectGemmLevel(k, gen::conv_gemm_execute_fma, gen::conv_gemm_relu_execute_fma);
}

TEST(ConvGemmClass, CountsTheGemmCannotIndexAreRefusedAtLoad) {
  struct Big {
    const char *what;
    int64_t c, h, w;
    int32_t kernel, num_output;
  } bigs[] = {{"column matrix", 32768, 256, 256, 1, 1},          // K x M = 2^31
              {"fits: columns one below", 32767, 256, 256, 1, 1},  // 2^31 - 2^16
              {"output block", 1, 256, 256, 1, 32768},
              {"filter matrix", 4096, 2, 2, 3, 65536},
              {"fits: a large plane", 4, 1024, 1024, 3, 16}};
  for (const Big &b : bigs) {
    yew_runtime_test::Logs logs;
    x86::Runtime runtime;
    auto *k = static_cast<x86::ConvKernel *>(runtime.createKernel("YEW3.x86.fp32.convolution.gemm"));
    ASSERT_NE(nullptr, k);
    runtime.kernels.pushBack(k);
    x86::Tensor in, out;
    setShape4d(in.shape, 1, b.c, b.h, b.w);
    ASSERT_EQ(0, k->addInput(&in));
    ASSERT_EQ(0, k->addOutput(&out));
    std::vector<uint8_t> block(212, 0);
    const int32_t pad = b.kernel / 2;
    const int32_t fields[] = {b.kernel, b.kernel, 1, 1, pad, pad, 1, 1, 1, b.num_output};
    memcpy(block.data(), fields, sizeof fields);
    const uint64_t mask = 0x100;
    memcpy(block.data() + 204, &mask, 8);
    const int32_t code = k->loadPrivateData(block.data(), 212);
    bool named = false;
    for (const auto &rec : logs.records) named |= rec.text.find("leaves 32 bits") != std::string::npos;
    if (std::string(b.what).rfind("fits", 0) == 0) {
      EXPECT_FALSE(named) << b.what;  // refused later, for its missing constants only
    } else {
      EXPECT_EQ(-4, code) << b.what;
      bool which = false;
      for (const auto &rec : logs.records) which |= rec.text.find(b.what) != std::string::npos;
      EXPECT_TRUE(named && which) << b.what;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The blocked family with 1x6 tiles: what its drivers would compute wrong is refused at load.

Conv generalBlk1x6() {
  Conv k = blocked("convolution.general_direct.blk1x6.n16chw");
  k.c = 32;
  k.numOutput = 32;
  return k;
}

TEST(ConvGeneralBlk1x6, WhatTheDriversWouldComputeWrongIsRefusedNamingTheField) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    const char *field;
    void (*change)(Conv &);
  } rows[] = {
      {"group 2", [](Conv &k) { k.group = 2; }},
      {"dilation_h 2", [](Conv &k) { k.dh = 2; }},
      {"dilation_w 2", [](Conv &k) { k.dw = 2; }},
      {"kernel 5x3", [](Conv &k) { k.kh = 5; }},
      {"kernel 3x3 stride 1,2", [](Conv &k) { k.sw = 2; }},
      {"kernel 3x3 stride 3,3", [](Conv &k) { k.sh = k.sw = 3; }},
      {"num_output 24", [](Conv &k) {
         k.numOutput = 24, k.fuse = 0x20, k.sliceDims = {1, 48, 8, 8}, k.imageStride = 48 * 64;
       }},
      {"output_offset 512", [](Conv &k) {
         k.fuse = 0x20, k.sliceDims = {1, 48, 8, 8}, k.offset = 8 * 64, k.imageStride = 48 * 64;
       }},
      {"batch 2", [](Conv &k) {
         k.n = 2, k.fuse = 0x22, k.inputs = 2, k.outDims = {2, 32, 8, 8};
         k.sliceDims = {2, 48, 8, 8}, k.imageStride = 48 * 64;
       }},
  };
  writeAhead(generalBlk1x6(), rows);
  for (const Row &row : rows) {
    yew_runtime_test::Logs logs;
    Conv k = generalBlk1x6();
    row.change(k);
    EXPECT_EQ(nullptr, load(k).runtime) << row.field;
    bool named = false;
    for (const auto &rec : logs.records)
      named |= rec.text.find(std::string("conv_n16chw_general_direct_blk1x6_kernel: ") + row.field) !=
               std::string::npos;
    EXPECT_TRUE(named) << row.field;
    EXPECT_NE(nullptr, load(generalBlk1x6()).kernel) << "after " << row.field;
  }
  // The slice on 16-channel bounds, a residual with one image: loads.
  Conv k = generalBlk1x6();
  k.fuse = 0x22, k.inputs = 2, k.sliceDims = {1, 48, 8, 8}, k.offset = 16 * 64, k.imageStride = 48 * 64;
  EXPECT_NE(nullptr, load(k).kernel) << "slice at channel 16";
  // Packed sizes past 32 bits, on a kernel given its tensors directly: 1x1 of 512 channels to
  // 4194288 is the largest that fits; 4194289 rounds to 4194304 outputs, 2^31 floats.
  for (int32_t oc : {4194288, 4194289}) {
    const int32_t fields[] = {1, 1, 1, 1, 0, 0, 1, 1, 1, oc};
    expectBareLoad("YEW3.x86.fp32.convolution.general_direct.blk1x6.n16chw", {1, 512, 1, 1},
                   {1, oc, 1, 1}, fields,
                   oc == 4194288 ? "fits: packed filter floats" : "packed filter floats 2147483648");
  }
}

// A residual in the output's storage is refused (-10, nothing written) once the input channels
// span several chunks (70: 64 and 6); within one chunk (32) it is an in-place addition.
TEST(ConvGeneralBlk1x6, AResidualInTheOutputAcrossChunksIsRefused) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int c : {70, 32}) {
    Conv k = generalBlk1x6();
    k.c = c, k.fuse = 2, k.inputs = 2, k.outDims = {1, 32, 8, 8};
    Loaded l = load(k);
    ASSERT_NE(nullptr, l.kernel);
    ASSERT_EQ(0, l.runtime->prepare());
    l.kernel->inputs[1]->buffer = l.kernel->outputs[0]->buffer;
    float *out = dataOf(l.kernel->outputs[0]);
    std::fill(out, out + 32 * 64, 0.5f);
    EXPECT_EQ(c == 70 ? -10 : 0, l.kernel->execute()) << c << " channels";
    if (c == 70) {
      for (int i = 0; i < 32 * 64; ++i) ASSERT_EQ(out[i], 0.5f);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The plain-input family with 1x6 tiles through models.

Conv nchwInBlk1x6(uint32_t fuse, int inputs) {
  Conv k = blocked("convolution.general_direct.blk1x6.nchw_in.n16chw");
  k.c = 3, k.numOutput = 20, k.h = 9, k.w = 13;
  k.fuse = fuse, k.inputs = inputs;
  const float alpha = 0.75f;
  memcpy(&k.fuseWord, &alpha, 4);
  return k;
}

// The model's output holds the blocked reference's chain with the family's blend: one residual
// as fma(coefficient, residual, alpha v), others alpha v then one fma each in order (the
// coefficients are the fuse constant's 1, 2, 3), ReLU last.
TEST(ConvNchwInBlk1x6, ModelsGiveTheReferenceBits) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  namespace br = yew_blocked_reference;
  const struct {
    uint32_t fuse;
    int inputs;
  } rows[] = {{0, 1}, {1, 1}, {3, 2}, {2, 4}, {3, 4}};
  for (const auto &row : rows) {
    Conv k = nchwInBlk1x6(row.fuse, row.inputs);
    seed(k, 7);
    SCOPED_TRACE(label(k) + " inputs " + std::to_string(row.inputs));
    Loaded l = load(k);
    ASSERT_NE(nullptr, l.kernel);
    ASSERT_EQ(0, l.runtime->prepare());
    const std::vector<float> in = randomFloats(size_t(k.c) * k.h * k.w, 3);
    l.runtime->getInput(0)->importNchw(in.data());
    const size_t outCount = size_t(k.numOutput) * k.oh() * k.ow();
    for (int i = 1; i < row.inputs; ++i) {
      const std::vector<float> r = randomFloats(outCount, 10 + i);
      l.runtime->getInput(i)->importNchw(r.data());
    }
    ASSERT_EQ(0, l.runtime->run());
    std::vector<float> got(outCount);
    l.runtime->getOutput(0)->exportNchw(got.data());
    br::Shape s;
    s.IC = k.c, s.OC = k.numOutput, s.IH = k.h, s.IW = k.w, s.KH = k.kh, s.KW = k.kw;
    s.SH = k.sh, s.SW = k.sw, s.PH = k.ph, s.PW = k.pw;
    const std::vector<float> blockedIn = yew_conv_kit::toN16chw(in.data(), 1, k.c, k.h * k.w);
    std::vector<float> want = br::convolve(s, br::Plan(), blockedIn.data(), k.filter.data(),
                                           k.biasValues.data(), nullptr);
    for (size_t at = 0; at < want.size(); ++at) {
      float v = want[at];
      if (row.inputs == 2) {
        v = std::fma(1.0f, dataOf(l.kernel->inputs[1])[at], 0.75f * v);
      } else if (row.fuse & 2) {
        v = 0.75f * v;
        for (int i = 1; i < row.inputs; ++i)
          v = std::fma(float(i), dataOf(l.kernel->inputs[i])[at], v);
      }
      want[at] = row.fuse & 1 ? (0.0f > v ? 0.0f : v) : v;
    }
    const std::vector<float> wantNchw =
        yew_conv_kit::fromN16chw(want.data(), 1, k.numOutput, k.oh() * k.ow());
    for (size_t i = 0; i < outCount; ++i) ASSERT_TRUE(sameValue(wantNchw[i], got[i])) << i;
  }
}

// What the drivers would compute wrongly or read out of bounds is refused at load naming the
// field; the unchanged model loads after each.
TEST(ConvNchwInBlk1x6, WhatTheDriversWouldComputeWrongIsRefusedNamingTheField) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const char *cls = "conv_n16chw_general_direct_blk1x6_nchw_in_kernel";
  struct Row {
    const char *text;
    void (*change)(Conv &);
  } rows[] = {
      {": group 3 is not 1", [](Conv &k) { k.group = 3, k.numOutput = 21; }},
      {": kernel 3x5 stride 1,1", [](Conv &k) { k.kw = 5; }},
      {": kernel 3x3 stride 1,2", [](Conv &k) { k.sw = 2; }},
      {": kernel 13x13 stride 1,1", [](Conv &k) { k.kh = k.kw = 13, k.h = k.w = 14; }},
      {": num_output 20 is not a multiple of 16",
       [](Conv &k) {
         k.fuse = 0x20, k.sliceDims = {1, 48, 9, 13}, k.imageStride = 48 * 117;
       }},
      {": output_offset 936",
       [](Conv &k) {
         k.numOutput = 16, k.fuse = 0x20, k.sliceDims = {1, 48, 9, 13}, k.offset = 8 * 117;
         k.imageStride = 48 * 117;
       }},
      {": batch 2 is above 1 with a residual",
       [](Conv &k) {
         k.n = 2, k.numOutput = 16, k.fuse = 0x22, k.inputs = 2, k.outDims = {2, 16, 9, 13};
         k.sliceDims = {2, 48, 9, 13}, k.imageStride = 48 * 117;
       }},
      {": 5 extra inputs need as many coefficients", [](Conv &k) { k.fuse = 2, k.inputs = 6; }},
  };
  writeAhead(nchwInBlk1x6(0, 1), rows);
  for (const Row &row : rows) {
    yew_runtime_test::Logs logs;
    Conv k = nchwInBlk1x6(0, 1);
    row.change(k);
    EXPECT_EQ(nullptr, load(k).runtime) << row.text;
    bool named = false;
    for (const auto &rec : logs.records)
      named |= rec.text.find(std::string(cls) + row.text) != std::string::npos;
    EXPECT_TRUE(named) << row.text;
    EXPECT_NE(nullptr, load(nchwInBlk1x6(0, 1)).kernel) << "after " << row.text;
  }
  // The slice on a block with one image, four residuals: load.
  Conv slice = nchwInBlk1x6(0x22, 2);
  slice.numOutput = 16, slice.sliceDims = {1, 48, 9, 13}, slice.offset = 16 * 117;
  slice.imageStride = 48 * 117;
  EXPECT_NE(nullptr, load(slice).kernel) << "slice at channel 16";
  EXPECT_NE(nullptr, load(nchwInBlk1x6(2, 5)).kernel) << "four residuals";
  // No input channel, packed floats and the input plane past 32 bits, on bare kernels.
  const char *type = "YEW3.x86.fp32.convolution.general_direct.blk1x6.nchw_in.n16chw";
  const int32_t one[] = {1, 1, 1, 1, 0, 0, 1, 1, 1, 16};
  expectBareLoad(type, {1, 0, 8, 8}, {1, 16, 8, 8}, one, "input channels 0");
  expectBareLoad(type, {1, 1, 65536, 65537}, {1, 16, 65536, 65537}, one,
                 "input plane 65536x65537 leaves 32 bits");
  for (int32_t oc : {715827872, 715827888}) {
    const int32_t fields[] = {1, 1, 1, 1, 0, 0, 1, 1, 1, oc};
    expectBareLoad(
        type, {1, 3, 1, 1}, {1, oc, 1, 1}, fields,
        oc == 715827872 ? "fits: packed filter floats" : "packed filter floats 2147483664");
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The non-fused Winograd classes.

namespace winograd_classes {

Conv winograd(const char *type, int w, uint32_t fuse) {
  Conv k;
  k.type = type;
  k.n = 2;
  k.group = 2;
  k.c = 2 * 5;
  k.numOutput = 2 * 6;
  k.h = 7;
  k.w = w;
  k.fuse = fuse;
  return k;
}

// Out 7 x 9, group 2, plain and ReLU: within 1e-5 (F(2x2)) and 1e-3 (F(6x6)) of the terms' size.
TEST(ConvWinograd, ModelsOfBothTypesAgreeWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (const char *type : {"convolution.winograd.2x3", "convolution.winograd.6x3"}) {
    std::vector<Conv> shapes;
    for (uint32_t fuse : {0u, 1u}) shapes.push_back(winograd(type, 9, fuse));
    std::vector<std::string> descriptions;
    unsigned s = 40;
    for (Conv &k : shapes) {
      seed(k, s += 10);
      descriptions.push_back(describe(k));
    }
    const std::vector<ModelFile> files = writeModels(descriptions);
    ASSERT_EQ(shapes.size(), files.size());
    std::vector<ModelRun> runs;
    std::vector<yew_gen_test::TorchConv> convs;
    for (size_t i = 0; i < shapes.size(); ++i) {
      runs.push_back(runModel(shapes[i], 9 + i, &files[i]));
      ASSERT_EQ(0, runs.back().code) << label(shapes[i]);
    }
    for (size_t i = 0; i < shapes.size(); ++i) {
      const Conv &k = shapes[i];
      convs.push_back({k.n, k.group, k.c / k.group, k.numOutput / k.group, k.h, k.w, 3, 3, 1, 1,
                       k.ph, k.pw, &runs[i].input, &shapes[i].filter, &shapes[i].biasValues});
    }
    const std::vector<yew_x86_test::Values> ref = yew_gen_test::torchConv2d(convs);
    if (HasFatalFailure()) return;
    ASSERT_EQ(2u, ref.size());
    const double tol = std::string(type).find("2x3") != std::string::npos ? 1e-5 : 1e-3;
    size_t at = 0;
    for (size_t i = 0; i < shapes.size(); ++i)
      for (float v : runs[i].out) {
        ASSERT_LT(at, ref[0].size());
        const double want = shapes[i].fuse & 1 ? std::max(0.0, ref[0][at]) : ref[0][at];
        ASSERT_NEAR(want, v, tol * std::max(1.0, ref[1][at])) << label(shapes[i]) << " at " << at;
        ++at;
      }
    EXPECT_EQ(ref[0].size(), at);
  }
}

// An output narrower than one tile is refused at creation, logged; the next creation works.
TEST(ConvWinograd, OutputsNarrowerThanATileAreRefusedAtCreation) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const struct {
    const char *type;
    int narrow, fits;  // input widths giving output widths 1 / 5 and 2 / 6 (pad 1)
  } rows[] = {{"convolution.winograd.2x3", 1, 2}, {"convolution.winograd.6x3", 5, 6}};
  for (const auto &row : rows) {
    yew_runtime_test::Logs logs;
    Conv k = winograd(row.type, row.narrow, 1);
    EXPECT_EQ(nullptr, load(k).runtime) << row.type;
    bool named = false;
    for (const auto &rec : logs.records)
      named |= rec.level == 4 && rec.text.find("output width below") != std::string::npos;
    EXPECT_TRUE(named) << row.type;
    k = winograd(row.type, row.fits, 1);
    seed(k, 3);
    const ModelRun r = runModel(k, 4);
    EXPECT_EQ(0, r.code) << row.type;
  }
}

// A filter stored transformed is taken only at this machine's transformed size.
TEST(ConvWinograd, StoredTransformedFilterMustHaveThisMachinesSize) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  namespace gen = yew::generated;
  Conv k = winograd("convolution.winograd.6x3", 9, 0);
  seed(k, 5);
  const int32_t g = k.group, ci = k.c / k.group, co = k.numOutput / k.group;
  std::vector<float> t(static_cast<size_t>(gen::conv_winograd_6x3_transformed_filter_floats(&g, &ci, &co)));
  gen::conv_winograd_6x3_transform_filter(k.filter.data(), &ci, &co, &g, t.data());
  k.useOriginal = 0;
  for (int extra : {1, 0}) {
    Conv stored = k;
    stored.filter = t;
    stored.filter.resize(t.size() + extra);
    const ModelRun r = runModel(stored, 6);
    if (extra) {
      EXPECT_NE(0, r.code);
    } else {
      ASSERT_EQ(0, r.code);
      Conv plain = k;
      plain.useOriginal = 1;
      const ModelRun p = runModel(plain, 6);
      ASSERT_EQ(0, p.code);
      ASSERT_EQ(p.out.size(), r.out.size());
      for (size_t i = 0; i < p.out.size(); ++i) ASSERT_TRUE(sameValue(p.out[i], r.out[i])) << i;
    }
  }
}

}  // namespace winograd_classes

// ---------------------------------------------------------------------------------------------
// The fused n16chw Winograd classes.

namespace fused_winograd_classes {

const char *const kTypes[] = {"convolution.fused_winograd.blk2x2_f3x3.n16chw",
                              "convolution.fused_winograd.blk4x4_f3x3.n16chw",
                              "convolution.fused_distributed_winograd.blk4x4_f3x3.n16chw",
                              "convolution.fused_winograd.blk6x6_f3x3.n16chw"};
const double kBound[] = {1e-5, 1e-4, 1e-4, 1e-3};

// Out 7 x 6 of 17 channels from 5, with the given fusion bits (the addend is input 1).
Conv fusedWinograd(const char *type, uint32_t fuse) {
  Conv k = blocked(type);
  k.c = 5;
  k.numOutput = 17;
  k.h = 7;
  k.w = 6;
  k.fuse = fuse;
  k.inputs = fuse & 2 ? 2 : 1;
  k.isa = "0x1100";
  return k;
}

struct Result {
  int32_t code = 0;
  std::vector<float> out;
};
Result runFused(const Conv &k, const std::vector<float> &in, const std::vector<float> &addend) {
  Result r;
  Loaded l = load(k);
  if (!l.kernel) {
    r.code = 1;
    return r;
  }
  if ((r.code = l.runtime->prepare()) != 0) return r;
  l.runtime->getInput(0)->importNchw(in.data());
  if (k.fuse & 2) l.runtime->getInput(1)->importNchw(addend.data());
  if ((r.code = l.runtime->run()) != 0) return r;
  r.out.resize(static_cast<size_t>(k.n) * k.numOutput * k.oh() * k.ow());
  l.runtime->getOutput(0)->exportNchw(r.out.data());
  return r;
}

// Every type with add + ReLU (mask 0x1100: the FMA level) within its bound of float64; the
// distributed F(4x4) gives the plain F(4x4)'s bits.
TEST(ConvFusedWinograd, ModelsOfTheFourTypesWithinTheirBounds) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  std::vector<std::vector<float>> outs;
  for (size_t t = 0; t < std::size(kTypes); ++t) {
    Conv k = fusedWinograd(kTypes[t], 3);
    seed(k, 7);
    const std::vector<float> in = randomFloats(size_t(k.c) * k.h * k.w, 3),
                             addend = randomFloats(size_t(k.numOutput) * k.oh() * k.ow(), 4);
    const Result r = runFused(k, in, addend);
    ASSERT_EQ(0, r.code) << kTypes[t];
    for (int o = 0; o < k.numOutput; ++o)
      for (int y = 0; y < k.oh(); ++y)
        for (int x = 0; x < k.ow(); ++x) {
          double s = k.biasValues[o], size = std::fabs(s);
          for (int i = 0; i < k.c; ++i)
            for (int ky = 0; ky < 3; ++ky)
              for (int kx = 0; kx < 3; ++kx) {
                const int yy = y - 1 + ky, xx = x - 1 + kx;
                if (yy < 0 || yy >= k.h || xx < 0 || xx >= k.w) continue;
                const double v = double(in[size_t((i * k.h + yy) * k.w + xx)]) *
                                 k.filter[size_t((o * k.c + i) * 9 + ky * 3 + kx)];
                s += v;
                size += std::fabs(v);
              }
          const size_t at = size_t((o * k.oh() + y) * k.ow() + x);
          s = std::max(s + addend[at], 0.0);
          size += std::fabs(addend[at]);
          ASSERT_LE(std::fabs(r.out[at] - s), kBound[t] * size) << kTypes[t] << " at " << at;
        }
    outs.push_back(r.out);
  }
  for (size_t i = 0; i < outs[1].size(); ++i) ASSERT_TRUE(sameValue(outs[1][i], outs[2][i])) << i;
}

// Mask 0x1000 alone (no processor offers it) and 0: -10 at load; 0x1100 runs the FMA level. A
// group-2 model, a 5x5 filter, stride 2 and a filter entry of another count are refused at
// load, each logged, and the next load works.
TEST(ConvFusedWinograd, LevelsAndRefusals) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (const char *type : kTypes) {
    for (const char *mask : {"0x1000", "0x0"}) {
      yew_runtime_test::Logs logs;
      Conv k = fusedWinograd(type, 0);
      k.isa = mask;
      EXPECT_EQ(nullptr, load(k).runtime) << type << " mask " << mask;
      bool minusTen = false;
      for (const auto &rec : logs.records)
        minusTen |= rec.text.find("private data failed: -10") != std::string::npos;
      EXPECT_TRUE(minusTen) << type << " mask " << mask;
    }
    struct Row {
      const char *what, *logged;
      void (*change)(Conv &);
    } rows[] = {
        {"group 2", "group 2", [](Conv &k) { k.group = 2; k.c = 6; k.numOutput = 4; }},
        {"5x5 filter", "5x5", [](Conv &k) { k.kh = k.kw = 5; k.ph = k.pw = 2; }},
        {"stride 2", "stride 2,2", [](Conv &k) { k.sh = k.sw = 2; }},
        {"dilation 2", "dilation 2,2", [](Conv &k) { k.dh = k.dw = 2; k.ph = k.pw = 2; }},
        {"filter one value long", "values", [](Conv &k) {
           seed(k, 7);
           k.filter.push_back(1.0f);
         }},
    };
    for (const Row &r : rows) {
      // The refusals are the classes' shared check: every type for groups, one for the rest.
      if (type != kTypes[1] && r.what != rows[0].what) continue;
      yew_runtime_test::Logs logs;
      Conv k = fusedWinograd(type, 0);
      r.change(k);
      EXPECT_EQ(nullptr, load(k).runtime) << type << " " << r.what;
      bool named = false;
      for (const auto &rec : logs.records) named |= rec.text.find(r.logged) != std::string::npos;
      EXPECT_TRUE(named) << type << " " << r.what;
      EXPECT_NE(nullptr, load(fusedWinograd(type, 0)).kernel) << "after " << r.what;
    }
  }
}

// Bits 1 and 5 over two images with an image stride past the addend's: the family would read
// the addend at that stride, past its end; refused (-11), nothing run. One image runs.
TEST(ConvFusedWinograd, AnAddendReadAtAWiderSliceStrideIsRefused) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int n : {2, 1}) {
    Conv k = fusedWinograd(kTypes[1], 0x23);
    k.n = n;
    k.imageStride = 64 * 42;
    k.offset = 16 * 42;
    k.sliceDims = {n, 64, 7, 6};
    Loaded l = load(k);
    ASSERT_NE(nullptr, l.kernel);
    ASSERT_EQ(0, l.runtime->prepare());
    EXPECT_EQ(n == 2 ? -11 : 0, l.runtime->run()) << "N " << n;
  }
}

}  // namespace fused_winograd_classes

// ---------------------------------------------------------------------------------------------
// The 2x3-block n16chw class: models against the family's entry, its levels and its refusals.

namespace blk2x3_classes {

namespace gen = yew::generated;

Conv blk2x3(uint32_t fuse) {
  Conv k = blocked("convolution.general_direct.blk2x3.n16chw");
  k.c = 100;
  k.numOutput = 20;
  k.h = 5;
  k.w = 7;
  k.ph = k.pw = 1;
  k.fuse = fuse;
  k.inputs = fuse & 2 ? 2 : 1;
  k.isa = "0x1100";
  return k;
}

// Every post-operation, mask 0x1100: the model's output holds the entry's bits on the same
// n16chw data with the filter packed here (the entry's own bits are the two-path reference's,
// in its test).
TEST(ConvN16chwBlk2x3, ModelsGiveTheEntrysBits) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (uint32_t fuse : {0u, 1u, 2u, 3u}) {
    Conv k = blk2x3(fuse);
    seed(k, 7);
    SCOPED_TRACE(label(k));
    Loaded l = load(k);
    ASSERT_NE(nullptr, l.kernel);
    ASSERT_EQ(0, l.runtime->prepare());
    const std::vector<float> in = randomFloats(static_cast<size_t>(k.c) * k.h * k.w, 3),
                             addend = randomFloats(static_cast<size_t>(k.numOutput) * 35, 4);
    l.runtime->getInput(0)->importNchw(in.data());
    if (fuse & 2) l.runtime->getInput(1)->importNchw(addend.data());
    ASSERT_EQ(0, l.runtime->run());
    const int32_t n = 1, g = 1;
    std::vector<float> packed(static_cast<size_t>(
        gen::conv_n16chw_general_direct_blk2x3_packed_filter_bytes(&g, &k.c, &k.numOutput, &k.kh,
                                                                   &k.kw) / 4));
    gen::conv_n16chw_general_direct_blk2x3_pack_filter(k.filter.data(), &g, &k.numOutput, &k.c,
                                                       &k.kh, &k.kw, packed.data());
    std::vector<float> out(32 * 35), ws(static_cast<size_t>(
        gen::conv_n16chw_general_direct_blk2x3_workspace_bytes(&g, &k.numOutput, &k.c, &k.kh,
                                                               &k.kw, &k.h, &k.w, &k.sh, &k.sw,
                                                               &k.ph, &k.pw) / 4));
    const float *extra[1] = {fuse & 2 ? dataOf(l.kernel->inputs[1]) : nullptr};
    const gen::Blk2x3Fusion rec{fuse, 0, 1, extra, 0, nullptr, 0};
    gen::conv_n16chw_general_direct_blk2x3_execute(
        dataOf(l.kernel->inputs[0]), &n, &k.c, &g, &k.h, &k.w, &k.numOutput, &k.kh, &k.kw, &k.sh,
        &k.sw, &k.ph, &k.pw, packed.data(), k.biasValues.data(), ws.data(), out.data(), &rec);
    const float *got = dataOf(l.kernel->outputs[0]);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(sameValue(out[i], got[i])) << i;
  }
}

// The runtime ANDs the model's mask with the processor's levels, which never hold 0x1000:
// 0x1100 runs at FMA, 0x1000 alone leaves no level and the load fails with -10.
void expectFmaOrNoLevel(Conv k) {
  Loaded l = load(k);
  ASSERT_NE(nullptr, l.kernel);
  EXPECT_EQ(0x100u, l.kernel->isaMask & 0x1100u);
  EXPECT_GT(l.kernel->getWorkspaceSize(), 0u);
  yew_runtime_test::Logs logs;
  k.isa = "0x1000";
  EXPECT_EQ(nullptr, load(k).runtime);
  bool failed = false;
  for (const auto &r : logs.records) failed |= r.text.find("failed: -10") != std::string::npos;
  EXPECT_TRUE(failed) << "the load fails with -10";
}
TEST(ConvN16chwBlk2x3, MasksChooseTheFmaLevelOrRefuse) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  expectFmaOrNoLevel(blk2x3(1));
}

// base changed by change is refused at load with a line holding logged; base itself loads.
void expectRefusedNaming(const Conv &base, const char *what, const char *logged,
                         void (*change)(Conv &)) {
  yew_runtime_test::Logs logs;
  Conv k = base;
  change(k);
  EXPECT_EQ(nullptr, load(k).runtime) << what;
  std::string all;
  for (const auto &rec : logs.records) all += rec.text + "\n";
  EXPECT_NE(all.find(logged), std::string::npos) << what << "\n" << all;
  EXPECT_NE(nullptr, load(base).kernel) << "after " << what;
}

// What the family would skip or write into the wrong channels while reporting success is
// refused at load, naming the field; the next load works.
TEST(ConvN16chwBlk2x3, GeometriesOutsideTheFamilyAreRefusedNamingTheField) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    const char *what, *logged;
    void (*change)(Conv &);
  };
  const Row rows[] = {
      {"two groups", "group 2 is not 1", [](Conv &k) { k.group = 2; }},
      {"5x3", "kernel 5x3 stride 1,1 is not one of its shapes",
       [](Conv &k) { k.kh = 5, k.kw = 3; }},
      {"stride 3", "kernel 3x3 stride 3,3 is not one of its shapes",
       [](Conv &k) { k.sh = k.sw = 3; }},
      {"strides 1, 2", "kernel 3x3 stride 1,2 is not one of its shapes", [](Conv &k) { k.sw = 2; }},
      {"dilation 2", "dilation_h 2 is not 1", [](Conv &k) { k.dh = 2; }},
      {"slice at channel 8", "output_offset 280 is not a multiple of 16 channels",
       [](Conv &k) {
         k.numOutput = 16, k.fuse = 0x20, k.offset = 8 * 35, k.imageStride = 48 * 35,
         k.sliceDims = {1, 48, 5, 7};
       }},
      {"20 channels into a slice", "num_output 20 is not a multiple of 16 in a channel slice",
       [](Conv &k) {
         k.fuse = 0x20, k.offset = 0, k.imageStride = 48 * 35, k.sliceDims = {1, 48, 5, 7};
       }},
      {"add into a slice, two images", "batch 2 is above 1 with a residual",
       [](Conv &k) {
         k.numOutput = 16, k.fuse = 0x22, k.inputs = 2, k.n = 2, k.offset = 0,
         k.imageStride = 32 * 35, k.sliceDims = {2, 32, 5, 7};
       }},
  };
  writeAhead(blk2x3(0), rows);
  for (const Row &r : rows) expectRefusedNaming(blk2x3(0), r.what, r.logged, r.change);
  // The same slice on a 16-channel block loads; dilation over a 1-wide extent changes nothing.
  Conv k = blk2x3(0);
  k.numOutput = 16, k.fuse = 0x20, k.offset = 16 * 35, k.imageStride = 48 * 35;
  k.sliceDims = {1, 48, 5, 7};
  EXPECT_NE(nullptr, load(k).kernel) << "slice at channel 16";
  Conv row = blk2x3(0);
  row.kh = 1, row.ph = 0, row.dh = 2;
  EXPECT_NE(nullptr, load(row).kernel) << "1x3 with dilation_h 2";
}

// The per-group packed count is a 32-bit product: the exact fit has a size, one past none.
TEST(ConvN16chwBlk2x3, PackedCountsPastInt32HaveNoSize) {
  x86::ConvFamilyRow *row = x86::findConvFamily("conv_n16chw_general_direct_blk2x3", 0x100);
  ASSERT_NE(nullptr, row);
  ASSERT_NE(nullptr, row->execute);
  x86::ConvParam p{};
  p.group = 1, p.kernel_h = p.kernel_w = 1, p.stride_h = p.stride_w = 1;
  x86::ConvCall call{};
  call.param = &p;
  call.cin = 64;
  call.cout = 33554416;  // 64 x 33554416 = 2^31 - 1024 floats
  EXPECT_EQ(row->packedBytes(call), int64_t{2147482624} * 4 + 64) << "exact fit";
  call.cout = 33554417;  // rounds up to 2^31 floats
  EXPECT_LT(row->packedBytes(call), 0) << "one past";
  EXPECT_NE(nullptr, x86::findConvFamily("conv_n16chw_general_direct_blk2x3", 0x1000)->execute);
}

}  // namespace blk2x3_classes
namespace blk2x3_dilation_classes {

namespace gen = yew::generated;

Conv dilated(uint32_t fuse) {
  Conv k = blocked("convolution.general_direct.blk2x3.dilation.n16chw");
  k.c = 80;
  k.numOutput = 24;
  k.h = k.w = 12;
  k.dh = k.dw = 2;
  k.ph = k.pw = 2;
  k.fuse = fuse;
  k.inputs = fuse & 2 ? 2 : 1;
  k.isa = "0x1100";
  return k;
}

// Every fusion, packed at load and stored packed: the model's output holds the execute's bits on
// the same n16chw data (the execute's own bits are the blocked reference's, in its test).
TEST(ConvN16chwBlk2x3Dilation, ModelsGiveTheExecutesBits) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int original : {1, 0})
    for (uint32_t fuse : {0u, 1u, 2u, 3u}) {
      Conv k = dilated(fuse);
      seed(k, 7);
      const int32_t n = 1, g = 1;
      std::vector<float> packed(
          static_cast<size_t>(gen::conv_n16chw_general_direct_blk2x3_dilation_packed_filter_bytes(
                                  &g, &k.numOutput, &k.c, &k.kh, &k.kw) /
                              4));
      gen::conv_n16chw_general_direct_blk2x3_dilation_pack_filter(
          k.filter.data(), &g, &k.numOutput, &k.c, &k.kh, &k.kw, packed.data());
      Conv stored = k;
      k.useOriginal = original;
      if (!original) k.filter = packed;
      SCOPED_TRACE(label(k));
      Loaded l = load(k);
      ASSERT_NE(nullptr, l.kernel);
      ASSERT_EQ(0, l.runtime->prepare());
      const int plane = k.oh() * k.ow();
      const std::vector<float> in = randomFloats(static_cast<size_t>(k.c) * k.h * k.w, 3),
                               addend = randomFloats(static_cast<size_t>(k.numOutput) * plane, 4);
      l.runtime->getInput(0)->importNchw(in.data());
      if (fuse & 2) l.runtime->getInput(1)->importNchw(addend.data());
      ASSERT_EQ(0, l.runtime->run());
      std::vector<float> out(32 * static_cast<size_t>(plane)),
          ws(static_cast<size_t>(gen::conv_n16chw_general_direct_blk2x3_dilation_workspace_bytes(
                                     &n, &g, &k.kh, &k.kw, &k.sh, &k.sw, &k.ph, &k.pw, &k.dh, &k.dw,
                                     &k.h, &k.w, &k.numOutput, &k.c) /
                                 4));
      const gen::blk2x3_dilation_fusion_args rec{
          fuse, fuse & 2 ? dataOf(l.kernel->inputs[1]) : nullptr, 0};
      gen::conv_n16chw_general_direct_blk2x3_dilation_execute(
          dataOf(l.kernel->inputs[0]), out.data(), packed.data(), stored.biasValues.data(), &n, &g,
          &k.c, &k.h, &k.w, &k.numOutput, &k.kh, &k.kw, &k.sh, &k.sw, &k.ph, &k.pw, &k.dh, &k.dw,
          ws.data(), &rec);
      const float *got = dataOf(l.kernel->outputs[0]);
      for (size_t i = 0; i < out.size(); ++i) {
        if (i / (16 * plane) * 16 + i % 16 >= 24) continue;  // lanes the family leaves alone
        ASSERT_TRUE(sameValue(out[i], got[i])) << i;
      }
    }
}

// The runtime ANDs the model's mask with the processor's levels, which never hold 0x1000:
// 0x1100 runs at FMA, 0x1000 alone leaves no level and the load fails with -10.
TEST(ConvN16chwBlk2x3Dilation, MasksChooseTheFmaLevelOrRefuse) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  blk2x3_classes::expectFmaOrNoLevel(dilated(1));
  Loaded l = load(dilated(1));
  ASSERT_NE(nullptr, l.kernel);
  ASSERT_EQ(0, l.runtime->prepare());
  EXPECT_EQ(0, l.runtime->run());
  x86::ConvFamilyRow *top =
      x86::findConvFamily("conv_n16chw_general_direct_blk2x3_dilation", 0x1000);
  ASSERT_NE(nullptr, top);
  EXPECT_NE(nullptr, top->execute);
}

// What the family would compute wrongly while reporting success is refused at load with a line
// naming the field; the next load works.
TEST(ConvN16chwBlk2x3Dilation, RefusalsNameTheField) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    const char *what, *logged;
    void (*change)(Conv &);
  };
  const Row rows[] = {
      {"group 2, 20 per group", "group 2 with 20 input and 20 output channels per group",
       [](Conv &k) { k.group = 2, k.c = 40, k.numOutput = 40; }},
      {"group 2, 16 in and 20 out", "group 2 with 16 input and 20 output",
       [](Conv &k) { k.group = 2, k.c = 32, k.numOutput = 40; }},
      {"dilation 0", "dilation_h 0 is below 1",
       [](Conv &k) {
         k.dh = 0, k.outDims = {1, 24, 12, 12};
       }},
      {"stride 0", "stride_w 0 is below 1",
       [](Conv &k) {
         k.sw = 0, k.outDims = {1, 24, 12, 12};
       }},
      {"kernel 0", "kernel_w 0 is below 1",
       [](Conv &k) {
         k.kw = 0, k.outDims = {1, 24, 12, 12};
       }},
      {"one past: 17 rows of reach on 16", "effective kernel_h 17 is past the padded input rows",
       [](Conv &k) {
         k.kh = 2, k.dh = 16, k.outDims = {1, 24, 1, 12};
       }},
      {"a slice of 24 channels", "num_output 24 is not a multiple of 16 in a channel slice",
       [](Conv &k) {
         k.fuse = 0x20, k.offset = 0, k.imageStride = 48 * 144, k.sliceDims = {1, 48, 12, 12};
       }},
      {"a slice at channel 8", "output_offset 1152 is not a multiple of 16 channels",
       [](Conv &k) {
         k.numOutput = 16, k.fuse = 0x20, k.offset = 8 * 144, k.imageStride = 48 * 144,
         k.sliceDims = {1, 48, 12, 12};
       }},
      // The padded input's blocks and row steps are 32-bit counts (the tensors themselves are
      // held below 2^31 floats by the runtime).
      {"a padded block past int32", "input block floats leave 32 bits",
       [](Conv &k) {
         k.ph = k.pw = 6000, k.outDims = {1, 24, 12, 12};
       }},
  };
  writeAhead(dilated(0), rows);
  for (const Row &r : rows)
    blk2x3_classes::expectRefusedNaming(dilated(0), r.what, r.logged, r.change);
  // Exact fits: 16 per group on both sides, 16 rows of reach on 16 padded rows, a slice of
  // whole blocks.
  Conv groups = dilated(0);
  groups.group = 2, groups.c = 32, groups.numOutput = 32;
  EXPECT_NE(nullptr, load(groups).kernel) << "group 2, 16 per group";
  Conv reach = dilated(0);
  reach.kh = 2, reach.dh = 15;
  EXPECT_NE(nullptr, load(reach).kernel) << "16 rows of reach";
  Conv slice = dilated(0);
  slice.numOutput = 16, slice.fuse = 0x20, slice.offset = 16 * 144, slice.imageStride = 48 * 144;
  slice.sliceDims = {1, 48, 12, 12};
  EXPECT_NE(nullptr, load(slice).kernel) << "a slice at channel 16";
}

}  // namespace blk2x3_dilation_classes
// The 1x7 blocked class: what it refuses at load (each a convolution its family would compute
// wrongly, or not at all, while reporting success), and its two levels by the model's mask.
namespace blk1x7_class {
namespace {

struct CheckRow {
  const char *what;
  int group, kh, kw, sh, sw, dilation, c, numOutput;
  uint32_t fuse;
  int offset, imageStride, n, want;
};

TEST(Blk1x7Class, RefusesWhatTheFamilyCannotServe) {
  constexpr int kPlane = 64, kBlock = 16 * kPlane;
  const CheckRow rows[] = {
      {"served", 1, 3, 3, 1, 1, 1, 16, 16, 0, 0, 0, 1, 0},
      {"two groups", 2, 3, 3, 1, 1, 1, 16, 16, 0, 0, 0, 1, -4},
      {"3x5", 1, 3, 5, 1, 1, 1, 16, 16, 0, 0, 0, 1, -4},
      {"13x13", 1, 13, 13, 1, 1, 1, 16, 16, 0, 0, 0, 1, -4},
      {"2x2", 1, 2, 2, 1, 1, 1, 16, 16, 0, 0, 0, 1, -4},
      {"strides 1,2", 1, 3, 3, 1, 2, 1, 16, 16, 0, 0, 0, 1, -4},
      {"stride 3", 1, 3, 3, 3, 3, 1, 16, 16, 0, 0, 0, 1, -4},
      {"11x11 stride 2", 1, 11, 11, 2, 2, 1, 16, 16, 0, 0, 0, 1, 0},
      {"dilated 3x3", 1, 3, 3, 1, 1, 2, 16, 16, 0, 0, 0, 1, -4},
      {"dilated 1x1", 1, 1, 1, 1, 1, 2, 16, 16, 0, 0, 0, 1, 0},
      {"slice of whole blocks", 1, 3, 3, 1, 1, 1, 16, 16, 0x20, kBlock, 3 * kBlock, 2, 0},
      {"slice offset half a block", 1, 3, 3, 1, 1, 1, 16, 16, 0x20, kBlock / 2, 3 * kBlock, 1, -4},
      {"slice stride half a block", 1, 3, 3, 1, 1, 1, 16, 16, 0x20, kBlock, 5 * kBlock / 2, 1, -4},
      {"slice and add, two images", 1, 3, 3, 1, 1, 1, 16, 16, 0x22, kBlock, 3 * kBlock, 2, -4},
      {"slice and add, one image", 1, 3, 3, 1, 1, 1, 16, 16, 0x22, kBlock, 3 * kBlock, 1, 0},
      {"add, two images", 1, 3, 3, 1, 1, 1, 16, 16, 2, 0, 0, 2, 0},
      // One channel, 1x1: 4 OC16 + 64 bytes.
      {"packed 2^31 - 64 bytes", 1, 1, 1, 1, 1, 1, 1, (1 << 29) - 32, 0, 0, 0, 1, 0},
      {"packed 2^31 bytes", 1, 1, 1, 1, 1, 1, 1, (1 << 29) - 16, 0, 0, 0, 1, -4},
  };
  for (const CheckRow &row : rows) {
    x86::Runtime runtime;
    auto *k = static_cast<x86::ConvKernel *>(
        runtime.createKernel("YEW3.x86.fp32.convolution.general_direct.blk1x7.n16chw"));
    ASSERT_NE(nullptr, k);
    runtime.kernels.pushBack(k);
    x86::Tensor in, out;
    setShape4d(in.shape, row.n, row.c, 8, 8);
    setShape4d(out.shape, row.n, row.numOutput, 8, 8);
    ASSERT_EQ(0, k->addInput(&in));
    ASSERT_EQ(0, k->addOutput(&out));
    k->param = {};
    k->param.group = row.group;
    k->param.kernel_h = row.kh;
    k->param.kernel_w = row.kw;
    k->param.stride_h = row.sh;
    k->param.stride_w = row.sw;
    k->param.dilation_h = k->param.dilation_w = row.dilation;
    k->param.num_output = row.numOutput;
    k->param.fuse_flags = row.fuse;
    k->param.output_offset = row.offset;
    k->param.output_image_stride = row.imageStride;
    ASSERT_NE(nullptr, k->info().check);
    EXPECT_EQ(row.want, k->info().check(*k)) << row.what;
  }
}

// The mask is ANDed with the processor's flags, which never hold 0x1000: 0x1100 runs the FMA
// body (the ordered reference's bits), 0x1000 alone leaves no level and is refused at load.
TEST(Blk1x7Class, MaskChoosesTheLevel) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  Conv k = blocked("convolution.general_direct.blk1x7.n16chw");
  k.c = 20;
  k.numOutput = 17;
  k.h = 9;
  k.w = 12;
  k.fuse = 1;
  seed(k, 7);
  for (const char *isa : {"0x1100", "0x100"}) {
    k.isa = isa;
    const ModelRun r = runModel(k, 31);
    ASSERT_EQ(0, r.code) << isa;
    namespace br = yew_blocked_reference;
    br::Shape s;
    s.IC = k.c, s.IH = k.h, s.IW = k.w, s.OC = k.numOutput, s.KH = s.KW = 3, s.PH = s.PW = 1;
    br::Plan plan;
    plan.tileCols = 7;
    plan.post = br::Post::relu;
    const std::vector<float> in = yew_conv_kit::toN16chw(r.input.data(), 1, k.c, k.h * k.w, 0.0f);
    const std::vector<float> blockedOut =
        br::convolve(s, plan, in.data(), k.filter.data(), k.biasValues.data(), nullptr);
    const std::vector<float> want = yew_conv_kit::fromN16chw(blockedOut.data(), 1, k.numOutput, k.oh() * k.ow());
    ASSERT_EQ(want.size(), r.out.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(sameValue(want[i], r.out[i])) << isa << " at " << i;
  }
  k.isa = "0x1000";
  EXPECT_EQ(nullptr, load(k).runtime) << "0x1000 alone";
  k.isa = "0x1100";
  EXPECT_NE(nullptr, load(k).kernel) << "the next creation";
  // Both rows of the class are built: the level above FMA sizes, packs and runs its empty body.
  for (uint64_t level : {0x1000u, 0x100u}) {
    const x86::ConvFamilyRow *row = x86::findConvFamily("conv_n16chw_general_direct_blk1x7", level);
    ASSERT_NE(nullptr, row);
    EXPECT_TRUE(row->execute && row->workspaceBytes && row->pack && row->packedBytes) << level;
  }
}

}  // namespace
}  // namespace blk1x7_class
// The depthwise n16chw class with 2x3 tiles and the five per-channel blocked types that only
// pack: levels, packing, and the models its family would skip or get wrong.

namespace ds_blk2x3_classes {

namespace gen = yew::generated;

Conv dsConv(int C, int k, int s, uint32_t fuse = 0) {
  Conv c = blocked("convolution.general_ds.blk2x3.n16chw");
  c.c = c.group = c.numOutput = C;
  c.kh = c.kw = k;
  c.sh = c.sw = s;
  c.ph = c.pw = k / 2;
  c.h = 9;
  c.w = 11;
  c.fuse = fuse;
  c.inputs = fuse & 2 ? 2 : 1;
  return c;
}

// The operator library's ordered depthwise chain of the model's input.
std::vector<float> dsReference(Conv k, const std::vector<float> &in) {
  seed(k, 7);
  std::vector<float> out;
  const size_t image = size_t(k.c) * k.h * k.w;
  for (int n = 0; n < k.n; ++n) {
    int oh = 0, ow = 0;
    const std::vector<float> one(in.begin() + n * image, in.begin() + (n + 1) * image);
    const std::vector<float> r = yew_x86_test::referenceDepthwise(
        one, k.c, k.h, k.w, k.kh, k.sh, k.ph, k.pw, k.filter, k.biasValues.data(), true, &oh, &ow);
    out.insert(out.end(), r.begin(), r.end());
  }
  if (k.fuse & 1)
    for (float &v : out) v = v < 0.0f ? 0.0f : v;
  return out;
}

bool logged(const yew_runtime_test::Logs &logs, const std::string &text) {
  for (const auto &r : logs.records)
    if (r.level == 4 && r.text.find(text) != std::string::npos) return true;
  return false;
}

// 0x1100 runs FMA (no processor offers 0x1000), 0x1000 alone or no level loads and refuses to run.
TEST(ConvDsBlk2x3, MasksRunFmaOrRefuseToRun) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (const char *mask : {"0x1100", "0x141"}) {
    Conv k = dsConv(20, 3, 1, 1);
    k.isa = mask;
    SCOPED_TRACE(mask);
    const ModelRun r = runModel(k, 5);
    ASSERT_EQ(0, r.code);
    const std::vector<float> want = dsReference(k, r.input);
    ASSERT_EQ(want.size(), r.out.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(sameValue(want[i], r.out[i])) << i;
  }
  for (const char *mask : {"0x1000", "0x0"}) {
    Conv k = dsConv(20, 3, 1);
    k.isa = mask;
    Loaded l = load(k);
    ASSERT_NE(nullptr, l.kernel) << mask;
    EXPECT_EQ(64u, l.kernel->getWorkspaceSize()) << mask;
    EXPECT_EQ(nullptr, l.kernel->packedFilter) << mask;
    ASSERT_EQ(0, l.runtime->prepare()) << mask;
    EXPECT_EQ(-10, l.runtime->run()) << mask;
  }
}

// With use_original_filter clear the stored filter is the packed one: nothing is allocated.
TEST(ConvDsBlk2x3, AClearPackFlagUsesTheStoredPackedFilter) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int C : {20, 32}) {
    Conv k = dsConv(C, 5, 2);
    seed(k, 7);
    const Conv plain = k;
    const int32_t c = C, kk = 5;
    std::vector<float> packed(gen::conv_n16chw_general_ds_blk2x3_packed_filter_bytes(&c, &kk, &kk) /
                              4);
    gen::conv_n16chw_general_ds_blk2x3_pack_filter(k.filter.data(), &c, &kk, &kk, packed.data());
    k.filter = packed;
    k.useOriginal = 0;
    Loaded l = load(k);
    ASSERT_NE(nullptr, l.kernel);
    EXPECT_EQ(nullptr, l.kernel->packedFilter);
    const ModelRun r = runModel(k, 8);
    ASSERT_EQ(0, r.code);
    const std::vector<float> want = dsReference(plain, r.input);
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_TRUE(sameValue(want[i], r.out[i])) << C << " " << i;
  }
}

// The types whose only compute entry is empty are refused at load, naming the family.
TEST(ConvDsBlk2x3, PackOnlyTypesRefuseToLoadNamingTheFamily) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const struct {
    const char *type, *family;
  } rows[] = {
      {"convolution.general_ds.blk1x7.n16chw", "conv_n16chw_general_ds_blk1x7"},
      {"convolution.general_ds.blk2x3.dilation.n16chw", "conv_n16chw_general_ds_blk2x3_dilation"},
      {"convolution.general_ds.blk2x7.n16chw", "conv_n16chw_general_ds_blk2x7"},
      {"convolution.general_ds.blk4x5.n16chw", "conv_n16chw_general_ds_blk4x5"},
      {"convolution.general_direct.blk2x3.nchw_in.n16chw",
       "conv_n16chw_general_direct_blk2x3_nchw_in"},
  };
  for (const auto &r : rows) {
    yew_runtime_test::Logs logs;
    Conv k = dsConv(20, 3, 1);
    k.type = r.type;
    k.isa = "0x1100";
    EXPECT_EQ(nullptr, load(k).runtime) << r.type;
    EXPECT_TRUE(logged(logs, std::string("the generated family ") + r.family + " is not built"))
        << r.type;
  }
  EXPECT_NE(nullptr, load(dsConv(20, 3, 1)).kernel);
}

// What the family would skip or get wrong is refused at load with a log line; the unchanged
// model loads.
TEST(ConvDsBlk2x3, ModelsTheFamilyCannotServeAreRefusedAtLoad) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    const char *what, *text;
    Conv k;
  };
  std::vector<Row> rows;
  auto add = [&](const char *what, const char *text, auto change) {
    Conv k = dsConv(32, 3, 1);
    change(k);
    rows.push_back({what, text, k});
  };
  add("3x5 kernel", "takes an odd square kernel", [](Conv &k) { k.kw = 5; });
  add("13x13 kernel", "takes an odd square kernel",
      [](Conv &k) { k.kh = k.kw = 13, k.h = k.w = 14; });
  add("strides 1 and 2", "takes an odd square kernel", [](Conv &k) { k.sw = 2; });
  add("stride 3", "takes an odd square kernel", [](Conv &k) { k.sh = k.sw = 3; });
  add("dilation 2", "takes an odd square kernel", [](Conv &k) { k.dh = k.dw = 2; });
  add("num_output beyond the group", "must equal the",
      [](Conv &k) { k.numOutput = 64, k.group = 32; });
  add("sum into a slice of two images", "channel slice of 2 images", [](Conv &k) {
    k.n = 2, k.fuse = 0x22, k.inputs = 2, k.sliceDims = {2, 64, 9, 11}, k.imageStride = 64 * 99;
  });
  add("slice off a 16-channel block", "does not start on a 16-channel block", [](Conv &k) {
    k.fuse = 0x20, k.sliceDims = {1, 64, 9, 11}, k.offset = 8 * 99, k.imageStride = 64 * 99;
  });
  add("padding past 32 bits", "leave 32 bits", [](Conv &k) {
    k.ph = 1 << 30, k.outDims = {1, 32, 9, 11};
  });
  // Each padded extent fits, the output image does not even fit 64 bits.
  add("output image past 64 bits", "leave 32 bits", [](Conv &k) {
    k.c = k.group = k.numOutput = 64;
    k.ph = (1 << 30) - 100, k.pw = (1 << 26) - 100, k.outDims = {1, 64, 9, 11};
  });
  add("five extra inputs, four coefficients", "need as many coefficients",
      [](Conv &k) { k.fuse = 2, k.inputs = 6; });
  add("65 extra inputs", "sums at most 64 extra inputs",
      [](Conv &k) { k.fuse = 2, k.inputs = 66, k.h = k.w = 3; });
  for (const Row &r : rows) {
    yew_runtime_test::Logs logs;
    EXPECT_EQ(nullptr, load(r.k).runtime) << r.what;
    EXPECT_TRUE(logged(logs, r.text)) << r.what;
  }
  // The edges that stay: a 1x1 kernel with padding, a slice on a block, four extra inputs.
  Conv one = dsConv(32, 1, 2);
  one.ph = one.pw = 1;
  Conv slice = dsConv(32, 3, 1);
  slice.fuse = 0x20, slice.sliceDims = {1, 64, 9, 11}, slice.offset = 16 * 99,
  slice.imageStride = 64 * 99;
  Conv four = dsConv(32, 3, 1);
  four.fuse = 2, four.inputs = 5;
  for (const Conv &k : {one, slice, four}) EXPECT_NE(nullptr, load(k).kernel) << label(k);
}

// Every extra input is read over the output's extent, not only the first one the base checks.
TEST(ConvDsBlk2x3, AShortSecondExtraInputIsRefusedAtRun) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  Conv k = dsConv(20, 3, 1, 2);
  k.inputs = 3;
  Loaded l = load(k);
  ASSERT_NE(nullptr, l.kernel);
  ASSERT_EQ(0, l.runtime->prepare());
  EXPECT_EQ(0, l.kernel->execute());
  l.kernel->inputs[2]->shape.dims[2] -= 1;
  EXPECT_EQ(-11, l.kernel->execute());
}

}  // namespace ds_blk2x3_classes
