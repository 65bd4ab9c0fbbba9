// Shape manipulation rules (concat, slice, reshape, transpose, pad, reduce, argmax, gather,
// topk) over their edge cases.
#include "rule_table.h"

namespace {

using loom_test::dims_of;
using loom_test::RuleCase;
using loom_test::RuleOp;
using loom_test::run_rule_table;

// Checks ops that join, cut, reorder, pad, reduce or index axes. Nearly all cases go through
// run_rule_table and come in pairs around a limit: the last value that fits and the first that
// does not. The two tests at the end use RuleOp directly, since they change a setting or an input
// between runs and look at what the op keeps from the first one. The shared 2 x 3 x 4 shape has
// three different extents and 24 values, so a mixed-up axis shows in the result.
const loom_test::Shape s234 = {{2, 3, 4}};

TEST(ShapeRules, ConcatAndSlice) {
  // Concat adds the extents on its axis, 3 + 5 = 8, and needs the others to be equal; 0xFFFFFFFF +
  // 1 would wrap to 0 in 32 bits, so the sum is bounded before it is stored. Slice takes cut
  // points, and n points make n + 1 outputs: (3, 7) in 10 gives 3, 7 - 3 = 4 and 10 - 7 = 3.
  // Points must rise strictly and end below the extent, since (3, 3) would leave an empty middle
  // part and a point at 10 an empty last one.
  run_rule_table({
      {"concat on axis 1", 0x106, {{{1, 3, 8, 8}}, {{1, 5, 8, 8}}},
       [](RuleOp &o) { o.u32(1, 1); }, {{1, 8, 8, 8}}},
      {"concat of three on the last axis", 0x106, {{{2, 1}}, {{2, 2}}, {{2, 3}}},
       [](RuleOp &o) { o.u32(1, 1); }, {{2, 6}}},
      {"concat, another extent differs", 0x106, {{{1, 3, 8, 8}}, {{1, 5, 4, 8}}},
       [](RuleOp &o) { o.u32(1, 1); }, {},
       "((op->input_tensors[0]->shape.dim[j]) == (op->input_tensors[i]->shape.dim[j]))"},
      {"concat axis one past", 0x106, {{{1, 3}}, {{1, 3}}}, [](RuleOp &o) { o.u32(1, 2); }, {},
       "((axis) < (op->input_tensors[0]->shape.dim_size))"},
      {"concat without axis", 0x106, {{{1, 3}}, {{1, 3}}}, nullptr, {},
       "(op_setting_single_get(op, 1, 7, &axis))"},
      {"concat joined past 32 bits", 0x106, {{{0xFFFFFFFFu}}, {{1}}},
       [](RuleOp &o) { o.u32(1, 0); }, {}, "((value) <= (max_extent))"},
      {"slice (3, 7)", 0x107, {{{1, 10, 4}}}, [](RuleOp &o) { o.u32(1, 1).u32s(2, {3, 7}); },
       {{1, 3, 4}, {1, 4, 4}, {1, 3, 4}}},
      {"slice exact fit: the last point below the extent", 0x107, {{{1, 10, 4}}},
       [](RuleOp &o) { o.u32(1, 1).u32s(2, {4, 9}); }, {{1, 4, 4}, {1, 5, 4}, {1, 1, 4}}},
      {"slice one past: a point at the extent", 0x107, {{{1, 10, 4}}},
       [](RuleOp &o) { o.u32(1, 1).u32s(2, {4, 10}); }, {},
       "((var[len - 1]) < (op->input_tensors[0]->shape.dim[axis]))"},
      {"slice points (3, 3)", 0x107, {{{1, 10, 4}}},
       [](RuleOp &o) { o.u32(1, 1).u32s(2, {3, 3}); }, {}, "((var[i]) < (var[i + 1]))"},
      {"slice without points", 0x107, {{{1, 10, 4}}}, [](RuleOp &o) { o.u32(1, 1); }, {},
       "((0) < (len))"},
      {"slice axis one past", 0x107, {{{1, 10, 4}}}, [](RuleOp &o) { o.u32(1, 3).u32s(2, {1}); },
       {}, "((axis) < (op->input_tensors[0]->shape.dim_size))"},
  });
}

TEST(ShapeRules, ReshapeAndTranspose) {
  // In reshape a 0 copies the input's extent at that position and -1 is worked out from the rest:
  // (0, -1) on 24 values gives 2 and 24 / 2 = 12. A zero extent beside -1 would make that a
  // division by zero, so it is refused. With three dims, axis 5 ends at 5 + 3 = 8 and passes, axis
  // 6 ends at 9 and fails. Transpose (0, 2, 1) must name every input axis once; item 2 decides
  // whether the channel axis follows its data, from 1 to 2, or keeps its number.
  run_rule_table({
      {"reshape (0, -1)", 0x10E, {s234}, [](RuleOp &o) { o.i32s(1, {0, -1}); }, {{2, 12}}, "",
       [](RuleOp &o) { EXPECT_EQ(o.op()->output_tensors[0].mem, o.input(0)->mem); }},
      {"reshape (6, 4)", 0x10E, {s234}, [](RuleOp &o) { o.i32s(1, {6, 4}); }, {{6, 4}}},
      {"reshape (4, 0, 6): the rank grows", 0x10E, {s234},
       [](RuleOp &o) { o.i32s(1, {4, 0, 6}); }, {{4, 3, 6}}},
      {"reshape (-1)", 0x10E, {s234}, [](RuleOp &o) { o.i32s(1, {-1}); }, {{24}}},
      {"reshape without dims", 0x10E, {s234}, nullptr, {}, "((0) < (num_axes))"},
      {"reshape of nine dims", 0x10E, {s234},
       [](RuleOp &o) { o.i32s(1, {1, 1, 1, 1, 1, 1, 2, 3, 4}); }, {},
       "((8) >= (num_axes))"},
      {"reshape axis -4", 0x10E, {s234}, [](RuleOp &o) { o.i32s(1, {-1}).i32(3, -4); }, {},
       "((0) <= (axis))"},
      // dims placed from axis on must end within the eight values, summed without wrapping.
      {"reshape exact fit: dims end at the eighth value", 0x10E, {s234},
       [](RuleOp &o) { o.i32s(1, {1, 1, 1}).i32(3, 5); }, {{2, 3, 4}}},
      {"reshape one past: dims end past the eighth value", 0x10E, {s234},
       [](RuleOp &o) { o.i32s(1, {1, 1, 1}).i32(3, 6); }, {}, "((8) >= (axis + n))"},
      {"reshape axis 2^31 - 1", 0x10E, {s234},
       [](RuleOp &o) { o.i32s(1, {1, 1, 1}).i32(3, 0x7FFFFFFF); }, {}, "((8) >= (axis + n))"},
      {"reshape a 0 past the input's axes", 0x10E, {{{24}}},
       [](RuleOp &o) { o.i32s(1, {4, 0}); }, {},
       "((axis + i) < (op->input_tensors[0]->shape.dim_size))"},
      {"reshape -1 beside a zero extent", 0x10E, {{{2, 0, 4}}},
       [](RuleOp &o) { o.i32s(1, {0, 0, -1}); }, {}, "((0) != (v[i]))"},
      {"reshape -2", 0x10E, {s234}, [](RuleOp &o) { o.i32s(1, {-2, 12}); }, {},
       "((-1) <= (var[i]))"},
      // The first -1 becomes 24 / -1; the second is then inferred against that extent.
      {"reshape two -1", 0x10E, {s234}, [](RuleOp &o) { o.i32s(1, {-1, -1}); }, {},
       "((0) == (sz % szz))"},
      {"transpose, axes moved", 0x114, {s234},
       [](RuleOp &o) { o.i32s(1, {0, 2, 1}).boolean(2, true); }, {{2, 4, 3}}, "",
       [](RuleOp &o) { EXPECT_EQ(o.out(0).channel_axis, 2); }},
      {"transpose, axes kept", 0x114, {s234}, [](RuleOp &o) { o.i32s(1, {0, 2, 1}); },
       {{2, 4, 3}}, "", [](RuleOp &o) { EXPECT_EQ(o.out(0).channel_axis, 1); }},
      {"transpose of two dims", 0x114, {s234}, [](RuleOp &o) { o.i32s(1, {1, 0}); }, {},
       "((op->input_tensors[0]->shape.dim_size) == ((int)ndim))"},
      {"transpose to axis 3 of three", 0x114, {s234}, [](RuleOp &o) { o.i32s(1, {0, 3, 1}); },
       {}, "((dims[i]) < (op->input_tensors[0]->shape.dim_size))"},
      {"transpose to axis -1", 0x114, {s234}, [](RuleOp &o) { o.i32s(1, {0, -1, 1}); }, {},
       "((0) <= (dims[i]))"},
      {"transpose naming an axis twice", 0x114, {s234}, [](RuleOp &o) { o.i32s(1, {0, 2, 2}); },
       {}, "(!seen[dims[i]])"},
  });
}

TEST(ShapeRules, PadReduceArgmaxGather) {
  // Pad needs eight values, and value i goes to axis i % rank. With two axes, axis 0 gets 1 + 3 +
  // 0 + 0, so 4 becomes 8, and axis 1 gets 2 + 4 + 0 + 1, so 5 becomes 12. In the reduce cases an
  // outputs list of {{}} means one accepted output without axes, not a refusal; leaving the axes
  // unset with keepdims 0 gives one axis of extent 1 instead. Gather puts the index shape in place
  // of the chosen axis, so the rank is r0 + r1 - 1: 4 + 5 - 1 = 8 fits and 4 + 6 - 1 = 9 does not.
  run_rule_table({
      {"pad", 0x123, {{{1, 3, 4, 4}}}, [](RuleOp &o) { o.i32s(3, {0, 0, 1, 1, 0, 0, 1, 1}); },
       {{1, 3, 6, 6}}},
      {"pad of two axes wraps the pads around", 0x123, {{{4, 5}}},
       [](RuleOp &o) { o.i32s(3, {1, 2, 3, 4, 0, 0, 0, 1}); }, {{8, 12}}},
      {"pad negative, exact fit to 0", 0x123, {{{1, 3, 2, 2}}},
       [](RuleOp &o) { o.i32s(3, {0, 0, -1, 0, 0, 0, -1, 0}); }, {{1, 3, 0, 2}}},
      {"pad negative, one past", 0x123, {{{1, 3, 2, 2}}},
       [](RuleOp &o) { o.i32s(3, {0, 0, -2, 0, 0, 0, -1, 0}); }, {}, "((0) <= (value))"},
      {"pad of four values", 0x123, {{{1, 3, 4, 4}}}, [](RuleOp &o) { o.i32s(3, {1, 1, 1, 1}); },
       {}, "(8 == len)"},
      {"pad without pads", 0x123, {{{1, 3, 4, 4}}}, nullptr, {}, "(8 == len)"},
      {"pad of an input without axes", 0x123, {{{}}},
       [](RuleOp &o) { o.i32s(3, {0, 0, 0, 0, 0, 0, 0, 0}); }, {},
       "((1) <= (op->input_tensors[0]->shape.dim_size))"},
      {"reducesum (-1) keepdims", 0x130, {s234}, [](RuleOp &o) { o.i32s(1, {-1}); },
       {{2, 3, 1}}, "",
       [](RuleOp &o) {
         uint64_t n;
         int32_t *axes;
         // Read back from the op after its check, not from the test's own list: the stored -1 has
         // become -1 + 3 = 2. This runs before the table's second check, which therefore has to
         // accept the rewritten axis and give the same shape.
         ASSERT_TRUE(op_setting_array_get(o.op(), 1, 3, &n, &axes));
         ASSERT_EQ(n, 1u);
         EXPECT_EQ(axes[0], 2);
       }},
      {"reducesum (-1)", 0x130, {s234}, [](RuleOp &o) { o.i32s(1, {-1}).i32(2, 0); }, {{2, 3}}},
      {"reducemax without axes", 0x127, {s234}, nullptr, {{1, 1, 1}}},
      {"reducemean without axes, keepdims 0", 0x128, {s234}, [](RuleOp &o) { o.i32(2, 0); },
       {{1}}},
      {"reduceprod of every axis, keepdims 0", 0x129, {s234},
       [](RuleOp &o) { o.i32s(1, {0, 1, 2}).i32(2, 0); }, {{}}},
      {"reducel2 axis 3 of three", 0x132, {s234}, [](RuleOp &o) { o.i32s(1, {3}); }, {},
       "((var[i]) < (op->input_tensors[0]->shape.dim_size))"},
      {"reducemin axis -4 of three", 0x126, {s234}, [](RuleOp &o) { o.i32s(1, {-4}); }, {},
       "((0) <= (var[i]))"},
      {"argmax axis 1", 0x12D, {s234}, [](RuleOp &o) { o.i32(1, 1).i32(2, 0); }, {{2, 4}}},
      {"argmax keepdims", 0x12D, {s234}, [](RuleOp &o) { o.i32(1, -1); }, {{2, 3, 1}}},
      {"argmax of one axis", 0x12D, {{{5}}}, [](RuleOp &o) { o.i32(2, 0); }, {{1}}},
      {"argmax axis one past", 0x12D, {s234}, [](RuleOp &o) { o.i32(1, 3); }, {},
       "((axis) < (op->input_tensors[0]->shape.dim_size))"},
      {"gather axis 0", 0x12C, {{{5, 6}}, {{2, 3}}}, nullptr, {{2, 3, 6}}},
      {"gather axis 1", 0x12C, {{{5, 6}}, {{2, 3}}}, [](RuleOp &o) { o.i32(1, 1); },
       {{5, 2, 3}}},
      {"gather axis -1", 0x12C, {{{5, 6, 7}}, {{2}}}, [](RuleOp &o) { o.i32(1, -1); },
       {{5, 6, 2}}},
      {"gather exact fit: rank 8", 0x12C, {{{5, 6, 7, 1}}, {{1, 2, 3, 4, 5}}}, nullptr,
       {{1, 2, 3, 4, 5, 6, 7, 1}}},
      {"gather one past: rank 9", 0x12C, {{{5, 6, 7, 1}}, {{1, 2, 3, 4, 5, 6}}}, nullptr, {},
       "((8) >= (r0 + r1 - 1))"},
      {"gather axis one past", 0x12C, {{{5, 6}}, {{2}}}, [](RuleOp &o) { o.i32(1, 2); }, {},
       "((axis) < (op->input_tensors[0]->shape.dim_size))"},
      {"topk", 0x133, {{{2, 10}}}, [](RuleOp &o) { o.i32(2, 3); }, {{2, 3}, {2, 3}}},
      {"topk axis 0", 0x133, {{{4, 3}}}, [](RuleOp &o) { o.i32(2, 2).i32(1, 0); },
       {{2, 3}, {2, 3}}},
      {"topk k 0", 0x133, {{{2, 10}}}, [](RuleOp &o) { o.i32(2, 0); }, {}, "((k) >= (1))"},
      {"topk without inputs", 0x133, {}, [](RuleOp &o) { o.i32(2, 1); }, {},
       "((1) <= (op->input_size))"},
  });
}

// Slice does not resize its outputs on a rerun. Two points made three outputs; the single point 5
// would need two, so 1 + 1 against 3 is refused although the point itself is valid.
TEST(ShapeRules, SliceOutputsFromAnEarlierRunMustMatchThePoints) {
  RuleOp op(0x107, {{{1, 10, 4}}});
  op.u32(1, 1).u32s(2, {3, 7});
  ASSERT_TRUE(op.check());
  // Writes item 2 a second time, with a shorter array than the first.
  op.u32s(2, {5});
  std::string failed;
  EXPECT_FALSE(op.check(&failed));
  EXPECT_EQ(failed, "((len + 1) == (op->output_size))");
}

TEST(ShapeRules, ReshapeKeepsSharingTheInputsStorage) {
  RuleOp op(0x10E, {{{2, 3, 4}}});
  // The first run infers 24 / 4 = 6 for the -1.
  op.i32s(1, {4, -1});
  ASSERT_TRUE(op.check());
  // This pointer is used again after the second check, so it relies on a rerun leaving the output
  // records where they are.
  tensor_t *out = &op.op()->output_tensors[0];
  EXPECT_EQ(out->mem, op.input(0)->mem);
  // The input and the output each hold one reference to the shared storage. The same count after
  // the rerun shows that the old reference is not leaked when the storage is shared again.
  EXPECT_EQ(out->mem->refcount, 2);
  // The input now counts 4 * 3 * 4 = 48 values, so the -1 must be worked out afresh as 48 / 4 =
  // 12; an extent remembered from the first run would still say 6.
  op.input(0)->shape.dim[0] = 4;
  ASSERT_TRUE(op.check());
  EXPECT_EQ(out->mem, op.input(0)->mem);
  EXPECT_EQ(out->mem->refcount, 2);
  EXPECT_EQ(dims_of(out->shape), (std::vector<uint32_t>{4, 12}));
}

}  // namespace
