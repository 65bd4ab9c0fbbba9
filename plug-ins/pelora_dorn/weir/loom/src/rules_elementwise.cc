// Rules of the element-wise, normalisation, dense and recurrent types.
#include <algorithm>

#include "op_rules.h"
#include "rules_common.h"

// Expands to an expression on op, so it works only where the op parameter has that name.
#define IN0 op->input_tensors[0]

// One output shaped as input 0.
static bool copy_shape(op_t *op) {
  // Must come before the write below, since an op may arrive with no output tensor yet. Later runs
  // come through here again and just refresh the shape.
  LOOM_CHECK(op_make_outputs(op, 1));
  op->output_tensors[0].shape = IN0->shape;
  return true;
}

// An op may arrive with no output or with one: the first run creates it, later runs reuse it. A
// shape without dimensions is refused.
bool same_shape_check(op_t *op) {
  LOOM_CHECK_EQ(1, op->input_size);
  LOOM_CHECK(1 >= op->output_size);
  LOOM_CHECK(1 <= op->input_tensors[0]->shape.dim_size);
  return copy_shape(op);
}

// Output shape of a two-input op with broadcasting. Shapes {5} and {2, 1} give n = 2: position 0
// pairs a missing 1 with 2 and gives 2, position 1 pairs 5 with 1 and gives 5, so the result is
// {2, 5}.
bool broadcast_check(op_t *op) {
  LOOM_CHECK_EQ(2, op->input_size);
  LOOM_CHECK_EQ(op->input_tensors[0]->dtype, op->input_tensors[1]->dtype);
  LOOM_CHECK(1 >= op->output_size);
  LOOM_CHECK(1 <= op->input_tensors[0]->shape.dim_size);
  LOOM_CHECK(op_make_outputs(op, 1));
  const shape_t &a = IN0->shape, &b = op->input_tensors[1]->shape;
  const int32_t n = std::max(a.dim_size, b.dim_size);
  // Starts from input 0's shape so that the batch and channel axes are carried over; the loop
  // replaces the extents.
  shape_t shape = a;
  for (int32_t k = 0; k < n; ++k) {
    // Right-aligned; missing leading positions count as 1.
    const int32_t ia = k - (n - a.dim_size), ib = k - (n - b.dim_size);
    const uint32_t ea = ia >= 0 ? a.dim[ia] : 1, eb = ib >= 0 ? b.dim[ib] : 1;
    // Equal extents, or a 1 on input 1's side, keep input 0's extent. The opposite case is handled
    // next, and two different extents with no 1 among them cannot be matched.
    if (ea == eb || eb == 1) {
      shape.dim[k] = ea;
    } else if (ea == 1) {
      shape.dim[k] = eb;
    } else {
      // A refusal like any other: the model is at fault, not the process.
      loom_error("cannot broadcast %d dim: %d vs %d\n", k, int(ea), int(eb));
      return false;
    }
  }
  shape.dim_size = n;
  // Written after the loop has accepted all positions, so a refusal leaves the output's earlier
  // shape alone.
  op->output_tensors[0].shape = shape;
  return true;
}

bool eltwise_check(op_t *op) {
  LOOM_CHECK_GE(op->input_size, 2);
  LOOM_CHECK(op_make_outputs(op, 1));
  // Tested after op_make_outputs, so an op that arrived without outputs is judged by the count it
  // has by then.
  LOOM_CHECK_EQ(op->output_size, 1);
  op->output_tensors[0].shape = IN0->shape;
  return true;
}

bool scale_check(op_t *op) {
  LOOM_CHECK_LE(1, op->input_size);
  return copy_shape(op);
}

bool bn_check(op_t *op) {
  LOOM_CHECK_LE(3, op->input_size);
  LOOM_CHECK_GE(5, op->input_size);
  // The inputs after the first three come as a pair, so 3 or 5 are accepted and 4 is not.
  LOOM_CHECK_NE(4, op->input_size);
  return copy_shape(op);
}

bool batchnorm_check(op_t *op) {
  LOOM_CHECK_LE(1, op->input_size);
  // Leaves 1 or 3 inputs within the range declared for the type: the data alone, or the data with
  // both extra tensors.
  LOOM_CHECK_NE(2, op->input_size);
  return copy_shape(op);
}

bool instancenorm_check(op_t *op) {
  LOOM_CHECK_EQ(3, op->input_size);
  LOOM_CHECK(1 >= op->output_size);
  return copy_shape(op);
}

// Input 1 is a one-dimensional list of slopes, either a single one for the whole tensor or one per
// channel. Input 0 shaped {1, 64, 7, 7} with channel axis 1 needs {1} when shared and {64}
// otherwise.
bool prelu_check(op_t *op) {
  LOOM_CHECK_EQ(2, op->input_size);
  LOOM_CHECK_GE(1, op->output_size);
  LOOM_CHECK_LE(2, op->input_tensors[0]->shape.dim_size);
  LOOM_CHECK_EQ(1, op->input_tensors[1]->shape.dim_size);
  uint8_t share;
  LOOM_CHECK(op_setting_single_get(op, 1, 15, &share));
  if (share) {
    LOOM_CHECK_EQ(1, op->input_tensors[1]->shape.dim[0]);
  } else {
    // The channel axis is used as an index just below, so its range has to be settled first.
    LOOM_CHECK_LE(0, op->input_tensors[0]->shape.channel_axis);
    LOOM_CHECK_LT(op->input_tensors[0]->shape.channel_axis, op->input_tensors[0]->shape.dim_size);
    LOOM_CHECK_EQ(op->input_tensors[0]->shape.dim[op->input_tensors[0]->shape.channel_axis],
                  op->input_tensors[1]->shape.dim[0]);
  }
  return copy_shape(op);
}

// The output mirrors input 1 in shape, and on the first run in dtype and memory type as well.
// Later runs refresh the shape alone.
bool quant_dequant_check(op_t *op) {
  LOOM_CHECK_EQ(2, op->input_size);
  LOOM_CHECK(1 >= op->output_size);
  LOOM_CHECK(1 <= op->input_tensors[0]->shape.dim_size);
  tensor_t *like = op->input_tensors[1];
  if (op->output_size == 0) {
    // Memory and dtype follow input 1, not input 0.
    LOOM_CHECK(op_make_outputs(op, 1));
    tensor_t *out = &op->output_tensors[0];
    if (out->mem->tp != like->mem->tp) {
      // The replacement is created before the old memory is dropped, so if that fails the output
      // still holds valid memory.
      mem_t *mem = mem_new(like->mem->tp);
      LOOM_CHECK_NOTNULL(mem);
      mem_drop(out->mem);
      out->mem = mem;
    }
    out->dtype = like->dtype;
  }
  op->output_tensors[0].shape = like->shape;
  return true;
}

// The result is input 0's shape with its last extent replaced by input 1's last extent: {2, 3, 4}
// with {4, 5} gives {2, 3, 5}. An optional input 2 is one-dimensional and must match input 1's
// extent 1.
bool matmul_check(op_t *op) {
  LOOM_CHECK(2 <= op->input_size && op->input_size <= 3);
  LOOM_CHECK_EQ(op->input_tensors[0]->dtype, op->input_tensors[1]->dtype);
  if (op->input_size == 3) {
    LOOM_CHECK_EQ(op->input_tensors[0]->dtype, op->input_tensors[2]->dtype);
    LOOM_CHECK_EQ(1, op->input_tensors[2]->shape.dim_size);
    LOOM_CHECK_EQ(op->input_tensors[1]->shape.dim[1], op->input_tensors[2]->shape.dim[0]);
  }
  LOOM_CHECK(1 >= op->output_size);
  // The last extents are indexed by dim_size - 1.
  LOOM_CHECK_LE(1, op->input_tensors[0]->shape.dim_size);
  LOOM_CHECK_LE(1, op->input_tensors[1]->shape.dim_size);
  LOOM_CHECK(op_make_outputs(op, 1));
  // A copy, because the last extent is changed below and input 0 must keep its own.
  shape_t shape = IN0->shape;
  const shape_t &b = op->input_tensors[1]->shape;
  shape.dim[shape.dim_size - 1] = b.dim[b.dim_size - 1];
  op->output_tensors[0].shape = shape;
  return true;
}

// Flattens the input from the axis setting onwards and maps it to num_output values. Input {8,
// 512, 7, 7} with axis 1 has 512 x 7 x 7 = 25088 values per row, so num_output 4096 needs weights
// of {4096, 25088} and gives {8, 4096}.
bool ip_check(op_t *op) {
  LOOM_CHECK_LE(2, op->input_size);
  LOOM_CHECK_GE(3, op->input_size);
  LOOM_CHECK_GE(1, op->output_size);
  if (op->input_size == 3) LOOM_CHECK_EQ(1, op->input_tensors[2]->shape.dim_size);
  const shape_t &in = IN0->shape;
  // Canonical order: batch, channel, first free axis, the axis after it.
  const int32_t first_free = rule_first_free_axis(&in);
  // With batch axis 0 and channel axis 3 this is {0, 3, 1, 2}, so the axis setting counts in
  // batch, channel, height, width order whatever the layout. Entries may lie outside the shape;
  // the loop below tests the ones it uses.
  const int32_t canonical[4] = {in.batch_axis, in.channel_axis, first_free, first_free + 1};
  if (op->input_size == 3) {
    const shape_t &w = op->input_tensors[1]->shape, &bias = op->input_tensors[2]->shape;
    // Both batch axes index an extent in the comparison that follows, so they are range-checked
    // before it.
    LOOM_CHECK_LE(0, w.batch_axis);
    LOOM_CHECK_LT(w.batch_axis, w.dim_size);
    LOOM_CHECK_LE(0, bias.batch_axis);
    LOOM_CHECK_LT(bias.batch_axis, bias.dim_size);
    LOOM_CHECK_EQ(op->input_tensors[1]->shape.dim[op->input_tensors[1]->shape.batch_axis],
                  op->input_tensors[2]->shape.dim[op->input_tensors[2]->shape.batch_axis]);
  }
  uint32_t num_output;
  int32_t axis;
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &num_output));
  LOOM_CHECK(op_setting_single_get(op, 3, 3, &axis));
  const int32_t dim_size = in.dim_size;
  // A negative axis counts from the end: -1 on a four-dimensional input becomes 3. Values still
  // out of range after this are refused.
  if (axis < 0) axis += dim_size;
  LOOM_CHECK_GT(dim_size, axis);
  LOOM_CHECK_LE(0, axis);
  // Only four axes have a canonical place.
  LOOM_CHECK_GE(4, dim_size);
  uint32_t succeeding_axes = 1;
  for (int32_t i = axis; i < dim_size; ++i) {
    LOOM_CHECK_LE(0, canonical[i]);
    LOOM_CHECK_LT(canonical[i], dim_size);
    succeeding_axes *= in.dim[canonical[i]];
  }
  const shape_t &w = op->input_tensors[1]->shape;
  LOOM_CHECK_LE(0, w.batch_axis);
  LOOM_CHECK_LT(w.batch_axis, w.dim_size);
  LOOM_CHECK_EQ(op->input_tensors[1]->shape.dim[op->input_tensors[1]->shape.batch_axis], num_output);
  // Has to precede the division below, which would otherwise divide by zero.
  LOOM_CHECK_LT(0, num_output);
  LOOM_CHECK_EQ(shape_count(&op->input_tensors[1]->shape) / num_output, succeeding_axes);
  LOOM_CHECK(op_make_outputs(op, 1));
  shape_t shape = in;
  shape.dim[axis] = num_output;
  // Extents behind the new last axis are reset to 1 so that none of the input's old values linger
  // there. The channel axis then moves to the axis that holds the num_output values.
  for (int32_t i = axis + 1; i < LOOM_MAX_DIMS; ++i) shape.dim[i] = 1;
  shape.dim_size = axis + 1;
  shape.channel_axis = axis;
  op->output_tensors[0].shape = shape;
  return true;
}

// Checks the weight tensors against the settings and shapes up to three outputs. Settings that
// take no part in the shapes are read as well, so one that cannot be read refuses the op here
// rather than during a run.
bool lstm_check(op_t *op) {
  LOOM_CHECK_LE(3, op->input_size);
  LOOM_CHECK_NE(4, op->input_size);
  LOOM_CHECK_GE(5, op->input_size);
  int32_t hidden_size, direction, input_forget, clip_exist, activation_f, activation_g,
      activation_h, output_size;
  float clip, activation_alpha_f, activation_alpha_g, activation_alpha_h, activation_beta_f,
      activation_beta_g, activation_beta_h;
  LOOM_CHECK(op_setting_single_get(op, 1, 3, &hidden_size));
  LOOM_CHECK(op_setting_single_get(op, 2, 3, &direction));
  LOOM_CHECK(op_setting_single_get(op, 3, 3, &input_forget));
  LOOM_CHECK(op_setting_single_get(op, 4, 10, &clip));
  LOOM_CHECK(op_setting_single_get(op, 5, 3, &clip_exist));
  LOOM_CHECK(op_setting_single_get(op, 6, 3, &activation_f));
  LOOM_CHECK(op_setting_single_get(op, 7, 3, &activation_g));
  LOOM_CHECK(op_setting_single_get(op, 8, 3, &activation_h));
  LOOM_CHECK(op_setting_single_get(op, 9, 10, &activation_alpha_f));
  LOOM_CHECK(op_setting_single_get(op, 10, 10, &activation_alpha_g));
  LOOM_CHECK(op_setting_single_get(op, 11, 10, &activation_alpha_h));
  LOOM_CHECK(op_setting_single_get(op, 12, 10, &activation_beta_f));
  LOOM_CHECK(op_setting_single_get(op, 13, 10, &activation_beta_g));
  LOOM_CHECK(op_setting_single_get(op, 14, 10, &activation_beta_h));
  LOOM_CHECK(op_setting_single_get(op, 15, 3, &output_size));
  // A non-zero clip together with clip_exist is refused. The condition already holds that
  // clip_exist is not 0, so the inner check fails on purpose and supplies the message.
  if ((double(clip) < -1e-8 || double(clip) > 1e-8) && clip_exist != 0)
    LOOM_CHECK_EQ(0, clip_exist);
  // hidden_size x 8 has to stay a 32-bit extent (and a defined product).
  LOOM_CHECK_LT(0, hidden_size);
  // This is 268435455, and eight times that is 2147483640, which still fits an int32_t.
  constexpr int32_t max_hidden = INT32_MAX / 8;
  LOOM_CHECK_GE(max_hidden, hidden_size);
  // Direction 3 means both directions; other values count as one.
  const uint32_t num_directions = direction == 3 ? 2 : 1;
  const shape_t input_shape_0 = op->input_tensors[0]->shape;
  LOOM_CHECK_EQ(3, input_shape_0.dim_size);
  const uint32_t seq_len = input_shape_0.dim[0], batch_size = input_shape_0.dim[1],
                 input_size = input_shape_0.dim[2];
  // Inputs 1 and 2 hold four gates' weights stacked along extent 1. With hidden size 16, input
  // size 10 and direction 3, input 1 is {2, 64, 10} and input 2 is {2, 64, 16}.
  const shape_t input_shape_1 = op->input_tensors[1]->shape;
  LOOM_CHECK_EQ(3, input_shape_1.dim_size);
  LOOM_CHECK_EQ(num_directions, input_shape_1.dim[0]);
  LOOM_CHECK_EQ(hidden_size * 4, input_shape_1.dim[1]);
  LOOM_CHECK_EQ(input_size, input_shape_1.dim[2]);
  const shape_t input_shape_2 = op->input_tensors[2]->shape;
  LOOM_CHECK_EQ(3, input_shape_2.dim_size);
  LOOM_CHECK_EQ(num_directions, input_shape_2.dim[0]);
  LOOM_CHECK_EQ(hidden_size * 4, input_shape_2.dim[1]);
  LOOM_CHECK_EQ(hidden_size, input_shape_2.dim[2]);
  // Two bias vectors for each of the four gates, hence the factor 8. Since 4 inputs were refused
  // above, this tensor comes together with input 4, which has one value per batch entry.
  if (op->input_size >= 4) {
    const shape_t input_shape_3 = op->input_tensors[3]->shape;
    LOOM_CHECK_EQ(2, input_shape_3.dim_size);
    LOOM_CHECK_EQ(num_directions, input_shape_3.dim[0]);
    LOOM_CHECK_EQ(hidden_size * 8, input_shape_3.dim[1]);
  }
  if (op->input_size == 5) {
    const shape_t input_shape_4 = op->input_tensors[4]->shape;
    LOOM_CHECK_EQ(1, input_shape_4.dim_size);
    LOOM_CHECK_EQ(batch_size, input_shape_4.dim[0]);
  }
  // Y, the last hidden state and the last cell state: no more outputs than those.
  if (op->output_size == 0) {
    // Zero is allowed: no output is made and the loop below does nothing.
    LOOM_CHECK_LE(0, output_size);
    LOOM_CHECK_GE(3, output_size);
    if (output_size > 0) LOOM_CHECK(op_make_outputs(op, uint64_t(output_size)));
  }
  const uint32_t hidden = uint32_t(hidden_size);
  // Covers outputs that already existed as well as new ones. The first has the extra sequence
  // extent in front; the two final states are {directions, batch, hidden}.
  for (uint64_t i = 0; i < op->output_size && i < 3; ++i) {
    shape_t shape = {};
    if (i == 0) {
      shape.dim_size = 4;
      shape.dim[0] = seq_len;
      shape.dim[1] = num_directions;
      shape.dim[2] = batch_size;
      shape.dim[3] = hidden;
      shape.batch_axis = 2;
      shape.channel_axis = 3;
    } else {
      shape.dim_size = 3;
      shape.dim[0] = num_directions;
      shape.dim[1] = batch_size;
      shape.dim[2] = hidden;
      shape.batch_axis = 1;
      shape.channel_axis = 2;
    }
    op->output_tensors[i].shape = shape;
  }
  return true;
}
