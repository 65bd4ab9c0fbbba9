// The element-wise unary operators against numpy models that take the same precision steps,
// over a table of signed zeros, whole and half numbers, large magnitudes, NaN, infinities and
// denormals; in-place runs, empty tensors and the refusals.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "default_fixture.h"

namespace {

using namespace loom_default_test;

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kDenormal = std::numeric_limits<float>::denorm_min();

// 67 values: odd, so that every vector block and tail is crossed.
floats unary_inputs() {
  floats x = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 3.0f, -3.0f, 0.5f, -0.5f, 1.5f, -1.5f,
              2.5f, -2.5f, 3.7f, -3.5f, 5.999999f, 6.0f, 7.5f, -6.0f, 0.7f, 1e-3f, -1e-3f,
              88.7f, 89.0f, -103.0f, -200.0f, 200.0f, 1e10f, -1e10f, FLT_MAX, -FLT_MAX,
              2147483520.0f, 2147483648.0f, -2147483648.0f, -2147483904.0f, 16777217.0f,
              -8388607.5f, kNaN, -kNaN, kInf, -kInf, kDenormal, -kDenormal, 5e-39f, -5e-39f,
              FLT_MIN, -FLT_MIN, 0.25f, -0.75f, 4.0f, 9.0f};
  // A few ordinary values, fixed, to fill up to 67.
  for (int i = 0; x.size() < 67; ++i) x.push_back(float(std::sin(i * 1.7) * (1 + i % 5) * 3.1));
  return x;
}

struct Unary {
  const char *name;
  const char *typecode;
  const char *model;  // python expression of x (a float32 array) for the expected output
  int ulps;           // 0: bit for bit
};

// The models follow the operators' steps: float32 arithmetic, or float64 rounded once. The
// math library functions the operators name are called through ctypes, so those results match
// bit for bit; tanh and erf go through Python's math, within 1 ulp.
const Unary kUnary[] = {
    {"sqrt", "0x1", "np.sqrt(x.astype(np.float64))", 0},
    {"abs", "0x134", "np.where(x < 0, -x, x)", 0},
    {"floor", "0x135", "floor_model(x)", 0},
    {"relu", "0x101", "np.where(x > 0, x, np.float32(0))", 0},
    {"relu6", "0x11e",
     "np.where(np.where(x > 0, x, np.float32(0)) < 6, np.where(x > 0, x, np.float32(0)), "
     "np.float32(6))",
     0},
    {"tanh", "0x113", "per_element(math.tanh, x)", 1},
    {"sigmoid", "0x10a", "1.0 / (1.0 + per_element(libm.exp, (-x).astype(np.float32)))", 0},
    {"exp", "0x3", "per_element(libm.expf, x, np.float32)", 0},
    {"log", "0x2", "per_element(libm.logf, x, np.float32)", 0},
    {"erf", "0x138", "per_element(math.erf, x)", 1},
    {"hardsigmoid", "0x137", "hard_sigmoid(x, np.float32(0.2), np.float32(0.5))", 0},
};

const char *kModels = R"(
import ctypes
libm = ctypes.CDLL('libm.so.6')
for name, t in (('expf', ctypes.c_float), ('logf', ctypes.c_float), ('exp', ctypes.c_double)):
    getattr(libm, name).restype = t
    getattr(libm, name).argtypes = [t]

def per_element(f, x, dtype=np.float64):
    return np.array([f(float(v)) for v in x], dtype=dtype)

def floor_model(x):
    # Through a truncation to int32; the true floor for whole numbers; zeros become +0.
    # Magnitudes from 2**31 on, NaN and the infinities pass unchanged.
    d = x.astype(np.float64)
    inside = np.abs(d) < 2.0 ** 31
    t = np.trunc(np.where(inside, d, 0))
    r = np.where((d >= 0) | (t == d), t, t - 1) + 0.0
    return np.where(inside, r, d).astype(np.float32)

def hard_sigmoid(x, alpha, beta):
    y = (alpha * x).astype(np.float32) + beta
    return np.where(y > 1, np.float32(1), np.where(y < 0, np.float32(0), y))
)";

// Input x, one op of every kind, and a hardsigmoid with settings of its own.
std::string all_unary_graph(size_t n) {
  std::string ops, outputs;
  for (const Unary &u : kUnary) {
    ops += std::string(R"({"typecode": ")") + u.typecode + R"(", "inputs": ["x"], "outputs": [")" +
           u.name + R"("]},)";
    outputs += std::string(R"({"tensor": ")") + u.name + R"("},)";
  }
  ops += R"({"typecode": "0x137", "inputs": ["x"], "outputs": ["hs"], "settings": [
             {"item": 1, "dtype": "FLOAT32", "value": -0.375},
             {"item": 2, "dtype": "FLOAT32", "value": 0.125}]})";
  outputs += R"({"tensor": "hs"})";
  return R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [)" + std::to_string(n) +
         R"(]}], "ops": [)" + ops + R"(], "outputs": [)" + outputs + "]}";
}

TEST(DefaultUnary, EveryOperatorEqualsItsModel) {
  const floats x = unary_inputs();
  default_env env;
  _parade_t *g = env.load(graph_files({all_unary_graph(x.size())})[0]);
  ASSERT_TRUE(g);
  const run_result r = run_graph(g, {x});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ("", r.log);  // log(0), sqrt(-1) and the rest fail no check

  std::string program = std::string(kModels) + "x = inputs[0]\n";
  for (const Unary &u : kUnary) program += std::string("outputs.append(") + u.model + ")\n";
  program += "outputs.append(hard_sigmoid(x, np.float32(-0.375), np.float32(0.125)))\n";
  const std::vector<floats> want = numpy(program, {x});
  ASSERT_EQ(std::size(kUnary) + 1, want.size());
  ASSERT_EQ(want.size(), r.outputs.size());
  for (size_t i = 0; i < std::size(kUnary); ++i)
    expect_within_ulps(r.outputs[i], want[i], kUnary[i].ulps, kUnary[i].name);
  expect_same_bits(r.outputs.back(), want.back(), "hardsigmoid with settings");
}

// sqrt runs four at a time: every 65,537th bit pattern (every sign, exponent and most
// payloads of NaN) and a tail of 3 against the double root rounded once, bit for bit.
TEST(DefaultUnary, SqrtEqualsTheDoubleRootOverBitPatterns) {
  floats x;
  for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 65537) {
    const uint32_t b = uint32_t(bits);
    float v;
    std::memcpy(&v, &b, sizeof v);
    x.push_back(v);
  }
  for (float v : {kDenormal, -0.0f, kNaN}) x.push_back(v);
  ASSERT_EQ(3u, x.size() % 4);
  const std::string graph = R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [)" +
                            std::to_string(x.size()) + R"(]}],
      "ops": [{"typecode": "0x1", "inputs": ["x"], "outputs": ["y"]}],
      "outputs": [{"tensor": "y"}]})";
  default_env env;
  _parade_t *g = env.load(graph_files({graph})[0]);
  ASSERT_TRUE(g);
  const run_result r = run_graph(g, {x});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  ASSERT_EQ(x.size(), r.outputs.at(0).size());
  int wrong = 0;  // NaN payloads too, which expect_same_bits lets pass
  for (size_t i = 0; i < x.size() && wrong < 10; ++i) {
    const float want = float(std::sqrt(double(x[i])));
    if (std::memcmp(&want, &r.outputs[0][i], sizeof want) != 0)
      ADD_FAILURE() << "sqrt of element " << i << " (" << x[i] << ") " << ++wrong;
  }
}

TEST(DefaultUnary, WorkedValues) {
  // The operators' own examples, independent of any model.
  const floats x = {-2.0f, -0.5f, 0.0f, 3.7f, -2.5f, 2.5f, -0.0f, -3.5f, 7.5f, -200.0f, 1.0f};
  default_env env;
  _parade_t *g = env.load(graph_files({all_unary_graph(x.size())})[0]);
  ASSERT_TRUE(g);
  const run_result r = run_graph(g, {x});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  auto out = [&](const char *name) {
    for (size_t i = 0; i < std::size(kUnary); ++i)
      if (std::string(kUnary[i].name) == name) return r.outputs[i];
    return floats();
  };
  // floor: the true floor of whole numbers, truncation minus one otherwise, +0 for zeros.
  expect_same_bits(out("floor"),
                   {-2.0f, -1.0f, 0.0f, 3.0f, -3.0f, 2.0f, 0.0f, -4.0f, 7.0f, -200.0f, 1.0f},
                   "floor");
  EXPECT_EQ(0u, std::signbit(out("abs")[6]) ? 0u : 1u) << "abs keeps -0";
  EXPECT_EQ(3.5f, out("abs")[7]);
  EXPECT_FALSE(std::signbit(out("relu")[6]));
  EXPECT_FALSE(std::signbit(out("relu6")[6]));
  EXPECT_EQ(6.0f, out("relu6")[8]);
  EXPECT_EQ(0.5f, out("sigmoid")[2]);
  EXPECT_EQ(0.0f, out("sigmoid")[9]);
  EXPECT_EQ(1.0f, out("hardsigmoid")[5]);
  EXPECT_EQ(0.0f, out("hardsigmoid")[4]);
  EXPECT_EQ(0.2f * 1.0f + 0.5f, out("hardsigmoid")[10]);
  EXPECT_EQ(-kInf, out("log")[2]);
  EXPECT_TRUE(std::isnan(out("sqrt")[0]));
}

TEST(DefaultUnary, InPlaceEmptyAndRefused) {
  const floats x = unary_inputs();
  const std::string n = std::to_string(x.size());
  const auto files = graph_files({
      // y shares x's memory: every element is read before it is written.
      R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [)" + n + R"(]}],
          "ops": [{"typecode": "0x135", "inputs": ["x"], "outputs": ["y"]},
                  {"typecode": "0x10a", "inputs": ["y"], "outputs": ["z"]}],
          "share": [["x", "y"], ["y", "z"]], "outputs": [{"tensor": "z"}]})",
      R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [)" + n + R"(]}],
          "ops": [{"typecode": "0x135", "inputs": ["x"], "outputs": ["y"]},
                  {"typecode": "0x10a", "inputs": ["y"], "outputs": ["z"]}],
          "outputs": [{"tensor": "z"}]})",
      R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [3, 0]}],
          "ops": [{"typecode": "0x113", "inputs": ["x"], "outputs": ["y"]}],
          "outputs": [{"tensor": "y"}]})",
      R"({"inputs": [{"name": "x", "dtype": "INT32", "dims": [4]}],
          "ops": [{"typecode": "0x135", "inputs": ["x"], "outputs": ["y"]}],
          "outputs": [{"tensor": "y"}]})",
      // 2^31 elements: more than the forwards index, refused before anything is reserved.
      R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [65536, 32768]}],
          "ops": [{"typecode": "0x1", "inputs": ["x"], "outputs": ["y"]}],
          "outputs": [{"tensor": "y"}]})",
  });
  default_env env;
  _parade_t *shared = env.load(files[0]), *separate = env.load(files[1]);
  ASSERT_TRUE(shared && separate);
  const run_result a = run_graph(shared, {x}), b = run_graph(separate, {x});
  ASSERT_TRUE(a.ok && b.ok) << a.log << b.log;
  EXPECT_EQ(shared->input_tensors[0]->mem, shared->outputs[0]->mem);
  expect_same_bits(a.outputs[0], b.outputs[0], "in place");
  parade_free(shared);
  parade_free(separate);

  _parade_t *empty = env.load(files[2]);
  const run_result e = run_graph(empty, {floats()});
  EXPECT_TRUE(e.ok) << e.log;
  EXPECT_EQ((std::vector<uint32_t>{3, 0}), e.dims.at(0));
  EXPECT_EQ(0u, empty->ops[0]->output_tensors[0].mem->size);  // nothing reserved
  parade_free(empty);

  _parade_t *ints = env.load(files[3]);
  ASSERT_TRUE(ints);
  const run_result i = run_graph(ints, {floats(4)});
  EXPECT_FALSE(i.ok);
  EXPECT_EQ("(0)", first_check(i.log));
  EXPECT_NE(std::string::npos, i.log.find("modules/default/src/op/floor.cc:")) << i.log;
  EXPECT_EQ(nullptr, ints->ops[0]->forward);
  parade_free(ints);

  // The reader refuses settings of another type itself; an op given one some other way fails
  // its config.
  tensor_t *in = tensor_new(&cpu_mem_tp, LOOM_DT_FLOAT32);
  for (int item : {1, 2}) {
    op_t *op = op_create(env.ws, 0x137, 1, &in);
    ASSERT_TRUE(settings_set_single(&op->settings, item, LOOM_DT_INT32, 1));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(op_config(op));
    EXPECT_EQ(item == 1 ? "(op_setting_single_get(op, 1, 10, &((op_hardsigmoid_t*)op)->alpha))"
                        : "(op_setting_single_get(op, 2, 10, &((op_hardsigmoid_t*)op)->beta))",
              first_check(testing::internal::GetCapturedStderr()));
    op_delete(op);
  }
  tensor_free(in);

  _parade_t *huge = env.load(files[4]);
  ASSERT_TRUE(huge);
  const run_result h = run_graph(huge, {});
  EXPECT_FALSE(h.ok);
  EXPECT_EQ("(default_counts_fit(op))", first_check(h.log));
  EXPECT_NE(std::string::npos, h.log.find("sqrt.cc:"));
  EXPECT_EQ(0u, huge->input_tensors[0]->mem->size);
  parade_free(huge);
}

}  // namespace
