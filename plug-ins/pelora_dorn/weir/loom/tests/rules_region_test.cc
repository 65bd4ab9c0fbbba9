// Region pooling, correlation, sampling and rearrangement rules over their edge cases.
#include "rule_table.h"

namespace {

using loom_test::RuleCase;
using loom_test::RuleOp;
using loom_test::run_rule_table;

// Checks ops that pool regions, correlate two maps, resample, or move values between axes. Most
// cases turn on arithmetic over extents: which input supplies each output axis, what must divide
// evenly, and where a result would become zero, negative or too large for 32 bits. The cases go
// through run_rule_table, so each lists its inputs, its settings by item number, and either the
// output shapes or the expected failure text. Several pairs sit on both sides of a limit, and such
// a pair should change together with the rule it pins.
auto pooled77 = [](RuleOp &o) { o.u32(2, 7).u32(3, 7); };
// One map of 256 channels and 100 regions of five values. The region count becomes the leading
// extent of the output, and the map supplies the channels.
const loom_test::Shape map256 = {{1, 256, 14, 14}}, rois = {{100, 5}, 0, 1};

TEST(RegionRules, RegionPooling) {
  // For the plain pooling ops item 2 is the height and item 3 the width, as the uneven 3 x 5 case
  // shows, and the output keeps the map's layout, channel-first or channel-last. The ps ops
  // instead take an output channel count and a group size, and the map must hold count * size *
  // size channels: 10 * 7 * 7 = 490 passes and 480 fails. Psroimask reads that pair from items 4
  // and 5, so settings written for its siblings would leave it without values.
  run_rule_table({
      {"roialign", 0x112, {map256, rois}, pooled77, {{100, 256, 7, 7}}},
      {"podroialign", 0x124, {map256, rois}, pooled77, {{100, 256, 7, 7}}},
      {"roipooling", 0x119, {map256, rois}, pooled77, {{100, 256, 7, 7}}},
      {"roipooling channel-last", 0x119, {{{1, 14, 12, 256}, 0, 3}, rois},
       pooled77, {{100, 7, 7, 256}}},
      {"roialign channel-last", 0x112, {{{1, 14, 12, 256}, 0, 3}, rois},
       [](RuleOp &o) { o.u32(2, 3).u32(3, 5); }, {{100, 3, 5, 256}}},
      {"roialign without pooled_width", 0x112, {map256, rois},
       [](RuleOp &o) { o.u32(2, 7); }, {}, "(op_setting_single_get(op, 3, 7, &pooled_w))"},
      {"roipooling three inputs", 0x119, {map256, rois, rois}, pooled77, {},
       "((op->input_size) == (2))"},
      {"roipooling dtypes differ", 0x119, {map256, {{100, 5}, 0, 1, LOOM_DT_INT32}}, pooled77,
       {}, "((op->input_tensors[0]->dtype) == (op->input_tensors[1]->dtype))"},
      {"regions without a batch axis", 0x119, {map256, {{100, 5}, -1, 1}}, pooled77, {},
       "((0) <= (rois.batch_axis))"},
      {"psroipooling", 0x111, {{{1, 490, 14, 14}}, {{30, 5}}},
       [](RuleOp &o) { o.u32(2, 10).u32(3, 7); }, {{30, 10, 7, 7}}},
      {"psroialign", 0x120, {{{1, 490, 14, 14}}, {{30, 5}}},
       [](RuleOp &o) { o.u32(2, 10).u32(3, 7); }, {{30, 10, 7, 7}}},
      {"psroimask reads items 4 and 5", 0x11A, {{{1, 490, 14, 14}}, {{30, 5}}},
       [](RuleOp &o) { o.u32(4, 10).u32(5, 7); }, {{30, 10, 7, 7}}},
      {"psroipooling 480 channels", 0x111, {{{1, 480, 14, 14}}, {{30, 5}}},
       [](RuleOp &o) { o.u32(2, 10).u32(3, 7); }, {},
       "((op->input_tensors[0]->shape.dim[c_dim]) == "
       "(((uint32_t)(output_dim * group_size * group_size))))"},
      {"psroimask without group_size", 0x11A, {{{1, 490, 14, 14}}, {{30, 5}}},
       [](RuleOp &o) { o.u32(4, 10); }, {}, "(op_setting_single_get(op, 5, 7, &group_size))"},
      {"psroipooling without channel axis", 0x111, {{{1, 490, 14, 14}, 0, -1}, {{30, 5}}},
       [](RuleOp &o) { o.u32(2, 10).u32(3, 7); }, {}, "((0) <= (c_dim))"},
  });
}

TEST(RegionRules, Correlation) {
  // Each output extent is the difference of the two maps plus one: 48 - 40 + 1 = 9 and 64 - 56 + 1
  // = 9.
  const loom_test::Shape a = {{1, 64, 48, 64}}, b = {{1, 64, 40, 56}};
  // Item 1 of the first op is the number of groups, 1 when unset; one group gives a single
  // channel, while two groups keep all 64. Equal maps give 1 x 1, the smallest useful result. A
  // second map of height 10 over 8 gives 8 - 10 + 1 = -1, which must be refused before it is
  // stored as an unsigned extent. For correlation1d, max_disp 40 gives 40 + 1 = 41 channels and
  // leaves height and width alone; it has no default.
  run_rule_table({
      {"groups 1", 0x118, {a, b}, nullptr, {{1, 1, 9, 9}}},
      {"groups 2", 0x118, {a, b}, [](RuleOp &o) { o.u32(1, 2); }, {{1, 64, 9, 9}}},
      {"exact fit: equal maps", 0x118, {a, a}, [](RuleOp &o) { o.u32(1, 2); }, {{1, 64, 1, 1}}},
      {"channel-last always fails", 0x118, {{{1, 48, 64, 64}, 0, 3}, {{1, 40, 56, 64}, 0, 3}},
       nullptr, {}, "((3) == (op->input_tensors[0]->shape.batch_axis))"},
      {"one past: the second map 2 taller", 0x118, {{{1, 4, 8, 8}}, {{1, 4, 10, 8}}}, nullptr, {},
       "((0) <= (value))"},
      {"groups 1 over no channels", 0x118, {{{1, 0, 8, 8}}, {{1, 4, 8, 8}}}, nullptr, {},
       "((0) < (op->input_tensors[0]->shape.dim[1]))"},
      {"correlation1d", 0x12A, {{{1, 32, 8, 8}}, {{1, 32, 8, 8}}},
       [](RuleOp &o) { o.i32(1, 40).i32(2, 1); }, {{1, 41, 8, 8}}},
      {"correlation1d negative max_disp", 0x12A, {{{1, 32, 8, 8}}, {{1, 32, 8, 8}}},
       [](RuleOp &o) { o.i32(1, -2).i32(2, 1); }, {}, "((0) <= (max_disp))"},
      {"correlation1d without max_disp", 0x12A, {{{1, 32, 8, 8}}, {{1, 32, 8, 8}}}, nullptr, {},
       "(op_setting_single_get(op, 1, 3, &max_disp))"},
  });
}

TEST(RegionRules, SamplingAndRearrangement) {
  // Height and width differ, so a rule that swapped them would fail the cases below.
  const loom_test::Shape h10 = {{1, 3, 10, 12}};
  // Interp zoom by z gives (n - 1) * z + 1, so 10 becomes 19 and 12 becomes 23; shrink by s gives
  // (n - 1) / s + 1 in whole numbers, so 5 and 6. Pads are taken off first: 10 - 2 = 8 zooms to
  // 15. Depth to space divides channels by the square of the sample, 12 / 4 = 3, and space to
  // depth multiplies by it. The square of 65536 is 2^32, which wraps to 0 in 32 bits, while that
  // of 65535 still fits. Shufflechannel with group 5 finds 12 / 5 = 2 and 5 * 2 = 10, not 12.
  run_rule_table({
      {"interp zoom 2", 0x109, {h10}, [](RuleOp &o) { o.u32(3, 2); }, {{1, 3, 19, 23}}},
      {"interp shrink 2", 0x109, {h10}, [](RuleOp &o) { o.u32(4, 2); }, {{1, 3, 5, 6}}},
      {"interp size", 0x109, {h10}, [](RuleOp &o) { o.u32(1, 7).u32(2, 9); }, {{1, 3, 7, 9}}},
      {"interp size with height 0", 0x109, {h10}, [](RuleOp &o) { o.u32(2, 9); }, {},
       "((0) < (o_h))"},
      {"interp like a second input", 0x109, {h10, {{1, 3, 20, 30}}}, nullptr, {{1, 3, 20, 30}}},
      {"interp pads with zoom", 0x109, {h10}, [](RuleOp &o) { o.u32(3, 2).u32(5, 1).u32(6, 1); },
       {{1, 3, 15, 19}}},
      {"interp pads eat the height, zoom", 0x109, {h10},
       [](RuleOp &o) { o.u32(3, 2).u32(5, 5).u32(6, 5); }, {}, "((0) < (o_h))"},
      {"interp pads eat the height, shrink", 0x109, {h10},
       [](RuleOp &o) { o.u32(4, 3).u32(5, 6).u32(6, 6); }, {}, "((1) <= (eff_h))"},
      {"interp three axes", 0x109, {{{3, 10, 12}}}, [](RuleOp &o) { o.u32(3, 2); }, {},
       "((4) == (op->input_tensors[0]->shape.dim_size))"},
      {"gridsample", 0x12E, {{{1, 3, 32, 32}}, {{1, 10, 20, 2}}}, nullptr, {{1, 3, 10, 20}}},
      {"gridsample ranks differ", 0x12E, {{{1, 3, 32, 32}}, {{10, 20, 2}}}, nullptr, {},
       "((op->input_tensors[0]->shape.dim_size) == (op->input_tensors[1]->shape.dim_size))"},
      {"depth to space", 0x10F, {{{1, 12, 8, 8}}}, [](RuleOp &o) { o.u8(1, 1).u32(2, 2); },
       {{1, 3, 16, 16}}},
      {"space to depth", 0x10F, {{{1, 3, 16, 16}}}, [](RuleOp &o) { o.u8(1, 0).u32(2, 2); },
       {{1, 12, 8, 8}}},
      {"space to depth channel-last", 0x10F, {{{1, 16, 16, 3}, 0, 3}},
       [](RuleOp &o) { o.u8(1, 0).u32(2, 4); }, {{1, 4, 4, 48}}},
      {"subpixel method 2", 0x10F, {{{1, 12, 8, 8}}}, [](RuleOp &o) { o.u8(1, 2).u32(2, 2); },
       {}, "((1) >= (method))"},
      {"space to depth, height not a multiple", 0x10F, {{{1, 3, 15, 16}}},
       [](RuleOp &o) { o.u8(1, 0).u32(2, 2); }, {},
       "((0) == (op->input_tensors[0]->shape.dim[h_dim] % sample))"},
      {"depth to space, channels not a multiple", 0x10F, {{{1, 6, 8, 8}}},
       [](RuleOp &o) { o.u8(1, 1).u32(2, 2); }, {},
       "((0) == (op->input_tensors[0]->shape.dim[shape.channel_axis] % (sample * sample)))"},
      {"subpixel sample 0", 0x10F, {{{1, 12, 8, 8}}}, [](RuleOp &o) { o.u8(1, 1).u32(2, 0); },
       {}, "((0) < (sample))"},
      {"subpixel sample 65536 (its square wraps to 0)", 0x10F, {{{1, 12, 8, 8}}},
       [](RuleOp &o) { o.u8(1, 1).u32(2, 65536); }, {}, "((area) <= (max_extent))"},
      {"subpixel sample 65535 (its square still fits)", 0x10F, {{{1, 0, 1, 1}}},
       [](RuleOp &o) { o.u8(1, 1).u32(2, 65535); }, {{1, 0, 65535, 65535}}},
      {"shufflechannel", 0x11D, {{{1, 12, 4, 4}}}, [](RuleOp &o) { o.u32(1, 3); },
       {{1, 12, 4, 4}}},
      {"shufflechannel group 5 of 12", 0x11D, {{{1, 12, 4, 4}}}, [](RuleOp &o) { o.u32(1, 5); },
       {}, "((channel) == (group_column * group_row))"},
      {"shufflechannel group 0", 0x11D, {{{1, 12, 4, 4}}}, [](RuleOp &o) { o.u32(1, 0); }, {},
       "((0) < (group))"},
      {"exchange channel-first", 0x117, {{{2, 3, 4, 5}}}, nullptr, {{5, 2, 3, 4}}},
      {"exchange channel-last", 0x117, {{{2, 4, 5, 3}, 0, 3}}, nullptr, {{5, 3, 4, 2}}},
      {"exchange batch axis 1", 0x117, {{{2, 3, 4, 5}, 1, 0}}, nullptr, {},
       "((0) == (op->input_tensors[0]->shape.batch_axis))"},
      {"heatmap2coord", 0x116, {{{2, 17, 64, 48}}}, nullptr, {{2, 51}}, "",
       [](RuleOp &o) {
         // The 17 heatmaps yield three values each, 17 * 3 = 51. The channel axis is 1 - b for
         // batch axis b: 1 here, 0 when the batch is on axis 1, and -1 for batch axis 2, which is
         // why that case is refused.
         EXPECT_EQ(o.out(0).batch_axis, 0);
         EXPECT_EQ(o.out(0).channel_axis, 1);
         // Entries behind the two real axes are filled with 1, which the extents comparison does
         // not reach.
         for (int a = 2; a < LOOM_MAX_DIMS; ++a) EXPECT_EQ(o.out(0).dim[a], 1u);
       }},
      {"heatmap2coord batch axis 1", 0x116, {{{17, 2, 64, 48}, 1, 0}}, nullptr, {{51, 2}}, "",
       [](RuleOp &o) { EXPECT_EQ(o.out(0).channel_axis, 0); }},
      {"heatmap2coord batch axis 2 (1 - b below 0)", 0x116, {{{64, 17, 2, 48}, 2, 1}}, nullptr,
       {}, "((1) >= (b))"},
      {"bilateralslice", 0x11B, {{{1, 3, 8, 8}}, {{1, 12, 8, 8}}, {{1, 1, 8, 8}}}, nullptr,
       {{1, 3, 8, 8}}},
      {"bilateralslice dtypes differ", 0x11B,
       {{{1, 3, 8, 8}}, {{1, 12, 8, 8}}, {{1, 1, 8, 8}, 0, 1, LOOM_DT_UINT8}}, nullptr, {},
       "((op->input_tensors[1]->dtype) == (op->input_tensors[2]->dtype))"},
  });
}

}  // namespace
