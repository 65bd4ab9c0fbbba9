// The reductions against numpy over a table of axis lists and both keepdims forms, their worked
// values and the refusals of their axes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "op/reduce.h"
#include "summary_graphs.h"

namespace {

using namespace loom_default_test;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One reduction with its reference. exact is set for minimum and maximum, which return an input
// element unchanged and so can be compared bit for bit; the others accumulate and round, and get a
// tolerance.
struct Reduction {
  const char *name, *typecode, *model;  // model: numpy of x (float64), ax and k
  bool exact;
};

// fmin and fmax pass over NaN where np.min and np.max would return it, which matches the
// operators.
const Reduction kReductions[] = {
    {"reducemin", "0x126", "np.fmin.reduce(x, axis=ax, keepdims=k)", true},
    {"reducemax", "0x127", "np.fmax.reduce(x, axis=ax, keepdims=k)", true},
    {"reducemean", "0x128", "np.mean(x, axis=ax, keepdims=k)", false},
    {"reduceprod", "0x129", "np.prod(x, axis=ax, keepdims=k)", false},
    {"reducesum", "0x130", "np.sum(x, axis=ax, keepdims=k)", false},
    {"reducel2", "0x132", "np.sqrt(np.sum(x * x, axis=ax, keepdims=k))", false},
};

// An empty axes list means the axis setting is left out altogether, which reduces over everything.
struct AxesCase {
  std::vector<int> axes;
  int keepdims;
};

const std::vector<uint32_t> kShape = {2, 3, 4, 5};

// The lists include unsorted axes and negative ones: {-4, -2} on rank 4 is {0, 2}. The last case
// shows that keepdims 5 does not keep the dimensions; only 1 does.
const AxesCase kAxesCases[] = {
    {{1}, 1},     {{1}, 0},     {{0, 2}, 1},  {{0, 2}, 0},         {{-1}, 1},
    {{-1}, 0},    {{3, 1}, 1},  {{3, 1}, 0},  {{-4, -2}, 0},       {{0, 1, 2}, 0},
    {{}, 1},      {{}, 0},      {{0, 1, 2, 3}, 1}, {{0, 1, 2, 3}, 0}, {{2}, 5},
};

// The comma after each axis makes a single axis a tuple too: {1} becomes "(1, )". No axes becomes
// None, numpy's form for reducing over all.
std::string py_axes(const AxesCase &c) {
  if (c.axes.empty()) return "None";
  std::string s = "(";
  for (int a : c.axes) s += std::to_string(a) + ", ";
  return s + ")";
}

// Setting 1 is the axis list, setting 2 keepdims.
op_desc reduction(const char *typecode, const std::string &out, const std::vector<int> &axes,
                  int keepdims, const std::string &in = "x") {
  op_desc o{typecode, {in}, {out}, {}};
  if (!axes.empty()) o.settings.push_back(setting_i32s(1, axes));
  o.settings.push_back(setting_i32(2, keepdims));
  return o;
}

// One graph per axis case, each holding all six reductions of the same input. Python appends a
// value array and a shape array for each, in the same nested order as the checking loops, which is
// what lets a single running index w find them.
TEST(DefaultReduce, EveryReductionAgainstNumpyOverAxisLists) {
  std::mt19937 rng(24);
  std::uniform_real_distribution<float> u(0.5f, 1.5f);
  floats x(2 * 3 * 4 * 5);
  // Magnitudes from 0.5 to 1.5 with random sign keep the product of all 120 values within normal
  // float range, between about 7.5e-37 and 1.4e21, while the signs exercise minimum, maximum and
  // cancelling sums.
  for (float &v : x) v = u(rng) * (rng() % 2 ? 1.0f : -1.0f);

  std::vector<std::string> descriptions;
  std::string program = "x = inputs[0].reshape(2, 3, 4, 5).astype(np.float64)\n";
  for (const AxesCase &c : kAxesCases) {
    std::vector<op_desc> ops;
    std::vector<std::string> outs;
    for (const Reduction &r : kReductions) {
      ops.push_back(reduction(r.typecode, r.name, c.axes, c.keepdims));
      outs.push_back(r.name);
    }
    descriptions.push_back(summary_graph({{"x", kShape}}, ops, outs));
    // Written as a comparison with 1, so that the reference follows the operators' reading of
    // other values.
    program += "ax = " + py_axes(c) + "\nk = " + (c.keepdims == 1 ? "True" : "False") + "\n";
    for (const Reduction &r : kReductions) {
      program += std::string("outputs.append(") + r.model + ")\n";
      program += std::string("outputs.append(np.array(np.shape(") + r.model + ")))\n";
    }
  }
  const auto files = graph_files(descriptions);
  const std::vector<floats> want = numpy(program, {x});
  // 15 axis cases times 6 reductions times 2 arrays: 180.
  ASSERT_EQ(std::size(kAxesCases) * std::size(kReductions) * 2, want.size());
  default_env env;
  size_t w = 0;
  for (size_t i = 0; i < std::size(kAxesCases); ++i) {
    const AxesCase &c = kAxesCases[i];
    const std::string what = "axes " + py_axes(c) + " keepdims " + std::to_string(c.keepdims);
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g) << what;
    const run_result r = run_graph(g, {x});
    parade_free(g);
    ASSERT_TRUE(r.ok) << what << r.log;
    // Both reduce over everything, yet without keepdims their shapes differ: no list gives one
    // value of rank 1, while a list naming all four axes gives rank 0 and no value. numpy returns
    // shape () with one value for both, so the expectation is adjusted below.
    const bool all = c.axes.size() == 4, none = c.axes.empty();
    for (size_t k = 0; k < std::size(kReductions); ++k, w += 2) {
      const std::string name = what + " " + kReductions[k].name;
      std::vector<uint32_t> dims(want[w + 1].begin(), want[w + 1].end());
      floats values = want[w];
      if (c.keepdims != 1 && none) dims = {1};             // rank 1, one value
      if (c.keepdims != 1 && all) values.clear();          // rank 0, no value
      EXPECT_EQ(dims, r.dims[k]) << name;
      if (kReductions[k].exact)
        expect_same_bits(r.outputs[k], values, name);
      else
        expect_near_rel(r.outputs[k], values, 2e-5, name);
    }
  }
}

// Five small graphs with results worked out by hand: kept and dropped axes, the full list against
// no list, a negative axis, an input without elements, and NaN.
TEST(DefaultReduce, WorkedValuesAndTheAxesWrittenBack) {
  const auto files = graph_files({
      summary_graph({{"x", {2, 3}}},
                    {reduction("0x130", "keep", {1}, 1), reduction("0x130", "drop", {1}, 0)},
                    {"keep", "drop"}),
      summary_graph({{"x", {2, 2}}},
                    {reduction("0x128", "mean", {0, 1}, 1), reduction("0x128", "mean_all", {}, 1),
                     reduction("0x132", "l2", {0, 1}, 1), reduction("0x132", "l2_all", {}, 0)},
                    {"mean", "mean_all", "l2", "l2_all"}),
      summary_graph({{"x", {2, 3}}}, {reduction("0x127", "max", {-1}, 1)}, {"max"}),
      // No element: an empty list gives the start value; an empty reduced axis does so per
      // position instead of reading past the input.
      summary_graph({{"x", {2, 0}}},
                    {reduction("0x129", "prod", {}, 1), reduction("0x130", "sum", {1}, 1),
                     reduction("0x127", "max", {1}, 0), reduction("0x128", "mean", {1}, 0),
                     reduction("0x130", "rows", {0}, 0)},
                    {"prod", "sum", "max", "mean", "rows"}),
      // minNum and maxNum: NaN loses to any number.
      summary_graph({{"x", {2, 3}}},
                    {reduction("0x126", "min", {1}, 0), reduction("0x127", "max", {0}, 0),
                     reduction("0x126", "min_all", {}, 0)},
                    {"min", "max", "min_all"}),
  });
  default_env env;

  _parade_t *g = env.load(files[0]);
  run_result r = run_graph(g, {{1, 2, 3, 4, 5, 6}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ((std::vector<uint32_t>{2, 1}), r.dims[0]);
  EXPECT_EQ((std::vector<uint32_t>{2}), r.dims[1]);
  // Rows {1, 2, 3} and {4, 5, 6} add to 6 and 15.
  expect_same_bits(r.outputs[1], {6, 15}, "reducesum");

  g = env.load(files[1]);
  // This graph runs twice, so it is freed only after the second run. Here the mean is 10 / 4 =
  // 2.5, with the axes listed and without.
  r = run_graph(g, {{1, 2, 3, 4}});
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[0], {2.5f}, "reducemean (0, 1)");
  expect_same_bits(r.outputs[1], {2.5f}, "reducemean ()");
  EXPECT_EQ((std::vector<uint32_t>{1, 1}), r.dims[1]);
  // 3, 4, 0, 0 makes the L2 norm exact: sqrt(9 + 16) = 5.
  r = run_graph(g, {{3, 4, 0, 0}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[2], {5.0f}, "reducel2 (0, 1)");
  expect_same_bits(r.outputs[3], {5.0f}, "reducel2 ()");
  EXPECT_EQ((std::vector<uint32_t>{1}), r.dims[3]);

  g = env.load(files[2]);
  r = run_graph(g, {{1, 7, 3, 9, 2, 4}});
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[0], {7, 9}, "reducemax (-1)");
  uint64_t len;
  int32_t *axes;
  // After the run, the operator's own axis setting holds 1 in place of the -1 it was given, as -1
  // + 2 = 1. The array is reached through the operator, so it is read before the graph is freed.
  ASSERT_TRUE(op_setting_array_get(g->ops[0], 1, 3, &len, &axes));
  ASSERT_EQ(1u, len);
  EXPECT_EQ(1, axes[0]);
  parade_free(g);

  g = env.load(files[3]);
  // The input has shape {2, 0}. Reducing axis 1 still leaves two positions, each with the start
  // value of its kind, and the mean divides 0 by 0 to NaN. Reducing axis 0 leaves shape {0}, so
  // there is no value at all.
  r = run_graph(g, {{}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[0], {1.0f}, "reduceprod () of nothing");
  expect_same_bits(r.outputs[1], {0.0f, 0.0f}, "reducesum over an empty axis");
  expect_same_bits(r.outputs[2], {-FLT_MAX, -FLT_MAX}, "reducemax over an empty axis");
  expect_same_bits(r.outputs[3], {kNaN, kNaN}, "reducemean over an empty axis");
  EXPECT_EQ((std::vector<uint32_t>{0}), r.dims[4]);

  g = env.load(files[4]);
  // The rows are {NaN, 2, 1} and {3, NaN, NaN}. The row minima are 1 and 3, the column maxima 3, 2
  // and 1, so a NaN is passed over whether it comes first or last.
  r = run_graph(g, {{kNaN, 2, 1, 3, kNaN, kNaN}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[0], {1, 3}, "reducemin (1)");
  expect_same_bits(r.outputs[1], {3, 2, 1}, "reducemax (0)");
  expect_same_bits(r.outputs[2], {1}, "reducemin ()");
}

// One marked axis folds straight from the input; it gives the bits of the copy-and-passes path
// over every kind, innermost axes with row counts around its groups of 8, and outer axes.
TEST(DefaultReduce, OneAxisGivesThePassesBits) {
  // An input shape and the one axis to reduce. Extents of 1 appear before, after and on the
  // reduced axis.
  struct Case {
    std::vector<uint32_t> dims;
    int axis;
  } cases[] = {
      {{1}, 0},          {{16}, 0},         {{7, 16}, 1},     {{8, 16}, 1} /* exact fit */,
      {{9, 16}, 1} /* one past */,          {{17, 3}, 1},     {{3, 4, 5}, 2},
      {{5, 6, 1, 1}, 1}, {{6, 1}, 0},       {{2, 9, 1}, 1},   {{4, 1, 7}, 2},
      {{3, 4, 5}, 1},    {{3, 4, 5}, 0},    {{2, 128, 16, 1}, 1}, {{4, 1, 7}, 1},
  };
  const reduce_kind kinds[] = {REDUCE_MIN, REDUCE_MAX, REDUCE_MEAN,
                               REDUCE_PROD, REDUCE_SUM, REDUCE_L2};
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  // Signed zeros, infinities, NaN and a subnormal: values where a different order of operations or
  // comparison shows in the bits.
  const float special[] = {0.0f, -0.0f, INFINITY, -INFINITY, kNaN, 1e-40f};
  for (const Case &c : cases) {
    shape_t shape = {};
    shape.dim_size = int32_t(c.dims.size());
    uint64_t n = 1;
    // Stores the extent and multiplies it into the element count in one expression.
    for (size_t k = 0; k < c.dims.size(); ++k) n *= shape.dim[k] = c.dims[k];
    bool marked[LOOM_MAX_DIMS] = {};
    marked[c.axis] = true;
    // The number of results: {2, 128, 16, 1} over axis 1 gives 4096 / 128 = 32.
    const uint64_t m = n / c.dims[c.axis];
    floats in(n);
    // Every seventh value from index 3 on is a special one, taken in turn: index 3 is 0.0, index
    // 10 is -0.0, and so on. Inputs shorter than four values contain none.
    for (uint64_t i = 0; i < n; ++i) in[i] = i % 7 == 3 ? special[(i / 7) % 6] : u(rng);
    for (reduce_kind kind : kinds) {
      const std::string what = ::testing::PrintToString(c.dims) + " kind " + std::to_string(kind);
      // fast has one element more than there are results, holding 99, so that a write past the end
      // is noticed. It is cut back to m before the comparison.
      floats fast(m + 1, 99.0f), passes(m), buffer(n);
      reduce_run(kind, in.data(), shape, n, marked, true, buffer.data(), fast.data(), m);
      EXPECT_EQ(fast[m], 99.0f) << what << ": written past the results";
      fast.resize(m);
      // The same arguments as reduce_run, so any difference comes from the path taken. The scratch
      // buffer is shared, so neither call may rely on what it held before.
      reduce_passes(kind, in.data(), shape, n, marked, true, buffer.data(), passes.data(), m);
      expect_same_bits(fast, passes, what);
    }
  }
}

TEST(DefaultReduce, AxesOutsideTheRankOrTwiceAreRefused) {
  // An axis list for a {2, 3} input and the check that must refuse it; an empty text means it is
  // accepted.
  struct Row {
    std::vector<int> axes;
    const char *check;
  };
  // Negative axes have the rank added first: -2 becomes 0 and passes, -3 becomes -1 and fails. {0,
  // -2} names axis 0 twice, which shows only after that step.
  const Row rows[] = {
      {{1}, ""},                  // exact fit: the last axis
      {{2}, "((var[i]) < (op->input_tensors[0]->shape.dim_size))"},  // one past
      {{-2}, ""},                 // exact fit from the end
      {{-3}, "((0) <= (var[i]))"},  // one past
      {{1, 1}, "(!marked[axis])"},
      {{0, -2}, "(!marked[axis])"},  // the same axis once normalised
  };
  std::vector<std::string> descriptions;
  for (const Row &row : rows)
    descriptions.push_back(
        summary_graph({{"x", {2, 3}}}, {reduction("0x130", "y", row.axes, 1)}, {"y"}));
  const auto files = graph_files(descriptions);
  default_env env;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    // A bad range is reported on stderr while the graph loads, so every load is captured,
    // including those that succeed.
    testing::internal::CaptureStderr();
    _parade_t *g = env.load(files[i]);
    const std::string load_log = testing::internal::GetCapturedStderr();
    const std::string check = rows[i].check;
    // A refusal can come at two stages: an axis out of range prevents loading, while a repeated
    // one loads and fails only when run. The text of the check decides which is expected.
    if (check.empty() || check == "(!marked[axis])") {
      // Accepted by the shape check; a repeated axis is refused by the prepare.
      ASSERT_TRUE(g) << load_log;
      const run_result r = run_graph(g, {{1, 2, 3, 4, 5, 6}});
      EXPECT_EQ(check.empty(), r.ok) << r.log;
      // For an accepted list this also asserts that the log holds no failed check.
      EXPECT_EQ(check, first_check(r.log));
      if (!check.empty()) {
        EXPECT_NE(std::string::npos, r.log.find("src/op/reduce_sum.cc:")) << r.log;
      }
    } else {
      EXPECT_EQ(nullptr, g);
      EXPECT_EQ(check, first_check(load_log));
    }
    parade_free(g);
  }
}

}  // namespace
