// Rules of the sliding-window types: conv_2d, deconv_2d, deform_conv_2d, pool, unfold.
#include <cmath>

#include "op_rules.h"
#include "rules_common.h"

// Works out the output shape of each sliding-window op from its input shapes and settings, and
// refuses the op when they do not fit together. A rule counts the inputs, reads the settings,
// settles which axes hold height and width, computes the new extents and only then makes the
// output and stores its shape. The three convolutions share read_window_settings and
// write_window_output. Outputs are made last, so a refusal by an earlier test leaves the op's
// existing outputs as they were.
#define IN0 op->input_tensors[0]
#define IN1 op->input_tensors[1]

// Weights (or offsets) laid out to match input 0: batch 0 / channel 1 for a channel-first input,
// batch 3 / channel 2 for a channel-last one. Gives input 0's height and width axes.
static bool conv_layout(op_t *op, int32_t *h_dim, int32_t *w_dim) {
  // A channel axis other than 1 falls into the channel-last branch, so data_layout has to run
  // first: it lets only 1 and 3 through.
  if (op->input_tensors[0]->shape.channel_axis == 1) {
    LOOM_CHECK_EQ(0, op->input_tensors[1]->shape.batch_axis);
    LOOM_CHECK_EQ(1, op->input_tensors[1]->shape.channel_axis);
    *h_dim = 2;
    *w_dim = 3;
  } else {
    LOOM_CHECK_EQ(3, op->input_tensors[1]->shape.batch_axis);
    LOOM_CHECK_EQ(2, op->input_tensors[1]->shape.channel_axis);
    *h_dim = 1;
    *w_dim = 2;
  }
  return true;
}

// Reads input 1 too, so the caller must already have counted two inputs. Once it passes, both
// shapes have four axes, which makes the fixed axis numbers from conv_layout and the dim[c_dim]
// reads in the callers valid.
static bool data_layout(op_t *op) {
  LOOM_CHECK_EQ(0, op->input_tensors[0]->shape.batch_axis);
  LOOM_CHECK(1 == op->input_tensors[0]->shape.channel_axis ||
             3 == op->input_tensors[0]->shape.channel_axis);
  LOOM_CHECK_EQ(4, op->input_tensors[0]->shape.dim_size);
  LOOM_CHECK_EQ(4, op->input_tensors[1]->shape.dim_size);
  return true;
}

// The settings that conv_2d, deconv_2d and deform_conv_2d read first, in their order.
struct window_settings {
  uint32_t group, num_output, pad_h, pad_w, kernel_h, kernel_w, stride_h, stride_w;
};

// The values are collected in locals and stored in one step, so a failed read leaves s unwritten
// and the caller must not use it.
static bool read_window_settings(op_t *op, window_settings *s) {
  uint32_t group, num_output, pad_h, pad_w, kernel_h, kernel_w, stride_h, stride_w;
  LOOM_CHECK(op_setting_single_get(op, 8, 7, &group));
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &num_output));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &pad_h));
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &pad_w));
  LOOM_CHECK(op_setting_single_get(op, 4, 7, &kernel_h));
  LOOM_CHECK(op_setting_single_get(op, 5, 7, &kernel_w));
  LOOM_CHECK(op_setting_single_get(op, 6, 7, &stride_h));
  LOOM_CHECK(op_setting_single_get(op, 7, 7, &stride_w));
  *s = {group, num_output, pad_h, pad_w, kernel_h, kernel_w, stride_h, stride_w};
  return true;
}

// Input 0's shape with num_output channels and the new height and width.
static bool write_window_output(op_t *op, int32_t c_dim, int32_t h_dim, int32_t w_dim,
                                uint32_t num_output, uint32_t out_h, uint32_t out_w) {
  LOOM_CHECK(op_make_outputs(op, 1));
  // Starting from a copy keeps input 0's batch extent, axis count and batch and channel axes; the
  // three assignments below replace the rest of a four-axis shape.
  shape_t shape = op->input_tensors[0]->shape;
  shape.dim[c_dim] = num_output;
  shape.dim[h_dim] = out_h;
  shape.dim[w_dim] = out_w;
  op->output_tensors[0].shape = shape;
  return true;
}

// Input 1 holds the weights and input 2, when given, one value per output channel. The weights are
// checked against the group split before the window extents are computed.
bool conv_2d_check(op_t *op) {
  LOOM_CHECK_LE(2, op->input_size);
  LOOM_CHECK_GE(3, op->input_size);
  window_settings s;
  uint32_t hole_h, hole_w;
  if (!read_window_settings(op, &s)) return false;
  const uint32_t group = s.group, num_output = s.num_output;
  LOOM_CHECK(op_setting_single_get(op, 11, 7, &hole_h));
  LOOM_CHECK(op_setting_single_get(op, 12, 7, &hole_w));
  if (!data_layout(op)) return false;
  int32_t h_dim, w_dim;
  if (!conv_layout(op, &h_dim, &w_dim)) return false;
  const int32_t c_dim = IN0->shape.channel_axis;
  // Has to come before the remainders and the division below, which would divide by zero.
  LOOM_CHECK_LT(0, group);
  LOOM_CHECK_EQ(0, op->input_tensors[0]->shape.dim[c_dim] % group);
  LOOM_CHECK_EQ(0, num_output % group);
  // With 32 input channels, 64 outputs and 4 groups, the weights need 32 / 4 = 8 along their
  // channel axis and, by the next check, 64 along their batch axis.
  LOOM_CHECK_EQ(op->input_tensors[0]->shape.dim[c_dim] / group,
                op->input_tensors[1]->shape.dim[op->input_tensors[1]->shape.channel_axis]);
  LOOM_CHECK_EQ(num_output, op->input_tensors[1]->shape.dim[op->input_tensors[1]->shape.batch_axis]);
  if (op->input_size == 3) {
    LOOM_CHECK_EQ(1, op->input_tensors[2]->shape.dim_size);
    LOOM_CHECK_EQ(num_output, op->input_tensors[2]->shape.dim[0]);
  }
  uint32_t out_h, out_w;
  // Height and width go through the same formula, each with its own pad, kernel, stride and hole;
  // if either is refused no output is made.
  if (!rule_window_extent(IN0->shape.dim[h_dim], s.pad_h, s.kernel_h, s.stride_h, hole_h, &out_h) ||
      !rule_window_extent(IN0->shape.dim[w_dim], s.pad_w, s.kernel_w, s.stride_w, hole_w, &out_w))
    return false;
  return write_window_output(op, c_dim, h_dim, w_dim, num_output, out_h, out_w);
}

// Finds its axes from input 0's own batch and channel marks instead of calling data_layout and
// conv_layout, and reads no hole settings.
bool deconv_2d_check(op_t *op) {
  LOOM_CHECK_LE(2, op->input_size);
  LOOM_CHECK_GE(3, op->input_size);
  window_settings s;
  if (!read_window_settings(op, &s)) return false;
  const uint32_t group = s.group, num_output = s.num_output;
  // Width is taken as the axis right after height, so the two must be neighbours in input 0.
  const int32_t h_dim = rule_first_free_axis(&IN0->shape);
  const int32_t w_dim = h_dim + 1;
  const int32_t c_dim = IN0->shape.channel_axis;
  // The channel extent is read before the axis count is checked.
  LOOM_CHECK_LE(0, c_dim);
  LOOM_CHECK_LT(c_dim, op->input_tensors[0]->shape.dim_size);
  LOOM_CHECK_LT(0, group);
  LOOM_CHECK_EQ(0, op->input_tensors[0]->shape.dim[c_dim] % group);
  LOOM_CHECK_EQ(0, num_output % group);
  LOOM_CHECK_GE(1, op->output_size);
  LOOM_CHECK_EQ(4, op->input_tensors[0]->shape.dim_size);
  LOOM_CHECK_EQ(4, op->input_tensors[1]->shape.dim_size);
  if (op->input_size == 3) {
    LOOM_CHECK_EQ(1, op->input_tensors[2]->shape.dim_size);
    LOOM_CHECK_EQ(num_output, shape_count(&op->input_tensors[2]->shape));
  }
  // stride x (in - 1) + kernel - 2 x pad, refused where the unsigned formula would wrap.
  uint32_t out_h, out_w;
  // An input height of 4 with stride 2, kernel 4 and pad 1 gives 2 x 3 + 4 - 2 = 8. The casts come
  // before the subtractions, so a large pad gives a negative value for rule_extent to refuse
  // instead of a huge unsigned one.
  if (!rule_extent(wide_t(s.stride_h) * (wide_t(IN0->shape.dim[h_dim]) - 1) + s.kernel_h -
                       2 * wide_t(s.pad_h),
                   &out_h) ||
      !rule_extent(wide_t(s.stride_w) * (wide_t(IN0->shape.dim[w_dim]) - 1) + s.kernel_w -
                       2 * wide_t(s.pad_w),
                   &out_w))
    return false;
  return write_window_output(op, c_dim, h_dim, w_dim, num_output, out_h, out_w);
}

// Input 1 holds the offsets and input 2 the weights. Both layout helpers look at input 1, so they
// vouch for the offsets' axes, not for those of the weights.
bool deform_conv_2d_check(op_t *op) {
  LOOM_CHECK_EQ(3, op->input_size);
  window_settings s;
  uint32_t deform_group, hole_h, hole_w;
  if (!read_window_settings(op, &s)) return false;
  const uint32_t group = s.group, num_output = s.num_output, kernel_h = s.kernel_h,
                 kernel_w = s.kernel_w;
  LOOM_CHECK(op_setting_single_get(op, 10, 7, &deform_group));
  LOOM_CHECK(op_setting_single_get(op, 11, 7, &hole_h));
  LOOM_CHECK(op_setting_single_get(op, 12, 7, &hole_w));
  if (!data_layout(op)) return false;
  int32_t h_dim, w_dim;
  if (!conv_layout(op, &h_dim, &w_dim)) return false;
  const int32_t c_dim = IN0->shape.channel_axis;
  LOOM_CHECK_LT(0, group);
  LOOM_CHECK_EQ(0, op->input_tensors[0]->shape.dim[c_dim] % group);
  LOOM_CHECK_EQ(0, num_output % group);
  // The weights are indexed with the offsets' axes, 2 or 3.
  LOOM_CHECK_LT(op->input_tensors[1]->shape.batch_axis, op->input_tensors[2]->shape.dim_size);
  LOOM_CHECK_LT(op->input_tensors[1]->shape.channel_axis, op->input_tensors[2]->shape.dim_size);
  // Same group rule as in conv_2d_check, but the extents come from input 2 while the axis numbers
  // come from input 1.
  LOOM_CHECK_EQ(op->input_tensors[0]->shape.dim[c_dim] / group,
                op->input_tensors[2]->shape.dim[op->input_tensors[1]->shape.channel_axis]);
  LOOM_CHECK_EQ(num_output, op->input_tensors[2]->shape.dim[op->input_tensors[1]->shape.batch_axis]);
  uint32_t out_h, out_w;
  if (!rule_window_extent(IN0->shape.dim[h_dim], s.pad_h, s.kernel_h, s.stride_h, hole_h, &out_h) ||
      !rule_window_extent(IN0->shape.dim[w_dim], s.pad_w, s.kernel_w, s.stride_w, hole_w, &out_w))
    return false;
  // Two offset values for each kernel cell and input channel: a 3 x 3 kernel over 16 channels
  // needs 2 x 3 x 3 x 16 = 288.
  LOOM_CHECK_EQ(op->input_tensors[1]->shape.dim[c_dim],
                2 * kernel_h * kernel_w * op->input_tensors[0]->shape.dim[c_dim]);
  return write_window_output(op, c_dim, h_dim, w_dim, num_output, out_h, out_w);
}

// (2 x pad + in - kernel) / stride + 1 in double, rounded as ceil_mode says. A result below 1
// is refused: as an unsigned extent it would wrap, and the pad correction would wrap with it.
static bool pool_extent(uint32_t in, uint32_t pad, uint32_t kernel, uint32_t stride,
                        bool ceil_mode, uint32_t *out) {
  LOOM_CHECK_LT(0, stride);
  // The factor 2.0 moves the sum into double, so a kernel larger than the padded input gives a
  // small or negative result instead of wrapping. Input 6, pad 0, kernel 3 and stride 2 give 2.5:
  // 2 when rounded down, 3 in ceil mode.
  const double e = (2.0 * pad + double(in) - double(kernel)) / double(stride) + 1.0;
  const double extent = ceil_mode ? std::ceil(e) : std::floor(e);
  LOOM_CHECK_LE(1, extent);
  // Bounded before the cast, because converting a double outside the range of uint32_t is
  // undefined.
  LOOM_CHECK_LE(extent, max_extent);
  *out = uint32_t(extent);
  return true;
}

// Accepts various axis orders: batch and channel stay where input 0 marks them, and the two
// remaining axes become height and width.
bool pool_check(op_t *op) {
  LOOM_CHECK_EQ(1, op->input_size);
  LOOM_CHECK_GE(1, op->output_size);
  const shape_t &in = IN0->shape;
  // Built from zero, not copied from input 0, so only the fields set in this function carry over
  // to the output.
  shape_t shape = {};
  shape.dim_size = 4;
  shape.batch_axis = in.batch_axis;
  shape.channel_axis = in.channel_axis;
  const int32_t h_dim = rule_first_free_axis(&in);
  // Unlike deconv_2d_check, this takes the last free axis, so height and width need not be
  // neighbours.
  const int32_t w_dim = rule_last_free_axis(&in);
  // The four axes found have to exist in input 0 and in the four-axis output.
  LOOM_CHECK_LE(0, in.batch_axis);
  LOOM_CHECK_LE(0, in.channel_axis);
  LOOM_CHECK_GT(4, in.batch_axis);
  LOOM_CHECK_GT(4, in.channel_axis);
  LOOM_CHECK_LT(in.batch_axis, in.dim_size);
  LOOM_CHECK_LT(in.channel_axis, in.dim_size);
  LOOM_CHECK_LT(w_dim, in.dim_size);
  shape.dim[in.batch_axis] = in.dim[in.batch_axis];
  shape.dim[in.channel_axis] = in.dim[in.channel_axis];
  uint32_t kernel_h, kernel_w, pad_h, pad_w, stride_h, stride_w;
  uint8_t ceil_mode;
  LOOM_CHECK(op_setting_single_get(op, 4, 7, &kernel_h));
  LOOM_CHECK(op_setting_single_get(op, 5, 7, &kernel_w));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &pad_h));
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &pad_w));
  LOOM_CHECK(op_setting_single_get(op, 6, 7, &stride_h));
  LOOM_CHECK(op_setting_single_get(op, 7, 7, &stride_w));
  // Read into a uint8_t, hence 15 where the uint32_t settings pass 7.
  LOOM_CHECK(op_setting_single_get(op, 8, 15, &ceil_mode));
  uint32_t height, width;
  if (!pool_extent(in.dim[h_dim], pad_h, kernel_h, stride_h, ceil_mode, &height) ||
      !pool_extent(in.dim[w_dim], pad_w, kernel_w, stride_w, ceil_mode, &width))
    return false;
  // A last window that would start in the padding is dropped, but only when there is padding.
  if (pad_h != 0 || pad_w != 0) {
    // Input 3, pad 1, kernel 2 and stride 2 in ceil mode give 3 windows; the third starts at 2 x 2
    // = 4, not below 3 + 1, so 2 remain. pool_extent returned at least 1, so height - 1 cannot
    // wrap, and the 64-bit product cannot either. Padding on one axis enables the test on both.
    if (uint64_t(height - 1) * stride_h >= uint64_t(in.dim[h_dim]) + pad_h) --height;
    if (uint64_t(width - 1) * stride_w >= uint64_t(in.dim[w_dim]) + pad_w) --width;
  }
  shape.dim[h_dim] = height;
  shape.dim[w_dim] = width;
  LOOM_CHECK(op_make_outputs(op, 1));
  op->output_tensors[0].shape = shape;
  return true;
}

// Turns a four-axis input into three axes: batch, the values of one window, and the window
// positions. Its setting keys are numbered differently from those of the convolutions, so
// read_window_settings cannot be used here.
bool unfold_check(op_t *op) {
  LOOM_CHECK_EQ(1, op->input_size);
  LOOM_CHECK(1 >= op->output_size);
  uint32_t pad_h, pad_w, kernel_h, kernel_w, stride_h, stride_w, hole_h, hole_w;
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &pad_h));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &pad_w));
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &kernel_h));
  LOOM_CHECK(op_setting_single_get(op, 4, 7, &kernel_w));
  LOOM_CHECK(op_setting_single_get(op, 5, 7, &stride_h));
  LOOM_CHECK(op_setting_single_get(op, 6, 7, &stride_w));
  LOOM_CHECK(op_setting_single_get(op, 7, 7, &hole_h));
  LOOM_CHECK(op_setting_single_get(op, 8, 7, &hole_w));
  LOOM_CHECK_EQ(0, op->input_tensors[0]->shape.batch_axis);
  LOOM_CHECK_EQ(4, op->input_tensors[0]->shape.dim_size);
  const shape_t &in = IN0->shape;
  uint32_t oh, ow, columns, blocks;
  // Axes 2 and 3 are always the ones the window slides over, whatever the channel axis says. With
  // 3 channels, a 2 x 2 kernel and 4 x 5 positions, columns is 3 x 2 x 2 = 12 and blocks is 4 x 5
  // = 20. Both products are formed as wide_t before rule_extent judges them.
  if (!rule_window_extent(in.dim[2], pad_h, kernel_h, stride_h, hole_h, &oh) ||
      !rule_window_extent(in.dim[3], pad_w, kernel_w, stride_w, hole_w, &ow) ||
      !rule_extent(wide_t(in.dim[1]) * kernel_h * kernel_w, &columns) ||
      !rule_extent(wide_t(oh) * ow, &blocks))
    return false;
  LOOM_CHECK(op_make_outputs(op, 1));
  shape_t shape = in;
  shape.dim[1] = columns;
  shape.dim[2] = blocks;
  // The copied dim[3] still holds the input's width, but it now lies past the axis count.
  shape.dim_size = 3;
  op->output_tensors[0].shape = shape;
  return true;
}
