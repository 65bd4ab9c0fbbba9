// eltwise, scale and prelu against numpy over inputs that cross the fold's blocks, their
// settings and forms, and the refusals of inputs shorter than what the forwards read.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>

#include "default_fixture.h"

namespace {

using namespace loom_default_test;

// Checks eltwise, scale and prelu by composing JSON graphs from string fragments, running them and
// comparing the outputs bit for bit with numpy or hand-computed values. The helpers return pieces
// of JSON text that graph joins into one description, which then goes through graph_files,
// env.load and run_graph. Accepted graphs are judged by their values and their log, refused ones
// by the first failed check and the source file named with it. Inputs, outputs and expected values
// are matched by position, so their lists must keep the same order.
std::string input(const std::string &name, const std::string &dims, const char *dtype = "FLOAT32",
                  int batch_axis = 0, int channel_axis = 1) {
  return R"({"name": ")" + name + R"(", "dtype": ")" + dtype + R"(", "dims": )" + dims +
         R"(, "batch_axis": )" + std::to_string(batch_axis) + R"(, "channel_axis": )" +
         std::to_string(channel_axis) + "}";
}

// inputs is the text of a whole JSON array, brackets included, while settings is a bare
// comma-separated list that gets its brackets here. An empty settings string therefore gives an
// empty list, which leaves the op on its defaults.
std::string op(const char *typecode, const std::string &inputs, const std::string &out,
               const std::string &settings = "") {
  return R"({"typecode": ")" + std::string(typecode) + R"(", "inputs": )" + inputs +
         R"(, "outputs": [")" + out + R"("], "settings": [)" + settings + "]}";
}

// The order of outputs fixes the index of each result in run_result::outputs.
std::string graph(const std::vector<std::string> &inputs, const std::vector<std::string> &ops,
                  const std::vector<std::string> &outputs) {
  auto join = [](const std::vector<std::string> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i];
    return s;
  };
  std::vector<std::string> outs;
  for (const std::string &o : outputs) outs.push_back(R"({"tensor": ")" + o + R"("})");
  return R"({"inputs": [)" + join(inputs) + R"(], "ops": [)" + join(ops) + R"(], "outputs": [)" +
         join(outs) + "]}";
}

const char *kEltwise = "0x10c", *kScale = "0x10d", *kPrelu = "0x110";

// For eltwise, 0 is the product, 1 the weighted sum and 2 the maximum; 3 is used below as the
// first refused value.
std::string operation(int k) {
  return R"({"item": 1, "dtype": "UINT32", "value": )" + std::to_string(k) + "}";
}
// One weight per input, given as JSON array text; a count that differs from the op's inputs makes
// the load fail.
std::string coeff(const std::string &values) {
  return R"({"item": 2, "dtype": "FLOAT32", "values": )" + values + "}";
}
// Item 1 means something else for each op: bias_term for scale, one slope shared by all elements
// for prelu. Eltwise takes the same item as a UINT32, through operation().
std::string flag(bool v) {
  return std::string(R"({"item": 1, "dtype": "BOOL", "value": )") + (v ? "true" : "false") + "}";
}

// The generator is passed by reference and advances with each call, so adding or reordering calls
// changes the data of all later inputs.
floats random_floats(size_t n, std::mt19937 &rng) {
  std::uniform_real_distribution<float> u(-3, 3);
  floats v(n);
  for (float &x : v) x = u(rng);
  return v;
}

TEST(DefaultFold, EltwiseScaleAndPreluEqualNumpy) {
  // 3 x 7 x 13 = 273 elements: the fold's 256-element blocks and a tail.
  const std::string dims = "[3, 7, 13]";
  const std::string x3 = R"(["x0", "x1", "x2"])";
  // sum_default carries no settings and is compared with the same unit-weight sum as sum3, which
  // pins both the default operation and the default weights. y has the dims of x0 but channel axis
  // 2, so its prelu needs 13 slopes where x0 needs 7. z has no axes after the channel, so each
  // factor there scales single elements.
  const std::string description = graph(
      {input("x0", dims), input("x1", dims), input("x2", dims), input("f", "[7]"),
       input("bias", "[7]"), input("s1", "[1]"), input("s7", "[7]"),
       input("y", dims, "FLOAT32", 0, 2), input("s13", "[13]"), input("z", "[5, 7]")},
      {op(kEltwise, x3, "prod", operation(0)),
       op(kEltwise, R"(["x0", "x1"])", "sum2", operation(1) + "," + coeff("[0.5, -2]")),
       op(kEltwise, x3, "sum3", operation(1)),
       op(kEltwise, x3, "sum_default", ""),
       op(kEltwise, x3, "sum3c", operation(1) + "," + coeff("[1.5, -0.25, 3]")),
       op(kEltwise, x3, "max", operation(2)),
       op(kScale, R"(["x0", "f"])", "scaled"),
       op(kScale, R"(["x0", "f", "bias"])", "biased", flag(true)),
       op(kScale, R"(["z", "f"])", "scaled2"),
       op(kPrelu, R"(["x0", "s1"])", "shared", flag(true)),
       op(kPrelu, R"(["x0", "s7"])", "per_channel", flag(false)),
       op(kPrelu, R"(["y", "s13"])", "channel_axis_2", flag(false))},
      {"prod", "sum2", "sum3", "sum_default", "sum3c", "max", "scaled", "biased", "scaled2",
       "shared", "per_channel", "channel_axis_2"});
  std::mt19937 rng(18);
  const size_t n = 273;
  // Same order and sizes as the graph's input list: the lone 0.25 is s1, the shared slope, and the
  // last 35 values are z, 5 x 7.
  std::vector<floats> in = {random_floats(n, rng), random_floats(n, rng), random_floats(n, rng),
                            random_floats(7, rng), random_floats(7, rng), {0.25f},
                            random_floats(7, rng), random_floats(n, rng), random_floats(13, rng),
                            random_floats(35, rng)};
  // NaNs: one input at a time, all three at once (the maximum keeps its start value there), and
  // values below it; signed zeros through prelu.
  in[0][3] = NAN;
  in[1][4] = NAN;
  // The maximum takes x only when acc < x, which is false for a NaN, so element 5 keeps the start
  // value -FLT_MAX.
  for (int i = 0; i < 3; ++i) in[i][5] = NAN;
  // Minus infinity is below the start value, so the maximum of element 6 is -FLT_MAX too and not
  // the true maximum of the inputs.
  for (int i = 0; i < 3; ++i) in[i][6] = -INFINITY;
  in[0][7] = -0.0f;
  in[0][8] = 0.0f;
  in[0][9] = -4.0f;
  in[0][10] = 3.0f;

  default_env env;
  _parade_t *g = env.load(graph_files({description})[0]);
  ASSERT_TRUE(g);
  const run_result r = run_graph(g, in);
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  // The biased scale has its three inputs here, so not even the bias_term warning may appear.
  EXPECT_EQ("", r.log);

  // The expected values repeat the arithmetic in the same order and in float32, because a
  // different order of additions could round differently and the comparison is on bits. In the
  // scaled output a factor covers 13 elements, so element 13 is the first to use f[1]. In the last
  // prelu a slope covers 7 elements, and element 91 = 7 x 13 starts again at s13[0].
  const std::vector<floats> want = numpy(R"(
f32 = np.float32
x0, x1, x2, f, bias, s1, s7, y, s13, z = inputs
def fold(xs, start, step):
    acc = np.full(xs[0].shape, start, dtype=f32)
    for i, x in enumerate(xs):
        acc = step(i, x, acc)
    return acc
def weighted(w):
    return lambda i, x, acc: (f32(w[i]) * x) + acc
def prelu(x, s):
    lo = np.where(x < 0, x, f32(0))
    hi = np.where(x > 0, x, f32(0))
    return lo * s + hi
xs = [x0, x1, x2]
outputs.append(fold(xs, 1, lambda i, x, acc: x * acc))
outputs.append(fold([x0, x1], 0, weighted([0.5, -2])))
outputs.append(fold(xs, 0, weighted([1, 1, 1])))
outputs.append(fold(xs, 0, weighted([1, 1, 1])))
outputs.append(fold(xs, 0, weighted([1.5, -0.25, 3])))
outputs.append(fold(xs, -np.finfo(f32).max, lambda i, x, acc: np.where(acc < x, x, acc)))
outputs.append(x0.reshape(3, 7, 13) * f[None, :, None])
outputs.append((x0.reshape(3, 7, 13) * f[None, :, None]) + bias[None, :, None])
outputs.append(z.reshape(5, 7) * f[None, :])
outputs.append(prelu(x0, s1[0]))
outputs.append(prelu(x0.reshape(3, 7, 13), s7[None, :, None]))
# Batch axis 0 (3), channel axis 2 (13): 3 blocks of 13 runs of 7, in memory order.
outputs.append(prelu(y.reshape(3, 13, 7), s13[None, :, None]))
)",
                                         in);
  const char *names[] = {"prod",   "sum2",   "sum3",    "sum_default", "sum3c",       "max",
                         "scaled", "biased", "scaled2", "shared",      "per_channel",
                         "channel_axis_2"};
  // Both counts are asserted first, since the loop and the checks after it index the vectors
  // without a bounds check.
  ASSERT_EQ(std::size(names), want.size());
  ASSERT_EQ(std::size(names), r.outputs.size());
  for (size_t i = 0; i < std::size(names); ++i) expect_same_bits(r.outputs[i], want[i], names[i]);
  // The worked values.
  EXPECT_EQ(-FLT_MAX, r.outputs[5][5]);
  // Input -4 with the shared slope 0.25 gives -4 * 0.25 + 0 = -1.
  EXPECT_EQ(-1.0f, r.outputs[9][9]);
  EXPECT_EQ(3.0f, r.outputs[9][10]);
  // Negative zero is neither below nor above 0, so both halves are +0 and the sign is lost.
  EXPECT_FALSE(std::signbit(r.outputs[9][7]));
}

TEST(DefaultFold, EltwiseInPlace) {
  // The output takes input 1's memory: each block reads every input before it is written.
  const std::string dims = "[300]";
  // 300 elements make one full block of 256 and a tail of 44. The "share" entry puts c in b's
  // memory, so a block written too early would destroy values of b still to be read.
  const auto files = graph_files(
      {R"({"inputs": [)" + input("a", dims) + "," + input("b", dims) + R"(], "ops": [)" +
           op(kEltwise, R"(["a", "b"])", "c", operation(1) + "," + coeff("[2, 3]")) +
           R"(], "share": [["b", "c"]], "outputs": [{"tensor": "c"}]})"});
  std::mt19937 rng(3);
  const floats a = random_floats(300, rng), b = random_floats(300, rng);
  default_env env;
  _parade_t *g = env.load(files[0]);
  ASSERT_TRUE(g);
  const run_result r = run_graph(g, {a, b});
  ASSERT_TRUE(r.ok) << r.log;
  // Without this check the test would also pass if the sharing had been ignored and c had its own
  // memory.
  EXPECT_EQ(g->input_tensors[1]->mem, g->outputs[0]->mem);
  floats want(300);
  for (int i = 0; i < 300; ++i) {
    // b here is the test's own copy, untouched by the run. The steps follow the fold: start at 0,
    // add the weighted a, then the weighted b, so a = 1 and b = 1 give 2 and then 5.
    const float wa = 2.0f * a[i], wb = 3.0f * b[i];
    const float acc = wa + 0.0f;
    want[i] = wb + acc;
  }
  expect_same_bits(r.outputs[0], want, "in place");
  parade_free(g);
}

// One graph that must be refused, with the stage and the message expected. check is compared whole
// with the logged condition, so rewording that condition in the op's source means changing the row
// as well.
struct Refusal {
  const char *what;
  std::string description;
  bool loads;          // the reader accepts the graph (the refusal comes at prepare)
  std::string check;   // the first failed check, "" for none
  const char *source;  // the file it names
};

TEST(DefaultFold, TooShortInputsAndBadSettingsAreRefused) {
  // Six elements over 3 channels: a second eltwise input must hold 6 floats, and factors, biases
  // or per-channel slopes 3.
  const std::string d23 = "[2, 3]";
  // The short inputs miss by little: 5 or 4 floats for 6, or 2 for 3. The byte inputs have the
  // right element count but a quarter of the bytes, so a check on element counts alone would let
  // them through. The surplus weight is the one row refused while loading.
  const Refusal rows[] = {
      {"eltwise input 1 shorter than input 0",
       graph({input("a", d23), input("b", "[5]")}, {op(kEltwise, R"(["a", "b"])", "c")}, {"c"}),
       true, "(default_holds_floats(op->input_tensors[i], n))", "eltwise.cc"},
      {"eltwise input 2 shorter than input 0",
       graph({input("a", d23), input("b", d23), input("c", "[2, 2]")},
             {op(kEltwise, R"(["a", "b", "c"])", "d")}, {"d"}),
       true, "(default_holds_floats(op->input_tensors[i], n))", "eltwise.cc"},
      {"eltwise input 1 of bytes, read as floats",
       graph({input("a", d23), input("b", d23, "UINT8")}, {op(kEltwise, R"(["a", "b"])", "c")},
             {"c"}),
       true, "(default_holds_floats(op->input_tensors[i], n))", "eltwise.cc"},
      {"eltwise operation 3",
       graph({input("a", d23), input("b", d23)},
             {op(kEltwise, R"(["a", "b"])", "c", operation(3))}, {"c"}),
       true,
       "(((op_eltwise_t *)op)->operation == 0 || ((op_eltwise_t *)op)->operation == 1 || "
       "((op_eltwise_t *)op)->operation == 2)",
       "eltwise.cc"},
      {"eltwise with a weight per input and one more",
       graph({input("a", d23), input("b", d23)},
             {op(kEltwise, R"(["a", "b"])", "c", coeff("[1, 2, 3]"))}, {"c"}),
       false, "((op->input_size) == (len))", "eltwise.cc"},
      {"eltwise of input 0 INT32",
       graph({input("a", d23, "INT32"), input("b", d23)}, {op(kEltwise, R"(["a", "b"])", "c")},
             {"c"}),
       true, "(0)", "eltwise.cc"},
      {"scale factors one short",
       graph({input("x", d23), input("f", "[2]")}, {op(kScale, R"(["x", "f"])", "y")}, {"y"}),
       true, "(default_holds_floats(op->input_tensors[1], channels))", "scale.cc"},
      {"scale biases one short",
       graph({input("x", d23), input("f", "[3]"), input("b", "[2]")},
             {op(kScale, R"(["x", "f", "b"])", "y", flag(true))}, {"y"}),
       true, "(default_holds_floats(op->input_tensors[2], channels))", "scale.cc"},
      {"scale with a bias but no bias_term",
       graph({input("x", d23), input("f", "[3]"), input("b", "[3]")},
             {op(kScale, R"(["x", "f", "b"])", "y")}, {"y"}),
       true, "((1) == (((op_scale_t*)op)->bias_term))", "scale.cc"},
      {"scale of one axis (no axis 1 to scale)",
       graph({input("x", "[3]"), input("f", "[3]")}, {op(kScale, R"(["x", "f"])", "y")}, {"y"}),
       true, "((2) <= (shape.dim_size))", "scale.cc"},
      {"scale with four inputs fails without a message",
       graph({input("x", d23), input("f", "[3]"), input("b", "[3]"), input("e", "[3]")},
             {op(kScale, R"(["x", "f", "b", "e"])", "y", flag(true))}, {"y"}),
       true, "", "scale.cc"},
      {"prelu slopes of bytes, read as floats",
       graph({input("x", d23), input("s", "[3]", "INT8")},
             {op(kPrelu, R"(["x", "s"])", "y", flag(false))}, {"y"}),
       true, "(default_holds_floats(op->input_tensors[1], slopes))", "prelu.cc"},
      {"prelu per channel without a batch axis",
       graph({input("x", d23, "FLOAT32", -1, 1), input("s", "[3]")},
             {op(kPrelu, R"(["x", "s"])", "y", flag(false))}, {"y"}),
       true, "(slope_count(op, &slopes))", "prelu.cc"},
  };
  std::vector<std::string> descriptions;
  for (const Refusal &r : rows) descriptions.push_back(r.description);
  const auto files = graph_files(descriptions);
  default_env env;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Refusal &row = rows[i];
    SCOPED_TRACE(row.what);
    // Loading happens outside run_graph, so its messages are captured here. The capture ends
    // before the run because gtest allows only one stderr capture at a time.
    testing::internal::CaptureStderr();
    _parade_t *g = env.load(files[i]);
    const std::string load_log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(row.loads, g != nullptr) << load_log;
    // A row refused at load has no graph to run or free. The checks do not abort, so the remaining
    // rows are still tried.
    if (!g) {
      EXPECT_EQ(row.check, first_check(load_log));
      EXPECT_NE(std::string::npos, load_log.find(row.source));
      continue;
    }
    // No input values are given, as the refusal has to come before a forward reads them.
    const run_result r = run_graph(g, {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(row.check, first_check(r.log));
    // The four-input scale fails with no check in the log, so there is no source name to look for.
    if (!row.check.empty()) {
      EXPECT_NE(std::string::npos, r.log.find(row.source)) << r.log;
    }
    op_t *last = g->ops[g->op_count - 1];
    // A refused op must be left without a forward, so that nothing can run it on the short inputs.
    EXPECT_EQ(nullptr, last->forward);
    parade_free(g);
  }
}

// The opposite mismatch, three inputs without bias_term, is refused in the table above; this one
// only warns and scales as if the flag were false.
TEST(DefaultFold, ScaleWithBiasTermButTwoInputsWarnsAndScales) {
  const auto files = graph_files({graph({input("x", "[2, 3]"), input("f", "[3]")},
                                        {op(kScale, R"(["x", "f"])", "y", flag(true))}, {"y"})});
  default_env env;
  _parade_t *g = env.load(files[0]);
  ASSERT_TRUE(g);
  const run_result r = run_graph(g, {{1, 2, 3, 4, 5, 6}, {10, 100, -1}});
  ASSERT_TRUE(r.ok) << r.log;
  // Once per prepare: shape inference prepares, and so does the graph's preparation.
  const std::string warning =
      "[Warning]:\top bias_term == true, but input_size != 3. Continue without bias_term.\n";
  // The whole log is compared, so a third warning or any other message fails the test.
  EXPECT_EQ(warning + warning, r.log);
  // Each row of x is multiplied by 10, 100 and -1: 1, 2, 3 become 10, 200, -3, and 4, 5, 6 become
  // 40, 500, -6.
  expect_same_bits(r.outputs[0], {10, 200, -3, 40, 500, -6}, "scaled");
  parade_free(g);
}

}  // namespace
