// The convolution family in-process: the four conv_2d forwards agree for a zero bias, and the
// inputs the forwards cannot index are refused at prepare with the next graph still running.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "default_fixture.h"

namespace {

using namespace loom_default_test;

// Text of one graph input in the writer's JSON. The default axes are batch 0 and channel 1; the
// channel-last row overrides them, with 3 for x and with 2 and 3 for its weights.
std::string input(const std::string &name, const std::vector<uint32_t> &dims,
                  int channel_axis = 1, int batch_axis = 0) {
  return R"({"name": ")" + name + R"(", "dtype": "FLOAT32", "dims": )" + json_dims(dims) +
         R"(, "batch_axis": )" + std::to_string(batch_axis) + R"(, "channel_axis": )" + std::to_string(channel_axis) + "}";
}

// inputs is already a JSON array, while settings is a bare comma-joined list that gets its
// brackets here, so an empty string gives an operator with no settings.
std::string op(const char *typecode, const std::string &inputs, const std::string &out,
               const std::string &settings) {
  return R"({"typecode": ")" + std::string(typecode) + R"(", "inputs": )" + inputs +
         R"(, "outputs": [")" + out + R"("], "settings": [)" + settings + "]}";
}

// The order of outputs matters: run_graph returns the results in that order, and the tests index
// them by it.
std::string graph(const std::vector<std::string> &inputs, const std::vector<std::string> &ops,
                  const std::vector<std::string> &outputs) {
  std::string s = R"({"inputs": [)";
  for (size_t i = 0; i < inputs.size(); ++i) s += (i ? ", " : "") + inputs[i];
  s += R"(], "ops": [)";
  for (size_t i = 0; i < ops.size(); ++i) s += (i ? ", " : "") + ops[i];
  s += R"(], "outputs": [)";
  for (size_t i = 0; i < outputs.size(); ++i)
    s += std::string(i ? ", " : "") + R"({"tensor": ")" + outputs[i] + R"("})";
  return s + "]}";
}

std::string u32(int item, uint32_t v) {
  return R"({"item": )" + std::to_string(item) + R"(, "dtype": "UINT32", "value": )" +
         std::to_string(v) + "}";
}

// Square kernels and equal padding on both axes only: o goes to item 1, k to items 4 and 5, pad to
// items 2 and 3, group to item 8. Stride and hole are not set.
std::string conv(uint32_t o, uint32_t k, uint32_t pad, uint32_t group) {
  return u32(1, o) + "," + u32(4, k) + "," + u32(5, k) + "," + u32(2, pad) + "," + u32(3, pad) +
         "," + u32(8, group);
}

// Draws from the caller's generator, so the values depend on how many draws came before.
floats random_floats(size_t n, std::mt19937 &rng) {
  std::uniform_real_distribution<float> u(-1, 1);
  floats v(n);
  for (float &x : v) x = u(rng);
  return v;
}

TEST(DefaultConvCheck, FourForwardsAgreeForAZeroBias) {
  // All four operators read the same x, so one run yields both pairs. With group 2 a filter sees 4
  // / 2 = 2 channels, hence w2 is {6, 2, 3, 3} beside w1's {6, 4, 3, 3}.
  const char *c2 = "0x100";
  const std::string description = graph(
      {input("x", {2, 4, 6, 7}), input("w1", {6, 4, 3, 3}), input("w2", {6, 2, 3, 3}),
       input("zero", {6})},
      {op(c2, R"(["x", "w1"])", "plain", conv(6, 3, 1, 1)),
       op(c2, R"(["x", "w1", "zero"])", "bias", conv(6, 3, 1, 1)),
       op(c2, R"(["x", "w2"])", "group", conv(6, 3, 1, 2)),
       op(c2, R"(["x", "w2", "zero"])", "bias_group", conv(6, 3, 1, 2))},
      {"plain", "bias", "group", "bias_group"});
  // A fixed seed, and the braces below evaluate left to right, so each run of the test gets the
  // same values.
  std::mt19937 rng(4);
  const std::vector<floats> in = {random_floats(2 * 4 * 6 * 7, rng),
                                  random_floats(6 * 4 * 9, rng), random_floats(6 * 2 * 9, rng),
                                  floats(6, 0.0f)};
  default_env env;
  _parade_t *g = env.load(graph_files({description})[0]);
  ASSERT_TRUE(g);
  // Twice: the second run starts from the scratch the first one left.
  for (int run = 0; run < 2; ++run) {
    const run_result r = run_graph(g, in);
    ASSERT_TRUE(r.ok) << r.log;
    // Outputs 0 to 3 are plain, bias, group and bias_group. Bits are compared, not a tolerance,
    // because adding a zero bias is expected to leave each sum unchanged.
    expect_same_bits(r.outputs[1], r.outputs[0], "bias, group 1");
    expect_same_bits(r.outputs[3], r.outputs[2], "bias, group 2");
  }
  parade_free(g);
}

struct Refusal {
  const char *what;
  std::string description;
  std::string check;  // the first failed check
};

TEST(DefaultConvCheck, InputsTheForwardsCannotIndexAreRefused) {
  const char *c2 = "0x100", *dc = "0x108", *co = "0x118", *ip = "0x104";
  // The numbers sit just past a limit where they can. A kernel of 6 meets 3 + 2 = 5 padded rows;
  // 65536 is one more than 16 bits hold; a 4096 wide kernel over 2^20 columns has 1044481
  // positions, and 4096 times that is 4278194176, past 2^31 - 1. The deconv extent is 1 - 2 = -1,
  // and the ip weights give 15 / 3 = 5 where x has 6.
  const Refusal rows[] = {
      {"conv_2d on a channel-last input",
       graph({input("x", {1, 6, 6, 4}, 3), input("w", {3, 3, 4, 2}, 2, 3)},
             {op(c2, R"(["x", "w"])", "y", conv(2, 3, 0, 1))}, {"y"}),
       "(default_nchw(op))"},
      {"conv_2d kernel past the padded input (one past)",
       graph({input("x", {1, 1, 3, 3}), input("w", {1, 1, 6, 6})},
             {op(c2, R"(["x", "w"])", "y", conv(1, 6, 1, 1))}, {"y"}),
       "((dilated) <= (padded))"},
      {"conv_2d kernel 65536 (im2col takes 16 bits)",
       graph({input("x", {1, 1, 3, 65536}), input("w", {1, 1, 1, 65536})},
             {op(c2, R"(["x", "w"])", "y",
                 u32(1, 1) + "," + u32(4, 1) + "," + u32(5, 65536))}, {"y"}),
       "(sizes(op, &z))"},
      {"conv_2d columns past the forwards' 32-bit indices",
       graph({input("x", {1, 1, 1, 1u << 20}), input("w", {1, 1, 1, 4096})},
             {op(c2, R"(["x", "w"])", "y",
                 u32(1, 1) + "," + u32(4, 1) + "," + u32(5, 4096))}, {"y"}),
       "(sizes(op, &z))"},
      {"deconv_2d extent that would wrap",
       graph({input("x", {1, 1, 1, 1}), input("w", {1, 1, 1, 1})},
             {op(dc, R"(["x", "w"])", "y", conv(1, 1, 1, 1))}, {"y"}),
       "((0) <= (value))"},
      {"correlation groups 1 with more x images than z images",
       graph({input("x", {2, 2, 4, 4}), input("z", {1, 6, 3, 3})},
             {op(co, R"(["x", "z"])", "y", "")}, {"y"}),
       "((x.dim[0]) == (z.dim[0]))"},
      {"correlation groups 1 with fewer x images than z images",
       graph({input("x", {1, 2, 4, 4}), input("z", {2, 6, 3, 3})},
             {op(co, R"(["x", "z"])", "y", "")}, {"y"}),
       "((x.dim[0]) == (z.dim[0]))"},
      {"correlation depthwise with fewer x images than z images",
       graph({input("x", {1, 4, 5, 5}), input("z", {2, 4, 3, 3})},
             {op(co, R"(["x", "z"])", "y", u32(1, 2))}, {"y"}),
       "((z.dim[0]) <= (x.dim[0]))"},
      {"ip weights of another reduction length",
       graph({input("x", {2, 6}), input("w", {3, 5})}, {op(ip, R"(["x", "w"])", "y", u32(1, 3))},
             {"y"}),
       "((shape_count(&op->input_tensors[1]->shape) / num_output) == (succeeding_axes))"},
  };
  // All descriptions go to the writer in one run. files[i] belongs to rows[i], and the graph that
  // must work is appended last, so it is files.back().
  std::vector<std::string> descriptions;
  for (const Refusal &r : rows) descriptions.push_back(r.description);
  // The exact fit beside the kernel one past: a 5 x 5 kernel over 3 + 2 rows.
  descriptions.push_back(graph({input("x", {1, 1, 3, 3}), input("w", {1, 1, 5, 5})},
                               {op(c2, R"(["x", "w"])", "y", conv(1, 5, 1, 1))}, {"y"}));
  const auto files = graph_files(descriptions);
  default_env env;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    // Reading may already fail a check, so load needs its own capture. It has to end before
    // run_graph starts another, since gtest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    _parade_t *g = env.load(files[i]);
    const std::string load_log = testing::internal::GetCapturedStderr();
    if (!g) {
      EXPECT_EQ(rows[i].check, first_check(load_log));
      continue;
    }
    // No inputs are needed because the run should stop at prepare. If it got further, run_graph
    // would also report the wrong number of inputs.
    const run_result r = run_graph(g, {});
    parade_free(g);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(rows[i].check, first_check(r.log)) << r.log;
  }
  // Same env as the refused graphs, so this also shows that their failures left the workspace
  // usable.
  _parade_t *g = env.load(files.back());
  ASSERT_TRUE(g);
  floats x(9, 1.0f), w(25, 1.0f);
  const run_result r = run_graph(g, {x, w});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  // The 5 x 5 kernel has one position over the padded 5 x 5 plane, and only the nine ones of x are
  // not zero there, so the sum is 9.
  EXPECT_EQ(floats{9.0f}, r.outputs[0]);
}

}  // namespace
