/*
 * Tests whole graphs: loading a generated file, inferring shapes, preparing, running forward and
 * freeing. Descriptions are written as JSON, turned into graph bytes by the writer tool and loaded
 * with the environment of the toy workspaces. The toy ops log their steps to a shared event list,
 * which lets the tests check the order of work and where it stops after a failure. Forward works
 * only after a graph has been prepared, and each graph is freed before the fixture checks for
 * leftover ops.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graph_tool.h"
#include "loom.h"
#include "toy_module.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// x -> copy(tag 1) -> copy(tag 2) -> copy(tag 3) -> "out", with extra settings on op 2.
std::string chain(const std::string &second_settings) {
  // second_settings is pasted right behind an existing array element, so it has to be empty or
  // start with a comma. The third op gives its typecode as the string "0x1", which the writer
  // takes as the same op as the number 1.
  return R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [1, 4]}],
    "ops": [
      {"typecode": 1, "inputs": ["x"], "outputs": ["a"],
       "settings": [{"item": 5, "dtype": "INT32", "value": 1}]},
      {"typecode": 1, "inputs": ["a"], "outputs": ["b"],
       "settings": [{"item": 5, "dtype": "INT32", "value": 2})" +
         second_settings + R"(]},
      {"typecode": "0x1", "inputs": ["b"], "outputs": ["c"],
       "settings": [{"item": 5, "dtype": "INT32", "value": 3},
                    {"item": 4, "dtype": "FLOAT32", "value": 0.5}]}],
    "outputs": [{"tensor": "c", "name": "out"}]})";
}

// Shares the toy workspaces between loading and running, and checks after each test that no toy op
// is left alive.
class LoomParade : public testing::Test {
 protected:
  _parade_t *load(const std::string &description) {
    _parade_t *g = load_graph(graph_file(description), &ws.env);
    // The event list is global, so clearing it drops whatever earlier work or the load itself has
    // logged. The tests then see only the steps they trigger.
    toy_events().clear();
    return g;
  }
  // TearDown runs before the members are destroyed, so the count is taken while the workspaces
  // still exist.
  void TearDown() override { EXPECT_EQ(0, toy_live_ops()); }
  toy_workspaces ws;
};

TEST_F(LoomParade, GraphWithoutOps) {
  _parade_t *g = load(R"({"inputs": [{"name": "x", "dtype": "UINT8", "dims": [2]}],
                          "outputs": [{"tensor": "x", "name": "same"}]})");
  ASSERT_TRUE(g);
  EXPECT_TRUE(parade_infer_shapes(g));
  EXPECT_TRUE(parade_prepare(g));
  EXPECT_TRUE(parade_forward(g));
  uint64_t count = 0;
  tensor_t **outs = nullptr;
  ASSERT_TRUE(parade_get_outputs(g, &count, &outs));
  ASSERT_EQ(1u, count);
  EXPECT_STREQ("same", outs[0]->name);  // an input named as an output is renamed, not copied
  parade_free(g);
  _parade_t *empty = parade_new();
  EXPECT_TRUE(parade_infer_shapes(empty));
  EXPECT_TRUE(parade_forward(empty));
  parade_free(empty);
}

TEST_F(LoomParade, NullGraph) {
  EXPECT_FALSE(parade_infer_shapes(nullptr));
  EXPECT_FALSE(parade_prepare(nullptr));
  EXPECT_FALSE(parade_forward(nullptr));
  EXPECT_FALSE(parade_get_inputs(nullptr, nullptr, nullptr));
  EXPECT_FALSE(parade_get_outputs(nullptr, nullptr, nullptr));
  EXPECT_FALSE(parade_get_input_transform(nullptr, nullptr, nullptr));
  parade_check(nullptr);
  parade_free(nullptr);
}

TEST_F(LoomParade, RunsInOrderAndComputes) {
  _parade_t *g = load(chain(""));
  ASSERT_TRUE(g);
  ASSERT_TRUE(parade_infer_shapes(g));
  ASSERT_TRUE(parade_prepare(g));
  float *x = static_cast<float *>(tensor_host_data(g->input_tensors[0]));
  ASSERT_EQ(nullptr, x);  // inputs get no storage from the reader
  // Four floats of 4 bytes each need 16 bytes. Without this reserve the input has no host data to
  // write to.
  ASSERT_TRUE(g->input_tensors[0]->mem->tp->reserve(g->input_tensors[0]->mem, 16));
  x = static_cast<float *>(tensor_host_data(g->input_tensors[0]));
  for (int i = 0; i < 4; ++i) x[i] = float(i + 1);
  // Inferring and preparing have logged events too; clearing them leaves only the forward steps
  // for the comparison.
  toy_events().clear();
  ASSERT_TRUE(parade_forward(g));
  EXPECT_EQ((std::vector<std::string>{"forward 1", "forward 2", "forward 3"}), toy_events());
  const float *y = static_cast<const float *>(tensor_host_data(g->outputs[0]));
  // The first two ops each double their input, and the third multiplies by its item 4 setting of
  // 0.5. The last element therefore goes 4, 8, 16, 8.
  EXPECT_EQ(4.0f * 2 * 2 * 0.5f, y[3]);
  EXPECT_STREQ("out", g->outputs[0]->name);
  // The graph's output is the op's own tensor record and not a copy, so it must not be used after
  // the op is gone.
  EXPECT_EQ(&g->ops[2]->output_tensors[0], g->outputs[0]);
  parade_free(g);
}

TEST_F(LoomParade, SecondOfThreeChecksFails) {
  _parade_t *g = load(chain(""));
  ASSERT_TRUE(g);
  // Item 1 makes the check of the middle op fail, leaving an op on either side to show what still
  // runs.
  ASSERT_TRUE(op_setting_single_set(g->ops[1], 1, LOOM_DT_BOOL, 1));
  CaptureStderr();
  EXPECT_FALSE(parade_infer_shapes(g));
  EXPECT_NE(std::string::npos, GetCapturedStderr().find("Check failed: (!flag(op, 1))"));
  // Shape inference checks and prepares one op before it moves to the next. That is why prepare 1
  // comes before check 2, and why nothing is logged for the third op.
  EXPECT_EQ((std::vector<std::string>{"check 1", "prepare 1", "check 2"}), toy_events());
  parade_free(g);
}

TEST_F(LoomParade, FailuresReachTheCaller) {
  // A failing prepare already makes inference return false, because inference prepares each op as
  // it goes. A failing forward shows only at run time: op 2 logs its attempt and op 3 never
  // starts.
  const struct {
    const char *what;
    const char *setting;
    bool infer, prepare;
    std::vector<std::string> forward_events;
  } rows[] = {
      {"prepare fails", R"(, {"item": 2, "dtype": "BOOL", "value": true})", false, false, {}},
      {"forward fails", R"(, {"item": 3, "dtype": "BOOL", "value": true})", true, true,
       {"forward 1", "forward 2"}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    _parade_t *g = load(chain(r.setting));
    ASSERT_TRUE(g);
    EXPECT_EQ(r.infer, parade_infer_shapes(g));
    EXPECT_EQ(r.prepare, parade_prepare(g));
    if (r.prepare) {
      toy_events().clear();
      EXPECT_FALSE(parade_forward(g));
      EXPECT_EQ(r.forward_events, toy_events());
    }
    parade_free(g);
  }
}

TEST_F(LoomParade, ForwardOfAnUnpreparedGraphFails) {
  _parade_t *g = load(chain(""));
  ASSERT_TRUE(g);
  // The refusal has to come before the first op runs, which the empty event list confirms.
  EXPECT_FALSE(parade_forward(g));
  EXPECT_TRUE(toy_events().empty());
  parade_free(g);
}

TEST_F(LoomParade, ReshapeAndInferAgain) {
  _parade_t *g = load(chain(""));
  ASSERT_TRUE(g);
  ASSERT_TRUE(parade_infer_shapes(g));
  // The new shape changes the number of dimensions as well as their sizes, from [1, 4] to [2, 3,
  // 5]. The second inference has to carry it through the three ops to the output.
  const int32_t dims[] = {2, 3, 5};
  ASSERT_TRUE(tensor_reshape(g->input_tensors[0], 3, dims));
  ASSERT_TRUE(parade_infer_shapes(g));
  EXPECT_TRUE(shape_equal(&g->input_tensors[0]->shape, &g->outputs[0]->shape));
  parade_check(g);
  parade_free(g);
}

TEST_F(LoomParade, InputTransforms) {
  // At 70 characters this name is longer than the compared length, so the lookup further down can
  // match it with a different tail.
  const std::string long_name(70, 'n');
  _parade_t *g = load(R"({"version": 2, "inputs": [
      {"name": "plain", "dtype": "UINT8", "dims": [1, 3, 2, 2]},
      {"name": "img", "dtype": "UINT8", "dims": [1, 3, 2, 2],
       "transform": {"mode": 2, "matrix": [1, 2, 3, 4, 5, 6, 7, 8, 9]}},
      {"name": ")" + long_name + R"(", "dtype": "UINT8", "dims": [1],
       "transform": {"mode": 0, "matrix": [0, 0, 0, 0, 0, 0, 0, 0, 0]}}]})");
  ASSERT_TRUE(g);
  // Zeroing the record makes its matrix all zeros, so after the copy matrix[8] must read 0 instead
  // of the 9 from the file.
  input_transform_t t = {};
  t.name = "plain";
  t.mode = 77;
  t.count = 3;
  CaptureStdout();
  parade_set_input_transform(g, &t);
  EXPECT_EQ("tensor [plain] found, but with no transform flag\n", GetCapturedStdout());
  EXPECT_EQ(2u, tensor_transform(g->input_tensors[1])->mode);  // unchanged
  t.name = "nobody";
  CaptureStdout();
  parade_set_input_transform(g, &t);
  EXPECT_EQ("", GetCapturedStdout());
  t.name = "img";
  parade_set_input_transform(g, &t);
  const input_transform_t *img = tensor_transform(g->input_tensors[1]);
  EXPECT_EQ(77u, img->mode);
  EXPECT_EQ(3u, img->count);
  EXPECT_EQ(0.0f, img->matrix[8]);  // the whole record is copied
  // Names are compared over 64 characters.
  const std::string similar = std::string(64, 'n') + "zzz";
  t.name = similar.c_str();
  t.mode = 5;
  parade_set_input_transform(g, &t);
  EXPECT_EQ(5u, tensor_transform(g->input_tensors[2])->mode);

  // The count covers the graph's three inputs, including the one without a transform. The marker
  // 1234 shows whether that input's slot was written.
  uint64_t count = 0;
  input_transform_t first = {};
  first.mode = 1234;
  ASSERT_TRUE(parade_get_input_transform(g, &count, &first));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(1234u, first.mode);  // the first input has no transform: left as it was
  parade_free(g);
}

TEST_F(LoomParade, SharingAndOutputsAreFreedOnce) {
  _parade_t *g = load(R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [4]}],
    "constants": [{"name": "k", "dtype": "FLOAT32", "dims": [4], "data": [1, 2, 3, 4]}],
    "ops": [{"typecode": 2, "inputs": ["x"], "outputs": ["p", "q"],
             "settings": [{"item": 1, "dtype": "UINT32", "value": 2}]}],
    "outputs": [{"tensor": "p", "name": "first"}, {"tensor": "q"}, {"tensor": "p", "name": "again"}],
    "share": [["k", "x"], ["k", "q"]]})");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->constants[0]->mem, g->input_tensors[0]->mem);
  EXPECT_EQ(g->constants[0]->mem, g->ops[0]->output_tensors[1].mem);
  // The constant k, the input x and the op output q each hold one reference to the same storage,
  // which makes 3. Output p takes no part in the sharing.
  EXPECT_EQ(3, g->constants[0]->mem->refcount);
  // Reading through x gives the third value of k, so sharing has joined the data and not just the
  // pointers' bookkeeping.
  EXPECT_EQ(3.0f, static_cast<float *>(tensor_host_data(g->input_tensors[0]))[2]);
  ASSERT_EQ(3u, g->output_count);
  // Tensor p is listed as an output twice and has a single name field, so the later name replaces
  // "first". Output q was given no name and keeps a null one.
  EXPECT_STREQ("again", g->outputs[0]->name);
  EXPECT_EQ(nullptr, g->outputs[1]->name);
  parade_free(g);  // ASan: each tensor and the shared storage freed exactly once
}

}  // namespace
