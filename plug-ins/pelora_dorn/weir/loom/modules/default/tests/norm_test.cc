// bn, batchnorm (given and computed statistics), instancenorm and lpnormalization against numpy
// in double precision; their worked values and refusals.
#include <gtest/gtest.h>

#include <random>

#include "summary_graphs.h"

namespace {

using namespace loom_default_test;

// Python text put in front of the test's numpy program. per_channel turns a (C,) vector into (1,
// C, 1, ...), so it broadcasts along axis 1 whatever the rank. x.var divides by the full count,
// not by the count less one, and eps is added under the root. lp has no epsilon and treats every p
// other than 1 as the L2 norm.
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

// One graph holds all eleven operators. The graph's output list, the outputs.append lines of the
// program and the names array are matched by index alone, so a case added to one must be added to
// the others at the same place.
TEST(DefaultNorm, BatchInstanceAndLpAgainstNumpy) {
  std::mt19937 rng(9);
  const std::vector<uint32_t> dims = {2, 3, 4, 5};
  const floats x = random_floats(2 * 3 * 4 * 5, rng, -2, 3);
  const floats gamma = random_floats(3, rng, 0.5f, 2), beta = random_floats(3, rng, -1, 1);
  // The variances start at 0.2, which keeps the square root real and the quotients moderate.
  const floats mean = random_floats(3, rng, -1, 1), var = random_floats(3, rng, 0.2f, 2);
  // Three channels on axis 1 again, with statistics over axes 0 and 2, so 4 * 6 = 24 values for
  // each channel.
  const floats x3 = random_floats(4 * 3 * 6, rng, -2, 2);  // rank 3
  // Differs from the 1e-5 the model uses for instancenorm, which is given no setting here and so
  // shows its default.
  const float eps = 1e-3f;
  auto eps_setting = [&] { return std::vector<std::string>{setting_f32(1, eps)}; };
  // Setting 1 is p and setting 2 the axis; a negative axis counts from the end.
  auto lp = [](const std::string &out, int p, int axis, const std::string &in) {
    return op_desc{"0x12b", {in}, {out}, {setting_i32(1, p), setting_i32(2, axis)}};
  };
  // The number of inputs selects the statistics: 0x105 takes five inputs with a given mean and
  // variance or three without, 0x11f takes three or one. Without them they are computed from x
  // itself.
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
  // The inputs reach Python in the order of the list at the end of this call and have to be given
  // their shapes again there. They are widened to float64 first, so the reference adds next to no
  // rounding of its own.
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
  // Fatal, because the loop below indexes both names and the run's outputs by want.size().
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

// Five graphs: two that run to exact values, two that load but fail when run, and one (index 3)
// that does not load at all.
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
  });
  default_env env;
  _parade_t *g = env.load(files[0]);
  // Channel 0 is all 3 and channel 1 all -1, so x - mean is exactly 0 and the variance too; eps
  // keeps the divisor from being 0. The gains 2 and 5 then have no effect and the biases come out
  // bit for bit.
  run_result r = run_graph(g, {{3, 3, 3, 3, -1, -1, -1, -1}, {2, 5}, {0.25f, -4}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[0], {0.25f, 0.25f, 0.25f, 0.25f, -4, -4, -4, -4}, "bias");

  g = env.load(files[1]);
  // |1| + |-3| = 4, so the results are 1/4 and -3/4, both exact in binary. No axis is set, so the
  // default one is used.
  r = run_graph(g, {{1, -3}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[0], {0.25f, -0.75f}, "L1");

  struct Refusal {
    size_t file;
    const char *check, *source;
  };
  // These two pass loading, so the check is read from the log of the run. File 2 asks for p = 3,
  // file 4 for axis 1 of a rank 1 input.
  const Refusal refusals[] = {
      {2, "(0)", "lpnormalization.cc:"},
      {4, "(lp_axis(op, &axis))", "lpnormalization.cc:"},  // axis one past the rank
  };
  for (const Refusal &f : refusals) {
    g = env.load(files[f.file]);
    ASSERT_TRUE(g) << f.check;
    // Zeros, as many as the graph's own input shape asks for; the values do not matter because the
    // run stops first.
    r = run_graph(g, {floats(shape_count(&g->input_tensors[0]->shape))});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(f.check, first_check(r.log));
    EXPECT_NE(std::string::npos, r.log.find(f.source)) << r.log;
    // A refused operator must be left without a forward function. This reads the op, so it comes
    // before the graph is freed.
    EXPECT_EQ(nullptr, g->ops[0]->forward);
    parade_free(g);
  }

  // Four inputs to 0x105 are neither the three nor the five it takes. The refusal happens during
  // loading, before there is a run log, so the message is caught from stderr.
  testing::internal::CaptureStderr();
  g = env.load(files[3]);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, g);
  EXPECT_EQ("((4) != (op->input_size))", first_check(log));
}

}  // namespace
