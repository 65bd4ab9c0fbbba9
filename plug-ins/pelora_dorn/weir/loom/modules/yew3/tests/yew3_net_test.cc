// The yew3 net operator through the yew3 module's op table, over model files that
// tools/yncr_model.py writes at test time: the input shapes it writes into the runtime, the
// output shapes it reads back, and configurations it refuses without ending the process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model_tool.h"
#include "weir.h"
#include "yew/neuron/runtime/runtime.h"
#include "yew3_net.h"

namespace yew3_net_test {
namespace {

namespace rt = yew::neuron::runtime;
constexpr uint64_t kTypecode = 0x0000001780000000ull;

// x (six axes and paddings in the model, all rewritten by the op) -> relu -> y, both in the
// given format; an ISA mask of 0 admits no level, so the run fails.
std::string model(int format = 1, const char *isaMask = "0x141") {
  return R"({"graphs": [{"tensors": [
      {"name": "x", "dims": [1, 3, 8, 8, 2, 2], "format": )" +
         std::to_string(format) + R"(, "pad_begin": [1, 1, 1, 1, 1, 1]},
      {"name": "y", "dims": [1, 3, 8, 8], "format": )" + std::to_string(format) + R"(}],
    "inputs": ["x"], "outputs": ["y"],
    "kernels": [{"type": "YEW3.x86.fp32.relu", "inputs": ["x"], "outputs": ["y"],
                 "isa_mask": ")" + isaMask + R"("}]}]})";
}

// One yew3_net op over test-owned inputs in a workspace of the yew3 module.
class Yew3Op {
 public:
  Yew3Op() : ws_(yew3_module_tp.workspace_new(nullptr)) {}
  ~Yew3Op() {
    op_delete(op);
    for (tensor_t *t : inputs_) tensor_free(t);
    yew3_module_tp.workspace_delete(ws_);
  }

  tensor_t *input(std::vector<uint32_t> dims, int32_t dtype = LOOM_DT_FLOAT32) {
    tensor_t *t = tensor_new(&cpu_mem_tp, dtype);
    tensor_set_name(t, "x");
    t->shape.dim_size = static_cast<int32_t>(dims.size());
    for (size_t i = 0; i < dims.size(); ++i) t->shape.dim[i] = dims[i];
    inputs_.push_back(t);
    return t;
  }

  // Creates the op with the settings; true when configuration (and its check) passed.
  bool configure(const std::vector<uint8_t> &bytes, const std::vector<const char *> &outputs) {
    op = op_create(ws_, kTypecode, static_cast<uint8_t>(inputs_.size()), inputs_.data());
    if (!op) return false;
    if (!bytes.empty()) {
      EXPECT_TRUE(op_setting_array_set(op, 256, LOOM_DT_UINT8, bytes.size(), bytes.data()));
    }
    if (!outputs.empty()) {
      EXPECT_TRUE(op_setting_array_set(op, 257, LOOM_DT_STR, outputs.size(), outputs.data()));
    }
    return op_config(op);
  }

  op_t *op = nullptr;

 private:
  workspace_t *ws_;
  std::vector<tensor_t *> inputs_;
};

TEST(Yew3Net, TheModuleOffersTheOperator) {
  workspace_t *ws = yew3_module_tp.workspace_new(nullptr);
  EXPECT_TRUE(workspace_supports(ws, kTypecode, true));
  EXPECT_STREQ("yew3:0", workspace_get_name(ws));
  EXPECT_STREQ("yew3_net", yew3_net_tp.name);
  EXPECT_EQ(LOOM_UNBOUNDED, yew3_net_tp.max_inputs);
  EXPECT_EQ(LOOM_UNBOUNDED, yew3_net_tp.max_outputs);
  yew3_module_tp.workspace_delete(ws);
}

TEST(Yew3Net, InputShapesGoIntoTheRuntimeWithTheirFormatsChannelPadding) {
  struct Row {
    std::vector<uint32_t> in;
    int format;
    std::vector<int64_t> dims;  // all six
    int16_t channelPad;
  } rows[] = {
      {{1, 3, 224, 224}, 2, {1, 3, 224, 224, 0, 0}, 1},
      {{1, 3, 224, 224}, 4, {1, 3, 224, 224, 0, 0}, 13},
      {{1, 3, 224, 224}, 1, {1, 3, 224, 224, 0, 0}, 0},
      {{1, 3, 224, 224}, 3, {1, 3, 224, 224, 0, 0}, 5},
      {{1, 3, 224, 224}, 6, {1, 3, 224, 224, 0, 0}, 29},
      {{1, 3, 224, 224}, 7, {1, 3, 224, 224, 0, 0}, 1},
      {{1, 3, 224, 224}, 5, {1, 3, 224, 224, 0, 0}, 0},  // a format without channel blocks
      {{1, 16, 4, 4}, 4, {1, 16, 4, 4, 0, 0}, 0},  // exact fit of the block
      {{1, 17, 4, 4}, 4, {1, 17, 4, 4, 0, 0}, 15},  // one past
      {{8, 100}, 1, {8, 100, 1, 1, 0, 0}, 0},
      {{2, 5, 7}, 2, {2, 5, 7, 1, 0, 0}, 3},
      {{6}, 4, {6, 1, 1, 1, 0, 0}, 15},  // one axis: one channel
  };
  // One model per format, through one run of the writer.
  std::vector<std::string> descriptions;
  for (int format = 0; format <= 7; ++format) descriptions.push_back(model(format ? format : 1));
  const std::vector<ModelFile> models = writeModels(descriptions);
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.in.size() << " axes, format " << r.format << ", "
                                    << (r.in.size() > 1 ? r.in[1] : 1) << " channels");
    const ModelFile &f = models[r.format];
    ASSERT_TRUE(f.ok) << f.error;
    Yew3Op y;
    y.input(r.in);
    ASSERT_TRUE(y.configure(f.bytes, {"y"}));
    const rt::TensorShape &s = yew3_net_runtime(y.op)->getInput(0)->shape;
    EXPECT_EQ(4, s.dimCount);
    EXPECT_EQ(r.dims, std::vector<int64_t>(s.dims, s.dims + 6));
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(0, s.padBegin[i]) << i;
      EXPECT_EQ(i == 1 ? r.channelPad : 0, s.padEnd[i]) << i;
    }
    EXPECT_EQ(static_cast<uint32_t>(r.format), s.dataFormat);  // kept
    EXPECT_EQ(rt::kDataTypeFloat32, s.dataType);
    // The output takes the runtime tensor's shape after the preparation.
    const shape_t &out = y.op->output_tensors[0].shape;
    ASSERT_EQ(4, out.dim_size);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.dims[i], out.dim[i]) << i;
    EXPECT_EQ(0, out.batch_axis);
    EXPECT_EQ(1, out.channel_axis);
    EXPECT_STREQ("y", y.op->output_tensors[0].name);
    EXPECT_EQ(LOOM_DT_FLOAT32, y.op->output_tensors[0].dtype);
  }
}

TEST(Yew3Net, RefusedConfigurationsSayWhyAndLeaveTheNextOneWorking) {
  const ModelFile good = writeModel(model());
  std::vector<uint8_t> half(good.bytes.begin(), good.bytes.begin() + good.bytes.size() / 2);
  struct Row {
    const char *what;
    std::vector<uint8_t> bytes;
    std::vector<const char *> names;
    std::vector<std::vector<uint32_t>> inputs;
    int32_t dtype;
    const char *message;
  } rows[] = {
      {"an empty model", {}, {"y"}, {{1, 3, 8, 8}}, LOOM_DT_FLOAT32, "((model_size) > (0))"},
      {"a model cut at its half", half, {"y"}, {{1, 3, 8, 8}}, LOOM_DT_FLOAT32, "(false)"},
      {"no output names", good.bytes, {}, {{1, 3, 8, 8}}, LOOM_DT_FLOAT32, "((out_size) > (0))"},
      {"more names than outputs", good.bytes, {"y", "x"}, {{1, 3, 8, 8}}, LOOM_DT_FLOAT32,
       "((count) >= (out_size))"},
      {"an unknown output name", good.bytes, {"nothing"}, {{1, 3, 8, 8}}, LOOM_DT_FLOAT32,
       "can not acquire output: nothing\n"},
      {"a 5-axis input", good.bytes, {"y"}, {{1, 3, 8, 8, 1}}, LOOM_DT_FLOAT32,
       "can not support 5-dim input named x for yew3\n"},
      {"an input without axes", good.bytes, {"y"}, {{}}, LOOM_DT_FLOAT32,
       "can not support 0-dim input named x for yew3\n"},
      {"an INT32 input", good.bytes, {"y"}, {{1, 3, 8, 8}}, LOOM_DT_INT32,
       "((LOOM_DT_FLOAT32) == (t->dtype))"},
      {"two inputs for one", good.bytes, {"y"}, {{1, 3, 8, 8}, {1, 3, 8, 8}}, LOOM_DT_FLOAT32,
       "((count) == (op->input_size))"},
      {"an input past what the kernels take", good.bytes, {"y"}, {{1, 65536, 65536, 1}},
       LOOM_DT_FLOAT32, "((0) == (net->runtime->prepare()))"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    {
      Yew3Op y;
      for (const auto &dims : r.inputs) y.input(dims, r.dtype);
      testing::internal::CaptureStderr();
      EXPECT_FALSE(y.configure(r.bytes, r.names));
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(std::string::npos, err.find(r.message)) << err;
    }
    Yew3Op next;
    next.input({1, 3, 8, 8});
    EXPECT_TRUE(next.configure(good.bytes, {"y"}));
  }
}

// The runtime's copies size themselves by its dims: storage the op reserved must hold them.
TEST(Yew3Net, PrepareSizesTheStorageAndForwardPassesAFailedRunOn) {
  const ModelFile f = writeModel(model(4));
  Yew3Op y;
  tensor_t *in = y.input({2, 3, 5, 5});
  ASSERT_TRUE(y.configure(f.bytes, {"y"}));
  ASSERT_TRUE(op_prepare(y.op));
  EXPECT_GE(in->mem->size, 2u * 3 * 25 * 4);
  EXPECT_GE(y.op->output_tensors[0].mem->size, 2u * 3 * 25 * 4);
  ASSERT_NE(nullptr, y.op->forward);
  // A kernel that fails its run fails the forward.
  const ModelFile stub = writeModel(model(1, "0x0"));
  Yew3Op z;
  z.input({1, 3, 8, 8});
  ASSERT_TRUE(z.configure(stub.bytes, {"y"}));
  ASSERT_TRUE(op_prepare(z.op));
  std::memset(mem_host_data(z.op->input_tensors[0]->mem), 0, 3 * 64 * 4);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(z.op->forward(z.op));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("((0) == (net->runtime->forward()))"));
}

}  // namespace
}  // namespace yew3_net_test
