// The data-movement operators against numpy over a table of shapes with odd tails, bit for bit
// (they copy elements, so any difference is a misplaced element). One numpy run computes every
// reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>

#include "default_fixture.h"

namespace {

using namespace loom_default_test;

typedef std::vector<uint32_t> dims_t;

struct Case {
  std::string what;
  std::vector<dims_t> inputs;
  std::string op;     // typecode and settings members of the op's description
  int outputs;
  std::string model;  // python list of the outputs, over x (the inputs, shaped)
  std::vector<floats> fixed = {};  // values of the inputs after the first, when given
};

size_t count_of(const dims_t &d) {
  size_t n = 1;
  for (uint32_t e : d) n *= e;
  return n;
}

std::string py_dims(const dims_t &d) {
  std::string s = "(";
  for (uint32_t e : d) s += std::to_string(e) + ",";
  return s + ")";
}

std::string list(const std::vector<int> &v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

std::string graph(const Case &c) {
  std::string inputs, names, outs, graph_outs;
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    inputs += std::string(i ? "," : "") + R"({"name": "i)" + std::to_string(i) +
              R"(", "dtype": "FLOAT32", "dims": )" + json_dims(c.inputs[i]) + "}";
    names += std::string(i ? "," : "") + "\"i" + std::to_string(i) + "\"";
  }
  for (int i = 0; i < c.outputs; ++i) {
    outs += std::string(i ? "," : "") + "\"o" + std::to_string(i) + "\"";
    graph_outs += std::string(i ? "," : "") + R"({"tensor": "o)" + std::to_string(i) + "\"}";
  }
  return R"({"inputs": [)" + inputs + R"(], "ops": [{)" + c.op + R"(, "inputs": [)" + names +
         R"(], "outputs": [)" + outs + R"(]}], "outputs": [)" + graph_outs + "]}";
}

std::string u32(int item, int v) {
  return R"({"item": )" + std::to_string(item) + R"(, "dtype": "UINT32", "value": )" +
         std::to_string(v) + "}";
}
std::string i32(int item, int v) {
  return R"({"item": )" + std::to_string(item) + R"(, "dtype": "INT32", "value": )" +
         std::to_string(v) + "}";
}
std::string values(int item, const char *dtype, const std::vector<int> &v) {
  return R"({"item": )" + std::to_string(item) + R"(, "dtype": ")" + dtype +
         R"(", "values": )" + list(v) + "}";
}
std::string op(const char *typecode, const std::vector<std::string> &settings) {
  std::string s = R"("typecode": ")" + std::string(typecode) + R"(", "settings": [)";
  for (size_t i = 0; i < settings.size(); ++i) s += (i ? "," : "") + settings[i];
  return s + "]";
}

std::vector<Case> cases() {
  std::vector<Case> t;
  const dims_t d4 = {3, 5, 7, 9};
  // concat and slice on every axis.
  for (int a = 0; a < 4; ++a) {
    dims_t b = d4, c = d4;
    b[a] = 2;
    c[a] = 1;
    t.push_back({"concat axis " + std::to_string(a), {d4, b, c}, op("0x106", {u32(1, a)}), 1,
                 "[np.concatenate(x, axis=" + std::to_string(a) + ")]"});
    const std::vector<int> points = a == 0 ? std::vector<int>{1} : std::vector<int>{1, 2, 4};
    t.push_back({"slice axis " + std::to_string(a), {d4},
                 op("0x107", {u32(1, a), values(2, "UINT32", points)}), int(points.size()) + 1,
                 "np.split(x[0], " + list(points) + ", axis=" + std::to_string(a) + ")"});
  }
  t.push_back({"concat (2, 3) and (2, 5)", {{2, 3}, {2, 5}}, op("0x106", {u32(1, 1)}), 1,
               "[np.concatenate(x, axis=1)]"});
  t.push_back({"slice (2, 10) at (2, 7)", {{2, 10}}, op("0x107", {u32(1, 1), values(2, "UINT32",
               {2, 7})}), 3, "np.split(x[0], [2, 7], axis=1)"});
  t.push_back({"slice at 0: an empty first piece", {{3, 4}}, op("0x107", {u32(1, 1),
               values(2, "UINT32", {0, 3})}), 3, "np.split(x[0], [0, 3], axis=1)"});
  // reshape with 0 and -1.
  t.push_back({"reshape (0, -1)", {{2, 3, 4}}, op("0x10e", {values(1, "INT32", {0, -1})}), 1,
               "[x[0].reshape(2, 12)]"});
  t.push_back({"reshape (4, 0, -1)", {{2, 3, 4}}, op("0x10e", {values(1, "INT32", {4, 0, -1})}),
               1, "[x[0].reshape(4, 3, 2)]"});
  t.push_back({"reshape (-1)", {{3, 5, 7}}, op("0x10e", {values(1, "INT32", {-1})}), 1,
               "[x[0].reshape(-1)]"});
  // transpose: every permutation of rank 3 and 4, extents of 1 for the in-order copy, rank 6.
  for (const dims_t &shape : {dims_t{3, 5, 7}, dims_t{2, 1, 3}}) {
    std::vector<int> p = {0, 1, 2};
    do
      t.push_back({"transpose " + py_dims(shape) + " by " + list(p), {shape},
                   op("0x114", {values(1, "INT32", p)}), 1,
                   "[np.transpose(x[0], " + list(p) + ")]"});
    while (std::next_permutation(p.begin(), p.end()));
  }
  for (const dims_t &shape : {dims_t{2, 3, 5, 7}, dims_t{3, 1, 4, 1}}) {
    std::vector<int> p = {0, 1, 2, 3};
    do
      t.push_back({"transpose " + py_dims(shape) + " by " + list(p), {shape},
                   op("0x114", {values(1, "INT32", p)}), 1,
                   "[np.transpose(x[0], " + list(p) + ")]"});
    while (std::next_permutation(p.begin(), p.end()));
  }
  t.push_back({"transpose rank 6", {{2, 3, 1, 4, 2, 3}},
               op("0x114", {values(1, "INT32", {4, 1, 5, 0, 3, 2})}), 1,
               "[np.transpose(x[0], [4, 1, 5, 0, 3, 2])]"});
  // gather on axes 0, 1 and -1; index values are truncated toward zero.
  const std::string take = "np.trunc(x[1]).astype(np.int64)";
  t.push_back({"gather (5, 3) axis 0 at (4, 0)", {{5, 3}, {2}}, op("0x12c", {i32(1, 0)}), 1,
               "[np.take(x[0], " + take + ", axis=0)]", {{4, 0}}});
  t.push_back({"gather index 1.9 selects row 1", {{5, 3}, {3}}, op("0x12c", {i32(1, 0)}), 1,
               "[np.take(x[0], " + take + ", axis=0)]", {{1.9f, -0.5f, 4.99f}}});
  t.push_back({"gather axis 1 with (2, 3) indices", {{3, 7, 5}, {2, 3}}, op("0x12c", {i32(1, 1)}),
               1, "[np.take(x[0], " + take + ", axis=1)]", {{6, 0, 3, 3, 1, 5}}});
  t.push_back({"gather axis -1", {{2, 3, 5}, {4}}, op("0x12c", {i32(1, -1)}), 1,
               "[np.take(x[0], " + take + ", axis=-1)]", {{4, 4, 0, 2}}});
  return t;
}

TEST(DefaultMovement, EqualsNumpyBitForBit) {
  const std::vector<Case> table = cases();
  std::vector<std::string> descriptions;
  for (const Case &c : table) descriptions.push_back(graph(c));
  const auto files = graph_files(descriptions);
  std::mt19937 rng(25);
  std::uniform_real_distribution<float> u(-100, 100);
  std::vector<std::vector<floats>> inputs;
  std::vector<floats> flat;
  std::string program;
  for (const Case &c : table) {
    std::vector<floats> in;
    program += "x = [";
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      floats v(count_of(c.inputs[i]));
      if (i > 0 && i - 1 < c.fixed.size())
        v = c.fixed[i - 1];
      else
        for (float &e : v) e = u(rng);
      program += "inputs[" + std::to_string(flat.size()) + "].reshape(" + py_dims(c.inputs[i]) +
                 "),";
      flat.push_back(v);
      in.push_back(v);
    }
    inputs.push_back(in);
    program += "]\noutputs.extend(" + c.model + ")\n";
  }
  const std::vector<floats> want = numpy(program, flat);
  default_env env;
  size_t k = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    const Case &c = table[i];
    SCOPED_TRACE(c.what);
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g);
    const run_result r = run_graph(g, inputs[i]);
    parade_free(g);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ("", r.log);
    ASSERT_EQ(size_t(c.outputs), r.outputs.size());
    for (int j = 0; j < c.outputs; ++j, ++k) {
      ASSERT_LT(k, want.size());
      expect_same_bits(r.outputs[j], want[k], c.what + " output " + std::to_string(j));
    }
  }
  EXPECT_EQ(k, want.size());
}

TEST(DefaultMovement, ReshapeIsAViewOfTheInput) {
  default_env env;
  _parade_t *g = env.load(graph_files({graph({"reshape", {{2, 3, 4}},
                                              op("0x10e", {values(1, "INT32", {0, -1})}), 1,
                                              ""})})[0]);
  ASSERT_TRUE(g);
  floats x(24);
  std::iota(x.begin(), x.end(), 0.0f);
  const run_result r = run_graph(g, {x});
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ((dims_t{2, 12}), r.dims[0]);
  EXPECT_EQ(g->input_tensors[0]->mem, g->outputs[0]->mem);
  expect_same_bits(r.outputs[0], x, "view");
  parade_free(g);
}

}  // namespace
