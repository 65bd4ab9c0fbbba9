// add, sub, mul, div and pow against numpy's float32 broadcasting over a table of shape pairs,
// the shortcuts against the general path, and the refusals (shapes that do not broadcast,
// storage that no longer fits the shapes).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "default_fixture.h"
#include "op/binary.h"

namespace {

using namespace loom_default_test;

// Checks the five broadcasting binary operators by running them side by side on the same two
// inputs. A pair of shapes is turned into a JSON graph with one output per operator, always in the
// order of kOps, and the results are compared bit for bit with a Python model or with the
// operators' own general path. Further tests pin the special cases of pow and the refusal of
// shapes that do not fit, both when a graph is loaded and when it is run.
typedef std::vector<uint32_t> dims_t;

// One broadcasting case: a label for failure messages, the two input shapes and the output shape
// the graph must report.
struct Pair {
  const char *what;
  dims_t a, b, out;
};

// Shapes are aligned at their last axis, missing leading axes count as 1, and an extent of 1
// stretches. So {2, 1, 3, 1, 2} with {3, 4, 1} gives {2, 1, 3, 4, 2}, and {7} with {1, 1, 1} gains
// rank and gives {1, 1, 7}. The empty case has no elements but still has its shape checked.
const Pair kPairs[] = {
    {"equal", {2, 3, 4, 5}, {2, 3, 4, 5}, {2, 3, 4, 5}},
    {"equal, odd length", {3, 7}, {3, 7}, {3, 7}},
    {"scalar of rank 1", {2, 3, 4, 5}, {1}, {2, 3, 4, 5}},
    {"scalar of rank 4", {2, 3, 4, 5}, {1, 1, 1, 1}, {2, 3, 4, 5}},
    {"scalar of higher rank", {7}, {1, 1, 1}, {1, 1, 7}},
    {"trailing", {2, 3}, {3}, {2, 3}},
    {"trailing row of rank 4", {2, 3, 4, 5}, {1, 1, 1, 5}, {2, 3, 4, 5}},
    {"leading", {4}, {2, 4}, {2, 4}},
    {"both sides", {2, 1}, {1, 3}, {2, 3}},
    {"columns against rows", {1, 13}, {9, 1}, {9, 13}},
    {"rows of each batch item (add's shortcut)", {2, 3, 4, 5}, {2, 1, 1, 5}, {2, 3, 4, 5}},
    {"rows, one channel", {3, 1, 1, 9}, {3, 1, 1, 9}, {3, 1, 1, 9}},
    {"rows, A smaller than the output", {1, 3, 4, 5}, {2, 1, 1, 5}, {2, 3, 4, 5}},
    {"per batch item", {2, 3, 4, 5}, {2, 1, 1, 1}, {2, 3, 4, 5}},
    {"middle axes", {2, 1, 4, 1}, {1, 3, 1, 5}, {2, 3, 4, 5}},
    {"rank 1 against rank 4", {5}, {2, 3, 4, 5}, {2, 3, 4, 5}},
    {"rank 4 against rank 1", {2, 3, 4, 5}, {5}, {2, 3, 4, 5}},
    {"rank 5", {2, 1, 3, 1, 2}, {3, 4, 1}, {2, 1, 3, 4, 2}},
    {"empty", {0, 3}, {3}, {0, 3}},
};

// The order is relied on in three places: the function list of the Python program, the switch over
// the general path, and output 4 being pow in the edge test. Change them together.
const char *kOps[] = {"0x11", "0x12", "0x13", "0x14", "0x16"};  // add sub mul div pow

// Builds one graph in which all five operators read a and b, operator i writing the tensor "o" +
// i. The graph's outputs are listed in that same order, so output k belongs to kOps[k].
std::string pair_graph(const dims_t &a, const dims_t &b) {
  std::string ops, outputs;
  for (int i = 0; i < 5; ++i) {
    const std::string out = "o" + std::to_string(i);
    ops += std::string(i ? "," : "") + R"({"typecode": ")" + kOps[i] +
           R"(", "inputs": ["a", "b"], "outputs": [")" + out + R"("]})";
    outputs += std::string(i ? "," : "") + R"({"tensor": ")" + out + R"("})";
  }
  return R"({"inputs": [{"name": "a", "dtype": "FLOAT32", "dims": )" + json_dims(a) +
         R"(}, {"name": "b", "dtype": "FLOAT32", "dims": )" + json_dims(b) + R"(}], "ops": [)" +
         ops + R"(], "outputs": [)" + outputs + "]}";
}

// An empty shape counts as one element, and any extent of 0 makes the count 0, as for {0, 3}.
size_t count_of(const dims_t &d) {
  size_t n = 1;
  for (uint32_t e : d) n *= e;
  return n;
}

// The generator is taken by reference and moves on with each draw, so the data of a case depends
// on all the draws before it. Adding or reordering cases changes the numbers of the later ones.
floats values(size_t n, std::mt19937 &rng, float lo, float hi) {
  std::uniform_real_distribution<float> u(lo, hi);
  floats v(n);
  for (float &x : v) x = u(rng);
  return v;
}

// The comma after every extent is needed for rank 1: "(5,)" is a tuple in Python, "(5)" a plain
// number.
std::string py_dims(const dims_t &d) {
  std::string s = "(";
  for (uint32_t e : d) s += std::to_string(e) + ",";
  return s + ")";
}

// The Python program is built up over all pairs and run once. Each pair adds its two inputs and
// five outputs, so pair i reads inputs 2 * i and 2 * i + 1, and its operator k is found at want[5
// * i + k]; div of pair 2 is want[13].
TEST(DefaultBinary, BroadcastEqualsNumpyBitForBit) {
  std::vector<std::string> descriptions;
  for (const Pair &p : kPairs) descriptions.push_back(pair_graph(p.a, p.b));
  const auto files = graph_files(descriptions);
  std::mt19937 rng(20);
  std::vector<floats> inputs;
  // numpy's float32 power is its own, not the math library's powf that the operator names:
  // the model calls that one.
  std::string program =
      "import ctypes\n"
      "libm = ctypes.CDLL('libm.so.6')\n"
      "libm.powf.restype = ctypes.c_float\n"
      "libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]\n"
      "def powf(a, b):\n"
      "    a, b = np.broadcast_arrays(a, b)\n"
      "    return np.array([libm.powf(float(x), float(y)) for x, y in zip(a.ravel(), b.ravel())],\n"
      "                    dtype=np.float32).reshape(a.shape)\n"
      "ops = [np.add, np.subtract, np.multiply, np.divide, powf]\n";
  for (size_t i = 0; i < std::size(kPairs); ++i) {
    const Pair &p = kPairs[i];
    // Bases above 0 keep pow mostly finite; a few zeros and negatives go through the rest.
    floats a = values(count_of(p.a), rng, 0.0f, 4.0f), b = values(count_of(p.b), rng, -3, 3);
    // The size guards keep the small shapes, down to the empty one, from being indexed past their
    // end. A negative base with a fractional exponent makes pow return NaN, and the zero in b
    // reaches div as a divisor and pow as an exponent.
    if (a.size() > 2) a[1] = -a[1];
    if (b.size() > 3) b[3] = 0.0f;
    inputs.push_back(a);
    inputs.push_back(b);
    program += "a = inputs[" + std::to_string(2 * i) + "].reshape(" + py_dims(p.a) +
               "); b = inputs[" + std::to_string(2 * i + 1) + "].reshape(" + py_dims(p.b) +
               ")\nfor f in ops: outputs.append(f(a, b))\n";
  }
  const std::vector<floats> want = numpy(program, inputs);
  ASSERT_EQ(5 * std::size(kPairs), want.size());
  default_env env;
  for (size_t i = 0; i < std::size(kPairs); ++i) {
    const Pair &p = kPairs[i];
    SCOPED_TRACE(p.what);
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g);
    const run_result r = run_graph(g, {inputs[2 * i], inputs[2 * i + 1]});
    ASSERT_TRUE(r.ok) << r.log;
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(p.out, r.dims[k]);
      expect_same_bits(r.outputs[k], want[5 * i + k], std::string(p.what) + " op " + kOps[k]);
    }
    // The output keeps input 0's axes.
    EXPECT_EQ(g->input_tensors[0]->shape.batch_axis, g->outputs[0]->shape.batch_axis);
    parade_free(g);
  }
}

// Runs each graph as usual, then computes every operator again through binary_general on the same
// inputs and expects identical bits. The graph has to stay loaded until the inner loop ends,
// because the views are taken from its operators.
TEST(DefaultBinary, ShortcutsGiveTheGeneralPathsBits) {
  const Pair shortcuts[] = {
      {"add and div, one-element B", {3, 5, 7}, {1, 1}, {3, 5, 7}},
      {"add, rows", {2, 3, 4, 9}, {2, 1, 1, 9}, {2, 3, 4, 9}},
      {"equal shapes", {4, 11}, {4, 11}, {4, 11}},
  };
  std::vector<std::string> descriptions;
  for (const Pair &p : shortcuts) descriptions.push_back(pair_graph(p.a, p.b));
  const auto files = graph_files(descriptions);
  std::mt19937 rng(7);
  default_env env;
  for (size_t i = 0; i < std::size(shortcuts); ++i) {
    const Pair &p = shortcuts[i];
    SCOPED_TRACE(p.what);
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g);
    // The braced list is evaluated left to right, so a is drawn before b. Starting b at 0.5 keeps
    // divisors away from zero.
    const run_result r = run_graph(g, {values(count_of(p.a), rng, -5, 5),
                                       values(count_of(p.b), rng, 0.5f, 3)});
    ASSERT_TRUE(r.ok) << r.log;
    for (int k = 0; k < 5; ++k) {
      binary_view_t v;
      ASSERT_TRUE(binary_view(g->ops[k], &v));
      floats general(v.n);
      // Only the destination is redirected: the general path writes to a buffer of its own and
      // leaves the graph's output alone.
      v.out = general.data();
      switch (k) {
        case 0: binary_general(v, binary_add()); break;
        case 1: binary_general(v, binary_sub()); break;
        case 2: binary_general(v, binary_mul()); break;
        case 3: binary_general(v, binary_div()); break;
        default: binary_general(v, binary_pow()); break;
      }
      expect_same_bits(r.outputs[k], general, std::string("op ") + kOps[k]);
    }
    parade_free(g);
  }
}

// Each index is one base and exponent pair, and only the pow output is looked at.
TEST(DefaultBinary, PowerEdges) {
  const float third = 1.0f / 3;
  const floats a = {-8.0f, 2.0f, 0.0f, -3.0f, NAN, 8.0f, 0.0f, -2.0f};
  const floats b = {third, 0.0f, 0.0f, 0.0f, 0.0f, third, -1.0f, 3.0f};
  default_env env;
  _parade_t *g = env.load(graph_files({pair_graph({8}, {8})})[0]);
  ASSERT_TRUE(g);
  const run_result r = run_graph(g, {a, b});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  const floats &p = r.outputs[4];
  // -8 to a fractional exponent has no real result, even though the exponent is meant as a cube
  // root.
  EXPECT_TRUE(std::isnan(p[0]));
  // Exponent 0 gives exactly 1 for every base, here 2, 0, -3 and NaN.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(1.0f, p[i]) << i;
  // The expected value comes from powf itself and not from a literal 2, since a third is rounded
  // as a float.
  EXPECT_EQ(powf(8.0f, third), p[5]);
  EXPECT_EQ(INFINITY, p[6]);
  EXPECT_EQ(-8.0f, p[7]);
}

// A bad pair of shapes must make the load return null with a message, leaving the process able to
// load and run the next graph. The second half then edits shapes in a loaded graph to reach the
// checks made at each run.
TEST(DefaultBinary, ShapesThatDoNotBroadcastAreRefusedInProcess) {
  const auto files = graph_files({pair_graph({2, 3}, {4, 3}), pair_graph({2, 3}, {3})});
  default_env env;
  testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, env.load(files[0]));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                   "[Error]:\tcannot broadcast 0 dim: 2 vs 4\n"));
  // The process goes on, and so does the next graph.
  _parade_t *g = env.load(files[1]);
  ASSERT_TRUE(g);
  const run_result r = run_graph(g, {{1, 2, 3, 4, 5, 6}, {10, 20, 30}});
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[0], {11, 22, 33, 14, 25, 36}, "add");
  expect_same_bits(r.outputs[1], {-9, -18, -27, -6, -15, -24}, "sub");

  // Shapes changed behind the graph's back: a forward never reads past what was reserved.
  tensor_t *b = g->input_tensors[1];
  // As {2, 3}, b would still broadcast correctly with a, but it now claims six elements where
  // three were reserved, so the run has to be refused because of storage.
  b->shape.dim_size = 2;
  b->shape.dim[0] = 2;
  b->shape.dim[1] = 3;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parade_forward(g));
  EXPECT_EQ("(binary_view(op, &v))", first_check(testing::internal::GetCapturedStderr()));
  // b is put back to {3} first, so that the next refusal can only come from the change to a. With
  // a at {4, 3} the broadcast would be {4, 3}, while the output still has the shape {2, 3}.
  b->shape.dim_size = 1;
  b->shape.dim[0] = 3;
  g->input_tensors[0]->shape.dim[0] = 4;  // no longer the output's broadcast
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parade_forward(g));
  EXPECT_EQ("(binary_view(op, &v))", first_check(testing::internal::GetCapturedStderr()));
  parade_free(g);
}

}  // namespace
