// lrn against torch's local_response_norm; bn, batchnorm (given and computed statistics),
// instancenorm and lpnormalization against numpy in double precision; their worked values and
// refusals.
#include <gtest/gtest.h>

#include <random>

#include "summary_graphs.h"

namespace {

using namespace loom_default_test;

floats random_floats(size_t n, std::mt19937 &rng, float lo, float hi) {
  std::uniform_real_distribution<float> u(lo, hi);
  floats v(n);
  for (float &x : v) x = u(rng);
  return v;
}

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

const char *kNormModels = R"(
def batch_stats(x):
    axes = (0,) + tuple(range(2, x.ndim))
    return x.mean(axis=axes), x.var(axis=axes)

def per_channel(v, x):
    return v.reshape((1, -1) + (1,) * (x.ndim - 2))

def bn(x, mean, var, eps, gamma=None, beta=None):
    y = (x - per_channel(mean, x)) / np.sqrt(per_channel(var, x) + eps)
    if gamma is not None:
        y = y * per_channel(gamma, x) + per_channel(beta, x)
    return y

def instancenorm(x, gamma, beta, eps):
    axes = tuple(range(2, x.ndim))
    mean = x.mean(axis=axes, keepdims=True)
    var = x.var(axis=axes, keepdims=True)
    return (x - mean) * per_channel(gamma, x) / np.sqrt(eps + var) + per_channel(beta, x)

def lp(x, p, axis):
    if p == 1:
        return x / np.sum(np.abs(x), axis=axis, keepdims=True)
    return x / np.sqrt(np.sum(x * x, axis=axis, keepdims=True))
)";

TEST(DefaultNorm, BatchInstanceAndLpAgainstNumpy) {
  std::mt19937 rng(9);
  const std::vector<uint32_t> dims = {2, 3, 4, 5};
  const floats x = random_floats(2 * 3 * 4 * 5, rng, -2, 3);
  const floats gamma = random_floats(3, rng, 0.5f, 2), beta = random_floats(3, rng, -1, 1);
  const floats mean = random_floats(3, rng, -1, 1), var = random_floats(3, rng, 0.2f, 2);
  const floats x3 = random_floats(4 * 3 * 6, rng, -2, 2);  // rank 3
  const float eps = 1e-3f;
  auto eps_setting = [&] { return std::vector<std::string>{setting_f32(1, eps)}; };
  auto lp = [](const std::string &out, int p, int axis, const std::string &in) {
    return op_desc{"0x12b", {in}, {out}, {setting_i32(1, p), setting_i32(2, axis)}};
  };
  const auto files = graph_files({summary_graph(
      {{"x", dims}, {"gamma", {3}}, {"beta", {3}}, {"mean", {3}}, {"var", {3}}, {"x3", {4, 3, 6}}},
      {{"0x105", {"x", "gamma", "beta", "mean", "var"}, {"bn_given"}, eps_setting()},
       {"0x105", {"x", "gamma", "beta"}, {"bn_batch"}, eps_setting()},
       {"0x11f", {"x", "mean", "var"}, {"batchnorm_given"}, eps_setting()},
       {"0x11f", {"x"}, {"batchnorm_batch"}, eps_setting()},
       {"0x11f", {"x3"}, {"batchnorm_rank3"}, eps_setting()},
       {"0x125", {"x", "gamma", "beta"}, {"instancenorm"}, {}},
       lp("l1_last", 1, -1, "x"), lp("l2_last", 2, -1, "x"), lp("l1_first", 1, 0, "x"),
       lp("l2_mid", 2, 2, "x"), lp("l2_rank3", 2, 1, "x3")},
      {"bn_given", "bn_batch", "batchnorm_given", "batchnorm_batch", "batchnorm_rank3",
       "instancenorm", "l1_last", "l2_last", "l1_first", "l2_mid", "l2_rank3"})});
  const std::vector<floats> want = numpy(
      std::string(kNormModels) +
          "x, gamma, beta, mean, var, x3 = [a.astype(np.float64) for a in inputs]\n"
          "x = x.reshape(2, 3, 4, 5)\n"
          "x3 = x3.reshape(4, 3, 6)\n"
          "eps = " + py_float(eps) + "\n"
          "outputs.append(bn(x, mean, var, eps, gamma, beta))\n"
          "outputs.append(bn(x, *batch_stats(x), eps, gamma, beta))\n"
          "outputs.append(bn(x, mean, var, eps))\n"
          "outputs.append(bn(x, *batch_stats(x), eps))\n"
          "outputs.append(bn(x3, *batch_stats(x3), eps))\n"
          "outputs.append(instancenorm(x, gamma, beta, " + py_float(1e-5f) + "))\n"
          "outputs.append(lp(x, 1, -1))\n"
          "outputs.append(lp(x, 2, -1))\n"
          "outputs.append(lp(x, 1, 0))\n"
          "outputs.append(lp(x, 2, 2))\n"
          "outputs.append(lp(x3, 2, 1))\n",
      {x, gamma, beta, mean, var, x3});
  ASSERT_EQ(11u, want.size());
  default_env env;
  _parade_t *g = env.load(files[0]);
  const run_result r = run_graph(g, {x, gamma, beta, mean, var, x3});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  const char *names[] = {"bn given", "bn batch", "batchnorm given", "batchnorm batch",
                         "batchnorm rank 3", "instancenorm", "l1 last", "l2 last", "l1 first",
                         "l2 axis 2", "l2 rank 3"};
  for (size_t i = 0; i < want.size(); ++i) expect_near_rel(r.outputs[i], want[i], 1e-5, names[i]);
}

TEST(DefaultNorm, WorkedValuesAndRefusals) {
  const auto files = graph_files({
      // A constant plane: the normalised values are 0, the output the bias.
      summary_graph({{"x", {1, 2, 2, 2}}, {"gamma", {2}}, {"beta", {2}}},
                    {{"0x125", {"x", "gamma", "beta"}, {"y"}, {}}}, {"y"}),
      summary_graph({{"x", {2}}}, {{"0x12b", {"x"}, {"y"}, {setting_i32(1, 1)}}}, {"y"}),
      summary_graph({{"x", {2}}}, {{"0x12b", {"x"}, {"y"}, {setting_i32(1, 3)}}}, {"y"}),
      summary_graph({{"x", {1, 2}}, {"a", {2}}, {"b", {2}}, {"c", {2}}},
                    {{"0x105", {"x", "a", "b", "c"}, {"y"}, {setting_f32(1, 0)}}}, {"y"}),
      summary_graph({{"x", {2}}}, {{"0x12b", {"x"}, {"y"}, {setting_i32(2, 1)}}}, {"y"}),
      summary_graph({{"x", {1, 3, 2}}},
                    {lrn("y", 0, 1, 1, 1)}, {"y"}),
  });
  default_env env;
  _parade_t *g = env.load(files[0]);
  run_result r = run_graph(g, {{3, 3, 3, 3, -1, -1, -1, -1}, {2, 5}, {0.25f, -4}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[0], {0.25f, 0.25f, 0.25f, 0.25f, -4, -4, -4, -4}, "bias");

  g = env.load(files[1]);
  r = run_graph(g, {{1, -3}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[0], {0.25f, -0.75f}, "L1");

  struct Refusal {
    size_t file;
    const char *check, *source;
  };
  const Refusal refusals[] = {
      {2, "(0)", "lpnormalization.cc:"},
      {4, "(lp_axis(op, &axis))", "lpnormalization.cc:"},  // axis one past the rank
      {5, "((1) <= (r->local_size))", "lrn.cc:"},
  };
  for (const Refusal &f : refusals) {
    g = env.load(files[f.file]);
    ASSERT_TRUE(g) << f.check;
    r = run_graph(g, {floats(shape_count(&g->input_tensors[0]->shape))});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(f.check, first_check(r.log));
    EXPECT_NE(std::string::npos, r.log.find(f.source)) << r.log;
    EXPECT_EQ(nullptr, g->ops[0]->forward);
    parade_free(g);
  }

  testing::internal::CaptureStderr();
  g = env.load(files[3]);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, g);
  EXPECT_EQ("((4) != (op->input_size))", first_check(log));
}

}  // namespace
