// Case tables for the resampling and recurrent operators: graphs of one operator on random (or
// given) inputs, checked against references that one python run computes for every case, and
// refusals checked in-process.
#pragma once

#include <string>
#include <vector>

#include "summary_graphs.h"

namespace loom_default_test {

struct case_input {
  std::string name;
  std::vector<uint32_t> dims;
  float lo = -1, hi = 1;  // random values uniform in [lo, hi)
  floats fixed = {};      // these values instead, when given
};

struct sampling_case {
  std::string what;
  std::vector<case_input> inputs;
  op_desc op;  // every output of the op is a graph output
  // A python expression over `a`, the inputs as float64 arrays of their dims, giving a list of
  // arrays: one per output of the op.
  std::string reference;
};

// The inputs each case runs with: the fixed values, else random ones drawn in order from seed.
std::vector<std::vector<floats>> case_values(const std::vector<sampling_case> &cases,
                                             unsigned seed);

// Runs every case and compares each output with its reference, |got - want| <= tol x max(1,
// |want|). `helpers` is python run before the references (imports and models).
void check_cases(const std::vector<sampling_case> &cases, const std::string &helpers, double tol,
                 unsigned seed);

struct refusal {
  std::string what;
  std::vector<case_input> inputs;
  op_desc op;
  bool at_load;         // refused while the graph is read (config and the shape check)
  std::string check;         // the first failed check ("" when it prints none, or it runs)
  std::string message = "";  // text the log has to hold, when not empty
  bool runs = false;    // the exact-fit rows: the graph runs
};

// Each refusal in-process, one after the other in one workspace: a refused graph leaves the
// process running the next.
void check_refusals(const std::vector<refusal> &refusals, unsigned seed);

}  // namespace loom_default_test
