// The default module's write_input and read_output rules.
#include "rule_table.h"

namespace {

using loom_test::dims_of;
using loom_test::RuleOp;

// Checks the two ops that carry data into and out of a graph. Write_input turns its inputs into
// outputs that share their memory, while read_output has no inputs and builds its outputs from
// settings alone. The tests work on RuleOp directly because they look at reference counts, names
// and memory types, which the rule table does not compare. Where a refusal is expected, the text
// of the first failed check shows which rule stopped the op.
TEST(IoRules, WriteInputOutputsAreTheInputsRecords) {
  RuleOp op(0x80000000, {{{1, 3, 4, 5}}, {{7}, 0, -1, LOOM_DT_UINT8}});
  // Only input 0 gets a name, so output 1 covers the unnamed case.
  ASSERT_TRUE(tensor_set_name(op.input(0), "image"));
  ASSERT_TRUE(op.check());
  ASSERT_EQ(op.op()->output_size, 2u);
  for (int i = 0; i < 2; ++i) {
    const tensor_t &out = op.op()->output_tensors[i];
    EXPECT_EQ(out.mem, op.input(i)->mem);
    // One reference belongs to the input and one to the output.
    EXPECT_EQ(out.mem->refcount, 2);
    EXPECT_EQ(out.dtype, op.input(i)->dtype);
    EXPECT_TRUE(shape_equal(&out.shape, &op.input(i)->shape));
  }
  ASSERT_NE(op.op()->output_tensors[0].name, nullptr);
  EXPECT_STREQ(op.op()->output_tensors[0].name, "image");
  // Equal text at another address: the output holds its own copy of the name.
  EXPECT_NE(op.op()->output_tensors[0].name, op.input(0)->name);
  EXPECT_EQ(op.op()->output_tensors[1].name, nullptr);
  // A second run keeps the output records and their memory, and takes the inputs' new shapes.
  tensor_t *records = op.op()->output_tensors;
  op.input(0)->shape.dim[3] = 9;
  ASSERT_TRUE(op.check());
  EXPECT_EQ(op.op()->output_tensors, records);
  EXPECT_EQ(dims_of(op.op()->output_tensors[0].shape), (std::vector<uint32_t>{1, 3, 4, 9}));
  EXPECT_EQ(op.op()->output_tensors[0].mem, op.input(0)->mem);
  // Still 2 after the rerun: taking the input's memory again must not add a third reference.
  EXPECT_EQ(op.op()->output_tensors[0].mem->refcount, 2);
}

TEST(IoRules, WriteInputNeedsAnInput) {
  RuleOp op(0x80000000, {});
  std::string failed;
  EXPECT_FALSE(op.check(&failed));
  EXPECT_EQ(failed, "((1) <= (op->input_size))");
}

TEST(IoRules, ReadOutputMakesEmptyFourAxisOutputs) {
  RuleOp op(0x80000001, {});
  // Item 2 is the number of outputs and item 3 their dtype.
  op.u32(2, 3).u32(3, LOOM_DT_INT16);
  ASSERT_TRUE(op.check());
  ASSERT_EQ(op.op()->output_size, 3u);
  for (int i = 0; i < 3; ++i) {
    const tensor_t &out = op.op()->output_tensors[i];
    EXPECT_EQ(out.dtype, LOOM_DT_INT16);
    EXPECT_EQ(out.mem->tp, &cpu_mem_tp);
    EXPECT_EQ(out.mem->refcount, 1);
    EXPECT_EQ(dims_of(out.shape), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(out.shape.batch_axis, 0);
    EXPECT_EQ(out.shape.channel_axis, 1);
  }
}

TEST(IoRules, ReadOutputRefusals) {
  {
    RuleOp op(0x80000001, {{{1}}});
    // Both settings are valid, so the one input is the only ground for refusal.
    op.u32(2, 1).u32(3, LOOM_DT_FLOAT32);
    std::string failed;
    EXPECT_FALSE(op.check(&failed));
    EXPECT_EQ(failed, "((0) == (op->input_size))");
  }
  {
    RuleOp op(0x80000001, {});
    op.u32(3, LOOM_DT_FLOAT32);
    std::string failed;
    EXPECT_FALSE(op.check(&failed));
    EXPECT_EQ(failed, "(op_setting_single_get(op, 2, 7, &sz_output))");
  }
}

TEST(IoRules, ReadOutputFollowsOnlyAKnownMemoryType) {
  {
    RuleOp op(0x80000001, {});
    op.u32(2, 1).u32(3, LOOM_DT_FLOAT32);
    ASSERT_TRUE(op_setting_single_set(op.op(), 4, LOOM_DT_CPTR, &cpu_mem_tp));
    ASSERT_TRUE(op.check());
    EXPECT_EQ(op.op()->output_tensors[0].mem->tp, &cpu_mem_tp);
  }
  {
    // Any other address would be called through: refused.
    static const mem_tp_t foreign = cpu_mem_tp;
    RuleOp op(0x80000001, {});
    op.u32(2, 1).u32(3, LOOM_DT_FLOAT32);
    // The copy has the same contents as cpu_mem_tp but its own address, so the rule must compare
    // addresses.
    ASSERT_TRUE(op_setting_single_set(op.op(), 4, LOOM_DT_CPTR, &foreign));
    std::string failed;
    EXPECT_FALSE(op.check(&failed));
    EXPECT_EQ(failed, "(mem_tp == &cpu_mem_tp || mem_tp == module_tp)");
    // The refusal comes before any output is made.
    EXPECT_EQ(op.op()->output_size, 0u);
  }
}

}  // namespace
