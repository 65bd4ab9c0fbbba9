/*
 * Turns tables of one-operator graphs into test runs. For comparisons, the input values are drawn
 * first, flattened into one list and given to a single python program that computes the references
 * of all cases; the graphs then run one by one on those same values, and a running index pairs
 * their outputs with the references. Refusals use the same graph descriptions but no python: the
 * log of the load or of the run is compared with the expected check. Graphs and python arrays are
 * matched by position, so the loops have to walk cases, inputs and outputs in the same order.
 */
#include "sampling_cases.h"

#include <gtest/gtest.h>

#include <random>

namespace loom_default_test {

namespace {

// The product starts at 1, so empty dims count as one value, while a zero dim gives none: {1, 2,
// 2, 0} counts 0.
size_t count_of(const std::vector<uint32_t> &dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

std::string description(const std::vector<case_input> &inputs, const op_desc &op) {
  std::vector<std::pair<std::string, std::vector<uint32_t>>> ins;
  for (const case_input &in : inputs) ins.push_back({in.name, in.dims});
  return summary_graph(ins, {op}, op.outputs);
}

// An input with fixed values draws nothing from rng, so fixing one input changes the random values
// of the inputs after it.
std::vector<floats> values_of(const std::vector<case_input> &inputs, std::mt19937 &rng) {
  std::vector<floats> v;
  for (const case_input &in : inputs)
    v.push_back(in.fixed.empty() ? random_floats(count_of(in.dims), rng, in.lo, in.hi)
                                 : in.fixed);
  return v;
}

}  // namespace

std::vector<std::vector<floats>> case_values(const std::vector<sampling_case> &cases,
                                             unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<floats>> values;
  for (const sampling_case &c : cases) values.push_back(values_of(c.inputs, rng));
  return values;
}

void check_cases(const std::vector<sampling_case> &cases, const std::string &helpers, double tol,
                 unsigned seed) {
  const std::vector<std::vector<floats>> values = case_values(cases, seed);
  std::vector<std::string> descriptions;
  std::vector<floats> flat;
  std::string program = helpers + "\nk = 0\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    const sampling_case &c = cases[i];
    descriptions.push_back(description(c.inputs, c.op));
    program += "a = []\n";
    for (size_t j = 0; j < c.inputs.size(); ++j) {
      // k in the python program is never reset between cases: after a first case of two inputs the
      // next one starts at inputs[2]. The values therefore go into flat in the order the a.append
      // lines are written.
      flat.push_back(values[i][j]);
      program += "a.append(inputs[k].astype(np.float64).reshape(" + json_dims(c.inputs[j].dims) +
                 "))\nk += 1\n";
    }
    program += "r = " + c.reference + "\nassert len(r) == " + std::to_string(c.op.outputs.size()) +
               ", 'case " + std::to_string(i) + "'\noutputs.extend(np.asarray(v) for v in r)\n";
  }
  const std::vector<floats> want = numpy(program, flat);
  const auto files = graph_files(descriptions);
  size_t at = 0;
  default_env env;
  for (size_t i = 0; i < cases.size(); ++i) {
    const sampling_case &c = cases[i];
    SCOPED_TRACE(c.what);
    const size_t first = at;
    at += c.op.outputs.size();
    // Stops here when python returned too few arrays, before want[first + o] reads past the end.
    ASSERT_LE(at, want.size());
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g);
    const run_result r = run_graph(g, values[i]);
    parade_free(g);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ("", r.log);
    ASSERT_EQ(c.op.outputs.size(), r.outputs.size());
    for (size_t o = 0; o < r.outputs.size(); ++o)
      expect_near_rel(r.outputs[o], want[first + o], tol, "output " + c.op.outputs[o]);
  }
  EXPECT_EQ(at, want.size());
}

void check_refusals(const std::vector<refusal> &refusals, unsigned seed) {
  std::vector<std::string> descriptions;
  for (const refusal &r : refusals) descriptions.push_back(description(r.inputs, r.op));
  const auto files = graph_files(descriptions);
  std::mt19937 rng(seed);
  default_env env;
  for (size_t i = 0; i < refusals.size(); ++i) {
    const refusal &r = refusals[i];
    SCOPED_TRACE(r.what);
    testing::internal::CaptureStderr();
    _parade_t *g = env.load(files[i]);
    const std::string load_log = testing::internal::GetCapturedStderr();
    std::string log = load_log;
    if (r.at_load) {
      EXPECT_EQ(nullptr, g);
      parade_free(g);
    } else {
      ASSERT_TRUE(g) << load_log;
      // Values are drawn only for rows expected to load, from one generator shared by the whole
      // table.
      const run_result run = run_graph(g, values_of(r.inputs, rng));
      parade_free(g);
      EXPECT_EQ(r.runs, run.ok) << run.log;
      log = run.log;
    }
    EXPECT_EQ(r.check, first_check(log)) << log;
    if (!r.message.empty()) {
      EXPECT_NE(std::string::npos, log.find(r.message)) << log;
    }
  }
}

}  // namespace loom_default_test
