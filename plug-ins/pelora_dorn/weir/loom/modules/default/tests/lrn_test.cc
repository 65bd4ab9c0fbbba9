// lrn against torch's local_response_norm across channels, run twice, and its refused window.
#include <gtest/gtest.h>

#include <random>

#include "op/pool_norm.h"
#include "summary_graphs.h"

namespace {

using namespace loom_default_test;

op_desc lrn(const std::string &out, unsigned size, float alpha, float beta, float k) {
  return {"0x103", {"x"}, {out},
          {setting_u32(1, size), setting_f32(2, alpha), setting_f32(3, beta), setting_f32(4, k),
           setting_u32(5, 1)}};
}

TEST(DefaultLrn, AgainstTorchAcrossChannels) {
  struct Row {
    uint32_t n, c, h, w, size;
    float alpha, beta, k;
  };
  const Row rows[] = {
      {2, 3, 3, 4, 5, 1e-2f, 0.75f, 1.0f},  // window wider than the channels
      {2, 7, 2, 3, 3, 0.5f, 0.75f, 2.0f},
      {1, 6, 3, 3, 4, 1e-1f, 0.5f, 1.0f},   // even window
      {3, 1, 5, 1, 1, 2.0f, 1.0f, 1.0f},
  };
  std::mt19937 rng(5);
  std::vector<std::string> descriptions;
  std::vector<floats> inputs;
  std::string program = "import torch\n";
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row &r = rows[i];
    inputs.push_back(random_floats(size_t(r.n) * r.c * r.h * r.w, rng, -3, 3));
    descriptions.push_back(summary_graph({{"x", {r.n, r.c, r.h, r.w}}},
                                         {lrn("y", r.size, r.alpha, r.beta, r.k)}, {"y"}));
    program += "x = torch.from_numpy(inputs[" + std::to_string(i) + "].astype(np.float64)" +
               ".reshape(" + std::to_string(r.n) + ", " + std::to_string(r.c) + ", " +
               std::to_string(r.h) + ", " + std::to_string(r.w) + "))\n" +
               "outputs.append(torch.nn.functional.local_response_norm(x, " +
               std::to_string(r.size) + ", alpha=" + py_float(r.alpha) + ", beta=" +
               py_float(r.beta) + ", k=" + py_float(r.k) + ").numpy())\n";
  }
  const auto files = graph_files(descriptions);
  const std::vector<floats> want = numpy(program, inputs);
  ASSERT_EQ(std::size(rows), want.size());
  default_env env;
  for (size_t i = 0; i < std::size(rows); ++i) {
    _parade_t *g = env.load(files[i]);
    const run_result r = run_graph(g, {inputs[i]});
    ASSERT_TRUE(r.ok) << r.log;
    expect_near_rel(r.outputs[0], want[i], 1e-5, "lrn row " + std::to_string(i));
    // A second run sees the same zero border planes.
    const run_result again = run_graph(g, {inputs[i]});
    parade_free(g);
    expect_same_bits(again.outputs.at(0), r.outputs[0], "second run");
  }
}

// Past the channels a window adds only zero planes: however wide it is, the result is that of
// the window that just reaches every channel from every channel, and the scratch stays within
// the input's size.
TEST(DefaultLrn, WideWindowsGiveTheSameResultsWithinTheInputsSize) {
  struct Row {
    uint32_t size;
    float alpha;  // alpha / float(size) is 1 in every row
  };
  const Row rows[] = {
      {5, 5.0f},                       // exact fit: channel 0 reaches channel 2 and back
      {6, 6.0f},                       // one past
      {1000, 1000.0f},
      {2147483644u, 2147483648.0f},    // 2^31 - 4
      {4294967295u, 4294967296.0f},    // the largest
  };
  std::mt19937 rng(8);
  const floats x = random_floats(2 * 3 * 1 * 2, rng, -3, 3);
  std::vector<std::string> descriptions;
  for (const Row &r : rows)
    descriptions.push_back(
        summary_graph({{"x", {2, 3, 1, 2}}}, {lrn("y", r.size, r.alpha, 0.75f, 1.0f)}, {"y"}));
  const auto files = graph_files(descriptions);
  default_env env;
  floats want;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("local_size " + std::to_string(rows[i].size));
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g);
    const run_result r = run_graph(g, {x});
    ASSERT_TRUE(r.ok) << r.log;
    const op_lrn_t *op = reinterpret_cast<const op_lrn_t *>(g->ops[0]);
    EXPECT_LE(op->padded_buffer->tp->size(op->padded_buffer), x.size() * sizeof(float));
    parade_free(g);
    if (i == 0) want = r.outputs[0];
    expect_same_bits(r.outputs[0], want, "against the exact fit");
  }
}

TEST(DefaultLrn, AnEmptyWindowIsRefused) {
  const auto files = graph_files({summary_graph({{"x", {1, 3, 2}}}, {lrn("y", 0, 1, 1, 1)}, {"y"})});
  default_env env;
  _parade_t *g = env.load(files[0]);
  ASSERT_TRUE(g);
  const run_result r = run_graph(g, {floats(6)});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("((1) <= (r->local_size))", first_check(r.log));
  EXPECT_NE(std::string::npos, r.log.find("src/op/lrn.cc:")) << r.log;
  EXPECT_EQ(nullptr, g->ops[0]->forward);
  parade_free(g);
}

}  // namespace
