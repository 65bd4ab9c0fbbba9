// argmax in both forms against numpy's argmax and its reversed form, its worked values, the
// columns without a winner and the refused axes; the top-k examples through a graph.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "summary_graphs.h"

namespace {

using namespace loom_default_test;

// Runs argmax and topk operators through whole graphs and compares their outputs with numpy or
// with values worked out by hand. Each test describes its graphs, has them written to files, loads
// one into a fresh environment, runs it and frees it. The results are held apart from the graph,
// so they are still compared after the graph is freed.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Setting 3 decides between equal maxima: 0 reports the first position, 1 the last.
op_desc argmax(const std::string &out, int axis, int keepdims, int last) {
  return {"0x12d", {"x"}, {out},
          {setting_i32(1, axis), setting_i32(2, keepdims), setting_i32(3, last)}};
}

// Every combination of axis, keepdims and tie rule becomes one operator, and all of them read the
// same x in a single graph. Operator i and the i-th pair of numpy outputs must stay in step.
TEST(DefaultArgmax, BothFormsAgainstNumpyWithTies) {
  // Small whole numbers: many ties along every axis.
  std::mt19937 rng(7);
  floats x(3 * 4 * 5);
  for (float &v : x) v = float(rng() % 4);
  std::vector<op_desc> ops;
  std::vector<std::string> outs;
  std::string program = "x = inputs[0].reshape(3, 4, 5)\n";
  for (int axis : {0, 1, 2, -1, -3})
    for (int keepdims : {1, 0})
      for (int last : {0, 1}) {
        const std::string name = "a" + std::to_string(ops.size());
        ops.push_back(argmax(name, axis, keepdims, last));
        outs.push_back(name);
        const std::string k = keepdims ? "True" : "False", a = std::to_string(axis);
        // numpy reports only the first maximum, so the last one is found on the flipped axis and
        // mapped back. For {1, 3, 3} the flip is {3, 3, 1}, its argmax is 0, and 3 - 1 - 0 = 2.
        program += last ? "r = x.shape[" + a + "] - 1 - np.argmax(np.flip(x, " + a + "), axis=" +
                              a + ", keepdims=" + k + ")\n"
                        : "r = np.argmax(x, axis=" + a + ", keepdims=" + k + ")\n";
        // Two arrays are returned per operator, the positions and then their shape, hence the
        // indices 2 * i and 2 * i + 1 below.
        program += "outputs.append(r)\noutputs.append(np.array(r.shape))\n";
      }
  const auto files = graph_files({summary_graph({{"x", {3, 4, 5}}}, ops, outs)});
  const std::vector<floats> want = numpy(program, {x});
  ASSERT_EQ(ops.size() * 2, want.size());
  default_env env;
  _parade_t *g = env.load(files[0]);
  const run_result r = run_graph(g, {x});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  for (size_t i = 0; i < ops.size(); ++i) {
    expect_same_bits(r.outputs[i], want[2 * i], outs[i]);
    // The shape came back from numpy as floats and is converted before comparing. For axis 1 it is
    // {3, 1, 5} with keepdims and {3, 5} without.
    EXPECT_EQ(std::vector<uint32_t>(want[2 * i + 1].begin(), want[2 * i + 1].end()), r.dims[i])
        << outs[i];
  }
}

TEST(DefaultArgmax, WorkedValuesColumnsWithoutAWinnerAndRefusedAxes) {
  const auto files = graph_files({
      summary_graph({{"x", {2, 3}}}, {argmax("first", 1, 0, 0), argmax("last", 1, 0, 1)},
                    {"first", "last"}),
      // Columns of -infinity and NaN: no value passes, the first or the last position stands.
      summary_graph({{"x", {3, 3}}}, {argmax("first", 0, 1, 0), argmax("last", 0, 1, 1)},
                    {"first", "last"}),
      summary_graph({{"x", {2, 3}}}, {argmax("y", 2, 1, 0)}, {"y"}),
      summary_graph({{"x", {2, 3}}}, {argmax("y", -3, 1, 0)}, {"y"}),
      summary_graph({{"x", {4}}}, {argmax("y", 0, 0, 0)}, {"y"}),
  });
  default_env env;
  _parade_t *g = env.load(files[0]);
  // The rows are {1, 3, 3} and {2, 0, 2}: the tied maxima stand at 1 and 2 in the first, at 0 and
  // 2 in the second.
  run_result r = run_graph(g, {{1, 3, 3, 2, 0, 2}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[0], {1, 0}, "first index");
  expect_same_bits(r.outputs[1], {2, 2}, "last index");

  g = env.load(files[1]);
  // Read down axis 0, column 0 is all -infinity, column 1 all NaN, and column 2 is {-infinity, 5,
  // -infinity}. Only the last has a winner, so both forms agree there on position 1.
  r = run_graph(g, {{-kInf, kNaN, -kInf, -kInf, kNaN, 5, -kInf, kNaN, -kInf}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[0], {0, 0, 1}, "first index");
  expect_same_bits(r.outputs[1], {2, 2, 1}, "last index");

  // The axis is checked after a negative one has had the rank added: on rank 2, axis 2 stays 2 and
  // fails the upper bound, while -3 becomes -1 and fails the lower one.
  for (int i : {2, 3}) {
    // One past the last axis and one before the first: refused when the graph is read.
    testing::internal::CaptureStderr();
    g = env.load(files[i]);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, g);
    EXPECT_EQ(i == 2 ? "((axis) < (op->input_tensors[0]->shape.dim_size))" : "((0) <= (axis))",
              first_check(log));
    parade_free(g);
  }

  g = env.load(files[4]);
  r = run_graph(g, {{2, 9, 9, 1}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ((std::vector<uint32_t>{1}), r.dims[0]);  // rank 0 becomes rank 1
  expect_same_bits(r.outputs[0], {1}, "one axis dropped");
}

// Topk has two outputs, values and positions, and both are checked for a partial selection and for
// a full sort.
TEST(DefaultTopk, ExamplesThroughAGraph) {
  auto topk = [](int k, int axis) {
    return op_desc{"0x133", {"x"}, {"v", "i"}, {setting_i32(1, axis), setting_i32(2, k)}};
  };
  const auto files = graph_files({
      summary_graph({{"x", {3}}}, {topk(2, -1)}, {"v", "i"}),
      summary_graph({{"x", {2, 4}}}, {topk(4, 1)}, {"v", "i"}),
  });
  default_env env;
  _parade_t *g = env.load(files[0]);
  run_result r = run_graph(g, {{1, 3, 2}});
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[0], {3, 2}, "values");
  expect_same_bits(r.outputs[1], {1, 2}, "indices");
  // The same loaded graph runs again with new input, so it is freed only after this run. All
  // values tie here, and the expected positions are 1 then 0: equal values do not come out in
  // input order.
  r = run_graph(g, {{5, 5, 5}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[0], {5, 5}, "values of ties");
  expect_same_bits(r.outputs[1], {1, 0}, "indices of ties");

  g = env.load(files[1]);
  r = run_graph(g, {{0.5f, -1, 7, 2, 3, 9, -4, 3.5f}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  // Each row is sorted on its own and positions restart at 0 per row: {3, 9, -4, 3.5} gives 9,
  // 3.5, 3, -4 from positions 1, 3, 0, 2.
  expect_same_bits(r.outputs[0], {7, 2, 0.5f, -1, 9, 3.5f, 3, -4}, "k = d sorts descending");
  expect_same_bits(r.outputs[1], {2, 3, 0, 1, 1, 3, 0, 2}, "their positions");
}

}  // namespace
