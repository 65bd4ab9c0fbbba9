// The yew net operator through the yew module's op table: a network of the layer library run as
// one op against plain references, the shape mapping both ways, a re-prepare after a larger
// input, and descriptions the configuration refuses without ending the process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "caffe_full.pb.h"
#include "weir.h"
#include "yew_net.h"
#include "yew_net_nets.h"

namespace yew_net_test {
namespace {

constexpr uint64_t kTypecode = 0x0000000A80000000ull;

// One yew_net op over test-owned inputs in a workspace of the yew module.
class YewOp {
 public:
  YewOp() : ws_(yew_module_tp.workspace_new(nullptr)) {}
  // Teardown reverses creation: the op goes before the input tensors it was given, and the
  // workspace it was created in goes last.
  ~YewOp() {
    op_delete(op);
    for (tensor_t *t : inputs_) tensor_free(t);
    yew_module_tp.workspace_delete(ws_);
  }

  // Inputs have to be added before configure(), which hands the whole list to op_create. The
  // tensor belongs to this object; the returned pointer only lets a test change its shape.
  tensor_t *input(std::vector<uint32_t> dims, int32_t dtype = LOOM_DT_FLOAT32) {
    tensor_t *t = tensor_new(&cpu_mem_tp, dtype);
    setDims(t, dims);
    inputs_.push_back(t);
    return t;
  }
  // Only the shape changes here, not the storage, so check and op_prepare must run again before
  // the next write.
  static void setDims(tensor_t *t, const std::vector<uint32_t> &dims) {
    t->shape.dim_size = static_cast<int32_t>(dims.size());
    for (size_t i = 0; i < dims.size(); ++i) t->shape.dim[i] = dims[i];
  }

  // Creates the op with the settings; true when configuration (and its check) passed.
  bool configure(const std::string &net, const std::vector<const char *> &outputs) {
    op = op_create(ws_, kTypecode, static_cast<uint8_t>(inputs_.size()), inputs_.data());
    if (!op) return false;
    // An empty description or name list leaves its setting unset, which is how the refusal tests
    // present a missing setting.
    if (!net.empty()) {
      EXPECT_TRUE(op_setting_array_set(op, 256, LOOM_DT_UINT8, net.size(), net.data()));
    }
    if (!outputs.empty()) {
      EXPECT_TRUE(op_setting_array_set(op, 257, LOOM_DT_STR, outputs.size(), outputs.data()));
    }
    return op_config(op);
  }

  // Needs storage, so it comes after op_prepare. A size mismatch ends only this helper: the
  // assertion records the failure and the calling test goes on.
  void write(size_t i, const std::vector<float> &x) {
    ASSERT_EQ(shape_count(&inputs_[i]->shape), x.size());
    std::memcpy(mem_host_data(inputs_[i]->mem), x.data(), x.size() * sizeof(float));
  }
  std::vector<float> read(size_t j) {
    const tensor_t &t = op->output_tensors[j];
    const float *p = static_cast<const float *>(mem_host_data(t.mem));
    return std::vector<float>(p, p + shape_count(&t.shape));
  }
  std::vector<uint32_t> outputDims(size_t j) {
    const shape_t &s = op->output_tensors[j].shape;
    return std::vector<uint32_t>(s.dim, s.dim + s.dim_size);
  }

  op_t *op = nullptr;

 private:
  workspace_t *ws_;
  std::vector<tensor_t *> inputs_;
};

// The tolerance is absolute up to magnitude 1 and relative above it: a wanted 0.2 allows 0.0001 of
// error, a wanted 50 allows 0.005.
void expectNear(const std::vector<float> &want, const std::vector<float> &got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_NEAR(want[i], got[i], 1e-4 * std::max(1.0f, std::fabs(want[i]))) << "at " << i;
}

TEST(YewNet, TheModuleOffersTheOperator) {
  workspace_t *ws = yew_module_tp.workspace_new(nullptr);
  EXPECT_TRUE(workspace_supports(ws, kTypecode, true));
  EXPECT_FALSE(workspace_supports(ws, 0x13, false));
  EXPECT_STREQ("yew_net", yew_net_tp.name);
  EXPECT_EQ(LOOM_UNBOUNDED, yew_net_tp.max_inputs);
  yew_module_tp.workspace_delete(ws);
}

TEST(YewNet, ClassifierMatchesItsReferenceAndGrowsWithALargerBatch) {
  const ClassifierNet net(2, 3, 5, 7, 10);
  YewOp y;
  tensor_t *in = y.input({2, 3, 5, 7});
  // The names are given in the reverse of the order the layers compute them, so output 0 being
  // "prob" shows that setting 257 decides the order.
  ASSERT_TRUE(y.configure(net.serialised(), {"prob", "fc"}));
  EXPECT_EQ((std::vector<uint32_t>{2, 10, 1, 1}), y.outputDims(0));
  EXPECT_STREQ("prob", y.op->output_tensors[0].name);
  EXPECT_EQ(0, y.op->output_tensors[0].shape.batch_axis);
  EXPECT_EQ(1, y.op->output_tensors[0].shape.channel_axis);
  ASSERT_TRUE(op_prepare(y.op));
  // One item is 3 * 5 * 7 = 105 values.
  const std::vector<float> x = seededValues(2 * 105, 3);
  y.write(0, x);
  ASSERT_TRUE(y.op->forward(y.op));
  expectNear(net.reference(x), y.read(0));

  // The framework's reshape: new shape, check, prepare; the larger storage is rebound.
  YewOp::setDims(in, {5, 3, 5, 7});
  // check has to come first: it passes the new input shape to the network and renews the output
  // shapes, from which op_prepare then sizes the storage for five items instead of two.
  ASSERT_TRUE(yew_net_tp.check(y.op));
  ASSERT_TRUE(op_prepare(y.op));
  EXPECT_EQ((std::vector<uint32_t>{5, 10, 1, 1}), y.outputDims(0));
  const std::vector<float> x5 = seededValues(5 * 105, 4);
  y.write(0, x5);
  ASSERT_TRUE(y.op->forward(y.op));
  expectNear(net.reference(x5), y.read(0));
  // The second output grows as well: five items of ten "fc" values.
  EXPECT_EQ(50u, y.read(1).size());
}

TEST(YewNet, ShapesMapBetweenOutermostAndInnermostFirst) {
  struct Row {
    std::vector<uint32_t> in, out;
  } rows[] = {
      {{2, 3, 224, 224}, {2, 3, 224, 224}},
      {{2, 5, 7}, {2, 5, 7, 1}},  // three axes: W 1, H d2, C d1, N d0
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.in.size());
    YewOp y;
    y.input(r.in);
    // A missing fourth axis counts as 1, so {2, 5, 7} is read as n 2, c 5, h 7, w 1, and the
    // softmax runs over the 5 with 7 positions each.
    const uint32_t n = r.in[0], c = r.in[1], h = r.in[2], w = r.in.size() > 3 ? r.in[3] : 1;
    // The description's own shape differs: the op's input shape wins.
    ASSERT_TRUE(y.configure(softmaxNet(1, c, 2, 2), {"prob"}));
    EXPECT_EQ(r.out, y.outputDims(0));
    ASSERT_TRUE(op_prepare(y.op));
    const std::vector<float> x = seededValues(size_t(n) * c * h * w, 5);
    y.write(0, x);
    ASSERT_TRUE(y.op->forward(y.op));
    expectNear(softmaxReference(x, n, c, int64_t(h) * w), y.read(0));
  }
}

TEST(YewNet, RefusedConfigurations) {
  const std::string good = ClassifierNet(1, 2, 3, 4, 5).serialised();
  std::string bad_blob = good;
  bad_blob[bad_blob.size() / 2] = '\xff';
  // A layer claiming far more bytes than the setting holds.
  const std::string oversized = std::string("\x22\xff\xff\xff\xff\x07", 6) + "layer";
  // Each row pairs one defect with a piece of the message it must cause, so a refusal for some
  // other reason fails the test too.
  struct Row {
    const char *what;
    std::string net;
    std::vector<const char *> outputs;
    std::vector<std::vector<uint32_t>> inputs;
    int32_t dtype;
    const char *message;  // on standard error or output
  } rows[] = {
      {"no description", "", {"prob"}, {{1, 2, 3, 4}}, LOOM_DT_FLOAT32, "parse yew_model failed!\n"},
      {"not a message", "\x0a\x05" "ab", {"prob"}, {{1, 2, 3, 4}}, LOOM_DT_FLOAT32,
       "parse yew_model failed!\n"},
      {"oversized length", oversized, {"prob"}, {{1, 2, 3, 4}}, LOOM_DT_FLOAT32,
       "parse yew_model failed!\n"},
      {"no output names", good, {}, {{1, 2, 3, 4}}, LOOM_DT_FLOAT32, "((out_size) > (0))"},
      {"unknown output", good, {"prob", "nothing"}, {{1, 2, 3, 4}}, LOOM_DT_FLOAT32,
       "getTensor(name)"},
      {"more inputs than the network", good, {"prob"}, {{1, 2, 3, 4}, {1, 2, 3, 4}},
       LOOM_DT_FLOAT32, "input_size"},
      {"an input of another element type", good, {"prob"}, {{1, 2, 3, 4}}, LOOM_DT_UINT8,
       "LOOM_DT_FLOAT32"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh op for each row keeps one refused configuration from affecting the next.
    YewOp y;
    for (const auto &dims : r.inputs) y.input(dims, r.dtype);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(y.configure(r.net, r.outputs));
    // Both captures end before the expectation below, so its own failure text still reaches the
    // console. The streams are joined because the message may be on either.
    const std::string text =
        ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, text.find(r.message)) << text;
  }
}

TEST(YewNet, AModelTheLibraryRefusesFailsTheConfiguration) {
  caffe::NetParameter message;
  ASSERT_TRUE(message.ParseFromString(ClassifierNet(1, 2, 3, 4, 5).serialised()));
  // Layer 0 is "fc"; without its weights and bias the message still parses, so the refusal has to
  // come from loading the model and not from the parser.
  message.mutable_layer(0)->clear_blobs();
  YewOp y;
  y.input({1, 2, 3, 4});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(y.configure(message.SerializeAsString(), {"prob"}));
  ::testing::internal::GetCapturedStderr();
  // The whole of standard output is compared, not a fragment as in the table above; standard error
  // is collected and dropped.
  EXPECT_EQ("parse yew failed\n", ::testing::internal::GetCapturedStdout());
}

TEST(YewNet, EveryTruncationIsRefused) {
  const std::string good = ClassifierNet(1, 16, 8, 8, 20).serialised();
  // The weights alone take 16 * 8 * 8 * 20 = 20480 floats, or 81920 bytes, so the cuts 1024 bytes
  // apart fall mostly inside the weight data.
  ASSERT_GT(good.size(), 40000u);
  std::vector<size_t> cuts;
  // The cut at 0 gives an empty string, which configure() treats as no description at all.
  for (size_t cut = 0; cut < good.size(); cut += 1024) cuts.push_back(cut);
  // Here the last layer's length claims a single byte more than is there, the narrowest miss a
  // length test can face.
  cuts.push_back(good.size() - 1);  // one short
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    YewOp y;
    y.input({1, 16, 8, 8});
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(y.configure(good.substr(0, cut), {"prob"}));
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
  }
  // The same network uncut must pass, which shows that the refusals above come from the cuts and
  // not from the network.
  YewOp whole;
  whole.input({1, 16, 8, 8});
  EXPECT_TRUE(whole.configure(good, {"prob"}));  // exact fit
}

}  // namespace
}  // namespace yew_net_test
