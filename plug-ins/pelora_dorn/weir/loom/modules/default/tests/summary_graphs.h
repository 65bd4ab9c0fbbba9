// Graph descriptions for the tests of the summarising operators (reductions, argmax, top-k,
// softmax, pooling and the normalisations): one FLOAT32 input x (or more), ops in order, the
// named outputs.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "default_fixture.h"

namespace loom_default_test {

struct op_desc {
  std::string typecode;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<std::string> settings;  // each a setting object of the graph writer
};

// Inputs as {name, dims}; every one FLOAT32 with batch axis 0 and channel axis 1.
std::string summary_graph(const std::vector<std::pair<std::string, std::vector<uint32_t>>> &inputs,
                          const std::vector<op_desc> &ops, const std::vector<std::string> &outputs);

// {"item": i, "dtype": "INT32", "value": v} and the repeated form, and the same for other types.
std::string setting_i32(int item, int value);
std::string setting_i32s(int item, const std::vector<int> &values);
std::string setting_u32(int item, unsigned value);
std::string setting_f32(int item, float value);
std::string setting_bool(int item, bool value);

// "[1.5, -2.0, ...]" as Python reads the exact values (NaN and infinities included).
std::string py_list(const floats &v);

// n values drawn uniformly from [lo, hi).
floats random_floats(size_t n, std::mt19937 &rng, float lo, float hi);

// |got - want| <= tol x max(1, |want|) element by element; NaN matches only NaN.
void expect_near_rel(const floats &got, const floats &want, double tol, const std::string &what);

}  // namespace loom_default_test
