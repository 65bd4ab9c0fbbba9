// softmax over every axis of a 4-D tensor against numpy in double precision, rows far below zero,
// with NaN and of equal values, the worked example and the refused axis.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "op/softmax_row.h"
#include "summary_graphs.h"

namespace {

using namespace loom_default_test;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

op_desc softmax(const std::string &out, unsigned axis, const std::string &in = "x") {
  return {"0x10b", {in}, {out}, {setting_u32(1, axis)}};
}

const char *kModel = R"(
def softmax(x, axis):
    x = x.astype(np.float64)
    e = np.exp(x - np.max(x, axis=axis, keepdims=True))
    return e / np.sum(e, axis=axis, keepdims=True)
)";

TEST(DefaultSoftmax, EveryAxisAgainstNumpy) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-6, 6);
  floats x(2 * 3 * 4 * 5);
  for (float &v : x) v = u(rng);
  // Rows along the last axis: far below zero, at -100 and -101, NaN, equal values.
  floats rows = {-200, -200, -200, -200, -200, -100, -101, -100, -101, -100.5f,
                 -1e4f, -1e4f + 1, -1e4f + 2, -1e4f, -1e4f, 1, kNaN, 2, 3, 4,
                 7, 7, 7, 7, 7, 100, 50, 80, 100, 0};
  const auto files = graph_files({summary_graph(
      {{"x", {2, 3, 4, 5}}, {"rows", {6, 5}}},
      {softmax("s0", 0), softmax("s1", 1), softmax("s2", 2), softmax("s3", 3),
       softmax("r", 1, "rows")},
      {"s0", "s1", "s2", "s3", "r"})});
  const std::vector<floats> want = numpy(
      std::string(kModel) +
          "x = inputs[0].reshape(2, 3, 4, 5)\n"
          "for a in range(4):\n"
          "    outputs.append(softmax(x, a))\n"
          "outputs.append(softmax(inputs[1].reshape(6, 5), 1))\n",
      {x, rows});
  ASSERT_EQ(5u, want.size());
  default_env env;
  _parade_t *g = env.load(files[0]);
  const run_result r = run_graph(g, {x, rows});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  for (int a = 0; a < 4; ++a) expect_near_rel(r.outputs[a], want[a], 1e-6, "axis " + std::to_string(a));
  expect_near_rel(r.outputs[4], want[4], 1e-6, "special rows");
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(0.2f, r.outputs[4][k]) << "a row at -200 gives 1/L";
    EXPECT_EQ(0.2f, r.outputs[4][20 + k]) << "equal values give 1/L";
    EXPECT_TRUE(std::isnan(r.outputs[4][15 + k])) << "a row with NaN";
  }
}

TEST(DefaultSoftmax, WorkedValueInPlaceAndRefusedAxis) {
  const auto files = graph_files({
      summary_graph({{"x", {2}}}, {softmax("y", 0)}, {"y"}),
      summary_graph({{"x", {2, 3}}}, {softmax("y", 1)}, {"y"}),  // exact fit
      summary_graph({{"x", {2, 3}}}, {softmax("y", 2)}, {"y"}),  // one past
  });
  default_env env;
  _parade_t *g = env.load(files[0]);
  run_result r = run_graph(g, {{1, 2}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  expect_within_ulps(r.outputs[0], {0.26894143f, 0.7310586f}, 1, "softmax of [1, 2]");

  g = env.load(files[1]);
  r = run_graph(g, {{1, 2, 3, 4, 5, 6}});
  parade_free(g);
  EXPECT_TRUE(r.ok) << r.log;

  g = env.load(files[2]);
  ASSERT_TRUE(g);
  r = run_graph(g, {{1, 2, 3, 4, 5, 6}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("(((size_t)op->input_tensors[0]->shape.dim_size) > (axis))", first_check(r.log));
  EXPECT_NE(std::string::npos, r.log.find("src/op/softmax.cc:")) << r.log;
  EXPECT_EQ(nullptr, g->ops[0]->forward);
  parade_free(g);
}

// Blocks of vectorised rows against the element-by-element loop on each row, bit for bit:
// lengths around the lanes, the maximum in the tail or in the lanes, NaN first or later, signed
// zeros as the maximum, infinities and masked positions; blocks of 1 to 9 rows (around the four
// rows summed together), each special row at every place of a block; and in place.
TEST(DefaultSoftmax, RowsMatchTheElementwiseLoop) {
  const float inf = std::numeric_limits<float>::infinity();
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-8, 8);
  const std::vector<floats> specials = {
      {kNaN, 1, 2, 3, 4},          {1, 2, 3, 4, kNaN, 5},       {-0.0f, -1, 0.0f, -2, -0.0f},
      {0.0f, -0.0f, -3, -0.0f, 0.0f, -1, -2, -4, 0.0f}, {inf, 1, inf, 2, 3},
      {-inf, -inf, -inf, -inf, -inf}, {1, 2, -1e4f, -1e4f, -1e4f, -1e4f, -1e4f, -1e4f, -1e4f},
      {-1, -2, -3, -4, -5, -6, -7, -8, 9}};
  auto random_row = [&](size_t n, bool max_in_tail) {
    floats r(n);
    for (float &v : r) v = u(rng);
    if (max_in_tail) r[n - 1] = 20;
    return r;
  };
  // Blocks as lists of rows of one length.
  std::vector<std::vector<floats>> blocks;
  for (const floats &special : specials)
    for (size_t rows : {1, 5})
      for (size_t at = 0; at < rows; ++at) {
        std::vector<floats> block;
        for (size_t k = 0; k < rows; ++k)
          block.push_back(k == at ? special : random_row(special.size(), k % 2 == 1));
        blocks.push_back(block);
      }
  for (size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33})
    for (size_t rows : {1, 2, 3, 4, 5, 8, 9}) {
      std::vector<floats> block;
      for (size_t k = 0; k < rows; ++k) block.push_back(random_row(n, k % 3 == 1));
      blocks.push_back(block);
    }
  for (const std::vector<floats> &block : blocks) {
    const size_t n = block[0].size();
    floats in, want(block.size() * n);
    for (const floats &row : block) in.insert(in.end(), row.begin(), row.end());
    for (size_t k = 0; k < block.size(); ++k)
      softmax_strided(in.data() + k * n, want.data() + k * n, n, 1);
    floats got(in.size()), in_place = in;
    softmax_rows(in.data(), got.data(), block.size(), n);
    softmax_rows(in_place.data(), in_place.data(), block.size(), n);
    const std::string what = std::to_string(block.size()) + " rows of " + std::to_string(n) +
                             " from " + std::to_string(in[0]);
    expect_same_bits(got, want, what);
    expect_same_bits(in_place, want, what + ", in place");
  }
}

}  // namespace
