// What the default module's tests share: a default workspace to read graphs into, graphs made by
// the project's graph writer and run as a model package's graph is, numpy references, and float
// comparisons bit for bit or within a few units in the last place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loom.h"

namespace loom_default_test {

typedef std::vector<float> floats;

// One workspace of the default module (the only module the graphs are read into).
class default_env {
 public:
  default_env();
  ~default_env();
  // The graph of a writer-made file, NULL when the reader refuses it.
  _parade_t *load(const std::vector<uint8_t> &file) const;
  workspace_t *ws;

 private:
  workspace_t *list_[2];
  graph_env_t env_;
};

// The files of several descriptions, written by one run of the graph writer; a description the
// writer refuses is a test failure (and an empty file).
std::vector<std::vector<uint8_t>> graph_files(const std::vector<std::string> &descriptions);

// "[2, 3]" for dims {2, 3}.
std::string json_dims(const std::vector<uint32_t> &dims);

// A graph's inputs and outputs as floats.
struct run_result {
  bool ok = false;                // shapes inferred, prepared and run
  std::vector<floats> outputs;    // the graph's outputs in order, each of its shape's count
  std::vector<std::vector<uint32_t>> dims;  // their extents
  std::string log;                // standard error of the whole run
};

// Infers the shapes of g, prepares it, stores inputs[i] into graph input i (which has to hold
// exactly that many elements by its shape) and runs it once.
run_result run_graph(_parade_t *g, const std::vector<floats> &inputs);

// Runs program under /usr/bin/python3 with numpy imported as np: it sees `inputs`, a list of flat
// float32 arrays, and appends its results to `outputs` (each converted to float32 on the way
// out). Floating-point warnings are off. A failing program is a test failure (no outputs).
std::vector<floats> numpy(const std::string &program, const std::vector<floats> &inputs);

// Python's literal of a float's exact value, for programs.
std::string py_float(float v);

// got equals want element by element in all 32 bits; any NaN matches any NaN.
void expect_same_bits(const floats &got, const floats &want, const std::string &what);
// got is within ulps units in the last place of want; NaN matches NaN, infinities match only
// themselves.
void expect_within_ulps(const floats &got, const floats &want, int ulps,
                        const std::string &what);

// The text of the first "Check failed: " line of a log, "" when there is none.
std::string first_check(const std::string &log);

}  // namespace loom_default_test
