// Element-wise, normalisation, dense and recurrent rules over their edge cases.
#include "rule_table.h"

namespace {

using loom_test::RuleCase;
using loom_test::RuleOp;
using loom_test::run_rule_table;

// Drives the checks of element-wise, normalisation, prelu, dense and recurrent ops with small
// inputs and compares the inferred shapes, or the reason for a refusal. A case's inputs become
// tensors, its lambda stores numbered settings, and run_rule_table runs the check; an empty
// outputs list marks a case that must be refused. Accepted cases are checked twice on unchanged
// inputs. The last test therefore works a RuleOp by hand, because it has to alter an input between
// two runs.
TEST(ElementwiseRules, SameShapeAndBroadcast) {
  // Broadcasting lines shapes up from the last axis: for 2 x 3 x 4 and 3 x 1, the 1 stretches to
  // 4, 3 meets 3, and the missing axis counts as 1, giving 2 x 3 x 4. The 2 x 3 and 4 x 3 refusal
  // prints no "Check failed: " mark, so its text is searched for in the whole captured error
  // output instead of being compared exactly.
  run_rule_table({
      {"relu", 0x101, {{{2, 3, 4}}}, nullptr, {{2, 3, 4}}},
      {"softmax keeps the shape whatever its axis", 0x10B, {{{2, 3}}},
       [](RuleOp &o) { o.u32(1, 7); }, {{2, 3}}},
      {"sqrt of two inputs", 0x1, {{{2}}, {{2}}}, nullptr, {}, "((1) == (op->input_size))"},
      {"erf without axes", 0x138, {{{}}}, nullptr, {},
       "(1 <= op->input_tensors[0]->shape.dim_size)"},
      {"add trailing broadcast", 0x11, {{{2, 3, 4}}, {{3, 1}}}, nullptr, {{2, 3, 4}}},
      {"mul of 3 and 2 x 3 keeps input 0's axes", 0x13, {{{3}, 0, -1}, {{2, 3}}}, nullptr,
       {{2, 3}}, "",
       [](RuleOp &o) {
         // Input 0 has one axis and the result two, yet batch and channel axis still come from
         // input 0. Its channel axis of -1 differs from the 1 that input 1 has by default, so the
         // next line can tell which input was the source.
         EXPECT_EQ(o.out(0).batch_axis, 0);
         EXPECT_EQ(o.out(0).channel_axis, -1);
       }},
      {"pow of a leading 1", 0x16, {{{1, 4}}, {{5, 1, 4}}}, nullptr, {{5, 1, 4}}},
      {"sub dtypes differ", 0x12, {{{2}}, {{2}, 0, 1, LOOM_DT_INT32}}, nullptr, {},
       "((op->input_tensors[0]->dtype) == (op->input_tensors[1]->dtype))"},
      // Refused in-process with the message; the process goes on.
      {"add of 2 x 3 and 4 x 3", 0x11, {{{2, 3}}, {{4, 3}}}, nullptr, {},
       "[Error]:\tcannot broadcast 0 dim: 2 vs 4\n"},
      {"eltwise", 0x10C, {{{1, 8}}, {{1, 8}}, {{1, 8}}}, nullptr, {{1, 8}}},
      {"eltwise of one", 0x10C, {{{1, 8}}}, nullptr, {}, "((op->input_size) >= (2))"},
      {"scale", 0x10D, {{{1, 8, 2, 2}}, {{8}}}, nullptr, {{1, 8, 2, 2}}},
      {"bn of five", 0x105, {{{1, 8}}, {{8}}, {{8}}, {{8}}, {{8}}}, nullptr, {{1, 8}}},
      {"bn of four", 0x105, {{{1, 8}}, {{8}}, {{8}}, {{8}}}, nullptr, {},
       "((4) != (op->input_size))"},
      {"batchnorm of two", 0x11F, {{{1, 8}}, {{8}}}, nullptr, {}, "((2) != (op->input_size))"},
      {"batchnorm of three", 0x11F, {{{1, 8}}, {{8}}, {{8}}}, nullptr, {{1, 8}}},
      {"instancenorm of two", 0x125, {{{1, 8}}, {{8}}}, nullptr, {}, "((3) == (op->input_size))"},
  });
}

// Setting item 1 of prelu has no default: left unset, the check stops at reading it. When true,
// the slope tensor must hold one value; when false, it must hold one per channel, so 16 channels
// accept 16 slopes and refuse 8. The per-channel form also needs a channel axis of 0 or more,
// since that axis is used as an index into the extents.
TEST(ElementwiseRules, SlopesAndQuantisation) {
  run_rule_table({
      {"prelu shared", 0x110, {{{1, 16, 8, 8}}, {{1}}}, [](RuleOp &o) { o.boolean(1, true); },
       {{1, 16, 8, 8}}},
      {"prelu shared of two slopes", 0x110, {{{1, 16, 8, 8}}, {{2}}},
       [](RuleOp &o) { o.boolean(1, true); }, {},
       "((1) == (op->input_tensors[1]->shape.dim[0]))"},
      {"prelu per channel", 0x110, {{{1, 16, 8, 8}}, {{16}}},
       [](RuleOp &o) { o.boolean(1, false); }, {{1, 16, 8, 8}}},
      {"prelu per channel of 8", 0x110, {{{1, 16, 8, 8}}, {{8}}},
       [](RuleOp &o) { o.boolean(1, false); }, {},
       "((op->input_tensors[0]->shape.dim[op->input_tensors[0]->shape.channel_axis]) == "
       "(op->input_tensors[1]->shape.dim[0]))"},
      {"prelu per channel, no channel axis", 0x110, {{{1, 16, 8, 8}, 0, -1}, {{16}}},
       [](RuleOp &o) { o.boolean(1, false); }, {},
       "((0) <= (op->input_tensors[0]->shape.channel_axis))"},
      {"prelu without share", 0x110, {{{1, 16, 8, 8}}, {{16}}}, nullptr, {},
       "(op_setting_single_get(op, 1, 15, &share))"},
      {"quant_dequant follows input 1", 0x121, {{{1, 8}}, {{2, 3, 4}, 1, 2, LOOM_DT_UINT8}},
       nullptr, {{2, 3, 4}}, "",
       [](RuleOp &o) {
         // Input 0 is FLOAT32 with channel axis 1, so UINT8 here and channel axis 2 below can only
         // have come from input 1.
         EXPECT_EQ(o.op()->output_tensors[0].dtype, LOOM_DT_UINT8);
         EXPECT_EQ(o.out(0).channel_axis, 2);
       }},
  });
}

TEST(ElementwiseRules, DenseProducts) {
  // The ip cases flatten input 0 from the axis in item 3 onwards, and weights / num_output must
  // equal that product. With axis 1 it is 256 * 7 * 7 = 12544, and 10 * 12544 / 10 matches;
  // weights of 10 x 12543 do not. Axis 2 of 2 x 4 x 3 x 5 flattens 3 * 5 = 15 and keeps 2 x 4 in
  // front. A negative axis has the rank added, so -3 + 4 = 1 is accepted and -5 + 4 = -1 is
  // refused. A num_output of 0 has to be caught before it is used as the divisor.
  run_rule_table({
      {"matmul", 0x15, {{{2, 3, 4}}, {{4, 5}}}, nullptr, {{2, 3, 5}}},
      {"matmul with bias", 0x15, {{{2, 3, 4}}, {{4, 5}}, {{5}}}, nullptr, {{2, 3, 5}}},
      {"matmul bias of 4 for 5", 0x15, {{{2, 3, 4}}, {{4, 5}}, {{4}}}, nullptr, {},
       "((op->input_tensors[1]->shape.dim[1]) == (op->input_tensors[2]->shape.dim[0]))"},
      {"matmul of an empty rank", 0x15, {{{}}, {{4, 5}}}, nullptr, {},
       "((1) <= (op->input_tensors[0]->shape.dim_size))"},
      {"ip axis 1", 0x104, {{{1, 256, 7, 7}}, {{10, 12544}}}, [](RuleOp &o) { o.u32(1, 10); },
       {{1, 10}}, "",
       [](RuleOp &o) {
         EXPECT_EQ(o.out(0).channel_axis, 1);
         // The comparison of extents stops at the rank, which is 2 here, so the entries behind it
         // need their own look: the rule fills them with 1.
         for (int a = 2; a < LOOM_MAX_DIMS; ++a) EXPECT_EQ(o.out(0).dim[a], 1u);
       }},
      {"ip axis -3 means 1", 0x104, {{{1, 256, 7, 7}}, {{10, 12544}}},
       [](RuleOp &o) { o.u32(1, 10).i32(3, -3); }, {{1, 10}}},
      {"ip axis 2", 0x104, {{{2, 4, 3, 5}}, {{6, 15}}}, [](RuleOp &o) { o.u32(1, 6).i32(3, 2); },
       {{2, 4, 6}}},
      {"ip with bias", 0x104, {{{1, 256, 7, 7}}, {{10, 12544}}, {{10}}},
       [](RuleOp &o) { o.u32(1, 10); }, {{1, 10}}},
      {"ip bias of 9", 0x104, {{{1, 256, 7, 7}}, {{10, 12544}}, {{9}}},
       [](RuleOp &o) { o.u32(1, 10); }, {},
       "((op->input_tensors[1]->shape.dim[op->input_tensors[1]->shape.batch_axis]) == "
       "(op->input_tensors[2]->shape.dim[op->input_tensors[2]->shape.batch_axis]))"},
      {"ip weights for other sizes", 0x104, {{{1, 256, 7, 7}}, {{10, 12543}}},
       [](RuleOp &o) { o.u32(1, 10); }, {},
       "((shape_count(&op->input_tensors[1]->shape) / num_output) == (succeeding_axes))"},
      {"ip axis one past", 0x104, {{{1, 256, 7, 7}}, {{10, 12544}}},
       [](RuleOp &o) { o.u32(1, 10).i32(3, 4); }, {}, "((dim_size) > (axis))"},
      {"ip axis -5", 0x104, {{{1, 256, 7, 7}}, {{10, 12544}}},
       [](RuleOp &o) { o.u32(1, 10).i32(3, -5); }, {}, "((0) <= (axis))"},
      {"ip num_output 0", 0x104, {{{1, 256, 7, 7}}, {{0, 12544}}},
       [](RuleOp &o) { o.u32(1, 0); }, {}, "((0) < (num_output))"},
      {"ip of five axes", 0x104, {{{1, 2, 2, 2, 2}}, {{4, 16}}}, [](RuleOp &o) { o.u32(1, 4); },
       {}, "((4) >= (dim_size))"},
  });
}

TEST(ElementwiseRules, Lstm) {
  // x holds 7 steps of a batch of 2 with 16 values each. The middle extent of w and r is 4 * 32 =
  // 128 for a hidden size of 32, and their leading 2 is the number of directions.
  const loom_test::Shape x = {{7, 2, 16}}, w = {{2, 128, 16}}, r = {{2, 128, 32}};
  // Item 1 is the hidden size, and 3 in item 2 asks for both directions. Cases that leave item 2
  // unset get a single direction, seen as the 1 in 7 x 1 x 2 x 32.
  auto bidirectional = [](RuleOp &o) { o.i32(1, 32).i32(2, 3); };
  // Three or five inputs are accepted, four are not: biases must come together with lengths. Item
  // 15 is the number of outputs, from 0 to 3, and three are made when it is unset. The last case
  // uses 2^28 as hidden size; eight times that is 2^31, one more than a signed 32-bit value holds,
  // so a bound on the size must refuse it before the product is relied on.
  run_rule_table({
      {"bidirectional", 0x136, {x, w, r}, bidirectional, {{7, 2, 2, 32}, {2, 2, 32}, {2, 2, 32}},
       "",
       [](RuleOp &o) {
         // The first output is steps x directions x batch x hidden, which puts the batch at 2 and
         // the channels at 3. The other two outputs have no step axis, so the same axes move down
         // to 1 and 2.
         EXPECT_EQ(o.out(0).batch_axis, 2);
         EXPECT_EQ(o.out(0).channel_axis, 3);
         EXPECT_EQ(o.out(2).batch_axis, 1);
         EXPECT_EQ(o.out(2).channel_axis, 2);
       }},
      {"with biases and lengths", 0x136, {x, w, r, {{2, 256}}, {{2}}}, bidirectional,
       {{7, 2, 2, 32}, {2, 2, 32}, {2, 2, 32}}},
      {"one output", 0x136, {x, {{1, 128, 16}}, {{1, 128, 32}}},
       [](RuleOp &o) { o.i32(1, 32).i32(15, 1); }, {{7, 1, 2, 32}}},
      {"four inputs", 0x136, {x, w, r, {{2, 256}}}, bidirectional, {},
       "((4) != (op->input_size))"},
      {"clip with clip_exist", 0x136, {x, w, r},
       [](RuleOp &o) { o.i32(1, 32).i32(2, 3).f32(4, 0.5).i32(5, 1); }, {},
       "((0) == (clip_exist))"},
      {"recurrence weights for 31", 0x136, {x, w, {{2, 128, 31}}}, bidirectional, {},
       "((hidden_size) == (input_shape_2.dim[2]))"},
      {"lengths for 3", 0x136, {x, w, r, {{2, 256}}, {{3}}}, bidirectional, {},
       "((batch_size) == (input_shape_4.dim[0]))"},
      {"output_size 4", 0x136, {x, w, r}, [](RuleOp &o) { o.i32(1, 32).i32(2, 3).i32(15, 4); },
       {}, "((3) >= (output_size))"},
      {"output_size -1", 0x136, {x, w, r}, [](RuleOp &o) { o.i32(1, 32).i32(2, 3).i32(15, -1); },
       {}, "((0) <= (output_size))"},
      {"hidden_size whose 8-fold passes 32 bits", 0x136, {x, w, r},
       [](RuleOp &o) { o.i32(1, 0x10000000).i32(2, 3); }, {}, "((max_hidden) >= (hidden_size))"},
  });
}

TEST(ElementwiseRules, LstmRerunAfterAShapeChangeKeepsTheMemory) {
  RuleOp op(0x136, {{{7, 2, 16}}, {{1, 128, 16}}, {{1, 128, 32}}});
  op.i32(1, 32);
  ASSERT_TRUE(op.check());
  // Kept as a bare address for the comparison after the second run; the op still owns the memory.
  mem_t *mem0 = op.op()->output_tensors[0].mem;
  // Only the number of steps changes, from 7 to 9. The second check has to infer the shape again,
  // not keep the earlier one, while it reuses the output's memory object.
  op.input(0)->shape.dim[0] = 9;
  ASSERT_TRUE(op.check());
  EXPECT_EQ(op.op()->output_tensors[0].mem, mem0);
  EXPECT_EQ(loom_test::dims_of(op.out(0)), (std::vector<uint32_t>{9, 1, 2, 32}));
}

}  // namespace
