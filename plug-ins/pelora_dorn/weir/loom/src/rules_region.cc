// Rules of the region pooling, correlation, sampling and rearrangement types.
#include "op_rules.h"
#include "rules_common.h"

// Shorthand for the shape code; both macros rely on the op parameter being called op.
#define IN0 op->input_tensors[0]
#define IN1 op->input_tensors[1]

// Common first step of the region pooling rules. Input 0 must be four-dimensional, which lets the
// callers index extents 0 to 3 directly; input 1 gets its own range check in region_count.
static bool region_inputs(op_t *op) {
  LOOM_CHECK_EQ(op->input_size, 2);
  LOOM_CHECK_EQ(op->input_tensors[0]->dtype, op->input_tensors[1]->dtype);
  LOOM_CHECK_EQ(4, op->input_tensors[0]->shape.dim_size);
  return true;
}

// R, the number of regions: input 1's extent at its own batch axis.
static bool region_count(op_t *op, uint32_t *regions) {
  const shape_t &rois = IN1->shape;
  LOOM_CHECK_LE(0, rois.batch_axis);
  LOOM_CHECK_LT(rois.batch_axis, rois.dim_size);
  *regions = rois.dim[rois.batch_axis];
  return true;
}

// The output has one entry per region, input 0's channels and the pooled size. Input {1, 256, 38,
// 50} with 300 regions and a 7 x 7 pool gives {300, 256, 7, 7}.
bool roipooling_check(op_t *op) {
  if (!region_inputs(op)) return false;
  uint32_t pooled_height, pooled_width;
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &pooled_height));
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &pooled_width));
  LOOM_CHECK(op->output_size <= 1);
  uint32_t regions;
  if (!region_count(op, &regions)) return false;
  shape_t shape = IN0->shape;
  LOOM_CHECK_LE(0, shape.batch_axis);
  LOOM_CHECK_LT(shape.batch_axis, shape.dim_size);
  shape.dim[shape.batch_axis] = regions;
  // First of the two adjacent spatial axes: 2 when the channels sit at axis 1, otherwise 1, as in
  // a channel-last layout.
  const int p = shape.channel_axis == 1 ? 2 : 1;
  shape.dim[p] = pooled_height;
  shape.dim[p + 1] = pooled_width;
  LOOM_CHECK(op_make_outputs(op, 1));
  op->output_tensors[0].shape = shape;
  return true;
}

// Extents 0 to 3 in axis order: R at the batch axis, input 0's channels at the channel axis,
// the pooled height at the first remaining axis and the pooled width at every later one.
static bool roialign_shape(op_t *op) {
  if (!region_inputs(op)) return false;
  uint32_t pooled_h, pooled_w, sample_num;
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &pooled_h));
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &pooled_w));
  // Takes no part in the shape; reading it here refuses an op whose sample count cannot be read.
  LOOM_CHECK(op_setting_single_get(op, 4, 7, &sample_num));
  LOOM_CHECK(op->output_size <= 1);
  uint32_t regions;
  if (!region_count(op, &regions)) return false;
  shape_t shape = IN0->shape;
  shape.dim_size = 4;
  // Tells the first remaining axis from the later one. With batch axis 0 and channel axis 3, axis
  // 1 gets the height and axis 2 the width.
  bool height_done = false;
  for (int32_t a = 0; a < 4; ++a) {
    if (a == shape.batch_axis) {
      shape.dim[a] = regions;
    } else if (a == shape.channel_axis) {
      shape.dim[a] = IN0->shape.dim[a];
    } else {
      shape.dim[a] = height_done ? pooled_w : pooled_h;
      height_done = true;
    }
  }
  LOOM_CHECK(op_make_outputs(op, 1));
  op->output_tensors[0].shape = shape;
  return true;
}

// This type and the next share one shape rule and one settings table, so a change to
// roialign_shape affects both.
bool roialignpooling_check(op_t *op) { return roialign_shape(op); }
bool podroialignpooling_check(op_t *op) { return roialign_shape(op); }

// Position-sensitive pooling: channels output_dim x group_size^2 pooled to group_size^2 bins.
static bool psroi_shape(op_t *op, int32_t output_dim_item, int32_t group_size_item) {
  if (!region_inputs(op)) return false;
  uint32_t output_dim, group_size;
  // The item number is a parameter, but the message should show the actual number, so the text is
  // chosen by hand. A caller with a new item number needs its own text here.
  LOOM_CHECK_TEXT(op_setting_single_get(op, output_dim_item, 7, &output_dim),
                  output_dim_item == 2 ? "(op_setting_single_get(op, 2, 7, &output_dim))"
                                       : "(op_setting_single_get(op, 4, 7, &output_dim))");
  LOOM_CHECK_TEXT(op_setting_single_get(op, group_size_item, 7, &group_size),
                  group_size_item == 3 ? "(op_setting_single_get(op, 3, 7, &group_size))"
                                       : "(op_setting_single_get(op, 5, 7, &group_size))");
  const int32_t c_dim = IN0->shape.channel_axis;
  const int32_t b_dim = IN0->shape.batch_axis;
  LOOM_CHECK_LE(0, c_dim);
  LOOM_CHECK_GT(4, c_dim);
  // With 21 output channels and a group size of 7, input 0 must have 21 x 7 x 7 = 1029 channels.
  LOOM_CHECK_EQ(op->input_tensors[0]->shape.dim[c_dim],
                ((uint32_t)(output_dim * group_size * group_size)));
  LOOM_CHECK(op->output_size <= 1);
  LOOM_CHECK_LE(0, b_dim);
  LOOM_CHECK_GT(4, b_dim);
  uint32_t regions;
  if (!region_count(op, &regions)) return false;
  shape_t shape = IN0->shape;
  shape.dim_size = 4;
  // Filling all four axes first and then overwriting batch and channel leaves the group size on
  // the two spatial axes, whichever layout the input has. The example above ends as {R, 21, 7, 7}
  // in channel-first order.
  for (int a = 0; a < 4; ++a) shape.dim[a] = group_size;
  shape.dim[b_dim] = regions;
  shape.dim[c_dim] = output_dim;
  LOOM_CHECK(op_make_outputs(op, 1));
  op->output_tensors[0].shape = shape;
  return true;
}

bool psroipooling_check(op_t *op) { return psroi_shape(op, 2, 3); }
bool psroialignpooling_check(op_t *op) { return psroi_shape(op, 2, 3); }
// The mask variant uses items 1 to 3 for float settings, so its output channels and group size sit
// at items 4 and 5.
bool psroimaskpooling_check(op_t *op) { return psroi_shape(op, 4, 5); }

// a - b + 1, refused below 0 where the unsigned difference would wrap.
static bool correlation_extent(uint32_t a, uint32_t b, uint32_t *out) {
  // The first operand is widened before the subtraction, so the sum can go negative: 22 and 6 give
  // 17, 5 and 6 give 0, which is accepted, and 5 and 7 give -1, which is refused.
  return rule_extent(wide_t(a) - b + 1, out);
}

// Slides input 1 over input 0 without padding. Input 0 {1, 256, 22, 22} and input 1 {1, 2560, 6,
// 6} give {1, 10, 17, 17} with one group, and {1, 256, 17, 17} with any other group setting.
bool correlation_check(op_t *op) {
  LOOM_CHECK_EQ(2, op->input_size);
  uint32_t groups;
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &groups));
  LOOM_CHECK_EQ(0, op->input_tensors[0]->shape.batch_axis);
  LOOM_CHECK(1 == op->input_tensors[0]->shape.channel_axis ||
             3 == op->input_tensors[0]->shape.channel_axis);
  LOOM_CHECK_EQ(4, op->input_tensors[0]->shape.dim_size);
  LOOM_CHECK_EQ(4, op->input_tensors[1]->shape.dim_size);
  // Only the channel-first layout has a shape; a channel-last input fails here.
  if (IN0->shape.channel_axis == 3) LOOM_CHECK_EQ(3, op->input_tensors[0]->shape.batch_axis);
  const shape_t &a = IN0->shape, &b = IN1->shape;
  uint32_t out_h, out_w;
  if (!correlation_extent(a.dim[2], b.dim[2], &out_h) ||
      !correlation_extent(a.dim[3], b.dim[3], &out_w))
    return false;
  // Input 0's channel count is the divisor in the one-group case below, so it must not be 0.
  if (groups == 1) LOOM_CHECK_LT(0, op->input_tensors[0]->shape.dim[1]);
  LOOM_CHECK(op_make_outputs(op, 1));
  shape_t shape = a;
  shape.dim[2] = out_h;
  shape.dim[3] = out_w;
  shape.dim[0] = b.dim[0];
  // With one group, input 1 packs several kernels along its channels, one per output channel;
  // otherwise the channels of input 0 pass through.
  shape.dim[1] = groups == 1 ? b.dim[1] / a.dim[1] : a.dim[1];
  op->output_tensors[0].shape = shape;
  return true;
}

// The channel extent becomes the number of candidate shifts from 0 to max_disp inclusive, so a
// setting of 40 gives 41. The other extents stay as in input 0.
bool correlation1d_check(op_t *op) {
  LOOM_CHECK_EQ(2, op->input_size);
  LOOM_CHECK(1 >= op->output_size);
  int32_t max_disp;
  LOOM_CHECK(op_setting_single_get(op, 1, 3, &max_disp));
  // Needed before the conversion to unsigned, where a negative setting would become a huge extent.
  // The largest INT32 plus 1 still fits after the conversion.
  LOOM_CHECK_LE(0, max_disp);
  LOOM_CHECK_LE(2, op->input_tensors[0]->shape.dim_size);
  LOOM_CHECK(op_make_outputs(op, 1));
  shape_t shape = IN0->shape;
  shape.dim[1] = uint32_t(max_disp) + 1;
  op->output_tensors[0].shape = shape;
  return true;
}

// Turns a four-dimensional heatmap into a two-dimensional table with three values per channel: 8
// entries of 106 channels give {8, 318} with batch axis 0.
bool heatmap2coord_check(op_t *op) {
  LOOM_CHECK_EQ(1, op->input_size);
  LOOM_CHECK_EQ(4, op->input_tensors[0]->shape.dim_size);
  LOOM_CHECK_GE(1, op->output_size);
  const int32_t b = IN0->shape.batch_axis;
  const int32_t c = IN0->shape.channel_axis;
  // The output puts its channels at 1 - b, so b has to be 0 or 1.
  LOOM_CHECK_LE(0, b);
  // Together with the test above this keeps both b and 1 - b at 0 or 1, the two axes of the
  // output.
  LOOM_CHECK_GE(1, b);
  LOOM_CHECK_LE(0, c);
  LOOM_CHECK_LT(c, op->input_tensors[0]->shape.dim_size);
  uint32_t coords;
  // Tripled in the wide type and then range-checked, so a channel count above a third of the
  // 32-bit range is refused instead of wrapping.
  if (!rule_extent(3 * wide_t(IN0->shape.dim[c]), &coords)) return false;
  LOOM_CHECK(op_make_outputs(op, 1));
  shape_t shape;
  // The struct starts uninitialised, so the unused extents are set to 1 here before the two real
  // ones are filled in.
  for (int a = 0; a < LOOM_MAX_DIMS; ++a) shape.dim[a] = 1;
  shape.dim_size = 2;
  shape.batch_axis = b;
  shape.channel_axis = 1 - b;
  shape.dim[b] = IN0->shape.dim[b];
  shape.dim[1 - b] = coords;
  op->output_tensors[0].shape = shape;
  return true;
}

// The output height and width come from the first source that applies: the second input's shape,
// then the zoom factor, then the shrink factor, then the explicit height and width. Batch and
// channel extents stay as in input 0.
bool interp_check(op_t *op) {
  LOOM_CHECK_LE(1, op->input_size);
  LOOM_CHECK_GE(2, op->input_size);
  for (uint64_t i = 1; i < op->input_size; ++i)
    LOOM_CHECK_EQ(op->input_tensors[0]->dtype, op->input_tensors[i]->dtype);
  LOOM_CHECK_EQ(4, op->input_tensors[0]->shape.dim_size);
  uint32_t zoom_factor, shrink_factor, height, width, pad_beg, pad_end;
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &zoom_factor));
  LOOM_CHECK(op_setting_single_get(op, 4, 7, &shrink_factor));
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &height));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &width));
  LOOM_CHECK(op_setting_single_get(op, 5, 7, &pad_beg));
  LOOM_CHECK(op_setting_single_get(op, 6, 7, &pad_end));
  // With batch axis 0 these are axes 2 and 3 when the channels are at 1, and axes 1 and 2 when the
  // channels are at 3.
  const int32_t h = rule_first_free_axis(&IN0->shape);
  const int32_t w = rule_last_free_axis(&IN0->shape);
  // Computed wide; the signed checks below refuse what the 32-bit formulas would wrap into.
  wide_t o_h, o_w;
  if (op->input_size == 2) {
    // The last free axis lies behind the first, so this one test covers the index h too.
    LOOM_CHECK_LT(w, op->input_tensors[1]->shape.dim_size);
    o_h = IN1->shape.dim[h];
    o_w = IN1->shape.dim[w];
  } else {
    // The same two pads are taken off height and width. The result may be negative, which the wide
    // type keeps visible for the checks.
    const wide_t eff_h = wide_t(IN0->shape.dim[h]) - pad_beg - pad_end;
    const wide_t eff_w = wide_t(IN0->shape.dim[w]) - pad_beg - pad_end;
    if (zoom_factor != 0) {
      // Puts zoom_factor - 1 new points into each gap between neighbours: 10 with factor 2 gives
      // 10 + 9 x 1 = 19.
      o_h = eff_h + (eff_h - 1) * (wide_t(zoom_factor) - 1);
      o_w = eff_w + (eff_w - 1) * (wide_t(zoom_factor) - 1);
    } else if (shrink_factor != 0) {
      // Truncating, as the unsigned division does for the values that pass the checks below.
      LOOM_CHECK_LE(1, eff_h);
      // Without these two checks an empty extent would slip through: for 0 and factor 2, (0 - 1) /
      // 2 truncates to 0 and the result would be 1.
      LOOM_CHECK_LE(1, eff_w);
      // Keeps the first point and then one in every shrink_factor: 19 with factor 2 gives 18 / 2 +
      // 1 = 10, the reverse of the zoom example.
      o_h = (eff_h - 1) / shrink_factor + 1;
      o_w = (eff_w - 1) / shrink_factor + 1;
    } else {
      // No source is left but the explicit size, so both values have to be set; 0 is also their
      // default and means absent.
      LOOM_CHECK_TEXT(height != 0 && width != 0, "((0) < (o_h))");
      o_h = height;
      o_w = width;
    }
  }
  LOOM_CHECK_LT(0, o_h);
  LOOM_CHECK_LT(0, o_w);
  // The upper limit is that of a signed 32-bit value, beyond which an extent would read as
  // negative; that is why the refusal carries the text of the sign check.
  LOOM_CHECK_TEXT(o_h <= INT32_MAX, "((0) < (o_h))");
  LOOM_CHECK_TEXT(o_w <= INT32_MAX, "((0) < (o_w))");
  LOOM_CHECK(op_make_outputs(op, 1));
  shape_t shape = IN0->shape;
  shape.dim[h] = uint32_t(o_h);
  shape.dim[w] = uint32_t(o_w);
  op->output_tensors[0].shape = shape;
  return true;
}

// Batch and channels come from input 0 and the later extents from the grid, whose own list starts
// one position earlier because it has no channel axis there. Input {1, 3, 64, 64} with grid {1,
// 32, 48, 2} gives {1, 3, 32, 48}.
bool gridsample_check(op_t *op) {
  LOOM_CHECK_EQ(2, op->input_size);
  LOOM_CHECK(1 >= op->output_size);
  LOOM_CHECK_EQ(op->input_tensors[0]->shape.dim_size, op->input_tensors[1]->shape.dim_size);
  LOOM_CHECK(op_make_outputs(op, 1));
  shape_t shape = IN0->shape;
  // Equal dimension counts, checked above, keep j - 1 inside the grid's shape. The grid's last
  // extent, the coordinates, is not copied.
  for (int32_t j = 2; j < shape.dim_size; ++j) shape.dim[j] = IN1->shape.dim[j - 1];
  op->output_tensors[0].shape = shape;
  return true;
}

// Moves values between the channels and the spatial axes. With sample 2, method 0 turns {1, 4, 8,
// 8} into {1, 16, 4, 4}, and method 1 turns that back into {1, 4, 8, 8}.
bool subpixel_check(op_t *op) {
  LOOM_CHECK_EQ(1, op->input_size);
  uint8_t method;
  uint32_t sample;
  LOOM_CHECK(op_setting_single_get(op, 1, 5, &method));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &sample));
  LOOM_CHECK_GE(1, method);
  shape_t shape = IN0->shape;
  const int32_t h_dim = rule_first_free_axis(&shape);
  const int32_t w_dim = rule_last_free_axis(&shape);
  LOOM_CHECK_LE(0, shape.channel_axis);
  LOOM_CHECK_LT(shape.channel_axis, shape.dim_size);
  LOOM_CHECK_LT(h_dim, shape.dim_size);
  LOOM_CHECK_LT(w_dim, shape.dim_size);
  // Both methods divide by sample or its square, so 0 has to be refused first.
  LOOM_CHECK_LT(0, sample);
  // sample x sample is a 32-bit divisor below; 65536 and up would wrap it (to 0 first).
  const wide_t area = wide_t(sample) * sample;
  LOOM_CHECK_LE(area, max_extent);
  uint32_t channels, height, width;
  if (method == 0) {
    // Height and width must split evenly, since a remainder would leave values without a place in
    // the output.
    LOOM_CHECK_EQ(0, op->input_tensors[0]->shape.dim[h_dim] % sample);
    LOOM_CHECK_EQ(0, op->input_tensors[0]->shape.dim[w_dim] % sample);
    if (!rule_extent(shape.dim[shape.channel_axis] * area, &channels)) return false;
    height = shape.dim[h_dim] / sample;
    width = shape.dim[w_dim] / sample;
  } else {
    // The 32-bit product is exact here because the area was limited above.
    LOOM_CHECK_EQ(0, op->input_tensors[0]->shape.dim[shape.channel_axis] % (sample * sample));
    channels = shape.dim[shape.channel_axis] / (sample * sample);
    if (!rule_extent(wide_t(shape.dim[h_dim]) * sample, &height) ||
        !rule_extent(wide_t(shape.dim[w_dim]) * sample, &width))
      return false;
  }
  // Reached after all refusals, so the new extents are written together or not at all.
  LOOM_CHECK(op_make_outputs(op, 1));
  shape.dim[shape.channel_axis] = channels;
  shape.dim[h_dim] = height;
  shape.dim[w_dim] = width;
  op->output_tensors[0].shape = shape;
  return true;
}

// Shuffling moves channels around without changing the shape, so the rule has to prove just that
// the channels split evenly into groups.
bool shufflechannel_check(op_t *op) {
  LOOM_CHECK_EQ(1, op->input_size);
  LOOM_CHECK(1 >= op->output_size);
  LOOM_CHECK(1 <= op->input_tensors[0]->shape.dim_size);
  uint32_t group;
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &group));
  // The channels are extent 1 by position, whatever the channel axis says.
  LOOM_CHECK_LT(1, op->input_tensors[0]->shape.dim_size);
  LOOM_CHECK_LT(0, group);
  const uint32_t channel = IN0->shape.dim[1];
  const uint32_t group_column = group;
  const uint32_t group_row = channel / group;
  // The division truncates, so multiplying back exposes a remainder: 12 channels in 3 groups give
  // 4 and pass, while 10 in 3 give 3, and 9 is not 10.
  LOOM_CHECK_EQ(channel, group_column * group_row);
  LOOM_CHECK(op_make_outputs(op, 1));
  op->output_tensors[0].shape = IN0->shape;
  return true;
}

// Rotates the roles of the axes: the width becomes the batch, the batch the channels, the channels
// the height and the height the width. {N, C, H, W} becomes {W, N, C, H}, and {N, H, W, C} becomes
// {W, C, H, N}.
bool exchange_check(op_t *op) {
  LOOM_CHECK_EQ(1, op->input_size);
  LOOM_CHECK_EQ(0, op->input_tensors[0]->shape.batch_axis);
  LOOM_CHECK(1 == op->input_tensors[0]->shape.channel_axis ||
             3 == op->input_tensors[0]->shape.channel_axis);
  LOOM_CHECK_EQ(4, op->input_tensors[0]->shape.dim_size);
  LOOM_CHECK_GE(1, op->output_size);
  LOOM_CHECK(op_make_outputs(op, 1));
  const shape_t &in = IN0->shape;
  const int32_t c = in.channel_axis;
  // Offset of the spatial axes: height is at f + 1 and width at f + 2, so 2 and 3 for
  // channel-first and 1 and 2 for channel-last.
  const int32_t f = c == 1 ? 1 : 0;
  shape_t shape = in;
  // Reads go to the input's shape and not to the copy, because these four lines overwrite extents
  // that later ones still need.
  shape.dim[0] = in.dim[f + 2];
  shape.dim[c] = in.dim[0];
  shape.dim[f + 1] = in.dim[c];
  shape.dim[f + 2] = in.dim[f + 1];
  op->output_tensors[0].shape = shape;
  return true;
}

// The two dtype comparisons share input 1, so together they hold all three inputs to one dtype.
// The output takes the shape of input 0.
bool bilateralslice_check(op_t *op) {
  LOOM_CHECK_EQ(op->input_size, 3);
  LOOM_CHECK_EQ(op->input_tensors[0]->dtype, op->input_tensors[1]->dtype);
  LOOM_CHECK_EQ(op->input_tensors[1]->dtype, op->input_tensors[2]->dtype);
  LOOM_CHECK_EQ(4, op->input_tensors[0]->shape.dim_size);
  LOOM_CHECK(op->output_size <= 1);
  LOOM_CHECK(op_make_outputs(op, 1));
  op->output_tensors[0].shape = IN0->shape;
  return true;
}
