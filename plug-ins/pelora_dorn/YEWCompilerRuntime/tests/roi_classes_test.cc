// The ROI, detection and warp classes made through the registry on tensors of their own: their
// records (exact fit and one byte short), the shapes reshape gives and refuses, the workspace
// sizes, zero blocks for ROIs naming no image, the detection output's extent across prepares,
// and a tool-written model with ROI align pooling and a detection head run end to end.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "class_test_support.h"
#include "model_runtime.h"
#include "model_tool.h"
#include "reference/roi_reference.h"
#include "x86_test_support.h"
#include "yew/neuron/runtime/runtime_builder.h"
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace {

namespace rt = yew::neuron::runtime;
namespace x86 = yew::neuron::runtime::x86;
using roi_ref::Floats;

constexpr float kNoImage = std::numeric_limits<float>::quiet_NaN();

// A tensor with its buffer over guarded floats of exactly its byte size.
struct Box : yew_runtime_test::GuardedTensor {
  explicit Box(std::vector<int64_t> dims, uint32_t format = rt::kFormatNchw) {
    tensor.shape.dimCount = static_cast<int32_t>(dims.size());
    for (size_t i = 0; i < dims.size(); ++i) tensor.shape.dims[i] = dims[i];
    tensor.shape.dataFormat = format;
    tensor.shape.dataType = rt::kDataTypeFloat32;
    rt::applyChannelPadding(tensor.shape);
    allocate();
  }
  void allocate() {
    uint64_t bytes = 0;
    EXPECT_TRUE(rt::paddedByteSize(tensor.shape, &bytes));
    point((bytes + 3) / 4, bytes);
    for (size_t i = 0; i < floats->size(); ++i) (*floats)[i] = -77.0f;
  }
  void set(const Floats &v) {
    ASSERT_LE(v.size(), floats->size());
    for (size_t i = 0; i < v.size(); ++i) (*floats)[i] = v[i];
  }
  Floats values(size_t n) const { return Floats(floats->data(), floats->data() + n); }
};

uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

using Made = yew_runtime_test::MadeKernel<Box, uint32_t>;

std::vector<int64_t> dims4(const Box &b) {
  return {b.tensor.shape.dims[0], b.tensor.shape.dims[1], b.tensor.shape.dims[2],
          b.tensor.shape.dims[3]};
}

TEST(RoiClasses, RecordsAreTheFieldsThenTheMask) {
  const struct {
    const char *type;
    size_t fields;
  } rows[] = {
      {"roialign.nchw", 3},           {"roialignpooling.nchw", 4},  {"roialignpooling.n16chw", 4},
      {"roialignpoolingpod.nchw", 4}, {"roialignpoolingpod.n16chw", 4}, {"roipooling.nchw", 3},
      {"psroipooling.nchw", 4},       {"roitransform.nchw", 2},     {"roitransform.n16chw", 2},
      {"maintransform.nchw", 2},      {"maintransform.n16chw", 2},  {"alignment_to_roi", 4},
      {"detection_output", 6},        {"bilinear_sample", 0},       {"forward_warp", 0},
      {"forward_warpmig", 0},         {"backward_warp", 0},         {"backward_warpmig", 0},
  };
  for (const auto &row : rows) {
    const std::vector<uint8_t> full = yew_runtime_test::fieldsThenMask(std::vector<uint32_t>(row.fields, 3), 0x41);
    for (uint32_t size : {uint32_t(full.size()), uint32_t(full.size() - 1)}) {
      SCOPED_TRACE(std::string(row.type) + " with " + std::to_string(size) + " bytes");
      Made m(row.type);
      const bool exact = size == full.size();
      EXPECT_EQ(exact ? 0 : -4, m.kernel->loadPrivateData(full.data(), size));
    }
  }
  // The 24-byte position-sensitive record: four fields, then the mask.
  Made ps("psroipooling.nchw");
  ASSERT_EQ(0, ps.load({21, 7, bits(0.0625f), bits(1.5f)}));
  auto *k = dynamic_cast<x86::psroipooling_nchw_kernel *>(ps.kernel);
  ASSERT_NE(nullptr, k);
  EXPECT_EQ(21, k->output_dim);
  EXPECT_EQ(7, k->group_size);
  EXPECT_EQ(0.0625f, k->spatial_scale);
  EXPECT_EQ(1.5f, k->roi_scale);
}

TEST(RoiClasses, ReshapeShapesAndRefusals) {
  const struct {
    const char *type;
    bool takesFourValues;
  } rows[] = {{"roialign.nchw", false},          {"roialignpooling.nchw", false},
              {"roialignpooling.n16chw", false}, {"roialignpoolingpod.nchw", true},
              {"roialignpoolingpod.n16chw", true}, {"roipooling.nchw", false}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.type);
    const uint32_t format = strstr(row.type, "n16chw") ? rt::kFormatN16chw : rt::kFormatNchw;
    for (int64_t k : {5, 4}) {
      Made m(row.type);
      ASSERT_EQ(0, m.load({7, 7, bits(0.0625f), 2}));
      Box features({1, 256, 38, 50}, format), rois({10, k, 1, 1}, format), out({1, 1, 1, 1}, format);
      m.wire({&features, &rois}, {&out});
      const bool fits = k == 5 || row.takesFourValues;
      EXPECT_EQ(fits ? 0 : -11, m.kernel->reshape()) << k;
      if (fits) {
        EXPECT_EQ(std::vector<int64_t>({10, 256, 7, 7}), dims4(out));
      }
    }
  }
  // ROIs of the wrong form: not (R, k, 1, 1).
  Made wrong("roialign.nchw");
  ASSERT_EQ(0, wrong.load({2, 2, bits(1.0f)}));
  Box f({1, 4, 6, 6}), r({3, 5, 2, 1}), o({1, 1, 1, 1});
  wrong.wire({&f, &r}, {&o});
  EXPECT_EQ(-11, wrong.kernel->reshape());
  // Workspace sizes: the 7 x 7 bin table (112 -> 128), ROI pooling's input + output floats.
  Made table("roialignpooling.nchw");
  ASSERT_EQ(0, table.load({7, 7, bits(1.0f), 2}));
  EXPECT_EQ(128u, table.kernel->getWorkspaceSize());
  Made pod("roialignpoolingpod.nchw");
  ASSERT_EQ(0, pod.load({7, 7, bits(1.0f), 2}));
  EXPECT_EQ(0u, pod.kernel->getWorkspaceSize());
  Made pool("roipooling.nchw");
  ASSERT_EQ(0, pool.load({7, 7, bits(0.0625f)}));
  Box pf({1, 256, 38, 50}), pr({10, 5, 1, 1}), po({1, 1, 1, 1});
  pool.wire({&pf, &pr}, {&po});
  ASSERT_EQ(0, pool.kernel->reshape());
  EXPECT_EQ(4u * (256 * 38 * 50 + 10 * 256 * 7 * 7), pool.kernel->getWorkspaceSize());
  // Position-sensitive: 21 x 7 x 7 = 1029 input channels (exact fit) and 1028 (one short).
  for (int64_t channels : {1029, 1028}) {
    Made ps("psroipooling.nchw");
    ASSERT_EQ(0, ps.load({21, 7, bits(0.0625f), bits(1.0f)}));
    Box in({1, channels, 4, 4}), rois({3, 5, 1, 1}), out({1, 1, 1, 1});
    ps.wire({&in, &rois}, {&out});
    EXPECT_EQ(channels == 1029 ? 0 : -11, ps.kernel->reshape());
    if (channels == 1029) {
      EXPECT_EQ(std::vector<int64_t>({3, 21, 7, 7}), dims4(out));
    }
    EXPECT_EQ(1176u, ps.kernel->getWorkspaceSize());
  }
  // Alignment to ROI needs 212 values per item: exact fit and one short.
  for (int64_t w : {212, 211}) {
    Made a("alignment_to_roi");
    ASSERT_EQ(0, a.load({bits(1.0f), bits(1.0f), 256, 256}));
    Box in({2, 1, 1, w}), o0({1, 1, 1, 1}), o1({1, 1, 1, 1}), o2({1, 1, 1, 1});
    a.wire({&in}, {&o0, &o1, &o2});
    EXPECT_EQ(w == 212 ? 0 : -11, a.kernel->reshape());
    EXPECT_EQ(std::vector<int64_t>({2, 5, 1, 1}), dims4(o2));
  }
  // Bilinear sampling: the output takes input 1's whole shape; one grid plane is refused.
  for (int64_t planes : {2, 1}) {
    Made b("bilinear_sample");
    Box img({1, 2, 3, 4}), grid({1, planes, 3, 4}), o({1, 1, 1, 1});
    b.wire({&img, &grid}, {&o});
    EXPECT_EQ(planes == 2 ? 0 : -11, b.kernel->reshape());
    EXPECT_EQ(std::vector<int64_t>({1, planes, 3, 4}), dims4(o));
  }
  // The forward warp's workspace: n c h w x 8 over input 0.
  Made fw("forward_warp");
  Box a({2, 3, 4, 5}), fa({2, 2, 4, 5}), b({2, 3, 4, 5}), fb({2, 2, 4, 5}), v({1}), wt({1});
  fw.wire({&a, &fa, &b, &fb}, {&v, &wt});
  ASSERT_EQ(0, fw.kernel->reshape());
  EXPECT_EQ(2u * 3 * 4 * 5 * 8, fw.kernel->getWorkspaceSize());
  EXPECT_EQ(std::vector<int64_t>({2, 3, 4, 5}), dims4(wt));
}

// Batch indices N, -1 and NaN name no image: zero blocks, nothing read outside the features
// (the features end at a guard page), through every pooling class.
TEST(RoiClasses, RoisNamingNoImageGiveZeroBlocks) {
  const char *types[] = {"roialign.nchw",        "roialignpooling.nchw", "roialignpooling.n16chw",
                         "roialignpoolingpod.nchw", "roialignpoolingpod.n16chw", "roipooling.nchw",
                         "psroipooling.nchw"};
  for (const char *type : types) {
    SCOPED_TRACE(type);
    const bool blocked = strstr(type, "n16chw") != nullptr, ps = strstr(type, "psroi") != nullptr;
    const uint32_t format = blocked ? rt::kFormatN16chw : rt::kFormatNchw;
    Made m(type);
    ASSERT_EQ(0, ps ? m.load({1, 2, bits(1.0f), bits(1.0f)}) : m.load({2, 2, bits(1.0f), 2}));
    Box f({2, 4, 5, 5}, format), r({4, 5, 1, 1}, format), o({1, 1, 1, 1}, format);
    for (size_t i = 0; i < f.floats->size(); ++i) (*f.floats)[i] = 1.0f + float(i % 7);
    const Floats records = {2, 0, 0, 4, 4, -1, 0, 0, 4, 4, kNoImage, 0, 0, 4, 4, 1, 0, 0, 4, 4};
    const int64_t stride = blocked ? 16 : 5;
    for (int64_t roi = 0; roi < 4; ++roi)
      for (int k = 0; k < 5; ++k) (*r.floats)[size_t(roi * stride + k)] = records[size_t(roi * 5 + k)];
    m.wire({&f, &r}, {&o});
    ASSERT_EQ(0, m.kernel->reshape());
    o.allocate();
    m.workspace();
    ASSERT_EQ(0, m.kernel->execute());
    uint64_t bytes = 0;
    ASSERT_TRUE(rt::paddedByteSize(o.tensor.shape, &bytes));
    const size_t block = bytes / 4 / 4;
    for (size_t i = 0; i < 3 * block; ++i) ASSERT_EQ(0.0f, (*o.floats)[i]) << i;
    bool any = false;
    for (size_t i = 3 * block; i < 4 * block; ++i) any = any || (*o.floats)[i] != 0.0f;
    EXPECT_TRUE(any) << "the ROI of image 1 pools";
  }
}

// A scene of P priors with K classes where every prior of every class but the background
// scores above the threshold and no two boxes overlap much.
struct Head {
  explicit Head(int64_t P, int64_t K = 3)
      : loc({1, 1, 1, P * 4}), conf({1, 1, 1, P * K}), priors({1, 1, 2, P * 4}) {
    Floats l(size_t(P * 4), 0.0f), c(size_t(P * K)), p;
    for (int64_t i = 0; i < P; ++i) {
      const float x = float(i % 10) / 10.0f, y = float(i / 10) / 11.0f;
      p.insert(p.end(), {x, y, x + 0.05f, y + 0.05f});
      for (int64_t k = 0; k < K; ++k) c[size_t(i * K + k)] = 0.5f + 0.001f * float(i) + 0.1f * float(k);
    }
    for (int64_t i = 0; i < P; ++i) p.insert(p.end(), {0.1f, 0.1f, 0.2f, 0.2f});
    loc.set(l);
    conf.set(c);
    priors.set(p);
  }
  Box loc, conf, priors;
};

TEST(RoiClasses, DetectionExtentIsTheRowsWrittenAcrossPrepares) {
  Made m("detection_output");
  ASSERT_EQ(0, m.load({3, 0, bits(0.45f), uint32_t(-1), uint32_t(-1), bits(0.1f)}));
  Box out({1, 1, 1, 1});
  // 10 priors x 2 classes: 20 rows. Then 100 priors: 200 retained, room for 64.
  Head small(10), large(100);
  m.wire({&small.loc, &small.conf, &small.priors}, {&out});
  ASSERT_EQ(0, m.kernel->reshape());
  EXPECT_EQ(std::vector<int64_t>({1, 1, 64, 7}), dims4(out));
  out.allocate();
  ASSERT_EQ(0, m.kernel->execute());
  EXPECT_EQ(std::vector<int64_t>({1, 1, 20, 7}), dims4(out));
  // A second run without a prepare still has the planned 64 rows of room.
  ASSERT_EQ(0, m.kernel->execute());
  EXPECT_EQ(20, out.tensor.shape.dims[2]);
  // The second prepare with 100 priors: 200 retained, room for 64.
  {
    rt::TensorImp *const wanted[3] = {&large.loc.tensor, &large.conf.tensor, &large.priors.tensor};
    for (int i = 0; i < 3; ++i) m.kernel->inputs[i] = wanted[i];
  }
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(0, m.kernel->reshape());
    out.allocate();
    ASSERT_EQ(0, m.kernel->execute());
    EXPECT_EQ(std::vector<int64_t>({1, 1, 64, 7}), dims4(out));
    EXPECT_TRUE(out.floats->canariesIntact());
  }
  // An output buffer below the planned 64 rows is refused rather than written past.
  out.buffer.size = 64 * 7 * 4 - 1;
  EXPECT_EQ(-11, m.kernel->execute());
  // Inputs that do not hold what decoding reads: 100 priors of locations but 99 of scores.
  Made shortConf("detection_output");
  ASSERT_EQ(0, shortConf.load({3, 0, bits(0.45f), 10, 10, bits(0.1f)}));
  Head h(100);
  Box fewer({1, 1, 1, 99 * 3}), o({1});
  shortConf.wire({&h.loc, &fewer, &h.priors}, {&o});
  EXPECT_EQ(-11, shortConf.kernel->reshape());
}

// A tool-written model: ROI align pooling over 1 x 256 x 38 x 50 with 10 ROIs beside a
// detection head, through createRuntime, prepare and run, against the references.
TEST(RoiClasses, ToolWrittenModelRunsAgainstTheReferences) {
  const int64_t P = 30, K = 3;
  const ModelFile f = writeModel(R"({"graphs": [{"name": "net",
    "tensors": [{"name": "features", "dims": [1, 256, 38, 50]}, {"name": "rois", "dims": [10, 5, 1, 1]},
                {"name": "pooled", "dims": [10, 256, 7, 7]},
                {"name": "loc", "dims": [1, 1, 1, 120]}, {"name": "conf", "dims": [1, 1, 1, 90]},
                {"name": "priors", "dims": [1, 1, 2, 120]}, {"name": "detections", "dims": [1, 1, 64, 7]}],
    "inputs": ["features", "rois", "loc", "conf", "priors"], "outputs": ["pooled", "detections"],
    "kernels": [
      {"type": "YEW3.x86.fp32.roialignpooling.nchw", "inputs": ["features", "rois"],
       "outputs": ["pooled"], "isa_mask": 1,
       "params": {"pooled_h": 7, "pooled_w": 7, "spatial_scale": 0.0625, "sample_num": 2}},
      {"type": "YEW3.x86.fp32.detection_output", "inputs": ["loc", "conf", "priors"],
       "outputs": ["detections"], "isa_mask": 1,
       "params": {"num_classes": 3, "background_label_id": 0, "nms_threshold": 0.45, "top_k": 20,
                  "keep_top_k": 25, "confidence_threshold": 0.3}}
    ]}]})");
  ASSERT_TRUE(f.ok) << f.error;
  const ModelBuilder made(f);
  ASSERT_NE(nullptr, made.builder);
  std::unique_ptr<rt::Runtime> runtime = made.runtime("net");
  ASSERT_NE(nullptr, runtime);
  ASSERT_EQ(0, runtime->prepare());
  const roi_ref::Map m{1, 256, 38, 50};
  const Floats features = yew_x86_test::randomFloats(size_t(256 * 38 * 50), 201, -3.0f, 3.0f);
  std::mt19937 rng(202);
  std::uniform_real_distribution<float> u(0.0f, 700.0f);
  Floats rois;
  for (int r = 0; r < 10; ++r) {
    const float x = u(rng), y = u(rng) * 0.8f;
    rois.insert(rois.end(), {0, x, y, x + 20 + u(rng) / 3, y + 20 + u(rng) / 3});
  }
  Floats loc = yew_x86_test::randomFloats(size_t(P * 4), 203), conf, priors;
  for (int64_t i = 0; i < P * K; ++i) conf.push_back(float((i * 37) % 100) / 100.0f);
  for (int64_t i = 0; i < P; ++i) {
    const float x = float(i % 6) / 6.0f, y = float(i / 6) / 5.0f;
    priors.insert(priors.end(), {x, y, x + 0.3f, y + 0.25f});
  }
  for (int64_t i = 0; i < P; ++i) priors.insert(priors.end(), {0.1f, 0.1f, 0.2f, 0.2f});
  rt::Tensor *in[5];
  for (int i = 0; i < 5; ++i) ASSERT_NE(nullptr, in[i] = runtime->getInput(i));
  in[0]->importNchw(features.data());
  in[1]->importNchw(rois.data());
  in[2]->importNchw(loc.data());
  in[3]->importNchw(conf.data());
  in[4]->importNchw(priors.data());
  ASSERT_EQ(0, runtime->run());
  rt::Tensor *pooled = runtime->findTensor("pooled"), *det = runtime->findTensor("detections");
  ASSERT_NE(nullptr, pooled);
  ASSERT_NE(nullptr, det);
  Floats got(10 * 256 * 49);
  pooled->exportNchw(got.data());
  const Floats want = roi_ref::alignPoolingMax(m, features, rois, 5, 7, 7, 0.0625f, 2, false);
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(want[i], got[i]) << i;
  int32_t count = 0;
  const Floats rows = roi_ref::detect({3, 0, 0.45f, 20, 25, 0.3f}, 1, P, loc, conf, priors, 64, &count);
  ASSERT_GT(count, 0);
  EXPECT_EQ(int64_t(count), det->shape.dims[2]);
  Floats written(size_t(count) * 7);
  det->exportNchw(written.data());
  EXPECT_EQ(rows, written);
}

}  // namespace
