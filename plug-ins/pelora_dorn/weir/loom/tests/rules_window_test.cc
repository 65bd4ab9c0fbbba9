// Sliding-window rules: output sizes against torch.nn.functional (one python call for the whole
// table), the layouts and refusals of each rule, and the values this implementation refuses
// where the unsigned formulas would wrap.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "op_rules.h"
#include "rule_table.h"

namespace {

using loom_test::dims_of;
using loom_test::RuleOp;
using loom_test::Shape;

// Joins the extents with single spaces, the form in which the reference answers are compared. An
// empty list gives an empty string, so a refused case shows up as a mismatch against any answer
// that holds numbers.
std::string join(const std::vector<uint32_t> &v) {
  std::string s;
  for (uint32_t x : v) s += (s.empty() ? "" : " ") + std::to_string(x);
  return s;
}

// Runs the reference script over the case lines; one answer line per case.
std::vector<std::string> torch_shapes(const std::vector<std::string> &cases) {
  // mkstemp replaces the X's in place, so the path must be a writable array and not a pointer to a
  // literal.
  char path[] = "/tmp/loom_window_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  {
    // The inner block ends the stream's life, which flushes and closes the file before the script
    // opens it. Without the block the script could read a short or empty file.
    std::ofstream f(path);
    for (const std::string &c : cases) f << c << "\n";
  }
  // The descriptor is not written through. mkstemp is used to create a file with a unique name,
  // and the stream above opens that file by path.
  close(fd);
  // Both macros must expand to string literals supplied by the build. The case file's path is the
  // last argument on the command line.
  std::string cmd = std::string(LOOM_TORCH_PYTHON) + " " + LOOM_WINDOW_REF + " " + path;
  std::vector<std::string> lines;
  // If popen fails, the list stays empty and the caller's check on the number of answers reports
  // it.
  if (FILE *p = popen(cmd.c_str(), "r")) {
    // An answer has to fit in 255 characters including its newline. A longer one would arrive in
    // pieces and be counted as several answers.
    char buf[256];
    while (fgets(buf, sizeof buf, p)) {
      std::string l(buf);
      while (!l.empty() && l.back() == '\n') l.pop_back();
      lines.push_back(l);
    }
    // pclose waits for the script and returns its status, so a script that stops with an error
    // fails the test even if it printed some answers first.
    EXPECT_EQ(pclose(p), 0);
  }
  unlink(path);
  return lines;
}

// The fields stand in the order in which the "conv" case line prints them, so a new field has to
// be added to the struct, the table rows, the printed line and run_conv together. g has to divide
// c, because run_conv derives the weight extent as c / g.
struct Conv {
  uint32_t n, c, h, w, oc, kh, kw, sh, sw, ph, pw, dh, dw, g;
};
struct Deconv {
  uint32_t n, c, h, w, oc, kh, kw, sh, sw, ph, pw, g;
};
// Only the fields up to ceil reach the rule and the case line. past_h and past_w correct the
// result afterwards, in the comparison with torch.
struct Pool {
  uint32_t n, c, h, w, kh, kw, sh, sw, ph, pw;
  bool ceil;
  // torch drops a last window that starts past the input even without padding; this rule keeps
  // it, so its extent is torch's + 1 in that direction.
  uint32_t past_h, past_w;
};
struct Unfold {
  uint32_t n, c, h, w, kh, kw, sh, sw, ph, pw, dh, dw;
};

// Each extent is (in + 2 * pad - dilated) / stride + 1, rounded down, with dilated = dilation *
// (kernel - 1) + 1. The first row gives (224 + 6 - 7) / 2 + 1 = 112. The third gives (13 + 2 - 3)
// / 2 + 1 = 7 high and (9 - 5) / 3 + 1 = 2 wide.
const Conv kConv[] = {
    {1, 3, 224, 224, 64, 7, 7, 2, 2, 3, 3, 1, 1, 1},
    {1, 4, 10, 10, 8, 3, 3, 1, 1, 2, 2, 2, 2, 2},  // dilation 2 keeps 10
    {2, 6, 13, 9, 6, 3, 5, 2, 3, 1, 0, 1, 1, 3},
    {1, 2, 5, 5, 2, 5, 5, 1, 1, 0, 0, 1, 1, 1},     // exact fit: one window
    {1, 2, 5, 7, 4, 3, 3, 1, 1, 0, 0, 2, 3, 1},     // dilated kernel exactly fits the height
    {1, 8, 17, 16, 16, 1, 1, 4, 5, 0, 0, 1, 1, 8},  // depthwise-like groups, strides past the tail
    {3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1},
    {1, 2, 6, 6, 2, 3, 3, 7, 7, 3, 3, 1, 1, 1},     // stride larger than the input
};
// Here the extent is (in - 1) * stride - 2 * pad + kernel. The first row gives 15 * 2 - 2 + 4 =
// 32, and the last gives 8 * 2 - 4 + 5 = 17 high and 3 * 4 - 2 + 3 = 13 wide.
const Deconv kDeconv[] = {
    {1, 8, 16, 16, 16, 4, 4, 2, 2, 1, 1, 1},
    {1, 4, 5, 7, 6, 3, 2, 3, 1, 0, 0, 2},
    {2, 3, 1, 1, 3, 2, 2, 1, 1, 0, 0, 3},
    {1, 2, 9, 4, 4, 5, 3, 2, 4, 2, 1, 1},
};
// With ceil set the division rounds up, so 7 under kernel 2 and stride 2 gives 4 windows, and 3
// without it. In the padded row of 5 the fourth window would start at 6, which is not below 5 + 1,
// so it is dropped and 3 remain.
const Pool kPool[] = {
    {1, 2, 7, 7, 2, 2, 2, 2, 0, 0, true, 0, 0},
    {1, 2, 7, 7, 2, 2, 2, 2, 0, 0, false, 0, 0},
    {1, 2, 5, 5, 2, 2, 2, 2, 1, 1, true, 0, 0},  // 3.5 rounds to 4, then the pad correction
    {1, 3, 6, 9, 3, 3, 2, 2, 1, 1, true, 0, 0},
    {1, 3, 6, 9, 3, 3, 2, 2, 1, 0, false, 0, 0},
    {2, 1, 8, 8, 3, 3, 3, 3, 0, 0, true, 0, 0},
    {1, 1, 3, 3, 3, 3, 1, 1, 0, 0, false, 0, 0},  // exact fit
    {1, 1, 4, 4, 3, 2, 2, 3, 1, 1, true, 0, 0},
    {1, 1, 5, 5, 1, 1, 3, 3, 0, 0, true, 1, 1},  // last window at 6 >= 5: kept here
    {1, 1, 5, 6, 1, 2, 3, 3, 0, 0, true, 1, 1},
    {1, 1, 5, 7, 1, 2, 3, 3, 0, 0, true, 1, 0},  // the width's last window starts inside
};
// The result has three axes: batch, channels times kernel area, and number of windows. The second
// row has a dilated height of 5, hence (7 + 2 - 5) / 1 + 1 = 5 by (6 - 2) / 2 + 1 = 3 windows,
// which makes {1, 12, 15}.
const Unfold kUnfold[] = {
    {2, 3, 4, 4, 2, 2, 2, 2, 0, 0, 1, 1},
    {1, 2, 7, 6, 3, 2, 1, 2, 1, 0, 2, 1},
    {1, 1, 5, 5, 5, 5, 1, 1, 0, 0, 1, 1},  // exact fit
    {3, 4, 9, 11, 2, 3, 3, 2, 2, 1, 2, 3},
};

// Runs the rule on an input, weights laid out as {oc, c / g, kh, kw} and a bias of one axis that
// has no channel axis. The settings go by item number, so the order of the calls follows the
// struct and not the numbers. When a check failed, the result is an empty list and the output is
// not read.
std::vector<uint32_t> run_conv(const Conv &k) {
  RuleOp op(0x100, {{{k.n, k.c, k.h, k.w}}, {{k.oc, k.c / k.g, k.kh, k.kw}}, {{k.oc}, 0, -1}});
  op.u32(1, k.oc).u32(4, k.kh).u32(5, k.kw).u32(6, k.sh).u32(7, k.sw).u32(2, k.ph).u32(3, k.pw);
  op.u32(11, k.dh).u32(12, k.dw).u32(8, k.g);
  std::string failed;
  EXPECT_TRUE(op.check(&failed)) << failed;
  return failed.empty() ? dims_of(op.out(0)) : std::vector<uint32_t>{};
}
// The weights put the input channels first and oc / g second, the reverse of run_conv. No bias is
// passed, so these cases cover the form with two inputs.
std::vector<uint32_t> run_deconv(const Deconv &k) {
  RuleOp op(0x108, {{{k.n, k.c, k.h, k.w}}, {{k.c, k.oc / k.g, k.kh, k.kw}}});
  op.u32(1, k.oc).u32(4, k.kh).u32(5, k.kw).u32(6, k.sh).u32(7, k.sw).u32(2, k.ph).u32(3, k.pw);
  op.u32(8, k.g);
  std::string failed;
  EXPECT_TRUE(op.check(&failed)) << failed;
  return failed.empty() ? dims_of(op.out(0)) : std::vector<uint32_t>{};
}
// Item 8 is the boolean rounding mode here, while run_conv uses the same number for the group
// count. Item numbers have a meaning only within one typecode.
std::vector<uint32_t> run_pool(const Pool &k) {
  RuleOp op(0x102, {{{k.n, k.c, k.h, k.w}}});
  op.u32(4, k.kh).u32(5, k.kw).u32(6, k.sh).u32(7, k.sw).u32(2, k.ph).u32(3, k.pw);
  op.boolean(8, k.ceil);
  std::string failed;
  EXPECT_TRUE(op.check(&failed)) << failed;
  return failed.empty() ? dims_of(op.out(0)) : std::vector<uint32_t>{};
}
// The numbering differs from the other helpers: pads are items 1 and 2, kernel 3 and 4, stride 5
// and 6, dilation 7 and 8. Copying a settings line from run_pool would set the wrong items.
std::vector<uint32_t> run_unfold(const Unfold &k) {
  RuleOp op(0x12F, {{{k.n, k.c, k.h, k.w}}});
  op.u32(3, k.kh).u32(4, k.kw).u32(5, k.sh).u32(6, k.sw).u32(1, k.ph).u32(2, k.pw);
  op.u32(7, k.dh).u32(8, k.dw);
  std::string failed;
  EXPECT_TRUE(op.check(&failed)) << failed;
  return failed.empty() ? dims_of(op.out(0)) : std::vector<uint32_t>{};
}

// Builds two parallel lists, the case lines for the script and this implementation's extents, and
// compares them by index once all the cases are collected. Every branch must push to both lists
// exactly once, or later cases would be compared with the wrong answers.
TEST(WindowRules, OutputSizesEqualTorch) {
  std::vector<std::string> cases, ours;
  std::vector<std::string> what;
  for (const Conv &k : kConv) {
    std::ostringstream s;
    s << "conv " << k.n << " " << k.c << " " << k.h << " " << k.w << " " << k.oc << " " << k.kh
      << " " << k.kw << " " << k.sh << " " << k.sw << " " << k.ph << " " << k.pw << " " << k.dh
      << " " << k.dw << " " << k.g;
    cases.push_back(s.str());
    ours.push_back(join(run_conv(k)));
  }
  for (const Deconv &k : kDeconv) {
    std::ostringstream s;
    s << "deconv " << k.n << " " << k.c << " " << k.h << " " << k.w << " " << k.oc << " " << k.kh
      << " " << k.kw << " " << k.sh << " " << k.sw << " " << k.ph << " " << k.pw << " " << k.g;
    cases.push_back(s.str());
    ours.push_back(join(run_deconv(k)));
  }
  for (const Pool &k : kPool) {
    std::ostringstream s;
    // The stream prints a bool as 0 or 1, so the reference script receives the rounding mode as a
    // number.
    s << "pool " << k.n << " " << k.c << " " << k.h << " " << k.w << " " << k.kh << " " << k.kw
      << " " << k.sh << " " << k.sw << " " << k.ph << " " << k.pw << " " << k.ceil;
    cases.push_back(s.str());
    std::vector<uint32_t> d = run_pool(k);
    // A refused case returns an empty list, and indexing it would read out of bounds.
    if (d.size() == 4) {
      d[2] -= k.past_h;
      d[3] -= k.past_w;
    }
    ours.push_back(join(d));
  }
  for (const Unfold &k : kUnfold) {
    std::ostringstream s;
    s << "unfold " << k.n << " " << k.c << " " << k.h << " " << k.w << " " << k.kh << " " << k.kw
      << " " << k.sh << " " << k.sw << " " << k.ph << " " << k.pw << " " << k.dh << " " << k.dw;
    cases.push_back(s.str());
    ours.push_back(join(run_unfold(k)));
  }
  const std::vector<std::string> ref = torch_shapes(cases);
  // This has to stop the test, since the loop below indexes the answers by case number.
  ASSERT_EQ(ref.size(), cases.size()) << "the torch reference did not answer every case";
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ours[i], ref[i]) << cases[i];
}

TEST(WindowRules, PoolKeepsALastWindowPastTheInputWithoutPadding) {
  // ceil((5 - 1) / 3) + 1 = 3 windows at 0, 3, 6; the one at 6 starts past the input of 5, and
  // without padding no correction drops it (torch gives 2).
  std::vector<uint32_t> d = run_pool({1, 1, 5, 5, 1, 1, 3, 3, 0, 0, true, 0, 0});
  EXPECT_EQ(d, (std::vector<uint32_t>{1, 1, 3, 3}));
}

TEST(WindowRules, ChannelLastConvUsesAxesOneAndTwo) {
  // The two numbers after the extents are the batch axis and the channel axis. The weights are
  // therefore height, width, input channels, output channels, with 16 filters on axis 3 and 8
  // channels on axis 2.
  RuleOp op(0x100, {{{1, 32, 30, 8}, 0, 3}, {{3, 3, 8, 16}, 3, 2}});
  op.u32(1, 16).u32(4, 3).u32(5, 3);
  ASSERT_TRUE(op.check());
  // No stride or pad is set, and the extents follow from stride 1 and pad 0: 32 - 3 + 1 = 30 and
  // 30 - 3 + 1 = 28.
  EXPECT_EQ(dims_of(op.out(0)), (std::vector<uint32_t>{1, 30, 28, 16}));
  EXPECT_EQ(op.out(0).channel_axis, 3);
}

// One refused setup. The u32 pairs are item number and value, and text is the complete expression
// of the check expected to fail first.
struct Refusal {
  const char *what;
  uint64_t typecode;
  std::vector<Shape> inputs;
  std::vector<std::pair<int32_t, uint32_t>> u32;  // UINT32 settings
  std::string text;
};

TEST(WindowRules, RefusalsNameTheirFirstFailedCheck) {
  // The shared shapes form a valid pair, 3 channels under 4 filters of 3 x 3, so a row that uses
  // both is refused because of its settings alone.
  const Shape nchw = {{1, 3, 8, 8}}, w3 = {{4, 3, 3, 3}};
  // The texts are the rules' source expressions, so renaming a variable or swapping operands in a
  // check changes them. The "one past" rows miss the limit by one: dilation 4 gives 4 * 2 + 1 = 9
  // over 8, the deconv extent is 0 * 1 + 1 - 2 = -1, and a kernel of 9 over 8 leaves 8 - 9 + 1 = 0
  // pool windows. The deform row needs 2 * 3 * 3 * 4 = 72 offset channels and has 36.
  const Refusal table[] = {
      {"conv without kernel_h", 0x100, {nchw, w3}, {{1, 4}, {5, 3}},
       "(op_setting_single_get(op, 4, 7, &kernel_h))"},
      {"conv one input", 0x100, {nchw}, {{1, 4}, {4, 3}, {5, 3}}, "((2) <= (op->input_size))"},
      {"conv group 2 of 3 channels", 0x100, {nchw, {{4, 1, 3, 3}}},
       {{1, 4}, {4, 3}, {5, 3}, {8, 2}},
       "((0) == (op->input_tensors[0]->shape.dim[c_dim] % group))"},
      {"conv channel-last, weights batch 0", 0x100, {{{1, 32, 32, 8}, 0, 3}, {{16, 8, 3, 3}}},
       {{1, 16}, {4, 3}, {5, 3}}, "((3) == (op->input_tensors[1]->shape.batch_axis))"},
      {"conv weights for other channels", 0x100, {nchw, {{4, 2, 3, 3}}}, {{1, 4}, {4, 3}, {5, 3}},
       "((op->input_tensors[0]->shape.dim[c_dim] / group) == "
       "(op->input_tensors[1]->shape.dim[op->input_tensors[1]->shape.channel_axis]))"},
      {"conv bias of two axes", 0x100, {nchw, w3, {{1, 4}}}, {{1, 4}, {4, 3}, {5, 3}},
       "((1) == (op->input_tensors[2]->shape.dim_size))"},
      {"conv group 0", 0x100, {nchw, w3}, {{1, 4}, {4, 3}, {5, 3}, {8, 0}}, "((0) < (group))"},
      {"conv stride 0", 0x100, {nchw, w3}, {{1, 4}, {4, 3}, {5, 3}, {6, 0}}, "((0) < (stride))"},
      {"conv one past: padded 8 under dilated 9", 0x100, {nchw, w3},
       {{1, 4}, {4, 3}, {5, 3}, {11, 4}}, "((dilated) <= (padded))"},
      {"deconv bias 2x8 for 16", 0x108, {{{1, 8, 16, 16}}, {{8, 16, 4, 4}}, {{2, 8}}},
       {{1, 16}, {4, 4}, {5, 4}}, "((1) == (op->input_tensors[2]->shape.dim_size))"},
      {"deconv bias of 8 for 16", 0x108, {{{1, 8, 16, 16}}, {{8, 16, 4, 4}}, {{8}}},
       {{1, 16}, {4, 4}, {5, 4}},
       "((num_output) == (shape_count(&op->input_tensors[2]->shape)))"},
      {"deconv without channel axis", 0x108, {{{1, 8, 16, 16}, 0, -1}, {{8, 16, 4, 4}}},
       {{1, 16}, {4, 4}, {5, 4}}, "((0) <= (c_dim))"},
      {"deconv one past: 2 pads over 1 x 1 + 1", 0x108, {{{1, 8, 1, 1}}, {{8, 8, 1, 1}}},
       {{1, 8}, {4, 1}, {5, 1}, {2, 1}}, "((0) <= (value))"},
      {"deform offsets 36 for 72", 0x11C,
       {{{1, 4, 8, 8}}, {{1, 36, 8, 8}}, {{4, 4, 3, 3}}}, {{1, 4}, {4, 3}, {5, 3}, {2, 1}, {3, 1}},
       "((op->input_tensors[1]->shape.dim[c_dim]) == "
       "(2 * kernel_h * kernel_w * op->input_tensors[0]->shape.dim[c_dim]))"},
      {"pool two inputs", 0x102, {nchw, nchw}, {{4, 2}, {5, 2}}, "((1) == (op->input_size))"},
      {"pool without kernel_w", 0x102, {nchw}, {{4, 2}},
       "(op_setting_single_get(op, 5, 7, &kernel_w))"},
      {"pool stride 0", 0x102, {nchw}, {{4, 2}, {5, 2}, {6, 0}}, "((0) < (stride))"},
      {"pool without batch axis", 0x102, {{{3, 8, 8}, -1, 0}}, {{4, 2}, {5, 2}},
       "((0) <= (in.batch_axis))"},
      {"pool one past: kernel 9 over 8", 0x102, {nchw}, {{4, 9}, {5, 2}},
       "((1) <= (extent))"},
      {"unfold batch axis 1", 0x12F, {{{1, 3, 8, 8}, 1, 0}}, {{3, 2}, {4, 2}},
       "((0) == (op->input_tensors[0]->shape.batch_axis))"},
      {"unfold three axes", 0x12F, {{{3, 8, 8}}}, {{3, 2}, {4, 2}},
       "((4) == (op->input_tensors[0]->shape.dim_size))"},
      {"unfold one past: kernel 9 over 8", 0x12F, {nchw}, {{3, 9}, {4, 2}},
       "((dilated) <= (padded))"},
  };
  for (const Refusal &r : table) {
    SCOPED_TRACE(r.what);
    // Each row gets a fresh op, so no setting carries over from the row before.
    RuleOp op(r.typecode, r.inputs);
    for (auto [item, v] : r.u32) op.u32(item, v);
    std::string failed;
    EXPECT_FALSE(op.check(&failed));
    // The whole text is compared. A setup that is refused, but by an earlier or later check than
    // intended, still fails the test.
    EXPECT_EQ(failed, r.text);
  }
}

TEST(WindowRules, EdgeCasesRunTwice) {
  using loom_test::RuleCase;
  // Each row holds a name, a typecode, the inputs, a function that applies the settings and the
  // expected output extents. The two 7 / 2 pool rows differ only in item 8: leaving it unset gives
  // 4, as rounding up does, and false gives 3. The channel-last rows keep the channels on axis 3
  // and compute axes 1 and 2.
  loom_test::run_rule_table({
      {"conv 7 x 7 stride 2", 0x100, {{{1, 3, 224, 224}}, {{64, 3, 7, 7}}, {{64}, 0, -1}},
       [](RuleOp &o) { o.u32(1, 64).u32(4, 7).u32(5, 7).u32(6, 2).u32(7, 2).u32(2, 3).u32(3, 3); },
       {{1, 64, 112, 112}}},
      {"conv hole 2 keeps 10", 0x100, {{{1, 2, 10, 10}}, {{2, 2, 3, 3}}},
       [](RuleOp &o) { o.u32(1, 2).u32(4, 3).u32(5, 3).u32(2, 2).u32(3, 2).u32(11, 2).u32(12, 2); },
       {{1, 2, 10, 10}}},
      {"deconv stride 2 kernel 4 pad 1", 0x108, {{{1, 8, 16, 16}}, {{8, 16, 4, 4}}, {{16}}},
       [](RuleOp &o) { o.u32(1, 16).u32(4, 4).u32(5, 4).u32(6, 2).u32(7, 2).u32(2, 1).u32(3, 1); },
       {{1, 16, 32, 32}}},
      {"deconv channel-last", 0x108, {{{1, 16, 16, 8}, 0, 3}, {{8, 4, 4, 16}}},
       [](RuleOp &o) { o.u32(1, 16).u32(4, 4).u32(5, 4).u32(6, 2).u32(7, 2).u32(2, 1).u32(3, 1); },
       {{1, 32, 32, 16}}},
      {"deform conv", 0x11C, {{{1, 4, 8, 8}}, {{1, 72, 8, 8}}, {{6, 4, 3, 3}}},
       [](RuleOp &o) { o.u32(1, 6).u32(4, 3).u32(5, 3).u32(2, 1).u32(3, 1); }, {{1, 6, 8, 8}}},
      {"pool ceil 7 / 2", 0x102, {{{1, 2, 7, 7}}},
       [](RuleOp &o) { o.u32(4, 2).u32(5, 2).u32(6, 2).u32(7, 2); }, {{1, 2, 4, 4}}},
      {"pool floor 7 / 2", 0x102, {{{1, 2, 7, 7}}},
       [](RuleOp &o) { o.u32(4, 2).u32(5, 2).u32(6, 2).u32(7, 2).boolean(8, false); },
       {{1, 2, 3, 3}}},
      {"pool 5 pad 1: 4 corrected to 3", 0x102, {{{1, 2, 5, 5}}},
       [](RuleOp &o) { o.u32(4, 2).u32(5, 2).u32(6, 2).u32(7, 2).u32(2, 1).u32(3, 1); },
       {{1, 2, 3, 3}}},
      {"pool channel-last", 0x102, {{{1, 7, 9, 3}, 0, 3}},
       [](RuleOp &o) { o.u32(4, 2).u32(5, 2).u32(6, 2).u32(7, 2); }, {{1, 4, 5, 3}}},
      {"unfold 2 x 2 stride 2", 0x12F, {{{2, 3, 4, 4}}},
       [](RuleOp &o) { o.u32(3, 2).u32(4, 2).u32(5, 2).u32(6, 2); }, {{2, 12, 4}}},
  });
}

TEST(WindowRules, CheckMessageHasTheConventionalForm) {
  RuleOp op(0x100, {{{1, 3, 8, 8}}, {{4, 3, 3, 3}}});
  // Item 4 is left out on purpose, so the rule stops at reading kernel_h.
  op.u32(1, 4).u32(5, 3);
  EXPECT_FALSE(op.check());
  const std::string &err = op.last_stderr();
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(err.rfind("[Error]:", 0), 0u) << err;
  // The search stops at the colon, so edits that move the check within the rule's source do not
  // break the test.
  EXPECT_NE(err.find("rules_window.cc:"), std::string::npos) << err;
  EXPECT_NE(err.find("\n\tCheck failed: (op_setting_single_get(op, 4, 7, &kernel_h))\n"),
            std::string::npos)
      << err;
}

TEST(WindowRules, ARuleRunTwiceKeepsItsOutputs) {
  RuleOp op(0x100, {{{1, 3, 224, 224}}, {{64, 3, 7, 7}}});
  op.u32(1, 64).u32(4, 7).u32(5, 7).u32(6, 2).u32(7, 2).u32(2, 3).u32(3, 3);
  ASSERT_TRUE(op.check());
  // The pointers from the first run are kept to show that the second run reuses the same output
  // array and memory block instead of allocating new ones.
  tensor_t *first = op.op()->output_tensors;
  mem_t *mem = first->mem;
  ASSERT_TRUE(op.check());
  EXPECT_EQ(op.op()->output_size, 1u);
  EXPECT_EQ(op.op()->output_tensors, first);
  EXPECT_EQ(op.op()->output_tensors[0].mem, mem);
  EXPECT_EQ(dims_of(op.out(0)), (std::vector<uint32_t>{1, 64, 112, 112}));
  // After an input reshape the next run rewrites only the shape.
  op.input(0)->shape.dim[2] = 112;
  // Only the input height was changed, to 112. The new output height is (112 + 6 - 7) / 2 + 1 =
  // 56, while the width stays 112 and the memory block is the same as before.
  ASSERT_TRUE(op.check());
  EXPECT_EQ(op.op()->output_tensors[0].mem, mem);
  EXPECT_EQ(dims_of(op.out(0)), (std::vector<uint32_t>{1, 64, 56, 112}));
}

}  // namespace
