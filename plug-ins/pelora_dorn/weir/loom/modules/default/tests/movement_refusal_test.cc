// Values from data and settings that would make the data-movement and quantisation operators
// read or write outside their tensors: each refused in-process with its check, and the next
// graph still runs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "default_fixture.h"

namespace {

using namespace loom_default_test;

// Feeds a table of bad graphs and values to one environment and compares the first failed check of
// each with the expected text. description() turns a row into a graph, and all graphs are built
// before the first is loaded. A row then takes one of three paths: it is refused while loading, it
// loads and its run fails, or, with an empty check text, it loads and runs. A good gather at the
// end shows that the environment still works after the failures.
struct Refusal {
  const char *what;
  // The tensors must be called a and, if there are two, b, since description() wires the operator
  // by those names.
  const char *inputs;  // the graph's "inputs" members
  const char *op;      // the op's typecode and settings members
  // Left empty in the rows refused at load, which never reach a run.
  std::vector<floats> values;  // the inputs' values, for a graph that loads
  // An empty string marks a row that must succeed, the accepted neighbour of a refused value.
  const char *check;   // the first failed check
  bool at_load;        // refused while the graph is read (config and the shape check)
};

// Limits are tested from both sides where they are closest. For gather on an extent of 5, index 5
// is refused and 4.999 runs, and -1 is refused although the axis setting may be -1. Pads list four
// starts, then four ends, one for each axis. Reflecting 3 elements at the start allows 2 * 3 - 2 =
// 4, so 5 is refused; at the end 3 is already too many. For quant_dequant, two scales need two
// q_max values and an even count, so 7 elements fail.
const Refusal kRefusals[] = {
    {"gather index past the axis", R"({"name": "a", "dtype": "FLOAT32", "dims": [5, 3]},
       {"name": "b", "dtype": "FLOAT32", "dims": [2]})",
     R"("typecode": "0x12c")", {floats(15, 1.0f), {4, 5}},
     "(v > -1.0f && double(v) < double(extent))", false},
    {"gather index at the axis, exact fit below", R"({"name": "a", "dtype": "FLOAT32", "dims": [5, 3]},
       {"name": "b", "dtype": "FLOAT32", "dims": [1]})",
     R"("typecode": "0x12c")", {floats(15, 1.0f), {4.999f}}, "", false},
    {"gather negative index", R"({"name": "a", "dtype": "FLOAT32", "dims": [5, 3]},
       {"name": "b", "dtype": "FLOAT32", "dims": [1]})",
     R"("typecode": "0x12c", "settings": [{"item": 1, "dtype": "INT32", "value": -1}])",
     {floats(15, 1.0f), {-1}}, "(v > -1.0f && double(v) < double(extent))", false},
    {"gather NaN index", R"({"name": "a", "dtype": "FLOAT32", "dims": [5, 3]},
       {"name": "b", "dtype": "FLOAT32", "dims": [1]})",
     R"("typecode": "0x12c")", {floats(15, 1.0f), {NAN}},
     "(v > -1.0f && double(v) < double(extent))", false},
    {"slice point at the extent", R"({"name": "a", "dtype": "FLOAT32", "dims": [2, 10]})",
     R"("typecode": "0x107", "settings": [{"item": 1, "dtype": "UINT32", "value": 1},
       {"item": 2, "dtype": "UINT32", "values": [2, 10]}])", {},
     "((var[len - 1]) < (op->input_tensors[0]->shape.dim[axis]))", true},
    {"slice points not increasing", R"({"name": "a", "dtype": "FLOAT32", "dims": [2, 10]})",
     R"("typecode": "0x107", "settings": [{"item": 1, "dtype": "UINT32", "value": 1},
       {"item": 2, "dtype": "UINT32", "values": [7, 2]}])", {}, "((var[i]) < (var[i + 1]))",
     true},
    {"pad reflect one past 2n - 2", R"({"name": "a", "dtype": "FLOAT32", "dims": [1, 1, 3, 3]})",
     R"("typecode": "0x123", "settings": [{"item": 1, "dtype": "UINT32", "value": 2},
       {"item": 3, "dtype": "INT32", "values": [0, 0, 5, 0, 0, 0, 0, 0]}])", {floats(9, 1.0f)},
     "(pad_reflect_fits(p))", false},
    {"pad reflect exact fit at 2n - 2", R"({"name": "a", "dtype": "FLOAT32", "dims": [1, 1, 3, 3]})",
     R"("typecode": "0x123", "settings": [{"item": 1, "dtype": "UINT32", "value": 2},
       {"item": 3, "dtype": "INT32", "values": [0, 0, 4, 0, 0, 0, 0, 0]}])", {floats(9, 1.0f)},
     "", false},
    {"pad reflect past the end", R"({"name": "a", "dtype": "FLOAT32", "dims": [1, 1, 3, 3]})",
     R"("typecode": "0x123", "settings": [{"item": 1, "dtype": "UINT32", "value": 2},
       {"item": 3, "dtype": "INT32", "values": [0, 0, 0, 0, 0, 0, 0, 3]}])", {floats(9, 1.0f)},
     "(pad_reflect_fits(p))", false},
    {"pad of an input without axes", R"({"name": "a", "dtype": "FLOAT32", "dims": []})",
     R"("typecode": "0x123", "settings": [
       {"item": 3, "dtype": "INT32", "values": [0, 0, 1, 1, 0, 0, 1, 1]}])", {},
     "((1) <= (op->input_tensors[0]->shape.dim_size))", true},
    {"pad shrinking the planes", R"({"name": "a", "dtype": "FLOAT32", "dims": [2, 1, 3, 3]})",
     R"("typecode": "0x123", "settings": [
       {"item": 3, "dtype": "INT32", "values": [-1, 0, 0, 0, 0, 0, 0, 0]}])", {floats(18, 1.0f)},
     "(pad_shapes(op, ((op_pad_t *)op)->pads, &p))", false},
    {"transpose naming an axis twice", R"({"name": "a", "dtype": "FLOAT32", "dims": [2, 3, 4]})",
     R"("typecode": "0x114", "settings": [{"item": 1, "dtype": "INT32", "values": [1, 1, 0]}])",
     {}, "(!seen[dims[i]])", true},
    {"reshape without dims", R"({"name": "a", "dtype": "FLOAT32", "dims": [2, 3, 4]})",
     R"("typecode": "0x10e")", {}, "((0) < (num_axes))", true},
    {"reshape on axis 1", R"({"name": "a", "dtype": "FLOAT32", "dims": [2, 3, 4]})",
     R"("typecode": "0x10e", "settings": [{"item": 1, "dtype": "INT32", "values": [12]},
       {"item": 3, "dtype": "INT32", "value": 1}])", {floats(24, 1.0f)}, "((0) == (axis))",
     false},
    {"shufflechannel group 0", R"({"name": "a", "dtype": "FLOAT32", "dims": [1, 6, 2]})",
     R"("typecode": "0x11d", "settings": [{"item": 1, "dtype": "UINT32", "value": 0}])", {},
     "((0) < (group))", true},
    {"shufflechannel group not dividing", R"({"name": "a", "dtype": "FLOAT32", "dims": [1, 6, 2]})",
     R"("typecode": "0x11d", "settings": [{"item": 1, "dtype": "UINT32", "value": 4}])", {},
     "((channel) == (group_column * group_row))", true},
    {"exchange with channel axis 3",
     R"({"name": "a", "dtype": "FLOAT32", "dims": [1, 2, 3, 4], "channel_axis": 3})",
     R"("typecode": "0x117")", {floats(24, 1.0f)},
     "((1) == (op->input_tensors[0]->shape.channel_axis))", false},
    {"quant_dequant q_max shorter than the scales",
     R"({"name": "a", "dtype": "FLOAT32", "dims": [1]},
        {"name": "b", "dtype": "FLOAT32", "dims": [2, 3]})",
     R"("typecode": "0x121", "settings": [{"item": 1, "dtype": "INT32", "values": [-128, -128]},
       {"item": 2, "dtype": "INT32", "values": [127]},
       {"item": 3, "dtype": "FLOAT32", "values": [0.5, 0.25]}])", {{0}, floats(6, 1.0f)},
     "(blocks_fit(op, &num_c, &n))", false},
    {"quant_dequant count not a multiple of the scales",
     R"({"name": "a", "dtype": "FLOAT32", "dims": [1]},
        {"name": "b", "dtype": "FLOAT32", "dims": [7]})",
     R"("typecode": "0x121", "settings": [{"item": 1, "dtype": "INT32", "values": [-128, -128]},
       {"item": 2, "dtype": "INT32", "values": [127, 127]},
       {"item": 3, "dtype": "FLOAT32", "values": [0.5, 0.25]}])", {{0}, floats(7, 1.0f)},
     "(blocks_fit(op, &num_c, &n))", false},
    {"quant_dequant without scales",
     R"({"name": "a", "dtype": "FLOAT32", "dims": [1]},
        {"name": "b", "dtype": "FLOAT32", "dims": [4]})",
     R"("typecode": "0x121")", {{0}, floats(4, 1.0f)}, "(blocks_fit(op, &num_c, &n))", false},
};

// Joins the two JSON fragments of a row into a graph with a single output y. A second input is
// detected by searching for the quoted name "b", so that string must not turn up in the inputs of
// a row with one tensor.
std::string description(const Refusal &r) {
  return std::string(R"({"inputs": [)") + r.inputs + R"(], "ops": [{)" + r.op +
         R"(, "inputs": [)" + (std::string(r.inputs).find("\"b\"") != std::string::npos
                                   ? R"("a", "b")"
                                   : R"("a")") +
         R"(], "outputs": ["y"]}], "outputs": [{"tensor": "y"}]})";
}

TEST(DefaultMovementRefusals, EachRefusedInProcess) {
  std::vector<std::string> descriptions;
  for (const Refusal &r : kRefusals) descriptions.push_back(description(r));
  // Added after the table rows, so that files[i] still belongs to kRefusals[i] and files.back() is
  // this working gather.
  descriptions.push_back(R"({"inputs": [{"name": "a", "dtype": "FLOAT32", "dims": [5, 3]},
      {"name": "b", "dtype": "FLOAT32", "dims": [2]}], "ops": [{"typecode": "0x12c",
      "inputs": ["a", "b"], "outputs": ["y"]}], "outputs": [{"tensor": "y"}]})");
  const auto files = graph_files(descriptions);
  // Shared by all rows on purpose: state left behind by a refused graph would disturb the rows
  // after it.
  default_env env;
  for (size_t i = 0; i < std::size(kRefusals); ++i) {
    const Refusal &r = kRefusals[i];
    SCOPED_TRACE(r.what);
    // Covers the load alone; messages from the run come back in run.log. The capture is closed
    // before any assertion, so a failing one cannot leave it open.
    testing::internal::CaptureStderr();
    _parade_t *g = env.load(files[i]);
    const std::string load_log = testing::internal::GetCapturedStderr();
    // Refusals at load depend on settings and shapes, so there must be no graph to run, and the
    // check text is looked up in the load log.
    if (r.at_load) {
      EXPECT_EQ(nullptr, g);
      EXPECT_EQ(r.check, first_check(load_log)) << load_log;
      // The expectations above do not stop the test, so a graph that loaded against expectation
      // still gets released here.
      parade_free(g);
      continue;
    }
    // A row that should fail in its run must get through loading first; a refusal at this point
    // would mean the check sits in the wrong phase.
    ASSERT_TRUE(g) << load_log;
    const run_result run = run_graph(g, r.values);
    // Freed before the results are examined, so that no path below has to do it.
    parade_free(g);
    // Rows with no check text are the exact fits, such as the reflect pad of 4 on 3 elements; they
    // have to run without failure.
    if (*r.check == 0) {
      EXPECT_TRUE(run.ok) << run.log;
      continue;
    }
    EXPECT_FALSE(run.ok);
    // Compares the first failed check in the log, so follow-on failures do not matter, but a
    // different check firing earlier does.
    EXPECT_EQ(r.check, first_check(run.log)) << run.log;
  }
  // The process goes on: a gather with indices in range runs.
  _parade_t *g = env.load(files.back());
  ASSERT_TRUE(g);
  floats a(15);
  // Element i holds i, so row r reads 3r, 3r + 1, 3r + 2 and a wrong row or column is visible in
  // the values.
  for (int i = 0; i < 15; ++i) a[i] = float(i);
  const run_result run = run_graph(g, {a, {4, 0}});
  parade_free(g);
  ASSERT_TRUE(run.ok) << run.log;
  // Index 4 gives 12, 13, 14 and index 0 gives 0, 1, 2, in the order of the indices.
  expect_same_bits(run.outputs[0], {12, 13, 14, 0, 1, 2}, "rows 4 and 0");
}

}  // namespace
