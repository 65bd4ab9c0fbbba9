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

// Runs a table of graphs with one operator each and compares their outputs with references
// computed in Python from the same values. cases() builds the table, graph() turns a row into a
// JSON description, and the row's Python expression becomes a piece of one long program. The test
// builds the graphs and draws the inputs, calls numpy, and then runs the graphs in table order.
// Inputs and references travel as flat lists without names, so position alone ties them to their
// row. A second test checks that reshape shares its input's memory.
typedef std::vector<uint32_t> dims_t;

// The operator and the Python expression of a row describe the same computation twice, so they
// must be changed together.
struct Case {
  std::string what;
  std::vector<dims_t> inputs;
  std::string op;     // typecode and settings members of the op's description
  // Must equal the length of the Python list in model, because the references are consumed by
  // counting.
  int outputs;
  std::string model;  // python list of the outputs, over x (the inputs, shaped)
  // Entry 0 belongs to input 1, and so on; input 0 is always random. Needed where random values
  // would be invalid, as for gather indices.
  std::vector<floats> fixed = {};  // values of the inputs after the first, when given
};

// The product of the extents: 1 for an empty list, 0 if some extent is 0.
size_t count_of(const dims_t &d) {
  size_t n = 1;
  for (uint32_t e : d) n *= e;
  return n;
}

// The comma after each extent makes rank 1 a tuple as well: {5} gives "(5,)", where "(5)" would be
// a plain number in Python.
std::string py_dims(const dims_t &d) {
  std::string s = "(";
  for (uint32_t e : d) s += std::to_string(e) + ",";
  return s + ")";
}

// The result, such as "[1, 2, 4]", is valid both as JSON and as Python, and it is used for both.
std::string list(const std::vector<int> &v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

// Names the inputs i0, i1 and the outputs o0, o1 in order. c.op supplies members without braces,
// to which the input and output lists are added inside one object.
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
// The list form of a setting, where u32 and i32 write a single value. The item numbers belong to
// the operator, so the same number means different things under different typecodes.
std::string values(int item, const char *dtype, const std::vector<int> &v) {
  return R"({"item": )" + std::to_string(item) + R"(, "dtype": ")" + dtype +
         R"(", "values": )" + list(v) + "}";
}
// An empty list still writes "settings": [], which is how exchange is described.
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
    // The inputs may differ just along the joined axis. For axis 1 the extents 5, 2 and 1 add up
    // to 8.
    dims_t b = d4, c = d4;
    b[a] = 2;
    c[a] = 1;
    t.push_back({"concat axis " + std::to_string(a), {d4, b, c}, op("0x106", {u32(1, a)}), 1,
                 "[np.concatenate(x, axis=" + std::to_string(a) + ")]"});
    // Split points must stay below the extent. Axis 0 has 3 elements and takes the single point 1;
    // the points 1, 2, 4 fit the extents 5, 7 and 9.
    const std::vector<int> points = a == 0 ? std::vector<int>{1} : std::vector<int>{1, 2, 4};
    // n points cut the axis into n + 1 pieces. An extent of 5 at 1, 2, 4 gives pieces of 1, 1, 2
    // and 1.
    t.push_back({"slice axis " + std::to_string(a), {d4},
                 op("0x107", {u32(1, a), values(2, "UINT32", points)}), int(points.size()) + 1,
                 "np.split(x[0], " + list(points) + ", axis=" + std::to_string(a) + ")"});
  }
  t.push_back({"concat (2, 3) and (2, 5)", {{2, 3}, {2, 5}}, op("0x106", {u32(1, 1)}), 1,
               "[np.concatenate(x, axis=1)]"});
  t.push_back({"slice (2, 10) at (2, 7)", {{2, 10}}, op("0x107", {u32(1, 1), values(2, "UINT32",
               {2, 7})}), 3, "np.split(x[0], [2, 7], axis=1)"});
  // Pieces of 0, 3 and 1 columns: the first output has no elements but still has to exist and be
  // counted.
  t.push_back({"slice at 0: an empty first piece", {{3, 4}}, op("0x107", {u32(1, 1),
               values(2, "UINT32", {0, 3})}), 3, "np.split(x[0], [0, 3], axis=1)"});
  // reshape with 0 and -1.
  t.push_back({"reshape (0, -1)", {{2, 3, 4}}, op("0x10e", {values(1, "INT32", {0, -1})}), 1,
               "[x[0].reshape(2, 12)]"});
  // A 0 keeps the input's extent at the same position, here 3, and -1 takes what is left: 24 / (4
  // * 3) = 2.
  t.push_back({"reshape (4, 0, -1)", {{2, 3, 4}}, op("0x10e", {values(1, "INT32", {4, 0, -1})}),
               1, "[x[0].reshape(4, 3, 2)]"});
  t.push_back({"reshape (-1)", {{3, 5, 7}}, op("0x10e", {values(1, "INT32", {-1})}), 1,
               "[x[0].reshape(-1)]"});
  // transpose: every permutation of rank 3 and 4, extents of 1 for the in-order copy, rank 6.
  for (const dims_t &shape : {dims_t{3, 5, 7}, dims_t{2, 1, 3}}) {
    // Must start sorted: next_permutation returns false once it wraps round to the sorted order,
    // so a later start would skip permutations. The do loop also covers the identity, which makes
    // 6 cases for each shape.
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
  // The last two axes swapped, in 4 x 4 blocks: an exact fit and one past it on both axes.
  for (const dims_t &shape : {dims_t{2, 4, 8}, dims_t{2, 5, 9}, dims_t{16, 16}}) {
    // Rank 2 swaps its two axes; rank 3 keeps the first axis and swaps the others, so the swap is
    // repeated for each outer index.
    const std::vector<int> p = shape.size() == 2 ? std::vector<int>{1, 0} : std::vector<int>{0, 2, 1};
    t.push_back({"transpose blocks " + py_dims(shape) + " by " + list(p), {shape},
                 op("0x114", {values(1, "INT32", p)}), 1, "[np.transpose(x[0], " + list(p) + ")]"});
  }
  // The output extents are those of axes 4, 1, 5, 0, 3, 2, that is (2, 3, 3, 2, 4, 1).
  t.push_back({"transpose rank 6", {{2, 3, 1, 4, 2, 3}},
               op("0x114", {values(1, "INT32", {4, 1, 5, 0, 3, 2})}), 1,
               "[np.transpose(x[0], [4, 1, 5, 0, 3, 2])]"});
  // gather on axes 0, 1 and -1; index values are truncated toward zero.
  const std::string take = "np.trunc(x[1]).astype(np.int64)";
  t.push_back({"gather (5, 3) axis 0 at (4, 0)", {{5, 3}, {2}}, op("0x12c", {i32(1, 0)}), 1,
               "[np.take(x[0], " + take + ", axis=0)]", {{4, 0}}});
  // Truncation gives rows 1, 0 and 4. -0.5 becomes 0 and is therefore a valid index, not one from
  // the end.
  t.push_back({"gather index 1.9 selects row 1", {{5, 3}, {3}}, op("0x12c", {i32(1, 0)}), 1,
               "[np.take(x[0], " + take + ", axis=0)]", {{1.9f, -0.5f, 4.99f}}});
  // The indexed axis is replaced by the shape of the indices: (3, 7, 5) with (2, 3) indices gives
  // (3, 2, 3, 5). Index 6 is the last on that axis and 3 occurs twice.
  t.push_back({"gather axis 1 with (2, 3) indices", {{3, 7, 5}, {2, 3}}, op("0x12c", {i32(1, 1)}),
               1, "[np.take(x[0], " + take + ", axis=1)]", {{6, 0, 3, 3, 1, 5}}});
  t.push_back({"gather axis -1", {{2, 3, 5}, {4}}, op("0x12c", {i32(1, -1)}), 1,
               "[np.take(x[0], " + take + ", axis=-1)]", {{4, 4, 0, 2}}});
  // subpixel both ways against a reshape and transpose model; the way back gives the input.
  for (uint32_t q : {2u, 3u}) {
    // Both spatial extents are multiples of q, as the way down needs. For q = 2, (2, 3, 8, 6)
    // becomes (2, 12, 4, 3).
    const dims_t in = {2, 3, 2 * q * 2, 3 * q};
    const std::string s = std::to_string(q), d = py_dims(in);
    // Item 1 selects the direction and item 2 the block size. The element at row r and column k of
    // a block goes to channel (c * q + r) * q + k.
    t.push_back({"subpixel down s " + s, {in}, op("0x10f", {R"({"item": 1, "dtype": "UINT8",
                 "value": 0})", u32(2, int(q))}), 1,
                 "[x[0].reshape(2, 3, " + std::to_string(2 * 2) + ", " + s + ", 3, " + s +
                 ").transpose(0, 1, 3, 5, 2, 4).reshape(2, 3 * " + s + " * " + s + ", 4, 3)]"});
    // The inverse layout: q * q channels spread over a q x q block. For q = 2, (2, 8, 3, 5)
    // becomes (2, 2, 6, 10).
    const dims_t up = {2, 2 * q * q, 3, 5};
    t.push_back({"subpixel up s " + s, {up}, op("0x10f", {R"({"item": 1, "dtype": "UINT8",
                 "value": 1})", u32(2, int(q))}), 1,
                 "[x[0].reshape(2, 2, " + s + ", " + s + ", 3, 5).transpose(0, 1, 4, 2, 5, 3)"
                 ".reshape(2, 2, 3 * " + s + ", 5 * " + s + ")]"});
  }
  // The last axis moves to the front and the others keep their order, so (2, 3, 5, 7) becomes (7,
  // 2, 3, 5).
  t.push_back({"exchange", {{2, 3, 5, 7}}, op("0x117", {}), 1,
               "[x[0].reshape(-1, 7).T.reshape(7, 2, 3, 5)]"});
  // The channels form a 2 x 3 table that is read by columns, which gives the order 0, 3, 1, 4, 2,
  // 5.
  t.push_back({"shufflechannel 6 in 2 groups", {{2, 6, 3, 5}}, op("0x11d", {u32(1, 2)}), 1,
               "[x[0].reshape(2, 2, 3, 15).transpose(0, 2, 1, 3).reshape(2, 6, 3, 5)]"});
  t.push_back({"shufflechannel 15 in 5 groups", {{1, 15, 7}}, op("0x11d", {u32(1, 5)}), 1,
               "[x[0].reshape(1, 5, 3, 7).transpose(0, 2, 1, 3).reshape(1, 15, 7)]"});
  // pad in every mode against numpy.pad, up to n - 1 for reflect, and one pad past it.
  const char *modes[] = {"constant", "reflect", "edge"};
  // Four pads at the start of the axes, then four at their ends. On the 5 x 7 planes used below,
  // the last set reaches the reflect limits n - 1 = 4 and 6.
  const std::vector<std::vector<int>> pad_sets = {
      {0, 0, 1, 1, 0, 0, 1, 1}, {0, 0, 2, 0, 0, 0, 3, 1}, {0, 0, 0, 4, 0, 0, 0, 0},
      {0, 0, 4, 6, 0, 0, 4, 1}};
  for (int mode = 1; mode <= 3; ++mode)
    for (const std::vector<int> &p : pad_sets) {
      const dims_t in = {2, 3, 5, 7};
      // numpy wants a (before, after) pair for each axis, so the start and end of an axis are
      // taken four places apart. {0, 0, 2, 0, 0, 0, 3, 1} becomes ((0, 0), (0, 0), (2, 3), (0,
      // 1)).
      const std::string widths = "((0, 0), (0, 0), (" + std::to_string(p[2]) + ", " +
                                 std::to_string(p[6]) + "), (" + std::to_string(p[3]) + ", " +
                                 std::to_string(p[7]) + "))";
      // The fill value -2.5 is set in every mode, but the reference uses it for constant alone, so
      // reflect and edge must ignore it.
      t.push_back({std::string("pad ") + modes[mode - 1] + " " + list(p), {in},
                   op("0x123", {u32(1, mode), R"({"item": 2, "dtype": "FLOAT32", "value": -2.5})",
                                values(3, "INT32", p)}),
                   1,
                   "[np.pad(x[0], " + widths + ", mode='" + modes[mode - 1] + "'" +
                       (mode == 1 ? ", constant_values=np.float32(-2.5)" : "") + ")]"});
    }
  // Neither mode nor value is set, and np.pad fills with 0 by default, so this pins the operator's
  // defaults to constant and 0.
  t.push_back({"pad constant (1, 1, 2, 2) in the centre", {{1, 1, 2, 2}},
               op("0x123", {values(3, "INT32", {0, 0, 1, 1, 0, 0, 1, 1})}), 1,
               "[np.pad(x[0], ((0, 0), (0, 0), (1, 1), (1, 1)))]"});
  // quant_dequant per block against a numpy model of the formulas.
  const std::string qd =
      R"("typecode": "0x121", "settings": [{"item": 1, "dtype": "INT32", "values": [-128, -7, 0]},
         {"item": 2, "dtype": "INT32", "values": [127, 7, 255]},
         {"item": 3, "dtype": "FLOAT32", "values": [0.5, 3.25, 0.0625]}])";
  // The 60 values fall into three blocks of 20, each with its own limits and scale. The expression
  // uses x[1]; the first input is just a placeholder of one element.
  t.push_back({"quant_dequant three blocks", {{1}, {3, 4, 5}}, qd, 1,
               "[quant(x[1], [-128, -7, 0], [127, 7, 255], [0.5, 3.25, 0.0625])]"});
  // 0.74 / 0.5 = 1.48 rounds to 1 and gives 0.5. The ties 1.5 and -1.5 round away from zero to 2
  // and -2, giving 1.0 and -1.0. 100 / 0.5 = 200 is cut to 127, giving 63.5.
  t.push_back({"quant_dequant examples", {{1}, {4}},
               R"("typecode": "0x121", "settings": [{"item": 1, "dtype": "INT32", "values": [-128]},
                  {"item": 2, "dtype": "INT32", "values": [127]},
                  {"item": 3, "dtype": "FLOAT32", "values": [0.5]}])",
               1, "[np.array([0.5, 1.0, -1.0, 63.5])]", {{0.74f, 0.75f, -0.75f, 100.0f}}});
  // Blocks of 3: the first rounds to whole numbers, the second to quarters. 2.95 / 0.25 = 11.8
  // rounds to 12, which gives 3.
  t.push_back({"quant_dequant two scales over 6", {{1}, {6}},
               R"("typecode": "0x121", "settings": [{"item": 1, "dtype": "INT32", "values": [-128, -128]},
                  {"item": 2, "dtype": "INT32", "values": [127, 127]},
                  {"item": 3, "dtype": "FLOAT32", "values": [1.0, 0.25]}])",
               1, "[np.array([1, 2, 3, 1, 2, 3])]", {{1.2f, 1.6f, 3.4f, 1.1f, 2.05f, 2.95f}}});
  t.push_back({"quant_dequant_nnie", {{1}, {4, 33}}, R"("typecode": "0x122")", 1,
               "[nnie(x[1])]"});
  // The model rounds to powers of 2 in steps of 1/16 in the exponent, so these values come back
  // unchanged. With a maximum of 1, m is -127; for 0.5 the code is -16 + 127 = 111, and 2 to the
  // power (111 - 127) / 16 is 0.5.
  t.push_back({"quant_dequant_nnie examples", {{1}, {3}}, R"("typecode": "0x122")", 1,
               "[np.array([1.0, 0.5, -1.0])]", {{1.0f, 0.5f, -1.0f}}});
  // The reference is written out because nnie() takes the logarithm of the largest magnitude,
  // which Python refuses for 0.
  t.push_back({"quant_dequant_nnie of zeros", {{1}, {5}}, R"("typecode": "0x122")", 1,
               "[np.zeros(5)]", {floats(5, 0.0f)}});
  return t;
}

// The quantisation formulas in numpy and plain double-precision Python.
const char *kQuantModels = R"(
def away(v):
    v = np.asarray(v, dtype=np.float64)
    return np.trunc(v + np.copysign(0.5, v))
def quant(x, lo, hi, scale):
    out = np.empty(x.size, dtype=np.float32)
    flat = x.ravel()
    block = x.size // len(scale)
    for b in range(len(scale)):
        s = np.float32(scale[b])
        t = (flat[b * block:(b + 1) * block] / s).astype(np.float32)
        r = away(t)
        r = np.where((r >= -2.0**31) & (r < 2.0**31), r, -2.0**31).astype(np.float32)
        q = np.maximum(np.minimum(r, np.float32(hi[b])), np.float32(lo[b]))
        out[b * block:(b + 1) * block] = q * s
    return out
def nnie(x):
    L = math.log(2.0)
    a = 0.0
    for v in x.ravel():
        a = max(a, float(v)); a = max(a, -float(v))
    g = math.floor(math.log(a) * 16 / L)
    h = float(np.float32(2.0 ** float(np.float32(g * 0.0625))))
    m = int(away(math.log(h) * 16 / L - 127))
    out = []
    for t in x.ravel():
        u = float(t)
        if t >= 0 and 2.0 ** ((m - 16) * 0.0625) > u: out.append(0.0); continue
        if t <= 0 and -(2.0 ** ((m + 1 - 16) * 0.0625)) <= u: out.append(0.0); continue
        v = np.float32(math.log(abs(u)) * 16 / L - m)
        w = np.float32(away(v))
        q = max(np.float32(0 if t > 0 else 1), min(np.float32(127), w))
        e = np.float32(q + np.float32(m))
        p = float(np.float32(2.0 ** (float(e) * 0.0625)))
        out.append(p if t > 0 else -p)
    return np.array(out, dtype=np.float32)
)";

TEST(DefaultMovement, EqualsNumpyBitForBit) {
  const std::vector<Case> table = cases();
  std::vector<std::string> descriptions;
  for (const Case &c : table) descriptions.push_back(graph(c));
  const auto files = graph_files(descriptions);
  std::mt19937 rng(25);
  std::uniform_real_distribution<float> u(-100, 100);
  std::vector<std::vector<floats>> inputs;
  // The inputs of all rows in one list; the Python program addresses them by their index in it.
  std::vector<floats> flat;
  std::string program = kQuantModels;
  for (const Case &c : table) {
    std::vector<floats> in;
    program += "x = [";
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      floats v(count_of(c.inputs[i]));
      // The first input has no fixed entry, hence i - 1. Inputs beyond the end of fixed get random
      // values.
      if (i > 0 && i - 1 < c.fixed.size())
        v = c.fixed[i - 1];
      else
        for (float &e : v) e = u(rng);
      // flat.size() is the index this input is about to get, so the text has to be written before
      // the push_back below.
      program += "inputs[" + std::to_string(flat.size()) + "].reshape(" + py_dims(c.inputs[i]) +
                 "),";
      flat.push_back(v);
      in.push_back(v);
    }
    inputs.push_back(in);
    // Appends the row's outputs to one list, so the references end up ordered by row and then by
    // output.
    program += "]\noutputs.extend(" + c.model + ")\n";
  }
  const std::vector<floats> want = numpy(program, flat);
  default_env env;
  // Runs on across rows and advances once for each output, in step with the order of the
  // references.
  size_t k = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    const Case &c = table[i];
    SCOPED_TRACE(c.what);
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g);
    const run_result r = run_graph(g, inputs[i]);
    parade_free(g);
    ASSERT_TRUE(r.ok) << r.log;
    // A good run must also be silent; a message in the log fails the row even if the values are
    // right.
    EXPECT_EQ("", r.log);
    // Stops here on a wrong count, since the loop below indexes r.outputs up to c.outputs.
    ASSERT_EQ(size_t(c.outputs), r.outputs.size());
    for (int j = 0; j < c.outputs; ++j, ++k) {
      ASSERT_LT(k, want.size());
      expect_same_bits(r.outputs[j], want[k], c.what + " output " + std::to_string(j));
    }
  }
  // Catches references left over, as when a model expression yields more outputs than its row
  // declares.
  EXPECT_EQ(k, want.size());
}

TEST(DefaultMovement, ReshapeIsAViewOfTheInput) {
  default_env env;
  // The Python expression stays empty because no reference is computed; the output is compared
  // with the input itself.
  _parade_t *g = env.load(graph_files({graph({"reshape", {{2, 3, 4}},
                                              op("0x10e", {values(1, "INT32", {0, -1})}), 1,
                                              ""})})[0]);
  ASSERT_TRUE(g);
  floats x(24);
  std::iota(x.begin(), x.end(), 0.0f);
  const run_result r = run_graph(g, {x});
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ((dims_t{2, 12}), r.dims[0]);
  // Equal values would not prove a view, so the memory of the input and output tensors is
  // compared. For this the graph has to stay alive until the end of the test.
  EXPECT_EQ(g->input_tensors[0]->mem, g->outputs[0]->mem);
  expect_same_bits(r.outputs[0], x, "view");
  parade_free(g);
}

}  // namespace
