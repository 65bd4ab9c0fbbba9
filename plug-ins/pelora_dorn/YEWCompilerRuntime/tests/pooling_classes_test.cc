// The pooling kernel classes made through the registry: the parameter record and its reader,
// the output-size rule, what each class refuses and where, the level each mask chooses, and
// every class run on tensors against the ordered references.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "model_runtime.h"
#include "model_tool.h"
#include "python_reference.h"
#include "reference/pooling_reference.h"
#include "runtime_test_support.h"
#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/x86/generated/pooling.h"
#include "yew/neuron/runtime/x86/kernels/pooling_kernels.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace {

namespace rt = yew::neuron::runtime;
using yew_gen_test::hasAvx;
using yew_gen_test::sameValue;
using yew_runtime_test::CpuFlags;

struct Record {
  int32_t kh, kw, sh, sw, ph, pw, global, ceil;
};

std::vector<uint8_t> privateData(const Record &r, uint64_t mask = 0x141, size_t size = 40) {
  std::vector<uint8_t> b(size > 40 ? size : 40, 0);
  memcpy(b.data(), &r, 32);
  memcpy(b.data() + 32, &mask, 8);
  b.resize(size);
  return b;
}

// One class on its own tensors, which own their data.
struct Fixture {
  explicit Fixture(const std::string &type) {
    kernel = static_cast<rt::x86::PoolingKernel *>(
        runtime.createKernel(("YEW3.x86.fp32." + type).c_str()));
    if (kernel) runtime.kernels.pushBack(kernel);  // destroyed with the runtime
    in.buffer = &inBuffer;
    out.buffer = &outBuffer;
    kernel->workspaceBuffer = &wsBuffer;
  }
  int32_t load(const Record &r, uint64_t mask = 0x141) {
    const std::vector<uint8_t> b = privateData(r, mask);
    return kernel->loadPrivateData(b.data(), uint32_t(b.size()));
  }
  // An input of the layout (its channel padding from the format), linked to the kernel.
  void input(int64_t n, int64_t c, int64_t h, int64_t w, uint32_t format) {
    in.shape.dataType = out.shape.dataType = rt::kDataTypeFloat32;
    in.shape.dataFormat = out.shape.dataFormat = format;
    rt::setShape4d(in.shape, n, c, h, w);
    if (kernel->inputs.count() == 0) {
      kernel->addInput(&in);
      kernel->addOutput(&out);
    }
  }
  // reshape, then data of the sizes the tensors now have; the output starts at 7.25.
  int32_t reshape(const std::vector<float> &values) {
    const int32_t code = kernel->reshape();
    if (code != 0) return code;
    inData = values;
    inData.resize(size_t(rt::paddedElementCount(in.shape)));
    outData.assign(size_t(rt::paddedElementCount(out.shape)), 7.25f);
    ws.assign(size_t(kernel->getWorkspaceSize()) + 1, 0);
    inBuffer.data = inData.data();
    outBuffer.data = outData.data();
    wsBuffer.data = ws.data();
    return 0;
  }
  rt::x86::Runtime runtime;
  rt::x86::PoolingKernel *kernel = nullptr;
  rt::x86::Tensor in, out;
  rt::x86::Buffer inBuffer, outBuffer, wsBuffer;
  std::vector<float> inData, outData;
  std::vector<uint8_t> ws;
};

TEST(PoolingClasses, TheRecordIsReadFieldByField) {
  Fixture f("pooling.max.normal");
  ASSERT_NE(nullptr, f.kernel);
  EXPECT_EQ(0, f.load({3, 5, 2, 1, 1, 0, 1, 1}));
  const rt::x86::PoolingParam &p = f.kernel->param;
  EXPECT_EQ(3, p.kernel_h);
  EXPECT_EQ(5, p.kernel_w);
  EXPECT_EQ(2, p.stride_h);
  EXPECT_EQ(1, p.stride_w);
  EXPECT_EQ(1, p.pad_h);
  EXPECT_EQ(0, p.pad_w);
  EXPECT_TRUE(p.global_pooling);
  EXPECT_TRUE(p.ceil_mode);
  // A flag is set by exactly 1.
  EXPECT_EQ(0, f.load({3, 3, 1, 1, 0, 0, 2, -1}));
  EXPECT_FALSE(p.global_pooling);
  EXPECT_FALSE(p.ceil_mode);
  // Lengths: exact fit and one short, for the record and for the mask behind it.
  struct Row {
    size_t size;
    int32_t code;
    int32_t kernelAfter;
  };
  for (const Row &row : {Row{31, -4, 3}, Row{32, -4, 9}, Row{39, -4, 9}, Row{40, 0, 9}}) {
    SCOPED_TRACE(row.size);
    ASSERT_EQ(0, f.load({3, 3, 1, 1, 0, 0, 0, 0}));
    const std::vector<uint8_t> b = privateData({9, 9, 1, 1, 0, 0, 0, 0}, 0x141, row.size);
    EXPECT_EQ(row.code, f.kernel->loadPrivateData(b.data(), uint32_t(b.size())));
    EXPECT_EQ(row.kernelAfter, p.kernel_h);  // a short record leaves the earlier one
  }
  rt::x86::PoolingParam q{};
  const std::vector<uint8_t> b = privateData({1, 2, 3, 4, 5, 6, 1, 0});
  EXPECT_EQ(32, rt::x86::readPoolingParam(b.data(), 40, &q));
  EXPECT_EQ(-4, rt::x86::readPoolingParam(b.data(), 31, &q));
  EXPECT_EQ(-4, rt::x86::readPoolingParam(nullptr, 40, &q));
}

TEST(PoolingClasses, TheOutputSizeRule) {
  struct Row {
    const char *what;
    int64_t ih, iw;
    Record r;
    int32_t code;
    int64_t oh, ow;
  };
  const Row rows[] = {
      {"7x7 3x3 s2 p1 floor", 7, 7, {3, 3, 2, 2, 1, 1, 0, 0}, 0, 4, 4},
      {"6x6 3x3 s2 p1 ceil", 6, 6, {3, 3, 2, 2, 1, 1, 0, 1}, 0, 4, 4},
      {"6x6 3x3 s2 p0 ceil", 6, 6, {3, 3, 2, 2, 0, 0, 0, 1}, 0, 3, 3},
      {"5 2x2 s2 p1 ceil, corrected", 5, 5, {2, 2, 2, 2, 1, 1, 0, 1}, 0, 3, 3},
      {"one pad corrects both dims", 5, 6, {2, 2, 2, 2, 1, 0, 0, 1}, 0, 3, 3},
      {"global on 13x17", 13, 17, {3, 3, 2, 2, 1, 1, 1, 0}, 0, 1, 1},
      {"global flag 2 is not global", 7, 7, {3, 3, 2, 2, 1, 1, 2, 0}, 0, 4, 4},
      {"window of the padded input, exact fit", 5, 6, {7, 8, 1, 1, 1, 1, 0, 0}, 0, 1, 1},
      {"window one past the padded input", 5, 6, {8, 8, 1, 1, 1, 1, 0, 0}, -11, 0, 0},
      {"global with a window past the input", 5, 6, {30, 30, 1, 1, 0, 0, 1, 0}, 0, 1, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f("pooling.max.normal");
    ASSERT_EQ(0, f.load(row.r));
    f.input(2, 3, row.ih, row.iw, rt::kFormatNchw);
    ASSERT_EQ(row.code, f.kernel->reshape());
    if (row.code != 0) continue;
    EXPECT_EQ(4, f.out.shape.dimCount);
    EXPECT_EQ(2, f.out.shape.dims[0]);
    EXPECT_EQ(3, f.out.shape.dims[1]);
    EXPECT_EQ(row.oh, f.out.shape.dims[2]);
    EXPECT_EQ(row.ow, f.out.shape.dims[3]);
  }
}

TEST(PoolingClasses, GlobalPoolingPassesThePlaneAsTheWindow) {
  Fixture f("pooling.max.normal");
  ASSERT_EQ(0, f.load({3, 3, 0, 0, 0, 0, 1, 0}));  // strides unused when global
  f.input(1, 2, 13, 17, rt::kFormatNchw);
  const std::vector<float> in = yew_gen_test::randomFloats(2 * 13 * 17, 3);
  ASSERT_EQ(0, f.reshape(in));
  ASSERT_EQ(0, f.kernel->execute());
  for (int q = 0; q < 2; ++q)
    EXPECT_EQ(*std::max_element(in.begin() + q * 221, in.begin() + (q + 1) * 221), f.outData[q]);
}

// What is refused, where and with which code.
TEST(PoolingClasses, ParametersAnEntryCannotServeAreRefused) {
  struct Row {
    const char *what;
    const char *type;
    Record r;
    int32_t load;
    int64_t ih;     // a square input
    int32_t shape;  // reshape's code
  };
  const Row rows[] = {
      {"stride 0", "pooling.max.normal", {3, 3, 0, 1, 0, 0, 0, 0}, -4, 7, 0},
      {"stride 0 across", "pooling.mean.exclude.normal", {3, 3, 1, 0, 0, 0, 0, 0}, -4, 7, 0},
      {"negative pad", "pooling.mean.include.normal", {3, 3, 1, 1, -1, 0, 0, 0}, -4, 7, 0},
      {"negative stride", "pooling.max.normal.n16chw", {3, 3, -2, 1, 0, 0, 0, 0}, -4, 7, 0},
      {"global: stride 0 unused", "pooling.max.normal", {0, 0, 0, 0, 0, 0, 1, 0}, 0, 7, 0},
      {"negative window: no fit", "pooling.max.normal", {-3, 3, 1, 1, 0, 0, 0, 0}, 0, 7, -11},
      {"slide: stride 2", "pooling.max.slide_window", {3, 3, 2, 2, 0, 0, 0, 0}, -10, 7, 0},
      {"slide: stride (1, 2)", "pooling.max.slide_window", {3, 3, 1, 2, 0, 0, 0, 0}, -10, 7, 0},
      {"slide: stride 1", "pooling.max.slide_window", {5, 2, 1, 1, 1, 0, 0, 0}, 0, 7, 0},
      {"slide: global", "pooling.max.slide_window", {3, 3, 2, 2, 0, 0, 1, 0}, 0, 7, 0},
      {"ds: 2x2", "pooling.max.ds", {2, 2, 2, 2, 0, 0, 0, 0}, -10, 7, 0},
      {"ds: 3x3 stride (1, 2)", "pooling.max.ds", {3, 3, 1, 2, 0, 0, 0, 0}, -10, 7, 0},
      {"ds: 3x3 stride 3", "pooling.max.ds", {3, 3, 3, 3, 0, 0, 0, 0}, -10, 7, 0},
      {"ds: global keeps the stored window", "pooling.max.ds", {2, 2, 1, 1, 0, 0, 1, 0}, -10, 7, 0},
      {"ds: negative pad", "pooling.max.ds", {3, 3, 1, 1, 0, -1, 1, 0}, -4, 7, 0},
      {"ds: 3x3 stride 2", "pooling.max.ds", {3, 3, 2, 2, 1, 1, 0, 0}, 0, 7, 0},
      {"blk2x4: 4x4", "pooling.max.blk2x4.n16chw", {4, 4, 1, 1, 0, 0, 0, 0}, -10, 7, 0},
      {"blk2x4: 3x2", "pooling.max.blk2x4.n16chw", {3, 2, 1, 1, 0, 0, 0, 0}, -10, 7, 0},
      {"blk2x4: 11x11 s2", "pooling.max.blk2x4.n16chw", {11, 11, 2, 2, 0, 0, 0, 0}, 0, 11, 0},
      {"blk2x4: 11x11 s2, one short",
       "pooling.max.blk2x4.n16chw",
       {11, 11, 2, 2, 0, 0, 0, 0},
       0,
       10,
       -11},
      {"blk2x4: global on 3x3", "pooling.max.blk2x4.n16chw", {4, 4, 1, 1, 0, 0, 1, 0}, 0, 3, 0},
      {"blk2x4: global on 4x4", "pooling.max.blk2x4.n16chw", {3, 3, 1, 1, 0, 0, 1, 0}, 0, 4, -10},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f(row.type);
    ASSERT_NE(nullptr, f.kernel);
    ASSERT_EQ(row.load, f.load(row.r));
    if (row.load != 0) continue;
    const bool blocked = std::string(row.type).find("n16chw") != std::string::npos;
    f.input(1, 17, row.ih, row.ih, blocked ? rt::kFormatN16chw : rt::kFormatNchw);
    EXPECT_EQ(row.shape, f.kernel->reshape());
  }
}

TEST(PoolingClasses, TensorsAnEntryCannotUseAreRefused) {
  {
    Fixture f("pooling.max.normal");
    ASSERT_EQ(0, f.load({3, 3, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(-11, f.kernel->reshape()) << "no tensors";
    EXPECT_EQ(-11, f.kernel->execute());
    f.input(1, 3, 5, 5, rt::kFormatN16chw);
    EXPECT_EQ(-10, f.kernel->reshape()) << "blocked tensors";
    f.input(1, 3, 5, 5, rt::kFormatNchw);
    f.in.shape.dataType = 0x210;
    EXPECT_EQ(-10, f.kernel->reshape()) << "half precision";
    f.input(1, 3, 5, 5, rt::kFormatNchw);
    f.out.shape.dataFormat = rt::kFormatN16chw;
    EXPECT_EQ(-10, f.kernel->reshape()) << "blocked output";
    f.input(1, 3, 5, 5, rt::kFormatNchw);
    EXPECT_EQ(0, f.kernel->reshape());
    EXPECT_EQ(-11, f.kernel->execute()) << "no data";
  }
  Fixture f("pooling.mean.exclude.normal.n16chw");
  ASSERT_EQ(0, f.load({3, 3, 1, 1, 0, 0, 0, 0}));
  f.input(1, 17, 5, 5, rt::kFormatNchw);
  EXPECT_EQ(-10, f.kernel->reshape()) << "plain tensors";
  // The blocks the entry reads: exact fit and one lane short.
  f.input(1, 17, 5, 5, rt::kFormatN16chw);
  EXPECT_EQ(0, f.kernel->reshape());
  f.in.shape.padEnd[1] = 14;
  EXPECT_EQ(-11, f.kernel->reshape());
  // The ds workspace of an 8192x8192 output passes 2^31 bytes: sized in 64 bits.
  {
    Fixture ds("pooling.max.ds");
    ASSERT_EQ(0, ds.load({3, 3, 1, 1, 1, 1, 0, 0}, 1));
    ds.input(1, 1, 8192, 8192, rt::kFormatNchw);
    ASSERT_EQ(0, ds.kernel->reshape());
    EXPECT_EQ(uint64_t(8192 * 8192 + 8194 * 8194) * 16, ds.kernel->getWorkspaceSize());
  }
  // An output beyond the 32-bit extents the entries take.
  f.input(1, 17, 5, 5, rt::kFormatN16chw);
  ASSERT_EQ(0, f.load({1, 1, 1, 1, 0x40000000, 0, 0, 0}));
  EXPECT_EQ(-11, f.kernel->reshape());
}

// The ds workspace of the 6x9 output of TheMaskChoosesTheLevel at the mask's level.
int64_t dsBytesFor(uint64_t mask) {
  return rt::x86::pooling::dsWorkspaceBytes(mask & 0x40 ? 8 : 4, 6, 9, 3, 3, 1, 1);
}

TEST(PoolingClasses, TheMaskChoosesTheLevel) {
  const bool avx = hasAvx();
  struct Row {
    const char *what;
    const char *type;
    uint64_t mask;
    int32_t code;
    bool writes;
  };
  std::vector<Row> rows = {
      {"slide: no level", "pooling.max.slide_window", 0, -10, false},
      {"slide: 128-bit", "pooling.max.slide_window", 1, 0, true},
      {"ds: no level", "pooling.max.ds", 0, -10, false},
      {"ds: 128-bit", "pooling.max.ds", 1, 0, true},
      {"n16chw max: no level", "pooling.max.normal.n16chw", 1, -10, false},
      {"n16chw exclude: no level", "pooling.mean.exclude.normal.n16chw", 0x1, -10, false},
      {"n16chw include: no level", "pooling.mean.include.normal.n16chw", 0x1000, -10, false},
      {"blk3x4 computes nothing", "pooling.max.blk3x4.n16chw", 0x1141, -10, false},
      {"normal: no test", "pooling.max.normal", 0, 0, true},
  };
  if (avx) {
    rows.push_back({"slide: AVX", "pooling.max.slide_window", 0x41, 0, true});
    rows.push_back({"ds: AVX", "pooling.max.ds", 0x40, 0, true});
    // The processor has no level above FMA, so the mask keeps AVX alone.
    rows.push_back({"n16chw max: 0x1040 runs AVX", "pooling.max.normal.n16chw", 0x1040, 0, true});
    rows.push_back({"blk2x4: no test", "pooling.max.blk2x4.n16chw", 0, 0, true});
  }
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f(row.type);
    ASSERT_EQ(0, f.load({3, 3, 1, 1, 1, 1, 0, 0}, row.mask));
    const bool blocked = std::string(row.type).find("n16chw") != std::string::npos;
    f.input(1, 3, 6, 9, blocked ? rt::kFormatN16chw : rt::kFormatNchw);
    ASSERT_EQ(0, f.reshape(std::vector<float>(blocked ? 16 * 54 : 3 * 54, 0.5f)));
    if (std::string(row.type) == "pooling.max.ds") {
      EXPECT_EQ(row.code == 0 ? uint64_t(dsBytesFor(row.mask)) : 0u, f.kernel->getWorkspaceSize());
    }
    EXPECT_EQ(row.code, f.kernel->execute());
    EXPECT_EQ(row.writes ? 0.5f : 7.25f, f.outData[0]);
  }
  // The blocked max calls its AVX entry without a test: refused at load without AVX.
  CpuFlags sseOnly(0x1);
  Fixture f("pooling.max.blk2x4.n16chw");
  EXPECT_EQ(-10, f.load({3, 3, 1, 1, 0, 0, 0, 0}));
}

TEST(PoolingClasses, EveryClassPoolsItsTensorsAsItsReference) {
  using Ref = std::function<std::vector<float>(const std::vector<float> &, const yew_ref::Pool &,
                                               const std::vector<float> &)>;
  const Ref maxNormal = [](auto &x, auto &p, auto &) { return yew_ref::maxNormal(x, p); };
  const Ref exclude = [](auto &x, auto &p, auto &) { return yew_ref::meanNchw(x, p, false); };
  const Ref include = [](auto &x, auto &p, auto &) { return yew_ref::meanNchw(x, p, true); };
  const Ref maxBlocked = [](auto &x, auto &p, auto &) { return yew_ref::maxN16chw(x, p); };
  const Ref excludeBlocked = [](auto &x, auto &p, auto &) {
    return yew_ref::meanN16chw(x, p, false);
  };
  const Ref includeBlocked = [](auto &x, auto &p, auto &) {
    return yew_ref::meanN16chw(x, p, true);
  };
  struct Row {
    const char *type;
    Record r;
    int64_t n, c, H, W;
    Ref reference;
  };
  const std::vector<Row> rows = {
      {"pooling.max.normal", {3, 2, 2, 1, 1, 0, 0, 1}, 2, 3, 13, 8, maxNormal},
      {"pooling.max.normal", {3, 2, 2, 1, 1, 0, 1, 1}, 2, 3, 13, 8, maxNormal},
      {"pooling.mean.exclude.normal", {3, 3, 2, 2, 1, 1, 0, 1}, 1, 9, 6, 6, exclude},
      {"pooling.mean.include.normal", {3, 3, 2, 2, 1, 1, 0, 1}, 1, 9, 6, 6, include},
      {"pooling.mean.include.normal", {2, 2, 1, 1, 0, 0, 1, 0}, 1, 9, 5, 7, include},
      {"pooling.max.slide_window", {5, 3, 1, 1, 2, 1, 0, 0}, 1, 7, 9, 17, yew_ref::maxSlide},
      {"pooling.max.ds", {3, 3, 2, 2, 1, 1, 0, 1}, 1, 9, 14, 16, yew_ref::maxDs},
      {"pooling.max.ds", {3, 3, 1, 1, 1, 1, 0, 0}, 3, 3, 7, 13, yew_ref::maxDs},
      {"pooling.max.normal.n16chw", {3, 3, 2, 2, 1, 1, 0, 1}, 2, 17, 7, 9, maxBlocked},
      {"pooling.max.normal.n16chw", {3, 3, 2, 2, 1, 1, 1, 1}, 1, 33, 7, 9, maxBlocked},
      {"pooling.mean.exclude.normal.n16chw", {2, 3, 1, 2, 1, 1, 0, 0}, 1, 15, 5, 8, excludeBlocked},
      {"pooling.mean.include.normal.n16chw", {2, 3, 1, 2, 1, 1, 0, 0}, 1, 15, 5, 8, includeBlocked},
      {"pooling.max.blk2x4.n16chw", {3, 3, 2, 2, 1, 1, 0, 0}, 1, 17, 17, 19, yew_ref::maxBlk2x4},
      {"pooling.max.blk2x4.n16chw", {5, 5, 1, 1, 2, 2, 0, 0}, 2, 16, 9, 13, yew_ref::maxBlk2x4},
      {"pooling.max.blk2x4.n16chw", {9, 9, 9, 9, 0, 0, 1, 0}, 1, 16, 3, 3, yew_ref::maxBlk2x4},
  };
  unsigned seed = 70;
  for (const Row &row : rows) {
    const bool blocked = std::string(row.type).find("n16chw") != std::string::npos;
    if (blocked && !hasAvx()) continue;
    SCOPED_TRACE(std::string(row.type) + (row.r.global == 1 ? " global" : ""));
    Fixture f(row.type);
    ASSERT_EQ(0, f.load(row.r));
    f.input(row.n, row.c, row.H, row.W, blocked ? rt::kFormatN16chw : rt::kFormatNchw);
    const int64_t lanes = blocked ? 16 : 1;
    const int64_t planes = blocked ? row.n * ((row.c + 15) / 16) : row.n * row.c;
    const std::vector<float> in =
        yew_gen_test::randomFloats(size_t(planes * row.H * row.W * lanes), seed++);
    ASSERT_EQ(0, f.reshape(in));
    const bool global = row.r.global == 1 && std::string(row.type) != "pooling.max.ds";
    const yew_ref::Pool p{row.n,
                          row.c,
                          row.H,
                          row.W,
                          f.out.shape.dims[2],
                          f.out.shape.dims[3],
                          global ? row.H : row.r.kh,
                          global ? row.W : row.r.kw,
                          global ? 1 : row.r.sh,
                          global ? 1 : row.r.sw,
                          global ? 0 : row.r.ph,
                          global ? 0 : row.r.pw};
    ASSERT_EQ(0, f.kernel->execute());
    const std::vector<float> want =
        row.reference(in, p, std::vector<float>(f.outData.size(), 7.25f));
    ASSERT_EQ(want.size(), f.outData.size());
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_TRUE(sameValue(want[i], f.outData[i]))
          << i << ": " << f.outData[i] << ", want " << want[i];
  }
}

// A tool-written model pools one 1x20x14x16 input five ways, nchw and n16chw (the blocked input
// filled and the outputs read through importNchw and exportNchw), through createRuntime,
// prepare and run, against numpy.
TEST(PoolingClasses, ToolWrittenModelsRunAgainstNumpy) {
  if (!hasAvx()) GTEST_SKIP() << "the n16chw classes need AVX";
  struct Out {
    const char *name, *type;
    int format;
    Record r;
    const char *numpy;  // "max" or "mean"
  };
  const Out outs[] = {
      {"max", "pooling.max.normal", 1, {3, 3, 2, 2, 1, 1, 0, 0}, "max"},
      {"mean", "pooling.mean.exclude.normal", 1, {3, 3, 2, 2, 1, 1, 0, 1}, "mean"},
      {"max16", "pooling.max.normal.n16chw", 4, {3, 3, 2, 2, 1, 1, 0, 1}, "max"},
      {"mean16", "pooling.mean.exclude.normal.n16chw", 4, {2, 2, 2, 2, 1, 1, 0, 1}, "mean"},
      {"blk16", "pooling.max.blk2x4.n16chw", 4, {3, 3, 2, 2, 1, 1, 0, 0}, "max"},
  };
  std::ostringstream d;
  d << R"({"graphs": [{"name": "net", "tensors": [{"name": "x", "dims": [1, 20, 14, 16]},
      {"name": "x16", "dims": [1, 20, 14, 16], "format": 4})";
  for (const Out &o : outs) d << R"(, {"name": ")" << o.name << R"(", "dims": [1, 20, 1, 1], "format": )" << o.format << "}";
  d << R"(], "inputs": ["x", "x16"], "outputs": [)";
  for (const Out &o : outs) d << (&o == outs ? "" : ", ") << '"' << o.name << '"';
  d << R"(], "kernels": [)";
  for (const Out &o : outs)
    d << (&o == outs ? "" : ", ") << R"({"type": "YEW3.x86.fp32.)" << o.type << R"(", "inputs": [")"
      << (o.format == 4 ? "x16" : "x") << R"("], "outputs": [")" << o.name
      << R"("], "isa_mask": "0x41", "params": {"kernel_h": )" << o.r.kh << R"(, "kernel_w": )"
      << o.r.kw << R"(, "stride_h": )" << o.r.sh << R"(, "stride_w": )" << o.r.sw
      << R"(, "pad_h": )" << o.r.ph << R"(, "pad_w": )" << o.r.pw << R"(, "global_pooling": )"
      << o.r.global << R"(, "ceil_mode": )" << o.r.ceil << "}}";
  d << "]}]}";
  const ModelFile f = writeModel(d.str());
  ASSERT_TRUE(f.ok) << f.error;
  std::unique_ptr<rt::Runtime> runtime = createRuntimeOf(f, "net");
  ASSERT_NE(nullptr, runtime);
  ASSERT_EQ(0, runtime->prepare());
  const std::vector<float> in = yew_gen_test::randomFloats(20 * 14 * 16, 91);
  runtime->findTensor("x")->importNchw(in.data());
  runtime->findTensor("x16")->importNchw(in.data());
  ASSERT_EQ(0, runtime->run());

  // numpy: every window clipped to the input, its maximum or its mean.
  std::ostringstream program;
  program << "import numpy as np\nx = np.array(inputs[0], dtype=np.float32).reshape(1, 20, 14, 16)\n"
          << "for k, s, p, oh, ow, op in [";
  std::vector<std::vector<float>> got;
  for (const Out &o : outs) {
    rt::Tensor *t = runtime->findTensor(o.name);
    ASSERT_NE(nullptr, t);
    const int64_t oh = t->shape.dims[2], ow = t->shape.dims[3];
    got.emplace_back(size_t(20 * oh * ow));
    t->exportNchw(got.back().data());
    program << "(" << o.r.kh << ", " << o.r.sh << ", " << o.r.ph << ", " << oh << ", " << ow
            << ", np." << o.numpy << "), ";
  }
  program << "]:\n    y = np.zeros((1, 20, oh, ow), dtype=np.float64)\n"
          << "    for i in range(oh):\n        for j in range(ow):\n"
          << "            r0, c0 = max(i * s - p, 0), max(j * s - p, 0)\n"
          << "            w = x[:, :, r0:min(i * s - p + k, 14), c0:min(j * s - p + k, 16)]\n"
          << "            y[:, :, i, j] = op(w.astype(np.float64), axis=(2, 3))\n"
          << "    outputs.append(y)\n";
  const std::vector<yew_x86_test::Values> want =
      yew_x86_test::pythonReference(program.str(), {yew_x86_test::Values(in.begin(), in.end())});
  ASSERT_EQ(got.size(), want.size());
  for (size_t o = 0; o < got.size(); ++o) {
    SCOPED_TRACE(outs[o].name);
    ASSERT_EQ(got[o].size(), want[o].size());
    for (size_t i = 0; i < got[o].size(); ++i)
      ASSERT_NEAR(want[o][i], got[o][i], std::string(outs[o].numpy) == "max" ? 0.0 : 1e-6) << i;
  }
}

}  // namespace
