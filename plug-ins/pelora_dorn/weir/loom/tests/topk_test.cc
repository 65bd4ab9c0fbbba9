// topk: the selection's worked examples (ties and NaN included), column geometry over axes,
// numpy's argsort on tie-free columns, and the refusals of the check, the config and the prepare.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "loom.h"
#include "op/topk.h"
#include "op_types.h"
#include "rule_fixture.h"
#include "testing/read_file.h"

namespace {

using loom_test::dims_of;
using loom_test::first_check_text;

// The empty last entry ends the table, so a walk over it stops without a separate count.
const op_table_entry_t kTable[] = {
    {&op_tp_topk, topk_create, topk_config, topk_destroy, topk_free, topk_prepare},
    {},
};
const mem_tp_t *host_type() { return &cpu_mem_tp; }
// The null slots are the name, workspace-new and workspace-delete functions: kWorkspace below is a
// static object built by hand, so no module function makes or frees it.
module_type_t kModule = {0, nullptr, host_type, nullptr, nullptr, kTable};
workspace_t kWorkspace = {&kModule, const_cast<char *>("default:0")};

const float kNaN = std::nanf("");

// One topk op over one input, configured, checked and prepared as a graph would.
class Topk {
 public:
  // An axis of -1 is not written as a setting, so such an op runs on the default axis of its type.
  // With set_k false, k is left unset as well and its argument is ignored, which is how the
  // missing-k refusal is reached. The setting calls use EXPECT because a fatal ASSERT returns from
  // the function, which gtest does not allow in a constructor.
  Topk(const std::vector<uint32_t> &dims, int32_t k, int32_t axis = -1, bool set_k = true,
       int32_t dtype = LOOM_DT_FLOAT32) {
    in_ = tensor_new(&cpu_mem_tp, dtype);
    in_->shape = loom_test::make_shape({dims, 0, dims.size() > 1 ? 1 : -1});
    op_ = op_create(&kWorkspace, 0x133, 1, &in_);
    if (set_k) {
      EXPECT_TRUE(op_setting_single_set(op_, 2, LOOM_DT_INT32, k));
    }
    if (axis != -1) {
      EXPECT_TRUE(op_setting_single_set(op_, 1, LOOM_DT_INT32, axis));
    }
  }
  // The op is deleted while the input tensor it was created on still exists.
  ~Topk() {
    op_delete(op_);
    tensor_free(in_);
  }
  // op_config then op_prepare; false at the first refusal, whose check text lands in failed.
  bool ready() {
    ::testing::internal::CaptureStderr();
    // The && stops at a failed config, so the prepare does not run on an op whose config was
    // refused.
    bool ok = op_config(op_) && op_prepare(op_);
    failed = first_check_text(::testing::internal::GetCapturedStderr());
    return ok;
  }
  // Call it after ready(). The size check guards the memcpy, which copies 4 bytes per float; when
  // it fails, ASSERT leaves this function only and the test goes on.
  void fill(const std::vector<float> &x) {
    ASSERT_EQ(x.size(), shape_count(&in_->shape));
    std::memcpy(tensor_host_data(in_), x.data(), x.size() * 4);
  }
  bool run() { return op_->forward(op_); }
  // Output 0 holds the selected values and output 1 their positions. Both are read as floats, so
  // position 3 is expected as 3.0f. The result is a copy and stays valid after a later run.
  std::vector<float> out(int i) const {
    const tensor_t *t = &op_->output_tensors[i];
    const float *p = static_cast<const float *>(tensor_host_data(const_cast<tensor_t *>(t)));
    return std::vector<float>(p, p + shape_count(&t->shape));
  }
  op_t *op() const { return op_; }
  tensor_t *input() const { return in_; }
  std::string failed;

 private:
  tensor_t *in_;
  op_t *op_;
};

// Bitwise comparison, so that NaN equals NaN and the positions are exactly the floats written.
void expect_bits(const std::vector<float> &got, const std::vector<float> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    uint32_t a, b;
    std::memcpy(&a, &got[i], 4);
    std::memcpy(&b, &want[i], 4);
    EXPECT_EQ(a, b) << "element " << i << ": " << got[i] << " vs " << want[i];
  }
}

struct Example {
  const char *what;
  std::vector<float> column;
  int32_t k;
  std::vector<float> values, positions;
};

// Tied positions are part of the expected result, not left open. The tie rows agree with a
// min-heap of the first k entries whose root is moved to the last free slot again and again. For
// four equal values with k 4, positions 0 1 2 3 become 3 1 2 | 0, then 2 1 | 3 0, and end as 1 2 3
// 0.
TEST(Topk, WorkedExamplesGiveExactlyTheHeapsOrder) {
  // The NaN rows follow from every comparison with NaN being false. A later value enters only if
  // it is greater than the smallest one kept, so {NaN, 1, 2, 3} with k 1 keeps the NaN at position
  // 0, while in {1, 2, NaN, 0} with k 2 the NaN at position 2 is passed over.
  const Example table[] = {
      {"k = d sorts", {3, 1, 2}, 3, {3, 2, 1}, {0, 2, 1}},
      {"ascending", {1, 2, 3, 4, 5}, 3, {5, 4, 3}, {4, 3, 2}},
      {"k 1 keeps the first maximum", {3, 3, 3}, 1, {3}, {0}},
      {"k 1, later maximum", {1, 3, 3}, 1, {3}, {1}},
      {"four equal, k = d", {5, 5, 5, 5}, 4, {5, 5, 5, 5}, {1, 2, 3, 0}},
      {"six equal, k 3", {7, 7, 7, 7, 7, 7}, 3, {7, 7, 7}, {1, 2, 0}},
      {"the heap top is replaced", {1, 1, 2}, 2, {2, 1}, {2, 1}},
      {"a larger value enters", {2, 1, 1, 3}, 2, {3, 2}, {3, 0}},
      {"a NaN at the top lets nothing in", {kNaN, 1, 2, 3}, 1, {kNaN}, {0}},
      {"a NaN among the first k", {1, kNaN, 3, 2}, 2, {kNaN, 3}, {1, 2}},
      {"a NaN after the first k never enters", {1, 2, kNaN, 0}, 2, {2, 1}, {1, 0}},
      {"k 2 of three", {1, 3, 2}, 2, {3, 2}, {1, 2}},
      {"three equal, k 2", {5, 5, 5}, 2, {5, 5}, {1, 0}},
      {"d 1", {-4}, 1, {-4}, {0}},
      // Long enough for the blocks of eight: the same answers as one value at a time.
      {"NaN inside a block never enters", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, kNaN, 15, 16,
                                           17, 18, 19, 20}, 3, {20, 19, 18}, {19, 18, 17}},
      {"NaN at the top of a long column", {kNaN, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                           16, 17, 18, 19, 20}, 1, {kNaN}, {0}},
      {"equal values across blocks", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6},
       2, {6, 5}, {19, 1}},
  };
  for (const Example &e : table) {
    SCOPED_TRACE(e.what);
    // The tensor has one dimension, so the default axis makes the whole example a single column
    // with d equal to its length.
    Topk t({uint32_t(e.column.size())}, e.k);
    ASSERT_TRUE(t.ready()) << t.failed;
    t.fill(e.column);
    ASSERT_TRUE(t.run());
    expect_bits(t.out(0), e.values);
    expect_bits(t.out(1), e.positions);
  }
}

// Positions count along the axis within one column; they are not offsets into the whole tensor.
// The second row of the first case therefore starts again at 0.
TEST(Topk, ColumnsFollowTheAxis) {
  // 2 x 10 along the last axis: one column per row.
  Topk rows({2, 10}, 3);
  ASSERT_TRUE(rows.ready());
  rows.fill({0, 9, 1, 8, 2, 7, 3, 6, 4, 5, 19, 10, 18, 11, 17, 12, 16, 13, 15, 14});
  ASSERT_TRUE(rows.run());
  expect_bits(rows.out(0), {9, 8, 7, 19, 18, 17});
  expect_bits(rows.out(1), {1, 3, 5, 0, 2, 4});
  // 4 x 3 along axis 0: three columns of stride 3; entry t of column j at t * 3 + j.
  Topk cols({4, 3}, 2, 0);
  ASSERT_TRUE(cols.ready());
  // Column 0 reads 1, 4, 2, 3 at offsets 0, 3, 6 and 9, so its best two are 4 at position 1 and 3
  // at position 3. They land at offsets 0 and 3 of the 2 x 3 outputs, since the outputs keep the
  // stride of 3.
  cols.fill({1, 12, 5, 4, 9, 6, 2, 10, 8, 3, 11, 7});
  ASSERT_TRUE(cols.run());
  EXPECT_EQ(dims_of(cols.op()->output_tensors[0].shape), (std::vector<uint32_t>{2, 3}));
  expect_bits(cols.out(0), {4, 12, 8, 3, 11, 7});
  expect_bits(cols.out(1), {1, 0, 2, 3, 3, 3});
}

// Without ties there is one correct order, so the heap and numpy's sort must agree bit for bit on
// values and positions. With ties, a stable argsort would list equal entries by rising position,
// which differs from the order pinned in the worked examples.
TEST(Topk, AgreesWithNumpyArgsortOnColumnsWithoutTies) {
  struct Case {
    std::vector<uint32_t> dims;
    int32_t axis, k;
  };
  // The cases cover an axis in the middle, at the front and at the end, k equal to d (40 and 9), k
  // of 1, and a negative axis other than the default.
  const Case cases[] = {{{3, 17, 5}, 1, 4}, {{2, 3, 40}, -1, 40}, {{33, 2}, 0, 1},
                        {{4, 5, 6, 7}, 2, 5}, {{1000}, 0, 5}, {{2, 9, 1}, -2, 9}};
  std::mt19937 rng(19);
  // mkdtemp overwrites the six X characters in place, so the name must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/loom_topk_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string script = std::string(dir) + "/ref.py";
  std::ofstream py(script);
  // The script sorts the negated input to get descending order, then keeps the first k indices
  // along the axis. Values and indices are both saved as float32, the form in which the op's two
  // outputs are read back.
  py << "import sys, numpy as np\n"
        "for i in range(int(sys.argv[2])):\n"
        "    x = np.load('%s/x%d.npy' % (sys.argv[1], i))\n"
        "    a, k = [int(v) for v in open('%s/c%d' % (sys.argv[1], i)).read().split()]\n"
        "    idx = np.take(np.argsort(-x, axis=a, kind='stable'), range(k), axis=a)\n"
        "    vals = np.take_along_axis(x, idx, axis=a)\n"
        "    np.save('%s/v%d.npy' % (sys.argv[1], i), vals.astype(np.float32))\n"
        "    np.save('%s/p%d.npy' % (sys.argv[1], i), idx.astype(np.float32))\n";
  // Closing flushes the script to disk before python is started on it.
  py.close();
  std::vector<std::vector<float>> inputs;
  int n = 0;
  for (const Case &c : cases) {
    size_t count = 1;
    for (uint32_t d : c.dims) count *= d;
    // Distinct values: a shuffled ramp.
    std::vector<float> x(count);
    // Steps of 0.25 are exact in float32 over this range: the longest case, 1000 values, runs from
    // -100 to 149.75. No two entries round to the same value, so shuffling cannot create a tie.
    for (size_t i = 0; i < count; ++i) x[i] = float(i) * 0.25f - 100.0f;
    std::shuffle(x.begin(), x.end(), rng);
    inputs.push_back(x);
    // The .npy header for a little-endian float32 array of these dims.
    std::string shape = "(";
    for (uint32_t d : c.dims) shape += std::to_string(d) + ",";
    shape += ")";
    // Ten bytes precede this text: six of magic, two of version and two of length. Spaces pad it
    // so that those ten, the text and the closing newline together come to a multiple of 64.
    std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': " + shape + ", }";
    while ((10 + header.size() + 1) % 64) header += ' ';
    header += '\n';
    std::ofstream f(std::string(dir) + "/x" + std::to_string(n) + ".npy", std::ios::binary);
    // The length is given explicitly because the version bytes end in a zero, which would cut off
    // a plain string write.
    f.write("\x93NUMPY\x01\x00", 8);
    const uint16_t len = uint16_t(header.size());
    f.write(reinterpret_cast<const char *>(&len), 2);
    f << header;
    f.write(reinterpret_cast<const char *>(x.data()), x.size() * 4);
    f.close();
    // The script gets the axis already counted from the front: -2 on the three dimensions of {2,
    // 9, 1} becomes 1. The op itself is later given the original negative axis.
    const int32_t a = c.axis < 0 ? c.axis + int32_t(c.dims.size()) : c.axis;
    // The temporary stream is destroyed at the end of the statement, so the file is closed and
    // complete before the script reads it.
    std::ofstream(std::string(dir) + "/c" + std::to_string(n)) << a << " " << c.k;
    ++n;
  }
  const std::string cmd = std::string(LOOM_TORCH_PYTHON) + " " + script + " " + dir + " " +
                          std::to_string(n);
  // A nonzero exit status stops the test here, before load() would index into result files that
  // were not written.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto load = [&](const std::string &name) {
    const std::string bytes = pelora_testing::readFile(std::string(dir) + "/" + name);
    // Bytes 8 and 9 hold the header length, low byte first, so the data begins at 10 plus that
    // length. The remainder is taken as float32 values, 4 bytes each.
    const size_t header = 10 + (uint8_t(bytes[8]) | (uint8_t(bytes[9]) << 8));
    std::vector<float> v((bytes.size() - header) / 4);
    std::memcpy(v.data(), bytes.data() + header, v.size() * 4);
    return v;
  };
  for (int i = 0; i < n; ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(i);
    Topk t(c.dims, c.k, c.axis);
    ASSERT_TRUE(t.ready()) << t.failed;
    t.fill(inputs[i]);
    ASSERT_TRUE(t.run());
    expect_bits(t.out(0), load("v" + std::to_string(i) + ".npy"));
    expect_bits(t.out(1), load("p" + std::to_string(i) + ".npy"));
  }
  std::system((std::string("rm -rf ") + dir).c_str());
}

// Each part fills output storage with the byte 0x5A and checks that the pattern survives a
// successful run, so a selection over nothing must return true and leave memory alone.
TEST(Topk, EmptyColumnsWriteNothing) {
  // An extent 0 before the axis: no columns. One after it: columns of no width.
  for (const std::vector<uint32_t> &dims : {std::vector<uint32_t>{0, 4}, {3, 4, 0}}) {
    Topk t(dims, 2, 1);
    ASSERT_TRUE(t.ready()) << t.failed;
    tensor_t *v = &t.op()->output_tensors[0];
    // These outputs have no elements, so storage is reserved by hand to give a stray write
    // somewhere to show up.
    ASSERT_TRUE(v->mem->tp->reserve(v->mem, 64));
    std::memset(tensor_host_data(v), 0x5A, 64);
    EXPECT_TRUE(t.run());
    const uint8_t *bytes = static_cast<const uint8_t *>(tensor_host_data(v));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0x5A);
  }
  // An axis emptied after the check (which refuses k above it) still selects nothing.
  Topk t({3, 4}, 2);
  ASSERT_TRUE(t.ready());
  tensor_t *v = &t.op()->output_tensors[0];
  // The outputs were prepared as 3 x 2 floats, which makes 24 bytes.
  std::memset(tensor_host_data(v), 0x5A, 24);
  // The shape changes with no new config or prepare, so the run itself has to cope with an extent
  // of 0 while k is still 2.
  t.input()->shape.dim[1] = 0;
  EXPECT_TRUE(t.run());
  const uint8_t *bytes = static_cast<const uint8_t *>(tensor_host_data(v));
  for (int i = 0; i < 24; ++i) ASSERT_EQ(bytes[i], 0x5A);
}

// Each row breaks one rule and names the exact text of the check that must stop it, so a refusal
// for a different reason fails the test too. The bounds are tried one step outside: k 11 on an
// extent of 10, and axes 2 and -3 on rank 2, where -3 + 2 is still below 0.
TEST(Topk, RefusalsAtCheckConfigAndPrepare) {
  struct Refusal {
    const char *what;
    std::vector<uint32_t> dims;
    int32_t k, axis;
    bool set_k;
    int32_t dtype;
    std::string text;
  };
  const Refusal table[] = {
      {"no k", {2, 10}, 0, -1, false, LOOM_DT_FLOAT32,
       "(op_setting_single_get(op, 2, 3, &((op_topk_t*)op)->k))"},
      {"k 0", {2, 10}, 0, -1, true, LOOM_DT_FLOAT32, "((k) >= (1))"},
      {"k one past d", {2, 10}, 11, -1, true, LOOM_DT_FLOAT32,
       "((k) <= (op->input_tensors[0]->shape.dim[axis]))"},
      {"k on an empty axis", {2, 0}, 1, -1, true, LOOM_DT_FLOAT32,
       "((k) <= (op->input_tensors[0]->shape.dim[axis]))"},
      {"axis one past the rank", {2, 10}, 1, 2, true, LOOM_DT_FLOAT32,
       "((axis) < (op->input_tensors[0]->shape.dim_size))"},
      {"axis below minus the rank", {2, 10}, 1, -3, true, LOOM_DT_FLOAT32, "((0) <= (axis))"},
      {"INT32 input", {2, 10}, 3, -1, true, LOOM_DT_INT32, "(0)"},
  };
  for (const Refusal &r : table) {
    SCOPED_TRACE(r.what);
    Topk t(r.dims, r.k, r.axis, r.set_k, r.dtype);
    EXPECT_FALSE(t.ready());
    EXPECT_EQ(t.failed, r.text);
  }
  // Exact fits: k = d, and axis -rank.
  Topk fit_k({2, 10}, 10);
  EXPECT_TRUE(fit_k.ready()) << fit_k.failed;
  Topk fit_axis({2, 10}, 2, -2);
  EXPECT_TRUE(fit_axis.ready()) << fit_axis.failed;
}

// The op is created with two inputs and taken through config, prepare and forward, so a read of
// the second input at any of those stages would be caught.
TEST(Topk, ASecondInputIsNeverRead) {
  tensor_t *in[2] = {tensor_new(&cpu_mem_tp, LOOM_DT_FLOAT32), nullptr};
  in[0]->shape = loom_test::make_shape({{5}, 0, -1});
  op_t *op = op_create(&kWorkspace, 0x133, 2, in);  // input 1 is NULL: touching it would crash
  ASSERT_TRUE(op_setting_single_set(op, 2, LOOM_DT_INT32, 2));
  ASSERT_TRUE(op_config(op));
  ASSERT_TRUE(op_prepare(op));
  const float x[5] = {4, 0, 3, 1, 2};
  std::memcpy(tensor_host_data(in[0]), x, sizeof x);
  ASSERT_TRUE(op->forward(op));
  op_delete(op);
  tensor_free(in[0]);
}

// Memory whose storage never grows.
bool no_reserve(mem_t *, uint64_t) { return false; }

TEST(Topk, ASelectionNeverRunsOnAScratchTooSmall) {
  // Only the reserve function of this copy is replaced. It is declared before the op because the
  // scratch keeps a pointer to it, and locals are destroyed in reverse order, so it outlives the
  // op.
  mem_tp_t stuck = cpu_mem_tp;
  stuck.reserve = no_reserve;
  // The prepare refuses when the scratch cannot take 8·d bytes.
  Topk t({2, 10}, 3);
  op_topk_t *rec = reinterpret_cast<op_topk_t *>(t.op());
  // The scratch is put in place before the prepare runs, so the prepare meets a memory that cannot
  // grow. The cast works because the topk record begins with its op_t.
  rec->aux_mem = mem_new(&stuck);
  EXPECT_FALSE(t.ready());
  EXPECT_EQ(t.failed, "(t->aux_mem->tp->reserve(t->aux_mem, 8 * d))");
  // The selection itself refuses and writes nothing.
  const float column[4] = {1, 2, 3, 4};
  float values[2] = {-1, -1}, positions[2] = {-1, -1};
  ::testing::internal::CaptureStderr();
  // Calling the selection directly bypasses the prepare's refusal. With d 4 it needs 32 bytes of
  // scratch, which this memory cannot supply. The capture keeps the expected refusal message out
  // of the test output.
  EXPECT_FALSE(topk_select(column, 1, values, positions, 1, rec->aux_mem, 4, 2));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(values[0], -1);
  EXPECT_EQ(positions[1], -1);
}

// A second config and prepare on the same op must reuse the scratch object and enlarge it, here
// from 32 to 72 bytes, instead of replacing it.
TEST(Topk, TheScratchGrowsWithTheAxisAndIsKept) {
  Topk t({3, 4}, 2);
  ASSERT_TRUE(t.ready());
  mem_t *scratch = reinterpret_cast<op_topk_t *>(t.op())->aux_mem;
  EXPECT_EQ(scratch->size, 8u * 4);
  EXPECT_EQ(scratch->refcount, 1);
  t.input()->shape.dim[1] = 9;
  ASSERT_TRUE(op_config(t.op()) && op_prepare(t.op()));
  EXPECT_EQ(reinterpret_cast<op_topk_t *>(t.op())->aux_mem, scratch);
  EXPECT_EQ(scratch->size, 8u * 9);
  std::vector<float> x(27);
  // Every row of nine holds 0 to 8 in order, so each value equals its own position and both
  // outputs must read 8, 7 for all three rows.
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(i % 9);
  t.fill(x);
  ASSERT_TRUE(t.run());
  expect_bits(t.out(0), {8, 7, 8, 7, 8, 7});
  expect_bits(t.out(1), {8, 7, 8, 7, 8, 7});
}

}  // namespace
