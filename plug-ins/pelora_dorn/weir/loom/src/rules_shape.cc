// Rules of the types that join, split, reorder, pad or reduce axes, and of topk.
#include "op_rules.h"
#include "rules_common.h"

#define IN0 op->input_tensors[0]

// Axes taken from settings index the eight extents: refused outside input 0's axes.
#define CHECK_AXIS(axis)  \
  LOOM_CHECK_LE(0, axis); \
  LOOM_CHECK_LT(axis, op->input_tensors[0]->shape.dim_size)

// Rules that read input 0 without counting the inputs still need one.
#define CHECK_HAS_INPUT() LOOM_CHECK_LE(1, op->input_size)

bool concat_check(op_t *op) {
  uint32_t axis;
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &axis));
  LOOM_CHECK_LE(2, op->input_size);
  LOOM_CHECK_GE(1, op->output_size);
  LOOM_CHECK_LT(axis, op->input_tensors[0]->shape.dim_size);
  wide_t joined = IN0->shape.dim[axis];
  for (uint64_t i = 1; i < op->input_size; ++i) {
    LOOM_CHECK_EQ(op->input_tensors[0]->shape.dim_size, op->input_tensors[i]->shape.dim_size);
    LOOM_CHECK_EQ(op->input_tensors[0]->dtype, op->input_tensors[i]->dtype);
    for (int32_t j = 0; j < IN0->shape.dim_size; ++j) {
      if (j == int32_t(axis)) continue;
      LOOM_CHECK_EQ(op->input_tensors[0]->shape.dim[j], op->input_tensors[i]->shape.dim[j]);
    }
    joined += op->input_tensors[i]->shape.dim[axis];
  }
  uint32_t extent;
  if (!rule_extent(joined, &extent)) return false;
  LOOM_CHECK(op_make_outputs(op, 1));
  shape_t shape = IN0->shape;
  shape.dim[axis] = extent;
  op->output_tensors[0].shape = shape;
  return true;
}

bool slice_check(op_t *op) {
  uint32_t axis;
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &axis));
  LOOM_CHECK_EQ(1, op->input_size);
  uint64_t len;
  uint32_t *var;
  LOOM_CHECK(op_setting_array_get(op, 2, 7, &len, &var));
  LOOM_CHECK_LT(0, len);
  for (uint64_t i = 0; i + 1 < len; ++i) LOOM_CHECK_LT(var[i], var[i + 1]);
  LOOM_CHECK_LT(axis, op->input_tensors[0]->shape.dim_size);
  // Every point cuts inside the axis; the last piece is what is left after the last point.
  LOOM_CHECK_LT(var[len - 1], op->input_tensors[0]->shape.dim[axis]);
  LOOM_CHECK(op_make_outputs(op, len + 1));
  // Outputs made by an earlier run with other points cannot take these pieces.
  LOOM_CHECK_EQ(len + 1, op->output_size);
  for (uint64_t i = 0; i <= len; ++i) {
    shape_t shape = IN0->shape;
    if (i == 0)
      shape.dim[axis] = var[0];
    else if (i == len)
      shape.dim[axis] = IN0->shape.dim[axis] - var[i - 1];
    else
      shape.dim[axis] = var[i] - var[i - 1];
    op->output_tensors[i].shape = shape;
  }
  return true;
}

bool reshape_check(op_t *op) {
  int32_t axis;
  LOOM_CHECK(op_setting_single_get(op, 3, 3, &axis));
  LOOM_CHECK_EQ(1, op->input_size);
  if (op->output_size == 0) {
    // The output is a view: it holds input 0's memory, not a memory of its own.
    LOOM_CHECK(op_make_outputs(op, 1));
    tensor_t *out = &op->output_tensors[0];
    mem_drop(out->mem);
    out->mem = mem_retain(IN0->mem);
    out->dtype = IN0->dtype;
  }
  tensor_t *out = &op->output_tensors[0];
  out->shape = IN0->shape;
  uint64_t num_axes;
  int32_t *var;
  LOOM_CHECK(op_setting_array_get(op, 1, 3, &num_axes, &var));
  // Without dims there is nothing to place; more than eight do not fit a shape.
  LOOM_CHECK_LT(0, num_axes);
  LOOM_CHECK_GE(LOOM_MAX_DIMS, num_axes);
  const int32_t n = int32_t(num_axes);
  out->shape.dim_size = n;
  if (axis < 0) axis += IN0->shape.dim_size;
  LOOM_CHECK_LE(0, axis);
  // Summed wide: an axis near the top of int32 would wrap below the bound and index far past v.
  LOOM_CHECK_TEXT(int64_t{axis} + n <= LOOM_MAX_DIMS, "((8) >= (axis + n))");
  int32_t v[LOOM_MAX_DIMS] = {0};
  int32_t p = -1;
  for (int32_t i = n - 1; i >= 0; --i) {
    // Below -1 an extent would be taken as a huge unsigned one.
    LOOM_CHECK_LE(-1, var[i]);
    v[axis + i] = var[i];
    if (var[i] == 0) {
      LOOM_CHECK_LT(axis + i, op->input_tensors[0]->shape.dim_size);
      v[axis + i] = int32_t(IN0->shape.dim[axis + i]);
    }
    if (var[i] == -1) p = axis + i;
  }
  if (p >= 0) {
    // The signed 32-bit element count, divided wide so that no quotient overflows.
    uint32_t count = 1;
    for (int32_t i = 0; i < IN0->shape.dim_size; ++i) count *= IN0->shape.dim[i];
    int64_t inferred = int32_t(count);
    for (int32_t i = 0; i < n; ++i) {
      if (i == p) continue;
      LOOM_CHECK_NE(0, v[i]);
      inferred /= v[i];
    }
    v[p] = int32_t(inferred);
  }
  return tensor_reshape(out, uint32_t(n), v);
}

bool transpose_check(op_t *op) {
  LOOM_CHECK_EQ(1, op->input_size);
  LOOM_CHECK(op_make_outputs(op, 1));
  shape_t shape = IN0->shape;
  uint64_t ndim;
  int32_t *dims;
  uint8_t flag_exgaxis;
  LOOM_CHECK(op_setting_array_get(op, 1, 3, &ndim, &dims));
  LOOM_CHECK(op_setting_single_get(op, 2, 15, &flag_exgaxis));
  LOOM_CHECK_EQ(op->input_tensors[0]->shape.dim_size, (int)ndim);
  bool seen[LOOM_MAX_DIMS] = {false};
  for (uint64_t i = 0; i < ndim; ++i) {
    CHECK_AXIS(dims[i]);
    // Each axis once: a repeated one would leave an output extent without its data.
    LOOM_CHECK(!seen[dims[i]]);
    seen[dims[i]] = true;
    shape.dim[i] = IN0->shape.dim[dims[i]];
    if (flag_exgaxis) {
      if (dims[i] == IN0->shape.batch_axis) shape.batch_axis = int32_t(i);
      if (dims[i] == IN0->shape.channel_axis) shape.channel_axis = int32_t(i);
    }
  }
  op->output_tensors[0].shape = shape;
  return true;
}

bool pad_check(op_t *op) {
  uint64_t len;
  int32_t *var;
  LOOM_CHECK(op_setting_array_get(op, 3, 3, &len, &var));
  LOOM_CHECK(8 == len);
  CHECK_HAS_INPUT();
  // pads[j] goes to extent j modulo dim_size.
  LOOM_CHECK_LE(1, op->input_tensors[0]->shape.dim_size);
  const int32_t dim_size = IN0->shape.dim_size;
  wide_t extent[LOOM_MAX_DIMS];
  for (int32_t j = 0; j < LOOM_MAX_DIMS; ++j) extent[j] = IN0->shape.dim[j];
  for (int32_t j = 0; j < 8; ++j) extent[j % dim_size] += var[j];
  shape_t shape = IN0->shape;
  for (int32_t j = 0; j < dim_size; ++j)
    if (!rule_extent(extent[j], &shape.dim[j])) return false;
  LOOM_CHECK(op_make_outputs(op, 1));
  op->output_tensors[0].shape = shape;
  return true;
}

bool reduce_check(op_t *op) {
  uint64_t len;
  int32_t *var;
  int32_t keepdims;
  LOOM_CHECK(op_setting_array_get(op, 1, 3, &len, &var));
  LOOM_CHECK(op_setting_single_get(op, 2, 3, &keepdims));
  CHECK_HAS_INPUT();
  const shape_t &in = IN0->shape;
  bool marked[LOOM_MAX_DIMS] = {false};
  for (uint64_t i = 0; i < len; ++i) {
    // Written back: later runs see the axes normalised against this run's rank.
    if (var[i] < 0) var[i] += in.dim_size;
    CHECK_AXIS(var[i]);
    marked[var[i]] = true;
  }
  shape_t shape = in;
  if (keepdims == 1) {
    for (int32_t a = 0; a < in.dim_size; ++a)
      if (len == 0 || marked[a]) shape.dim[a] = 1;
  } else if (len == 0) {
    shape.dim_size = 1;
    shape.dim[0] = 1;
  } else {
    int32_t n = 0;
    for (int32_t a = 0; a < in.dim_size; ++a)
      if (!marked[a]) shape.dim[n++] = in.dim[a];
    shape.dim_size = n;
  }
  LOOM_CHECK(op_make_outputs(op, 1));
  op->output_tensors[0].shape = shape;
  return true;
}

bool argmax_check(op_t *op) {
  LOOM_CHECK_EQ(1, op->input_size);
  LOOM_CHECK(1 >= op->output_size);
  int32_t axis, keepdims;
  LOOM_CHECK(op_setting_single_get(op, 1, 3, &axis));
  LOOM_CHECK(op_setting_single_get(op, 2, 3, &keepdims));
  shape_t shape = IN0->shape;
  if (axis < 0) axis += shape.dim_size;
  CHECK_AXIS(axis);
  if (keepdims != 0) {
    shape.dim[axis] = 1;
  } else {
    for (int32_t a = axis; a + 1 < shape.dim_size; ++a) shape.dim[a] = shape.dim[a + 1];
    if (--shape.dim_size == 0) {
      shape.dim_size = 1;
      shape.dim[0] = 1;
    }
  }
  LOOM_CHECK(op_make_outputs(op, 1));
  op->output_tensors[0].shape = shape;
  return true;
}

bool gather_check(op_t *op) {
  LOOM_CHECK_EQ(2, op->input_size);
  LOOM_CHECK(1 >= op->output_size);
  int32_t axis;
  LOOM_CHECK(op_setting_single_get(op, 1, 3, &axis));
  const shape_t &data = IN0->shape, &indices = op->input_tensors[1]->shape;
  const int32_t r0 = data.dim_size, r1 = indices.dim_size;
  if (axis < 0) axis += r0;
  CHECK_AXIS(axis);
  LOOM_CHECK_GE(LOOM_MAX_DIMS, r0 + r1 - 1);
  shape_t shape = data;
  shape.dim_size = r0 + r1 - 1;
  for (int32_t i = 0; i < r1; ++i) shape.dim[axis + i] = indices.dim[i];
  for (int32_t i = axis + 1; i < r0; ++i) shape.dim[r1 + i - 1] = data.dim[i];
  LOOM_CHECK(op_make_outputs(op, 1));
  op->output_tensors[0].shape = shape;
  return true;
}

bool topk_check(op_t *op) {
  int32_t axis, k;
  LOOM_CHECK(op_setting_single_get(op, 1, 3, &axis));
  LOOM_CHECK(op_setting_single_get(op, 2, 3, &k));
  LOOM_CHECK_GE(k, 1);
  CHECK_HAS_INPUT();
  if (axis < 0) axis += IN0->shape.dim_size;
  CHECK_AXIS(axis);
  // The selection fills k candidates from the column before it compares.
  LOOM_CHECK_LE(k, op->input_tensors[0]->shape.dim[axis]);
  LOOM_CHECK(op_make_outputs(op, 2));
  LOOM_CHECK_EQ(2, op->output_size);
  shape_t shape = IN0->shape;
  shape.dim[axis] = uint32_t(k);
  op->output_tensors[0].shape = shape;
  op->output_tensors[1].shape = shape;
  return true;
}
