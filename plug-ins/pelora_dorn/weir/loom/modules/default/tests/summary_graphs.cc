/*
 * Turns small descriptions of a graph into JSON text and compares float results within a
 * tolerance. The setting_ functions each give one JSON object, which travels in an op_desc and is
 * pasted unchanged into that op by summary_graph. Strings go in as given, with no escaping, so
 * names must hold no quotes or backslashes.
 */
#include "summary_graphs.h"

#include <gtest/gtest.h>

#include <cmath>

namespace loom_default_test {

namespace {

std::string quoted_list(const std::vector<std::string> &v) {
  std::string s = "[";
  // The separator brings the opening quote with it: a and b give ["a", "b"], and an empty vector
  // gives [].
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", \"" : "\"") + v[i] + "\"";
  return s + "]";
}

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i];
  return s;
}

}  // namespace

std::string summary_graph(const std::vector<std::pair<std::string, std::vector<uint32_t>>> &inputs,
                          const std::vector<op_desc> &ops, const std::vector<std::string> &outputs) {
  std::vector<std::string> ins, body, outs;
  for (const auto &in : inputs)
    ins.push_back(R"({"name": ")" + in.first + R"(", "dtype": "FLOAT32", "dims": )" +
                  json_dims(in.second) + "}");
  for (const op_desc &o : ops)
    body.push_back(R"({"typecode": ")" + o.typecode + R"(", "inputs": )" + quoted_list(o.inputs) +
                   R"(, "outputs": )" + quoted_list(o.outputs) + R"(, "settings": [)" +
                   joined(o.settings) + "]}");
  for (const std::string &o : outputs) outs.push_back(R"({"tensor": ")" + o + R"("})");
  return R"({"inputs": [)" + joined(ins) + R"(], "ops": [)" + joined(body) + R"(], "outputs": [)" +
         joined(outs) + "]}";
}

std::string setting_i32(int item, int value) {
  return R"({"item": )" + std::to_string(item) + R"(, "dtype": "INT32", "value": )" +
         std::to_string(value) + "}";
}

std::string setting_i32s(int item, const std::vector<int> &values) {
  // Only the opening bracket is in s; the closing one comes with the last literal, so 1 and 2 end
  // as [1, 2]}.
  std::string s = "[";
  for (size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + std::to_string(values[i]);
  return R"({"item": )" + std::to_string(item) + R"(, "dtype": "INT32", "values": )" + s + "]}";
}

std::string setting_u32(int item, unsigned value) {
  return R"({"item": )" + std::to_string(item) + R"(, "dtype": "UINT32", "value": )" +
         std::to_string(value) + "}";
}

std::string setting_f32(int item, float value) {
  char text[64];
  // Nine significant digits bring any finite float back exactly, where std::to_string would turn
  // 1e-7 into 0.000000. JSON has no number for NaN or infinity, so value must be finite.
  std::snprintf(text, sizeof text, "%.9g", double(value));
  return R"({"item": )" + std::to_string(item) + R"(, "dtype": "FLOAT32", "value": )" + text + "}";
}

std::string setting_bool(int item, bool value) {
  return R"({"item": )" + std::to_string(item) + R"(, "dtype": "BOOL", "value": )" +
         (value ? "true" : "false") + "}";
}

std::string py_list(const floats &v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + py_float(v[i]);
  return s + "]";
}

floats random_floats(size_t n, std::mt19937 &rng, float lo, float hi) {
  std::uniform_real_distribution<float> u(lo, hi);
  floats v(n);
  for (float &x : v) x = u(rng);
  return v;
}

void expect_near_rel(const floats &got, const floats &want, double tol, const std::string &what) {
  // A size mismatch leaves this function only, not the calling test, and keeps the loop from
  // reading past want.
  ASSERT_EQ(want.size(), got.size()) << what;
  int reported = 0;
  for (size_t i = 0; i < got.size() && reported < 5; ++i) {
    const double g = got[i], w = want[i];
    // g == w lets equal infinities pass, whose difference is NaN. The tolerance is absolute up to
    // |want| = 1 and relative above: with tol 1e-6, want 0.2 allows 1e-6 and want 50 allows 5e-5.
    const bool ok = std::isnan(w) ? std::isnan(g)
                                  : (g == w || std::fabs(g - w) <= tol * std::fmax(1.0, std::fabs(w)));
    if (!ok) {
      ++reported;
      ADD_FAILURE() << what << " [" << i << "]: got " << g << ", want " << w;
    }
  }
}

}  // namespace loom_default_test
